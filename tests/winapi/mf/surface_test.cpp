// DXGI surface buffers over Direct3D 11 textures, and the DXGI device
// manager's binding of a device.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

constexpr UINT kWidth = 4;   // pixels
constexpr UINT kHeight = 2;  // pixels
// Four pixels of 4 BGRA bytes per row, times two rows, gives 32 bytes.
constexpr DWORD kBgraBytes = kWidth * kHeight * 4;

// Each test gets a new video device and a 4x2 BGRA texture made on it. TearDown releases the
// texture, then the device, before the base fixture's teardown runs.
class SurfaceTest : public test_support::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    device_ = test_support::make_video_device();
    ASSERT_TRUE(device_);
    texture_ = test_support::make_bgra_texture(device_.get(), kWidth, kHeight);
    ASSERT_TRUE(texture_);
  }
  void TearDown() override {
    texture_.reset();
    device_.reset();
    PlatformTest::TearDown();
  }

  // Writes the whole of subresource 0 through the immediate context with a row pitch of kWidth * 4
  // = 16 bytes, so `pixels` must hold kBgraBytes bytes.
  void upload(const std::vector<BYTE>& pixels) {
    ComPtr<ID3D11DeviceContext> context;
    device_->GetImmediateContext(context.put());
    context->UpdateSubresource(texture_.get(), 0, nullptr, pixels.data(), kWidth * 4, 0);
  }

  // Wraps the fixture's texture in a DXGI surface buffer at the given subresource. The fourth
  // argument, the bottom-up flag, is left FALSE.
  ComPtr<IMFMediaBuffer> wrap(UINT subresource = 0) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture_.get(), subresource, FALSE,
                                        buffer.put()),
              S_OK);
    return buffer;
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11Texture2D> texture_;
};

TEST_F(SurfaceTest, LockReadsAndWritesTheTexturePixels) {
  std::vector<BYTE> pixels(kBgraBytes);
  // Byte i holds i * 3, which for i below 32 stays under 256 and is distinct for each i, so any
  // misplaced byte shows.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 3);
  upload(pixels);

  auto buffer = wrap();
  ASSERT_TRUE(buffer);
  DWORD max = 0, current = 99;
  ASSERT_EQ(buffer->GetMaxLength(&max), S_OK);
  ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(max, kBgraBytes);
  EXPECT_EQ(current, 0u) << "the caller sets how much of the surface is data";
  // The maximum is width times height times 4 bytes, and one byte over it is refused.
  EXPECT_EQ(buffer->SetCurrentLength(kBgraBytes + 1), E_INVALIDARG);

  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(&data, &max, nullptr), S_OK);
  EXPECT_EQ(std::vector<BYTE>(data, data + kBgraBytes), pixels);
  // A change to byte 5 is written back to the texture by Unlock, and a second wrapper over the
  // same texture then reads it.
  data[5] = 0xEE;
  ASSERT_EQ(buffer->Unlock(), S_OK);

  auto second = wrap();
  ASSERT_EQ(second->Lock(&data, nullptr, nullptr), S_OK);
  EXPECT_EQ(data[5], 0xEE) << "a write through the buffer lands in the texture";
  ASSERT_EQ(second->Unlock(), S_OK);
}

TEST_F(SurfaceTest, BufferGivesBackItsTextureAndKeepsItAlive) {
  auto buffer = wrap();
  ComPtr<IMFDXGIBuffer> dxgi;
  ASSERT_EQ(buffer.query(dxgi), S_OK);
  ComPtr<ID3D11Texture2D> resource;
  ASSERT_EQ(dxgi->GetResource(IID_ID3D11Texture2D, resource.put_void()), S_OK);
  EXPECT_EQ(resource.get(), texture_.get());
  UINT subresource = 9;
  ASSERT_EQ(dxgi->GetSubresourceIndex(&subresource), S_OK);
  EXPECT_EQ(subresource, 0u);
  resource.reset();

  // The resource view was released first, so only the buffer and the fixture hold the texture.
  // Dropping the fixture's reference then leaves the live count unchanged.
  const long with_texture = winapi::seams::live_objects();
  texture_.reset();
  EXPECT_EQ(winapi::seams::live_objects(), with_texture) << "the buffer holds the texture";
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  EXPECT_EQ(buffer->Unlock(), S_OK);
}

// Each call changes one argument: the wrong interface id, a null surface, a null out pointer,
// subresource index 1 (refused for this texture), and a device where a texture is expected.
TEST_F(SurfaceTest, RefusesWhatIsNotATextureSubresourceOfThisLayer) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Device, texture_.get(), 0, FALSE, buffer.put()),
            E_INVALIDARG);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, nullptr, 0, FALSE, buffer.put()),
            E_POINTER);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture_.get(), 0, FALSE, nullptr),
            E_POINTER);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture_.get(), 1, FALSE, buffer.put()),
            E_INVALIDARG);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, device_.get(), 0, FALSE, buffer.put()),
            E_NOINTERFACE);
  // None of the failed calls set buffer.
  EXPECT_EQ(buffer.get(), nullptr);
}

TEST_F(SurfaceTest, DeviceManagerBindsADeviceOnlyWithItsToken) {
  UINT token = 0;
  ComPtr<IMFDXGIDeviceManager> manager;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.put()), S_OK);
  UINT other_token = 0;
  ComPtr<IMFDXGIDeviceManager> other;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&other_token, other.put()), S_OK);
  // Each manager gets its own token, and ResetDevice checks it, so one manager's token cannot bind
  // a device to the other.
  EXPECT_NE(token, other_token);

  HANDLE handle = nullptr;
  // Before a device is bound, no handle can be opened.
  EXPECT_EQ(manager->OpenDeviceHandle(&handle), MF_E_DXGI_DEVICE_NOT_INITIALIZED);
  // The first three ResetDevice calls fail on the token, on a texture given instead of a device,
  // and on null; only the matching token with a real device binds.
  EXPECT_EQ(manager->ResetDevice(device_.get(), other_token), E_INVALIDARG);
  EXPECT_EQ(manager->ResetDevice(texture_.get(), token), E_INVALIDARG) << "not a device";
  EXPECT_EQ(manager->ResetDevice(nullptr, token), E_INVALIDARG);
  ASSERT_EQ(manager->ResetDevice(device_.get(), token), S_OK);

  ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
  ComPtr<ID3D11Device> locked;
  // LockDevice with TRUE blocks until the lock is free. Here it is already free, and it returns
  // the device that was bound.
  ASSERT_EQ(manager->LockDevice(handle, IID_ID3D11Device, locked.put_void(), TRUE), S_OK);
  EXPECT_EQ(locked.get(), device_.get());
  EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
  locked.reset();

  // One handle holds the lock at a time: another is told so, or waits for it.
  HANDLE other_handle = nullptr;
  ASSERT_EQ(manager->OpenDeviceHandle(&other_handle), S_OK);
  ASSERT_EQ(manager->LockDevice(handle, IID_ID3D11Device, locked.put_void(), TRUE), S_OK);
  ComPtr<ID3D11Device> second;
  // With the block flag FALSE, a second handle gets MF_E_DXGI_VIDEO_DEVICE_LOCKED at once and no
  // device.
  EXPECT_EQ(manager->LockDevice(other_handle, IID_ID3D11Device, second.put_void(), FALSE),
            MF_E_DXGI_VIDEO_DEVICE_LOCKED);
  EXPECT_EQ(second.get(), nullptr);
  std::atomic<bool> acquired{false};
  // The waiter blocks in LockDevice until the main thread's UnlockDevice below. Joining it makes
  // sure acquired is read only after the waiter has set it.
  std::thread waiter([&] {
    ComPtr<ID3D11Device> waited;
    EXPECT_EQ(manager->LockDevice(other_handle, IID_ID3D11Device, waited.put_void(), TRUE), S_OK);
    acquired = true;
    EXPECT_EQ(manager->UnlockDevice(other_handle, FALSE), S_OK);
  });
  EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
  waiter.join();
  EXPECT_TRUE(acquired);
  locked.reset();
  // Closing a handle gives its lock up.
  ASSERT_EQ(manager->LockDevice(other_handle, IID_ID3D11Device, locked.put_void(), TRUE), S_OK);
  EXPECT_EQ(manager->CloseDeviceHandle(other_handle), S_OK);
  // Closing the other handle while it held the lock released it, so a non-waiting lock on the
  // first handle succeeds.
  EXPECT_EQ(manager->LockDevice(handle, IID_ID3D11Device, second.put_void(), FALSE), S_OK);
  EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
  locked.reset();
  second.reset();

  // Binding again invalidates the handles opened before.
  ASSERT_EQ(manager->ResetDevice(device_.get(), token), S_OK);
  // TestDevice reports the stale handle. The stale handle can still be closed once, and a second
  // close of the same handle gives E_HANDLE.
  EXPECT_EQ(manager->TestDevice(handle), MF_E_DXGI_NEW_VIDEO_DEVICE);
  EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
  EXPECT_EQ(manager->CloseDeviceHandle(handle), E_HANDLE);

  // The manager's reference is the last one: the device goes with it.
  texture_.reset();
  device_.reset();
  other.reset();
  // The texture, the device and the other manager are already released. Releasing this manager
  // must drop at least two objects: itself and the device it holds.
  const long with_device = winapi::seams::live_objects();
  manager.reset();
  EXPECT_LE(winapi::seams::live_objects(), with_device - 2);
}

}  // namespace
