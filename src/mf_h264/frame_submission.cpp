// encode(): one BGRA texture in, the frames the transform handed out during
// the call back.
#include <iterator>
#include <string>

#include "mf_h264/codec_tuning.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/output_draining.hpp"
#include "mf_h264/poll_timer.hpp"
#include "mf_h264/size_arithmetic.hpp"

namespace mf_h264 {
namespace {

using platform_error::unexpected;

// What encode() takes: a BGRA texture of the capture size.
constexpr DXGI_FORMAT kSourceFormat = DXGI_FORMAT_B8G8R8A8_UNORM;

std::string format_name(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8";
    case DXGI_FORMAT_B8G8R8X8_UNORM: return "B8G8R8X8";
    case DXGI_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8";
    case DXGI_FORMAT_NV12: return "NV12";
    default: return "format " + std::to_string(static_cast<int>(format));
  }
}

std::string texture_text(UINT width, UINT height, DXGI_FORMAT format) {
  return std::to_string(width) + "x" + std::to_string(height) + " " + format_name(format);
}

// Checked before anything is built from the texture: neither the surface
// buffer nor the transform looks at its size, so a wrong one would be
// encoded from the wrong bytes, and the video processor only says "invalid
// argument" about it.
Status check_source(const EncoderState& encoder, ID3D11Texture2D* source) {
  const std::string expected =
      texture_text(encoder.capture_width, encoder.capture_height, kSourceFormat);
  if (source == nullptr) return unexpected("source texture is missing, expected " + expected);
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  if (desc.Width != encoder.capture_width || desc.Height != encoder.capture_height ||
      desc.Format != kSourceFormat) {
    return unexpected("source texture is " + texture_text(desc.Width, desc.Height, desc.Format) +
                      ", expected " + expected);
  }
  // An encoder built without a device has none to hold the texture to.
  if (!encoder.device) return {};
  ComPtr<ID3D11Device> owner;
  source->GetDevice(owner.put());
  if (owner.get() != encoder.device.get()) {
    return unexpected(std::string("source texture belongs to another Direct3D 11 device than the encoder's"));
  }
  return {};
}

// The source texture as a sample stamped with the encoder's running time.
Result<ComPtr<IMFSample>> wrap_source(const EncoderState& encoder, ID3D11Texture2D* source) {
  ComPtr<IMFMediaBuffer> surface;
  const HRESULT surface_hr =
      MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), source, 0, FALSE, surface.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaBuffer> buffer,
                           require_call("MFCreateDXGISurfaceBuffer", surface_hr, std::move(surface)));

  DWORD length = 0;
  if (FAILED(buffer->GetMaxLength(&length)) || length == 0) {
    length = bgra_frame_bytes(encoder.capture_width, encoder.capture_height);
  }
  (void)buffer->SetCurrentLength(length);

  ComPtr<IMFSample> created;
  const HRESULT sample_hr = MFCreateSample(created.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFSample> sample,
                           require_call("MFCreateSample", sample_hr, std::move(created)));
  MF_H264_TRY(check_call("AddBuffer", sample->AddBuffer(buffer.get())));
  MF_H264_TRY(check_call("SetSampleTime", sample->SetSampleTime(encoder.next_sample_time)));
  MF_H264_TRY(check_call("SetSampleDuration", sample->SetSampleDuration(encoder.sample_duration)));
  return sample;
}

void advance_sample_time(EncoderState& encoder) {
  encoder.next_sample_time = saturating_add(encoder.next_sample_time, encoder.sample_duration);
}

// Submits `sample` to the synchronous transform and collects its output.
// A transform whose output of an earlier call was not collected (that
// call's drain failed) keeps it and refuses input with MF_E_NOTACCEPTING
// until it is taken: take it, hand it out ahead of this call's frames and
// submit once more, so that one failed collection costs one call, not the
// rest of the stream.
Result<std::vector<EncodedFrame>> push_sync(EncoderState& encoder, IMFSample* sample) {
  std::vector<EncodedFrame> frames;
  HRESULT hr = encoder.transform->ProcessInput(encoder.input_stream_id, sample, 0);
  if (hr == MF_E_NOTACCEPTING) {
    // Taking the error clears what the refusal left on the thread, so that
    // it cannot describe a later failure.
    (void)platform_error::HresultError::from_hresult(hr);
    auto held = drain_sync_output(encoder);
    MF_H264_TRY(held);
    frames = std::move(held).value();
    hr = encoder.transform->ProcessInput(encoder.input_stream_id, sample, 0);
  }
  MF_H264_TRY(check_call("Unable to push frame into Media Foundation H.264 encoder", hr));
  advance_sample_time(encoder);
  auto drained = drain_sync_output(encoder);
  MF_H264_TRY(drained);
  frames.insert(frames.end(), std::make_move_iterator(drained->begin()),
                std::make_move_iterator(drained->end()));
  return frames;
}

// Submits `sample` in answer to an input request of the asynchronous
// transform, draining announced output while it waits.
Result<std::vector<EncodedFrame>> push_async(EncoderState& encoder, IMFSample* sample) {
  std::vector<EncodedFrame> frames;
  const PollDeadline deadline = PollDeadline::after_seconds(kInputRequestTimeoutSeconds);
  for (;;) {
    MF_H264_TRY(pump_events(encoder));
    MF_H264_TRY(drain_async_output(encoder, frames));
    if (encoder.pending_input_requests > 0) break;
    if (deadline.passed()) {
      return unexpected(std::string("Hardware H.264 encoder never asked for input"));
    }
    if (auto slept = encoder.poll_timer.sleep(kInputPollInterval); !slept) {
      return unexpected("Hardware H.264 encoder input wait failed: " + slept.error());
    }
  }
  // The request counts as answered whatever ProcessInput says.
  --encoder.pending_input_requests;
  MF_H264_TRY(check_call("Unable to push frame into hardware H.264 encoder",
                         encoder.transform->ProcessInput(encoder.input_stream_id, sample, 0)));
  advance_sample_time(encoder);
  MF_H264_TRY(pump_events(encoder));
  MF_H264_TRY(drain_async_output(encoder, frames));
  return frames;
}

}  // namespace

Result<std::vector<EncodedFrame>> H264Encoder::encode(ID3D11Texture2D* source, bool force_key_frame) {
  if (!state_.transform) {
    return unexpected(std::string("H.264 encoder used after it was moved from"));
  }
  MF_H264_TRY(check_source(state_, source));
  if (force_key_frame) request_key_frame(state_);

  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFSample> submitted, wrap_source(state_, source));

  if (state_.scaler) {
    auto converted = scale_and_convert(*state_.scaler, source);
    if (!converted) return unexpected("GPU scale/convert failed: " + converted.error());
    (void)(*converted)->SetSampleTime(state_.next_sample_time);
    (void)(*converted)->SetSampleDuration(state_.sample_duration);
    submitted = std::move(converted).value();
  }

  if (state_.event_generator) return push_async(state_, submitted.get());

  return push_sync(state_, submitted.get());
}

}  // namespace mf_h264
