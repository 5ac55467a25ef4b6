// The x264 transform in its synchronous mode, as CoCreateInstance hands it
// out for the platform's software H.264 encoder, driven through IMFTransform
// and ICodecAPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/platform_fixture.hpp"
#include "transform_harness.hpp"
#include "winapi/seams/seams.hpp"
#include "winapi/windows_api.hpp"

namespace {

using codecs_test::collect;
using codecs_test::Collected;
using codecs_test::contains;
using codecs_test::frame_sample;
using codecs_test::input_type;
using codecs_test::is_idr;
using codecs_test::nal_unit_types;
using codecs_test::output_type;
using codecs_test::Owned;
using codecs_test::test_frame;
using codecs_test::VideoShape;

// 333,333 units of 100 ns is one frame at 30 frames per second, so frame i is stamped i * 333,333
// and thirty frames come to 9,999,990, just under one second.
constexpr LONGLONG kFrameDuration = 333'333;  // 100-ns units at 30 frames per second

// Published GUIDs of properties this layer's headers do not name.
constexpr GUID kEncodeQp = {
    0x2CB5696B, 0x23FB, 0x4CE1, {0xA0, 0xF9, 0xEF, 0x5B, 0x90, 0xFD, 0x55, 0xCA}};
constexpr GUID kMinQp = {
    0x0EE22C6A, 0xA37C, 0x4568, {0xB5, 0xF1, 0x9D, 0x4C, 0x2B, 0x3A, 0xB8, 0x86}};
constexpr GUID kWorkerThreads = {
    0xB0C8BF60, 0x16F7, 0x4951, {0xA3, 0x0B, 0x1D, 0xB1, 0x60, 0x92, 0x93, 0xD6}};
constexpr GUID kCabac = {
    0xEE6CAD62, 0xD305, 0x4248, {0xA5, 0x0E, 0xE1, 0xB2, 0x55, 0xF7, 0xCA, 0xF8}};
constexpr GUID kAdaptiveMode = {
    0x4419B185, 0xDA1F, 0x4F53, {0xBC, 0x76, 0x09, 0x7D, 0x0C, 0x1E, 0xFB, 0x1E}};
// On the optional list of hardware encoders only, not the software encoder's.
constexpr GUID kMaxQp = {
    0x3DAF6F66, 0xA6A7, 0x45E0, {0xA8, 0xE5, 0xF2, 0x74, 0x3F, 0x46, 0xA3, 0xA2}};

// Numeric and boolean VARIANTs own no allocated data, so these builders return them by value and
// no VariantClear is needed on the copies.
VARIANT ui4(ULONG value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return variant;
}

VARIANT ui8(ULONGLONG value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_UI8;
  variant.ullVal = value;
  return variant;
}

VARIANT boolean(bool value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BOOL;
  // VT_BOOL needs VARIANT_TRUE (-1), not 1, so the bool is mapped and never cast.
  variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return variant;
}

// Each test gets its own encoder instance through ICodecAPI and IMFTransform, so no state leaks
// from one test into the next.
class SoftwareEncoderTest : public test_support::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // SUCCEEDED rather than S_OK, so S_FALSE from an apartment already set up on this thread also
    // passes.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFTransform, reinterpret_cast<void**>(transform_.put())),
              S_OK);
    // codec_ is the same object as transform_ seen through ICodecAPI, so values set through it
    // tune that transform.
    ASSERT_EQ(transform_->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(codec_.put())),
              S_OK);
  }

  void TearDown() override {
    // The references are released before MFShutdown and CoUninitialize, so the transform is never
    // released after the runtime it lives in has shut down.
    codec_.reset();
    transform_.reset();
    MFShutdown();
    CoUninitialize();
    PlatformTest::TearDown();
  }

  // Codec tuning, types and streaming start in the order the encoder uses.
  void start(const VideoShape& shape, ULONG b_pictures = 0) {
    // Low latency, CBR, B-picture count and GOP size are set before any type, because the types
    // are set right after and streaming starts with them.
    VARIANT value = boolean(true);
    ASSERT_EQ(codec_->SetValue(&CODECAPI_AVLowLatencyMode, &value), S_OK);
    value = ui4(eAVEncCommonRateControlMode_CBR);
    ASSERT_EQ(codec_->SetValue(&CODECAPI_AVEncCommonRateControlMode, &value), S_OK);
    value = ui4(b_pictures);
    ASSERT_EQ(codec_->SetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &value), S_OK);
    // Three seconds of frames; at the default 30 fps the GOP is 90.
    value = ui4(shape.fps * 3);
    ASSERT_EQ(codec_->SetValue(&CODECAPI_AVEncMPVGOPSize, &value), S_OK);
    // The output type must come first: as the first test shows, SetInputType fails with
    // MF_E_TRANSFORM_TYPE_NOT_SET until it is set.
    ASSERT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
    ASSERT_EQ(transform_->SetInputType(0, input_type(shape).get(), 0), S_OK);
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  }

  // Frame index drives both the picture content and the stamps, e.g. index 4 gives time 1,333,332
  // and duration 333,333.
  HRESULT push(const VideoShape& shape, int index) {
    Owned<IMFSample> sample = frame_sample(test_frame(shape.width, shape.height, index),
                                           index * kFrameDuration, kFrameDuration);
    return transform_->ProcessInput(0, sample.get(), 0);
  }

  Owned<IMFTransform> transform_;
  Owned<ICodecAPI> codec_;
};

TEST_F(SoftwareEncoderTest, OutputTypeComesFirstAndInputTypesFollowIt) {
  const VideoShape shape;
  Owned<IMFMediaType> offered;

  // Before any type: input calls wait for the output type; the output offers bare H.264.
  EXPECT_EQ(transform_->SetInputType(0, input_type(shape).get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform_->GetInputAvailableType(0, 0, offered.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform_->GetInputCurrentType(0, offered.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(transform_->GetOutputAvailableType(0, 0, offered.put()), S_OK);
  GUID subtype{};
  EXPECT_EQ(offered->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(subtype, MFVideoFormat_H264);
  // Exactly one output type is offered; index 1 already runs past the list.
  EXPECT_EQ(transform_->GetOutputAvailableType(0, 1, offered.put()), MF_E_NO_MORE_TYPES);
  // ProcessInput fails the same way with no types set.
  EXPECT_EQ(push(shape, 0), MF_E_TRANSFORM_TYPE_NOT_SET);

  ASSERT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
  // With the output type set but not the input, ProcessInput still fails.
  EXPECT_EQ(push(shape, 0), MF_E_TRANSFORM_TYPE_NOT_SET);

  // The output type gained the sequence header: the SPS and the PPS.
  Owned<IMFMediaType> current_output;
  ASSERT_EQ(transform_->GetOutputCurrentType(0, current_output.put()), S_OK);
  UINT32 header_size = 0;
  ASSERT_EQ(current_output->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &header_size), S_OK);
  std::vector<std::uint8_t> header(header_size);
  ASSERT_EQ(
      current_output->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), header_size, nullptr),
      S_OK);
  // nal_unit_types reads each unit after a start code, so {7, 8} means the blob holds exactly an
  // SPS followed by a PPS.
  EXPECT_EQ(nal_unit_types(header), (std::vector<int>{7, 8}));

  // Offered inputs: the documented five, NV12 first, at the output's size and rate.
  const GUID expected_subtypes[] = {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV,
                                    MFVideoFormat_YUY2, MFVideoFormat_YV12};
  // Five indices match the five subtypes in expected_subtypes; index 5 must then be past the end.
  for (DWORD index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(transform_->GetInputAvailableType(0, index, offered.put()), S_OK);
    EXPECT_EQ(offered->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, expected_subtypes[index]);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    // Each offered input copies the output's frame size and rate (160x96 at 30/1 by default)
    // rather than any size of its own.
    EXPECT_EQ(MFGetAttributeSize(offered.get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(MFGetAttributeRatio(offered.get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    EXPECT_EQ(width, shape.width);
    EXPECT_EQ(height, shape.height);
    EXPECT_EQ(numerator, shape.fps);
    EXPECT_EQ(denominator, 1u);
  }
  EXPECT_EQ(transform_->GetInputAvailableType(0, 5, offered.put()), MF_E_NO_MORE_TYPES);

  // The offered NV12 type is taken as it is (the encoder's fallback path).
  ASSERT_EQ(transform_->GetInputAvailableType(0, 0, offered.put()), S_OK);
  // Taking the offered type back unchanged must succeed, since it carries only what the transform
  // itself chose.
  EXPECT_EQ(transform_->SetInputType(0, offered.get(), 0), S_OK);

  // Current types are copies: changing one changes nothing inside the transform.
  Owned<IMFMediaType> current;
  ASSERT_EQ(transform_->GetOutputCurrentType(0, current.put()), S_OK);
  // Bitrate 1 is written into the returned copy only.
  EXPECT_EQ(current->SetUINT32(MF_MT_AVG_BITRATE, 1), S_OK);
  ASSERT_EQ(transform_->GetOutputAvailableType(0, 0, offered.put()), S_OK);
  // The available type still reports the shape's 500,000, so the change above never reached the
  // transform.
  EXPECT_EQ(MFGetAttributeUINT32(offered.get(), MF_MT_AVG_BITRATE, 0), shape.bitrate);
  ASSERT_EQ(transform_->GetInputCurrentType(0, current.put()), S_OK);
  EXPECT_EQ(current->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(subtype, MFVideoFormat_NV12);
}

TEST_F(SoftwareEncoderTest, RefusesTypesX264CannotHonour) {
  const VideoShape shape;
  struct Case {
    std::string name;
    // Output cases set only the output type; input cases first set a valid output type so the
    // refusal is about the input itself.
    bool output;  // which stream the changed type is for
    std::function<void(IMFMediaType*)> change;
  };
  // Each case changes one attribute of an otherwise valid type, so the refusal is due to that
  // attribute alone.
  const Case cases[] = {
      {"output without subtype", true, [](IMFMediaType* t) { t->DeleteItem(MF_MT_SUBTYPE); }},
      {"output not H.264", true,
       [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); }},
      {"output without size", true, [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }},
      {"output of zero size", true,
       [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 0, 0); }},
      {"output of odd width", true,
       [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 161, 96); }},
      {"output without rate", true, [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_RATE); }},
      {"output of zero bitrate", true, [](IMFMediaType* t) { t->SetUINT32(MF_MT_AVG_BITRATE, 0); }},
      {"output in Extended profile", true,
       [](IMFMediaType* t) { t->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Extended); }},
      {"output interlaced", true,
       [](IMFMediaType* t) {
         t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
       }},
      {"input of another size", false,
       [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 320, 192); }},
      {"input of another rate", false,
       [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 25, 1); }},
      {"input in RGB32 (no RGB input)", false,
       [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); }},
      {"input in ARGB32", false,
       [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32); }},
      {"input with padded rows", false,
       [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 192); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh type per case keeps one case's change out of the next.
    Owned<IMFMediaType> type = c.output ? output_type(shape) : input_type(shape);
    c.change(type.get());
    if (c.output) {
      // The test-only flag and the real set must refuse alike.
      EXPECT_EQ(transform_->SetOutputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY),
                MF_E_INVALIDMEDIATYPE);
      EXPECT_EQ(transform_->SetOutputType(0, type.get(), 0), MF_E_INVALIDMEDIATYPE);
    } else {
      // Without a valid output type, SetInputType would fail with MF_E_TRANSFORM_TYPE_NOT_SET and
      // the case would not reach the invalid-type check.
      ASSERT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
      EXPECT_EQ(transform_->SetInputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY),
                MF_E_INVALIDMEDIATYPE);
      EXPECT_EQ(transform_->SetInputType(0, type.get(), 0), MF_E_INVALIDMEDIATYPE);
    }
    Owned<IMFMediaType> current;
    // After any refusal the input type stays unset, including in the input cases, where the output
    // type is set.
    EXPECT_EQ(transform_->GetInputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  }

  // A test of an acceptable type sets nothing.
  EXPECT_EQ(transform_->SetOutputType(0, nullptr, 0), S_OK);
  // MFT_SET_TYPE_TEST_ONLY reports that the type would be accepted but must not keep it.
  EXPECT_EQ(transform_->SetOutputType(0, output_type(shape).get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
  Owned<IMFMediaType> current;
  EXPECT_EQ(transform_->GetOutputCurrentType(0, current.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
}

TEST_F(SoftwareEncoderTest, FixedStreamsOfASynchronousTransform) {
  DWORD in_min = 0, in_max = 0, out_min = 0, out_max = 0, inputs = 0, outputs = 0;
  EXPECT_EQ(transform_->GetStreamLimits(&in_min, &in_max, &out_min, &out_max), S_OK);
  EXPECT_EQ(transform_->GetStreamCount(&inputs, &outputs), S_OK);
  // The six counts and limits are expected to add up to 6, which one input and one output stream,
  // with every limit equal to 1, give.
  EXPECT_EQ(in_min + in_max + out_min + out_max + inputs + outputs, 6u);
  DWORD input_id = 7, output_id = 7;
  // The stream IDs cannot be asked for, so callers use stream 0 on both sides.
  EXPECT_EQ(transform_->GetStreamIDs(1, &input_id, 1, &output_id), E_NOTIMPL);

  Owned<IMFAttributes> attributes;
  ASSERT_EQ(transform_->GetAttributes(attributes.put()), S_OK);
  UINT32 async = 0;
  // No MF_TRANSFORM_ASYNC attribute is what marks the transform as synchronous.
  EXPECT_EQ(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async), MF_E_ATTRIBUTENOTFOUND);
  // Not Direct3D 11-aware: no MF_SA_D3D11_AWARE, the device manager refused.
  EXPECT_EQ(attributes->GetUINT32(MF_SA_D3D11_AWARE, &async), MF_E_ATTRIBUTENOTFOUND);
  // The D3D manager message is refused rather than ignored.
  EXPECT_EQ(transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
  // No event generator and no shutdown on a synchronous transform.
  Owned<IMFMediaEventGenerator> events;
  EXPECT_EQ(transform_->QueryInterface(IID_IMFMediaEventGenerator, events.put_void()),
            E_NOINTERFACE);
  Owned<IMFShutdown> shutdown;
  EXPECT_EQ(transform_->QueryInterface(IID_IMFShutdown, shutdown.put_void()), E_NOINTERFACE);

  // Output buffers come from the caller, sized once the output type is known.
  MFT_OUTPUT_STREAM_INFO info{};
  ASSERT_EQ(transform_->GetOutputStreamInfo(0, &info), S_OK);
  // The transform does not allocate output samples; collect supplies one of its own.
  EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
  // With no output type yet the transform cannot know a buffer size, so it asks for none.
  EXPECT_EQ(info.cbSize, 0u);
  ASSERT_EQ(transform_->SetOutputType(0, output_type(VideoShape{}).get(), 0), S_OK);
  ASSERT_EQ(transform_->GetOutputStreamInfo(0, &info), S_OK);
  // At least one raw 160x96 NV12 frame, 160 * 96 * 3 / 2 = 23,040 bytes.
  EXPECT_GE(info.cbSize, 160u * 96 * 3 / 2);

  Owned<IMFMediaType> type;
  DWORD flags = 0;
  MFT_INPUT_STREAM_INFO input_info{};
  Owned<IMFSample> sample = frame_sample(test_frame(160, 96, 0), 0, kFrameDuration);
  // Each call names stream 1 where only stream 0 exists; the name goes with any failure message.
  const std::vector<std::pair<std::string, std::function<HRESULT()>>> stream_one = {
      {"GetInputStreamInfo", [&] { return transform_->GetInputStreamInfo(1, &input_info); }},
      {"GetOutputStreamInfo", [&] { return transform_->GetOutputStreamInfo(1, &info); }},
      {"GetInputAvailableType",
       [&] { return transform_->GetInputAvailableType(1, 0, type.put()); }},
      {"GetOutputAvailableType",
       [&] { return transform_->GetOutputAvailableType(1, 0, type.put()); }},
      {"SetOutputType",
       [&] { return transform_->SetOutputType(1, output_type(VideoShape{}).get(), 0); }},
      {"GetInputStatus", [&] { return transform_->GetInputStatus(1, &flags); }},
      {"ProcessInput", [&] { return transform_->ProcessInput(1, sample.get(), 0); }},
  };
  // Every stream-1 call is refused the same way, with MF_E_INVALIDSTREAMNUMBER.
  for (const auto& [name, call] : stream_one) EXPECT_EQ(call(), MF_E_INVALIDSTREAMNUMBER) << name;
}

TEST_F(SoftwareEncoderTest, CodecPropertiesCheckTypeAndRange) {
  struct Case {
    std::string name;
    GUID api;
    VARIANT value;
    HRESULT expected;
  };
  // Cases come in pairs around a limit or a type: an accepted value next to a refused one for the
  // same property.
  const Case cases[] = {
      {"low latency", CODECAPI_AVLowLatencyMode, boolean(true), S_OK},
      {"low latency as UI4", CODECAPI_AVLowLatencyMode, ui4(1), E_INVALIDARG},
      {"CBR", CODECAPI_AVEncCommonRateControlMode, ui4(eAVEncCommonRateControlMode_CBR), S_OK},
      {"quality", CODECAPI_AVEncCommonRateControlMode, ui4(eAVEncCommonRateControlMode_Quality),
       S_OK},
      {"low-delay VBR", CODECAPI_AVEncCommonRateControlMode,
       ui4(eAVEncCommonRateControlMode_LowDelayVBR), E_INVALIDARG},
      {"rate control as BOOL", CODECAPI_AVEncCommonRateControlMode, boolean(true), E_INVALIDARG},
      {"two B pictures", CODECAPI_AVEncMPVDefaultBPictureCount, ui4(2), S_OK},
      {"three B pictures", CODECAPI_AVEncMPVDefaultBPictureCount, ui4(3), E_INVALIDARG},
      {"GOP", CODECAPI_AVEncMPVGOPSize, ui4(90), S_OK},
      {"GOP as BOOL", CODECAPI_AVEncMPVGOPSize, boolean(true), E_INVALIDARG},
      {"force key frame", CODECAPI_AVEncVideoForceKeyFrame, ui4(1), S_OK},
      {"quality level", CODECAPI_AVEncCommonQuality, ui4(40), S_OK},
      {"quality level 0", CODECAPI_AVEncCommonQuality, ui4(0), E_INVALIDARG},
      {"mean bitrate", CODECAPI_AVEncCommonMeanBitRate, ui4(2'000'000), S_OK},
      {"mean bitrate 0", CODECAPI_AVEncCommonMeanBitRate, ui4(0), E_INVALIDARG},
      {"QP 30", kEncodeQp, ui8(30), S_OK},
      {"QP 15", kEncodeQp, ui8(15), E_INVALIDARG},
      {"QP as UI4", kEncodeQp, ui4(30), E_INVALIDARG},
      {"minimum QP 52", kMinQp, ui4(52), E_INVALIDARG},
      {"16 worker threads", kWorkerThreads, ui4(16), S_OK},
      {"17 worker threads", kWorkerThreads, ui4(17), E_INVALIDARG},
      {"CABAC", kCabac, boolean(true), S_OK},
      {"adaptive resolution", kAdaptiveMode, ui4(1), E_INVALIDARG},
      {"adaptive frame rate", kAdaptiveMode, ui4(2), S_OK},
  };
  // All cases share one transform, so the before value of a property may be one left by an earlier
  // accepted case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT before;
    // The value before the set is kept to prove that a refused set leaves it unchanged.
    ASSERT_EQ(codec_->GetValue(&c.api, &before), S_OK);
    // SetValue takes a non-const pointer, so the const case's VARIANT is copied first.
    VARIANT value = c.value;
    EXPECT_EQ(codec_->SetValue(&c.api, &value), c.expected);
    // A refused value does not make the property unsupported; only the value is wrong.
    EXPECT_EQ(codec_->IsSupported(&c.api), S_OK);
    VARIANT after;
    ASSERT_EQ(codec_->GetValue(&c.api, &after), S_OK);
    // A refused value leaves the old one; an accepted one reads back.
    const VARIANT& expected = c.expected == S_OK ? c.value : before;
    EXPECT_EQ(after.vt, expected.vt);
    // Only the member that matches vt is compared, since the other union members are not
    // meaningful.
    if (after.vt == VT_BOOL) {
      EXPECT_EQ(after.boolVal, expected.boolVal);
    } else if (after.vt == VT_UI8) {
      EXPECT_EQ(after.ullVal, expected.ullVal);
    } else {
      EXPECT_EQ(after.ulVal, expected.ulVal);
    }
  }

  // Properties the software encoder does not document: refused as an
  // invalid property GUID, reported unsupported.
  for (const GUID& api : {CODECAPI_AVEncCommonLowLatency, kMaxQp}) {
    // Each property gets a value of a type that would suit it, so the refusal is for the GUID, not
    // the value.
    VARIANT value = api == kMaxQp ? ui4(40) : boolean(true);
    EXPECT_EQ(codec_->SetValue(&api, &value), E_INVALIDARG);
    // GetValue refuses the GUID too.
    EXPECT_EQ(codec_->GetValue(&api, &value), E_INVALIDARG);
    // IsSupported answers E_NOTIMPL here, unlike the S_OK every listed property gets above.
    EXPECT_EQ(codec_->IsSupported(&api), E_NOTIMPL);
  }

  VARIANT value = ui4(1);
  // Each pointer argument is checked for null on its own.
  EXPECT_EQ(codec_->SetValue(nullptr, &value), E_POINTER);
  EXPECT_EQ(codec_->SetValue(&CODECAPI_AVEncMPVGOPSize, nullptr), E_POINTER);
  EXPECT_EQ(codec_->GetValue(&CODECAPI_AVEncMPVGOPSize, nullptr), E_POINTER);
  EXPECT_EQ(codec_->IsSupported(nullptr), E_POINTER);
}

TEST_F(SoftwareEncoderTest, EachFrameGivesOneAccessUnitAtOnce) {
  const VideoShape shape;
  start(shape);
  MFT_OUTPUT_STREAM_INFO info{};
  // cbSize is read once to bound every access unit below.
  ASSERT_EQ(transform_->GetOutputStreamInfo(0, &info), S_OK);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Frame 4 is forced; with a GOP of 90 no IDR would come by itself within six frames.
    const bool forced = i == 4;
    if (forced) {
      VARIANT value = ui4(1);
      ASSERT_EQ(codec_->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &value), S_OK);
    }
    ASSERT_EQ(push(shape, i), S_OK);
    // The access unit must be collected before the next frame goes in.
    EXPECT_EQ(push(shape, i), MF_E_NOTACCEPTING);
    DWORD flags = 0;
    EXPECT_EQ(transform_->GetOutputStatus(&flags), S_OK);
    // The waiting access unit is reported as ready before collect takes it.
    EXPECT_EQ(flags, MFT_OUTPUT_STATUS_SAMPLE_READY);

    const Collected out = collect(transform_.get());
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.buffer_status, 0u);
    EXPECT_TRUE(codecs_test::starts_with_start_code(out.bytes));
    // No access unit may exceed the buffer size the transform asked for.
    EXPECT_LE(out.bytes.size(), info.cbSize);
    EXPECT_EQ(out.time, i * kFrameDuration);
    EXPECT_EQ(out.duration, kFrameDuration);

    // IDR only for the first frame and the forced one, with SPS, PPS and IDR slice all present or
    // all absent together.
    const bool idr = i == 0 || forced;
    const std::vector<int> types = nal_unit_types(out.bytes);
    EXPECT_EQ(contains(types, 7), idr);  // SPS
    EXPECT_EQ(contains(types, 8), idr);  // PPS
    EXPECT_EQ(contains(types, 5), idr);  // IDR slice
    // The clean-point flag follows IDR: 1 on frames 0 and 4, 0 elsewhere.
    EXPECT_EQ(out.clean_point, idr ? 1u : 0u);

    // Nothing is left after one collect: one frame in gives exactly one access unit out.
    EXPECT_EQ(collect(transform_.get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  }
}

TEST_F(SoftwareEncoderTest, FrameFromAnNv12TextureSurfaceBuffer) {
  const VideoShape shape;
  start(shape);

  Owned<ID3D11Device> device;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  // A hardware device with video support is created at feature level 11_0.
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                              D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = shape.width;
  desc.Height = shape.height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  // The texture is bound as a render target.
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  const std::vector<std::uint8_t> pixels = test_frame(shape.width, shape.height, 0);
  // Row pitch equals the width in bytes; for NV12 the interleaved chroma rows follow the luma rows
  // at the same pitch.
  D3D11_SUBRESOURCE_DATA initial{pixels.data(), shape.width, 0};
  Owned<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &initial, texture.put()), S_OK);

  // As the GPU scaler's slots are made: the buffer's current length is the frame's.
  Owned<IMFMediaBuffer> buffer;
  // Subresource 0, not bottom-up.
  ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.get(), 0, FALSE, buffer.put()),
            S_OK);
  // The surface buffer's current length is set to the 23,040-byte frame size so the transform sees
  // a whole frame.
  ASSERT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(pixels.size())), S_OK);
  Owned<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);
  // Only a time is stamped; the reference sample below also carries no duration, so both samples
  // match.
  ASSERT_EQ(sample->SetSampleTime(0), S_OK);
  ASSERT_EQ(transform_->ProcessInput(0, sample.get(), 0), S_OK);

  const Collected out = collect(transform_.get());
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_TRUE(is_idr(out.bytes));

  // Same pixels from a memory buffer code to the same access unit.
  Owned<IMFTransform> reference;
  // A second transform with no texture involved gives the bytes to compare against.
  ASSERT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFTransform, reinterpret_cast<void**>(reference.put())),
            S_OK);
  Owned<ICodecAPI> reference_codec;
  ASSERT_EQ(
      reference->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(reference_codec.put())),
      S_OK);
  // Only CBR and the GOP are set here; the bytes are still expected to match those of the
  // low-latency encoder above.
  VARIANT value = ui4(eAVEncCommonRateControlMode_CBR);
  ASSERT_EQ(reference_codec->SetValue(&CODECAPI_AVEncCommonRateControlMode, &value), S_OK);
  value = ui4(shape.fps * 3);
  ASSERT_EQ(reference_codec->SetValue(&CODECAPI_AVEncMPVGOPSize, &value), S_OK);
  ASSERT_EQ(reference->SetOutputType(0, output_type(shape).get(), 0), S_OK);
  ASSERT_EQ(reference->SetInputType(0, input_type(shape).get(), 0), S_OK);
  // Same pixels as the texture, in a memory buffer, time 0 and no duration.
  ASSERT_EQ(reference->ProcessInput(0, frame_sample(pixels, 0, std::nullopt).get(), 0), S_OK);
  // Equal bytes show that the texture path read the same pixels as the memory path.
  EXPECT_EQ(collect(reference.get()).bytes, out.bytes);
}

TEST_F(SoftwareEncoderTest, RefusesFramesItCannotReadWhole) {
  const VideoShape shape;
  start(shape);
  const std::vector<std::uint8_t> frame = test_frame(shape.width, shape.height, 0);
  // One byte short of a whole frame: 23,039 bytes.
  const std::vector<std::uint8_t> short_frame(frame.begin(), frame.end() - 1);

  // A null sample is refused with E_POINTER.
  EXPECT_EQ(transform_->ProcessInput(0, nullptr, 0), E_POINTER);
  // A buffer one byte short, and a full-size buffer whose data stops one byte short.
  EXPECT_EQ(transform_->ProcessInput(0, frame_sample(short_frame, 0, kFrameDuration).get(), 0),
            MF_E_BUFFERTOOSMALL);
  // The buffer can hold 23,040 bytes, but only 23,039 are valid; the current length is what
  // counts.
  EXPECT_EQ(
      transform_->ProcessInput(
          0, frame_sample(short_frame, 0, kFrameDuration, static_cast<DWORD>(frame.size())).get(),
          0),
      MF_E_BUFFERTOOSMALL);
  Owned<IMFSample> empty;
  ASSERT_EQ(MFCreateSample(empty.put()), S_OK);
  // A sample with no buffer at all must fail; any failing code passes.
  EXPECT_TRUE(FAILED(transform_->ProcessInput(0, empty.get(), 0)));

  // Nothing was taken in; the next whole frame is the first, an IDR picture.
  EXPECT_EQ(collect(transform_.get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(transform_->ProcessInput(0, frame_sample(frame, 0, kFrameDuration).get(), 0), S_OK);
  const Collected out = collect(transform_.get());
  ASSERT_EQ(out.hr, S_OK);
  // Because nothing was taken in, this frame is the first and so an IDR picture.
  EXPECT_TRUE(is_idr(out.bytes));
}

TEST_F(SoftwareEncoderTest, OutputWaitsForABufferThatHoldsIt) {
  const VideoShape shape;
  start(shape);
  ASSERT_EQ(push(shape, 0), S_OK);

  // A 16-byte buffer cannot hold the access unit, so ProcessOutput fails with MF_E_BUFFERTOOSMALL.
  EXPECT_EQ(collect(transform_.get(), 16).hr, MF_E_BUFFERTOOSMALL);
  MFT_OUTPUT_DATA_BUFFER no_sample{};
  DWORD status = 0;
  // An output entry with no sample is refused with E_INVALIDARG.
  EXPECT_EQ(transform_->ProcessOutput(0, 1, &no_sample, &status), E_INVALIDARG);
  EXPECT_EQ(transform_->ProcessOutput(0, 1, nullptr, &status), E_POINTER);

  // The access unit survives the refusals above and comes out with the full-size buffer.
  const Collected out = collect(transform_.get());
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_TRUE(is_idr(out.bytes));
  EXPECT_EQ(out.time, 0);
}

TEST_F(SoftwareEncoderTest, DrainHandsOutDelayedBPicturesWithTheirTimes) {
  VideoShape shape;
  // B pictures need the Main profile; Baseline has no B slices.
  shape.profile = eAVEncH264VProfile_Main;
  // Two B pictures between references.
  start(shape, 2);

  std::vector<LONGLONG> times;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(push(shape, i), S_OK);
    // After each frame, collect drains everything ready until the call stops returning S_OK.
    for (Collected out = collect(transform_.get()); out.hr == S_OK;
         out = collect(transform_.get())) {
      // The time is dereferenced directly, so every output here is expected to carry a time.
      times.push_back(*out.time);
    }
  }
  // Fewer than five outputs before the drain show that some frames are held back.
  EXPECT_LT(times.size(), 5u);  // B pictures wait for the reference after them

  // The drain makes the transform release the frames it holds.
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  Collected out = collect(transform_.get());
  for (; out.hr == S_OK; out = collect(transform_.get())) times.push_back(*out.time);
  // Once the drain is done, the transform asks for more input.
  EXPECT_EQ(out.hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  // Access units come out in coding order; sorting gives display order for the comparison.
  std::sort(times.begin(), times.end());
  // Every frame comes out exactly once, with its own stamp, after the drain.
  EXPECT_EQ(times, (std::vector<LONGLONG>{0, kFrameDuration, 2 * kFrameDuration, 3 * kFrameDuration,
                                          4 * kFrameDuration}));
}

TEST_F(SoftwareEncoderTest, FlushDropsWaitingOutput) {
  const VideoShape shape;
  start(shape);
  ASSERT_EQ(push(shape, 0), S_OK);
  // The flush drops frame 0's access unit before it is collected.
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  // Nothing is left after the flush.
  EXPECT_EQ(collect(transform_.get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(push(shape, 1), S_OK);
  const Collected out = collect(transform_.get());
  ASSERT_EQ(out.hr, S_OK);
  // The next output carries frame 1's time, so it is frame 1's, not the dropped frame 0's.
  EXPECT_EQ(out.time, kFrameDuration);
}

TEST_F(SoftwareEncoderTest, GopOfNinetyGivesOneIdrInNinetyFramesAndForcedKeyFramesMore) {
  const VideoShape shape;
  start(shape);  // GOP of 90 frames, as the encoder asks
  std::vector<int> idr_frames;
  for (int i = 0; i < 100; ++i) {
    // Forcing at 0 overlaps the first frame's own IDR; forcing at 95 adds one within the GOP.
    if (i == 0 || i == 95) {
      VARIANT value = ui4(1);
      ASSERT_EQ(codec_->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &value), S_OK);
    }
    ASSERT_EQ(push(shape, i), S_OK);
    const Collected out = collect(transform_.get());
    ASSERT_EQ(out.hr, S_OK);
    // Frames are recorded by index, since each input gives exactly one output here.
    if (is_idr(out.bytes)) idr_frames.push_back(i);
  }
  // 0 is the start, 90 is the GOP boundary (30 fps * 3), and 95 is forced.
  EXPECT_EQ(idr_frames, (std::vector<int>{0, 90, 95}));
}

// The same picture in each documented layout codes to the same access unit:
// the transform reads planes, plane order and packed pixels right.
TEST_F(SoftwareEncoderTest, EveryDocumentedInputLayoutCodesTheSamePicture) {
  const VideoShape shape;
  // 160 * 96 = 15,360 luma bytes; each chroma plane is a quarter of that, 3,840.
  const std::size_t luma = std::size_t{shape.width} * shape.height;
  const std::size_t chroma = luma / 4;
  // Index 3 gives a frame with neither index 0's content nor the flat default.
  const std::vector<std::uint8_t> i420 = test_frame(shape.width, shape.height, 3);
  const std::uint8_t* u = i420.data() + luma;
  const std::uint8_t* v = u + chroma;

  // NV12 keeps the luma plane and interleaves U and V byte by byte.
  std::vector<std::uint8_t> nv12(i420.begin(), i420.begin() + static_cast<std::ptrdiff_t>(luma));
  for (std::size_t i = 0; i < chroma; ++i) {
    nv12.push_back(u[i]);
    nv12.push_back(v[i]);
  }
  // YV12 is I420 with the V plane placed before the U plane.
  std::vector<std::uint8_t> yv12(i420.begin(), i420.begin() + static_cast<std::ptrdiff_t>(luma));
  yv12.insert(yv12.end(), v, v + chroma);
  yv12.insert(yv12.end(), u, u + chroma);
  // YUY2 repeats each chroma row on both rows it covers.
  std::vector<std::uint8_t> yuy2;
  for (UINT32 y = 0; y < shape.height; ++y) {
    for (UINT32 x = 0; x < shape.width; x += 2) {
      // Index of the chroma sample covering pixel pair (x, x+1) on row y: y = 5, x = 4 gives 2 *
      // 80 + 2 = 162, the same sample rows 4 and 5 share.
      const std::size_t c = (y / 2) * (shape.width / 2) + x / 2;
      // Byte order within each pair is Y0, U, Y1, V.
      yuy2.push_back(i420[y * shape.width + x]);
      yuy2.push_back(u[c]);
      yuy2.push_back(i420[y * shape.width + x + 1]);
      yuy2.push_back(v[c]);
    }
  }

  struct Layout {
    GUID subtype;
    const std::vector<std::uint8_t>* frame;
    UINT32 stride;  // bytes
  };
  // The planar layouts use a stride of the width in bytes; YUY2 packs two bytes per pixel, giving
  // 320.
  const Layout layouts[] = {{MFVideoFormat_I420, &i420, shape.width},
                            {MFVideoFormat_IYUV, &i420, shape.width},
                            {MFVideoFormat_NV12, &nv12, shape.width},
                            {MFVideoFormat_YV12, &yv12, shape.width},
                            {MFVideoFormat_YUY2, &yuy2, shape.width * 2}};
  std::vector<std::vector<std::uint8_t>> coded;
  for (const Layout& layout : layouts) {
    // A fresh transform per layout, so each picture is coded as a first frame from the same state.
    Owned<IMFTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFTransform, transform.put_void()),
              S_OK);
    Owned<IMFMediaType> input = input_type(shape);
    input->SetGUID(MF_MT_SUBTYPE, layout.subtype);
    input->SetUINT32(MF_MT_DEFAULT_STRIDE, layout.stride);
    // The sample size follows each layout: 23,040 bytes for the planar ones, 30,720 for YUY2.
    input->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(layout.frame->size()));
    ASSERT_EQ(transform->SetOutputType(0, output_type(shape).get(), 0), S_OK);
    ASSERT_EQ(transform->SetInputType(0, input.get(), 0), S_OK);
    ASSERT_EQ(transform->ProcessInput(0, frame_sample(*layout.frame, 0, kFrameDuration).get(), 0),
              S_OK);
    const Collected out = collect(transform.get());
    ASSERT_EQ(out.hr, S_OK);
    coded.push_back(out.bytes);
  }
  // Every layout must code to exactly the same bytes as I420, the first one; the index goes with
  // any failure message.
  for (std::size_t i = 1; i < coded.size(); ++i) EXPECT_EQ(coded[i], coded[0]) << i;
}

}  // namespace
