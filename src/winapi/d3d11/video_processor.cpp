// The video processor: its enumerator, its views and the blit, which scales
// BGRA and converts it to NV12 synchronously on the CPU with libyuv.
#include <cstdio>
#include <new>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "winapi/d3d11/d3d11_objects.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::d3d11 {

namespace {

// What this processor reads and writes: BGRA in, NV12 out.
constexpr DXGI_FORMAT kInputFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
// Only these two formats are reported by CheckVideoProcessorFormat. fits_input and fits_output
// reject a view of a texture in any other format.
constexpr DXGI_FORMAT kOutputFormat = DXGI_FORMAT_NV12;
// One input stream, no reference frames, one rate conversion (index 0).
constexpr UINT kMaxInputStreams = 1;
constexpr UINT kRateConversionCount = 1;

// Centred bilinear sampling, as a GPU's texture sampler does. (libyuv has no
// box filter for BGRA at non-integer ratios; it would fall back to this.)
constexpr libyuv::FilterMode kScaleFilter = libyuv::kFilterBilinear;

// Rejects any value outside the three frame-format enumerators. Interlaced inputs pass this check,
// but process still reads each input texture as one whole frame, with no field handling.
bool is_frame_format(D3D11_VIDEO_FRAME_FORMAT format) {
  return format == D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE ||
         format == D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST ||
         format == D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST;
}

// The same range check for the usage hint. Once it passes, the hint changes nothing in how frames
// are scaled or converted.
bool is_video_usage(D3D11_VIDEO_USAGE usage) {
  return usage == D3D11_VIDEO_USAGE_PLAYBACK_NORMAL || usage == D3D11_VIDEO_USAGE_OPTIMAL_SPEED ||
         usage == D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
}

// A usable side is 1 to kMaxTextureDimension pixels. check_texture_desc uses the same limit, so
// any size that passes here can also be the size of a texture.
bool is_side(UINT pixels) { return pixels != 0 && pixels <= kMaxTextureDimension; }

// Checks only the four sizes, the frame format and the usage. The frame rates are logged by
// CreateVideoProcessorEnumerator but never checked. Input and output sizes may differ in either
// direction, and process handles that by scaling.
HRESULT check_content_desc(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) {
  if (!is_side(desc.InputWidth) || !is_side(desc.InputHeight)) return E_INVALIDARG;
  if (!is_side(desc.OutputWidth) || !is_side(desc.OutputHeight)) return E_INVALIDARG;
  if (!is_frame_format(desc.InputFrameFormat) || !is_video_usage(desc.Usage)) return E_INVALIDARG;
  return S_OK;
}

bool has_size(const Texture2D& texture, UINT width, UINT height) {
  return texture.desc().Width == width && texture.desc().Height == height;
}

// An input must be a BGRA texture of exactly the description's input size. process reads every row
// of it with no cropping, so a texture of any other size is refused, not cut to fit.
bool fits_input(const Texture2D& texture, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) {
  return texture.desc().Format == kInputFormat &&
         has_size(texture, desc.InputWidth, desc.InputHeight);
}

// Output views need a render target, as on the real platform.
bool fits_output(const Texture2D& texture, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) {
  return texture.desc().Format == kOutputFormat &&
         (texture.desc().BindFlags & D3D11_BIND_RENDER_TARGET) != 0 &&
         has_size(texture, desc.OutputWidth, desc.OutputHeight);
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerator

VideoProcessorEnumerator::VideoProcessorEnumerator(Device* device,
                                                   const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
    : device_(ComRef<Device>::copy_of(device)), desc_(desc) {}

// The enumerator keeps its device alive and hands out another reference to it.
void STDMETHODCALLTYPE VideoProcessorEnumerator::GetDevice(ID3D11Device** ppDevice) {
  if (ppDevice != nullptr) hand_out<ID3D11Device>(device_.get(), ppDevice);
}

HRESULT STDMETHODCALLTYPE VideoProcessorEnumerator::GetVideoProcessorContentDesc(
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pContentDesc) {
  // Unlike the void getters, which ignore a null pointer, this one reports it as E_POINTER.
  if (pContentDesc == nullptr) return E_POINTER;
  *pContentDesc = desc_;
  return S_OK;
}

// Any format other than BGRA or NV12 still returns S_OK, with the flags left at zero rather than
// reported as an error.
HRESULT STDMETHODCALLTYPE VideoProcessorEnumerator::CheckVideoProcessorFormat(DXGI_FORMAT Format,
                                                                              UINT* pFlags) {
  if (pFlags == nullptr) return E_POINTER;
  *pFlags = 0;
  if (Format == kInputFormat) *pFlags |= D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT;
  if (Format == kOutputFormat) *pFlags |= D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;
  return S_OK;
}

// The cast yields null both for a null pointer and for an interface that is not this layer's
// enumerator. The create methods turn either into E_INVALIDARG.
VideoProcessorEnumerator* as_enumerator(ID3D11VideoProcessorEnumerator* enumerator) {
  return dynamic_cast<VideoProcessorEnumerator*>(enumerator);
}

// ---------------------------------------------------------------------------
// Processor

VideoProcessor::VideoProcessor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
    : device_(ComRef<Device>::copy_of(device)), desc_(desc) {}

void STDMETHODCALLTYPE VideoProcessor::GetDevice(ID3D11Device** ppDevice) {
  if (ppDevice != nullptr) hand_out<ID3D11Device>(device_.get(), ppDevice);
}

void STDMETHODCALLTYPE VideoProcessor::GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) {
  if (pDesc != nullptr) *pDesc = desc_;
}

// Reads the input texture's pixel memory and overwrites the output's in place. It scales first
// when the sizes differ, then converts to NV12. VideoProcessorBlt has already matched both
// textures against this processor's description.
HRESULT VideoProcessor::process(const Texture2D& input, Texture2D& output) {
  const int in_width = static_cast<int>(input.desc().Width);
  const int in_height = static_cast<int>(input.desc().Height);
  const int out_width = static_cast<int>(output.desc().Width);
  const int out_height = static_cast<int>(output.desc().Height);

  const BYTE* bgra = input.pixels();
  int bgra_stride = static_cast<int>(input.row_pitch());
  // libyuv's "ARGB" is B, G, R, A in memory: DXGI's BGRA. Scaling happens
  // before the conversion so that chroma is subsampled once, at the output size.
  if (in_width != out_width || in_height != out_height) {
    // The scratch buffer lives in the processor and is reallocated only when the output size
    // changes. For example, 1920x1080 scaled to 1280x720 needs 1280 * 720 * 4 = 3,686,400 bytes,
    // and every later blit at that output size reuses the same buffer.
    const std::size_t need = std::size_t{output.desc().Width} * output.desc().Height * 4;
    if (scaled_size_ != need) {
      scaled_.reset(new (std::nothrow) BYTE[need]);
      // After a failed allocation the recorded size drops to 0, so the next blit tries to allocate
      // again instead of matching the old size against a null buffer.
      scaled_size_ = scaled_ ? need : 0;
      if (!scaled_) return E_OUTOFMEMORY;
    }
    // The scaled copy has packed rows of width * 4 bytes with no padding.
    const int scaled_stride = out_width * 4;
    if (libyuv::ARGBScale(bgra, bgra_stride, in_width, in_height, scaled_.get(), scaled_stride,
                          out_width, out_height, kScaleFilter) != 0) {
      return E_FAIL;
    }
    // From here the conversion reads the scaled copy instead of the input texture.
    bgra = scaled_.get();
    bgra_stride = scaled_stride;
  }

  // libyuv's ARGB to NV12 is BT.601 with limited range: what the video
  // processor does by default for RGB in and YCbCr out.
  BYTE* y_plane = output.pixels();
  // The chroma plane follows the luma plane, as TextureMemory lays it out. For 1280x720 the
  // interleaved UV rows start 1280 * 720 = 921,600 bytes in, and there are 360 of them.
  BYTE* uv_plane = y_plane + std::size_t{output.row_pitch()} * output.desc().Height;
  // One pitch serves both planes because an NV12 UV row also holds width bytes: one U and one V
  // for every two pixels.
  const int pitch = static_cast<int>(output.row_pitch());
  // A nonzero return from libyuv is reported as E_FAIL. The output may already be partly written
  // by then.
  if (libyuv::ARGBToNV12(bgra, bgra_stride, y_plane, pitch, uv_plane, pitch, out_width,
                         out_height) != 0) {
    return E_FAIL;
  }
  return S_OK;
}

VideoProcessor* as_processor(ID3D11VideoProcessor* processor) {
  return dynamic_cast<VideoProcessor*>(processor);
}

// ---------------------------------------------------------------------------
// Views

VideoProcessorInputView::VideoProcessorInputView(Texture2D* texture,
                                                 const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc)
    : texture_(ComRef<Texture2D>::copy_of(texture)), desc_(desc) {}

// Views have no device of their own. They pass the request to the texture they hold, which hands
// out its creating device.
void STDMETHODCALLTYPE VideoProcessorInputView::GetDevice(ID3D11Device** ppDevice) {
  texture_->GetDevice(ppDevice);
}

void STDMETHODCALLTYPE VideoProcessorInputView::GetResource(ID3D11Resource** ppResource) {
  if (ppResource != nullptr) hand_out<ID3D11Resource>(texture_.get(), ppResource);
}

void STDMETHODCALLTYPE
VideoProcessorInputView::GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc) {
  if (pDesc != nullptr) *pDesc = desc_;
}

VideoProcessorInputView* as_input_view(ID3D11VideoProcessorInputView* view) {
  return dynamic_cast<VideoProcessorInputView*>(view);
}

VideoProcessorOutputView::VideoProcessorOutputView(
    Texture2D* texture, const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc)
    : texture_(ComRef<Texture2D>::copy_of(texture)), desc_(desc) {}

void STDMETHODCALLTYPE VideoProcessorOutputView::GetDevice(ID3D11Device** ppDevice) {
  texture_->GetDevice(ppDevice);
}

void STDMETHODCALLTYPE VideoProcessorOutputView::GetResource(ID3D11Resource** ppResource) {
  if (ppResource != nullptr) hand_out<ID3D11Resource>(texture_.get(), ppResource);
}

void STDMETHODCALLTYPE
VideoProcessorOutputView::GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc) {
  if (pDesc != nullptr) *pDesc = desc_;
}

VideoProcessorOutputView* as_output_view(ID3D11VideoProcessorOutputView* view) {
  return dynamic_cast<VideoProcessorOutputView*>(view);
}

// ---------------------------------------------------------------------------
// The video device's creation methods

HRESULT STDMETHODCALLTYPE Device::CreateVideoProcessorEnumerator(
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc, ID3D11VideoProcessorEnumerator** ppEnum) {
  WINAPI_ENTER_CREATE("ID3D11VideoDevice::CreateVideoProcessorEnumerator", ppEnum);
  if (ppEnum != nullptr) *ppEnum = nullptr;
  // Logging happens before the out pointer is checked, so a call with a null ppEnum still shows
  // its sizes and rate in the log.
  if (pDesc == nullptr) return E_INVALIDARG;
  if (seams::logging()) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "%ux%u -> %ux%u, %u/%u fps", pDesc->InputWidth,
                  pDesc->InputHeight, pDesc->OutputWidth, pDesc->OutputHeight,
                  pDesc->InputFrameRate.Numerator, pDesc->InputFrameRate.Denominator);
    seams::annotate(detail);
  }
  // Unlike the view methods, a null out pointer is an error here, not a support query. It is
  // checked before the description.
  if (ppEnum == nullptr) return E_POINTER;
  HRESULT hr = check_content_desc(*pDesc);
  if (FAILED(hr)) return hr;
  *ppEnum = make_com_object<VideoProcessorEnumerator>(this, *pDesc);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum,
                                                       UINT RateConversionIndex,
                                                       ID3D11VideoProcessor** ppVideoProcessor) {
  WINAPI_ENTER_CREATE("ID3D11VideoDevice::CreateVideoProcessor", ppVideoProcessor);
  if (ppVideoProcessor != nullptr) *ppVideoProcessor = nullptr;
  if (ppVideoProcessor == nullptr) return E_POINTER;
  VideoProcessorEnumerator* enumerator = as_enumerator(pEnum);
  // The processor takes a copy of the enumerator's description, and each blit checks its views
  // against that copy.
  if (enumerator == nullptr || enumerator->device() != this) return E_INVALIDARG;
  // With kRateConversionCount at 1, any index other than 0 is refused.
  if (RateConversionIndex >= kRateConversionCount) return E_INVALIDARG;
  *ppVideoProcessor = make_com_object<VideoProcessor>(this, enumerator->desc());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateVideoProcessorInputView(
    ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
    const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc, ID3D11VideoProcessorInputView** ppVPIView) {
  WINAPI_ENTER_CREATE("ID3D11VideoDevice::CreateVideoProcessorInputView", ppVPIView);
  if (ppVPIView != nullptr) *ppVPIView = nullptr;
  Texture2D* texture = as_texture(pResource);
  VideoProcessorEnumerator* enumerator = as_enumerator(pEnum);
  // Null pointers and objects from outside this layer both fail the casts and give E_INVALIDARG.
  if (texture == nullptr || enumerator == nullptr || pDesc == nullptr) return E_INVALIDARG;
  if (texture->device() != this || enumerator->device() != this) return E_INVALIDARG;
  // The view must name the texture's single subresource. FourCC must be 0, so the view's format is
  // always the texture's own.
  if (pDesc->FourCC != 0 || pDesc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D ||
      pDesc->Texture2D.MipSlice != 0 || pDesc->Texture2D.ArraySlice != 0) {
    return E_INVALIDARG;
  }
  if (!fits_input(*texture, enumerator->desc())) return E_INVALIDARG;
  // No view asked for: the caller only wanted to know whether it is supported.
  if (ppVPIView == nullptr) return S_OK;
  *ppVPIView = make_com_object<VideoProcessorInputView>(texture, *pDesc);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateVideoProcessorOutputView(
    ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
    const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
    ID3D11VideoProcessorOutputView** ppVPOView) {
  WINAPI_ENTER_CREATE("ID3D11VideoDevice::CreateVideoProcessorOutputView", ppVPOView);
  if (ppVPOView != nullptr) *ppVPOView = nullptr;
  Texture2D* texture = as_texture(pResource);
  VideoProcessorEnumerator* enumerator = as_enumerator(pEnum);
  if (texture == nullptr || enumerator == nullptr || pDesc == nullptr) return E_INVALIDARG;
  if (texture->device() != this || enumerator->device() != this) return E_INVALIDARG;
  // Output views are checked the same way as input views, except that there is no FourCC or array
  // slice to test.
  if (pDesc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D || pDesc->Texture2D.MipSlice != 0) {
    return E_INVALIDARG;
  }
  if (!fits_output(*texture, enumerator->desc())) return E_INVALIDARG;
  // As with input views, a null out pointer makes this a support query that returns S_OK once
  // every check has passed.
  if (ppVPOView == nullptr) return S_OK;
  *ppVPOView = make_com_object<VideoProcessorOutputView>(texture, *pDesc);
  return S_OK;
}

// ---------------------------------------------------------------------------
// The blit

HRESULT STDMETHODCALLTYPE ImmediateContext::VideoProcessorBlt(
    ID3D11VideoProcessor* pVideoProcessor, ID3D11VideoProcessorOutputView* pView, UINT OutputFrame,
    UINT StreamCount, const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) {
  WINAPI_ENTER("ID3D11VideoContext::VideoProcessorBlt");
  if (seams::logging()) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "output frame %u, streams %u", OutputFrame, StreamCount);
    seams::annotate(detail);
  }
  VideoProcessor* processor = as_processor(pVideoProcessor);
  VideoProcessorOutputView* output = as_output_view(pView);
  if (processor == nullptr || output == nullptr) return E_INVALIDARG;
  // Every object must come from the device this context belongs to. A processor or output view
  // made by another device fails here.
  if (processor->device() != device_ || output->texture()->device() != device_) return E_INVALIDARG;
  // Since kMaxInputStreams is 1, StreamCount must be exactly 1. Only pStreams[0] is read, and
  // OutputFrame is only logged.
  if (StreamCount == 0 || StreamCount > kMaxInputStreams || pStreams == nullptr)
    return E_INVALIDARG;

  // No reference frames and no stereo: one progressive picture per blit.
  const D3D11_VIDEO_PROCESSOR_STREAM& stream = pStreams[0];
  if (stream.Enable == FALSE || stream.PastFrames != 0 || stream.FutureFrames != 0 ||
      stream.pInputSurfaceRight != nullptr) {
    return E_INVALIDARG;
  }
  VideoProcessorInputView* input = as_input_view(stream.pInputSurface);
  // The input view is reached only through the stream. A stream without a view from this layer and
  // this device fails here.
  if (input == nullptr || input->texture()->device() != device_) return E_INVALIDARG;
  // The views were checked against their enumerator, which may not be this
  // processor's.
  if (!fits_input(*input->texture(), processor->desc()) ||
      !fits_output(*output->texture(), processor->desc())) {
    return E_INVALIDARG;
  }

  auto guard = protect();
  // The conversion finishes before the call returns, so the output texture's memory holds the NV12
  // frame as soon as the blit reports S_OK.
  return processor->process(*input->texture(), *output->texture());
}

}  // namespace winapi::d3d11
