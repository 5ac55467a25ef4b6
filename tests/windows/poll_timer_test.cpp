// The encoder's poll timer against the system's own waitable timers (or
// Wine's): it can be made, set and waited on with the rights it asks for,
// and a sleep does not end before its half millisecond.
#include <gtest/gtest.h>

#include <cstdint>

#include "mf_h264/poll_timer.hpp"

namespace mf_h264 {
namespace {

std::int64_t counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

TEST(PollTimer, SleepsAtLeastTheIntervalAskedFor) {
  auto timer = PollTimer::create();
  ASSERT_TRUE(timer) << timer.error();
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // 100-ns units in counter ticks, rounded down.
  const std::int64_t interval_ticks = kInputPollInterval * frequency.QuadPart / 10'000'000;
  for (int i = 0; i < 50; ++i) {
    const std::int64_t start = counter();
    auto slept = timer->sleep(kInputPollInterval);
    ASSERT_TRUE(slept) << slept.error();
    EXPECT_GE(counter() - start, interval_ticks);
  }
  timer->reset();
  EXPECT_FALSE(*timer);
}

}  // namespace
}  // namespace mf_h264
