#include <memory>
#include <new>

#include "winapi/com/com_object.hpp"
#include "winapi/mf/mf_internal.hpp"

namespace winapi::mf {
namespace {

class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
 public:
  MemoryBuffer(std::unique_ptr<BYTE[]> bytes, DWORD max_length)
      : bytes_(std::move(bytes)), max_length_(max_length) {}

  HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                 DWORD* pcbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::Lock");
    if (ppbBuffer == nullptr) return E_POINTER;
    *ppbBuffer = bytes_.get();
    if (pcbMaxLength != nullptr) *pcbMaxLength = max_length_;
    if (pcbCurrentLength != nullptr) *pcbCurrentLength = current_length_;
    ++locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    WINAPI_ENTER("IMFMediaBuffer::Unlock");
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    --locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::GetCurrentLength");
    if (pcbCurrentLength == nullptr) return E_POINTER;
    *pcbCurrentLength = current_length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::SetCurrentLength");
    if (cbCurrentLength > max_length_) return E_INVALIDARG;
    current_length_ = cbCurrentLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
    WINAPI_ENTER("IMFMediaBuffer::GetMaxLength");
    if (pcbMaxLength == nullptr) return E_POINTER;
    *pcbMaxLength = max_length_;
    return S_OK;
  }

 private:
  std::unique_ptr<BYTE[]> bytes_;
  DWORD max_length_;        // bytes
  DWORD current_length_ = 0;  // bytes of valid data
  unsigned locks_ = 0;      // Lock calls not yet matched by Unlock
};

}  // namespace

HRESULT internal::make_memory_buffer(DWORD max_length, IMFMediaBuffer** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A zero-byte buffer still hands out a valid pointer from Lock. The bytes
  // are left uninitialised, as the platform leaves them: only the first
  // current-length bytes mean anything, and zeroing a frame-sized output
  // buffer on every call would cost more than the copy it receives.
  std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[max_length == 0 ? 1 : max_length]);
  if (!bytes) return E_OUTOFMEMORY;
  *out = make_com_object<MemoryBuffer>(std::move(bytes), max_length);
  return S_OK;
}

}  // namespace winapi::mf

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
  WINAPI_ENTER_CREATE("MFCreateMemoryBuffer", ppBuffer);
  if (winapi::seams::logging()) winapi::seams::annotate(std::to_string(cbMaxLength));
  return winapi::mf::internal::make_memory_buffer(cbMaxLength, ppBuffer);
}
