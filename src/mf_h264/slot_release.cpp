/*
 * Marks a tracked sample as held once this object is its allocator callback, and clears the mark
 * when the platform calls Invoke after every holder has let go. Invoke keeps the returned sample
 * until take_back moves it out. The reference count deletes the object when the last reference
 * goes.
 */
#include "mf_h264/slot_release.hpp"

#include <utility>

#include "platform_error/hresult_error.hpp"

namespace mf_h264 {

using platform_error::ComPtr;

ComPtr<SlotRelease> SlotRelease::create() { return ComPtr<SlotRelease>::adopt(new SlotRelease()); }

platform_error::Status SlotRelease::track(IMFSample* sample) {
  ComPtr<IMFTrackedSample> tracked;
  // A sample that is not a tracked sample fails here, and nothing is marked held.
  const HRESULT query_hr = sample->QueryInterface(__uuidof(IMFTrackedSample), tracked.put_void());
  auto queried = platform_error::require_object(query_hr, std::move(tracked));
  if (!queried) {
    return platform_error::unexpected(
        platform_error::with_context("IMFTrackedSample", queried.error()));
  }
  // No state object: the callback's result carries the sample itself.
  const HRESULT hr = (*queried)->SetAllocator(this, nullptr);
  if (FAILED(hr))
    return platform_error::unexpected(platform_error::failure_text("SetAllocator", hr));
  std::lock_guard lock(mutex_);
  // Set only after SetAllocator succeeded, so a failed track leaves released() true.
  held_ = true;
  return {};
}

bool SlotRelease::released() {
  std::lock_guard lock(mutex_);
  return !held_;
}

ComPtr<IMFSample> SlotRelease::take_back() {
  std::lock_guard lock(mutex_);
  // Moving out leaves returned_ null, so a second call returns null.
  return std::move(returned_);
}

HRESULT STDMETHODCALLTYPE SlotRelease::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAsyncCallback)) {
    *object = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE SlotRelease::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE SlotRelease::Release() {
  // acq_rel makes every earlier write visible to the thread that deletes the object.
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// The documented answer for "use the default work queue": this callback
// asks for nothing special.
HRESULT STDMETHODCALLTYPE SlotRelease::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE SlotRelease::Invoke(IMFAsyncResult* result) {
  ComPtr<IUnknown> object;
  ComPtr<IMFSample> sample;
  if (result != nullptr &&
      SUCCEEDED(platform_error::forget_error_info(result->GetObject(object.put()))) && object) {
    (void)platform_error::forget_error_info(object.query(sample));
  }
  std::lock_guard lock(mutex_);
  held_ = false;
  returned_ = std::move(sample);
  return S_OK;
}

}  // namespace mf_h264
