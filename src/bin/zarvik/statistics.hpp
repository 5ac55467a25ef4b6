// The probe's summary figures over one run's encode-call durations and
// output bytes.
#pragma once

#include <cstdint>
#include <span>

namespace zarvik {

// Sum of the durations in the order given, divided by their number;
// 0 for none.
double average_ms(std::span<const double> durations_ms);

// The 95th percentile by the nearest-rank-below rule: the element at
// min(floor(n * 0.95), n - 1) of an ascending copy; 0 for none. For 90
// durations that is index 85, the fifth largest.
double percentile_95_ms(std::span<const double> durations_ms);

// Bytes in kilobytes of 1024 bytes.
double kilobytes(std::uint64_t bytes);

}  // namespace zarvik
