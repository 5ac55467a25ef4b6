/*
 * Tests how CoInitializeEx keeps a per-thread apartment: a repeated start in the same mode raises
 * apartment_depth, a start in the other mode is refused, and each CoUninitialize lowers the depth.
 * Each test runs on a fresh thread so that no apartment left on the main thread affects it. The
 * last test injects a fault through the seam and checks the call log.
 */
#include <string>
#include <vector>

#include "com_test_support.hpp"

namespace {

using com_test::on_fresh_thread;
using winapi::com::apartment_depth;

TEST(Apartment, RepeatsAreCountedAndTheOtherModeIsRefused) {
  on_fresh_thread([] {
    struct Step {
      DWORD mode;
      HRESULT expected;
      unsigned depth_after;
    };
    const Step steps[] = {
        {COINIT_MULTITHREADED, S_OK, 1},
        // The hint bits do not change the apartment type.
        {COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, 2},
        {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, 2},
    };
    for (const Step& step : steps) {
      EXPECT_EQ(CoInitializeEx(nullptr, step.mode), step.expected) << "mode " << step.mode;
      EXPECT_EQ(apartment_depth(), step.depth_after);
    }
    // Two starts counted (S_OK, then S_FALSE) take two CoUninitialize calls; the refused
    // RPC_E_CHANGED_MODE call added no depth.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(apartment_depth(), 0u);

    // Fully stopped, the thread may pick the other type.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();  // one too many: harmless
    EXPECT_EQ(apartment_depth(), 0u);
  });
}

TEST(Apartment, EachThreadHasItsOwn) {
  on_fresh_thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    on_fresh_thread([] {
      EXPECT_EQ(apartment_depth(), 0u);
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      CoUninitialize();
    });
    EXPECT_EQ(apartment_depth(), 1u);
    CoUninitialize();
  });
}

TEST(Apartment, BadArgumentsStartNothing) {
  on_fresh_thread([] {
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    // A mode with a bit outside the accepted ones is refused like a non-null reserved pointer, and
    // neither call starts an apartment.
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    EXPECT_EQ(apartment_depth(), 0u);
  });
}

TEST(Apartment, CallsGoThroughTheSeam) {
  winapi::seams::ScopedSeams seams;
  winapi::seams::start_call_log();
  winapi::seams::inject_fault("CoInitializeEx", E_OUTOFMEMORY);
  on_fresh_thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_OUTOFMEMORY);
    EXPECT_EQ(apartment_depth(), 0u);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  // The log names the faulted call only by name, while the successful call also shows its mode;
  // the injected fault hit only the first call, because the second one succeeded.
  const std::vector<std::string> expected = {
      "CoInitializeEx", "CoInitializeEx(COINIT_MULTITHREADED)", "CoUninitialize"};
  EXPECT_EQ(winapi::seams::call_log(), expected);
}

}  // namespace
