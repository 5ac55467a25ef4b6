// Reads a frame out of a Direct3D 11 texture the way GPU encoders reach
// their input: through the DXGI device manager (a device handle, the device
// lock), a CPU-readable staging copy of the subresource and Map.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/frame_conversion.hpp"

namespace x264_mft {

class TextureReader {
 public:
  TextureReader() = default;
  TextureReader(const TextureReader&) = delete;
  TextureReader& operator=(const TextureReader&) = delete;
  ~TextureReader() { reset(); }

  // Copies the subresource behind `buffer` into `frame` as packed rows of
  // `format` (no padding), `width` x `height` pixels. The texture must have
  // that size and a matching DXGI format (NV12, or B8G8R8A8/B8G8R8X8 for
  // ARGB32). The handle and the staging texture are kept for the next frame.
  HRESULT read(IMFDXGIDeviceManager* manager, IMFDXGIBuffer* buffer, InputFormat format,
               std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>* frame);

  // Closes the device handle and drops the staging texture.
  void reset();

 private:
  HRESULT lock_device(IMFDXGIDeviceManager* manager, ID3D11Device** device);
  HRESULT staging_for(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& source,
                      ID3D11Texture2D** staging);

  platform_error::ComPtr<IMFDXGIDeviceManager> manager_;  // the manager handle_ belongs to
  HANDLE handle_ = nullptr;
  platform_error::ComPtr<ID3D11Texture2D> staging_;  // last staging copy, reused while it fits
  platform_error::ComPtr<ID3D11Device> staging_device_;
};

}  // namespace x264_mft
