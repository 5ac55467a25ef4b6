// The probe's own run on the hardware path: the x264 transform in its
// asynchronous mode, registered as this machine's one hardware H.264
// encoder, found by MFTEnumEx and driven through its event queue while it
// encodes on its own thread. Pipeline depths 1 and 3.
//
// A recording decorator sits between the encoder and the transform: it keeps
// every access unit the encoder collected and, when the encoder ends the
// stream, drains the transform to count what was still inside (the probe
// never drains). Together they must be all 90 frames, in order, and decode
// to the test pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/com/com_object.hpp"
#include "winapi/seams/seams.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/h264_encoder_transform.hpp"
#include "zarvik/probe.hpp"

namespace {

using platform_error::ComPtr;

constexpr const char* kEncoderName = "x264 asynchronous test encoder";
constexpr char16_t kEncoderName16[] = u"x264 asynchronous test encoder";
constexpr LONGLONG kFrameDuration = 10'000'000 / zarvik::kFramesPerSecond;  // 100-ns units
constexpr double kMinLumaPsnr = 35.0;  // dB, as the example's stream is judged
// How long the closing drain may take; only a transform that never answers
// reaches it.
constexpr auto kDrainDeadline = std::chrono::seconds(30);
constexpr auto kEventPoll = std::chrono::milliseconds(1);

// One access unit as an output sample carried it.
struct AccessUnit {
  std::optional<LONGLONG> time;  // 100-ns units
  std::vector<std::uint8_t> bytes;
};

// What passed through the decorator; outlives the transform. Written on the
// thread that drives the transform (the probe's), read after the run.
struct TransformRecord {
  unsigned inputs = 0;                  // samples the transform accepted
  std::vector<AccessUnit> collected;    // by the encoder, in order
  std::vector<AccessUnit> left_inside;  // drained at the end of the stream
  std::string drain_error;              // how the closing drain failed, if it did
};

AccessUnit read_unit(IMFSample* sample) {
  AccessUnit unit;
  LONGLONG time = 0;
  if (SUCCEEDED(sample->GetSampleTime(&time))) unit.time = time;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.put())) || !buffer) return unit;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) return unit;
  if (data != nullptr) unit.bytes.assign(data, data + length);
  buffer->Unlock();
  return unit;
}

// IMFTransform forwarded to the real transform, with the data calls
// recorded. Its other interfaces (event generator, codec interface,
// shutdown) are the transform's own: the encoder never compares identities.
class RecordingTransform final : public winapi::ComObject<IMFTransform> {
 public:
  RecordingTransform(ComPtr<IMFTransform> inner, std::shared_ptr<TransformRecord> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    const HRESULT hr = ComObject::QueryInterface(riid, ppvObject);
    return hr == E_NOINTERFACE ? inner_->QueryInterface(riid, ppvObject) : hr;
  }

  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
    return inner_->GetStreamLimits(a, b, c, d);
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    return inner_->GetStreamCount(inputs, outputs);
  }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD n_in, DWORD* in, DWORD n_out, DWORD* out) override {
    return inner_->GetStreamIDs(n_in, in, n_out, out);
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    return inner_->GetInputStreamInfo(id, info);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    return inner_->GetOutputStreamInfo(id, info);
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override {
    return inner_->GetAttributes(attributes);
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD id,
                                                     IMFAttributes** attributes) override {
    return inner_->GetInputStreamAttributes(id, attributes);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD id,
                                                      IMFAttributes** attributes) override {
    return inner_->GetOutputStreamAttributes(id, attributes);
  }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD id) override {
    return inner_->DeleteInputStream(id);
  }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD count, DWORD* ids) override {
    return inner_->AddInputStreams(count, ids);
  }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD id, DWORD index,
                                                  IMFMediaType** type) override {
    return inner_->GetInputAvailableType(id, index, type);
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD id, DWORD index,
                                                   IMFMediaType** type) override {
    return inner_->GetOutputAvailableType(id, index, type);
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    return inner_->SetInputType(id, type, flags);
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    return inner_->SetOutputType(id, type, flags);
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD id, IMFMediaType** type) override {
    return inner_->GetInputCurrentType(id, type);
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD id, IMFMediaType** type) override {
    return inner_->GetOutputCurrentType(id, type);
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD id, DWORD* flags) override {
    return inner_->GetInputStatus(id, flags);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override {
    return inner_->GetOutputStatus(flags);
  }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lower, LONGLONG upper) override {
    return inner_->SetOutputBounds(lower, upper);
  }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD id, IMFMediaEvent* event) override {
    return inner_->ProcessEvent(id, event);
  }

  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
    if (message == MFT_MESSAGE_NOTIFY_END_OF_STREAM && !drained_) {
      drained_ = true;
      drain_what_is_inside();
    }
    return inner_->ProcessMessage(message, param);
  }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
    const HRESULT hr = inner_->ProcessInput(id, sample, flags);
    if (SUCCEEDED(hr)) ++record_->inputs;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override {
    const HRESULT hr = inner_->ProcessOutput(flags, count, buffers, status);
    if (hr == S_OK && count == 1 && buffers[0].pSample != nullptr) {
      record_->collected.push_back(read_unit(buffers[0].pSample));
    }
    return hr;
  }

 private:
  // The documented drain of an asynchronous transform: one
  // METransformHaveOutput per access unit still inside, then
  // METransformDrainComplete.
  void drain_what_is_inside() {
    ComPtr<IMFMediaEventGenerator> events;
    HRESULT hr = inner_->QueryInterface(IID_IMFMediaEventGenerator, events.put_void());
    if (SUCCEEDED(hr)) hr = inner_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (FAILED(hr)) {
      record_->drain_error = "drain not started: " + std::to_string(hr);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      ComPtr<IMFMediaEvent> event;
      hr = events->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
      if (hr == MF_E_NO_EVENTS_AVAILABLE) {
        std::this_thread::sleep_for(kEventPoll);
        continue;
      }
      MediaEventType type = MEUnknown;
      if (FAILED(hr) || FAILED(event->GetType(&type))) break;
      if (type == METransformDrainComplete) return;
      if (type != METransformHaveOutput) continue;  // a request left unanswered
      MFT_OUTPUT_DATA_BUFFER output{};
      DWORD status = 0;
      hr = inner_->ProcessOutput(0, 1, &output, &status);
      ComPtr<IMFSample> sample = ComPtr<IMFSample>::adopt(output.pSample);
      if (FAILED(hr) || !sample) break;
      record_->left_inside.push_back(read_unit(sample.get()));
    }
    record_->drain_error = "drain did not complete: " + std::to_string(hr);
  }

  ComPtr<IMFTransform> inner_;
  std::shared_ptr<TransformRecord> record_;
  bool drained_ = false;
};

// The x264 transform in asynchronous mode with `depth`, behind the decorator.
winapi::mf::ActivationFactory recording_factory(std::uint32_t depth,
                                                std::shared_ptr<TransformRecord> record) {
  return [depth, record](REFIID riid, void** out) {
    x264_mft::TransformOptions options;
    options.asynchronous = true;
    options.pipeline_depth = depth;
    ComPtr<IMFTransform> inner;
    HRESULT hr =
        x264_mft::create_h264_encoder_transform(options, IID_IMFTransform, inner.put_void());
    if (FAILED(hr)) return hr;
    auto* recording = winapi::make_com_object<RecordingTransform>(std::move(inner), record);
    hr = recording->QueryInterface(riid, out);
    recording->Release();
    return hr;
  };
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The mean luma PSNR that pattern_psnr.sh prints, or its failure text.
std::string judge_pictures(const std::vector<AccessUnit>& units, std::uint32_t frames) {
  char name[] = "/tmp/async_probe_run_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "FAIL: no temporary file";
  close(fd);
  {
    std::ofstream stream(name, std::ios::binary);
    for (const AccessUnit& unit : units) {
      stream.write(reinterpret_cast<const char*>(unit.bytes.data()),
                   static_cast<std::streamsize>(unit.bytes.size()));
    }
  }
  const std::string command =
      std::string("bash ") + PATTERN_PSNR_SCRIPT + " " + WRITE_PATTERN_FRAMES + " " + name + " " +
      std::to_string(frames) + " " + std::to_string(zarvik::kEncodeWidth) + "x" +
      std::to_string(zarvik::kEncodeHeight) + " " + std::to_string(kMinLumaPsnr) + " 2>&1";
  std::string verdict;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) verdict += chunk;
    if (pclose(pipe) != 0) verdict = "FAIL: " + verdict;
  } else {
    verdict = "FAIL: pattern_psnr.sh did not start";
  }
  std::remove(name);
  return verdict;
}

class AsyncHardwareProbeRun : public test_support::PlatformTest,
                              public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(AsyncHardwareProbeRun, EveryFrameComesBackInOrderAndShowsThePattern) {
  const std::uint32_t depth = GetParam();
  test_support::ScopedEnvironment hardware_allowed("TAMBRO_DISABLE_HW_ENCODER", nullptr);
  auto record = std::make_shared<TransformRecord>();
  std::ostringstream out;
  std::ostringstream err;
  zarvik::ProbeOutcome outcome;
  std::string notices;
  {
    winapi::mf::ScopedTransformRegistry registry;
    winapi::mf::HardwareTransformInfo info;
    info.friendly_name = kEncoderName16;
    info.hardware_url = u"x264mft-async-probe";
    // adapter_luid left 0: the machine's one adapter, the probe device's own.
    winapi::mf::register_hardware_transform(
        MFT_CATEGORY_VIDEO_ENCODER, info, recording_factory(depth, record),
        {{MFMediaType_Video, MFVideoFormat_NV12}}, {{MFMediaType_Video, MFVideoFormat_H264}});
    notices = test_support::captured_stdout([&] { outcome = zarvik::run_probe(out, err); });
  }
  ASSERT_EQ(outcome.status, zarvik::kExitOk) << err.str() << out.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(notices.find(std::string("MF H.264 encoder ready: ") + kEncoderName), std::string::npos)
      << notices;

  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0],
            std::string("probe: encoder = ") + kEncoderName + " (hardware: true), encode 1280x720");
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(
      lines[2], summary,
      std::regex(
          R"(probe: pushed 90 frames, got ([0-9]+) encoded \(1 IDR\), [0-9]+\.[0-9] KB total)")))
      << lines[2];
  EXPECT_EQ(lines[4], "probe: OK");

  // The report counts what the encoder collected; the rest was still inside.
  const std::size_t got = std::stoul(summary[1]);
  EXPECT_EQ(got, record->collected.size());
  EXPECT_EQ(record->drain_error, "");
  EXPECT_EQ(record->inputs, zarvik::kFramesPerRun);
  EXPECT_EQ(got + record->left_inside.size(), zarvik::kFramesPerRun);
  // The transform's documented pipeline bounds the split: depth d holds
  // d - 1 access units back; and it asked for the last frame only once it
  // had read frame 88 (so encoded frame 87) and every unit it had
  // announced was collected, so at most d + 1 are still inside.
  EXPECT_GE(record->left_inside.size(), depth - 1);
  EXPECT_LE(record->left_inside.size(), depth + 1);

  std::vector<AccessUnit> stream = record->collected;
  stream.insert(stream.end(), record->left_inside.begin(), record->left_inside.end());
  for (std::size_t i = 0; i < stream.size(); ++i) {
    EXPECT_EQ(stream[i].time, static_cast<LONGLONG>(i) * kFrameDuration) << "access unit " << i;
  }
  const std::string verdict = judge_pictures(stream, zarvik::kFramesPerRun);
  EXPECT_EQ(verdict.find("FAIL"), std::string::npos) << verdict;
  std::printf("depth %u: %zu collected, %zu left inside, mean luma PSNR %s", depth,
              record->collected.size(), record->left_inside.size(), verdict.c_str());
}

INSTANTIATE_TEST_SUITE_P(PipelineDepth, AsyncHardwareProbeRun, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                           return "Depth" + std::to_string(param.param);
                         });

}  // namespace
