// The x264 transform in its asynchronous (hardware) mode, driven as a client
// of an asynchronous MFT drives it: unlock, events, input on request, output
// on announcement, with the transform encoding on its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "transform_harness.hpp"
#include "winapi/seams/seams.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/frame_conversion.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace {

using codecs_test::contains;
using codecs_test::frame_sample;
using codecs_test::input_type;
using codecs_test::is_idr;
using codecs_test::nal_unit_types;
using codecs_test::output_type;
using codecs_test::Owned;
using codecs_test::test_frame;
using codecs_test::VideoShape;

// 10,000,000 / 30 = 333,333.3 hundred-nanosecond units, truncated; sample times are multiples of
// this value.
constexpr LONGLONG kFrameDuration = 333'333;  // 100-ns units at 30 frames per second
// How long a test waits for an event the transform's thread owes it; far
// beyond any encode of these small frames, so only a hang reaches it.
constexpr auto kEventDeadline = std::chrono::seconds(20);
// How long next_event sleeps between no-wait polls.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Builds a VT_UI4 VARIANT for ICodecAPI::SetValue calls.
VARIANT ui4(ULONG value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return variant;
}

// What one ProcessOutput call of a sample-providing transform gave back.
struct Output {
  HRESULT hr = E_FAIL;
  std::vector<std::uint8_t> bytes;
  std::optional<LONGLONG> time;
};

// The transform provides its own output samples, so pSample goes in as null and whatever comes
// back is owned here.
Output collect_provided(IMFTransform* transform) {
  MFT_OUTPUT_DATA_BUFFER output{};
  DWORD status = 0;
  Output result;
  result.hr = transform->ProcessOutput(0, 1, &output, &status);
  // Adopted before the result is checked, so a sample returned together with a failure code is
  // still released.
  Owned<IMFSample> sample = Owned<IMFSample>::adopt(output.pSample);
  // On failure only the HRESULT is reported; `bytes` stays empty and `time` unset.
  if (result.hr != S_OK) return result;
  EXPECT_TRUE(sample);
  if (!sample) return result;
  Owned<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  result.bytes.assign(data, data + length);
  buffer->Unlock();
  LONGLONG time = 0;
  // `time` stays empty when the sample carries no time, which the tests' comparisons with a value
  // would catch.
  if (SUCCEEDED(sample->GetSampleTime(&time))) result.time = time;
  return result;
}

Owned<IMFMediaType> argb_input_type(const VideoShape& shape) {
  Owned<IMFMediaType> type = input_type(shape);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
  // Four bytes per pixel: a 640-wide shape, for example, gets a stride of 2560 and a size of 2560
  // × height.
  type->SetUINT32(MF_MT_DEFAULT_STRIDE, shape.width * 4);
  type->SetUINT32(MF_MT_SAMPLE_SIZE, shape.width * shape.height * 4);
  return type;
}

class AsyncTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live count is taken before startup so TearDown can show that every platform object made
    // during the test is gone.
    live_at_start_ = winapi::seams::live_objects();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  }

  void TearDown() override {
    // The transform references are dropped before MFShutdown and CoUninitialize, so the transform
    // does not outlive the platform.
    release();
    MFShutdown();
    CoUninitialize();
    EXPECT_EQ(winapi::seams::live_objects(), live_at_start_) << "platform objects left alive";
  }

  void release() {
    // Both members refer to the same transform; after both resets the fixture holds no reference
    // to it.
    events_.reset();
    transform_.reset();
  }

  void create(std::uint32_t depth = 1) {
    x264_mft::TransformOptions options;
    options.asynchronous = true;
    // Tests that call create() more than once must release() between calls, since put_void() fills
    // the members afresh.
    options.pipeline_depth = depth;
    ASSERT_EQ(
        x264_mft::create_h264_encoder_transform(options, IID_IMFTransform, transform_.put_void()),
        S_OK);
    // The event generator is the transform's own interface, used to read NeedInput, HaveOutput and
    // DrainComplete.
    ASSERT_EQ(transform_->QueryInterface(IID_IMFMediaEventGenerator, events_.put_void()), S_OK);
  }

  void unlock() {
    Owned<IMFAttributes> attributes;
    ASSERT_EQ(transform_->GetAttributes(attributes.put()), S_OK);
    // An asynchronous transform refuses most calls until a client sets this attribute; see the
    // locked-calls test below.
    ASSERT_EQ(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE), S_OK);
  }

  // Unlock, the GOP the encoder asks for, types, streaming start.
  void start(const VideoShape& shape, Owned<IMFMediaType> input = {}) {
    unlock();
    Owned<ICodecAPI> codec;
    ASSERT_EQ(transform_->QueryInterface(IID_ICodecAPI, codec.put_void()), S_OK);
    // A GOP of three seconds' worth of frames: 30 fps gives 90.
    VARIANT value = ui4(shape.fps * 3);
    ASSERT_EQ(codec->SetValue(&CODECAPI_AVEncMPVGOPSize, &value), S_OK);
    ASSERT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
    // Without an explicit input type, the shape's default input type is used.
    ASSERT_EQ(transform_->SetInputType(0, input ? input.get() : input_type(shape).get(), 0), S_OK);
    // START_OF_STREAM is what lets the transform raise its first METransformNeedInput.
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  }

  // The next event's type, waiting for the transform's thread; 0 if none came.
  MediaEventType next_event() {
    const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
    // Polling with MF_EVENT_FLAG_NO_WAIT instead of a blocking GetEvent lets a missing event fail
    // the test at the deadline instead of hanging it.
    while (std::chrono::steady_clock::now() < deadline) {
      Owned<IMFMediaEvent> event;
      const HRESULT hr = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
      if (hr == S_OK) {
        MediaEventType type = MEUnknown;
        EXPECT_EQ(event->GetType(&type), S_OK);
        return type;
      }
      EXPECT_EQ(hr, MF_E_NO_EVENTS_AVAILABLE);
      // Any other error, such as MF_E_SHUTDOWN, ends the wait at once with MEUnknown.
      if (hr != MF_E_NO_EVENTS_AVAILABLE) return MEUnknown;
      std::this_thread::sleep_for(kPollInterval);
    }
    ADD_FAILURE() << "no event from the transform";
    return MEUnknown;
  }

  bool queue_is_empty() {
    Owned<IMFMediaEvent> event;
    return events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) == MF_E_NO_EVENTS_AVAILABLE;
  }

  HRESULT push(const VideoShape& shape, int index) {
    return transform_->ProcessInput(0,
                                    frame_sample(test_frame(shape.width, shape.height, index),
                                                 index * kFrameDuration, kFrameDuration)
                                        .get(),
                                    0);
  }

  // Feeds `frames` frames as they are asked for, collects every announced
  // access unit, then drains. Returns the access units in order.
  std::vector<Output> run(const VideoShape& shape, int frames,
                          const std::function<void(int)>& before_frame = {}) {
    std::vector<Output> outputs;
    int submitted = 0;
    bool drained = false;
    while (!drained) {
      const MediaEventType type = next_event();
      if (type == METransformNeedInput) {
        // Requests that arrive after the last frame are ignored; the loop keeps running until
        // DrainComplete.
        if (submitted == frames) continue;
        if (before_frame) before_frame(submitted);
        EXPECT_EQ(push(shape, submitted), S_OK);
        if (++submitted == frames) {
          // The drain follows straight after the last input, so the transform can hand out
          // everything it holds.
          EXPECT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
        }
      } else if (type == METransformHaveOutput) {
        outputs.push_back(collect_provided(transform_.get()));
        EXPECT_EQ(outputs.back().hr, S_OK);
      } else if (type == METransformDrainComplete) {
        drained = true;
      } else {
        // Any other event, including the MEUnknown that next_event gives on timeout, fails the
        // test and leaves the loop.
        ADD_FAILURE() << "event " << type;
        break;
      }
    }
    return outputs;
  }

  long live_at_start_ = 0;
  winapi::seams::ScopedSeams seams_;
  Owned<IMFTransform> transform_;
  Owned<IMFMediaEventGenerator> events_;
};

TEST_F(AsyncTransformTest, LockedUntilUnlockedExceptWhatTheDocumentationExempts) {
  create();
  const VideoShape shape;
  Owned<IMFAttributes> attributes;
  ASSERT_EQ(transform_->GetAttributes(attributes.put()), S_OK);
  for (const GUID& key :
       {MF_TRANSFORM_ASYNC, MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, MF_SA_D3D11_AWARE}) {
    // The transform advertises itself as asynchronous, as supporting dynamic format changes and as
    // Direct3D 11 aware.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), key, 0), 1u);
  }

  // Exempt: stream count and identifiers, the output type, available inputs.
  DWORD inputs = 0, outputs = 0, id = 0;
  EXPECT_EQ(transform_->GetStreamCount(&inputs, &outputs), S_OK);
  // E_NOTIMPL is the answer for fixed stream identifiers, and this transform gives it even while
  // locked.
  EXPECT_EQ(transform_->GetStreamIDs(1, &id, 1, &id), E_NOTIMPL);
  EXPECT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
  Owned<IMFMediaType> type;
  EXPECT_EQ(transform_->GetOutputCurrentType(0, type.put()), S_OK);
  // The available input types can be read before unlocking, while the current input type cannot.
  EXPECT_EQ(transform_->GetInputAvailableType(0, 0, type.put()), S_OK);

  DWORD a = 0, b = 0, c = 0, d = 0;
  MFT_INPUT_STREAM_INFO input_info{};
  MFT_OUTPUT_STREAM_INFO output_info{};
  MFT_OUTPUT_DATA_BUFFER output{};
  Owned<IMFSample> sample = frame_sample(test_frame(shape.width, shape.height, 0), 0, 1);
  const std::vector<std::pair<std::string, std::function<HRESULT()>>> locked = {
      {"GetStreamLimits", [&] { return transform_->GetStreamLimits(&a, &b, &c, &d); }},
      {"GetInputStreamInfo", [&] { return transform_->GetInputStreamInfo(0, &input_info); }},
      {"GetOutputStreamInfo", [&] { return transform_->GetOutputStreamInfo(0, &output_info); }},
      {"GetOutputAvailableType",
       [&] { return transform_->GetOutputAvailableType(0, 0, type.put()); }},
      {"SetInputType", [&] { return transform_->SetInputType(0, input_type(shape).get(), 0); }},
      {"GetInputCurrentType", [&] { return transform_->GetInputCurrentType(0, type.put()); }},
      {"GetInputStatus", [&] { return transform_->GetInputStatus(0, &a); }},
      {"GetOutputStatus", [&] { return transform_->GetOutputStatus(&a); }},
      {"ProcessMessage",
       [&] { return transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0); }},
      {"ProcessInput", [&] { return transform_->ProcessInput(0, sample.get(), 0); }},
      {"ProcessOutput", [&] { return transform_->ProcessOutput(0, 1, &output, &a); }},
  };
  // Each call, given valid arguments, is refused with MF_E_TRANSFORM_ASYNC_LOCKED while the
  // transform is locked.
  for (const auto& [name, call] : locked) EXPECT_EQ(call(), MF_E_TRANSFORM_ASYNC_LOCKED) << name;

  unlock();
  EXPECT_EQ(transform_->GetStreamLimits(&a, &b, &c, &d), S_OK);
  ASSERT_EQ(transform_->GetOutputStreamInfo(0, &output_info), S_OK);
  // The transform allocates its own output samples, which is why collect_provided passes a null
  // pSample.
  EXPECT_NE(output_info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
  // GPU encoders' inputs: NV12, then ARGB32.
  GUID subtype{};
  ASSERT_EQ(transform_->GetInputAvailableType(0, 1, type.put()), S_OK);
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(subtype, MFVideoFormat_ARGB32);
  // Exactly two input types are offered: index 0, then ARGB32 at index 1.
  EXPECT_EQ(transform_->GetInputAvailableType(0, 2, type.put()), MF_E_NO_MORE_TYPES);
}

TEST_F(AsyncTransformTest, InputOnRequestOnlyAndOneOutputEventPerAccessUnit) {
  create();
  const VideoShape shape;
  unlock();
  ASSERT_EQ(transform_->SetOutputType(0, output_type(shape).get(), 0), S_OK);
  ASSERT_EQ(transform_->SetInputType(0, input_type(shape).get(), 0), S_OK);
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
  // No request before START_OF_STREAM, and no input without one.
  EXPECT_TRUE(queue_is_empty());
  // Input without an outstanding request is refused.
  EXPECT_EQ(push(shape, 0), MF_E_NOTACCEPTING);
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  ASSERT_EQ(next_event(), METransformNeedInput);
  ASSERT_EQ(push(shape, 0), S_OK);
  // Output only after its announcement.
  const MediaEventType type = next_event();
  // The transform may ask for the next frame before it announces the first access unit, so one
  // extra request is allowed.
  if (type == METransformNeedInput) {
    ASSERT_EQ(next_event(), METransformHaveOutput);
  } else {
    ASSERT_EQ(type, METransformHaveOutput);
  }
  const Output first = collect_provided(transform_.get());
  ASSERT_EQ(first.hr, S_OK);
  // The first access unit of a stream is an IDR picture with time 0.
  EXPECT_TRUE(is_idr(first.bytes));
  EXPECT_EQ(first.time, 0);
  // No second announcement was made, so a second ProcessOutput is refused.
  EXPECT_EQ(collect_provided(transform_.get()).hr, E_UNEXPECTED);

  // End of stream forgets the request and raises no more.
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
  // Reads events until none is left, so that any request raised before END_OF_STREAM is used up.
  while (!queue_is_empty()) {
  }
  // END_OF_STREAM dropped the outstanding request, so input is refused again.
  EXPECT_EQ(push(shape, 1), MF_E_NOTACCEPTING);
}

TEST_F(AsyncTransformTest, EveryFrameComesBackInOrderWithTheGopAndForcedKeyFrames) {
  create();
  const VideoShape shape;
  start(shape);  // GOP of 90 frames
  Owned<ICodecAPI> codec;
  ASSERT_EQ(transform_->QueryInterface(IID_ICodecAPI, codec.put_void()), S_OK);
  const std::vector<Output> outputs = run(shape, 100, [&](int frame) {
    // Key frames are forced before frames 0 and 95; with the GOP of 90 from start(), the IDR
    // pictures fall at 0, 90 and 95.
    if (frame == 0 || frame == 95) {
      VARIANT value = ui4(1);
      ASSERT_EQ(codec->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &value), S_OK);
    }
  });
  ASSERT_EQ(outputs.size(), 100u);
  std::vector<int> idr_frames;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Outputs come back in input order: access unit i carries frame i's time.
    EXPECT_EQ(outputs[i].time, static_cast<LONGLONG>(i) * kFrameDuration);
    if (is_idr(outputs[i].bytes)) idr_frames.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(idr_frames, (std::vector<int>{0, 90, 95}));
}

// Depth d: the first access unit is announced once d frames are in, not
// before; a drain hands out the rest. Set at creation or on the attributes.
TEST_F(AsyncTransformTest, PipelineDepthHoldsThatManyInputsBeforeTheFirstOutput) {
  struct Case {
    std::string name;
    std::uint32_t created_with;
    std::optional<std::uint32_t> attribute;
  };
  const Case cases[] = {
      {"default", 1, std::nullopt}, {"created with 3", 3, std::nullopt}, {"attribute 3", 1, 3u}};
  const VideoShape shape;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create(c.created_with);
    const std::uint32_t depth = c.attribute.value_or(c.created_with);
    if (c.attribute) {
      Owned<IMFAttributes> attributes;
      ASSERT_EQ(transform_->GetAttributes(attributes.put()), S_OK);
      ASSERT_EQ(attributes->SetUINT32(x264_mft::X264MFT_PIPELINE_DEPTH, *c.attribute), S_OK);
    }
    start(shape);
    std::uint32_t submitted = 0;
    while (submitted < depth) {
      const MediaEventType type = next_event();
      // An announcement before `depth` inputs are in fails here with the number of inputs already
      // given.
      ASSERT_NE(type, METransformHaveOutput) << "output after " << submitted << " inputs";
      ASSERT_EQ(type, METransformNeedInput);
      ASSERT_EQ(push(shape, static_cast<int>(submitted)), S_OK);
      ++submitted;
    }
    // With `depth` frames in, the first output comes without another input.
    MediaEventType type = next_event();
    while (type == METransformNeedInput) type = next_event();
    ASSERT_EQ(type, METransformHaveOutput);
    const Output first = collect_provided(transform_.get());
    EXPECT_EQ(first.time, 0);

    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    std::vector<LONGLONG> times;
    for (type = next_event(); type != METransformDrainComplete; type = next_event()) {
      ASSERT_EQ(type, METransformHaveOutput);
      times.push_back(*collect_provided(transform_.get()).time);
    }
    std::vector<LONGLONG> expected;
    // The drain hands out frames 1..depth-1: for depth 3 the times 333,333 and 666,666, and for
    // depth 1 nothing.
    for (std::uint32_t i = 1; i < depth; ++i) expected.push_back(i * kFrameDuration);
    EXPECT_EQ(times, expected);
    // After the drain, no request until the next START_OF_STREAM.
    EXPECT_TRUE(queue_is_empty());
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    EXPECT_EQ(next_event(), METransformNeedInput);
    // Releases this case's transform, so the next create() starts fresh.
    release();
  }
}

TEST_F(AsyncTransformTest, SamplesAreReleasedOnceReadAndFlushDropsEverything) {
  // Depth 3, so the transform keeps asking for input well before any output.
  create(3);
  const VideoShape shape;
  start(shape);
  ASSERT_EQ(next_event(), METransformNeedInput);
  Owned<IMFSample> sample = frame_sample(test_frame(shape.width, shape.height, 0), 0, 1);
  ASSERT_EQ(transform_->ProcessInput(0, sample.get(), 0), S_OK);
  // The next request comes once the sample is read: the transform's
  // reference is gone by then.
  ASSERT_EQ(next_event(), METransformNeedInput);
  sample->AddRef();
  // AddRef followed by Release returning 1 shows that only the test's reference remains.
  EXPECT_EQ(sample->Release(), 1u);

  ASSERT_EQ(push(shape, 1), S_OK);
  // The flush comes with frame 1 still inside the transform, not yet announced.
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  // Nothing announced, nothing requested until the stream starts again.
  while (!queue_is_empty()) {
  }
  // A drain after the flush has nothing to hand out and completes at once.
  EXPECT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  EXPECT_EQ(next_event(), METransformDrainComplete);
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  ASSERT_EQ(next_event(), METransformNeedInput);
  // A fresh start after the flush: the next frame is an IDR picture.
  ASSERT_EQ(push(shape, 2), S_OK);
  ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  MediaEventType type = next_event();
  while (type == METransformNeedInput) type = next_event();
  ASSERT_EQ(type, METransformHaveOutput);
  const Output out = collect_provided(transform_.get());
  // The output keeps frame 2's own time, 666,666.
  EXPECT_EQ(out.time, 2 * kFrameDuration);
  EXPECT_TRUE(is_idr(out.bytes));
  // Drain completion follows the single access unit.
  EXPECT_EQ(next_event(), METransformDrainComplete);
}

TEST_F(AsyncTransformTest, ShutdownEndsTheQueueAndEveryCall) {
  create();
  const VideoShape shape;
  start(shape);
  ASSERT_EQ(next_event(), METransformNeedInput);
  ASSERT_EQ(push(shape, 0), S_OK);

  Owned<IMFShutdown> shutdown;
  ASSERT_EQ(transform_->QueryInterface(IID_IMFShutdown, shutdown.put_void()), S_OK);
  MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
  // Before Shutdown, IMFShutdown::GetShutdownStatus reports MF_E_INVALIDREQUEST.
  EXPECT_EQ(shutdown->GetShutdownStatus(&status), MF_E_INVALIDREQUEST);
  ASSERT_EQ(shutdown->Shutdown(), S_OK);
  ASSERT_EQ(shutdown->GetShutdownStatus(&status), S_OK);
  EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);

  Owned<IMFMediaEvent> event;
  // The shutdown also ended the event queue.
  EXPECT_EQ(events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(push(shape, 1), MF_E_SHUTDOWN);
  EXPECT_EQ(transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), MF_E_SHUTDOWN);
  Owned<IMFMediaType> type;
  // Even a call that works while locked is refused after shutdown.
  EXPECT_EQ(transform_->GetOutputCurrentType(0, type.put()), MF_E_SHUTDOWN);
}

// Direct3D 11 input as GPU encoders take it: the device manager, an NV12
// texture in a DXGI surface buffer, read through a staging copy. It codes
// to the same access unit as the same pixels in memory.
TEST_F(AsyncTransformTest, ReadsNv12TexturesThroughTheDeviceManager) {
  const VideoShape shape;
  const std::vector<std::uint8_t> pixels = test_frame(shape.width, shape.height, 0);

  Owned<ID3D11Device> device;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  // This asks for a hardware driver with video support at feature level 11.0 only.
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                              D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            S_OK);
  UINT token = 0;
  Owned<IMFDXGIDeviceManager> manager;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.put()), S_OK);
  ASSERT_EQ(manager->ResetDevice(device.get(), token), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = shape.width;
  desc.Height = shape.height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  // For NV12 a row pitch of shape.width serves both planes: luma has one byte per pixel, and
  // interleaved chroma has width bytes per half-height row.
  D3D11_SUBRESOURCE_DATA initial{pixels.data(), shape.width, 0};
  Owned<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &initial, texture.put()), S_OK);
  Owned<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.get(), 0, FALSE, buffer.put()),
            S_OK);
  // The DXGI buffer is given the frame's byte size as its current length, the same size as the
  // memory frame.
  ASSERT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(pixels.size())), S_OK);
  Owned<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);
  ASSERT_EQ(sample->SetSampleTime(0), S_OK);

  std::vector<std::vector<std::uint8_t>> coded;
  // The same pixels go in twice, first as a texture and then as a memory sample, each with a fresh
  // transform, so the coded bytes can be compared.
  for (bool through_texture : {true, false}) {
    SCOPED_TRACE(through_texture ? "texture" : "memory");
    create();
    unlock();
    Owned<IUnknown> not_a_manager;
    // The device's IUnknown is not a device manager, and SET_D3D_MANAGER refuses it.
    ASSERT_EQ(device->QueryInterface(IID_IUnknown, not_a_manager.put_void()), S_OK);
    EXPECT_EQ(transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                         reinterpret_cast<ULONG_PTR>(not_a_manager.get())),
              E_NOINTERFACE);
    ASSERT_EQ(transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                         reinterpret_cast<ULONG_PTR>(manager.get())),
              S_OK);
    start(shape);
    ASSERT_EQ(next_event(), METransformNeedInput);
    // Logging starts after setup, so it shows only what ProcessInput and the encoding caused.
    winapi::seams::start_call_log();
    ASSERT_EQ(
        transform_->ProcessInput(
            0, through_texture ? sample.get() : frame_sample(pixels, 0, std::nullopt).get(), 0),
        S_OK);
    MediaEventType type = next_event();
    while (type == METransformNeedInput) type = next_event();
    ASSERT_EQ(type, METransformHaveOutput);
    const std::vector<std::string> log = winapi::seams::call_log();
    winapi::seams::stop_call_log();
    // The texture went through the device lock, a staging copy and Map.
    for (const char* call :
         {"IMFDXGIDeviceManager::LockDevice", "ID3D11DeviceContext::CopySubresourceRegion",
          "ID3D11DeviceContext::Map"}) {
      // The device lock, the staging copy and Map appear in the log for the texture pass and never
      // in the memory pass.
      EXPECT_EQ(std::find(log.begin(), log.end(), call) != log.end(), through_texture) << call;
    }
    coded.push_back(collect_provided(transform_.get()).bytes);
    release();
  }
  // Both passes coded the same access unit.
  EXPECT_EQ(coded[0], coded[1]);

  // The transform gave the device lock back and closed its handle.
  HANDLE handle = nullptr;
  ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
  Owned<ID3D11Device> locked;
  // A non-blocking lock succeeds only if no other handle still holds the device.
  EXPECT_EQ(manager->LockDevice(handle, IID_ID3D11Device, locked.put_void(), FALSE), S_OK);
  EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
  EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
}

// BGRA input is converted inside the transform (BT.601, limited range): a
// solid colour codes exactly as its NV12 conversion does.
TEST_F(AsyncTransformTest, Argb32InputCodesAsItsBt601Nv12) {
  const VideoShape shape;
  const std::size_t pixels = std::size_t{shape.width} * shape.height;
  struct Colour {
    std::string name;
    std::uint8_t b, g, r;
    std::uint8_t y, u, v;  // BT.601 limited range
  };
  // These values match the common integer BT.601 form, e.g. red: Y = ((66·255 + 128) >> 8) + 16 =
  // 82, V = ((112·255 + 128) >> 8) + 128 = 240, U = ((−38·255 + 128) >> 8) + 128 = 90; white gives
  // Y = 219 + 16 = 235.
  const Colour colours[] = {{"red", 0, 0, 255, 82, 90, 240},
                            {"white", 255, 255, 255, 235, 128, 128}};
  for (const Colour& colour : colours) {
    SCOPED_TRACE(colour.name);
    std::vector<std::uint8_t> bgra;
    for (std::size_t i = 0; i < pixels; ++i) {
      bgra.insert(bgra.end(), {colour.b, colour.g, colour.r, 255});
    }
    // NV12 here is a full luma plane of `pixels` bytes, then pixels / 4 interleaved U,V pairs for
    // the half-width, half-height chroma.
    std::vector<std::uint8_t> nv12(pixels, colour.y);
    for (std::size_t i = 0; i < pixels / 4; ++i) nv12.insert(nv12.end(), {colour.u, colour.v});

    std::vector<std::vector<std::uint8_t>> coded;
    for (bool argb : {true, false}) {
      create();
      // The ARGB pass uses the ARGB32 type; the other pass uses the default NV12 input type.
      start(shape, argb ? argb_input_type(shape) : input_type(shape));
      ASSERT_EQ(next_event(), METransformNeedInput);
      ASSERT_EQ(
          transform_->ProcessInput(0, frame_sample(argb ? bgra : nv12, 0, std::nullopt).get(), 0),
          S_OK);
      MediaEventType type = next_event();
      while (type == METransformNeedInput) type = next_event();
      ASSERT_EQ(type, METransformHaveOutput);
      coded.push_back(collect_provided(transform_.get()).bytes);
      release();
    }
    // The internal conversion must give exactly the bytes that the precomputed NV12 frame gives.
    EXPECT_EQ(coded[0], coded[1]);
  }
}

// The seam that lists the transform as a GPU vendor's encoder: MFTEnumEx
// with the hardware flag finds it with the attributes real hardware
// activation objects carry, and activates the asynchronous mode.
TEST_F(AsyncTransformTest, RegisteredAsHardwareEncoderForMftEnumEx) {
  winapi::mf::ScopedTransformRegistry registry;
  winapi::mf::HardwareTransformInfo info;
  info.friendly_name = u"x264 hardware-mode encoder";
  info.hardware_url = u"x264mft-test-device";
  // The LUID is stored as an 8-byte blob, which the blob-size check below expects.
  info.adapter_luid = 0x1234;
  winapi::mf::register_hardware_transform(
      MFT_CATEGORY_VIDEO_ENCODER, info,
      [](REFIID riid, void** out) {
        x264_mft::TransformOptions options;
        options.asynchronous = true;
        return x264_mft::create_h264_encoder_transform(options, riid, out);
      },
      {{MFMediaType_Video, MFVideoFormat_NV12}}, {{MFMediaType_Video, MFVideoFormat_H264}});

  const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT, &input, &output,
                      &activates, &count),
            S_OK);
  // An enumeration asking for synchronous transforms does not list it.
  EXPECT_EQ(count, 0u) << "a software enumeration does not list it";
  // The array is freed even when empty; on the second call MFTEnumEx fills the same pointer again.
  CoTaskMemFree(activates);
  ASSERT_EQ(
      MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                &input, &output, &activates, &count),
      S_OK);
  ASSERT_EQ(count, 1u);
  // The enumeration's reference is adopted, and only the array itself is freed.
  Owned<IMFActivate> activate = Owned<IMFActivate>::adopt(activates[0]);
  CoTaskMemFree(activates);

  UINT32 length = 0;
  EXPECT_EQ(activate->GetStringLength(MFT_ENUM_HARDWARE_URL_Attribute, &length), S_OK);
  // The stored string keeps the URL's length in UTF-16 units.
  EXPECT_EQ(length, info.hardware_url.size());
  UINT32 luid_size = 0;
  EXPECT_EQ(activate->GetBlobSize(MFT_ENUM_ADAPTER_LUID, &luid_size), S_OK);
  EXPECT_EQ(luid_size, 8u);
  // The flags combine hardware and asynchronous, as hardware encoders' activation objects carry
  // them.
  EXPECT_EQ(MFGetAttributeUINT32(activate.get(), MF_TRANSFORM_FLAGS_Attribute, 0),
            static_cast<UINT32>(MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT));

  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform_.put_void()), S_OK);
  Owned<IMFAttributes> attributes;
  ASSERT_EQ(transform_->GetAttributes(attributes.put()), S_OK);
  // Activation creates the transform in asynchronous mode, through the factory lambda registered
  // above.
  EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), MF_TRANSFORM_ASYNC, 0), 1u);
}

TEST(AsyncTransformCreation, PipelineDepthOutsideOneToSixteenIsRefused) {
  // One value just below the accepted range and one just above it.
  for (std::uint32_t depth : {0u, x264_mft::kMaxPipelineDepth + 1}) {
    x264_mft::TransformOptions options;
    options.asynchronous = true;
    options.pipeline_depth = depth;
    void* out = nullptr;
    EXPECT_EQ(x264_mft::create_h264_encoder_transform(options, IID_IMFTransform, &out),
              E_INVALIDARG);
    // A refused creation leaves the out pointer null.
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
