// Faults while encoding, on the platform's own software transform (no test
// double): one failed frame costs that frame's call, never the encoder. The
// sizes are small so that the sweep stays quick under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/call_log.hpp"
#include "support/platform_fixture.hpp"
#include "support/encoder_fixture.hpp"

namespace mf_h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Scaled and converted on the GPU like the probe's frames, at a fraction of
// their size.
constexpr EncoderConfig kSmallConfig{128, 96, 64, 48, 250'000, 30};
constexpr std::uint32_t kBytesPerPixel = 4;

// The probe's device, a BGRA source texture and an encoder on the software
// transform; frames of a moving pattern go through it.
class EncodingSession {
 public:
  EncodingSession() : device_(test_support::make_video_device()) {
    device_->GetImmediateContext(context_.put());
    source_ = test_support::make_bgra_texture(device_.get(), kSmallConfig.capture_width,
                                              kSmallConfig.capture_height);
    auto created = test_support::create_encoder(kSmallConfig, device_.get()).encoder;
    EXPECT_TRUE(created) << created.error();
    if (created) encoder_.emplace(std::move(created).value());
  }

  bool ready() const { return encoder_.has_value(); }

  // Uploads frame `index` of the pattern into the source texture.
  void upload(std::uint32_t index) {
    const std::uint32_t width = kSmallConfig.capture_width;
    const std::uint32_t height = kSmallConfig.capture_height;
    Bytes pixels(std::size_t{width} * height * kBytesPerPixel);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* pixel = &pixels[(std::size_t{y} * width + x) * kBytesPerPixel];
        pixel[0] = static_cast<std::uint8_t>(x * 2 + index * 8);
        pixel[1] = static_cast<std::uint8_t>(y * 2);
        pixel[2] = static_cast<std::uint8_t>(x + y + index * 4);
        pixel[3] = 0xFF;
      }
    }
    context_->UpdateSubresource(source_.get(), 0, nullptr, pixels.data(), width * kBytesPerPixel,
                                0);
  }

  Result<std::vector<EncodedFrame>> encode(bool force_key_frame) {
    return encoder_->encode(source_.get(), force_key_frame);
  }

  // Uploads and encodes frame `index`; the first frame asks for a key frame,
  // as the probe's does.
  Result<std::vector<EncodedFrame>> encode_frame(std::uint32_t index) {
    upload(index);
    return encode(index == 0);
  }

 private:
  platform_error::ComPtr<ID3D11Device> device_;
  platform_error::ComPtr<ID3D11DeviceContext> context_;
  platform_error::ComPtr<ID3D11Texture2D> source_;
  std::optional<H264Encoder> encoder_;  // dropped first
};

Bytes joined(const std::vector<EncodedFrame>& frames) {
  Bytes stream;
  for (const EncodedFrame& frame : frames)
    stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
  return stream;
}

// What ffmpeg makes of an H.264 byte stream: the frames it decoded and the
// complaints it printed.
struct Decoded {
  int frames = 0;
  std::string complaints;
};

Decoded decode_with_ffmpeg(const Bytes& stream) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("zarvik_encode_faults_" + std::to_string(::getpid()) + ".h264");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  // One line per decoded frame on stdout, complaints (-v error) with them.
  const std::string command = std::string(ZARVIK_FFMPEG) +
                              " -hide_banner -nostdin -v error -f h264 -i " + file.string() +
                              " -f framecrc - 2>&1";
  Decoded decoded;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      if (line[0] == '#') continue;
      if (std::string(line).rfind("0,", 0) == 0) {
        ++decoded.frames;
      } else {
        decoded.complaints += line;
      }
    }
    if (::pclose(pipe) != 0) decoded.complaints += "ffmpeg failed\n";
  } else {
    decoded.complaints = "ffmpeg did not start";
  }
  std::filesystem::remove(file);
  return decoded;
}

// The platform calls that the encode of frame `index` makes in a clean run,
// in order, as the call log names them.
std::vector<std::string> calls_of_frame(std::uint32_t index) {
  EncodingSession session;
  if (!session.ready()) return {};
  for (std::uint32_t i = 0; i < index; ++i) EXPECT_TRUE(session.encode_frame(i));
  session.upload(index);
  winapi::seams::start_call_log();
  EXPECT_TRUE(session.encode(index == 0));
  std::vector<std::string> calls;
  for (const std::string& entry : winapi::seams::call_log()) {
    std::string op = test_support::operation_of(entry);
    if (!op.empty()) calls.push_back(std::move(op));
  }
  winapi::seams::reset();
  return calls;
}

unsigned count_of(const std::vector<std::string>& calls, const std::string& op) {
  unsigned count = 0;
  for (const std::string& call : calls) count += call == op ? 1u : 0u;
  return count;
}

class EncodeFaults : public test_support::PlatformTest {
 protected:
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
};

// A collection that fails after the transform took the frame leaves the
// frame's output inside the transform, which then refuses input until it is
// collected. The next call collects it, submits its own frame and hands out
// both; nothing is lost.
TEST_F(EncodeFaults, FailedCollectionCostsOneCallAndNoFrame) {
  constexpr std::uint32_t kFrames = 30;
  constexpr std::uint32_t kFaultFrame = 3;
  struct Case {
    const char* op;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"MFCreateMemoryBuffer", "MFCreateMemoryBuffer: "},
      {"IMFTransform::ProcessOutput", "Unable to drain Media Foundation H.264 output: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EncodingSession session;
    ASSERT_TRUE(session.ready());
    std::vector<EncodedFrame> stream;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      session.upload(i);
      if (i == kFaultFrame) winapi::seams::inject_fault(c.op, E_FAIL);
      auto frames = session.encode(i == 0);
      winapi::seams::reset();
      if (i == kFaultFrame) {
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error().rfind(c.error_prefix, 0), 0u) << frames.error();
        continue;
      }
      ASSERT_TRUE(frames) << "frame " << i << ": " << frames.error();
      EXPECT_EQ(frames->size(), i == kFaultFrame + 1 ? 2u : 1u) << "frame " << i;
      stream.insert(stream.end(), frames->begin(), frames->end());
    }
    const Decoded decoded = decode_with_ffmpeg(joined(stream));
    EXPECT_EQ(decoded.complaints, "");
    EXPECT_EQ(decoded.frames, static_cast<int>(kFrames));
  }
}

// An output sample that cannot be read fails the call instead of vanishing:
// here it is the IDR with the parameter sets, without which nothing after
// it decodes. The caller asks for a key frame, and the stream decodes again
// from there.
TEST_F(EncodeFaults, UnreadableOutputFailsTheCallAndAKeyFrameMendsTheStream) {
  constexpr std::uint32_t kFrames = 10;
  const std::vector<std::string> first_frame = calls_of_frame(0);
  for (const char* op : {"IMFSample::ConvertToContiguousBuffer", "IMFMediaBuffer::GetCurrentLength",
                         "IMFMediaBuffer::Lock"}) {
    SCOPED_TRACE(op);
    // The transform uses some of these calls itself, before the encoder reads
    // the sample it handed out: the encoder's read is the last.
    const unsigned read = count_of(first_frame, op);
    ASSERT_GT(read, 0u);
    EncodingSession session;
    ASSERT_TRUE(session.ready());
    session.upload(0);
    winapi::seams::inject_fault(op, E_FAIL, read);
    auto lost = session.encode(true);
    winapi::seams::reset();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "Unable to read H.264 output sample: " +
                                platform_error::HresultError::from_hresult(E_FAIL).display());

    std::vector<EncodedFrame> stream;
    for (std::uint32_t i = 1; i < kFrames; ++i) {
      session.upload(i);
      auto frames = session.encode(i == 1);
      ASSERT_TRUE(frames) << "frame " << i << ": " << frames.error();
      stream.insert(stream.end(), frames->begin(), frames->end());
    }
    const Decoded decoded = decode_with_ffmpeg(joined(stream));
    EXPECT_EQ(decoded.complaints, "");
    EXPECT_EQ(decoded.frames, static_cast<int>(kFrames - 1));
  }
}

// The sweep: each platform call that the encode of a middle frame makes,
// failed once and, separately, made to succeed without its object.
constexpr std::uint32_t kSweepFrames = 6;
constexpr std::uint32_t kSweepFaultFrame = 3;

// The name of the call that an error text blames, or "" when its context
// is a sentence: "MFCreateSample: ..." blames MFCreateSample; the scaler's
// texts blame theirs behind the scaler's own context.
std::string blamed_call(const std::string& error) {
  const std::string scaler_context = "GPU scale/convert failed: ";
  const std::string text =
      error.rfind(scaler_context, 0) == 0 ? error.substr(scaler_context.size()) : error;
  const std::string context = text.substr(0, text.find(": "));
  return context.find(' ') == std::string::npos ? context : "";
}

// Whether `op` ("IMFSample::AddBuffer", "MFCreateSample",
// "QueryInterface(IMFTrackedSample)") is the call named `name` ("AddBuffer",
// "MFCreateSample", "IMFTrackedSample": a query is named by its interface).
bool is_call(const std::string& op, const std::string& name) {
  if (op == "QueryInterface(" + name + ")") return true;
  const std::size_t scope = op.rfind("::");
  return (scope == std::string::npos ? op : op.substr(scope + 2)) == name;
}

// Encodes the frames before the fault, arms it (`arm`) for the faulted
// frame's call alone, then the frames after it, each of which must encode.
// Returns the faulted call's error text, "" when it succeeded.
std::string encode_with_fault(const std::function<void()>& arm) {
  EncodingSession session;
  if (!session.ready()) return "no encoder";
  for (std::uint32_t i = 0; i < kSweepFaultFrame; ++i) {
    auto frames = session.encode_frame(i);
    EXPECT_TRUE(frames) << "frame " << i << ": " << frames.error();
  }
  session.upload(kSweepFaultFrame);
  arm();
  auto faulted = session.encode(false);
  winapi::seams::reset();
  for (std::uint32_t i = kSweepFaultFrame + 1; i < kSweepFrames; ++i) {
    auto frames = session.encode_frame(i);
    EXPECT_TRUE(frames) << "frame " << i << ": " << frames.error();
    if (frames) {
      EXPECT_FALSE(frames->empty()) << "frame " << i;
    }
  }
  return faulted ? std::string() : faulted.error();
}

TEST_F(EncodeFaults, EveryCallOfOneEncodeFailedOnceIsSurvived) {
  const std::vector<std::string> calls = calls_of_frame(kSweepFaultFrame);
  const std::string failure = platform_error::HresultError::from_hresult(E_FAIL).display();
  const std::string no_object = platform_error::HresultError::empty_error().display();
  const std::string contexts[] = {
      "Unable to push frame into Media Foundation H.264 encoder: ",
      "Unable to drain Media Foundation H.264 output: ",
      "Unable to read H.264 output sample: ",
      "GPU scale/convert failed: ",
  };

  std::map<std::string, unsigned> seen;
  int failed_calls = 0;
  int empty_errors = 0;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const std::string& op = calls[index];
    const unsigned occurrence = ++seen[op];
    for (bool without_object : {false, true}) {
      SCOPED_TRACE(op + " #" + std::to_string(occurrence) +
                   (without_object ? " without object" : " failing"));
      const long live_before = winapi::seams::live_objects();
      const std::string error = encode_with_fault([&] {
        if (without_object) {
          winapi::seams::inject_missing_object(op, occurrence);
        } else {
          winapi::seams::inject_fault(op, E_FAIL, occurrence);
        }
      });
      EXPECT_EQ(winapi::seams::live_objects(), live_before) << "platform objects left alive";
      if (error.empty()) continue;  // a failure the encoder may pass over, or no object to miss
      ++failed_calls;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      const std::string call = blamed_call(error);
      if (call.empty()) {
        bool known = false;
        for (const std::string& context : contexts) known = known || error.rfind(context, 0) == 0;
        EXPECT_TRUE(known) << error;
        continue;
      }
      if (!is_call(op, call)) {
        // A call the platform makes inside another: the text names the
        // encoder's call that it failed.
        const auto enclosing =
            std::find_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(index),
                         [&](const std::string& earlier) { return is_call(earlier, call); });
        EXPECT_NE(enclosing, calls.begin() + static_cast<std::ptrdiff_t>(index)) << error;
        continue;
      }
      // A text that names the failed call says how it failed.
      const std::string& how = without_object ? no_object : failure;
      EXPECT_EQ(error.substr(error.size() - std::min(error.size(), how.size())), how) << error;
      if (without_object) ++empty_errors;
    }
  }
  // What one encode asks of the platform: the encoder's own calls, the
  // transform's, and those the transform makes on the samples and buffers.
  // A call that stops reaching the seams would drop out of the sweep without
  // a word, so each must be in it.
  const char* const must_sweep[] = {
      "MFCreateDXGISurfaceBuffer",
      "QueryInterface(ID3D11Texture2D)",
      "IMFMediaBuffer::GetMaxLength",
      "IMFMediaBuffer::SetCurrentLength",
      "ID3D11VideoDevice::CreateVideoProcessorInputView",
      "ID3D11VideoContext::VideoProcessorBlt",
      "QueryInterface(IMFTrackedSample)",
      "IMFTrackedSample::SetAllocator",
      "MFCreateSample",
      "MFCreateMemoryBuffer",
      "IMFSample::AddBuffer",
      "IMFSample::SetSampleTime",
      "IMFSample::SetSampleDuration",
      "IMFTransform::ProcessInput",
      "IMFTransform::ProcessOutput",
      "IMFSample::ConvertToContiguousBuffer",
      "IMFSample::GetSampleTime",
      "IMFSample::GetSampleDuration",
      "IMFSample::GetBufferCount",
      "IMFSample::GetBufferByIndex",
      "IMFMediaBuffer::Lock",
      "IMFMediaBuffer::Unlock",
      "IMFMediaBuffer::GetCurrentLength",
      "IMFAttributes::SetUINT32",
  };
  for (const char* op : must_sweep) EXPECT_GT(count_of(calls, op), 0u) << op << " was not swept";
  // The drain collects the frame's output, then asks once more and hears
  // that the transform needs input: both calls are swept.
  EXPECT_GE(count_of(calls, "IMFTransform::ProcessOutput"), 2u);
  EXPECT_GT(calls.size(), 20u);
  EXPECT_GT(failed_calls, 20);
  EXPECT_GT(empty_errors, 0);
}

}  // namespace
}  // namespace mf_h264
