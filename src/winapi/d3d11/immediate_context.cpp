// The immediate context: uploads into textures, multithread protection, and
// the interfaces it answers. Work runs at once, so Flush has nothing to do.
#include <cstdio>
#include <cstring>

#include "winapi/d3d11/d3d11_objects.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::d3d11 {

namespace {

// The destination region of an upload, or false when it is empty or leaves
// the texture: the runtime then drops the upload.
bool upload_region(const D3D11_TEXTURE2D_DESC& desc, const D3D11_BOX* box, D3D11_BOX* region) {
  if (box == nullptr) {
    *region = {0, 0, 0, desc.Width, desc.Height, 1};
    return true;
  }
  if (box->left >= box->right || box->top >= box->bottom || box->front >= box->back) return false;
  if (box->right > desc.Width || box->bottom > desc.Height) return false;
  if (box->front != 0 || box->back != 1) return false;
  // NV12 chroma covers 2x2 pixels: only whole chroma samples can be written.
  if (desc.Format == DXGI_FORMAT_NV12 &&
      ((box->left | box->top | box->right | box->bottom) & 1u) != 0) {
    return false;
  }
  *region = *box;
  return true;
}

}  // namespace

HRESULT STDMETHODCALLTYPE ImmediateContext::QueryInterface(REFIID riid, void** ppvObject) {
  return ComObject<ID3D11DeviceContext, ID3D11Multithread>::QueryInterface(riid, ppvObject);
}

ULONG STDMETHODCALLTYPE ImmediateContext::AddRef() { return device_->AddRef(); }

ULONG STDMETHODCALLTYPE ImmediateContext::Release() { return device_->Release(); }

void* ImmediateContext::query_extra(REFIID riid) {
  if (device_->video_support() && riid == IID_ID3D11VideoContext) {
    return static_cast<ID3D11VideoContext*>(this);
  }
  return nullptr;
}

void STDMETHODCALLTYPE ImmediateContext::GetDevice(ID3D11Device** ppDevice) {
  if (ppDevice != nullptr) hand_out<ID3D11Device>(device_, ppDevice);
}

std::unique_lock<std::recursive_mutex> ImmediateContext::protect() {
  std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
  if (protected_.load(std::memory_order_acquire)) guard.lock();
  return guard;
}

void STDMETHODCALLTYPE ImmediateContext::UpdateSubresource(ID3D11Resource* pDstResource,
                                                           UINT DstSubresource,
                                                           const D3D11_BOX* pDstBox,
                                                           const void* pSrcData, UINT SrcRowPitch,
                                                           UINT /*SrcDepthPitch*/) {
  WINAPI_ENTER_SKIP("ID3D11DeviceContext::UpdateSubresource");
  if (seams::logging()) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "subresource %u, row pitch %u", DstSubresource,
                  SrcRowPitch);
    seams::annotate(detail);
  }
  Texture2D* texture = as_texture(pDstResource);
  if (texture == nullptr || texture->device() != device_ || DstSubresource != 0) return;
  if (pSrcData == nullptr) return;
  const D3D11_TEXTURE2D_DESC& desc = texture->desc();
  D3D11_BOX region{};
  if (!upload_region(desc, pDstBox, &region)) return;

  const bool nv12 = desc.Format == DXGI_FORMAT_NV12;
  const std::size_t pixel_bytes = nv12 ? 1 : 4;
  const std::size_t copy_bytes = (region.right - region.left) * pixel_bytes;
  const UINT rows = region.bottom - region.top;
  // A pitch shorter than a row would read rows into each other.
  if (SrcRowPitch < copy_bytes) return;

  auto guard = protect();
  const auto* src = static_cast<const BYTE*>(pSrcData);
  const std::size_t pitch = texture->row_pitch();
  BYTE* dst = texture->pixels() + region.top * pitch + region.left * pixel_bytes;
  for (UINT row = 0; row < rows; ++row) {
    std::memcpy(dst + row * pitch, src + std::size_t{row} * SrcRowPitch, copy_bytes);
  }
  if (nv12) {
    // Chroma rows follow the luma rows of the source; each UV pair spans two
    // columns, so the byte range matches the luma one.
    const BYTE* src_uv = src + std::size_t{rows} * SrcRowPitch;
    BYTE* dst_uv = texture->pixels() + pitch * desc.Height + (region.top / 2) * pitch + region.left;
    for (UINT row = 0; row < rows / 2; ++row) {
      std::memcpy(dst_uv + row * pitch, src_uv + std::size_t{row} * SrcRowPitch, copy_bytes);
    }
  }
}

void STDMETHODCALLTYPE ImmediateContext::Flush() {}

void STDMETHODCALLTYPE ImmediateContext::Enter() {
  lock_.lock();
  if (enter_depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void STDMETHODCALLTYPE ImmediateContext::Leave() {
  // A Leave without a matching Enter on this thread is ignored rather than
  // releasing a lock this thread does not hold.
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--enter_depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
  lock_.unlock();
}

BOOL STDMETHODCALLTYPE ImmediateContext::SetMultithreadProtected(BOOL bMTProtect) {
  WINAPI_ENTER_VOID("ID3D11Multithread::SetMultithreadProtected");
  return protected_.exchange(bMTProtect != FALSE, std::memory_order_acq_rel) ? TRUE : FALSE;
}

BOOL STDMETHODCALLTYPE ImmediateContext::GetMultithreadProtected() {
  return protected_.load(std::memory_order_acquire) ? TRUE : FALSE;
}

}  // namespace winapi::d3d11
