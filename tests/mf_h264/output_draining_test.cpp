// Taking output out of the transform: the synchronous drain, and for an
// asynchronous (hardware) transform the event pump, the wait for input
// requests and the drain of announced outputs; reading an output sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/output_draining.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "winapi/com/com_object.hpp"
#include "winapi/mf/mf_extensions.hpp"
#include "winapi/seams/kernel_seams.hpp"

namespace mf_h264 {
namespace {

using test_support::kProbeConfig;
using test_support::OutputAnswer;
using test_support::TransformRecord;
using test_support::TransformScript;
using Bytes = std::vector<std::uint8_t>;

const Bytes kIdrFrame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
const Bytes kFrame = {0, 0, 0, 1, 0x41, 0x9A};
constexpr LONGLONG kNanosPerSecond = 1'000'000'000;
constexpr LONGLONG kHalfMillisecondNanos = 500'000;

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

  // The encoder on `script` as the one hardware candidate; on a device
  // without video support there is no scaler and the capture texture itself
  // goes in.
  void start_async(TransformScript script, bool video_support = true) {
    candidates.add(u"Scripted GPU Encoder", std::move(script), record);
    start_encoder(video_support);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(encoder->is_hardware());
  }

  Result<std::vector<EncodedFrame>> encode() { return encoder->encode(source.get(), false); }

  long count_in_log(const std::string& entry) const {
    const auto log = winapi::seams::call_log();
    return std::count(log.begin(), log.end(), entry);
  }

  long count_with_prefix(const std::string& prefix) const {
    const auto log = winapi::seams::call_log();
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& entry) { return entry.starts_with(prefix); });
  }

  // The performance counter, in nanoseconds on this platform layer.
  static LONGLONG counter() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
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
  void start_encoder(bool video_support = true) {
    device = test_support::make_video_device(video_support);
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
      {},                                                             // need more input at once
      {{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0}, {S_OK, kIdrFrame, 0}},  // new type, then the frame
      {{S_OK, {}, 0}, {S_OK, kFrame, 0}},                             // empty buffer, then a frame
      {{E_UNEXPECTED, {}, 0}},                                        // a real failure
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

// Output without end, or a stream change without end, would hang encode.
TEST_F(OutputDrainingTest, SynchronousDrainThatNeverEndsFailsTheFrame) {
  for (const OutputAnswer& endless :
       {OutputAnswer{S_OK, kFrame, 0}, OutputAnswer{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0}}) {
    SCOPED_TRACE(endless.hr);
    stop();
    record = std::make_shared<TransformRecord>();
    TransformScript script;
    script.answer_when_empty = endless;
    start_sync(script);
    auto frames = encode();
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(),
              "Unable to drain Media Foundation H.264 output: no end after 64 output calls");
    EXPECT_EQ(record->output_calls_with_sample.size(), 64u);
  }
}

// A synchronous transform still holding the slot due next is waited for
// like an asynchronous one, within the same bound and on a poll timer that
// is made only then: the encoder built none for it.
TEST_F(OutputDrainingTest, SynchronousTransformHoldingTheNextSlotFailsTheFrameAfterTheBound) {
  winapi::seams::ScopedVirtualTime virtual_time;
  TransformScript script;
  script.hold_inputs = 4;
  start_sync(script);
  EXPECT_FALSE(encoder->state().poll_timer);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(encode());
  winapi::seams::start_call_log();
  const LONGLONG started = counter();
  auto fourth = encode();
  const LONGLONG waited = counter() - started;
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "H.264 encoder never let go of the GPU scaler slot due next");
  EXPECT_EQ(record->inputs.size(), 3u);
  EXPECT_GT(waited, 2 * kNanosPerSecond);
  EXPECT_LE(waited, 2 * kNanosPerSecond + kHalfMillisecondNanos);
  EXPECT_EQ(count_in_log("CreateWaitableTimerExW(0x2)"), 1);
  EXPECT_EQ(count_in_log("SetWaitableTimer(-5000)"), 4001);
  EXPECT_TRUE(encoder->state().poll_timer);
}

// ---------------------------------------------------------------------------
// Asynchronous transforms

TEST_F(OutputDrainingTest, EachEventKindIsCountedOnce) {
  TransformScript script = steady_script();
  script.events_after_input = {METransformHaveOutput, METransformNeedInput,
                               METransformDrainComplete};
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

// On the virtual clock the 2-second wait takes no real time; each poll asks
// its timer for half a millisecond, so the limit is passed after 4,001.
TEST_F(OutputDrainingTest, TransformThatNeverAsksForInputTimesOutAndKeepsTheTime) {
  winapi::seams::ScopedVirtualTime virtual_time;
  TransformScript script = steady_script();
  script.events_at_start = {};
  start_async(script);
  winapi::seams::start_call_log();
  const LONGLONG started = counter();
  auto frames = encode();
  const LONGLONG waited = counter() - started;
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Hardware H.264 encoder never asked for input");
  EXPECT_GT(waited, 2 * kNanosPerSecond);
  EXPECT_LE(waited, 2 * kNanosPerSecond + kHalfMillisecondNanos);
  EXPECT_EQ(count_in_log("SetWaitableTimer(-5000)"), 4001);
  EXPECT_EQ(count_in_log("WaitForSingleObject(INFINITE)"), 4001);
  EXPECT_EQ(count_with_prefix("SetWaitableTimer"), 4001) << "every poll asks for 0.5 ms";
  EXPECT_TRUE(record->inputs.empty());
  EXPECT_EQ(encoder->state().next_sample_time, 0);
}

// Hardware transforms have refused input right after asking for it: the
// same sample waits for the next request, at the same time, within the
// input wait's bound (on the virtual clock: no real time).
TEST_F(OutputDrainingTest, InputRefusedAfterARequestIsRetriedOnTheNextRequest) {
  winapi::seams::ScopedVirtualTime virtual_time;
  struct Case {
    std::vector<HRESULT> answers;
    HRESULT then;
    std::string error;  // empty: the frame goes in
  };
  const Case cases[] = {
      {{MF_E_NOTACCEPTING}, S_OK, ""},
      {{},
       MF_E_NOTACCEPTING,
       "Hardware H.264 encoder kept refusing input: " +
           platform_error::HresultError::from_hresult(MF_E_NOTACCEPTING).display()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    stop();
    record = std::make_shared<TransformRecord>();
    TransformScript script = steady_script();
    script.process_input_results = c.answers;
    script.process_input_default = c.then;
    script.events_after_refused_input = {METransformNeedInput};
    start_async(script);
    const LONGLONG started = counter();
    auto frames = encode();
    const LONGLONG waited = counter() - started;
    if (c.error.empty()) {
      ASSERT_TRUE(frames) << frames.error();
      EXPECT_EQ(frames->size(), 1u);
      ASSERT_EQ(record->inputs.size(), 2u);
      EXPECT_EQ(record->inputs[1].time, 0);
      EXPECT_EQ(encoder->state().next_sample_time, 333'333);
    } else {
      ASSERT_FALSE(frames);
      EXPECT_EQ(frames.error(), c.error);
      EXPECT_GT(record->inputs.size(), 1u);
      EXPECT_EQ(encoder->state().next_sample_time, 0);
      // The retries share the input wait's one bound.
      EXPECT_GT(waited, 2 * kNanosPerSecond);
      EXPECT_LE(waited, 2 * kNanosPerSecond + kHalfMillisecondNanos);
    }
  }
}

// A hardware transform that queues up to four converted frames before it
// emits any: with a ring of three slots each frame must still come out with
// its own picture, in order, not with a newer one converted over it.
TEST_F(OutputDrainingTest, TransformHoldingFourFramesGetsEachItsOwnPicture) {
  TransformScript script = test_support::async_hardware_script();
  script.events_at_start = {METransformNeedInput};
  script.events_after_input = {METransformNeedInput};
  script.hold_inputs = 4;
  start_async(script);
  platform_error::ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.put());
  std::vector<std::uint8_t> emitted;  // the first byte each output shows
  for (int i = 0; i < 7; ++i) {
    const std::vector<std::uint8_t> grey(std::size_t{1920} * 1080 * 4,
                                         static_cast<std::uint8_t>(30 * i));
    context->UpdateSubresource(source.get(), 0, nullptr, grey.data(), 1920 * 4, 0);
    auto frames = encode();
    ASSERT_TRUE(frames) << frames.error();
    for (const EncodedFrame& frame : *frames) emitted.push_back(frame.bytes.back());
  }
  ASSERT_GE(emitted.size(), 4u);
  std::set<std::uint8_t> pictures;
  for (std::size_t i = 0; i < 4; ++i) {
    // As the transform saw the frame when it took it.
    const std::uint8_t submitted = record->inputs.at(i).leading_bytes.at(0);
    pictures.insert(submitted);
    EXPECT_EQ(emitted[i], submitted) << i;
  }
  EXPECT_EQ(pictures.size(), 4u);
}

// The wait for a held slot has the input wait's bound and sleeps on its
// timer: on the virtual clock it takes no real time.
TEST_F(OutputDrainingTest, TransformThatNeverLetsGoOfASlotFailsTheFrame) {
  winapi::seams::ScopedVirtualTime virtual_time;
  TransformScript script = test_support::async_hardware_script();
  script.events_at_start = {METransformNeedInput};
  script.events_after_input = {METransformNeedInput};
  script.hold_inputs = 4;
  script.idle_polls_to_emit = ~0u;
  start_async(script);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(encode());
  winapi::seams::start_call_log();
  const LONGLONG started = counter();
  auto fourth = encode();
  const LONGLONG waited = counter() - started;
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "H.264 encoder never let go of the GPU scaler slot due next");
  EXPECT_EQ(record->inputs.size(), 3u);
  EXPECT_EQ(encoder->state().next_sample_time, 3 * 333'333);
  EXPECT_GT(waited, 2 * kNanosPerSecond);
  EXPECT_LE(waited, 2 * kNanosPerSecond + kHalfMillisecondNanos);
  EXPECT_EQ(count_in_log("SetWaitableTimer(-5000)"), 4001);
}

// Without a scaler the caller's texture is what the transform holds, and
// the caller draws the next frame into it as soon as encode() returns: each
// call waits until the transform has let go of it, so a transform that
// reads its inputs late still encodes every frame from its own picture.
TEST_F(OutputDrainingTest, WithoutScalerEachFrameIsReadBeforeTheCallerDrawsTheNext) {
  TransformScript script = test_support::async_hardware_script();
  script.events_at_start = {METransformNeedInput};
  script.events_after_input = {METransformNeedInput};
  script.hold_inputs = 2;
  start_async(script, /*video_support=*/false);
  ASSERT_FALSE(encoder->state().scaler);
  platform_error::ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.put());
  const std::vector<std::uint8_t> greys = {30, 60, 90, 120};
  std::vector<std::uint8_t> emitted;  // the first byte each output shows
  for (const std::uint8_t grey : greys) {
    const std::vector<std::uint8_t> picture(std::size_t{1920} * 1080 * 4, grey);
    context->UpdateSubresource(source.get(), 0, nullptr, picture.data(), 1920 * 4, 0);
    auto frames = encode();
    ASSERT_TRUE(frames) << frames.error();
    for (const EncodedFrame& frame : *frames) emitted.push_back(frame.bytes.back());
  }
  // Each read while its call lasted, so each handed out within it.
  EXPECT_EQ(emitted, greys);
}

TEST_F(OutputDrainingTest, WithoutScalerATransformThatNeverLetsGoOfTheCaptureTextureFailsTheFrame) {
  winapi::seams::ScopedVirtualTime virtual_time;
  TransformScript script = test_support::async_hardware_script();
  script.events_at_start = {METransformNeedInput};
  script.events_after_input = {METransformNeedInput};
  script.hold_inputs = 2;
  script.idle_polls_to_emit = ~0u;
  start_async(script, /*video_support=*/false);
  const LONGLONG started = counter();
  auto frames = encode();
  const LONGLONG waited = counter() - started;
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "H.264 encoder never let go of the capture texture");
  EXPECT_EQ(record->inputs.size(), 1u);
  EXPECT_GT(waited, 2 * kNanosPerSecond);
  EXPECT_LE(waited, 2 * kNanosPerSecond + kHalfMillisecondNanos);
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

// An output that cannot be read fails the call; its announcement is used
// up all the same, so the next call does not ask for it again.
TEST_F(OutputDrainingTest, UnreadableOutputFailsTheCallAndUsesUpItsAnnouncement) {
  start_async(steady_script());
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

// Output announced without end, or a stream change without end, would hang
// encode.
TEST_F(OutputDrainingTest, AsynchronousDrainThatNeverEndsFailsTheFrame) {
  TransformScript endless_output = steady_script();
  endless_output.answer_when_empty = OutputAnswer{S_OK, kFrame, 0};
  endless_output.events_after_output = {METransformHaveOutput};
  TransformScript endless_change = steady_script();
  endless_change.output_per_input.clear();
  endless_change.answer_when_empty = OutputAnswer{MF_E_TRANSFORM_STREAM_CHANGE, {}, 0};
  for (const TransformScript& script : {endless_output, endless_change}) {
    stop();
    record = std::make_shared<TransformRecord>();
    start_async(script);
    auto frames = encode();
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(),
              "Unable to drain hardware H.264 output: no end after 64 output calls");
    EXPECT_EQ(record->output_calls_with_sample.size(), 64u);
  }
}

// Shutdown breaks the references an asynchronous transform's event queue
// holds; it comes after the stream has ended and before the last release.
TEST_F(OutputDrainingTest, TeardownShutsTheTransformDownAfterEndingTheStream) {
  for (bool offers_shutdown : {true, false}) {
    SCOPED_TRACE(offers_shutdown);
    stop();
    record = std::make_shared<TransformRecord>();
    TransformScript script = steady_script();
    script.shutdown = offers_shutdown;
    start_async(script);
    ASSERT_TRUE(encode());
    winapi::seams::start_call_log();
    encoder.reset();
    const auto log = winapi::seams::call_log();
    const auto end_streaming =
        std::find(log.begin(), log.end(), "IMFTransform::ProcessMessage(END_STREAMING)");
    const auto shutdown = std::find(log.begin(), log.end(), "IMFShutdown::Shutdown");
    const auto released = std::find(log.begin(), log.end(), "scripted transform released");
    ASSERT_NE(released, log.end());
    EXPECT_EQ(record->shut_down, offers_shutdown ? 1 : 0);
    if (offers_shutdown) {
      EXPECT_LT(end_streaming, shutdown);
      EXPECT_LT(shutdown, released);
    }
  }
}

// An empty event queue, a transform without stream identifiers: outcomes
// that must leave nothing behind for the next reported error.
TEST_F(OutputDrainingTest, ReportedErrorCarriesNoInformationLeftByAnIgnoredCall) {
  (void)SetErrorInfo(0, nullptr);
  const std::string own = "Unable to push frame into hardware H.264 encoder: " +
                          platform_error::HresultError::from_hresult(E_FAIL).display();
  TransformScript script = steady_script();
  script.leave_error_info = u"left by an ignored call";
  script.stream_ids = false;
  start_async(script);
  ASSERT_TRUE(encode());
  winapi::seams::inject_fault("IMFTransform::ProcessInput", E_FAIL);
  auto failed = encode();
  winapi::seams::reset();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), own);
}

TEST_F(OutputDrainingTest, FailuresNameTheirStep) {
  struct Case {
    const char* op;
    HRESULT hr;
    std::string error;
  };
  const std::string failed = platform_error::HresultError::from_hresult(E_FAIL).display();
  const Case cases[] = {
      {"IMFMediaEventGenerator::GetEvent", E_FAIL,
       "Hardware H.264 encoder event queue failed: " + failed},
      {"IMFTransform::ProcessInput", E_FAIL,
       "Unable to push frame into hardware H.264 encoder: " + failed},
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

// ---------------------------------------------------------------------------
// The input wait's poll timer

// The timer is made once, at construction, and closed at teardown after
// the event queue is released.
TEST_F(OutputDrainingTest, PollTimerIsHighResolutionAndLivesAsLongAsTheEncoder) {
  winapi::seams::start_call_log();
  start_async(steady_script());
  EXPECT_EQ(count_with_prefix("CreateWaitableTimerExW"), 1);
  EXPECT_EQ(count_in_log("CreateWaitableTimerExW(0x2)"), 1);
  EXPECT_EQ(count_with_prefix("timeBeginPeriod"), 0);
  EXPECT_FALSE(encoder->state().poll_timer.raised_system_tick());
  ASSERT_TRUE(encode());
  winapi::seams::start_call_log();
  encoder.reset();
  const auto log = winapi::seams::call_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "CloseHandle"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "timeEndPeriod(1)"), 0);
}

// Where the high-resolution flag is refused (Windows before 10 version
// 1803), a plain timer serves, with the system tick raised to 1 ms for as
// long as the encoder lives.
TEST_F(OutputDrainingTest, RefusedHighResolutionTimerFallsBackToAFinerSystemTick) {
  winapi::seams::ScopedHighResolutionTimersRefused old_windows;
  winapi::seams::ScopedVirtualTime virtual_time;
  winapi::seams::start_call_log();
  TransformScript script = steady_script();
  script.events_at_start = {};
  start_async(script);
  const auto created = winapi::seams::call_log();
  const std::vector<std::string> timer_calls = {"CreateWaitableTimerExW(0x2)", "timeBeginPeriod(1)",
                                                "CreateWaitableTimerExW(0x0)"};
  std::vector<std::string> seen;
  std::copy_if(created.begin(), created.end(), std::back_inserter(seen), [](const std::string& e) {
    return e.starts_with("CreateWaitableTimerExW") || e.starts_with("time");
  });
  EXPECT_EQ(seen, timer_calls);
  EXPECT_TRUE(encoder->state().poll_timer.raised_system_tick());

  // The plain timer still sleeps, one 1 ms tick per poll: the limit holds.
  auto frames = encode();
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Hardware H.264 encoder never asked for input");

  winapi::seams::start_call_log();
  encoder.reset();
  const auto log = winapi::seams::call_log();
  const auto closed = std::find(log.begin(), log.end(), "CloseHandle");
  const auto tick_back = std::find(log.begin(), log.end(), "timeEndPeriod(1)");
  ASSERT_NE(closed, log.end());
  ASSERT_NE(tick_back, log.end());
  EXPECT_LT(closed, tick_back);
}

TEST_F(OutputDrainingTest, NoTimerAtAllIsAConstructionError) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "high resolution refused, plain timer fails" : "every timer fails");
    std::optional<winapi::seams::ScopedHighResolutionTimersRefused> old_windows;
    if (refused) {
      old_windows.emplace();
      winapi::seams::inject_fault("CreateWaitableTimerExW", E_OUTOFMEMORY, 2);  // the plain one
    } else {
      winapi::seams::inject_fault("CreateWaitableTimerExW", E_FAIL, 0);
    }
    candidates.add(u"Scripted GPU Encoder", steady_script(), record);
    device = test_support::make_video_device();
    auto created = test_support::create_encoder(kProbeConfig, device.get());
    winapi::seams::reset();
    ASSERT_FALSE(created.encoder);
    EXPECT_EQ(created.encoder.error(),
              refused ? "Unable to create the input poll timer: There is not enough "
                        "memory to finish this operation. (0x8007000E)"
                      : "Unable to create the input poll timer: Unspecified failure (0x80004005)");
    stop();
  }
}

// A timer that cannot be waited on ends the call with an error instead of
// turning the wait into a busy loop.
TEST_F(OutputDrainingTest, FailedWaitEndsTheCall) {
  TransformScript script = steady_script();
  script.events_at_start = {};
  start_async(script);
  for (const char* op : {"SetWaitableTimer", "WaitForSingleObject"}) {
    winapi::seams::inject_fault(op, E_ACCESSDENIED);
    auto frames = encode();
    winapi::seams::reset();
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), std::string("Hardware H.264 encoder input wait failed: ") + op +
                                  ": Access was denied. (0x80070005)");
  }
}

// ---------------------------------------------------------------------------
// Reading an output sample's bytes: a buffer that locks without handing out
// its data is a failed read, never a frame made up of zeros.

// A buffer that reports bytes but locks without a data pointer.
class PointerlessBuffer final : public winapi::ComObject<IMFMediaBuffer> {
 public:
  static constexpr DWORD kLength = 64;

  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (data != nullptr) *data = nullptr;
    if (max_length != nullptr) *max_length = kLength;
    if (current_length != nullptr) *current_length = kLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    *length = kLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    *length = kLength;
    return S_OK;
  }
};

class ReadSampleBytesTest : public test_support::PlatformTest {};

TEST_F(ReadSampleBytesTest, LockWithoutDataPointerIsAFailedRead) {
  auto buffer =
      platform_error::ComPtr<IMFMediaBuffer>::adopt(winapi::make_com_object<PointerlessBuffer>());
  platform_error::ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);

  auto bytes = read_sample_bytes(sample.get());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code(), E_POINTER);
}

}  // namespace
}  // namespace mf_h264
