// encode(): one BGRA texture in, the frames the transform handed out during
// the call back.
#include "mf_h264/codec_tuning.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/output_draining.hpp"
#include "mf_h264/size_arithmetic.hpp"
#include "mf_h264/transform_wait.hpp"

namespace mf_h264 {
namespace {

using platform_error::forget_error_info;
using platform_error::unexpected;

constexpr const char* kKeptRefusing = "Hardware H.264 encoder kept refusing input";

// The source texture as a sample stamped with the encoder's running time.
Result<ComPtr<IMFSample>> wrap_source(const EncoderState& encoder, ID3D11Texture2D* source) {
  ComPtr<IMFMediaBuffer> surface;
  const HRESULT surface_hr =
      MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), source, 0, FALSE, surface.put());
  auto buffer = require_call("MFCreateDXGISurfaceBuffer", surface_hr, std::move(surface));
  MF_H264_TRY(buffer);

  DWORD length = 0;
  if (FAILED(forget_error_info((*buffer)->GetMaxLength(&length))) || length == 0) {
    length = bgra_frame_bytes(encoder.capture_width, encoder.capture_height);
  }
  (void)forget_error_info((*buffer)->SetCurrentLength(length));

  ComPtr<IMFSample> created;
  const HRESULT sample_hr = MFCreateSample(created.put());
  auto sample = require_call("MFCreateSample", sample_hr, std::move(created));
  MF_H264_TRY(sample);
  MF_H264_TRY(check_call("AddBuffer", (*sample)->AddBuffer(buffer->get())));
  MF_H264_TRY(check_call("SetSampleTime", (*sample)->SetSampleTime(encoder.next_sample_time)));
  MF_H264_TRY(check_call("SetSampleDuration", (*sample)->SetSampleDuration(encoder.sample_duration)));
  return std::move(sample).value();
}

void advance_sample_time(EncoderState& encoder) {
  encoder.next_sample_time = saturating_add(encoder.next_sample_time, encoder.sample_duration);
}

// Before a slot is converted into again, the transform must have let go of
// its sample; an asynchronous transform is pumped and drained meanwhile,
// its frames kept in `frames`.
Status wait_for_next_slot(EncoderState& encoder, std::vector<EncodedFrame>& frames) {
  GpuScaler& scaler = *encoder.scaler;
  if (next_slot_released(scaler)) return {};
  const TransformDeadline deadline;
  auto released = poll_until(deadline, [&]() -> Result<bool> {
    if (encoder.event_generator) {
      MF_H264_TRY(pump_events(encoder));
      MF_H264_TRY(drain_async_output(encoder, frames));
    }
    return next_slot_released(scaler);
  });
  MF_H264_TRY(released);
  if (!*released) return unexpected(std::string("H.264 encoder never let go of the GPU scaler slot due next"));
  return {};
}

// Submits `sample` in answer to an input request of the asynchronous
// transform, draining announced output while it waits; the list goes on
// from `frames`.
Result<std::vector<EncodedFrame>> push_async(EncoderState& encoder, IMFSample* sample,
                                             std::vector<EncodedFrame> frames) {
  const TransformDeadline deadline;
  const auto input_requested = [&]() -> Result<bool> {
    MF_H264_TRY(pump_events(encoder));
    MF_H264_TRY(drain_async_output(encoder, frames));
    return encoder.pending_input_requests > 0;
  };
  bool refused = false;
  for (;;) {
    auto requested = poll_until(deadline, input_requested);
    MF_H264_TRY(requested);
    if (!*requested && refused) {
      return unexpected(platform_error::failure_text(kKeptRefusing, MF_E_NOTACCEPTING));
    }
    if (!*requested) return unexpected(std::string("Hardware H.264 encoder never asked for input"));
    // The request counts as answered whatever ProcessInput says.
    --encoder.pending_input_requests;
    const HRESULT hr = encoder.transform->ProcessInput(encoder.input_stream_id, sample, 0);
    if (hr != MF_E_NOTACCEPTING) {
      MF_H264_TRY(check_call("Unable to push frame into hardware H.264 encoder", hr));
      break;
    }
    // Hardware transforms have refused input right after asking for it: the
    // sample is kept, its time too, and the next request is waited for.
    refused = true;
    if (deadline.passed()) return unexpected(platform_error::failure_text(kKeptRefusing, hr));
    (void)forget_error_info(hr);
    deadline.pause();
  }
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
  if (force_key_frame) request_key_frame(state_);

  auto wrapped = wrap_source(state_, source);
  MF_H264_TRY(wrapped);
  ComPtr<IMFSample> submitted = std::move(wrapped).value();

  std::vector<EncodedFrame> frames;  // drained while waiting for a free slot
  if (state_.scaler) {
    MF_H264_TRY(wait_for_next_slot(state_, frames));
    auto converted = scale_and_convert(*state_.scaler, source);
    if (!converted) return unexpected("GPU scale/convert failed: " + converted.error());
    (void)forget_error_info((*converted)->SetSampleTime(state_.next_sample_time));
    (void)forget_error_info((*converted)->SetSampleDuration(state_.sample_duration));
    submitted = std::move(converted).value();
  }

  if (state_.event_generator) return push_async(state_, submitted.get(), std::move(frames));

  MF_H264_TRY(check_call("Unable to push frame into Media Foundation H.264 encoder",
                         state_.transform->ProcessInput(state_.input_stream_id, submitted.get(), 0)));
  advance_sample_time(state_);
  return drain_sync_output(state_);
}

}  // namespace mf_h264
