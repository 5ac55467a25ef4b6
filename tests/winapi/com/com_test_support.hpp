// Small helpers shared by the COM core's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "winapi/com/com_api.hpp"
#include "winapi/seams/seams.hpp"

namespace com_test {

// Apartments and error information are per thread: a fresh thread starts
// with neither, whatever earlier tests left on the main thread.
template <class F>
void on_fresh_thread(F&& body) {
  std::thread(std::forward<F>(body)).join();
}

inline std::u16string text_of(BSTR bstr) {
  return bstr == nullptr ? std::u16string() : std::u16string(bstr, SysStringLen(bstr));
}

// Every test of the COM core ends with nothing of the platform left alive.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(winapi::seams::live_objects(), 0); }

  winapi::seams::ScopedSeams seams_;
};

}  // namespace com_test
