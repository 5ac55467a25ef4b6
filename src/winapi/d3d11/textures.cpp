// 2D textures whose pixels live in memory: creation with its checks, the
// initial data, and CPU access for the other API families.
#include <cstdio>
#include <cstring>
#include <new>

#include "winapi/d3d11/d3d11_objects.hpp"
#include "winapi/d3d11/texture_memory.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::d3d11 {

namespace {

constexpr UINT kTextureBindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET |
                                   D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER |
                                   D3D11_BIND_VIDEO_ENCODER;

constexpr UINT kStagingCpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

bool is_stored_format(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_NV12;
}

// What this device can make: single-level, single-sample BGRA or NV12
// textures in GPU memory or as CPU-readable staging copies, NV12 with even
// sides (its chroma is 2x2).
HRESULT check_texture_desc(const D3D11_TEXTURE2D_DESC& desc) {
  if (desc.Width == 0 || desc.Height == 0) return E_INVALIDARG;
  if (desc.Width > kMaxTextureDimension || desc.Height > kMaxTextureDimension) return E_INVALIDARG;
  if (desc.MipLevels != 1 || desc.ArraySize != 1) return E_INVALIDARG;
  if (desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0) return E_INVALIDARG;
  if (!is_stored_format(desc.Format)) return E_INVALIDARG;
  if (desc.Format == DXGI_FORMAT_NV12 && (desc.Width % 2 != 0 || desc.Height % 2 != 0)) {
    return E_INVALIDARG;
  }
  if (desc.Usage == D3D11_USAGE_STAGING) {
    // Staging textures exist to be copied to and mapped by the CPU: no bind
    // flags, some CPU access.
    if (desc.BindFlags != 0 || desc.CPUAccessFlags == 0) return E_INVALIDARG;
    if ((desc.CPUAccessFlags & ~kStagingCpuAccess) != 0) return E_INVALIDARG;
    return S_OK;
  }
  if (desc.Usage != D3D11_USAGE_DEFAULT || desc.CPUAccessFlags != 0) return E_INVALIDARG;
  if ((desc.BindFlags & ~kTextureBindFlags) != 0) return E_INVALIDARG;
  return S_OK;
}

// Copies `rows` rows of `bytes` each from a source with `pitch` bytes per row.
void copy_rows(BYTE* dst, std::size_t dst_pitch, const BYTE* src, std::size_t src_pitch,
               std::size_t bytes, UINT rows) {
  for (UINT row = 0; row < rows; ++row) {
    std::memcpy(dst + row * dst_pitch, src + row * src_pitch, bytes);
  }
}

}  // namespace

std::size_t row_bytes(DXGI_FORMAT format, UINT width) {
  return format == DXGI_FORMAT_NV12 ? width : std::size_t{width} * 4;
}

std::size_t subresource_bytes(DXGI_FORMAT format, UINT width, UINT height) {
  const std::size_t plane = row_bytes(format, width) * height;
  return format == DXGI_FORMAT_NV12 ? plane + plane / 2 : plane;
}

Texture2D::Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc,
                     std::unique_ptr<BYTE[]> pixels)
    : device_(ComRef<Device>::copy_of(device)),
      desc_(desc),
      pixels_(std::move(pixels)),
      size_(subresource_bytes(desc.Format, desc.Width, desc.Height)) {}

void STDMETHODCALLTYPE Texture2D::GetDevice(ID3D11Device** ppDevice) {
  if (ppDevice != nullptr) hand_out<ID3D11Device>(device_.get(), ppDevice);
}

void STDMETHODCALLTYPE Texture2D::GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) {
  if (pResourceDimension != nullptr) *pResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void STDMETHODCALLTYPE Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* pDesc) {
  if (pDesc != nullptr) *pDesc = desc_;
}

Texture2D* as_texture(ID3D11Resource* resource) { return dynamic_cast<Texture2D*>(resource); }

HRESULT STDMETHODCALLTYPE Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                  const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                  ID3D11Texture2D** ppTexture2D) {
  WINAPI_ENTER_CREATE("ID3D11Device::CreateTexture2D", ppTexture2D);
  if (ppTexture2D != nullptr) *ppTexture2D = nullptr;
  if (pDesc == nullptr) return E_INVALIDARG;
  if (seams::logging()) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "%ux%u, format %d, bind 0x%X", pDesc->Width, pDesc->Height,
                  static_cast<int>(pDesc->Format), pDesc->BindFlags);
    seams::annotate(detail);
  }
  HRESULT hr = check_texture_desc(*pDesc);
  if (FAILED(hr)) return hr;
  const D3D11_TEXTURE2D_DESC& desc = *pDesc;
  const std::size_t pitch = row_bytes(desc.Format, desc.Width);
  if (pInitialData != nullptr &&
      (pInitialData->pSysMem == nullptr || pInitialData->SysMemPitch < pitch)) {
    return E_INVALIDARG;
  }
  // No texture asked for: the caller only wanted the checks.
  if (ppTexture2D == nullptr) return S_FALSE;

  const std::size_t size = subresource_bytes(desc.Format, desc.Width, desc.Height);
  std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[size]());
  if (!pixels) return E_OUTOFMEMORY;
  if (pInitialData != nullptr) {
    // Planar data continues with the chroma rows right after Height rows of luma.
    const auto* src = static_cast<const BYTE*>(pInitialData->pSysMem);
    const std::size_t src_pitch = pInitialData->SysMemPitch;
    copy_rows(pixels.get(), pitch, src, src_pitch, pitch, desc.Height);
    if (desc.Format == DXGI_FORMAT_NV12) {
      copy_rows(pixels.get() + pitch * desc.Height, pitch, src + src_pitch * desc.Height, src_pitch,
                pitch, desc.Height / 2);
    }
  }
  *ppTexture2D = make_com_object<Texture2D>(this, desc, std::move(pixels));
  return S_OK;
}

bool texture_memory(ID3D11Texture2D* texture, UINT subresource, TextureMemory* out) {
  Texture2D* ours = dynamic_cast<Texture2D*>(texture);
  if (ours == nullptr || subresource != 0 || out == nullptr) return false;
  out->data = ours->pixels();
  out->size = ours->size();
  out->width = ours->desc().Width;
  out->height = ours->desc().Height;
  out->row_pitch = ours->row_pitch();
  out->format = ours->desc().Format;
  return true;
}

}  // namespace winapi::d3d11
