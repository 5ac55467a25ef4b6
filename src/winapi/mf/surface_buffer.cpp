#include <limits>

#include "winapi/d3d11/texture_memory.hpp"
#include "winapi/mf/attribute_store.hpp"
#include "winapi/mf/media_buffer_base.hpp"
#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {
namespace {

// A buffer over subresource 0 of a texture of this layer. Lock hands out the
// texture's own pixels (there is no GPU copy to map), so what a caller
// writes through it is what the texture holds.
class SurfaceBuffer final : public MediaBufferBase<IMFDXGIBuffer> {
 public:
  SurfaceBuffer(ID3D11Texture2D* texture, UINT subresource, DWORD max_length)
      : MediaBufferBase(max_length), texture_(texture), subresource_(subresource) {
    texture_->AddRef();
  }
  ~SurfaceBuffer() override { texture_->Release(); }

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

 protected:
  BYTE* bytes() override {
    d3d11::TextureMemory memory;
    return d3d11::texture_memory(texture_, subresource_, &memory) ? memory.data : nullptr;
  }

 private:
  ID3D11Texture2D* texture_;  // one reference: the buffer keeps the texture alive
  UINT subresource_;
  AttributeMap data_;  // objects attached with SetUnknown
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
    *ppBuffer = winapi::make_com_object<winapi::mf::SurfaceBuffer>(texture, uSubresourceIndex,
                                                                   static_cast<DWORD>(memory.size));
  }
  texture->Release();
  return *ppBuffer != nullptr ? S_OK : E_INVALIDARG;
}
