#include "support/encoder_fixture.hpp"

#include <optional>
#include <utility>

#include "support/platform_fixture.hpp"

namespace test_support {

CreatedEncoder create_encoder(const mf_h264::EncoderConfig& config, ID3D11Device* device) {
  // A Result has no empty state to capture into.
  std::optional<mf_h264::Result<mf_h264::H264Encoder>> created;
  std::string output =
      captured_stdout([&] { created.emplace(mf_h264::H264Encoder::create(config, device)); });
  return CreatedEncoder{std::move(*created), std::move(output)};
}

}  // namespace test_support
