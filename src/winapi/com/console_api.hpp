// The console behind the standard streams: its handles, whether a handle is
// the console, and its output code page. The code page is only recorded:
// the host's terminal takes the bytes as they are written.
#pragma once

#include "winapi/com/base_types.hpp"

using LPDWORD = DWORD*;

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x0001;
inline constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x0002;

// The handle of a standard stream; INVALID_HANDLE_VALUE
// (ERROR_INVALID_PARAMETER) for any other number.
HANDLE GetStdHandle(DWORD nStdHandle);

// Succeeds only for a handle that is the console (ERROR_INVALID_HANDLE for
// a stream redirected to a file or a pipe): the documented way to tell.
BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);

// The console's output code page; 0 when the process has no console. A new
// console starts in the OEM code page (437).
UINT GetConsoleOutputCP();
// FALSE with ERROR_INVALID_PARAMETER for a code page the system does not
// have, ERROR_INVALID_HANDLE without a console.
BOOL SetConsoleOutputCP(UINT wCodePageID);
