/*
 * Builds the Direct3D 11 device, the source texture and the H.264 encoder, then pushes
 * kFramesPerRun test-pattern frames through the encoder, timing each call and counting encoded
 * frames, IDR frames and bytes. Each set-up step returns a Result. A set-up failure goes through
 * setup_failed, and whatever was already created in run is released as run_probe returns. An
 * encode failure or an empty run goes through end_early, which hands the ProbeObjects to the
 * caller instead. After success the objects are released explicitly in reverse order of creation.
 */
#include "zarvik/probe.hpp"

#include <chrono>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_error/hresult_error.hpp"
#include "zarvik/idr_scan.hpp"
#include "zarvik/report.hpp"
#include "zarvik/statistics.hpp"
#include "zarvik/test_pattern.hpp"

namespace zarvik {

namespace {

using platform_error::ErrorText;
using platform_error::unexpected;

using Clock = std::chrono::steady_clock;

// Seconds plus nanoseconds over 10^9, in milliseconds: the duration of one
// encode call as the report averages it.
double elapsed_ms(Clock::time_point start, Clock::time_point stop) {
  // The nanosecond count is split into whole seconds and a remainder, and each part is converted
  // on its own; for example 1,234,567,890 ns gives 1 + 0.23456789 s, which is 1234.56789 ms.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const double seconds =
      static_cast<double>(ns / kNanosPerSecond) + static_cast<double>(ns % kNanosPerSecond) / 1e9;
  return seconds * 1000.0;
}

// A success that delivered nothing is reported by what is missing.
ErrorText missing_value(std::string_view call, std::string_view value) {
  ErrorText text(call);
  text += ": missing value: ";
  text += value;
  return text;
}

// Set-up failed: report it and release whatever was created so far (the
// caller's objects go out of scope on return).
ProbeOutcome setup_failed(std::ostream& out, std::ostream& err, std::string_view step,
                          std::string_view label, std::string_view text,
                          std::source_location where = std::source_location::current()) {
  out.flush();
  write_fatal_report(err, step, label, text, where);
  return {kExitSetupFailed, std::nullopt};
}

// The run ends at once with kExitFailed; standard output goes out first.
ProbeOutcome end_early(std::ostream& out, std::ostream& err, std::string_view line,
                       ProbeObjects objects) {
  out.flush();
  err << line << '\n';
  err.flush();
  // The objects are moved into the outcome so that they outlive run_probe; main then leaves
  // through exit() without destroying them.
  return {kExitFailed, std::move(objects)};
}

}  // namespace

Result<D3D11Device> create_d3d11_device() {
  // Only one feature level is listed, so the count passed to D3D11CreateDevice is 1; a null
  // adapter with the hardware driver type picks the default adapter.
  constexpr UINT kFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
  constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0};

  D3D11Device created;
  const HRESULT hr =
      D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kFlags, kFeatureLevels, 1,
                        D3D11_SDK_VERSION, created.device.put(), nullptr, created.context.put());
  if (FAILED(hr)) return unexpected(platform_error::failure_text("D3D11CreateDevice", hr));
  // A success code alone is not taken as enough: a null device or context after success becomes a
  // missing-value error that names the interface.
  if (!created.device) return unexpected(missing_value("D3D11CreateDevice", "ID3D11Device"));
  if (!created.context) {
    return unexpected(missing_value("D3D11CreateDevice", "ID3D11DeviceContext"));
  }

  // The encoder's video processor and Media Foundation use the context too;
  // a context without the interface simply runs unprotected.
  ComPtr<ID3D11Multithread> multithread;
  if (SUCCEEDED(created.context.query(multithread)) && multithread) {
    multithread->SetMultithreadProtected(TRUE);
  }
  return created;
}

Result<ComPtr<ID3D11Texture2D>> create_bgra_texture(ID3D11Device* device) {
  D3D11_TEXTURE2D_DESC desc{};
  // The texture is the same size as the test-pattern frame, so UpdateSubresource can copy one
  // whole frame of kRowPitch-wide rows into it.
  desc.Width = kFrameWidth;
  desc.Height = kFrameHeight;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Default usage with no CPU access: the pattern reaches the texture through UpdateSubresource on
  // the context, not by mapping.
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;

  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.put());
  if (FAILED(hr)) return unexpected(platform_error::failure_text("CreateTexture2D", hr));
  if (!texture) return unexpected(missing_value("CreateTexture2D", "ID3D11Texture2D"));
  return texture;
}

mf_h264::EncoderConfig probe_encoder_config() {
  mf_h264::EncoderConfig config;
  config.capture_width = kFrameWidth;
  config.capture_height = kFrameHeight;
  config.encode_width = kEncodeWidth;
  config.encode_height = kEncodeHeight;
  config.bitrate = kBitrate;
  config.fps = kFramesPerSecond;
  return config;
}

std::string surface_buffer_diag(ID3D11Texture2D* texture) {
  ComPtr<IMFMediaBuffer> buffer;
  const HRESULT hr =
      MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, buffer.put());
  // A null buffer after a success code is shown by diag_outcome as an error of its own; the buffer
  // itself is released on return, and only the outcome text is kept.
  return diag_outcome(hr, static_cast<bool>(buffer));
}

ProbeOutcome run_probe(std::ostream& out, std::ostream& err) {
  // Holds device, context, source and encoder in that order; the path that returns decides whether
  // they are released here or handed to the caller.
  ProbeObjects run;

  auto device = create_d3d11_device();
  if (!device) return setup_failed(out, err, "create_d3d11_device", "D3D11 device", device.error());
  run.device = std::move(device->device);
  run.context = std::move(device->context);

  auto texture = create_bgra_texture(run.device.get());
  if (!texture) {
    return setup_failed(out, err, "create_bgra_texture", "BGRA texture", texture.error());
  }
  run.source = std::move(*texture);

  auto encoder = mf_h264::H264Encoder::create(probe_encoder_config(), run.device.get());
  if (!encoder) {
    return setup_failed(out, err, "H264Encoder::create", "encoder init", encoder.error());
  }
  // The encoder sits in an optional so that it can be reset before the texture it was fed.
  run.encoder.emplace(std::move(*encoder));

  out << encoder_line(run.encoder->name(), run.encoder->is_hardware(), run.encoder->encode_width(),
                      run.encoder->encode_height())
      << '\n';
  // The diag result is only written out; it never ends the run.
  out << diag_line(surface_buffer_diag(run.source.get())) << '\n';

  // Allocated before the loop so that the timed part never allocates for
  // the probe's own bookkeeping.
  std::vector<std::uint8_t> frame(kFrameBytes);
  std::vector<double> durations_ms;
  durations_ms.reserve(kFramesPerRun);
  std::uint64_t encoded_frames = 0;
  std::uint64_t idr_frames = 0;
  std::uint64_t total_bytes = 0;

  for (std::uint32_t i = 0; i < kFramesPerRun; ++i) {
    // Filling the pattern and uploading it stay outside the timed window, so each duration covers
    // only the encode call.
    fill_test_pattern(frame, i);
    run.context->UpdateSubresource(run.source.get(), 0, nullptr, frame.data(), kRowPitch, 0);

    const auto start = Clock::now();
    // Only frame 0 forces a key frame.
    auto frames = run.encoder->encode(run.source.get(), /*force_key_frame=*/i == 0);
    const auto stop = Clock::now();
    // A failed call ends the run at frame i, and its duration is not recorded.
    if (!frames) return end_early(out, err, encode_failed_line(i, frames.error()), std::move(run));
    durations_ms.push_back(elapsed_ms(start, stop));

    // One encode call may return zero, one or several frames, so encoded_frames can differ from
    // kFramesPerRun.
    for (const mf_h264::EncodedFrame& encoded : *frames) {
      ++encoded_frames;
      // A frame that holds several IDR slices still counts once.
      if (contains_idr(encoded.bytes)) ++idr_frames;
      total_bytes += encoded.bytes.size();
    }
  }

  // The summary and timing lines are written before the empty check, so they appear even when no
  // output came back.
  out << summary_line(kFramesPerRun, encoded_frames, idr_frames, total_bytes) << '\n';
  out << timing_line(average_ms(durations_ms), percentile_95_ms(durations_ms)) << '\n';

  if (encoded_frames == 0) return end_early(out, err, kNoOutputLine, std::move(run));

  out << kOkLine << '\n';
  out.flush();
  // Reverse order of creation: the encoder ends its stream while the
  // texture it was fed still exists.
  run.encoder.reset();
  run.source.reset();
  run.context.reset();
  run.device.reset();
  return {kExitOk, std::nullopt};
}

}  // namespace zarvik
