// Frames through an asynchronous (hardware) transform: the event pump, the
// wait for input requests and the output drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "winapi/mf/mf_extensions.hpp"

namespace mf_h264 {
namespace {

using test_support::OutputAnswer;
using test_support::TransformRecord;
using test_support::TransformScript;
using Bytes = std::vector<std::uint8_t>;

// The first two fields are the capture size and match the 1920x1080 texture made in start; 30 fits
// the 333'333 step expected between sample times (10,000,000 / 30, truncated, in 100 ns units).
constexpr EncoderConfig kProbeConfig{1920, 1080, 1280, 720, 4'000'000, 30};
// One Annex B unit (four-byte start code, header 0x41) that the script hands out per input; tests
// compare it byte for byte, so the encoder must pass it through unchanged.
const Bytes kFrame = {0, 0, 0, 1, 0x41, 0x9A};

// Each test shapes a script, then calls start to register it as the only hardware candidate and
// build device, encoder and source; the shared record shows afterwards what the transform was
// given.
class AsyncOutputTest : public test_support::PlatformTest {
 protected:
  // A hardware transform that asks for its first input at once and, after
  // each input, announces one output and asks for the next input.
  static TransformScript steady_script() {
    // Starts from the shared asynchronous hardware script and overrides only the event timing and
    // the output bytes.
    TransformScript script = test_support::async_hardware_script();
    script.events_at_start = {METransformNeedInput};
    script.events_after_input = {METransformHaveOutput, METransformNeedInput};
    script.output_per_input = kFrame;
    return script;
  }

  void start(TransformScript script) {
    candidates.add(u"Scripted GPU Encoder", std::move(script), record);
    device = test_support::make_video_device();
    // Built inside the lambda so that whatever creation prints is captured instead of reaching the
    // test's output; the optional lets it be constructed in place there.
    std::optional<Result<H264Encoder>> created;
    test_support::captured_stdout([&] { created.emplace(H264Encoder::create(kProbeConfig, device.get())); });
    ASSERT_TRUE(*created) << created->error();
    encoder.emplace(std::move(*created).value());
    // Guards every test: a software fallback would bypass the scripted event pump entirely.
    ASSERT_TRUE(encoder->is_hardware());
    source = test_support::make_bgra_texture(device.get(), 1920, 1080);
  }

  Result<std::vector<EncodedFrame>> encode() { return encoder->encode(source.get(), false); }

  long count_in_log(const std::string& entry) const {
    const auto log = winapi::seams::call_log();
    return std::count(log.begin(), log.end(), entry);
  }

  // The encoder goes first, while the texture and device it uses still exist; clearing the
  // registered transforms keeps the next test from seeing this one's candidate.
  void TearDown() override {
    encoder.reset();
    source.reset();
    device.reset();
    winapi::mf::clear_registered_transforms();
    PlatformTest::TearDown();
  }

  // Shared with the candidate, so it still holds inputs, output types and output calls after
  // encoding.
  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  test_support::HardwareCandidates candidates;
  platform_error::ComPtr<ID3D11Device> device;
  platform_error::ComPtr<ID3D11Texture2D> source;
  std::optional<H264Encoder> encoder;
};

// DrainComplete arrives after the usual pair; the counts show it adds nothing: the NeedInput is
// held for the next call, the one HaveOutput is consumed by the read, and the first input carries
// time 0.
TEST_F(AsyncOutputTest, EachEventKindIsCountedOnce) {
  TransformScript script = steady_script();
  script.events_after_input = {METransformHaveOutput, METransformNeedInput, METransformDrainComplete};
  start(script);
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().bytes, kFrame);
  EXPECT_EQ(encoder->state().pending_input_requests, 1u);
  EXPECT_EQ(encoder->state().pending_outputs, 0u);
  EXPECT_EQ(record->inputs.at(0).time, 0);
}

// The first call leaves one NeedInput pending; the second spends it at once, so only one GetEvent
// precedes ProcessInput, and the input time advances by one frame to 333'333.
TEST_F(AsyncOutputTest, RequestFromAnEarlierCallIsAnsweredWithoutWaiting) {
  start(steady_script());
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

// With no NeedInput ever queued the call gives up after at least two seconds; nothing was
// submitted, so the next sample time stays at 0.
TEST_F(AsyncOutputTest, TransformThatNeverAsksForInputTimesOutAndKeepsTheTime) {
  TransformScript script = steady_script();
  script.events_at_start = {};
  start(script);
  const auto started = std::chrono::steady_clock::now();
  auto frames = encode();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Hardware H.264 encoder never asked for input");
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_TRUE(record->inputs.empty());
  EXPECT_EQ(encoder->state().next_sample_time, 0);
}

// The first ProcessOutput reports a stream change with no data; the encoder sets one new output
// type and calls again for the same announcement, getting the frame on the second call.
TEST_F(AsyncOutputTest, StreamChangeIsFollowedByAnotherCallForTheSameAnnouncement) {
  TransformScript script = steady_script();
  script.outputs_by_input = {{{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0}, {S_OK, kFrame, 0}}};
  start(script);
  const std::size_t output_types = record->output_types.size();
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_EQ(record->output_calls_with_sample.size(), 2u);
  EXPECT_EQ(record->output_types.size(), output_types + 1);
}

// The frame comes back flagged as a format change; the encoder sets the transform's offered type
// (three attributes) before the read still yields the frame.
TEST_F(AsyncOutputTest, FormatChangeInStatusRenegotiatesBeforeReading) {
  TransformScript script = steady_script();
  script.outputs_by_input = {{{S_OK, kFrame, MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE}}};
  script.output_offers = {{MFVideoFormat_H264, 0x00000500000002D0}};
  start(script);
  const std::size_t output_types = record->output_types.size();
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  ASSERT_EQ(record->output_types.size(), output_types + 1);
  EXPECT_EQ(record->output_types.back().attribute_count, 3u);  // the offer, unchanged
}

// Need-more-input uses up one announcement, not two: the second announced
// output is still asked for.
TEST_F(AsyncOutputTest, NeedMoreInputUsesUpOneAnnouncement) {
  // Two announcements: the first ProcessOutput answers need-more-input, the second returns the
  // frame, and both are consumed, leaving none pending.
  TransformScript script = steady_script();
  script.events_after_input = {METransformHaveOutput, METransformHaveOutput, METransformNeedInput};
  script.outputs_by_input = {{{MF_E_TRANSFORM_NEED_MORE_INPUT, {}, 0}, {S_OK, kFrame, 0}}};
  start(script);
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_EQ(encoder->state().pending_outputs, 0u);
}

// With the provides-samples flag the encoder passes no sample of its own to ProcessOutput.
TEST_F(AsyncOutputTest, TransformThatProvidesSamplesIsGivenNone) {
  TransformScript script = steady_script();
  script.output_stream_flags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  start(script);
  auto frames = encode();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_EQ(record->output_calls_with_sample, (std::vector<bool>{false}));
}

// An output that cannot be read fails the call; its announcement is used
// up all the same, so the next call does not ask for it again.
TEST_F(AsyncOutputTest, UnreadableOutputFailsTheCallAndUsesUpItsAnnouncement) {
  // The read fails after ProcessOutput succeeded; the next call then makes exactly one more output
  // call, for its own frame only.
  start(steady_script());
  winapi::seams::inject_fault("IMFSample::ConvertToContiguousBuffer", E_FAIL);
  auto lost = encode();
  winapi::seams::reset();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Unable to read H.264 output sample: " +
                              platform_error::HresultError::from_hresult(E_FAIL).display());
  EXPECT_EQ(encoder->state().pending_outputs, 0u);
  const std::size_t output_calls = record->output_calls_with_sample.size();
  auto next = encode();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->size(), 1u);
  EXPECT_EQ(record->output_calls_with_sample.size(), output_calls + 1);
}

TEST_F(AsyncOutputTest, FailuresNameTheirStep) {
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
    // Each case rebuilds the encoder with only one registered candidate, so the fault hits a fresh
    // encoder rather than one already failed by the previous case.
    encoder.reset();
    winapi::mf::clear_registered_transforms();
    start(steady_script());
    // Armed after start, so only the encode call, never creation, sees the fault.
    winapi::seams::inject_fault(c.op, c.hr);
    auto frames = encode();
    winapi::seams::reset();
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.error);
  }
}

}  // namespace
}  // namespace mf_h264
