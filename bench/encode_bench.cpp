// Where the time of one H264Encoder::encode call goes, on the probe's own
// frames (test pattern, 1920x1080 BGRA -> 1280x720 NV12 -> H.264 at 4 Mbit/s):
//
//   copy     a plain copy of one BGRA capture frame: the memory floor
//   scaler   scale_and_convert alone (the Direct3D 11 video processor)
//   x264     x264_encoder_encode alone on the scaler's NV12 frames, with the
//            parameters the software transform builds for the probe
//   both     scaler + x264, added frame by frame
//   encode   the whole H264Encoder::encode call, as the probe times it
//
// Each as median and p95 (the probe's rule) over the same frames in one run;
// the bare stages and the whole call take turns frame by frame. Then
// encode / (scaler + x264), the two stages added frame by frame: what the
// Media Foundation plumbing (samples, buffers, transform calls, output
// copies, Annex B normalisation) adds on top of the work that cannot be
// avoided. Goal: at most kGoalOverhead.
#include <algorithm>
#include <chrono>
#include <cstdint>  // before x264.h, which needs the fixed-width types
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <x264.h>

#include "mf_h264/gpu_scaler.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "x264_mft/x264_frame_encoder.hpp"
#include "winapi/windows_api.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/statistics.hpp"
#include "zarvik/test_pattern.hpp"

namespace {

using platform_error::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFrames = 300;        // ten seconds of video; IDR every 90 frames
constexpr std::uint32_t kWarmUpFrames = 10;   // encoded before timing starts, not counted
constexpr std::uint32_t kCopyRounds = 300;
constexpr double kGoalOverhead = 1.10;        // encode / (scaler + x264)

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
  double average_ms = 0;
};

Figures figures(std::vector<double> samples) {
  Figures f;
  f.average_ms = zarvik::average_ms(samples);
  f.p95_ms = zarvik::percentile_95_ms(samples);
  std::sort(samples.begin(), samples.end());
  f.median_ms = samples[samples.size() / 2];
  return f;
}

double elapsed_ms(Clock::time_point start, Clock::time_point stop) {
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

void print(const char* what, const Figures& f) {
  std::printf("%-8s median %7.3f ms   p95 %7.3f ms   avg %7.3f ms\n", what, f.median_ms, f.p95_ms,
              f.average_ms);
}

// Keeps the compiler from dropping a copy whose result is never read.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// The probe's source texture holding pattern frame `index`.
void upload_frame(ID3D11DeviceContext* context, ID3D11Texture2D* source,
                  std::vector<std::uint8_t>& frame, std::uint32_t index) {
  zarvik::fill_test_pattern(frame, index);
  context->UpdateSubresource(source, 0, nullptr, frame.data(), zarvik::kRowPitch, 0);
}

std::vector<double> time_copy() {
  std::vector<std::uint8_t> from(zarvik::kFrameBytes);
  std::vector<std::uint8_t> to(zarvik::kFrameBytes);
  zarvik::fill_test_pattern(from, 0);
  std::vector<double> samples;
  for (std::uint32_t i = 0; i < kCopyRounds + kWarmUpFrames; ++i) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    escape(to.data());
    const auto stop = Clock::now();
    if (i >= kWarmUpFrames) samples.push_back(elapsed_ms(start, stop));
  }
  return samples;
}

// The transform's parameters for the probe's stream: Baseline, CBR (codec
// tuning asks for it), GOP of three seconds, no B-frames, NV12 input.
std::optional<x264_param_t> probe_x264_params(const mf_h264::EncoderConfig& config) {
  x264_mft::X264Settings settings;
  settings.width = config.encode_width;
  settings.height = config.encode_height;
  settings.fps_numerator = config.fps;
  settings.fps_denominator = 1;
  settings.bitrate = config.bitrate;
  settings.profile = x264_mft::H264Profile::kBaseline;
  settings.rate_control = x264_mft::RateControl::kCbr;
  settings.gop_size = 3u * config.fps;
  settings.b_frames = 0;
  x264_param_t param;
  if (!x264_mft::build_x264_params(settings, &param)) return std::nullopt;
  return param;
}

// The scaler and x264 on their own, as the transform chains them: the
// scaler's NV12 output is read in place (as the transform reads it) and
// handed to x264.
class BarePipeline {
 public:
  ~BarePipeline() {
    if (x264_ != nullptr) x264_encoder_close(x264_);
  }

  bool open(ID3D11Device* device) {
    const mf_h264::EncoderConfig config = zarvik::probe_encoder_config();
    auto scaler = mf_h264::create_gpu_scaler(device, config);
    if (!scaler) {
      std::fprintf(stderr, "encode_bench: GPU scaler: %s\n", scaler.error().c_str());
      return false;
    }
    scaler_.emplace(std::move(*scaler));
    auto param = probe_x264_params(config);
    x264_ = param ? x264_encoder_open(&*param) : nullptr;
    if (x264_ == nullptr) {
      std::fprintf(stderr, "encode_bench: x264 refused the transform's parameters\n");
      return false;
    }
    width_ = static_cast<int>(config.encode_width);
    luma_bytes_ = std::size_t{config.encode_width} * config.encode_height;
    return true;
  }

  // Frame `index` from `source`; the time of each stage in milliseconds.
  bool encode(ID3D11Texture2D* source, std::uint32_t index, double* scaler_ms, double* x264_ms) {
    auto start = Clock::now();
    auto sample = mf_h264::scale_and_convert(*scaler_, source);
    auto stop = Clock::now();
    if (!sample) {
      std::fprintf(stderr, "encode_bench: scale_and_convert: %s\n", sample.error().c_str());
      return false;
    }
    *scaler_ms = elapsed_ms(start, stop);

    ComPtr<IMFMediaBuffer> buffer;
    BYTE* nv12 = nullptr;
    if (FAILED((*sample)->ConvertToContiguousBuffer(buffer.put())) || !buffer ||
        FAILED(buffer->Lock(&nv12, nullptr, nullptr))) {
      std::fprintf(stderr, "encode_bench: cannot read the scaler's NV12 frame\n");
      return false;
    }
    x264_picture_t input;
    x264_picture_init(&input);
    input.i_type = index == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    input.i_pts = index;
    input.img.i_csp = X264_CSP_NV12;
    input.img.i_plane = 2;
    input.img.plane[0] = nv12;
    input.img.plane[1] = nv12 + luma_bytes_;
    input.img.i_stride[0] = width_;  // bytes
    input.img.i_stride[1] = width_;  // bytes: U and V interleaved at half width
    x264_picture_t output;
    x264_nal_t* nals = nullptr;
    int nal_count = 0;

    start = Clock::now();
    const int bytes = x264_encoder_encode(x264_, &nals, &nal_count, &input, &output);
    stop = Clock::now();
    buffer->Unlock();
    if (bytes < 0) {
      std::fprintf(stderr, "encode_bench: x264_encoder_encode failed at frame %u\n", index);
      return false;
    }
    *x264_ms = elapsed_ms(start, stop);
    return true;
  }

 private:
  std::optional<mf_h264::GpuScaler> scaler_;
  x264_t* x264_ = nullptr;
  int width_ = 0;                // pixels
  std::size_t luma_bytes_ = 0;   // bytes of the Y plane
};

}  // namespace

int main() {
  // The bare pipeline's scaler is made before any encoder exists, so Media
  // Foundation is started here rather than by the encoder's construction.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) {
    std::fprintf(stderr, "encode_bench: COM or Media Foundation did not start\n");
    return 1;
  }
  auto device = zarvik::create_d3d11_device();
  if (!device) {
    std::fprintf(stderr, "encode_bench: %s\n", device.error().c_str());
    return 1;
  }
  auto source = zarvik::create_bgra_texture(device->device.get());
  if (!source) {
    std::fprintf(stderr, "encode_bench: %s\n", source.error().c_str());
    return 1;
  }

  BarePipeline bare;
  if (!bare.open(device->device.get())) return 1;
  auto encoder = mf_h264::H264Encoder::create(zarvik::probe_encoder_config(), device->device.get());
  if (!encoder) {
    std::fprintf(stderr, "encode_bench: encoder init: %s\n", encoder.error().c_str());
    return 1;
  }

  // The stages and the whole call on each frame in turn, so that a change
  // of machine load during the run weighs on all of them alike.
  std::vector<double> scaler_ms, x264_ms, encode_ms;
  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  for (std::uint32_t i = 0; i < kFrames + kWarmUpFrames; ++i) {
    upload_frame(device->context.get(), source->get(), frame, i);
    double scaler = 0;
    double x264 = 0;
    if (!bare.encode(source->get(), i, &scaler, &x264)) return 1;

    const auto start = Clock::now();
    auto encoded = encoder->encode(source->get(), i == 0);
    const auto stop = Clock::now();
    if (!encoded) {
      std::fprintf(stderr, "encode_bench: encode failed at frame %u: %s\n", i,
                   encoded.error().c_str());
      return 1;
    }
    if (i < kWarmUpFrames) continue;
    scaler_ms.push_back(scaler);
    x264_ms.push_back(x264);
    encode_ms.push_back(elapsed_ms(start, stop));
  }

  std::printf("\n%u frames, 1920x1080 BGRA -> 1280x720 NV12 -> H.264 4 Mbit/s CBR\n", kFrames);
  const Figures copy = figures(time_copy());
  const Figures scaler = figures(scaler_ms);
  const Figures x264 = figures(x264_ms);
  std::vector<double> stages_ms(scaler_ms.size());
  for (std::size_t i = 0; i < stages_ms.size(); ++i) stages_ms[i] = scaler_ms[i] + x264_ms[i];
  const Figures stages = figures(stages_ms);
  const Figures whole = figures(encode_ms);
  print("copy", copy);
  print("scaler", scaler);
  print("x264", x264);
  print("both", stages);
  print("encode", whole);

  // Against the stages frame by frame ("both"), not the sum of two medians.
  const double ratio = whole.median_ms / stages.median_ms;
  const double average_ratio = whole.average_ms / stages.average_ms;
  std::printf("encode / (scaler + x264): %.3f by medians, %.3f by averages (goal <= %.2f): %s\n",
              ratio, average_ratio, kGoalOverhead, ratio <= kGoalOverhead ? "met" : "MISSED");
  return 0;
}
