// The GPU scaler: one Direct3D 11 video processor pass per frame scales the
// BGRA capture texture and converts it to NV12 into the next of three slots,
// each an NV12 texture already wrapped as a Media Foundation sample.
#include "mf_h264/gpu_scaler.hpp"

#include <string>
#include <utility>

#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/size_arithmetic.hpp"
#include "platform_error/hresult_error.hpp"

namespace mf_h264 {

namespace {

using platform_error::ComPtr;
using platform_error::failure_text;
using platform_error::HresultError;
using platform_error::unexpected;
using platform_error::with_context;

// The processor's single stream, its output frame and its rate conversion.
constexpr UINT kOutputFrame = 0;
constexpr UINT kStreamCount = 1;
constexpr UINT kRateConversionIndex = 0;
// Surface buffers wrap subresource 0 of the slot's texture, top row first.
constexpr UINT kSurfaceSubresource = 0;
constexpr BOOL kBottomUp = FALSE;

D3D11_VIDEO_PROCESSOR_CONTENT_DESC content_desc(const EncoderConfig& config) {
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
  desc.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  desc.InputFrameRate.Numerator = effective_fps(config.fps);
  desc.InputFrameRate.Denominator = 1;
  desc.InputWidth = config.capture_width;
  desc.InputHeight = config.capture_height;
  desc.OutputFrameRate = desc.InputFrameRate;
  desc.OutputWidth = config.encode_width;
  desc.OutputHeight = config.encode_height;
  desc.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  return desc;
}

// Render target only: the video processor writes it, the transform reads it
// through the surface buffer.
D3D11_TEXTURE2D_DESC nv12_texture_desc(const EncoderConfig& config) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = config.encode_width;
  desc.Height = config.encode_height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  return desc;
}

D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output_view_desc() {
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc{};
  desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  desc.Texture2D.MipSlice = 0;
  return desc;
}

D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input_view_desc() {
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc{};
  desc.FourCC = 0;
  desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  desc.Texture2D.MipSlice = 0;
  desc.Texture2D.ArraySlice = 0;
  return desc;
}

// One progressive frame, no reference frames, no right eye.
D3D11_VIDEO_PROCESSOR_STREAM single_stream(ID3D11VideoProcessorInputView* input) {
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.OutputIndex = 0;
  stream.InputFrameOrField = 0;
  stream.PastFrames = 0;
  stream.FutureFrames = 0;
  stream.ppPastSurfaces = nullptr;
  stream.pInputSurface = input;
  stream.ppFutureSurfaces = nullptr;
  stream.ppPastSurfacesRight = nullptr;
  stream.pInputSurfaceRight = nullptr;
  stream.ppFutureSurfacesRight = nullptr;
  return stream;
}

Result<ScalerSlot> create_slot(ID3D11Device* device, const GpuScaler& scaler,
                               const D3D11_TEXTURE2D_DESC& texture_desc) {
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = device->CreateTexture2D(&texture_desc, nullptr, texture.put());
  if (FAILED(hr)) return unexpected(failure_text("NV12 CreateTexture2D", hr));
  if (!texture) return unexpected(std::string("NV12 texture missing"));

  ScalerSlot slot;
  const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC view_desc = output_view_desc();
  hr = scaler.video_device->CreateVideoProcessorOutputView(
      texture.get(), scaler.processor_enumerator.get(), &view_desc, slot.output_view.put());
  if (FAILED(hr)) return unexpected(failure_text("CreateVideoProcessorOutputView", hr));
  if (!slot.output_view) return unexpected(std::string("output view missing"));

  ComPtr<IMFMediaBuffer> buffer;
  hr = MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture.get(), kSurfaceSubresource,
                                 kBottomUp, buffer.put());
  MF_H264_ASSIGN_OR_RETURN(slot.buffer,
                           require_call("NV12 MFCreateDXGISurfaceBuffer", hr, std::move(buffer)));

  // A tracked sample tells when the transform has let go of the frame.
  ComPtr<IMFTrackedSample> tracked;
  hr = MFCreateTrackedSample(tracked.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFTrackedSample> created,
                           require_call("MFCreateTrackedSample", hr, std::move(tracked)));
  MF_H264_ASSIGN_OR_RETURN(slot.sample, query_call<IMFSample>("IMFSample", created));
  slot.release = SlotRelease::create();

  MF_H264_TRY(check_call("AddBuffer", slot.sample->AddBuffer(slot.buffer.get())));
  // The view and the buffer hold the texture from here; `texture` lets go of
  // its creation reference on return.
  return slot;
}

}  // namespace

ScalerSlot::~ScalerSlot() {
  output_view.reset();
  sample.reset();
  release.reset();
  buffer.reset();
}

GpuScaler::~GpuScaler() {
  video_context.reset();
  video_device.reset();
  video_processor.reset();
  processor_enumerator.reset();
  for (ScalerSlot& slot : slots) {
    slot.output_view.reset();
    slot.sample.reset();
    slot.release.reset();
    slot.buffer.reset();
  }
}

Result<GpuScaler> create_gpu_scaler(ID3D11Device* device, const EncoderConfig& config) {
  if (device == nullptr) return unexpected(failure_text("ID3D11VideoDevice", E_POINTER));
  // Everything made so far lives in `scaler`, so any early return releases it.
  GpuScaler scaler;

  MF_H264_ASSIGN_OR_RETURN(
      scaler.video_device,
      query_call<ID3D11VideoDevice>("ID3D11VideoDevice", ComPtr<ID3D11Device>::copy_of(device)));

  ComPtr<ID3D11DeviceContext> immediate_context;
  device->GetImmediateContext(immediate_context.put());
  if (!immediate_context) {
    return unexpected(with_context("GetImmediateContext", HresultError::empty_error()));
  }

  MF_H264_ASSIGN_OR_RETURN(scaler.video_context,
                           query_call<ID3D11VideoContext>("ID3D11VideoContext", immediate_context));

  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc = content_desc(config);
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  HRESULT hr = scaler.video_device->CreateVideoProcessorEnumerator(&desc, enumerator.put());
  MF_H264_ASSIGN_OR_RETURN(
      scaler.processor_enumerator,
      require_call("CreateVideoProcessorEnumerator", hr, std::move(enumerator)));

  ComPtr<ID3D11VideoProcessor> processor;
  hr = scaler.video_device->CreateVideoProcessor(scaler.processor_enumerator.get(),
                                                 kRateConversionIndex, processor.put());
  MF_H264_ASSIGN_OR_RETURN(scaler.video_processor,
                           require_call("CreateVideoProcessor", hr, std::move(processor)));

  scaler.nv12_frame_size = nv12_frame_bytes(config.encode_width, config.encode_height);
  scaler.slots.reserve(kScalerRingLength);
  const D3D11_TEXTURE2D_DESC texture_desc = nv12_texture_desc(config);
  for (std::size_t i = 0; i < kScalerRingLength; ++i) {
    MF_H264_ASSIGN_OR_RETURN(ScalerSlot slot, create_slot(device, scaler, texture_desc));
    scaler.slots.push_back(std::move(slot));
  }

  // Only the context's video view stays; `immediate_context` is released on return.
  scaler.frame_counter = 0;
  return scaler;
}

bool next_slot_released(const GpuScaler& scaler) {
  if (scaler.slots.empty()) return true;
  const ScalerSlot& slot = scaler.slots[scaler.frame_counter % scaler.slots.size()];
  return slot.sample || slot.release->released();
}

Result<ComPtr<IMFSample>> scale_and_convert(GpuScaler& scaler, ID3D11Texture2D* source) {
  // A moved-from scaler holds nothing to convert with.
  if (scaler.slots.empty() || !scaler.video_device || !scaler.video_context) {
    return unexpected(std::string("GPU scaler holds no video processor"));
  }
  // Converting into a texture the transform may still read would hand it a
  // newer picture under an older frame's time.
  ScalerSlot& slot = scaler.slots[scaler.frame_counter % scaler.slots.size()];
  if (!slot.sample) slot.sample = slot.release->take_back();
  if (!slot.sample)
    return unexpected(std::string("GPU scaler slot still held by the H.264 encoder"));

  ComPtr<ID3D11VideoProcessorInputView> input_view;
  const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC view_desc = input_view_desc();
  HRESULT hr = scaler.video_device->CreateVideoProcessorInputView(
      source, scaler.processor_enumerator.get(), &view_desc, input_view.put());
  if (FAILED(hr)) return unexpected(failure_text("CreateVideoProcessorInputView", hr));
  if (!input_view) return unexpected(std::string("input view missing"));

  ++scaler.frame_counter;

  const D3D11_VIDEO_PROCESSOR_STREAM stream = single_stream(input_view.get());
  hr = scaler.video_context->VideoProcessorBlt(scaler.video_processor.get(), slot.output_view.get(),
                                               kOutputFrame, kStreamCount, &stream);
  // Input views are made per frame and never outlive it.
  input_view.reset();
  if (FAILED(hr)) return unexpected(failure_text("VideoProcessorBlt", hr));

  // Every frame has the same length, so a refused update changes nothing the
  // transform relies on.
  (void)platform_error::forget_error_info(slot.buffer->SetCurrentLength(scaler.nv12_frame_size));
  MF_H264_TRY(slot.release->track(slot.sample.get()));
  // The slot's own reference goes with the sample and comes back through
  // `release`.
  return std::move(slot.sample);
}

}  // namespace mf_h264
