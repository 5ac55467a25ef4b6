// Test seams of the kernel services: a virtual clock, a system that refuses
// high-resolution timers, and a console behind standard output. Each holds
// for one scope; they live beside the services they stand in for
// (com/timers.cpp, com/console.cpp).
#pragma once

#include "winapi/com/base_types.hpp"

namespace winapi::seams {

// While one exists, QueryPerformanceCounter, Sleep and waits on waitable
// timers run on a virtual clock that starts at the real counter's value: a
// wait returns at once and moves the clock on to the timer's due time (or to
// the end of the wait's timeout), so code that sleeps in short steps until a
// limit runs through the limit without taking real time. One clock for all
// threads.
class ScopedVirtualTime {
 public:
  ScopedVirtualTime();
  ~ScopedVirtualTime();
  ScopedVirtualTime(const ScopedVirtualTime&) = delete;
  ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;

 private:
  bool was_active_;  // an outer scope runs the clock already
};

// While one exists, CreateWaitableTimerExW refuses
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION with ERROR_INVALID_PARAMETER, as
// Windows before 10 version 1803 does.
class ScopedHighResolutionTimersRefused {
 public:
  ScopedHighResolutionTimersRefused();
  ~ScopedHighResolutionTimersRefused();
  ScopedHighResolutionTimersRefused(const ScopedHighResolutionTimersRefused&) = delete;
  ScopedHighResolutionTimersRefused& operator=(const ScopedHighResolutionTimersRefused&) = delete;

 private:
  bool previous_;
};

// While one exists, the process has a console whose output code page starts
// at `code_page`, and standard output and standard error are that console
// or redirected away from it as given. Without one, a standard stream is a
// console when it is a terminal. The console as it was comes back at the
// end of the scope.
class ScopedConsole {
 public:
  explicit ScopedConsole(UINT code_page, bool output_is_console = true,
                         bool error_is_console = true);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  UINT previous_code_page_;
  bool had_streams_;  // whether an outer scope decided the streams
  bool previous_output_is_console_;
  bool previous_error_is_console_;
};

}  // namespace winapi::seams
