// Waitable timers and waits on them, their handles, the system timer tick
// (timeBeginPeriod), the performance counter and Sleep: all read one
// monotonic clock in nanoseconds, CLOCK_MONOTONIC or the seams' virtual one.
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "winapi/com/kernel_api.hpp"
#include "winapi/com/timer_api.hpp"
#include "winapi/com/win32_entry.hpp"
#include "winapi/seams/kernel_seams.hpp"
#include "winapi/seams/seams.hpp"

namespace {

constexpr LONGLONG kNanosPerSecond = 1'000'000'000;
constexpr LONGLONG kNanosPerMillisecond = 1'000'000;
constexpr LONGLONG kNanosPerUnit = 100;  // one unit of due times and FILETIMEs
// The counter ticks in nanoseconds.
constexpr LONGLONG kCounterFrequency = kNanosPerSecond;
constexpr LONGLONG kNever = std::numeric_limits<LONGLONG>::max();
// Due times further out than this (in 100-ns units, about 46 years) are
// treated as never coming, so that the arithmetic cannot overflow.
constexpr LONGLONG kLongestDueUnits = kNever / 2 / kNanosPerUnit;

// Windows' default timer tick, 64 per second; a timer without the
// high-resolution flag comes due on a tick.
constexpr LONGLONG kDefaultTickNanos = 15'625'000;
// timeBeginPeriod's range in milliseconds, as timeGetDevCaps reports it.
constexpr UINT kShortestPeriodMs = 1;
constexpr UINT kLongestPeriodMs = 1'000'000;

// FILETIME counts 100-ns units from 1601-01-01 UTC, Unix time from 1970.
constexpr LONGLONG kFiletimeUnitsAtUnixEpoch = 116'444'736'000'000'000;

// A wait with no due time to sleep to looks again this often, for a timer
// that another thread sets meanwhile.
constexpr LONGLONG kIdleRecheckNanos = kNanosPerMillisecond;

constexpr DWORD kKnownTimerFlags =
    CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION;

// Handle values of this layer's kernel objects: multiples of 4, as on
// Windows, and never used twice, so that a closed handle stays invalid.
constexpr std::uintptr_t kFirstHandleValue = 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

// --- The clock ----------------------------------------------------------------------

std::atomic<bool> g_virtual_time{false};
std::atomic<LONGLONG> g_virtual_now{0};  // nanoseconds
std::atomic<bool> g_refuse_high_resolution{false};

LONGLONG nanos_of(const timespec& ts) {
  return static_cast<LONGLONG>(ts.tv_sec) * kNanosPerSecond + static_cast<LONGLONG>(ts.tv_nsec);
}

LONGLONG real_now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return nanos_of(ts);
}

LONGLONG now() { return g_virtual_time.load() ? g_virtual_now.load() : real_now(CLOCK_MONOTONIC); }

// Linux lets a sleep end up to the thread's timer slack (50 us by default)
// late, to batch wake-ups. A high-resolution timer is there for the
// opposite, so its waits sleep with the smallest slack, and the thread's own
// comes back afterwards.
class PreciseWakeUp {
 public:
  explicit PreciseWakeUp(bool wanted) {
    if (!wanted) return;
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous <= 0) return;
    if (prctl(PR_SET_TIMERSLACK, kSmallestSlackNanos, 0, 0, 0) == 0) previous_ = previous;
  }
  PreciseWakeUp(const PreciseWakeUp&) = delete;
  PreciseWakeUp& operator=(const PreciseWakeUp&) = delete;
  ~PreciseWakeUp() {
    if (previous_ > 0)
      (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
  }

 private:
  static constexpr unsigned long kSmallestSlackNanos = 1;
  int previous_ = 0;  // nanoseconds; 0: slack left alone
};

// Returns once the clock reads `deadline` or later; the virtual clock is
// moved there instead.
void sleep_until(LONGLONG deadline) {
  if (g_virtual_time.load()) {
    LONGLONG current = g_virtual_now.load();
    while (current < deadline && !g_virtual_now.compare_exchange_weak(current, deadline)) {
    }
    return;
  }
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
  until.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

LONGLONG round_up(LONGLONG value, LONGLONG step) {
  if (value > kNever - step) return kNever;
  return (value + step - 1) / step * step;
}

// --- The system timer tick ---------------------------------------------------------

struct TickRequests {
  std::mutex mutex;
  std::multiset<UINT> periods;  // milliseconds of each timeBeginPeriod in effect
};

TickRequests& tick_requests() {
  static TickRequests requests;
  return requests;
}

// The finest tick asked for, never coarser than the default.
LONGLONG tick_nanos() {
  TickRequests& requests = tick_requests();
  std::lock_guard lock(requests.mutex);
  if (requests.periods.empty()) return kDefaultTickNanos;
  return std::min(kDefaultTickNanos,
                  static_cast<LONGLONG>(*requests.periods.begin()) * kNanosPerMillisecond);
}

bool period_in_range(UINT period) {
  return period >= kShortestPeriodMs && period <= kLongestPeriodMs;
}

// --- Timers and their handles -------------------------------------------------------

struct WaitableTimer {
  WaitableTimer(DWORD flags, DWORD desired_access)
      : manual_reset((flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0),
        high_resolution((flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0),
        access(desired_access) {}

  const bool manual_reset;     // stays signaled for every waiter until set again
  const bool high_resolution;  // comes due at its due time, not on the next tick
  const DWORD access;          // rights the handle was opened with

  std::mutex mutex;
  bool signaled = false;
  bool active = false;  // a due time is pending
  LONGLONG due = 0;     // clock nanoseconds
  LONGLONG period = 0;  // nanoseconds between signals after the first; 0: once
};

// Signals the timer when its due time has come.
void catch_up(WaitableTimer& timer, LONGLONG current) {
  if (!timer.active || current < timer.due) return;
  timer.signaled = true;
  if (timer.period > 0) {
    const LONGLONG missed = (current - timer.due) / timer.period;
    timer.due += (missed + 1) * timer.period;
  } else {
    timer.active = false;
  }
}

class HandleTable {
 public:
  HANDLE open(std::shared_ptr<WaitableTimer> timer) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t value = next_;
    next_ += kHandleStep;
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    open_.emplace(handle, std::move(timer));
    winapi::seams::internal::count_live(+1);
    return handle;
  }

  // Shared, so that a wait in progress keeps its timer while another thread
  // closes the handle.
  std::shared_ptr<WaitableTimer> find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second;
  }

  bool close(HANDLE handle) {
    std::lock_guard lock(mutex_);
    if (open_.erase(handle) == 0) return false;
    winapi::seams::internal::count_live(-1);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<HANDLE, std::shared_ptr<WaitableTimer>> open_;
  std::uintptr_t next_ = kFirstHandleValue;
};

HandleTable& handles() {
  static HandleTable table;
  return table;
}

// --- Seams ----------------------------------------------------------------------

using winapi::internal::enter_win32;

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

HANDLE fail_handle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL fail_bool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD fail_wait(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// A due time of SetWaitableTimer on the clock: negative values count from
// now, positive ones are UTC FILETIMEs.
LONGLONG due_on_clock(LONGLONG due_time, LONGLONG current) {
  if (due_time < 0) {
    const LONGLONG units = due_time == std::numeric_limits<LONGLONG>::min()
                               ? kLongestDueUnits
                               : std::min(-due_time, kLongestDueUnits);
    return current + units * kNanosPerUnit;
  }
  const LONGLONG utc_now_units =
      real_now(CLOCK_REALTIME) / kNanosPerUnit + kFiletimeUnitsAtUnixEpoch;
  const LONGLONG ahead_units = std::clamp(due_time - utc_now_units, LONGLONG{0}, kLongestDueUnits);
  return current + ahead_units * kNanosPerUnit;
}

}  // namespace

HANDLE CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES lpTimerAttributes, LPCWSTR lpTimerName,
                              DWORD dwFlags, DWORD dwDesiredAccess) {
  (void)lpTimerAttributes;  // handles are not inherited by anything here
  if (auto error = enter_win32("CreateWaitableTimerExW", [&] { return hex(dwFlags); })) {
    return fail_handle(*error);
  }
  if ((dwFlags & ~kKnownTimerFlags) != 0) return fail_handle(ERROR_INVALID_PARAMETER);
  if ((dwFlags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0 && g_refuse_high_resolution.load()) {
    return fail_handle(ERROR_INVALID_PARAMETER);
  }
  if (lpTimerName != nullptr) return fail_handle(ERROR_NOT_SUPPORTED);
  return handles().open(std::make_shared<WaitableTimer>(dwFlags, dwDesiredAccess));
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine,
                      BOOL fResume) {
  (void)lpArgToCompletionRoutine;
  if (auto error = enter_win32("SetWaitableTimer", [&] {
        return lpDueTime == nullptr ? std::string("null") : std::to_string(lpDueTime->QuadPart);
      })) {
    return fail_bool(*error);
  }
  const std::shared_ptr<WaitableTimer> timer = handles().find(hTimer);
  if (!timer) return fail_bool(ERROR_INVALID_HANDLE);
  if ((timer->access & TIMER_MODIFY_STATE) == 0) return fail_bool(ERROR_ACCESS_DENIED);
  if (lpDueTime == nullptr || lPeriod < 0) return fail_bool(ERROR_INVALID_PARAMETER);
  if (pfnCompletionRoutine != nullptr) return fail_bool(ERROR_NOT_SUPPORTED);

  LONGLONG due = due_on_clock(lpDueTime->QuadPart, now());
  if (!timer->high_resolution) due = round_up(due, tick_nanos());
  {
    std::lock_guard lock(timer->mutex);
    timer->signaled = false;
    timer->active = true;
    timer->due = due;
    timer->period = static_cast<LONGLONG>(lPeriod) * kNanosPerMillisecond;
  }
  // Documented: without power-management support for resuming, the call
  // succeeds and leaves ERROR_NOT_SUPPORTED.
  SetLastError(fResume ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (auto error = enter_win32("WaitForSingleObject", [&] {
        return dwMilliseconds == INFINITE ? std::string("INFINITE")
                                          : std::to_string(dwMilliseconds);
      })) {
    return fail_wait(*error);
  }
  const std::shared_ptr<WaitableTimer> timer = handles().find(hHandle);
  if (!timer) return fail_wait(ERROR_INVALID_HANDLE);
  if ((timer->access & SYNCHRONIZE) == 0) return fail_wait(ERROR_ACCESS_DENIED);

  const LONGLONG start = now();
  const LONGLONG give_up =
      dwMilliseconds == INFINITE
          ? kNever
          : start + static_cast<LONGLONG>(dwMilliseconds) * kNanosPerMillisecond;
  for (;;) {
    const LONGLONG current = now();
    LONGLONG wake = kNever;
    {
      std::lock_guard lock(timer->mutex);
      catch_up(*timer, current);
      if (timer->signaled) {
        if (!timer->manual_reset) timer->signaled = false;
        return WAIT_OBJECT_0;
      }
      if (current >= give_up) return WAIT_TIMEOUT;
      const LONGLONG next_look = timer->active ? timer->due : current + kIdleRecheckNanos;
      wake = std::min(next_look, give_up);
    }
    const PreciseWakeUp precise(timer->high_resolution);
    sleep_until(wake);
  }
}

BOOL CloseHandle(HANDLE hObject) {
  if (auto error = enter_win32("CloseHandle", [] { return std::string(); }))
    return fail_bool(*error);
  if (!handles().close(hObject)) return fail_bool(ERROR_INVALID_HANDLE);
  return TRUE;
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
  if (enter_win32("timeBeginPeriod", [&] { return std::to_string(uPeriod); }))
    return TIMERR_NOCANDO;
  if (!period_in_range(uPeriod)) return TIMERR_NOCANDO;
  TickRequests& requests = tick_requests();
  std::lock_guard lock(requests.mutex);
  requests.periods.insert(uPeriod);
  // A finer tick costs the whole system power until it is given back.
  winapi::seams::internal::count_live(+1);
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
  if (enter_win32("timeEndPeriod", [&] { return std::to_string(uPeriod); })) return TIMERR_NOCANDO;
  if (!period_in_range(uPeriod)) return TIMERR_NOCANDO;
  TickRequests& requests = tick_requests();
  std::lock_guard lock(requests.mutex);
  auto it = requests.periods.find(uPeriod);
  // An end without its begin is refused here, so that an unbalanced pair
  // shows.
  if (it == requests.periods.end()) return TIMERR_NOCANDO;
  requests.periods.erase(it);
  winapi::seams::internal::count_live(-1);
  return TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) return FALSE;
  lpPerformanceCount->QuadPart = now();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (lpFrequency == nullptr) return FALSE;
  lpFrequency->QuadPart = kCounterFrequency;
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  sleep_until(now() + static_cast<LONGLONG>(dwMilliseconds) * kNanosPerMillisecond);
}

namespace winapi::seams {

ScopedVirtualTime::ScopedVirtualTime() : was_active_(g_virtual_time.load()) {
  if (was_active_) return;
  g_virtual_now.store(real_now(CLOCK_MONOTONIC));
  g_virtual_time.store(true);
}

ScopedVirtualTime::~ScopedVirtualTime() {
  if (!was_active_) g_virtual_time.store(false);
}

ScopedHighResolutionTimersRefused::ScopedHighResolutionTimersRefused()
    : previous_(g_refuse_high_resolution.exchange(true)) {}

ScopedHighResolutionTimersRefused::~ScopedHighResolutionTimersRefused() {
  g_refuse_high_resolution.store(previous_);
}

}  // namespace winapi::seams
