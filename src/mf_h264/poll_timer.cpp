#include "mf_h264/poll_timer.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "platform_error/hresult_error.hpp"

namespace mf_h264 {
namespace {

using platform_error::unexpected;

// The system tick that the plain fallback asks for, in milliseconds.
constexpr UINT kFallbackTickMs = 1;

// Set and waited on, nothing else: the two rights those calls need.
constexpr DWORD kTimerAccess = TIMER_MODIFY_STATE | SYNCHRONIZE;

HANDLE create_timer(DWORD flags) {
  return CreateWaitableTimerExW(nullptr, nullptr, flags, kTimerAccess);
}

// Error text of a kernel call that failed through the last-error value.
platform_error::ErrorText last_error_text(std::string_view context) {
  return platform_error::failure_text(context, HRESULT_FROM_WIN32(GetLastError()));
}

std::int64_t counter_now() {
  LARGE_INTEGER now{};
  // Documented never to fail since Windows XP.
  (void)QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t counter_frequency() {
  LARGE_INTEGER frequency{};
  (void)QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

platform_error::Result<PollTimer> PollTimer::create() {
  if (HANDLE precise = create_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)) {
    return PollTimer(precise, false);
  }
  // Windows before 10 version 1803 refuses the flag. A plain timer comes due
  // on the system tick, 15.6 ms unless the process asks for a finer one;
  // without that finer tick the timer still works, only coarser.
  const bool raised = timeBeginPeriod(kFallbackTickMs) == TIMERR_NOERROR;
  if (HANDLE plain = create_timer(0)) return PollTimer(plain, raised);
  platform_error::ErrorText text = last_error_text("Unable to create the input poll timer");
  if (raised) (void)timeEndPeriod(kFallbackTickMs);
  return unexpected(std::move(text));
}

PollTimer::PollTimer(PollTimer&& other) noexcept
    : timer_(std::exchange(other.timer_, nullptr)),
      raised_system_tick_(std::exchange(other.raised_system_tick_, false)) {}

PollTimer& PollTimer::operator=(PollTimer&& other) noexcept {
  if (this != &other) {
    reset();
    timer_ = std::exchange(other.timer_, nullptr);
    raised_system_tick_ = std::exchange(other.raised_system_tick_, false);
  }
  return *this;
}

platform_error::Status PollTimer::sleep(std::int64_t interval) {
  if (timer_ == nullptr) return unexpected(std::string("Input poll timer missing"));
  LARGE_INTEGER due{};
  due.QuadPart = -interval;  // negative: relative to now
  if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
    return unexpected(last_error_text("SetWaitableTimer"));
  }
  if (WaitForSingleObject(timer_, INFINITE) != WAIT_OBJECT_0) {
    return unexpected(last_error_text("WaitForSingleObject"));
  }
  return {};
}

void PollTimer::reset() {
  if (timer_ != nullptr) (void)CloseHandle(std::exchange(timer_, nullptr));
  if (std::exchange(raised_system_tick_, false)) (void)timeEndPeriod(kFallbackTickMs);
}

PollDeadline PollDeadline::after_seconds(std::int64_t seconds) {
  return PollDeadline(counter_now(), seconds * counter_frequency());
}

bool PollDeadline::passed() const { return counter_now() - start_ > limit_; }

}  // namespace mf_h264
