// An encoder made the way the probe makes it, with its notices (software
// fallback, scaler and ready lines) kept off the test's output.
#pragma once

#include <optional>
#include <utility>

#include "mf_h264/h264_encoder.hpp"
#include "support/platform_fixture.hpp"

namespace test_support {

inline platform_error::Result<mf_h264::H264Encoder> create_quiet_encoder(const mf_h264::EncoderConfig& config,
                                                                         ID3D11Device* device) {
  std::optional<platform_error::Result<mf_h264::H264Encoder>> created;
  captured_stdout([&] { created.emplace(mf_h264::H264Encoder::create(config, device)); });
  return std::move(*created);
}

}  // namespace test_support
