// The report is UTF-8: the failure line's em dash, "®" in vendor encoder
// names. A Windows console shows what it is given in its output code page,
// the OEM one unless told otherwise, so the probe switches the console to
// UTF-8 while it runs and puts the old code page back before it ends.
// Output redirected to a file or a pipe is bytes either way and is left
// alone.
#pragma once

#include <ostream>

#include "winapi/windows_api.hpp"
#include "zarvik/probe.hpp"

namespace zarvik {

class Utf8Console {
 public:
  // Switches the console to UTF-8 output when standard output or standard
  // error is the console (the code page is the console's, shared by both).
  Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;
  ~Utf8Console() { restore(); }

  // Flushes the C streams, so that what was written reaches the console in
  // the code page it was written for, then puts the code page found at
  // start back. Does nothing the second time.
  void restore();

 private:
  UINT previous_code_page_ = 0;  // code page to put back; 0: nothing changed
};

// run_probe with the console switched to UTF-8. Whichever way the run ends
// (status 0, 1 or 101), `out` and `err` are flushed and the console's code
// page is back when the outcome is returned.
ProbeOutcome run_probe_on_utf8_console(std::ostream& out, std::ostream& err);

}  // namespace zarvik
