#include "zarvik/number_format.hpp"

#include <array>
#include <charconv>

namespace zarvik {

std::string format_fixed(double value, int precision) {
  // Wide enough for any double in fixed notation (up to 309 integer digits)
  // with the few digits after the point the report asks for.
  std::array<char, 400> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::fixed, precision);
  if (result.ec != std::errc{}) return {};
  return std::string(text.data(), result.ptr);
}

}  // namespace zarvik
