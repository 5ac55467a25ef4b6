// Kernel timing services: waitable timers, waiting on them, closing their
// handles, and the multimedia timer resolution (timeBeginPeriod).
//
// Waits sleep with clock_nanosleep on CLOCK_MONOTONIC, the clock behind
// QueryPerformanceCounter, so a due time read off the counter is met to the
// resolution of the host's timers. Waits can also run on the virtual clock
// of winapi/seams/kernel_seams.hpp.
#pragma once

#include "winapi/com/base_types.hpp"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Completion routine of SetWaitableTimer: argument, then the low and high
// halves of the time the timer fired, as a FILETIME.
using PTIMERAPCROUTINE = void (*)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue,
                                  DWORD dwTimerHighValue);

using MMRESULT = UINT;

inline constexpr DWORD CREATE_WAITABLE_TIMER_MANUAL_RESET = 0x00000001;
// Windows 10 version 1803 and later; earlier systems refuse it with
// ERROR_INVALID_PARAMETER.
inline constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr DWORD TIMER_QUERY_STATE = 0x0001;
inline constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
inline constexpr DWORD TIMER_ALL_ACCESS =
    STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | TIMER_QUERY_STATE | TIMER_MODIFY_STATE;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;  // TIMERR_BASE + 1

// Creates an unnamed timer (names are not carried by this layer:
// ERROR_NOT_SUPPORTED), inactive and not signaled. Flags other than the two
// above fail with ERROR_INVALID_PARAMETER. Returns NULL on failure, with
// GetLastError() set.
HANDLE CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES lpTimerAttributes, LPCWSTR lpTimerName,
                              DWORD dwFlags, DWORD dwDesiredAccess);

// Activates the timer: a negative due time is relative, in 100-ns units; a
// positive one is an absolute UTC FILETIME. The timer turns non-signaled and
// is signaled when the due time comes, then every lPeriod milliseconds if
// lPeriod > 0. A timer without the high-resolution flag comes due on the
// system's timer tick (15.625 ms, or the finest timeBeginPeriod in effect).
// Completion routines are not carried by this layer (ERROR_NOT_SUPPORTED).
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine,
                      BOOL fResume);

// WAIT_OBJECT_0 once the timer is signaled (an auto-reset timer turns
// non-signaled again for the next wait), WAIT_TIMEOUT after dwMilliseconds,
// WAIT_FAILED with GetLastError() set for a handle that is not an open timer.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Closes a handle of CreateWaitableTimerExW; FALSE (ERROR_INVALID_HANDLE) for
// any other value, a handle closed before included.
BOOL CloseHandle(HANDLE hObject);

// Asks for a system timer tick of uPeriod milliseconds (1 or more) until
// the matching timeEndPeriod; TIMERR_NOCANDO for 0.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
