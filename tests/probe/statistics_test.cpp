#include "zarvik/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zarvik/number_format.hpp"

namespace zarvik {
namespace {

// 1..90 ms in a scrambled frame order.
std::vector<double> scrambled_durations() {
  std::vector<double> durations;
  for (int ms = 1; ms <= 90; ++ms) durations.push_back(ms);
  std::shuffle(durations.begin(), durations.end(), std::mt19937(90));
  return durations;
}

TEST(Percentile95, OfNinetyIsTheFifthLargest) {
  std::vector<double> durations = scrambled_durations();
  EXPECT_EQ(percentile_95_ms(durations), 86.0);

  // The four largest calls never decide it, however slow they are.
  for (double& d : durations) {
    if (d > 86.0) d *= 1e6;
  }
  EXPECT_EQ(percentile_95_ms(durations), 86.0);
}

TEST(Average, SumsInFrameOrder) {
  EXPECT_EQ(average_ms(std::vector<double>{1.0, 2.0, 3.0, 4.0}), 2.5);
  // 1e16 + 1 rounds back to 1e16 but 1 + 1 + 1e16 does not: summing a sorted
  // copy would give a different mean.
  EXPECT_EQ(average_ms(std::vector<double>{1e16, 1.0, 1.0}), 1e16 / 3);
}

TEST(FormatFixed, RoundsTheExactBinaryValue) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 1, "0.0"},
      {1.5, 1, "1.5"},
      {0.125, 2, "0.12"},   // exact tie: even digit
      {0.375, 2, "0.38"},   // exact tie: even digit
      {0.25, 1, "0.2"},
      {2.675, 2, "2.67"},   // stored as 2.67499999...
      {1.005, 2, "1.00"},   // stored as 1.00499999...
      {0.05, 1, "0.1"},     // stored as 0.05000000000000000277
      {12345.678, 2, "12345.68"},
      {1e20, 1, "100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.precision), c.text) << c.value;
  }
}

TEST(Kilobytes, AreOf1024Bytes) {
  EXPECT_EQ(format_fixed(kilobytes(1536), 1), "1.5");
  EXPECT_EQ(format_fixed(kilobytes(0), 1), "0.0");
}

}  // namespace
}  // namespace zarvik
