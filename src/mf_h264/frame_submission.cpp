// encode(): one BGRA texture in, the frames the transform handed out during
// the call back.
#include "mf_h264/codec_tuning.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/output_draining.hpp"
#include "mf_h264/poll_timer.hpp"
#include "mf_h264/size_arithmetic.hpp"

namespace mf_h264 {
namespace {

using platform_error::unexpected;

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

  MF_H264_TRY(check_call("Unable to push frame into Media Foundation H.264 encoder",
                         state_.transform->ProcessInput(state_.input_stream_id, submitted.get(), 0)));
  advance_sample_time(state_);
  return drain_sync_output(state_);
}

}  // namespace mf_h264
