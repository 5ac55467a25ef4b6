#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "winapi/com/com_object.hpp"
#include "winapi/d3d11/d3d11_api.hpp"
#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {
namespace {

// Reset tokens differ from manager to manager, so that a token meant for
// one manager is refused by another.
std::atomic<UINT> g_next_token{0x5EED0001u};

// Handles are small numbers, never 0, never reused within one manager.
HANDLE handle_from(std::uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

class DeviceManager final : public ComObject<IMFDXGIDeviceManager> {
 public:
  explicit DeviceManager(UINT token) : token_(token) {}
  ~DeviceManager() override {
    if (device_ != nullptr) device_->Release();
  }

  HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE hDevice) override {
    WINAPI_ENTER("IMFDXGIDeviceManager::CloseDeviceHandle");
    std::lock_guard lock(mutex_);
    if (open_.erase(hDevice) == 0 && stale_.erase(hDevice) == 0) return E_HANDLE;
    // A closed handle gives its lock up.
    if (locked_by_ == hDevice) release_lock();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE hDevice, REFIID riid,
                                            void** ppService) override {
    WINAPI_ENTER_CREATE("IMFDXGIDeviceManager::GetVideoService", ppService);
    return query_device(hDevice, riid, ppService);
  }
  // Exclusive access for one handle at a time: another handle waits
  // (fBlock) or is told MF_E_DXGI_VIDEO_DEVICE_LOCKED. The holder locking
  // again only counts; each lock needs its UnlockDevice.
  HRESULT STDMETHODCALLTYPE LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice,
                                       BOOL fBlock) override {
    WINAPI_ENTER_CREATE("IMFDXGIDeviceManager::LockDevice", ppUnkDevice);
    if (ppUnkDevice == nullptr) return E_POINTER;
    *ppUnkDevice = nullptr;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stale_.count(hDevice) != 0) return MF_E_DXGI_NEW_VIDEO_DEVICE;
        if (open_.count(hDevice) == 0) return E_HANDLE;
        if (locked_by_ == nullptr || locked_by_ == hDevice) break;
        if (!fBlock) return MF_E_DXGI_VIDEO_DEVICE_LOCKED;
        unlocked_.wait(lock);
      }
      locked_by_ = hDevice;
      ++lock_depth_;
    }
    const HRESULT hr = query_device(hDevice, riid, ppUnkDevice);
    if (FAILED(hr)) {
      std::lock_guard lock(mutex_);
      if (locked_by_ == hDevice && --lock_depth_ == 0) release_lock();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* phDevice) override {
    WINAPI_ENTER("IMFDXGIDeviceManager::OpenDeviceHandle");
    if (phDevice == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *phDevice = nullptr;
    if (device_ == nullptr) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
    *phDevice = handle_from(++last_handle_);
    open_.insert(*phDevice);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* pUnkDevice, UINT resetToken) override {
    WINAPI_ENTER("IMFDXGIDeviceManager::ResetDevice");
    if (pUnkDevice == nullptr || resetToken != token_) return E_INVALIDARG;
    ID3D11Device* device = nullptr;
    if (FAILED(pUnkDevice->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&device))) ||
        device == nullptr) {
      return E_INVALIDARG;
    }
    ID3D11Device* previous = nullptr;
    {
      std::lock_guard lock(mutex_);
      previous = device_;
      device_ = device;
      // Handles opened on the previous device now answer that it changed.
      stale_.insert(open_.begin(), open_.end());
      open_.clear();
    }
    if (previous != nullptr) previous->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TestDevice(HANDLE hDevice) override {
    WINAPI_ENTER("IMFDXGIDeviceManager::TestDevice");
    std::lock_guard lock(mutex_);
    if (open_.count(hDevice) != 0) return S_OK;
    return stale_.count(hDevice) != 0 ? MF_E_DXGI_NEW_VIDEO_DEVICE : E_HANDLE;
  }
  HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE hDevice, BOOL /*fSaveState*/) override {
    WINAPI_ENTER("IMFDXGIDeviceManager::UnlockDevice");
    std::lock_guard lock(mutex_);
    if (open_.count(hDevice) == 0 && stale_.count(hDevice) == 0) return E_HANDLE;
    // Unlocking a device this handle does not hold changes nothing.
    if (locked_by_ == hDevice && --lock_depth_ == 0) release_lock();
    return S_OK;
  }

 private:
  // Called with mutex_ held.
  void release_lock() {
    locked_by_ = nullptr;
    lock_depth_ = 0;
    unlocked_.notify_all();
  }

  HRESULT query_device(HANDLE handle, REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ID3D11Device* device = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (stale_.count(handle) != 0) return MF_E_DXGI_NEW_VIDEO_DEVICE;
      if (open_.count(handle) == 0) return E_HANDLE;
      device = device_;
      device->AddRef();
    }
    HRESULT hr = device->QueryInterface(riid, out);
    device->Release();
    return hr;
  }

  const UINT token_;
  std::mutex mutex_;
  ID3D11Device* device_ = nullptr;  // one reference, once ResetDevice succeeded
  std::uintptr_t last_handle_ = 0;
  std::set<HANDLE> open_;       // handles on the current device
  std::set<HANDLE> stale_;      // handles opened before the last ResetDevice
  HANDLE locked_by_ = nullptr;  // the handle holding the device lock
  unsigned lock_depth_ = 0;     // LockDevice calls of that handle not yet unlocked
  std::condition_variable unlocked_;
};

}  // namespace
}  // namespace winapi::mf

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager) {
  WINAPI_ENTER_CREATE("MFCreateDXGIDeviceManager", ppDeviceManager);
  if (resetToken == nullptr || ppDeviceManager == nullptr) return E_POINTER;
  *resetToken = winapi::mf::g_next_token.fetch_add(0x101u, std::memory_order_relaxed);
  *ppDeviceManager = winapi::make_com_object<winapi::mf::DeviceManager>(*resetToken);
  return S_OK;
}
