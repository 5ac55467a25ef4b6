// The immediate context: uploads into textures, multithread protection, and
// the interfaces it answers. Work runs at once, so Flush has nothing to do.
#include <cstdio>
#include <cstdint>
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

// The source region of a copy, or false when it is empty or leaves the
// source: the runtime then drops the copy.
bool copy_region(const D3D11_TEXTURE2D_DESC& desc, const D3D11_BOX* box, D3D11_BOX* region) {
  if (box == nullptr) {
    *region = {0, 0, 0, desc.Width, desc.Height, 1};
    return true;
  }
  return upload_region(desc, box, region);
}

// Copies `rows` rows of `bytes` each between two textures of this layer.
void copy_texture_rows(BYTE* dst, std::size_t dst_pitch, const BYTE* src, std::size_t src_pitch,
                       std::size_t bytes, UINT rows) {
  for (UINT row = 0; row < rows; ++row) {
    std::memcpy(dst + row * dst_pitch, src + row * src_pitch, bytes);
  }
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

// Both resources must be textures of this device with the same format; the
// region must fit the destination at (DstX, DstY). Anything else is dropped,
// as the runtime drops an invalid copy (the call returns nothing).
void STDMETHODCALLTYPE ImmediateContext::CopySubresourceRegion(
    ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, UINT DstZ,
    ID3D11Resource* pSrcResource, UINT SrcSubresource, const D3D11_BOX* pSrcBox) {
  WINAPI_ENTER_SKIP("ID3D11DeviceContext::CopySubresourceRegion");
  Texture2D* dst = as_texture(pDstResource);
  Texture2D* src = as_texture(pSrcResource);
  if (dst == nullptr || src == nullptr || dst == src) return;
  if (dst->device() != device_ || src->device() != device_) return;
  if (DstSubresource != 0 || SrcSubresource != 0 || DstZ != 0) return;
  const D3D11_TEXTURE2D_DESC& src_desc = src->desc();
  const D3D11_TEXTURE2D_DESC& dst_desc = dst->desc();
  if (src_desc.Format != dst_desc.Format) return;
  D3D11_BOX region{};
  if (!copy_region(src_desc, pSrcBox, &region)) return;
  const UINT width = region.right - region.left;
  const UINT rows = region.bottom - region.top;
  if (std::uint64_t{DstX} + width > dst_desc.Width ||
      std::uint64_t{DstY} + rows > dst_desc.Height) {
    return;
  }
  const bool nv12 = src_desc.Format == DXGI_FORMAT_NV12;
  if (nv12 && ((DstX | DstY) & 1u) != 0) return;

  auto guard = protect();
  const std::size_t pixel_bytes = nv12 ? 1 : 4;
  const std::size_t src_pitch = src->row_pitch();
  const std::size_t dst_pitch = dst->row_pitch();
  copy_texture_rows(dst->pixels() + DstY * dst_pitch + DstX * pixel_bytes, dst_pitch,
                    src->pixels() + region.top * src_pitch + region.left * pixel_bytes, src_pitch,
                    width * pixel_bytes, rows);
  if (nv12) {
    // One chroma row of interleaved U and V per two luma rows.
    const BYTE* src_uv = src->pixels() + src_pitch * src_desc.Height;
    BYTE* dst_uv = dst->pixels() + dst_pitch * dst_desc.Height;
    copy_texture_rows(dst_uv + (DstY / 2) * dst_pitch + DstX, dst_pitch,
                      src_uv + (region.top / 2) * src_pitch + region.left, src_pitch, width,
                      rows / 2);
  }
}

// Only staging textures have CPU access; each map needs the access the
// texture was made with, and a subresource is mapped once at a time.
HRESULT STDMETHODCALLTYPE ImmediateContext::Map(ID3D11Resource* pResource, UINT Subresource,
                                                D3D11_MAP MapType, UINT /*MapFlags*/,
                                                D3D11_MAPPED_SUBRESOURCE* pMappedResource) {
  WINAPI_ENTER("ID3D11DeviceContext::Map");
  if (pMappedResource == nullptr) return E_INVALIDARG;
  *pMappedResource = {};
  Texture2D* texture = as_texture(pResource);
  if (texture == nullptr || texture->device() != device_ || Subresource != 0) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& desc = texture->desc();
  if (desc.Usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
  const bool reads = MapType == D3D11_MAP_READ || MapType == D3D11_MAP_READ_WRITE;
  const bool writes = MapType != D3D11_MAP_READ;
  if ((reads && (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) == 0) ||
      (writes && (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) == 0)) {
    return E_INVALIDARG;
  }
  auto guard = protect();
  if (texture->mapped()) return E_INVALIDARG;
  texture->set_mapped(true);
  pMappedResource->pData = texture->pixels();
  pMappedResource->RowPitch = texture->row_pitch();
  pMappedResource->DepthPitch = static_cast<UINT>(texture->size());
  return S_OK;
}

void STDMETHODCALLTYPE ImmediateContext::Unmap(ID3D11Resource* pResource, UINT Subresource) {
  WINAPI_ENTER_SKIP("ID3D11DeviceContext::Unmap");
  Texture2D* texture = as_texture(pResource);
  if (texture == nullptr || texture->device() != device_ || Subresource != 0) return;
  auto guard = protect();
  texture->set_mapped(false);
}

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
