#include "zarvik/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace zarvik
