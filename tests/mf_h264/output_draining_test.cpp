// Reading an output sample's bytes: a buffer that locks without handing out
// its data is a failed read, never a frame made up of zeros.
#include "mf_h264/output_draining.hpp"

#include <gtest/gtest.h>

#include "support/platform_fixture.hpp"
#include "winapi/com/com_object.hpp"

namespace mf_h264 {
namespace {

using platform_error::ComPtr;

// A buffer that reports bytes but locks without a data pointer.
class PointerlessBuffer final : public winapi::ComObject<IMFMediaBuffer> {
 public:
  static constexpr DWORD kLength = 64;

  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (data != nullptr) *data = nullptr;
    if (max_length != nullptr) *max_length = kLength;
    if (current_length != nullptr) *current_length = kLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    *length = kLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    *length = kLength;
    return S_OK;
  }
};

class ReadSampleBytesTest : public test_support::PlatformTest {};

TEST_F(ReadSampleBytesTest, LockWithoutDataPointerIsAFailedRead) {
  auto buffer = ComPtr<IMFMediaBuffer>::adopt(winapi::make_com_object<PointerlessBuffer>());
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);

  auto bytes = read_sample_bytes(sample.get());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code(), E_POINTER);
}

}  // namespace
}  // namespace mf_h264
