/*
 * Switches the console's shared output code page to UTF-8 around one probe run and puts the old
 * one back afterwards. The constructor records the old page only when the switch succeeded.
 * restore, called directly or by the destructor, flushes the C streams, switches back once and
 * leaves the record at 0, so any later call does nothing.
 */
#include "zarvik/console_output.hpp"

#include <cstdio>
#include <utility>

namespace zarvik {
namespace {

// GetConsoleMode succeeds only for a console handle: the documented test
// for redirection.
bool is_console(DWORD standard_stream) {
  HANDLE handle = GetStdHandle(standard_stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != FALSE;
}

}  // namespace

Utf8Console::Utf8Console() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT current = GetConsoleOutputCP();
  // 0: no console after all.
  if (current == 0 || current == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8)) previous_code_page_ = current;
}

void Utf8Console::restore() {
  if (previous_code_page_ == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  (void)SetConsoleOutputCP(std::exchange(previous_code_page_, 0));
}

ProbeOutcome run_probe_on_utf8_console(std::ostream& out, std::ostream& err) {
  Utf8Console console;
  ProbeOutcome outcome = run_probe(out, err);
  // The C++ streams are flushed before restore so that their buffered text reaches the console
  // while it is still in UTF-8.
  out.flush();
  err.flush();
  console.restore();
  return outcome;
}

}  // namespace zarvik
