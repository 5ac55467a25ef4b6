// Construction of the encoder against scripted transforms: dimension checks,
// COM start, media types, codec tuning, streaming start and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/media_types.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"

namespace mf_h264 {
namespace {

using test_support::kProbeConfig;
using test_support::SoftwareTransformRegistration;
using test_support::TransformRecord;
using test_support::TransformScript;

// Each build registers the scripted software transform with the fixture's record, so a test can
// read what the transform saw after build returns. Tests that loop over cases replace record
// first, so one case's messages, types and release count are not mixed with the next.
class EncoderSetupTest : public test_support::PlatformTest {
 protected:
  // Builds an encoder on the scripted software transform; the output is kept.
  Result<H264Encoder> build(const EncoderConfig& config, TransformScript script = {},
                            bool with_device = true) {
    // The registration lives only while the encoder is built; the encoder made here keeps working
    // after it ends, and the shared record stays readable through the fixture's pointer.
    SoftwareTransformRegistration registration(std::move(script), record);
    // With with_device false an empty pointer is passed, so create_encoder gets a null device and
    // the encoder has no GPU scaler.
    auto device =
        with_device ? test_support::make_video_device() : platform_error::ComPtr<ID3D11Device>();
    auto created = test_support::create_encoder(config, device.get());
    // Each build overwrites output, so a test that builds several encoders checks the text of the
    // latest one only.
    output = std::move(created.output);
    return std::move(created.encoder);
  }

  // Exact-match search of the call log; it finds nothing unless start_call_log was called before
  // the build.
  bool logged(const std::string& entry) const {
    const auto log = winapi::seams::call_log();
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  // Hardware selection has tests of its own: here the software transform is
  // used at once, without the fallback line.
  test_support::ScopedEnvironment software_only{"TAMBRO_DISABLE_HW_ENCODER", ""};
  std::string output;
};

// Each config zeroes one of the four sizes, in the order capture width, capture height, encode
// width, encode height. All four must be refused with the same text before CoInitializeEx appears
// in the log, so the dimension check comes before COM is started.
TEST_F(EncoderSetupTest, ZeroDimensionFailsBeforeComIsTouched) {
  const EncoderConfig configs[] = {{0, 1080, 1280, 720, 4'000'000, 30},
                                   {1920, 0, 1280, 720, 4'000'000, 30},
                                   {1920, 1080, 0, 720, 4'000'000, 30},
                                   {1920, 1080, 1280, 0, 4'000'000, 30}};
  for (const EncoderConfig& config : configs) {
    // Logging restarts for each config, so the CoInitializeEx check below covers every one of
    // them.
    winapi::seams::start_call_log();
    auto encoder = build(config);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), "Media Foundation H.264 encoder needs non-zero dimensions");
    EXPECT_FALSE(logged("CoInitializeEx"));
  }
}

// NV12 textures need even sizes, so an odd encode size costs the scaler
// and the capture size is encoded; only the size actually encoded must be
// even.
TEST_F(EncoderSetupTest, OnlyTheSizeActuallyEncodedMustBeEven) {
  // An encode width of 1281 makes the scaler's NV12 texture creation fail. The encoder then drops
  // the scaler, says so in output, and encodes at the even capture width 1920.
  auto odd_encode = build({1920, 1080, 1281, 720, 4'000'000, 30});
  ASSERT_TRUE(odd_encode) << odd_encode.error();
  EXPECT_EQ(output.rfind("GPU video scaler unavailable (NV12 CreateTexture2D: ", 0), 0u) << output;
  EXPECT_NE(output.find("); encoding at capture size\n"), std::string::npos) << output;
  EXPECT_EQ(odd_encode->encode_width(), 1920u);

  // Only the capture width is odd here; the scaler produces the even 1280, so construction
  // succeeds.
  auto odd_capture = build({1921, 1080, 1280, 720, 4'000'000, 30});
  ASSERT_TRUE(odd_capture) << odd_capture.error();
  EXPECT_EQ(odd_capture->encode_width(), 1280u);

  // Both widths are odd: the scaler is dropped for 1281, and the fallback capture size 1921 is odd
  // too, so construction fails naming the capture size.
  auto both_odd = build({1921, 1080, 1281, 720, 4'000'000, 30});
  ASSERT_FALSE(both_odd);
  EXPECT_EQ(both_odd.error(),
            "Media Foundation H.264 encoder needs even dimensions, got 1921x1080");

  // Without a device there is no scaler: the capture size is encoded.
  auto no_device = build({1921, 1080, 1280, 720, 4'000'000, 30}, {}, /*with_device=*/false);
  // An even encode size does not help without a device, because the odd capture size 1921 is what
  // would be encoded.
  ASSERT_FALSE(no_device);
  EXPECT_EQ(no_device.error(),
            "Media Foundation H.264 encoder needs even dimensions, got 1921x1080");
}

// The ready line is the only output. sample_duration is in 100-nanosecond units: 10'000'000 / 30
// truncated to 333'333.
TEST_F(EncoderSetupTest, ProbeConfigurationAnnouncesItselfReady) {
  auto encoder = build(kProbeConfig);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(
      output,
      "MF H.264 encoder ready: Microsoft H.264 software MFT (1280x720 @ 30 fps, 4000 kbps)\n");
  // The fixture's environment setting keeps the hardware path out, so the software transform's
  // name and flag are reported.
  EXPECT_FALSE(encoder->is_hardware());
  EXPECT_EQ(encoder->state().sample_duration, 333'333);
}

TEST_F(EncoderSetupTest, WithoutDeviceEncodesAtCaptureSizeSilently) {
  // Without a device, capture 640x480 is encoded with no warning line, and the transform is never
  // sent SET_D3D_MANAGER.
  auto encoder = build({640, 480, 320, 240, 1'000'000, 30}, {}, /*with_device=*/false);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(output,
            "MF H.264 encoder ready: Microsoft H.264 software MFT (640x480 @ 30 fps, 1000 kbps)\n");
  EXPECT_EQ(std::count(record->messages.begin(), record->messages.end(), "SET_D3D_MANAGER"), 0);
}

// Without a scaler the transform must take the BGRA capture texture as it
// is: its own RGB32 offer will do; a transform that takes only YUV input is
// refused rather than fed mislabelled bytes.
TEST_F(EncoderSetupTest, WithoutScalerOnlyATransformTakingBgraInputIsUsed) {
  const std::string no_bgra =
      "GPU video scaler unavailable and the H.264 encoder takes no BGRA input: ";
  struct Case {
    bool device;  // a device without video support: the scaler's creation fails
    std::vector<GUID> accepted;
    std::string error;  // empty: constructed
  };
  // The first case has no device at all. The second has a device without video support, whose
  // ID3D11VideoDevice query fails with E_NOINTERFACE. Both accept only NV12 and fail with the
  // shared prefix plus the reason the scaler is missing. The third accepts RGB32 and constructs at
  // capture size.
  const Case cases[] = {
      {false, {MFVideoFormat_NV12}, no_bgra + "no Direct3D 11 device"},
      {true,
       {MFVideoFormat_NV12},
       no_bgra + "ID3D11VideoDevice: " +
           platform_error::HresultError::from_hresult(E_NOINTERFACE).display()},
      {true, {MFVideoFormat_RGB32}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh record per case, so released and input_types below count this case's transform only.
    record = std::make_shared<TransformRecord>();
    TransformScript script;
    script.accepted_input_subtypes = c.accepted;
    // Offers come in the order NV12, I420, RGB32, while accepted_input_subtypes decides which ones
    // the transform takes; without a scaler only the RGB32 offer can be used.
    script.input_offers = {
        {MFVideoFormat_NV12, 0}, {MFVideoFormat_I420, 0}, {MFVideoFormat_RGB32, 0}};
    // The registration is scoped to one loop pass, so each case constructs against its own script.
    SoftwareTransformRegistration registration(script, record);
    auto device = c.device ? test_support::make_video_device(/*video_support=*/false)
                           : platform_error::ComPtr<ID3D11Device>();
    auto created = test_support::create_encoder({640, 480, 320, 240, 1'000'000, 30}, device.get());
    output = std::move(created.output);
    const Result<H264Encoder>& encoder = created.encoder;
    if (c.error.empty()) {
      ASSERT_TRUE(encoder) << encoder.error();
      EXPECT_EQ(encoder->encode_width(), 640u);
      const auto& taken = record->input_types.back();
      EXPECT_EQ(taken.guids.at("SUBTYPE"), MFVideoFormat_RGB32);
      // FRAME_SIZE packs the width in the high 32 bits and the height in the low ones: 0x280 is
      // 640 and 0x1E0 is 480, the capture size.
      EXPECT_EQ(taken.values.at("FRAME_SIZE"), 0x00000280000001E0u);
      EXPECT_EQ(taken.answer, S_OK);
    } else {
      ASSERT_FALSE(encoder);
      EXPECT_EQ(encoder.error(), c.error);
      // A refused construction still releases the transform exactly once.
      EXPECT_EQ(record->released, 1);
    }
  }
}

// The ready line prints fps as configured and the bitrate divided by 1000 with truncation, so
// 1'999 gives 1 kbps and 999 gives 0. With fps 0 the line prints 0, yet sample_duration becomes
// 10'000'000, one second.
TEST_F(EncoderSetupTest, ReadyLineShowsConfiguredRateAndTruncatedKilobits) {
  struct Case {
    std::uint8_t fps;
    std::uint32_t bitrate;
    std::int64_t duration;
    const char* line;
  };
  const Case cases[] = {
      {0, 4'000'000, 10'000'000,
       "MF H.264 encoder ready: Microsoft H.264 software MFT (1280x720 @ 0 fps, 4000 kbps)\n"},
      {30, 1'999, 333'333,
       "MF H.264 encoder ready: Microsoft H.264 software MFT (1280x720 @ 30 fps, 1 kbps)\n"},
      {30, 999, 333'333,
       "MF H.264 encoder ready: Microsoft H.264 software MFT (1280x720 @ 30 fps, 0 kbps)\n"},
  };
  for (const Case& c : cases) {
    auto encoder = build({1920, 1080, 1280, 720, c.bitrate, c.fps});
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(output, c.line);
    EXPECT_EQ(encoder->state().sample_duration, c.duration);
  }
}

// The thread enters a single-threaded apartment first. The encoder is built and dropped inside it,
// and neither step may log CoUninitialize, so the thread's own CoUninitialize stays the only one
// and balances its CoInitializeEx. An ASSERT failure inside the lambda returns from the lambda
// only, so join still runs.
TEST_F(EncoderSetupTest, ThreadInAnotherApartmentConstructsAndNeverUninitializes) {
  // A fresh thread, so that no earlier test's apartment is in the way.
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    winapi::seams::start_call_log();
    {
      // The inner block destroys the encoder before the log is read, so its teardown calls are
      // included.
      auto encoder = build(kProbeConfig);
      ASSERT_TRUE(encoder) << encoder.error();
    }
    EXPECT_FALSE(logged("CoUninitialize"));
    CoUninitialize();
  }).join();
}

TEST_F(EncoderSetupTest, ComStartFailureShowsTheRawCode) {
  // When COM cannot start, the error carries the HRESULT as a hex code rather than a display text.
  winapi::seams::inject_fault("CoInitializeEx", E_OUTOFMEMORY);
  auto encoder = build(kProbeConfig);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error(), "Unable to initialize COM for MF: HRESULT(0x8007000E)");
}

TEST_F(EncoderSetupTest, MediaFoundationStartFailureUndoesComOnce) {
  // The fault is injected before logging starts. The check below wants exactly one CoUninitialize,
  // the one undoing the successful CoInitializeEx, and none from teardown.
  winapi::seams::inject_fault("MFStartup", E_FAIL);
  winapi::seams::start_call_log();
  auto encoder = build(kProbeConfig);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().rfind("Unable to start Media Foundation: ", 0), 0u) << encoder.error();
  const auto log = winapi::seams::call_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "CoUninitialize"), 1);
}

TEST_F(EncoderSetupTest, MediaTypesAreSentAsBuilt) {
  auto encoder = build(kProbeConfig);
  ASSERT_TRUE(encoder) << encoder.error();
  // Exactly one output type and one input type were set, so construction took the built types
  // without a fallback.
  ASSERT_EQ(record->output_types.size(), 1u);
  ASSERT_EQ(record->input_types.size(), 1u);

  const auto& output_type = record->output_types[0];
  EXPECT_EQ(output_type.guids.at("MAJOR_TYPE"), MFMediaType_Video);
  EXPECT_EQ(output_type.guids.at("SUBTYPE"), MFVideoFormat_H264);
  // 0x500 is 1280 and 0x2D0 is 720 in the width-high, height-low packing; FRAME_RATE packs 30 over
  // 1 the same way.
  EXPECT_EQ(output_type.values.at("FRAME_SIZE"), 0x00000500000002D0u);
  EXPECT_EQ(output_type.values.at("FRAME_RATE"), 0x0000001E00000001u);
  EXPECT_EQ(output_type.values.at("PIXEL_ASPECT_RATIO"), 0x0000000100000001u);
  EXPECT_EQ(output_type.values.at("INTERLACE_MODE"), 2u);
  EXPECT_EQ(output_type.values.at("AVG_BITRATE"), 4'000'000u);
  EXPECT_EQ(output_type.values.at("COMPRESSED"), 1u);
  EXPECT_EQ(output_type.values.at("FIXED_SIZE_SAMPLES"), 0u);
  EXPECT_EQ(output_type.values.at("ALL_SAMPLES_INDEPENDENT"), 0u);
  EXPECT_EQ(output_type.values.at("MPEG2_PROFILE"), 66u);
  // The eleven attributes checked above make up the whole count, so nothing else is set on the
  // output type.
  EXPECT_EQ(output_type.attribute_count, 11u);

  const auto& input_type = record->input_types[0];
  EXPECT_EQ(input_type.guids.at("SUBTYPE"), MFVideoFormat_NV12);
  EXPECT_EQ(input_type.values.at("FRAME_SIZE"), 0x00000500000002D0u);
  EXPECT_EQ(input_type.values.at("FIXED_SIZE_SAMPLES"), 1u);
  // NV12 takes 1.5 bytes per pixel: 1280 * 720 * 3 / 2 = 1'382'400. The stride is one byte per
  // pixel, 1280.
  EXPECT_EQ(input_type.values.at("SAMPLE_SIZE"), 1'382'400u);
  EXPECT_EQ(input_type.values.at("DEFAULT_STRIDE"), 1280u);
  EXPECT_EQ(input_type.attribute_count, 9u);
}

// The rate and GOP arithmetic has its own table (size_arithmetic_test); one
// rate off the probe's shows that both media types and the GOP property take
// it from the configuration.
TEST_F(EncoderSetupTest, FrameRateAndGopFollowFps) {
  // 255 is the largest fps a std::uint8_t holds. Both types carry 255/1, and the fifth codec
  // property, the GOP size, is 765, three times the rate.
  auto encoder = build({1920, 1080, 1280, 720, 4'000'000, 255});
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(record->output_types.at(0).values.at("FRAME_RATE"), 0x000000FF00000001u);
  EXPECT_EQ(record->input_types.at(0).values.at("FRAME_RATE"), 0x000000FF00000001u);
  ASSERT_EQ(record->properties.size(), 5u);
  EXPECT_EQ(record->properties[4].property, CODECAPI_AVEncMPVGOPSize);
  EXPECT_EQ(record->properties[4].value, 765u);
}

// The built type is refused once. Of the offers, the I420 one is passed over and the NV12 one,
// offered at 0x100 by 0x100, is taken with its frame size and rate overwritten from the
// configuration.
TEST_F(EncoderSetupTest, RefusedBuiltInputTypeFallsBackToOfferedNv12) {
  TransformScript script;
  script.set_input_type_results = {MF_E_INVALIDMEDIATYPE};
  script.input_offers = {{MFVideoFormat_I420, 0}, {MFVideoFormat_NV12, 0x0000010000000100}};
  auto encoder = build(kProbeConfig, script);
  ASSERT_TRUE(encoder) << encoder.error();
  // Two input types are recorded: the refused built one and the adapted offer.
  ASSERT_EQ(record->input_types.size(), 2u);
  const auto& adapted = record->input_types[1];
  EXPECT_EQ(adapted.guids.at("SUBTYPE"), MFVideoFormat_NV12);
  EXPECT_EQ(adapted.values.at("FRAME_SIZE"), 0x00000500000002D0u);
  EXPECT_EQ(adapted.values.at("FRAME_RATE"), 0x0000001E00000001u);
  EXPECT_EQ(adapted.values.count("SAMPLE_SIZE"), 0u);  // nothing else of the offer changed
}

// With only an I420 offer the search runs out and passes on MF_E_NO_MORE_TYPES. With two NV12
// offers refused in turn with E_FAIL and E_ACCESSDENIED, the error names the last refusal.
TEST_F(EncoderSetupTest, FallbackSearchReportsItsOutcome) {
  const std::string no_more_types =
      platform_error::HresultError::from_hresult(MF_E_NO_MORE_TYPES).display();
  const std::string second_refusal =
      platform_error::HresultError::from_hresult(E_ACCESSDENIED).display();
  struct Case {
    std::vector<HRESULT> answers;
    std::vector<test_support::OfferedType> offers;
    std::string error;
  };
  const Case cases[] = {
      {{MF_E_INVALIDMEDIATYPE},
       {{MFVideoFormat_I420, 0}},
       "SetInputType rejected and no NV12 input type available: " + no_more_types},
      {{MF_E_INVALIDMEDIATYPE, E_FAIL, E_ACCESSDENIED},
       {{MFVideoFormat_NV12, 0}, {MFVideoFormat_NV12, 0}},
       "SetInputType (available NV12): " + second_refusal},
  };
  for (const Case& c : cases) {
    record = std::make_shared<TransformRecord>();
    TransformScript script;
    script.set_input_type_results = c.answers;
    script.input_offers = c.offers;
    auto encoder = build(kProbeConfig, script);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), c.error);
  }
}

// With an output offer, the renegotiated type is the offer as given: 640x360 with its three
// attributes. Without one, the configured eleven-attribute type at 1280x720 is built. The state
// borrows the encoder's transform and is given the size, rate and bitrate that type is built from.
TEST_F(EncoderSetupTest, StreamChangeRenegotiationTakesTheOfferOrTheConfiguredType) {
  for (bool offers : {true, false}) {
    TransformScript script;
    if (offers) script.output_offers = {{MFVideoFormat_H264, 0x0000028000000168}};
    auto encoder = build(kProbeConfig, script);
    ASSERT_TRUE(encoder) << encoder.error();
    // Renegotiate on a state that borrows the encoder's transform.
    EncoderState state;
    state.transform = encoder->state().transform;
    state.encode_width = 1280;
    state.encode_height = 720;
    state.fps = 30;
    state.bitrate = 4'000'000;
    ASSERT_TRUE(renegotiate_output_type(state));
    const auto& renegotiated = record->output_types.back();
    EXPECT_EQ(renegotiated.values.at("FRAME_SIZE"),
              offers ? 0x0000028000000168u : 0x00000500000002D0u);
    EXPECT_EQ(renegotiated.attribute_count, offers ? 3u : 11u);
    state.transform.reset();
    // A new record, so the second pass's output_types.back() is its own renegotiation.
    record = std::make_shared<TransformRecord>();
  }
}

// The refused AVLowLatencyMode write yields one warning line ahead of the ready line, two lines in
// all. The other writes still follow, and the record keeps all five attempts, rate control mode 0
// and the B-picture count among them.
TEST_F(EncoderSetupTest, RefusedPropertyIsReportedOnceAndTheOthersAreStillWritten) {
  TransformScript script;
  script.refused_properties = {CODECAPI_AVLowLatencyMode};
  auto encoder = build(kProbeConfig, script);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(
      output.rfind("MF H.264 codec property AVLowLatencyMode was not applied: " +
                       platform_error::HresultError::from_hresult(E_INVALIDARG).display() + "\n",
                   0),
      0u)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
  ASSERT_EQ(record->properties.size(), 5u);
  EXPECT_EQ(record->properties[0].type, VT_BOOL);
  EXPECT_EQ(record->properties[1].property, CODECAPI_AVEncCommonLowLatency);
  EXPECT_EQ(record->properties[2].property, CODECAPI_AVEncCommonRateControlMode);
  EXPECT_EQ(record->properties[2].value, 0u);
  EXPECT_EQ(record->properties[3].property, CODECAPI_AVEncMPVDefaultBPictureCount);
}

// Without ICodecAPI the warning line comes first and no property is written, yet construction
// succeeds.
TEST_F(EncoderSetupTest, TransformWithoutCodecApiIsReportedOnce) {
  TransformScript script;
  script.codec_api = false;
  auto encoder = build(kProbeConfig, script);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(
      output.rfind("MF H.264 encoder does not expose ICodecAPI; low-latency tuning skipped\n", 0),
      0u);
  EXPECT_TRUE(record->properties.empty());
}

// Without flags the size follows 1.5 bytes per encode pixel: 1280x720 gets 1'382'400, while 64x64
// would need 6'144 yet gets 131'072. With flag 0x200 the reported size 3'000'000 is used as is.
// Flag 0x100 marks the transform as providing samples. 65'536 squared times 1.5 exceeds 32 bits
// and is held at 2'147'483'647.
TEST_F(EncoderSetupTest, OutputBufferSizeAndSampleOwnership) {
  struct Case {
    EncoderConfig config;
    DWORD flags;
    DWORD size;
    std::uint32_t expected_size;
    bool provides;
  };
  const Case cases[] = {
      {{64, 64, 64, 64, 1'000'000, 30}, 0, 0, 131'072, false},
      {{1280, 720, 1280, 720, 4'000'000, 30}, 0, 0, 1'382'400, false},
      {{1280, 720, 1280, 720, 4'000'000, 30}, 0x200, 3'000'000, 3'000'000, false},
      {{1280, 720, 1280, 720, 4'000'000, 30}, 0x100, 0, 1'382'400, true},
      {{65'536, 65'536, 65'536, 65'536, 1'000'000, 30}, 0, 0, 2'147'483'647, false},
  };
  for (const Case& c : cases) {
    TransformScript script;
    script.output_stream_flags = c.flags;
    script.output_stream_size = c.size;
    // No device, so no scaler textures are made at these sizes, the 65'536-wide one included.
    auto encoder = build(c.config, script, /*with_device=*/false);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(encoder->state().output_buffer_size, c.expected_size);
    EXPECT_EQ(encoder->state().transform_provides_samples, c.provides);
  }
}

// When BEGIN_STREAMING is refused, construction fails yet still sends END_OF_STREAM, then
// END_STREAMING, before the transform is released, and undoes COM once.
TEST_F(EncoderSetupTest, RefusedBeginStreamingStillEndsTheStreamBeforeRelease) {
  TransformScript script;
  script.message_results[MFT_MESSAGE_NOTIFY_BEGIN_STREAMING] = E_FAIL;
  winapi::seams::start_call_log();
  auto encoder = build(kProbeConfig, script);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().rfind("Unable to begin Media Foundation H.264 streaming: ", 0), 0u);
  auto log = winapi::seams::call_log();
  auto end_of_stream =
      std::find(log.begin(), log.end(), "IMFTransform::ProcessMessage(END_OF_STREAM)");
  auto end_streaming =
      std::find(log.begin(), log.end(), "IMFTransform::ProcessMessage(END_STREAMING)");
  auto released = std::find(log.begin(), log.end(), "scripted transform released");
  EXPECT_LT(end_of_stream, end_streaming);
  EXPECT_LT(end_streaming, released);
  EXPECT_NE(released, log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "CoUninitialize"), 1);
}

// Clearing the messages after construction leaves only what teardown sends: exactly END_OF_STREAM
// and END_STREAMING, then a single release.
TEST_F(EncoderSetupTest, DroppingAnEncoderSendsExactlyTheTwoClosingMessages) {
  {
    auto encoder = build(kProbeConfig);
    ASSERT_TRUE(encoder) << encoder.error();
    record->messages.clear();
  }
  EXPECT_EQ(record->messages, (std::vector<std::string>{"END_OF_STREAM", "END_STREAMING"}));
  EXPECT_EQ(record->released, 1);
}

TEST_F(EncoderSetupTest, MovedEncoderIsTornDownOnce) {
  auto encoder = build(kProbeConfig);
  ASSERT_TRUE(encoder) << encoder.error();
  record->messages.clear();
  {
    // The moved-to encoder now owns the transform, so its destruction sends the two closing
    // messages and the moved-from one sends none.
    H264Encoder moved = std::move(*encoder);
    EXPECT_EQ(moved.name(), "Microsoft H.264 software MFT");
  }
  EXPECT_EQ(record->messages.size(), 2u);
  // A moved-from encoder answers encode with an error.
  auto used = encoder->encode(nullptr, false);
  ASSERT_FALSE(used);
}

}  // namespace
}  // namespace mf_h264
