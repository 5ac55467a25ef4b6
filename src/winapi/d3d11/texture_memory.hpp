// CPU access to the pixels of a texture of this layer, for the other API
// families (Media Foundation's DXGI surface buffer reads and writes them).
// Not part of the Windows API.
#pragma once

#include <cstddef>

#include "winapi/d3d11/d3d11_api.hpp"

namespace winapi::d3d11 {

// Layout: B8G8R8A8_UNORM rows of width * 4 bytes; NV12 a Y plane of
// height rows of `width` bytes followed by height / 2 rows of interleaved
// U and V bytes, row pitch `width`. No padding in either.
struct TextureMemory {
  BYTE* data = nullptr;  // first byte of subresource 0
  std::size_t size = 0;  // bytes of the whole subresource
  UINT width = 0;        // pixels
  UINT height = 0;       // pixels
  UINT row_pitch = 0;    // bytes per row of the first plane
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// False when `texture` is null, not a texture of this layer, or `subresource`
// is not 0.
bool texture_memory(ID3D11Texture2D* texture, UINT subresource, TextureMemory* out);

}  // namespace winapi::d3d11
