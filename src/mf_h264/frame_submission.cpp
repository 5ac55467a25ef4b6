// encode(): one BGRA texture in, the frames the transform handed out during
// the call back.
#include <functional>
#include <iterator>
#include <string>

#include "mf_h264/codec_tuning.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/output_draining.hpp"
#include "mf_h264/poll_timer.hpp"
#include "mf_h264/size_arithmetic.hpp"
#include "mf_h264/slot_release.hpp"
#include "mf_h264/transform_wait.hpp"

namespace mf_h264 {
namespace {

using platform_error::forget_error_info;
using platform_error::unexpected;

constexpr const char* kKeptRefusing = "Hardware H.264 encoder kept refusing input";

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
    return unexpected(
        std::string("source texture belongs to another Direct3D 11 device than the encoder's"));
  }
  return {};
}

// A plain sample, or a tracked one whose release can be waited for.
Result<ComPtr<IMFSample>> create_sample(bool tracked) {
  if (!tracked) {
    ComPtr<IMFSample> created;
    const HRESULT hr = MFCreateSample(created.put());
    return require_call("MFCreateSample", hr, std::move(created));
  }
  ComPtr<IMFTrackedSample> created;
  const HRESULT hr = MFCreateTrackedSample(created.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFTrackedSample> sample,
                           require_call("MFCreateTrackedSample", hr, std::move(created)));
  return query_call<IMFSample>("IMFSample", sample);
}

// The source texture as a sample stamped with the encoder's running time;
// `tracked` as create_sample takes it.
Result<ComPtr<IMFSample>> wrap_source(const EncoderState& encoder, ID3D11Texture2D* source,
                                      bool tracked) {
  ComPtr<IMFMediaBuffer> surface;
  const HRESULT surface_hr =
      MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), source, 0, FALSE, surface.put());
  MF_H264_ASSIGN_OR_RETURN(
      ComPtr<IMFMediaBuffer> buffer,
      require_call("MFCreateDXGISurfaceBuffer", surface_hr, std::move(surface)));

  DWORD length = 0;
  if (FAILED(forget_error_info(buffer->GetMaxLength(&length))) || length == 0) {
    length = bgra_frame_bytes(encoder.capture_width, encoder.capture_height);
  }
  (void)forget_error_info(buffer->SetCurrentLength(length));

  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFSample> sample, create_sample(tracked));
  MF_H264_TRY(check_call("AddBuffer", sample->AddBuffer(buffer.get())));
  MF_H264_TRY(check_call("SetSampleTime", sample->SetSampleTime(encoder.next_sample_time)));
  MF_H264_TRY(check_call("SetSampleDuration", sample->SetSampleDuration(encoder.sample_duration)));
  return sample;
}

void advance_sample_time(EncoderState& encoder) {
  encoder.next_sample_time = saturating_add(encoder.next_sample_time, encoder.sample_duration);
}

// The poll timer of an encoder that has none yet: a synchronous transform
// is never waited for but on a slot it still holds, so it gets its timer
// the first time that happens.
Status ensure_poll_timer(EncoderState& encoder) {
  if (encoder.poll_timer) return {};
  MF_H264_ASSIGN_OR_RETURN(encoder.poll_timer, PollTimer::create());
  return {};
}

// Waits, within the bound, until `released` says the transform has let go
// of a sample; an asynchronous transform is pumped and drained meanwhile,
// its frames kept in `frames`. `what` names the sample in the error.
Status wait_for_release(EncoderState& encoder, std::vector<EncodedFrame>& frames,
                        const std::function<bool()>& released, const char* wait_name,
                        const char* what) {
  if (released()) return {};
  MF_H264_TRY(ensure_poll_timer(encoder));
  TransformWait wait(encoder.poll_timer, wait_name);
  MF_H264_ASSIGN_OR_RETURN(const bool let_go, wait.until([&]() -> Result<bool> {
    if (encoder.event_generator) {
      MF_H264_TRY(pump_events(encoder));
      MF_H264_TRY(drain_async_output(encoder, frames));
    }
    return released();
  }));
  if (!let_go) return unexpected(std::string("H.264 encoder never let go of ") + what);
  return {};
}

// Before a slot is converted into again, the transform must have let go of
// its sample.
Status wait_for_next_slot(EncoderState& encoder, std::vector<EncodedFrame>& frames) {
  GpuScaler& scaler = *encoder.scaler;
  return wait_for_release(
      encoder, frames, [&] { return next_slot_released(scaler); }, "GPU scaler slot wait",
      "the GPU scaler slot due next");
}

// Without a scaler the caller's own texture goes in, and the caller draws
// its next frame into it once encode() returns. A sample the transform still
// holds must not be reused (IMFTransform::ProcessInput): an asynchronous
// transform that reads it later would encode the next picture in its place.
// So the call ends only once the transform has let go of the sample.
Status wait_for_source_release(EncoderState& encoder, ComPtr<IMFSample> submitted,
                               SlotRelease& release, std::vector<EncodedFrame>& frames) {
  submitted.reset();  // the encoder's own reference, before the wait
  MF_H264_TRY(wait_for_release(
      encoder, frames, [&] { return release.released(); }, "capture texture wait",
      "the capture texture"));
  (void)release.take_back();
  return {};
}

// Submits `sample` to the synchronous transform and collects its output.
// A transform whose output of an earlier call was not collected (that
// call's drain failed) keeps it and refuses input with MF_E_NOTACCEPTING
// until it is taken: take it, hand it out ahead of this call's frames and
// submit once more, so that one failed collection costs one call, not the
// rest of the stream.
Result<std::vector<EncodedFrame>> push_sync(EncoderState& encoder, IMFSample* sample,
                                            std::vector<EncodedFrame> frames) {
  HRESULT hr = encoder.transform->ProcessInput(encoder.input_stream_id, sample, 0);
  if (hr == MF_E_NOTACCEPTING) {
    // What the refusal left on the thread must not describe a later failure.
    (void)forget_error_info(hr);
    auto held = drain_sync_output(encoder);
    MF_H264_TRY(held);
    frames.insert(frames.end(), std::make_move_iterator(held->begin()),
                  std::make_move_iterator(held->end()));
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
// transform, draining announced output while it waits; the list goes on
// from `frames`.
Result<std::vector<EncodedFrame>> push_async(EncoderState& encoder, IMFSample* sample,
                                             std::vector<EncodedFrame> frames) {
  TransformWait wait(encoder.poll_timer, "Hardware H.264 encoder input wait");
  const auto input_requested = [&]() -> Result<bool> {
    MF_H264_TRY(pump_events(encoder));
    MF_H264_TRY(drain_async_output(encoder, frames));
    return encoder.pending_input_requests > 0;
  };
  bool refused = false;
  for (;;) {
    MF_H264_ASSIGN_OR_RETURN(const bool requested, wait.until(input_requested));
    if (!requested && refused) {
      return unexpected(platform_error::failure_text(kKeptRefusing, MF_E_NOTACCEPTING));
    }
    if (!requested) return unexpected(std::string("Hardware H.264 encoder never asked for input"));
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
    if (wait.passed()) return unexpected(platform_error::failure_text(kKeptRefusing, hr));
    (void)forget_error_info(hr);
    MF_H264_TRY(wait.pause());
  }
  advance_sample_time(encoder);
  MF_H264_TRY(pump_events(encoder));
  MF_H264_TRY(drain_async_output(encoder, frames));
  return frames;
}

}  // namespace

Result<std::vector<EncodedFrame>> H264Encoder::encode(ID3D11Texture2D* source,
                                                      bool force_key_frame) {
  if (!state_.transform) {
    return unexpected(std::string("H.264 encoder used after it was moved from"));
  }
  MF_H264_TRY(check_source(state_, source));
  if (force_key_frame) request_key_frame(state_);

  // Without a scaler the sample carrying the caller's texture is the one
  // submitted, and it is tracked.
  const bool submits_source = !state_.scaler;
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFSample> submitted,
                           wrap_source(state_, source, submits_source));
  ComPtr<SlotRelease> source_release;
  if (submits_source) {
    source_release = SlotRelease::create();
    MF_H264_TRY(source_release->track(submitted.get()));
  }

  std::vector<EncodedFrame> frames;  // drained while waiting for a free slot
  if (state_.scaler) {
    MF_H264_TRY(wait_for_next_slot(state_, frames));
    auto converted = scale_and_convert(*state_.scaler, source);
    if (!converted) return unexpected("GPU scale/convert failed: " + converted.error());
    (void)forget_error_info((*converted)->SetSampleTime(state_.next_sample_time));
    (void)forget_error_info((*converted)->SetSampleDuration(state_.sample_duration));
    submitted = std::move(converted).value();
  }

  auto pushed = state_.event_generator ? push_async(state_, submitted.get(), std::move(frames))
                                       : push_sync(state_, submitted.get(), std::move(frames));
  if (!pushed || !source_release) return pushed;
  MF_H264_TRY(
      wait_for_source_release(state_, std::move(submitted), *source_release.get(), *pushed));
  return pushed;
}

}  // namespace mf_h264
