#include <memory>
#include <new>

#include "winapi/mf/media_buffer_base.hpp"
#include "winapi/mf/mf_internal.hpp"

namespace winapi::mf {
namespace {

class MemoryBuffer final : public MediaBufferBase<> {
 public:
  MemoryBuffer(std::unique_ptr<BYTE[]> bytes, DWORD max_length)
      : MediaBufferBase(max_length), bytes_(std::move(bytes)) {}

 protected:
  BYTE* bytes() override { return bytes_.get(); }

 private:
  std::unique_ptr<BYTE[]> bytes_;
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
