#include <limits>

#include "winapi/com/com_object.hpp"
#include "winapi/d3d11/texture_memory.hpp"
#include "winapi/mf/attribute_store.hpp"
#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {
namespace {

// A buffer over subresource 0 of a texture of this layer. Lock hands out the
// texture's own pixels (there is no GPU copy to map), so what a caller
// writes through it is what the texture holds.
class SurfaceBuffer final : public ComObject<IMFMediaBuffer, IMFDXGIBuffer> {
 public:
  SurfaceBuffer(ID3D11Texture2D* texture, UINT subresource, DWORD max_length)
      : texture_(texture), subresource_(subresource), max_length_(max_length) {
    texture_->AddRef();
  }
  ~SurfaceBuffer() override { texture_->Release(); }

  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                 DWORD* pcbCurrentLength) override {
    WINAPI_ENTER("IMFMediaBuffer::Lock");
    if (ppbBuffer == nullptr) return E_POINTER;
    d3d11::TextureMemory memory;
    if (!d3d11::texture_memory(texture_, subresource_, &memory)) return E_FAIL;
    *ppbBuffer = memory.data;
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

  // IMFDXGIBuffer
  HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* ppvObject) override {
    WINAPI_ENTER_CREATE("IMFDXGIBuffer::GetResource", ppvObject);
    if (ppvObject == nullptr) return E_POINTER;
    return texture_->QueryInterface(riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* puSubresource) override {
    WINAPI_ENTER("IMFDXGIBuffer::GetSubresourceIndex");
    if (puSubresource == nullptr) return E_POINTER;
    *puSubresource = subresource_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFIID guid, REFIID riid, LPVOID* ppvObject) override {
    WINAPI_ENTER_CREATE("IMFDXGIBuffer::GetUnknown", ppvObject);
    return data_.get_unknown(guid, riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFIID guid, IUnknown* pUnkData) override {
    WINAPI_ENTER("IMFDXGIBuffer::SetUnknown");
    // Null removes the object stored under `guid`.
    if (pUnkData == nullptr) return data_.delete_item(guid);
    return data_.set_unknown(guid, pUnkData);
  }

 private:
  ID3D11Texture2D* texture_;  // one reference: the buffer keeps the texture alive
  UINT subresource_;
  DWORD max_length_;          // bytes of the subresource
  DWORD current_length_ = 0;  // bytes of valid data, set by the caller
  unsigned locks_ = 0;
  AttributeMap data_;   // objects attached with SetUnknown
};

}  // namespace
}  // namespace winapi::mf

HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex,
                                  BOOL /*fBottomUpWhenLinear*/, IMFMediaBuffer** ppBuffer) {
  WINAPI_ENTER_CREATE("MFCreateDXGISurfaceBuffer", ppBuffer);
  if (ppBuffer == nullptr || punkSurface == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  if (riid != IID_ID3D11Texture2D) return E_INVALIDARG;

  ID3D11Texture2D* texture = nullptr;
  HRESULT hr = punkSurface->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
  if (FAILED(hr)) return hr;
  if (texture == nullptr) return E_POINTER;

  winapi::d3d11::TextureMemory memory;
  const bool ours = winapi::d3d11::texture_memory(texture, uSubresourceIndex, &memory);
  if (ours && memory.size <= std::numeric_limits<DWORD>::max()) {
    *ppBuffer = winapi::make_com_object<winapi::mf::SurfaceBuffer>(
        texture, uSubresourceIndex, static_cast<DWORD>(memory.size));
  }
  texture->Release();
  return *ppBuffer != nullptr ? S_OK : E_INVALIDARG;
}
