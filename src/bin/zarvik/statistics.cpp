/*
 * Computes the run's mean and 95th-percentile encode duration and converts byte counts to
 * kilobytes. Both duration functions return 0 for an empty span.
 */
#include "zarvik/statistics.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zarvik {

namespace {

constexpr double kPercentile = 0.95;
constexpr double kBytesPerKilobyte = 1024.0;

}  // namespace

double average_ms(std::span<const double> durations_ms) {
  if (durations_ms.empty()) return 0.0;
  double sum = 0.0;
  for (double d : durations_ms) sum += d;
  return sum / static_cast<double>(durations_ms.size());
}

double percentile_95_ms(std::span<const double> durations_ms) {
  const std::size_t n = durations_ms.size();
  if (n == 0) return 0.0;
  std::vector<double> sorted(durations_ms.begin(), durations_ms.end());
  std::sort(sorted.begin(), sorted.end());
  // The cast truncates toward zero, which gives the rank below: n = 10 gives 9 and n = 1 gives 0.
  const auto rank = static_cast<std::size_t>(static_cast<double>(n) * kPercentile);
  return sorted[std::min(rank, n - 1)];
}

double kilobytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerKilobyte; }

}  // namespace zarvik
