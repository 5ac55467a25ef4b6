// Where the time of one H264Encoder::encode call goes, on the probe's own
// frames (test pattern, 1920x1080 BGRA -> 1280x720 NV12 -> H.264 at 4 Mbit/s):
//
//   copy     a plain copy of one BGRA capture frame: the memory floor
//   scaler   scale_and_convert alone (the Direct3D 11 video processor)
//   x264     x264_encoder_encode alone on the scaler's NV12 frames, with the
//            parameters the software transform builds for the probe
//   encode   the whole H264Encoder::encode call, as the probe times it
//
// Each as median and p95 (the probe's rule) over the same frames in one run,
// then encode / (scaler + x264): what the Media Foundation plumbing (samples,
// buffers, transform calls, output copies, Annex B normalisation) adds on top
// of the work that cannot be avoided. Goal: at most kGoalOverhead.
#include <algorithm>
#include <chrono>
#include <cstdint>  // before x264.h, which needs the fixed-width types
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <x264.h>

#include "mf_h264/gpu_scaler.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "winapi/codecs/x264_frame_encoder.hpp"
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
  winapi::codecs::X264Settings settings;
  settings.width = config.encode_width;
  settings.height = config.encode_height;
  settings.fps_numerator = config.fps;
  settings.fps_denominator = 1;
  settings.bitrate = config.bitrate;
  settings.profile = winapi::codecs::H264Profile::kBaseline;
  settings.rate_control = winapi::codecs::RateControl::kCbr;
  settings.gop_size = 3u * config.fps;
  settings.b_frames = 0;
  settings.layout = winapi::codecs::FrameLayout::kNv12;
  x264_param_t param;
  if (!winapi::codecs::build_x264_params(settings, &param)) return std::nullopt;
  return param;
}

struct StageSamples {
  std::vector<double> scaler;
  std::vector<double> x264;
};

// Scaler and bare x264, frame by frame: the scaler's NV12 output is read in
// place (as the transform reads it) and handed to x264.
std::optional<StageSamples> time_stages(ID3D11Device* device, ID3D11DeviceContext* context,
                                        ID3D11Texture2D* source) {
  const mf_h264::EncoderConfig config = zarvik::probe_encoder_config();
  auto scaler = mf_h264::create_gpu_scaler(device, config);
  if (!scaler) {
    std::fprintf(stderr, "encode_bench: GPU scaler: %s\n", scaler.error().c_str());
    return std::nullopt;
  }
  auto param = probe_x264_params(config);
  x264_t* x264 = param ? x264_encoder_open(&*param) : nullptr;
  if (x264 == nullptr) {
    std::fprintf(stderr, "encode_bench: x264 refused the transform's parameters\n");
    return std::nullopt;
  }

  const int width = static_cast<int>(config.encode_width);
  const std::size_t luma_bytes = std::size_t{config.encode_width} * config.encode_height;
  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  StageSamples samples;
  bool ok = true;
  for (std::uint32_t i = 0; ok && i < kFrames + kWarmUpFrames; ++i) {
    upload_frame(context, source, frame, i);

    auto start = Clock::now();
    auto sample = mf_h264::scale_and_convert(*scaler, source);
    auto stop = Clock::now();
    if (!sample) {
      std::fprintf(stderr, "encode_bench: scale_and_convert: %s\n", sample.error().c_str());
      ok = false;
      break;
    }
    if (i >= kWarmUpFrames) samples.scaler.push_back(elapsed_ms(start, stop));

    ComPtr<IMFMediaBuffer> buffer;
    BYTE* nv12 = nullptr;
    if (FAILED((*sample)->ConvertToContiguousBuffer(buffer.put())) || !buffer ||
        FAILED(buffer->Lock(&nv12, nullptr, nullptr))) {
      std::fprintf(stderr, "encode_bench: cannot read the scaler's NV12 frame\n");
      ok = false;
      break;
    }
    x264_picture_t input;
    x264_picture_init(&input);
    input.i_type = i == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    input.i_pts = i;
    input.img.i_csp = X264_CSP_NV12;
    input.img.i_plane = 2;
    input.img.plane[0] = nv12;
    input.img.plane[1] = nv12 + luma_bytes;
    input.img.i_stride[0] = width;  // bytes
    input.img.i_stride[1] = width;  // bytes: U and V interleaved at half width
    x264_picture_t output;
    x264_nal_t* nals = nullptr;
    int nal_count = 0;

    start = Clock::now();
    const int bytes = x264_encoder_encode(x264, &nals, &nal_count, &input, &output);
    stop = Clock::now();
    buffer->Unlock();
    if (bytes < 0) {
      std::fprintf(stderr, "encode_bench: x264_encoder_encode failed at frame %u\n", i);
      ok = false;
      break;
    }
    if (i >= kWarmUpFrames) samples.x264.push_back(elapsed_ms(start, stop));
  }
  x264_encoder_close(x264);
  if (!ok) return std::nullopt;
  return samples;
}

// The whole encode call, exactly as the probe makes and times it.
std::optional<std::vector<double>> time_encoder(ID3D11Device* device,
                                                ID3D11DeviceContext* context,
                                                ID3D11Texture2D* source) {
  auto encoder = mf_h264::H264Encoder::create(zarvik::probe_encoder_config(), device);
  if (!encoder) {
    std::fprintf(stderr, "encode_bench: encoder init: %s\n", encoder.error().c_str());
    return std::nullopt;
  }
  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  std::vector<double> samples;
  for (std::uint32_t i = 0; i < kFrames + kWarmUpFrames; ++i) {
    upload_frame(context, source, frame, i);
    const auto start = Clock::now();
    auto encoded = encoder->encode(source, i == 0);
    const auto stop = Clock::now();
    if (!encoded) {
      std::fprintf(stderr, "encode_bench: encode failed at frame %u: %s\n", i,
                   encoded.error().c_str());
      return std::nullopt;
    }
    if (i >= kWarmUpFrames) samples.push_back(elapsed_ms(start, stop));
  }
  return samples;
}

}  // namespace

int main() {
  // The scaler is timed before any encoder exists, so Media Foundation is
  // started here rather than by the encoder's construction.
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

  const auto stages = time_stages(device->device.get(), device->context.get(), source->get());
  if (!stages) return 1;
  const auto encode = time_encoder(device->device.get(), device->context.get(), source->get());
  if (!encode) return 1;

  std::printf("\n%u frames, 1920x1080 BGRA -> 1280x720 NV12 -> H.264 4 Mbit/s CBR\n", kFrames);
  const Figures copy = figures(time_copy());
  const Figures scaler = figures(stages->scaler);
  const Figures x264 = figures(stages->x264);
  const Figures whole = figures(*encode);
  print("copy", copy);
  print("scaler", scaler);
  print("x264", x264);
  print("encode", whole);

  const double ratio = whole.median_ms / (scaler.median_ms + x264.median_ms);
  const double average_ratio = whole.average_ms / (scaler.average_ms + x264.average_ms);
  std::printf("encode / (scaler + x264): %.3f by medians, %.3f by averages (goal <= %.2f): %s\n",
              ratio, average_ratio, kGoalOverhead, ratio <= kGoalOverhead ? "met" : "MISSED");
  return 0;
}
