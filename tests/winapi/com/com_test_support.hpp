// Small helpers shared by the COM core's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "support/platform_fixture.hpp"
#include "winapi/com/com_api.hpp"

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
class LeakCheckedTest : public test_support::PlatformTest {};

}  // namespace com_test
