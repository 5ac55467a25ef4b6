// Kernel services: system message texts (FormatMessageW over this layer's
// own message tables), module handles, the process heap and local memory,
// the last-error value, the performance counter and sleeping (timers.cpp).
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

#include "winapi/com/base_types.hpp"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

inline constexpr DWORD FACILITY_WIN32 = 7;

// A Win32 error code as an HRESULT of facility 7; 0 stays 0, and values
// that already read as HRESULTs (negative) pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  if (static_cast<HRESULT>(error) <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>((error & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Finds message `dwMessageId` in the module `lpSource` (FROM_HMODULE) and/or
// the system table (FROM_SYSTEM) and copies it, CR LF at the end included,
// into lpBuffer, or (ALLOCATE_BUFFER) into a block for LocalFree whose
// address is stored at *(LPWSTR*)lpBuffer. Returns the length in units
// without the terminating 0, or 0 with GetLastError() set. Messages hold no
// inserts. As on Windows, the system table holds no Media Foundation texts
// (facility 0xD): those are in the module "mferror.dll".
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Knows the modules whose message tables this layer carries: "ntdll.dll"
// (NTSTATUS texts) and "mferror.dll" (Media Foundation's); any other name
// fails with ERROR_MOD_NOT_FOUND. Loaded as a data file or image resource,
// a module's handle has its low bits set (1 and 2), as documented; such a
// handle serves FormatMessageW and FreeLibrary only.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Each load of mferror.dll needs its FreeLibrary (it counts as a live
// object until then); ntdll.dll stays loaded in every process anyway.
BOOL FreeLibrary(HMODULE hLibModule);

using HLOCAL = HANDLE;
// Frees a block that FormatMessageW allocated: NULL on success, the block
// itself (ERROR_INVALID_HANDLE) when it is not one of them.
HLOCAL LocalFree(HLOCAL hMem);

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// FALSE (ERROR_INVALID_PARAMETER) for a block that is not from this heap.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// A monotonic counter in ticks of 1 / QueryPerformanceFrequency seconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void Sleep(DWORD dwMilliseconds);

namespace winapi::kernel {

// Replaces (or, with nullopt, hides) the system table's text for `id` for
// one scope, so tests can shape what FormatMessageW finds.
class ScopedSystemMessage {
 public:
  ScopedSystemMessage(DWORD id, std::optional<std::u16string> text);
  ~ScopedSystemMessage();
  ScopedSystemMessage(const ScopedSystemMessage&) = delete;
  ScopedSystemMessage& operator=(const ScopedSystemMessage&) = delete;

 private:
  DWORD id_;
  // The override this one hides, if any, put back at the end of the scope.
  std::optional<std::optional<std::u16string>> previous_;
};

}  // namespace winapi::kernel
