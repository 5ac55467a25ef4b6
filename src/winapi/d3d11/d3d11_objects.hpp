// The objects behind the Direct3D 11 interfaces of this layer: a device with
// its immediate context, textures that hold their pixels in memory, and a
// video processor that scales and converts on the CPU. Internal to the
// layer; the system sees only the published interfaces.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "winapi/com/com_object.hpp"
#include "winapi/com/com_ref.hpp"
#include "winapi/d3d11/d3d11_api.hpp"

namespace winapi::d3d11 {

// Largest texture side a feature level 11_0 device accepts, in pixels.
inline constexpr UINT kMaxTextureDimension = 16384;

// Hands a new reference to `object` to an out-parameter.
template <class Interface, class T>
void hand_out(T* object, Interface** out) {
  object->AddRef();
  *out = object;
}

class Device;
class ImmediateContext;

// Bytes of one row and of the whole subresource, for the two formats this
// layer stores.
std::size_t row_bytes(DXGI_FORMAT format, UINT width);
std::size_t subresource_bytes(DXGI_FORMAT format, UINT width, UINT height);

class Texture2D final : public ComObject<ID3D11Texture2D> {
 public:
  // `pixels` holds subresource_bytes() bytes.
  Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc, std::unique_ptr<BYTE[]> pixels);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;

  Device* device() const { return device_.get(); }
  const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
  BYTE* pixels() const { return pixels_.get(); }
  std::size_t size() const { return size_; }
  // Bytes per row of the first plane.
  UINT row_pitch() const { return static_cast<UINT>(row_bytes(desc_.Format, desc_.Width)); }
  // Map/Unmap bookkeeping of the immediate context, under its lock.
  bool mapped() const { return mapped_; }
  void set_mapped(bool mapped) { mapped_ = mapped; }

 private:
  ComRef<Device> device_;
  D3D11_TEXTURE2D_DESC desc_;
  std::unique_ptr<BYTE[]> pixels_;
  std::size_t size_;
  bool mapped_ = false;  // between Map and Unmap
};

class VideoProcessorEnumerator final : public ComObject<ID3D11VideoProcessorEnumerator> {
 public:
  VideoProcessorEnumerator(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  HRESULT STDMETHODCALLTYPE
  GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pContentDesc) override;
  HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT Format, UINT* pFlags) override;

  Device* device() const { return device_.get(); }
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc() const { return desc_; }

 private:
  ComRef<Device> device_;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

class VideoProcessor final : public ComObject<ID3D11VideoProcessor> {
 public:
  VideoProcessor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) override;

  Device* device() const { return device_.get(); }
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc() const { return desc_; }

  // Scales `input` (BGRA, the input size) and converts it into `output`
  // (NV12, the output size): full-range RGB in, BT.601 limited-range YCbCr
  // out. Sizes and formats are checked by the caller.
  HRESULT process(const Texture2D& input, Texture2D& output);

 private:
  ComRef<Device> device_;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
  // BGRA at the output size, kept between frames to spare an allocation.
  std::unique_ptr<BYTE[]> scaled_;
  std::size_t scaled_size_ = 0;  // bytes
};

class VideoProcessorInputView final : public ComObject<ID3D11VideoProcessorInputView> {
 public:
  VideoProcessorInputView(Texture2D* texture, const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc) override;

  Texture2D* texture() const { return texture_.get(); }

 private:
  ComRef<Texture2D> texture_;
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc_;
};

class VideoProcessorOutputView final : public ComObject<ID3D11VideoProcessorOutputView> {
 public:
  VideoProcessorOutputView(Texture2D* texture, const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc) override;

  Texture2D* texture() const { return texture_.get(); }

 private:
  ComRef<Texture2D> texture_;
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc_;
};

// The immediate context lives and dies with its device: its references are
// the device's references, as on the real platform, so neither can outlive
// the other and there is no reference cycle.
class ImmediateContext final : public ComObject<ID3D11DeviceContext, ID3D11Multithread>,
                               public ID3D11VideoContext {
 public:
  explicit ImmediateContext(Device* device) : device_(device) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;

  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                           const D3D11_BOX* pDstBox, const void* pSrcData,
                                           UINT SrcRowPitch, UINT SrcDepthPitch) override;
  void STDMETHODCALLTYPE Flush() override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource,
                                               UINT DstX, UINT DstY, UINT DstZ,
                                               ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                               const D3D11_BOX* pSrcBox) override;
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType,
                                UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;

  void STDMETHODCALLTYPE Enter() override;
  void STDMETHODCALLTYPE Leave() override;
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) override;
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override;

  HRESULT STDMETHODCALLTYPE VideoProcessorBlt(
      ID3D11VideoProcessor* pVideoProcessor, ID3D11VideoProcessorOutputView* pView,
      UINT OutputFrame, UINT StreamCount, const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) override;

  // Only the device destroys its context.
  static void destroy(ImmediateContext* context) { delete context; }

 protected:
  void* query_extra(REFIID riid) override;

 private:
  ~ImmediateContext() override = default;

  // Holds the device's lock while multithread protection is on.
  std::unique_lock<std::recursive_mutex> protect();

  Device* device_;  // owner; not counted (see above)
  std::recursive_mutex lock_;
  std::atomic<bool> protected_{false};
  // Enter/Leave pairs: the thread inside and how deep, guarded by lock_.
  std::atomic<std::thread::id> owner_{};
  unsigned enter_depth_ = 0;
};

class Device final : public ComObject<ID3D11Device>, public ID3D11VideoDevice, public IDXGIDevice {
 public:
  Device(UINT flags, D3D_FEATURE_LEVEL level);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture2D** ppTexture2D) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;

  HRESULT STDMETHODCALLTYPE
  CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc,
                                 ID3D11VideoProcessorEnumerator** ppEnum) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum,
                                                 UINT RateConversionIndex,
                                                 ID3D11VideoProcessor** ppVideoProcessor) override;
  HRESULT STDMETHODCALLTYPE
  CreateVideoProcessorInputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                ID3D11VideoProcessorInputView** ppVPIView) override;
  HRESULT STDMETHODCALLTYPE
  CreateVideoProcessorOutputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                 const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                 ID3D11VideoProcessorOutputView** ppVPOView) override;

  // IDXGIDevice: the machine's one adapter, a new object per call.
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) override;

  bool video_support() const { return (flags_ & D3D11_CREATE_DEVICE_VIDEO_SUPPORT) != 0; }
  ImmediateContext* context() const { return context_; }

 protected:
  void* query_extra(REFIID riid) override;

 private:
  ~Device() override;

  UINT flags_;
  D3D_FEATURE_LEVEL level_;
  ImmediateContext* context_;  // owned; destroyed with the device
};

// This layer's object behind a published interface pointer, or null when the
// pointer is null or belongs to someone else.
Texture2D* as_texture(ID3D11Resource* resource);
VideoProcessorEnumerator* as_enumerator(ID3D11VideoProcessorEnumerator* enumerator);
VideoProcessor* as_processor(ID3D11VideoProcessor* processor);
VideoProcessorInputView* as_input_view(ID3D11VideoProcessorInputView* view);
VideoProcessorOutputView* as_output_view(ID3D11VideoProcessorOutputView* view);

}  // namespace winapi::d3d11
