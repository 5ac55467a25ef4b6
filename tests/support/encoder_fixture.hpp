// The encoder as the probe configures it, created with what it prints to
// standard output kept for the test.
#pragma once

#include <string>

#include "mf_h264/h264_encoder.hpp"

namespace test_support {

// The probe's configuration: 1920x1080 capture encoded at 1280x720,
// 4 Mbit/s, 30 frames per second.
inline constexpr mf_h264::EncoderConfig kProbeConfig{1920, 1080, 1280, 720, 4'000'000, 30};

// What H264Encoder::create returned, and the notices it printed meanwhile.
struct CreatedEncoder {
  mf_h264::Result<mf_h264::H264Encoder> encoder;
  std::string output;
};

// H264Encoder::create with standard output captured. `device` may be null.
CreatedEncoder create_encoder(const mf_h264::EncoderConfig& config, ID3D11Device* device);

}  // namespace test_support
