// The clock and the sleep of every wait for the transform (an asynchronous
// transform's input request, a GPU scaler slot it still holds): the encoder
// looks again every 0.5 ms for up to 2 seconds.
//
// The sleep is a waitable timer, not the C++ library's sleep_for: on
// Windows that is either rounded to whole milliseconds and skipped for less
// than one (MinGW-w64, a busy loop) or rounded up to the next tick of the
// system timer, up to 15.6 ms (MSVC). A high-resolution timer sleeps the
// half millisecond asked for; where the system refuses one (Windows before
// 10 version 1803), a plain timer with the system tick raised to 1 ms by
// timeBeginPeriod comes close. The clock is the performance counter.
#pragma once

#include <cstdint>

#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace mf_h264 {

// Time between two looks at the event queue, in 100-ns units: 0.5 ms.
inline constexpr std::int64_t kInputPollInterval = 5'000;
// Longest wait for the transform, in seconds.
inline constexpr std::int64_t kTransformWaitSeconds = 2;

// Owns one waitable timer, and the raised system tick when the timer is
// the plain fallback. Empty when default-made or moved from.
class PollTimer {
 public:
  PollTimer() = default;
  // A high-resolution timer, or the plain fallback; error text when neither
  // can be made.
  static platform_error::Result<PollTimer> create();

  PollTimer(PollTimer&& other) noexcept;
  PollTimer& operator=(PollTimer&& other) noexcept;
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;
  ~PollTimer() { reset(); }

  explicit operator bool() const { return timer_ != nullptr; }
  // True for the plain fallback, which holds a timeBeginPeriod request.
  bool raised_system_tick() const { return raised_system_tick_; }

  // Sleeps for `interval` 100-ns units; error text when the timer cannot be
  // set or waited on (never a return without sleeping).
  platform_error::Status sleep(std::int64_t interval);

  // Closes the timer, then gives the raised system tick back. Safe to call
  // twice.
  void reset();

 private:
  PollTimer(HANDLE timer, bool raised_system_tick)
      : timer_(timer), raised_system_tick_(raised_system_tick) {}

  HANDLE timer_ = nullptr;           // the waitable timer; null when empty
  bool raised_system_tick_ = false;  // timeBeginPeriod(1) to undo at reset
};

// A time limit on the performance counter.
class PollDeadline {
 public:
  // The limit `seconds` from now.
  static PollDeadline after_seconds(std::int64_t seconds);
  // True once more than the limit has passed since the start.
  bool passed() const;

 private:
  PollDeadline(std::int64_t start, std::int64_t limit) : start_(start), limit_(limit) {}

  std::int64_t start_ = 0;  // counter ticks at the start
  std::int64_t limit_ = 0;  // counter ticks allowed
};

}  // namespace mf_h264
