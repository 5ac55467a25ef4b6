// One probe run: Direct3D 11 device and BGRA source texture, the H.264
// encoder on that device, 90 timed encode calls of the test pattern, the IDR
// scan, the statistics and the verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/com_ptr.hpp"
#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace zarvik {

using platform_error::ComPtr;
using platform_error::Result;

inline constexpr std::uint32_t kFramesPerRun = 90;
inline constexpr std::uint32_t kEncodeWidth = 1280;  // pixels, asked of the GPU scaler
inline constexpr std::uint32_t kEncodeHeight = 720;  // pixels
inline constexpr std::uint8_t kFramesPerSecond = 30;
inline constexpr std::uint32_t kBitrate = 4'000'000;  // bits per second

inline constexpr int kExitOk = 0;             // some encoded output came back
inline constexpr int kExitFailed = 1;         // an encode call failed, or no output at all
inline constexpr int kExitSetupFailed = 101;  // device, texture or encoder missing

struct D3D11Device {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;  // the device's immediate context
};

// A hardware device with BGRA and video support at feature level 11_0, its
// immediate context switched to multithread protection where offered.
Result<D3D11Device> create_d3d11_device();

// The 1920x1080 B8G8R8A8 render-target texture that stands in for a
// captured screen.
Result<ComPtr<ID3D11Texture2D>> create_bgra_texture(ID3D11Device* device);

// 1920x1080 in, 1280x720 out, 30 fps, 4 Mbit/s.
mf_h264::EncoderConfig probe_encoder_config();

// Whether Media Foundation can wrap `texture` in a DXGI surface buffer, as
// the diag line shows it. Never fails the run.
std::string surface_buffer_diag(ID3D11Texture2D* texture);

// Everything a run holds. Members are released in reverse order: the
// encoder first, then the texture, the context and the device.
struct ProbeObjects {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> source;
  std::optional<mf_h264::H264Encoder> encoder;
};

struct ProbeOutcome {
  int status = kExitOk;
  // Set when the run ended early with kExitFailed: the probe ends at once
  // then, without tearing the encoder down, so the objects are handed to the
  // caller untouched. Empty after success (torn down in order) and after a
  // set-up failure (released on the way out).
  std::optional<ProbeObjects> left_alive;
};

// Runs the probe, writing the report to `out` and failures to `err`.
ProbeOutcome run_probe(std::ostream& out, std::ostream& err);

}  // namespace zarvik
