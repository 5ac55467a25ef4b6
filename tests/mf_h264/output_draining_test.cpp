// Taking output out of the transform: the synchronous drain, and for an
// asynchronous (hardware) transform the event pump, the wait for input
// requests and the drain of announced outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "winapi/mf/mf_extensions.hpp"

namespace mf_h264 {
namespace {

using test_support::kProbeConfig;
using test_support::TransformRecord;
using test_support::TransformScript;
using Bytes = std::vector<std::uint8_t>;

const Bytes kIdrFrame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
const Bytes kFrame = {0, 0, 0, 1, 0x41, 0x9A};

class OutputDrainingTest : public test_support::PlatformTest {
 protected:
  // A hardware transform that asks for its first input at once and, after
  // each input, announces one output and asks for the next input.
  static TransformScript steady_script() {
    TransformScript script = test_support::async_hardware_script();
    script.events_at_start = {METransformNeedInput};
    script.events_after_input = {METransformHaveOutput, METransformNeedInput};
    script.output_per_input = kFrame;
    return script;
  }

  // The encoder on `script` as the platform's (synchronous) software transform.
  void start_sync(TransformScript script) {
    test_support::SoftwareTransformRegistration registration(std::move(script), record);
    start_encoder();
  }

  // The encoder on `script` as the one hardware candidate.
  void start_async(TransformScript script) {
    candidates.add(u"Scripted GPU Encoder", std::move(script), record);
    start_encoder();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(encoder->is_hardware());
  }

  Result<std::vector<EncodedFrame>> encode() { return encoder->encode(source.get(), false); }

  long count_in_log(const std::string& entry) const {
    const auto log = winapi::seams::call_log();
    return std::count(log.begin(), log.end(), entry);
  }

  // Releases the encoder and its device and forgets the scripted transforms.
  void stop() {
    encoder.reset();
    source.reset();
    device.reset();
    winapi::mf::clear_registered_transforms();
  }

  void TearDown() override {
    stop();
    PlatformTest::TearDown();
  }

  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  test_support::HardwareCandidates candidates;
  platform_error::ComPtr<ID3D11Device> device;
  platform_error::ComPtr<ID3D11Texture2D> source;
  std::optional<H264Encoder> encoder;

 private:
  void start_encoder() {
    device = test_support::make_video_device();
    auto created = test_support::create_encoder(kProbeConfig, device.get());
    ASSERT_TRUE(created.encoder) << created.encoder.error();
    encoder.emplace(std::move(created.encoder).value());
    source = test_support::make_bgra_texture(device.get(), kProbeConfig.capture_width,
                                             kProbeConfig.capture_height);
  }
};

// ---------------------------------------------------------------------------
// Synchronous transforms

TEST_F(OutputDrainingTest, SynchronousDrainOutcomes) {
  TransformScript script;
  script.outputs_by_input = {
      {},                                                              // need more input at once
      {{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0}, {S_OK, kIdrFrame, 0}},   // new type, then the frame
      {{S_OK, {}, 0}, {S_OK, kFrame, 0}},                         // empty buffer, then a frame
      {{E_UNEXPECTED, {}, 0}},                                         // a real failure
  };
  start_sync(script);

  auto first = encode();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());

  const std::size_t output_types = record->output_types.size();
  auto second = encode();
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().bytes, kIdrFrame);
  ASSERT_EQ(record->output_types.size(), output_types + 1);
  EXPECT_EQ(record->output_types.back().values.at("FRAME_SIZE"), 0x00000500000002D0u);
  EXPECT_EQ(record->output_types.back().attribute_count, 11u);

  auto third = encode();
  ASSERT_TRUE(third);
  ASSERT_EQ(third->size(), 1u);
  EXPECT_EQ(third->front().bytes, kFrame);

  auto fourth = encode();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "Unable to drain Media Foundation H.264 output: " +
                                platform_error::HresultError::from_hresult(E_UNEXPECTED).display());
}

TEST_F(OutputDrainingTest, LengthPrefixedOutputComesOutAsAnnexB) {
  TransformScript script;
  script.output_per_input = {0, 0, 0, 2, 0x41, 0x9A};
  start_sync(script);
  auto frames = encode();
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().bytes, kFrame);
}

// ---------------------------------------------------------------------------
// Asynchronous transforms

TEST_F(OutputDrainingTest, EachEventKindIsCountedOnce) {
  TransformScript script = steady_script();
  script.events_after_input = {METransformHaveOutput, METransformNeedInput, METransformDrainComplete};
  start_async(script);
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().bytes, kFrame);
  EXPECT_EQ(encoder->state().pending_input_requests, 1u);
  EXPECT_EQ(encoder->state().pending_outputs, 0u);
  EXPECT_EQ(record->inputs.at(0).time, 0);
}

TEST_F(OutputDrainingTest, RequestFromAnEarlierCallIsAnsweredWithoutWaiting) {
  start_async(steady_script());
  ASSERT_TRUE(encode());
  ASSERT_EQ(encoder->state().pending_input_requests, 1u);
  winapi::seams::start_call_log();
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  // One look at the queue before the input, one pass after it.
  const auto log = winapi::seams::call_log();
  const auto input = std::find(log.begin(), log.end(), "IMFTransform::ProcessInput");
  ASSERT_NE(input, log.end());
  EXPECT_EQ(std::count(log.begin(), input, "IMFMediaEventGenerator::GetEvent"), 1);
  EXPECT_EQ(record->inputs.at(1).time, 333'333);
}

TEST_F(OutputDrainingTest, TransformThatNeverAsksForInputTimesOutAndKeepsTheTime) {
  TransformScript script = steady_script();
  script.events_at_start = {};
  start_async(script);
  const auto started = std::chrono::steady_clock::now();
  auto frames = encode();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Hardware H.264 encoder never asked for input");
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_TRUE(record->inputs.empty());
  EXPECT_EQ(encoder->state().next_sample_time, 0);
}

TEST_F(OutputDrainingTest, StreamChangeIsFollowedByAnotherCallForTheSameAnnouncement) {
  TransformScript script = steady_script();
  script.outputs_by_input = {{{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0}, {S_OK, kFrame, 0}}};
  start_async(script);
  const std::size_t output_types = record->output_types.size();
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_EQ(record->output_calls_with_sample.size(), 2u);
  EXPECT_EQ(record->output_types.size(), output_types + 1);
}

TEST_F(OutputDrainingTest, FormatChangeInStatusRenegotiatesBeforeReading) {
  TransformScript script = steady_script();
  script.outputs_by_input = {{{S_OK, kFrame, MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE}}};
  script.output_offers = {{MFVideoFormat_H264, 0x00000500000002D0}};
  start_async(script);
  const std::size_t output_types = record->output_types.size();
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  ASSERT_EQ(record->output_types.size(), output_types + 1);
  EXPECT_EQ(record->output_types.back().attribute_count, 3u);  // the offer, unchanged
}

// Need-more-input uses up one announcement, not two: the second announced
// output is still asked for.
TEST_F(OutputDrainingTest, NeedMoreInputUsesUpOneAnnouncement) {
  TransformScript script = steady_script();
  script.events_after_input = {METransformHaveOutput, METransformHaveOutput, METransformNeedInput};
  script.outputs_by_input = {{{MF_E_TRANSFORM_NEED_MORE_INPUT, {}, 0}, {S_OK, kFrame, 0}}};
  start_async(script);
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_EQ(encoder->state().pending_outputs, 0u);
}

TEST_F(OutputDrainingTest, FailuresNameTheirStep) {
  struct Case {
    const char* op;
    HRESULT hr;
    std::string error;
  };
  const std::string failed = platform_error::HresultError::from_hresult(E_FAIL).display();
  const Case cases[] = {
      {"IMFMediaEventGenerator::GetEvent", E_FAIL, "Hardware H.264 encoder event queue failed: " + failed},
      {"IMFTransform::ProcessInput", E_FAIL, "Unable to push frame into hardware H.264 encoder: " + failed},
      {"IMFTransform::ProcessOutput", E_FAIL, "Unable to drain hardware H.264 output: " + failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    stop();
    start_async(steady_script());
    winapi::seams::inject_fault(c.op, c.hr);
    auto frames = encode();
    winapi::seams::reset();
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.error);
  }
}

// ---------------------------------------------------------------------------
// Both models

// Whichever the model, a transform that provides its samples is given none
// of ours in any output call.
TEST_F(OutputDrainingTest, TransformThatProvidesSamplesIsGivenNone) {
  struct Case {
    const char* name;
    bool async;
    std::vector<bool> calls_with_sample;
  };
  const Case cases[] = {
      {"synchronous", false, {false, false}},  // the frame, then need-more-input
      {"asynchronous", true, {false}},         // the one announced output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransformScript script = c.async ? steady_script() : TransformScript{};
    script.output_stream_flags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    script.output_per_input = kFrame;
    record = std::make_shared<TransformRecord>();
    if (c.async) {
      start_async(script);
    } else {
      start_sync(script);
    }
    auto frames = encode();
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(record->output_calls_with_sample, c.calls_with_sample);
    stop();
  }
}

}  // namespace
}  // namespace mf_h264
