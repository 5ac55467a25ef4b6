// Waitable timers, waits, handles and the system timer tick, mostly on the
// virtual clock: what a wait returns and how far the clock moved are then
// exact.
#include <string>
#include <thread>
#include <vector>

#include "com_test_support.hpp"
#include "winapi/seams/kernel_seams.hpp"
#include "winapi/windows_api.hpp"

namespace {

using winapi::seams::live_objects;

constexpr LONGLONG kNanosPerUnit = 100;
constexpr LONGLONG kHalfMillisecond = 5'000;     // 100-ns units
constexpr LONGLONG kDefaultTick = 15'625'000;    // nanoseconds
constexpr LONGLONG kOneMillisecond = 1'000'000;  // nanoseconds

LONGLONG counter() {
  LARGE_INTEGER now{};
  EXPECT_TRUE(QueryPerformanceCounter(&now));
  return now.QuadPart;
}

HANDLE make_timer(DWORD flags, DWORD access = TIMER_ALL_ACCESS) {
  return CreateWaitableTimerExW(nullptr, nullptr, flags, access);
}

BOOL set_relative(HANDLE timer, LONGLONG units) {
  LARGE_INTEGER due{};
  due.QuadPart = -units;
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

class TimersTest : public com_test::LeakCheckedTest {
 protected:
  // Nanoseconds the counter moved while `body` ran.
  template <class Body>
  LONGLONG elapsed(Body&& body) {
    const LONGLONG start = counter();
    body();
    return counter() - start;
  }
};

TEST_F(TimersTest, HighResolutionTimerComesDueAtItsDueTime) {
  winapi::seams::ScopedVirtualTime virtual_time;
  HANDLE timer = make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(live_objects(), 1);
  const LONGLONG waited = elapsed([&] {
    ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  });
  EXPECT_EQ(waited, kHalfMillisecond * kNanosPerUnit);
  // Auto-reset: the wait used the signal up, and the timer is not set again.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  EXPECT_EQ(elapsed([&] { EXPECT_EQ(WaitForSingleObject(timer, 3), WAIT_TIMEOUT); }),
            3 * kOneMillisecond);
  EXPECT_TRUE(CloseHandle(timer));
}

TEST_F(TimersTest, ManualResetTimerStaysSignaledUntilSetAgain) {
  winapi::seams::ScopedVirtualTime virtual_time;
  HANDLE timer =
      make_timer(CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(timer));
}

// A plain timer comes due on the system tick: 15.625 ms, or the finest
// period asked for with timeBeginPeriod while it is in effect.
TEST_F(TimersTest, PlainTimerComesDueOnTheSystemTick) {
  winapi::seams::ScopedVirtualTime virtual_time;
  HANDLE timer = make_timer(0);
  auto wake_time = [&] {
    EXPECT_TRUE(set_relative(timer, kHalfMillisecond));
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    return counter();
  };
  const LONGLONG default_wake = wake_time();
  EXPECT_EQ(default_wake % kDefaultTick, 0);

  ASSERT_EQ(timeBeginPeriod(4), TIMERR_NOERROR);
  ASSERT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(live_objects(), 3);  // the timer and two tick requests
  const LONGLONG start = counter();
  const LONGLONG fine_wake = wake_time();
  EXPECT_EQ(fine_wake % kOneMillisecond, 0);
  EXPECT_GE(fine_wake - start, kHalfMillisecond * kNanosPerUnit);
  EXPECT_LE(fine_wake - start, kHalfMillisecond * kNanosPerUnit + kOneMillisecond);

  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(wake_time() % (4 * kOneMillisecond), 0);
  EXPECT_EQ(timeEndPeriod(4), TIMERR_NOERROR);
  EXPECT_EQ(wake_time() % kDefaultTick, 0);
  EXPECT_TRUE(CloseHandle(timer));
}

TEST_F(TimersTest, TimerResolutionRequestsMustBalance) {
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);  // never asked for
  ASSERT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(live_objects(), 1);
  EXPECT_EQ(timeEndPeriod(2), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
}

TEST_F(TimersTest, PeriodicTimerSignalsEveryPeriod) {
  winapi::seams::ScopedVirtualTime virtual_time;
  HANDLE timer = make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  LARGE_INTEGER due{};
  due.QuadPart = -kHalfMillisecond;
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 2, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(elapsed([&] { EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0); }),
            2 * kOneMillisecond);
  EXPECT_TRUE(CloseHandle(timer));
}

// On the real clock a wait never ends before the due time (how much later it
// ends is the benchmark's business).
TEST_F(TimersTest, RealWaitLastsAtLeastItsDueTime) {
  HANDLE timer = make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  for (int i = 0; i < 20; ++i) {
    const LONGLONG waited = elapsed([&] {
      ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
      ASSERT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    });
    EXPECT_GE(waited, kHalfMillisecond * kNanosPerUnit);
  }
  EXPECT_TRUE(CloseHandle(timer));
}

// A wait that began before the timer was set, on another thread, still
// ends when the timer comes due.
TEST_F(TimersTest, TimerSetByAnotherThreadEndsAWaitInProgress) {
  HANDLE timer = make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(timer, INFINITE); });
  Sleep(2);
  ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(timer));
}

TEST_F(TimersTest, RefusalsAsDocumented) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(make_timer(0x4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, u"named", 0, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  {
    winapi::seams::ScopedHighResolutionTimersRefused old_windows;
    EXPECT_EQ(make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE plain = make_timer(0);
    EXPECT_NE(plain, nullptr);
    EXPECT_TRUE(CloseHandle(plain));
  }

  // Rights: setting needs TIMER_MODIFY_STATE, waiting SYNCHRONIZE.
  HANDLE wait_only = make_timer(0, SYNCHRONIZE);
  EXPECT_FALSE(set_relative(wait_only, kHalfMillisecond));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE set_only = make_timer(0, TIMER_MODIFY_STATE);
  EXPECT_TRUE(set_relative(set_only, kHalfMillisecond));
  EXPECT_EQ(WaitForSingleObject(set_only, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  LARGE_INTEGER due{};
  due.QuadPart = -kHalfMillisecond;
  EXPECT_FALSE(SetWaitableTimer(set_only, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(set_only, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(
      set_only, &due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // A closed handle is no handle any more.
  EXPECT_TRUE(CloseHandle(wait_only));
  EXPECT_TRUE(CloseHandle(set_only));
  EXPECT_FALSE(CloseHandle(set_only));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(set_only, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(set_relative(set_only, kHalfMillisecond));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Faults armed through the seams fail the call with the Win32 error behind
// the injected HRESULT, and the calls show in the log with their arguments.
TEST_F(TimersTest, SeamsFailAndLogTheCalls) {
  winapi::seams::ScopedVirtualTime virtual_time;
  winapi::seams::start_call_log();
  winapi::seams::inject_fault("CreateWaitableTimerExW",
                              HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  HANDLE timer = make_timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(set_relative(timer, kHalfMillisecond));
  winapi::seams::inject_fault("WaitForSingleObject", E_FAIL);
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_FAILED);
  EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), E_FAIL);
  winapi::seams::inject_fault("timeBeginPeriod", E_FAIL);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOCANDO);
  EXPECT_TRUE(CloseHandle(timer));

  const std::vector<std::string> expected = {
      "CreateWaitableTimerExW(0x2)",   "CreateWaitableTimerExW(0x2)", "SetWaitableTimer(-5000)",
      "WaitForSingleObject(INFINITE)", "timeBeginPeriod(1)",          "CloseHandle",
  };
  EXPECT_EQ(winapi::seams::call_log(), expected);
}

TEST_F(TimersTest, VirtualTimeMovesOnlyWhenSomethingWaits) {
  winapi::seams::ScopedVirtualTime virtual_time;
  const LONGLONG start = counter();
  EXPECT_EQ(counter(), start);
  EXPECT_EQ(elapsed([] { Sleep(2000); }), 2000 * kOneMillisecond);
}

}  // namespace
