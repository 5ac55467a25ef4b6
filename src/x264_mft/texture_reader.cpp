/*
 * Reads the frame held by a Direct3D 11 texture behind a DXGI sample buffer into a tightly packed
 * CPU frame. TextureReader keeps three things between calls: the device manager, an open device
 * handle and a staging texture. read first checks the texture's format and size and locks the
 * device through lock_device. If the CPU cannot map the texture, read copies it into the reused
 * staging texture, then maps it and packs its rows with copy_mapped_rows. reset closes the handle
 * and drops the cached objects. lock_device calls reset when a different manager arrives and drops
 * the staging texture when the manager reports a new device.
 */
#include "x264_mft/texture_reader.hpp"

#include <cstring>

namespace x264_mft {

namespace {

template <class T>
using Com = platform_error::ComPtr<T>;

bool format_matches(InputFormat format, DXGI_FORMAT texture_format) {
  switch (format) {
    // Only NV12 and ARGB32 arrive as textures, so the other layouts never match.
    case InputFormat::kNv12: return texture_format == DXGI_FORMAT_NV12;
    case InputFormat::kArgb32:
      return texture_format == DXGI_FORMAT_B8G8R8A8_UNORM ||
             texture_format == DXGI_FORMAT_B8G8R8X8_UNORM;
    default: return false;
  }
}

bool is_cpu_readable(const D3D11_TEXTURE2D_DESC& desc) {
  // Only a staging texture with read access can be mapped for reading.
  return desc.Usage == D3D11_USAGE_STAGING && (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) != 0;
}

// Rows of the mapped subresource into packed rows: the first plane, then for
// NV12 the chroma plane, which starts after `texture_height` rows of the
// pitch.
void copy_mapped_rows(const D3D11_MAPPED_SUBRESOURCE& mapped, InputFormat format,
                      std::uint32_t width, std::uint32_t height, std::uint32_t texture_height,
                      std::uint8_t* frame) {
  const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
  // Copying only the packed width drops the padding the driver adds to each row.
  const std::size_t row_bytes = static_cast<std::size_t>(packed_row_bytes(format, width));
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(frame + row * row_bytes, source + std::size_t{row} * mapped.RowPitch, row_bytes);
  }
  if (format != InputFormat::kNv12) return;
  // With RowPitch 2048 and texture height 1080, the chroma plane starts at 2048 * 1080 = 2211840.
  // Its rows also hold width bytes, as U and V alternate.
  const std::uint8_t* chroma = source + std::size_t{mapped.RowPitch} * texture_height;
  std::uint8_t* chroma_out = frame + row_bytes * height;
  for (std::uint32_t row = 0; row < height / 2; ++row) {
    std::memcpy(chroma_out + row * row_bytes, chroma + std::size_t{row} * mapped.RowPitch,
                row_bytes);
  }
}

// Unlocks the device at the end of a read, on every path.
class DeviceLock {
 public:
  // Constructed in read only after lock_device succeeded, since the destructor always unlocks.
  DeviceLock(IMFDXGIDeviceManager* manager, HANDLE handle) : manager_(manager), handle_(handle) {}
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { (void)manager_->UnlockDevice(handle_, FALSE); }

 private:
  IMFDXGIDeviceManager* manager_;
  HANDLE handle_;
};

}  // namespace

void TextureReader::reset() {
  // The handle belongs to the manager, so it is closed before the manager is released.
  if (manager_ && handle_ != nullptr) (void)manager_->CloseDeviceHandle(handle_);
  handle_ = nullptr;
  manager_.reset();
  staging_.reset();
  staging_device_.reset();
}

// A handle made invalid by ResetDevice is closed and opened again once, as
// the manager's documentation asks.
HRESULT TextureReader::lock_device(IMFDXGIDeviceManager* manager, ID3D11Device** device) {
  if (manager_.get() != manager) {
    // The old handle and staging texture belong to the previous manager's device.
    reset();
    manager_ = Com<IMFDXGIDeviceManager>::copy_of(manager);
  }
  // At most two tries. If the first lock reports a new device, the handle is reopened once. A
  // second such report is returned to the caller.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (handle_ == nullptr) {
      const HRESULT hr = manager->OpenDeviceHandle(&handle_);
      if (FAILED(hr)) {
        handle_ = nullptr;
        return hr;
      }
    }
    const HRESULT hr = manager->LockDevice(handle_, __uuidof(ID3D11Device),
                                           reinterpret_cast<void**>(device), TRUE);
    if (hr != MF_E_DXGI_NEW_VIDEO_DEVICE) {
      // A success with no device is unlocked and reported as an error, so the caller never holds a
      // lock without a device.
      if (SUCCEEDED(hr) && *device == nullptr) {
        (void)manager->UnlockDevice(handle_, FALSE);
        return E_POINTER;
      }
      return hr;
    }
    (void)manager->CloseDeviceHandle(handle_);
    handle_ = nullptr;
    staging_.reset();
    // The staging texture was made on the old device and cannot be used with the new one.
    staging_device_.reset();
  }
  return MF_E_DXGI_NEW_VIDEO_DEVICE;
}

HRESULT TextureReader::staging_for(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& source,
                                   ID3D11Texture2D** staging) {
  // Reused only on the same device and at the same width, height and format. Anything else
  // recreates it.
  if (staging_ && staging_device_.get() == device) {
    D3D11_TEXTURE2D_DESC kept{};
    staging_->GetDesc(&kept);
    if (kept.Width == source.Width && kept.Height == source.Height &&
        kept.Format == source.Format) {
      *staging = staging_.get();
      return S_OK;
    }
  }
  staging_.reset();
  staging_device_.reset();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = source.Width;
  desc.Height = source.Height;
  // A single mip and array slice, so the copy target and the mapped subresource are always 0.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = source.Format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Com<ID3D11Texture2D> created;
  HRESULT hr = device->CreateTexture2D(&desc, nullptr, created.put());
  if (FAILED(hr)) return hr;
  if (!created) return E_POINTER;
  staging_ = created;
  staging_device_ = Com<ID3D11Device>::copy_of(device);
  *staging = staging_.get();
  return S_OK;
}

HRESULT TextureReader::read(IMFDXGIDeviceManager* manager, IMFDXGIBuffer* buffer,
                            InputFormat format, std::uint32_t width, std::uint32_t height,
                            std::vector<std::uint8_t>* frame) {
  Com<ID3D11Texture2D> texture;
  HRESULT hr = buffer->GetResource(__uuidof(ID3D11Texture2D), texture.put_void());
  if (FAILED(hr)) return hr;
  if (!texture) return E_POINTER;
  UINT subresource = 0;
  if (FAILED(hr = buffer->GetSubresourceIndex(&subresource))) return hr;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // A mismatch is refused before any device work is done.
  if (!format_matches(format, desc.Format) || desc.Width != width || desc.Height != height) {
    return MF_E_INVALIDMEDIATYPE;
  }

  Com<ID3D11Device> device;
  if (FAILED(hr = lock_device(manager, device.put()))) return hr;
  // Declared before the context, so the context is released before the device is unlocked.
  DeviceLock lock(manager, handle_);
  Com<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.put());
  if (!context) return E_POINTER;

  // A texture the CPU can read is mapped as it is; any other is copied into
  // a staging texture first, since GPU memory cannot be mapped.
  ID3D11Texture2D* readable = texture.get();
  UINT mapped_subresource = subresource;
  if (!is_cpu_readable(desc)) {
    if (FAILED(hr = staging_for(device.get(), desc, &readable))) return hr;
    // Copies only the source's subresource, which can be one slice of a texture array, into
    // staging subresource 0.
    context->CopySubresourceRegion(readable, 0, 0, 0, 0, texture.get(), subresource, nullptr);
    mapped_subresource = 0;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(hr = context->Map(readable, mapped_subresource, D3D11_MAP_READ, 0, &mapped))) {
    return hr;
  }
  // Map succeeded here, so the texture is unmapped before the error return.
  if (mapped.pData == nullptr || mapped.RowPitch < packed_row_bytes(format, width)) {
    context->Unmap(readable, mapped_subresource);
    return E_UNEXPECTED;
  }
  frame->resize(
      static_cast<std::size_t>(frame_bytes(format, height, packed_row_bytes(format, width))));
  // desc.Height equals height after the check above. It marks where the NV12 chroma plane begins
  // in the mapped data.
  copy_mapped_rows(mapped, format, width, height, desc.Height, frame->data());
  context->Unmap(readable, mapped_subresource);
  return S_OK;
}

}  // namespace x264_mft
