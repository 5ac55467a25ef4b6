// Wake-up delay of the input wait's sleep: 1,000 sleeps of 0.5 ms each on
// the encoder's poll timer, as the wait makes them, timed one by one on the
// performance counter. Mean and median, for the high-resolution timer, for
// the fallback (plain timer, system tick raised to 1 ms: what Windows before
// 10 version 1803 gets) and, for comparison, for the standard library's
// sleep_for, which the wait used before. Goal: a high-resolution mean under
// kGoalMeanMs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "mf_h264/poll_timer.hpp"
#include "winapi/seams/kernel_seams.hpp"
#include "winapi/windows_api.hpp"

namespace {

constexpr int kWaits = 1'000;
constexpr int kWarmUpWaits = 20;  // not counted
constexpr double kGoalMeanMs = 0.6;

std::int64_t counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double counter_ms(std::int64_t ticks) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Delays {
  double mean_ms = 0;
  double median_ms = 0;
  double max_ms = 0;
};

// Times kWaits calls of `sleep` (after the warm-up), each on its own.
template <class Sleep>
Delays measure(Sleep&& sleep) {
  for (int i = 0; i < kWarmUpWaits; ++i) sleep();
  std::vector<double> samples;
  samples.reserve(kWaits);
  for (int i = 0; i < kWaits; ++i) {
    const std::int64_t start = counter();
    sleep();
    samples.push_back(counter_ms(counter() - start));
  }
  Delays d;
  d.mean_ms = std::accumulate(samples.begin(), samples.end(), 0.0) / kWaits;
  std::sort(samples.begin(), samples.end());
  d.median_ms = samples[samples.size() / 2];
  d.max_ms = samples.back();
  return d;
}

void print(const char* what, const Delays& d) {
  std::printf("%-44s mean %6.3f ms   median %6.3f ms   max %6.3f ms\n", what, d.mean_ms,
              d.median_ms, d.max_ms);
}

// The encoder's primitive: false when the timer cannot be made or fails.
bool measure_poll_timer(const char* what, Delays& delays) {
  auto timer = mf_h264::PollTimer::create();
  if (!timer) {
    std::fprintf(stderr, "poll_timer_bench: %s\n", timer.error().c_str());
    return false;
  }
  bool failed = false;
  delays = measure([&] {
    if (auto slept = timer->sleep(mf_h264::kInputPollInterval); !slept && !failed) {
      std::fprintf(stderr, "poll_timer_bench: %s\n", slept.error().c_str());
      failed = true;
    }
  });
  if (!failed) print(what, delays);
  return !failed;
}

}  // namespace

int main() {
  std::printf("%d sleeps of 0.5 ms each, wake-up delay measured from the call:\n", kWaits);
  Delays precise;
  if (!measure_poll_timer("poll timer, high resolution", precise)) return 1;
  {
    winapi::seams::ScopedHighResolutionTimersRefused old_windows;
    Delays fallback;
    if (!measure_poll_timer("poll timer, fallback (plain, 1 ms tick)", fallback)) return 1;
  }
  print("std::this_thread::sleep_for(500us)",
        measure([] { std::this_thread::sleep_for(std::chrono::microseconds(500)); }));

  const bool met = precise.mean_ms < kGoalMeanMs;
  std::printf("high-resolution mean %.3f ms (goal < %.1f ms): %s\n", precise.mean_ms, kGoalMeanMs,
              met ? "met" : "missed");
  return met ? 0 : 1;
}
