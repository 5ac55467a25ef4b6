// The length and lock bookkeeping that every IMFMediaBuffer of this layer
// shares; a buffer only says where its bytes are.
//
// Free-threaded, as the platform's buffers are: the bookkeeping is under the
// buffer's own lock, so a buffer handed to a transform's worker thread may
// be measured, locked and unlocked there while its creator still holds it.
// Lock does not serialise access to the bytes: the documentation says a
// lock does not keep other threads from locking, so it is no way to
// synchronise them; who writes the bytes when is the callers' agreement.
#pragma once

#include <mutex>

#include "winapi/com/com_object.hpp"
#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {

template <class... Others>
class MediaBufferBase : public ComObject<IMFMediaBuffer, Others...> {
 public:
  explicit MediaBufferBase(DWORD max_length) : max_length_(max_length) {}

  HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                 DWORD* pcbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::Lock");
    if (ppbBuffer == nullptr) return E_POINTER;
    BYTE* data = bytes();
    if (data == nullptr) return E_FAIL;
    std::lock_guard lock(mutex_);
    *ppbBuffer = data;
    if (pcbMaxLength != nullptr) *pcbMaxLength = max_length_;
    if (pcbCurrentLength != nullptr) *pcbCurrentLength = current_length_;
    ++locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    WINAPI_ENTER("IMFMediaBuffer::Unlock");
    std::lock_guard lock(mutex_);
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    --locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::GetCurrentLength");
    if (pcbCurrentLength == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pcbCurrentLength = current_length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::SetCurrentLength");
    if (cbCurrentLength > max_length_) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    current_length_ = cbCurrentLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
    WINAPI_ENTER("IMFMediaBuffer::GetMaxLength");
    if (pcbMaxLength == nullptr) return E_POINTER;
    *pcbMaxLength = max_length_;
    return S_OK;
  }

 protected:
  // The first byte of the buffer's storage; null when it is gone.
  virtual BYTE* bytes() = 0;

 private:
  const DWORD max_length_;    // bytes
  std::mutex mutex_;          // guards the two below
  DWORD current_length_ = 0;  // bytes of valid data, set by the caller
  unsigned locks_ = 0;        // Lock calls not yet matched by Unlock
};

}  // namespace winapi::mf
