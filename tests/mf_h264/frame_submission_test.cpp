// Frames through the encoder on scripted synchronous transforms: sample
// times, key-frame requests, refusals and failures on the way in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"

namespace mf_h264 {
namespace {

using test_support::TransformRecord;
using test_support::TransformScript;
using Bytes = std::vector<std::uint8_t>;

using test_support::kProbeConfig;
// Byte strings the scripted transform hands back as output; tests compare encoded frames against
// them unchanged.
const Bytes kIdrFrame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
const Bytes kSliceFrame = {0, 0, 0, 1, 0x41, 0x9A};

// start builds the encoder and a BGRA source texture at capture size. When the encoder has no
// device, the texture comes from a spare device, so a source always exists. TearDown drops the
// encoder before the texture and the devices, and all of them before the base class's TearDown.
class FrameSubmissionTest : public test_support::PlatformTest {
 protected:
  // ASSERT_TRUE in this void helper returns from start only, not from the calling test.
  void start(TransformScript script, EncoderConfig config = kProbeConfig, bool with_device = true) {
    test_support::SoftwareTransformRegistration registration(std::move(script), record);
    if (with_device) device = test_support::make_video_device();
    auto created = test_support::create_encoder(config, device.get());
    ASSERT_TRUE(created.encoder) << created.encoder.error();
    encoder.emplace(std::move(created.encoder).value());
    // The source matches the configured capture size, so plain encode calls pass the texture
    // check.
    source = test_support::make_bgra_texture(device ? device.get() : own_device().get(),
                                             config.capture_width, config.capture_height);
  }

  // The spare device is created once on first use and kept, so textures and contexts taken from it
  // later share one device.
  platform_error::ComPtr<ID3D11Device> own_device() {
    if (!spare_device) spare_device = test_support::make_video_device();
    return spare_device;
  }

  // key asks for a key frame on this call only.
  Result<std::vector<EncodedFrame>> encode(bool key = false) {
    return encoder->encode(source.get(), key);
  }

  void TearDown() override {
    encoder.reset();
    source.reset();
    device.reset();
    spare_device.reset();
    PlatformTest::TearDown();
  }

  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  platform_error::ComPtr<ID3D11Device> device;
  platform_error::ComPtr<ID3D11Device> spare_device;
  platform_error::ComPtr<ID3D11Texture2D> source;
  // An optional, so the encoder can be built after the fixture exists and reset between loop
  // passes.
  std::optional<H264Encoder> encoder;
};

// Each sample's time is the running sum of one-frame durations at 30 fps: 0, 333'333, 666'666. The
// NV12 buffer holds 1280 * 720 * 3 / 2 bytes.
TEST_F(FrameSubmissionTest, SamplesCarryTheRunningTimeAndOneFrameDuration) {
  TransformScript script;
  script.output_per_input = kSliceFrame;
  start(script);
  for (int i = 0; i < 3; ++i) {
    auto frames = encode();
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front().bytes, kSliceFrame);
  }
  ASSERT_EQ(record->inputs.size(), 3u);
  const LONGLONG times[] = {0, 333'333, 666'666};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(record->inputs[i].time, times[i]);
    EXPECT_EQ(record->inputs[i].duration, 333'333);
    // The scaler's NV12 slot is what the transform gets.
    EXPECT_EQ(record->inputs[i].buffer_length, 1'382'400u);
  }
}

// With fps 0 each frame lasts 10'000'000, so the second frame is stamped one second in.
TEST_F(FrameSubmissionTest, ZeroFpsStampsOneSecondFrames) {
  start({}, {1920, 1080, 1280, 720, 4'000'000, 0});
  ASSERT_TRUE(encode());
  ASSERT_TRUE(encode());
  EXPECT_EQ(record->inputs[1].time, 10'000'000);
  EXPECT_EQ(record->inputs[1].duration, 10'000'000);
}

// Without a scaler the BGRA capture texture goes in as it is, so the input
// type must say so: labelled NV12 it would encode a wrong picture.
TEST_F(FrameSubmissionTest, WithoutScalerTheCaptureTextureItselfIsSubmittedAsArgb32) {
  // No device means no scaler. The source was made on the spare device, whose context uploads
  // 640x480 red pixels stored as B, G, R, A bytes.
  start({}, {640, 480, 320, 240, 1'000'000, 30}, /*with_device=*/false);
  const std::vector<std::uint8_t> red_bgra = {0x00, 0x00, 0xFF, 0xFF};
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 640 * 480; ++i) pixels.insert(pixels.end(), red_bgra.begin(), red_bgra.end());
  platform_error::ComPtr<ID3D11DeviceContext> context;
  own_device()->GetImmediateContext(context.put());
  context->UpdateSubresource(source.get(), 0, nullptr, pixels.data(), 640 * 4, 0);

  ASSERT_TRUE(encode());
  // The transform is told ARGB32 at capture size, four bytes per pixel: a stride of 640 * 4 =
  // 2'560 and 1'228'800 bytes per sample.
  const auto& input_type = record->input_types.back();
  EXPECT_EQ(input_type.guids.at("SUBTYPE"), MFVideoFormat_ARGB32);
  EXPECT_EQ(input_type.values.at("FRAME_SIZE"), 0x00000280000001E0u);
  EXPECT_EQ(input_type.values.at("FIXED_SIZE_SAMPLES"), 1u);
  EXPECT_EQ(input_type.values.at("SAMPLE_SIZE"), 640u * 480u * 4u);
  EXPECT_EQ(input_type.values.at("DEFAULT_STRIDE"), 640u * 4u);
  const auto& input = record->inputs.at(0);
  EXPECT_EQ(input.buffer_length, 640u * 480u * 4u);
  EXPECT_EQ(input.surface_format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // The buffer begins with the first uploaded pixel, so the capture bytes reach the transform
  // unconverted.
  EXPECT_EQ(input.leading_bytes, red_bgra);
}

TEST_F(FrameSubmissionTest, KeyFrameIsRequestedOncePerForcedCallBeforeTheSampleIsBuilt) {
  start({});
  // These are the properties written during construction, so the difference below counts only
  // key-frame requests.
  const std::size_t tuning = record->properties.size();
  winapi::seams::start_call_log();
  ASSERT_TRUE(encode(true));
  ASSERT_TRUE(encode(false));
  ASSERT_TRUE(encode(true));
  // Two forced calls yield two writes; the unforced call yields none.
  ASSERT_EQ(record->properties.size(), tuning + 2);
  EXPECT_EQ(record->properties.back().property, CODECAPI_AVEncVideoForceKeyFrame);
  EXPECT_EQ(record->properties.back().type, VT_UI4);
  EXPECT_EQ(record->properties.back().value, 1u);
  const auto log = winapi::seams::call_log();
  const auto request = std::find(log.begin(), log.end(), "ICodecAPI::SetValue");
  const auto surface = std::find(log.begin(), log.end(), "MFCreateDXGISurfaceBuffer");
  // The first key-frame request is logged before the first surface buffer is created.
  EXPECT_LT(request, surface);
}

// Without ICodecAPI the request is dropped with nothing printed, and the frame is still submitted.
TEST_F(FrameSubmissionTest, KeyFrameRequestWithoutCodecApiIsSilent) {
  TransformScript script;
  script.codec_api = false;
  start(script);
  std::string output = test_support::captured_stdout([&] { ASSERT_TRUE(encode(true)); });
  EXPECT_EQ(output, "");
  EXPECT_EQ(record->inputs.size(), 1u);
}

// A refused request prints a line but does not stop the frame.
TEST_F(FrameSubmissionTest, RefusedKeyFrameRequestIsReportedAndTheFrameStillGoesIn) {
  TransformScript script;
  script.refused_properties = {CODECAPI_AVEncVideoForceKeyFrame};
  start(script);
  std::string output = test_support::captured_stdout([&] { ASSERT_TRUE(encode(true)); });
  EXPECT_EQ(output.rfind("MF H.264 codec property AVEncVideoForceKeyFrame was not applied: ", 0),
            0u);
  EXPECT_EQ(record->inputs.size(), 1u);
}

// A transform that still holds output refuses input until it is collected:
// the refused frame goes in after one drain, behind the held output; only a
// second refusal fails the call, and then the time is kept for the next.
TEST_F(FrameSubmissionTest, RefusedInputIsSubmittedAgainAfterCollectingWhatTheTransformHolds) {
  // Call 1 is accepted at time 0, then its first collection fails with E_UNEXPECTED. Call 2 is
  // refused at 333'333; the drain returns the held IDR bytes, and the resubmission is accepted at
  // the same time and yields the slice. Call 3 is refused twice and fails. Call 4 goes in at
  // 666'666, because the failed call 3 did not move the time on.
  TransformScript script;
  script.process_input_results = {S_OK, MF_E_NOTACCEPTING, S_OK, MF_E_NOTACCEPTING,
                                  MF_E_NOTACCEPTING};
  script.outputs_by_input = {
      {{E_UNEXPECTED, {}, 0}, {S_OK, kIdrFrame, 0}},  // the collection fails; the frame stays held
      {{S_OK, kSliceFrame, 0}},
  };
  start(script);

  ASSERT_FALSE(encode());
  auto retried = encode();
  ASSERT_TRUE(retried) << retried.error();
  ASSERT_EQ(retried->size(), 2u);
  EXPECT_EQ((*retried)[0].bytes, kIdrFrame);
  EXPECT_EQ((*retried)[1].bytes, kSliceFrame);
  ASSERT_EQ(record->inputs.size(), 3u);
  EXPECT_EQ(record->inputs[1].time, 333'333);
  EXPECT_EQ(record->inputs[2].time, 333'333);

  auto refused = encode();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Unable to push frame into Media Foundation H.264 encoder: " +
                platform_error::HresultError::from_hresult(MF_E_NOTACCEPTING).display());
  // Refused attempts are recorded too: call 3 adds two, making five inputs.
  EXPECT_EQ(record->inputs.size(), 5u);
  ASSERT_TRUE(encode());
  EXPECT_EQ(record->inputs.at(5).time, 666'666);
}

// This helper returns a value, so EXPECT_TRUE is used, since an ASSERT needs a void function. The
// texture has the right size but the wrong format.
platform_error::ComPtr<ID3D11Texture2D> make_nv12_texture(ID3D11Device* device, UINT width,
                                                          UINT height) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  platform_error::ComPtr<ID3D11Texture2D> texture;
  EXPECT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, texture.put())));
  return texture;
}

// A texture that is not what the encoder was built for is refused before
// anything is built from it or sent to the transform (a key-frame request
// included), with and without the GPU scaler; the right texture still
// encodes afterwards.
TEST_F(FrameSubmissionTest, WrongSourceTextureIsRefusedWithWhatWasExpected) {
  const std::string expected = ", expected 1920x1080 B8G8R8A8";
  for (bool with_device : {true, false}) {
    SCOPED_TRACE(with_device ? "with the GPU scaler" : "without a device");
    // Resetting the encoder and device before start releases the previous pass's objects, so only
    // the new encoder remains.
    encoder.reset();
    device.reset();
    start({}, kProbeConfig, with_device);
    ASSERT_EQ(static_cast<bool>(encoder->state().scaler), with_device);
    // Case textures are made on the encoder's device, or on the spare one when there is none, so
    // only the last case differs in device.
    ID3D11Device* own = device ? device.get() : own_device().get();
    auto other_device = test_support::make_video_device();
    struct Case {
      const char* name;
      platform_error::ComPtr<ID3D11Texture2D> texture;
      std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"null", {}, "source texture is missing" + expected});
    cases.push_back({"too big", test_support::make_bgra_texture(own, 2560, 1440),
                     "source texture is 2560x1440 B8G8R8A8" + expected});
    cases.push_back({"too small", test_support::make_bgra_texture(own, 1280, 720),
                     "source texture is 1280x720 B8G8R8A8" + expected});
    cases.push_back({"NV12", make_nv12_texture(own, 1920, 1080),
                     "source texture is 1920x1080 NV12" + expected});
    // An encoder without a device has none to hold the texture to.
    if (with_device) {
      cases.push_back({"another device",
                       test_support::make_bgra_texture(other_device.get(), 1920, 1080),
                       "source texture belongs to another Direct3D 11 device than the encoder's"});
    }
    // Each refused case asks for a key frame; the unchanged count below shows that no request was
    // written for any of them.
    const std::size_t properties = record->properties.size();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto refused = encoder->encode(c.texture.get(), true);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.error);
    }
    // No refused texture reached the transform.
    EXPECT_TRUE(record->inputs.empty());
    EXPECT_EQ(record->properties.size(), properties);
    auto frames = encode();
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(record->inputs.size(), 1u);
    // Cleared so the next pass counts its own inputs; properties are counted per pass instead.
    record->inputs.clear();
  }
}

// Failures the encoder ignores or takes as outcomes (here a refused input
// type, a skipped offer, need-more-input) leave nothing on the thread: a
// reported error carries only its own information.
TEST_F(FrameSubmissionTest, ReportedErrorCarriesNoInformationLeftByAnIgnoredCall) {
  (void)SetErrorInfo(0, nullptr);
  // The exact expected text: the step and the HRESULT's display, nothing more.
  const std::string own = "Unable to push frame into Media Foundation H.264 encoder: " +
                          platform_error::HresultError::from_hresult(E_FAIL).display();
  // With 0 the fault hits the first frame; with 1 it hits the frame after one good frame.
  for (int good_frames : {0, 1}) {
    SCOPED_TRACE(good_frames);
    encoder.reset();
    TransformScript script;
    // The script refuses the built input type and offers I420 before NV12, so ignored failures and
    // skipped offers happen while the transform leaves error information on the thread.
    script.leave_error_info = u"left by an ignored call";
    script.set_input_type_results = {MF_E_INVALIDMEDIATYPE};
    script.input_offers = {{MFVideoFormat_I420, 0}, {MFVideoFormat_NV12, 0}};
    start(script);
    for (int i = 0; i < good_frames; ++i) ASSERT_TRUE(encode());
    // ProcessInput fails with E_FAIL, and the error must match own exactly, holding no text from
    // the information left earlier.
    winapi::seams::inject_fault("IMFTransform::ProcessInput", E_FAIL);
    auto failed = encode();
    winapi::seams::reset();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), own);
  }
}

// Each step of submission is failed once, and MFCreateDXGISurfaceBuffer is also made to succeed
// without a buffer. Each error starts with its step's name, and the next encode after reset
// succeeds.
TEST_F(FrameSubmissionTest, FailuresOnTheWayInNameTheirStep) {
  struct Case {
    const char* op;
    bool without_object;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"MFCreateDXGISurfaceBuffer", false, "MFCreateDXGISurfaceBuffer: "},
      {"MFCreateDXGISurfaceBuffer", true, "MFCreateDXGISurfaceBuffer: "},
      {"MFCreateSample", false, "MFCreateSample: "},
      {"IMFSample::AddBuffer", false, "AddBuffer: "},
      {"IMFSample::SetSampleTime", false, "SetSampleTime: "},
      {"IMFSample::SetSampleDuration", false, "SetSampleDuration: "},
      {"ID3D11VideoContext::VideoProcessorBlt", false,
       "GPU scale/convert failed: VideoProcessorBlt: "},
      {"MFCreateMemoryBuffer", false, "MFCreateMemoryBuffer: "},
  };
  TransformScript script;
  script.output_per_input = kSliceFrame;
  start(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::size_t inputs = record->inputs.size();
    if (c.without_object) {
      winapi::seams::inject_missing_object(c.op);
    } else {
      winapi::seams::inject_fault(c.op, E_FAIL);
    }
    auto failed = encode();
    winapi::seams::reset();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind(c.error_prefix, 0), 0u) << failed.error();
    // The encoder stays usable.
    auto next = encode();
    ASSERT_TRUE(next) << next.error();
    // There is at least one more input than before this case: the successful encode submits one,
    // and the failed call may already have reached the transform.
    EXPECT_GE(record->inputs.size(), inputs + 1);
  }
}

}  // namespace
}  // namespace mf_h264
