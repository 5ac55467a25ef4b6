// The encoder on the real platform path: the probe's device and texture, the
// software transform encoding with libx264. Every platform object that
// construction, encoding and teardown create must be gone once the encoder
// and the probe's objects are dropped (ASan's leak checker watches the native
// memory behind them in the sanitized build).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mf_h264/h264_encoder.hpp"
#include "winapi/seams/seams.hpp"
#include "zarvik/idr_scan.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/test_pattern.hpp"

namespace {

constexpr std::uint32_t kFrames = 8;

struct EncodeRun {
  std::uint32_t frames_out = 0;
  bool first_is_idr = false;
  std::string error;  // of the encode call that failed, if one did
};

// Device, texture and encoder as the probe makes them; `kFrames` pattern
// frames through the encoder; everything dropped on return.
EncodeRun encode_pattern_frames() {
  EncodeRun run;
  auto device = zarvik::create_d3d11_device();
  EXPECT_TRUE(device) << device.error();
  if (!device) return run;
  auto source = zarvik::create_bgra_texture(device->device.get());
  EXPECT_TRUE(source) << source.error();
  if (!source) return run;
  auto encoder = mf_h264::H264Encoder::create(zarvik::probe_encoder_config(), device->device.get());
  EXPECT_TRUE(encoder) << encoder.error();
  if (!encoder) return run;
  EXPECT_EQ(encoder->name(), "Microsoft H.264 software MFT");
  EXPECT_FALSE(encoder->is_hardware());

  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    zarvik::fill_test_pattern(frame, i);
    device->context->UpdateSubresource(source->get(), 0, nullptr, frame.data(), zarvik::kRowPitch,
                                       0);
    auto encoded = encoder->encode(source->get(), i == 0);
    if (!encoded) {
      run.error = encoded.error();
      return run;
    }
    for (const mf_h264::EncodedFrame& unit : *encoded) {
      if (run.frames_out == 0) run.first_is_idr = zarvik::contains_idr(unit.bytes);
      ++run.frames_out;
    }
  }
  return run;
}

class EncoderLifetime : public ::testing::Test {
 protected:
  void SetUp() override { winapi::seams::reset(); }
  void TearDown() override { winapi::seams::reset(); }
};

TEST_F(EncoderLifetime, RealTransformEncodesAndLeavesNothingAlive) {
  const long live_before = winapi::seams::live_objects();
  const EncodeRun run = encode_pattern_frames();
  EXPECT_EQ(run.error, "");
  // libx264 at zero latency: one access unit per call, the forced IDR first.
  EXPECT_EQ(run.frames_out, kFrames);
  EXPECT_TRUE(run.first_is_idr);
  EXPECT_EQ(winapi::seams::live_objects(), live_before);
}

// A transform call failing in mid-stream ends the run with the encoder still
// holding samples, buffers and media types; dropping it must free them all.
// The transform fails at its entry, or inside through the buffer locks it
// makes: per frame it locks the input (ProcessInput), then the output buffer
// (ProcessOutput), then the encoder locks the output to read it; so the 4th
// lock is frame 1's input and the 5th its output.
TEST_F(EncoderLifetime, EncodeFailureMidStreamLeavesNothingAlive) {
  struct Failure {
    const char* op;
    unsigned nth;
  };
  const Failure failures[] = {
      {"IMFTransform::ProcessInput", 4},
      {"IMFTransform::ProcessOutput", 4},
      {"IMFMediaBuffer::Lock", 4},
      {"IMFMediaBuffer::Lock", 5},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(std::string(failure.op) + " #" + std::to_string(failure.nth));
    const long live_before = winapi::seams::live_objects();
    winapi::seams::inject_fault(failure.op, E_FAIL, failure.nth);
    const EncodeRun run = encode_pattern_frames();
    winapi::seams::reset();
    EXPECT_NE(run.error, "");
    EXPECT_LT(run.frames_out, kFrames);
    EXPECT_EQ(winapi::seams::live_objects(), live_before);
  }
}

}  // namespace
