// The console behind the standard streams, as the console seam sets it up.
#include <string>
#include <vector>

#include "com_test_support.hpp"
#include "winapi/seams/kernel_seams.hpp"
#include "winapi/windows_api.hpp"

namespace {

class ConsoleTest : public com_test::LeakCheckedTest {};

// GetConsoleMode succeeding on the stream's handle is how these tests tell that the stream is the
// console.
bool is_console(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != FALSE;
}

TEST_F(ConsoleTest, OnlyAStreamThatIsTheConsoleHasAConsoleMode) {
  // Output code page 850, standard output redirected, standard error on the console.
  winapi::seams::ScopedConsole console(850, /*output_is_console=*/false,
                                       /*error_is_console=*/true);
  EXPECT_FALSE(is_console(STD_OUTPUT_HANDLE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(is_console(STD_ERROR_HANDLE));
  EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  // 7 is not one of the STD_ identifiers, so GetStdHandle returns INVALID_HANDLE_VALUE and sets
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int not_a_handle = 0;
  DWORD mode = 0;
  // An address that did not come from GetStdHandle is not taken as a console handle.
  EXPECT_FALSE(GetConsoleMode(&not_a_handle, &mode));
}

// The output code page belongs to the console, whichever stream is
// redirected, and only code pages the system has are taken.
TEST_F(ConsoleTest, OutputCodePageIsSetAndComesBackWithTheScope) {
  {
    winapi::seams::ScopedConsole console(850, false, false);
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
    EXPECT_TRUE(SetConsoleOutputCP(CP_UTF8));
    EXPECT_EQ(GetConsoleOutputCP(), CP_UTF8);
    EXPECT_FALSE(SetConsoleOutputCP(12345));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetConsoleOutputCP(), CP_UTF8);
    {
      // The one-argument console sets code page 437 with output on the console; leaving its scope
      // puts back the outer console's UTF-8 code page and its redirected output.
      winapi::seams::ScopedConsole inner(437);
      EXPECT_EQ(GetConsoleOutputCP(), 437u);
      EXPECT_TRUE(is_console(STD_OUTPUT_HANDLE));
    }
    EXPECT_EQ(GetConsoleOutputCP(), CP_UTF8);
    EXPECT_FALSE(is_console(STD_OUTPUT_HANDLE));
  }
}

TEST_F(ConsoleTest, SeamsFailAndLogTheCalls) {
  winapi::seams::ScopedConsole console(437);
  winapi::seams::start_call_log();
  winapi::seams::inject_fault("SetConsoleOutputCP", E_ACCESSDENIED);
  EXPECT_FALSE(SetConsoleOutputCP(CP_UTF8));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  // The failed set is logged with its argument, followed by the get, and the fault leaves the code
  // page at 437.
  const std::vector<std::string> expected = {"SetConsoleOutputCP(65001)", "GetConsoleOutputCP"};
  EXPECT_EQ(winapi::seams::call_log(), expected);
}

}  // namespace
