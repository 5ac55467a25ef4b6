#include "zarvik/number_format.hpp"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

TEST(FormatFixed, RoundsTheExactBinaryValue) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 1, "0.0"},
      {1.5, 1, "1.5"},
      {0.125, 2, "0.12"},  // exact tie: even digit
      {0.375, 2, "0.38"},  // exact tie: even digit
      {0.25, 1, "0.2"},
      {2.675, 2, "2.67"},  // stored as 2.67499999...
      {1.005, 2, "1.00"},  // stored as 1.00499999...
      {0.05, 1, "0.1"},    // stored as 0.05000000000000000277
      {12345.678, 2, "12345.68"},
      {1e20, 1, "100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.precision), c.text) << c.value;
  }
}

}  // namespace
}  // namespace zarvik
