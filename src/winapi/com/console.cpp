// The console behind the standard streams. Without the seam, a standard
// stream is the console when it is a terminal, and the process has a
// console when any of them is one.
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "winapi/com/console_api.hpp"
#include "winapi/com/kernel_api.hpp"
#include "winapi/com/win32_entry.hpp"
#include "winapi/seams/kernel_seams.hpp"

namespace {

// A handle of a standard stream.
struct StandardStream {
  // This is the host's file descriptor, checked with isatty.
  int descriptor;
};

using winapi::internal::enter_win32;

// What a new console starts in: the OEM code page of a US installation.
constexpr UINT kOemCodePage = 437;

// The OEM and ANSI code pages of Windows installations, and UTF-8.
constexpr UINT kKnownCodePages[] = {437,  737,  775,  850,   852,   855,    857,  858,  860,
                                    861,  862,  863,  864,   865,   866,    869,  874,  932,
                                    936,  949,  950,  1250,  1251,  1252,   1253, 1254, 1255,
                                    1256, 1257, 1258, 20127, 28591, CP_UTF8};

// Handles handed out are the addresses of these three objects. No other HANDLE value is
// recognised.
StandardStream g_input{STDIN_FILENO};
StandardStream g_output{STDOUT_FILENO};
StandardStream g_error{STDERR_FILENO};

// Which streams are the console, as a test decided.
struct SeamStreams {
  bool output_is_console;
  bool error_is_console;
};

// The mutex guards both the code page and the seam. Every entry point below reads them under it.
struct ConsoleState {
  std::mutex mutex;
  // There is one code page for the whole process, not one per handle.
  UINT output_code_page = kOemCodePage;
  // When this is set, the test's choice replaces the isatty checks.
  std::optional<SeamStreams> seam;
};

ConsoleState& console() {
  static ConsoleState state;
  return state;
}

// Identity is checked by address. Any other handle, INVALID_HANDLE_VALUE included, gives nullptr.
StandardStream* stream_of(HANDLE handle) {
  if (handle == &g_input) return &g_input;
  if (handle == &g_output) return &g_output;
  if (handle == &g_error) return &g_error;
  return nullptr;
}

bool is_console(const ConsoleState& state, const StandardStream& stream) {
  if (state.seam) {
    if (&stream == &g_output) return state.seam->output_is_console;
    if (&stream == &g_error) return state.seam->error_is_console;
    // Under the seam, standard input always counts as the console.
    return true;
  }
  return isatty(stream.descriptor) == 1;
}

bool has_console(const ConsoleState& state) {
  // Under the seam the process has a console even when both output flags are false.
  return state.seam || isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1 ||
         isatty(STDERR_FILENO) == 1;
}

bool known_code_page(UINT code_page) {
  // This is a linear search over the short list. Code page 0 is not in it, so the getter never
  // returns 0 on success.
  return std::find(std::begin(kKnownCodePages), std::end(kKnownCodePages), code_page) !=
         std::end(kKnownCodePages);
}

// This sets the thread's last error and returns FALSE, the failure form of the BOOL entry points.
BOOL fail_bool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
  // A value from enter_win32 is taken as an error code: it becomes the last error, and the call
  // fails without looking at its arguments.
  if (auto error = enter_win32("GetStdHandle", [] { return std::string(); })) {
    SetLastError(*error);
    return INVALID_HANDLE_VALUE;
  }
  if (nStdHandle == STD_INPUT_HANDLE) return &g_input;
  if (nStdHandle == STD_OUTPUT_HANDLE) return &g_output;
  if (nStdHandle == STD_ERROR_HANDLE) return &g_error;
  SetLastError(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  if (auto error = enter_win32("GetConsoleMode", [] { return std::string(); })) {
    return fail_bool(*error);
  }
  const StandardStream* stream = stream_of(hConsoleHandle);
  ConsoleState& state = console();
  std::lock_guard lock(state.mutex);
  // The handle is checked before lpMode, so a null lpMode with a redirected stream reports
  // ERROR_INVALID_HANDLE.
  if (stream == nullptr || !is_console(state, *stream)) return fail_bool(ERROR_INVALID_HANDLE);
  if (lpMode == nullptr) return fail_bool(ERROR_INVALID_PARAMETER);
  // A console's output starts processed and wrapping at the end of a line.
  *lpMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  return TRUE;
}

UINT GetConsoleOutputCP() {
  if (auto error = enter_win32("GetConsoleOutputCP", [] { return std::string(); })) {
    SetLastError(*error);
    return 0;
  }
  ConsoleState& state = console();
  std::lock_guard lock(state.mutex);
  // With no console, the call returns 0 and sets ERROR_INVALID_HANDLE. A caller can tell this
  // apart from a real page because a stored page is never 0.
  if (!has_console(state)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return state.output_code_page;
}

BOOL SetConsoleOutputCP(UINT wCodePageID) {
  if (auto error = enter_win32("SetConsoleOutputCP", [&] { return std::to_string(wCodePageID); })) {
    return fail_bool(*error);
  }
  ConsoleState& state = console();
  std::lock_guard lock(state.mutex);
  // The console check comes first, so an unknown page with no console reports
  // ERROR_INVALID_HANDLE.
  if (!has_console(state)) return fail_bool(ERROR_INVALID_HANDLE);
  if (!known_code_page(wCodePageID)) return fail_bool(ERROR_INVALID_PARAMETER);
  // Example: SetConsoleOutputCP(65001) stores 65001, and GetConsoleOutputCP then returns it.
  // SetConsoleOutputCP(1200) is not listed, so it fails with ERROR_INVALID_PARAMETER and the page
  // stays unchanged.
  state.output_code_page = wCodePageID;
  return TRUE;
}

namespace winapi::seams {

// The previous page and seam are saved and replaced under one lock, so no reader sees a half-set
// state.
ScopedConsole::ScopedConsole(UINT code_page, bool output_is_console, bool error_is_console) {
  ConsoleState& state = console();
  std::lock_guard lock(state.mutex);
  previous_code_page_ = state.output_code_page;
  had_streams_ = state.seam.has_value();
  // Without an earlier seam, both saved flags are false; had_streams_ decides whether they are
  // used.
  previous_output_is_console_ = had_streams_ && state.seam->output_is_console;
  previous_error_is_console_ = had_streams_ && state.seam->error_is_console;
  state.output_code_page = code_page;
  state.seam = SeamStreams{output_is_console, error_is_console};
}

// This restores the state seen at construction, so nested scopes must unwind in reverse order.
ScopedConsole::~ScopedConsole() {
  ConsoleState& state = console();
  std::lock_guard lock(state.mutex);
  state.output_code_page = previous_code_page_;
  if (had_streams_) {
    state.seam = SeamStreams{previous_output_is_console_, previous_error_is_console_};
  } else {
    // Dropping the seam returns every check to isatty.
    state.seam.reset();
  }
}

}  // namespace winapi::seams
