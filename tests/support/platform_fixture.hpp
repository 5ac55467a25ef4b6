// Shared pieces of the platform, encoder and probe tests: a test base that
// resets the seams and checks that every platform object made in a test is
// gone at its end, a Direct3D 11 device like the probe's, and stdout capture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform_error/com_ptr.hpp"
#include "winapi/seams/seams.hpp"
#include "winapi/windows_api.hpp"

namespace test_support {

// The live-object check of every test that makes platform objects: the seams
// are reset around the test, and at its end as many platform objects are
// alive as at its start. A fixture holding platform objects releases them
// before it calls PlatformTest::TearDown().
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  long live_at_start_ = 0;
};

// The probe's device: hardware, BGRA and video support, feature level 11_0.
platform_error::ComPtr<ID3D11Device> make_video_device(bool video_support = true);

// A BGRA texture of the given size on `device`.
platform_error::ComPtr<ID3D11Texture2D> make_bgra_texture(ID3D11Device* device, UINT width,
                                                          UINT height);

// Runs `body` and returns what it wrote to standard output.
template <class Body>
std::string captured_stdout(Body&& body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

// Sets or removes an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);  // value null: removed
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace test_support
