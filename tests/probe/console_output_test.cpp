// The console's output code page: UTF-8 while the probe runs when a
// standard stream is the console, the old one back however the run ends.
#include "zarvik/console_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "winapi/seams/kernel_seams.hpp"

namespace zarvik {
namespace {

namespace seams = winapi::seams;

// The console's starting code page, which the restore call writes back, as the log's
// "SetConsoleOutputCP(850)" shows.
constexpr UINT kOemCodePage = 850;

// Keeps only code-page switches from the call log, so other logged platform calls don't disturb
// the comparisons.
std::vector<std::string> code_page_changes() {
  std::vector<std::string> changes;
  for (const std::string& entry : seams::call_log()) {
    if (entry.starts_with("SetConsoleOutputCP")) changes.push_back(entry);
  }
  return changes;
}

TEST(Utf8Console, SwitchesOnlyAConsoleThatIsNotUtf8Already) {
  struct Case {
    const char* name;
    UINT code_page;
    bool output_is_console;
    bool error_is_console;
    UINT while_running;
    std::vector<std::string> changes;
  };
  const std::vector<std::string> switched = {"SetConsoleOutputCP(65001)",
                                             "SetConsoleOutputCP(850)"};
  // The switch happens when either stream is the console and the code page is not UTF-8 yet; with
  // both redirected or UTF-8 already, no call is made.
  const Case cases[] = {
      {"both streams on the console", kOemCodePage, true, true, CP_UTF8, switched},
      {"output redirected, errors on the console", kOemCodePage, false, true, CP_UTF8, switched},
      {"errors redirected, output on the console", kOemCodePage, true, false, CP_UTF8, switched},
      {"both redirected", kOemCodePage, false, false, kOemCodePage, {}},
      {"already UTF-8", CP_UTF8, true, true, CP_UTF8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams::ScopedSeams scoped;
    seams::ScopedConsole console(c.code_page, c.output_is_console, c.error_is_console);
    seams::start_call_log();
    {
      Utf8Console utf8;
      EXPECT_EQ(GetConsoleOutputCP(), c.while_running);
      // Restores explicitly while the object lives, so the destructor afterwards must add no third
      // change to the log.
      utf8.restore();
      EXPECT_EQ(GetConsoleOutputCP(), c.code_page);
    }  // the destructor must not restore a second time
    EXPECT_EQ(code_page_changes(), c.changes);
  }
}

TEST(Utf8Console, RefusedSwitchLeavesNothingToRestore) {
  seams::ScopedSeams scoped;
  seams::ScopedConsole console(kOemCodePage);
  seams::start_call_log();
  // The switch is refused, so the object never records that it changed anything and makes no
  // restore call.
  seams::inject_fault("SetConsoleOutputCP", E_ACCESSDENIED);
  { Utf8Console utf8; }
  EXPECT_EQ(code_page_changes(), std::vector<std::string>{"SetConsoleOutputCP(65001)"});
  // The failed switch left the code page as it was, and nothing overwrote it.
  EXPECT_EQ(GetConsoleOutputCP(), kOemCodePage);
}

// Every way a run ends hands its outcome back with the console as it was:
// the switch is the first platform call of the run and the restore the last.
class Utf8ConsoleRun : public test_support::PlatformTest {
 protected:
  ProbeOutcome run(test_support::TransformScript script) {
    test_support::SoftwareTransformRegistration registration(std::move(script), record);
    ProbeOutcome outcome;
    test_support::captured_stdout([&] { outcome = run_probe_on_utf8_console(out, err); });
    return outcome;
  }

  // Needs at least the switch, the device creation and the restore in the log; the restore must be
  // the very last call.
  void expect_switched_around_the_run() {
    const std::vector<std::string> log = seams::call_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 1], "SetConsoleOutputCP(850)");
    // std::find gives end() when an entry is missing, so a missing switch fails the ordering check
    // below.
    const auto switched = std::find(log.begin(), log.end(), "SetConsoleOutputCP(65001)");
    const auto device = std::find(log.begin(), log.end(), "D3D11CreateDevice");
    EXPECT_LT(switched, device);
    EXPECT_EQ(GetConsoleOutputCP(), kOemCodePage);
  }

  seams::ScopedConsole console{kOemCodePage};
  std::shared_ptr<test_support::TransformRecord> record =
      std::make_shared<test_support::TransformRecord>();
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(Utf8ConsoleRun, CodePageIsBackWhateverTheStatus) {
  struct Case {
    const char* name;
    test_support::TransformScript script;
    const char* fault;
    int status;
  };
  test_support::TransformScript encoding;
  // Every input yields these bytes as one encoded output, giving the success run.
  encoding.output_per_input = {0, 0, 0, 1, 0x65, 0x88};
  test_support::TransformScript refusing;
  // The first ProcessInput fails, so the run ends at frame 0.
  refusing.process_input_results = {E_FAIL};
  const Case cases[] = {
      {"success", encoding, nullptr, kExitOk},
      {"encode failure at frame 0", refusing, nullptr, kExitFailed},
      {"set-up failure", encoding, "D3D11CreateDevice", kExitSetupFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams::start_call_log();
    if (c.fault != nullptr) seams::inject_fault(c.fault, E_FAIL);
    ProbeOutcome outcome = run(c.script);
    EXPECT_EQ(outcome.status, c.status);
    expect_switched_around_the_run();
    outcome.left_alive.reset();  // main would end the process here
    // Clears injected faults and the call log so the next case starts fresh.
    seams::reset();
  }
}

}  // namespace
}  // namespace zarvik
