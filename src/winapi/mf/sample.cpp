#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winapi/mf/attribute_store.hpp"
#include "winapi/mf/mf_internal.hpp"

namespace winapi::mf {
namespace {

class Sample : public AttributesObject<IMFSample> {
 public:
  ~Sample() override { release_buffers(); }

  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) override {
    WINAPI_ENTER("IMFSample::GetSampleFlags");
    if (pdwSampleFlags == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pdwSampleFlags = flags_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) override {
    WINAPI_ENTER("IMFSample::SetSampleFlags");
    std::lock_guard lock(mutex_);
    flags_ = dwSampleFlags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override {
    WINAPI_ENTER("IMFSample::GetSampleTime");
    return read_time(time_, MF_E_NO_SAMPLE_TIMESTAMP, phnsSampleTime);
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override {
    WINAPI_ENTER("IMFSample::SetSampleTime");
    if (seams::logging()) seams::annotate(std::to_string(hnsSampleTime));
    std::lock_guard lock(mutex_);
    time_ = hnsSampleTime;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) override {
    WINAPI_ENTER("IMFSample::GetSampleDuration");
    return read_time(duration_, MF_E_NO_SAMPLE_DURATION, phnsSampleDuration);
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) override {
    WINAPI_ENTER("IMFSample::SetSampleDuration");
    if (seams::logging()) seams::annotate(std::to_string(hnsSampleDuration));
    std::lock_guard lock(mutex_);
    duration_ = hnsSampleDuration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override {
    WINAPI_ENTER("IMFSample::GetBufferCount");
    if (pdwBufferCount == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
    WINAPI_ENTER_CREATE("IMFSample::GetBufferByIndex", ppBuffer);
    if (ppBuffer == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppBuffer = nullptr;
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    *ppBuffer = buffers_[dwIndex];
    (*ppBuffer)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
    WINAPI_ENTER_CREATE("IMFSample::ConvertToContiguousBuffer", ppBuffer);
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    std::vector<IMFMediaBuffer*> parts = snapshot();
    HRESULT hr = S_OK;
    if (parts.empty()) {
      hr = E_UNEXPECTED;
    } else if (parts.size() == 1) {
      *ppBuffer = parts.front();
      parts.clear();
    } else {
      hr = join(parts, ppBuffer);
      if (SUCCEEDED(hr)) replace_parts(*ppBuffer, parts);
    }
    for (IMFMediaBuffer* part : parts) part->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override {
    WINAPI_ENTER("IMFSample::AddBuffer");
    if (pBuffer == nullptr) return E_POINTER;
    pBuffer->AddRef();
    std::lock_guard lock(mutex_);
    buffers_.push_back(pBuffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) override {
    WINAPI_ENTER("IMFSample::RemoveBufferByIndex");
    IMFMediaBuffer* removed = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (dwIndex >= buffers_.size()) return E_INVALIDARG;
      removed = buffers_[dwIndex];
      buffers_.erase(buffers_.begin() + dwIndex);
    }
    removed->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    WINAPI_ENTER("IMFSample::RemoveAllBuffers");
    release_buffers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override {
    WINAPI_ENTER("IMFSample::GetTotalLength");
    if (pcbTotalLength == nullptr) return E_POINTER;
    std::vector<IMFMediaBuffer*> parts = snapshot();
    std::uint64_t total = 0;
    HRESULT hr = total_length(parts, &total);
    for (IMFMediaBuffer* part : parts) part->Release();
    if (FAILED(hr)) return hr;
    if (total > std::numeric_limits<DWORD>::max()) return E_UNEXPECTED;
    *pcbTotalLength = static_cast<DWORD>(total);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) override {
    WINAPI_ENTER("IMFSample::CopyToBuffer");
    if (pBuffer == nullptr) return E_POINTER;
    std::vector<IMFMediaBuffer*> parts = snapshot();
    HRESULT hr = copy_into(parts, pBuffer);
    for (IMFMediaBuffer* part : parts) part->Release();
    return hr;
  }

 private:
  HRESULT read_time(const std::optional<LONGLONG>& value, HRESULT unset, LONGLONG* out) const {
    if (out == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!value) return unset;
    *out = *value;
    return S_OK;
  }

  // The buffers, each with a reference of the caller's, so that the work on
  // them runs without holding the sample.
  std::vector<IMFMediaBuffer*> snapshot() const {
    std::lock_guard lock(mutex_);
    for (IMFMediaBuffer* buffer : buffers_) buffer->AddRef();
    return buffers_;
  }

  void release_buffers() {
    std::vector<IMFMediaBuffer*> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(buffers_);
    }
    for (IMFMediaBuffer* buffer : old) buffer->Release();
  }

  // Puts `joined` in place of `parts`, the buffers the sample held when the
  // join began. The join runs without the sample's lock, so another thread
  // may have added buffers meanwhile: they stay, behind the joined one. A
  // list changed in any other way is left alone; the caller has its copy.
  void replace_parts(IMFMediaBuffer* joined, const std::vector<IMFMediaBuffer*>& parts) {
    std::vector<IMFMediaBuffer*> old;
    {
      std::lock_guard lock(mutex_);
      if (buffers_.size() < parts.size() ||
          !std::equal(parts.begin(), parts.end(), buffers_.begin())) {
        return;
      }
      const auto joined_end = buffers_.begin() + static_cast<std::ptrdiff_t>(parts.size());
      old.assign(buffers_.begin(), joined_end);
      buffers_.erase(buffers_.begin(), joined_end);
      joined->AddRef();
      buffers_.insert(buffers_.begin(), joined);
    }
    for (IMFMediaBuffer* buffer : old) buffer->Release();
  }

  static HRESULT total_length(const std::vector<IMFMediaBuffer*>& parts, std::uint64_t* total) {
    *total = 0;
    for (IMFMediaBuffer* part : parts) {
      DWORD length = 0;
      HRESULT hr = part->GetCurrentLength(&length);
      if (FAILED(hr)) return hr;
      *total += length;
    }
    return S_OK;
  }

  // Copies the current bytes of every part, in order, into `destination`
  // and sets its current length to their sum.
  static HRESULT copy_into(const std::vector<IMFMediaBuffer*>& parts, IMFMediaBuffer* destination) {
    std::uint64_t total = 0;
    HRESULT hr = total_length(parts, &total);
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    DWORD capacity = 0;
    hr = destination->Lock(&target, &capacity, nullptr);
    if (FAILED(hr)) return hr;
    if (total > capacity) {
      destination->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    std::uint64_t offset = 0;
    for (IMFMediaBuffer* part : parts) {
      BYTE* source = nullptr;
      DWORD length = 0;
      hr = part->Lock(&source, nullptr, &length);
      if (FAILED(hr)) break;
      // A part that grew since it was measured is cut at the room left.
      const std::uint64_t room = capacity - offset;
      const std::uint64_t n = std::min<std::uint64_t>(length, room);
      if (n != 0 && source != nullptr) std::memcpy(target + offset, source, n);
      offset += n;
      part->Unlock();
    }
    destination->Unlock();
    if (FAILED(hr)) return hr;
    return destination->SetCurrentLength(static_cast<DWORD>(offset));
  }

  static HRESULT join(const std::vector<IMFMediaBuffer*>& parts, IMFMediaBuffer** out) {
    std::uint64_t total = 0;
    HRESULT hr = total_length(parts, &total);
    if (FAILED(hr)) return hr;
    if (total > std::numeric_limits<DWORD>::max()) return E_OUTOFMEMORY;
    IMFMediaBuffer* joined = nullptr;
    hr = internal::make_memory_buffer(static_cast<DWORD>(total), &joined);
    if (FAILED(hr)) return hr;
    hr = copy_into(parts, joined);
    if (FAILED(hr)) {
      joined->Release();
      return hr;
    }
    *out = joined;
    return S_OK;
  }

  mutable std::mutex mutex_;
  std::vector<IMFMediaBuffer*> buffers_;  // one reference each
  std::optional<LONGLONG> time_;          // 100-ns units
  std::optional<LONGLONG> duration_;      // 100-ns units
  DWORD flags_ = 0;
};

// MFCreateTrackedSample's sample. Once an owner is set, the sample holds a
// reference on itself: when every other holder has let go, it calls the
// owner back with itself as the result's object, clears the owner, and
// drops that hold (so it is destroyed unless the owner kept it). The
// documentation names no work queue: the callback runs on the thread that
// released the last reference. A state object that is the sample itself
// is not counted as a holder, as documented.
class TrackedSample final : public Sample, public IMFTrackedSample {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    return Sample::QueryInterface(riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    // Nobody else holds the sample now: only this thread can touch it.
    if (!hand_back_to_owner()) Sample::Release();  // the object's own count: destroys it
    return 0;
  }

  HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* pSampleAllocator,
                                         IUnknown* pUnkState) override {
    WINAPI_ENTER("IMFTrackedSample::SetAllocator");
    if (pSampleAllocator == nullptr) return E_POINTER;
    const bool state_is_self = pUnkState != nullptr && same_object(pUnkState);
    std::lock_guard lock(owner_mutex_);
    if (owner_ != nullptr) return MF_E_NOTACCEPTING;  // the owner was already set
    owner_ = pSampleAllocator;
    owner_->AddRef();
    state_is_self_ = state_is_self;
    state_ = state_is_self ? nullptr : pUnkState;
    if (state_ != nullptr) state_->AddRef();
    return S_OK;
  }

 protected:
  void* query_extra(REFIID riid) override {
    return riid == IID_IMFTrackedSample ? static_cast<IMFTrackedSample*>(this) : nullptr;
  }

 private:
  IUnknown* identity() { return static_cast<IMFSample*>(this); }

  bool same_object(IUnknown* other) {
    IUnknown* unknown = nullptr;
    if (FAILED(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))))
      return false;
    const bool same = unknown == identity();
    unknown->Release();
    return same;
  }

  bool hand_back_to_owner() {
    IMFAsyncCallback* owner = nullptr;
    IUnknown* state = nullptr;
    bool state_is_self = false;
    {
      std::lock_guard lock(owner_mutex_);
      owner = std::exchange(owner_, nullptr);
      state = std::exchange(state_, nullptr);
      state_is_self = std::exchange(state_is_self_, false);
    }
    if (owner == nullptr) return false;
    refs_.store(1, std::memory_order_relaxed);  // the hold on itself
    IMFAsyncResult* result =
        internal::make_async_result(identity(), nullptr, state_is_self ? identity() : state);
    if (state != nullptr) state->Release();
    (void)owner->Invoke(result);
    result->Release();
    owner->Release();
    Release();
    return true;
  }

  std::atomic<ULONG> refs_{1};
  std::mutex owner_mutex_;
  IMFAsyncCallback* owner_ = nullptr;  // one reference while set
  IUnknown* state_ = nullptr;          // one reference while set, unless the sample itself
  bool state_is_self_ = false;
};

}  // namespace
}  // namespace winapi::mf

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
  WINAPI_ENTER_CREATE("MFCreateSample", ppIMFSample);
  if (ppIMFSample == nullptr) return E_POINTER;
  *ppIMFSample = winapi::make_com_object<winapi::mf::Sample>();
  return S_OK;
}

HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample) {
  WINAPI_ENTER_CREATE("MFCreateTrackedSample", ppMFSample);
  if (ppMFSample == nullptr) return E_POINTER;
  *ppMFSample = winapi::make_com_object<winapi::mf::TrackedSample>();
  return S_OK;
}
