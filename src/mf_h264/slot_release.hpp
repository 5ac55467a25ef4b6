// Knows, through IMFTrackedSample, when the transform has let go of a sample
// whose texture the encoder must not change before: a GPU scaler slot's, so
// that the slot is never converted into while the transform may still read
// it, or the one that carries the caller's capture texture. The sample comes
// back through the callback and waits here until it is taken back.
#pragma once

#include <atomic>
#include <mutex>

#include "platform_error/com_ptr.hpp"
#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace mf_h264 {

// The transform may release a sample on a thread of its own: the callback
// then runs there, so all state is behind one lock.
class SlotRelease final : public IMFAsyncCallback {
 public:
  // A new tracker, with one reference for the caller.
  static platform_error::ComPtr<SlotRelease> create();

  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;

  // Becomes the owner of `sample` (a tracked sample) before it is handed
  // out; from here the sample counts as held until every holder let go.
  platform_error::Status track(IMFSample* sample);
  // The sample is back, or was never out.
  bool released();
  // The sample that came back, once; null while it is still held.
  platform_error::ComPtr<IMFSample> take_back();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  SlotRelease() = default;
  ~SlotRelease() = default;

  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  bool held_ = false;                           // handed out and not yet released
  platform_error::ComPtr<IMFSample> returned_;  // released and not yet taken back
};

}  // namespace mf_h264
