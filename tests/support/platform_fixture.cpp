/*
 * Implements the shared test pieces. PlatformTest resets the seams in SetUp and TearDown and
 * checks that the live platform object count at the end equals the count at the start. The device
 * and texture helpers report a creation failure as a non-fatal expectation and still return the
 * pointer, which may then be empty. ScopedEnvironment records a variable's earlier state and puts
 * it back on destruction.
 */
#include "support/platform_fixture.hpp"

#include <cstdlib>

namespace test_support {

void PlatformTest::SetUp() {
  winapi::seams::reset();
  // The baseline is read after the reset, so objects from earlier tests that are still alive do
  // not count against this one.
  live_at_start_ = winapi::seams::live_objects();
}

void PlatformTest::TearDown() {
  // Resetting before counting takes the closing count in the same state as the baseline taken in
  // SetUp.
  winapi::seams::reset();
  EXPECT_EQ(winapi::seams::live_objects(), live_at_start_) << "platform objects left alive";
}

platform_error::ComPtr<ID3D11Device> make_video_device(bool video_support) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
  const UINT flags =
      D3D11_CREATE_DEVICE_BGRA_SUPPORT | (video_support ? D3D11_CREATE_DEVICE_VIDEO_SUPPORT : 0);
  platform_error::ComPtr<ID3D11Device> device;
  // EXPECT rather than ASSERT: on failure the test keeps running with an empty device, and later
  // calls on it will fail.
  EXPECT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, levels,
                                          1, D3D11_SDK_VERSION, device.put(), nullptr, nullptr)));
  return device;
}

platform_error::ComPtr<ID3D11Texture2D> make_bgra_texture(ID3D11Device* device, UINT width,
                                                          UINT height) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  platform_error::ComPtr<ID3D11Texture2D> texture;
  EXPECT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, texture.put())));
  return texture;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  // getenv's pointer may not survive setenv, so the old value is copied into a std::string first.
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // A variable that did not exist before the scope is removed again, even if the constructor only
  // removed it too.
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace test_support
