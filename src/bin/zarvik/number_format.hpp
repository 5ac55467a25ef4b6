// Fixed-point text of the report's figures.
#pragma once

#include <string>

namespace zarvik {

// `value` with exactly `precision` digits after the point, rounded from the
// double's exact binary value (an exact tie goes to the even digit), the same
// on every platform: 0.125 gives "0.12", 2.675 gives "2.67".
std::string format_fixed(double value, int precision);

}  // namespace zarvik
