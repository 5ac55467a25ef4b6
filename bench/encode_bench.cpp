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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "winapi/windows_api.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/test_pattern.hpp"

namespace {

using bench::BarePipeline;
using bench::Clock;
using bench::elapsed_ms;
using bench::Figures;
using bench::figures;
using bench::upload_frame;

constexpr std::uint32_t kFrames = 300;       // ten seconds of video; IDR every 90 frames
constexpr std::uint32_t kWarmUpFrames = 10;  // encoded before timing starts, not counted
constexpr std::uint32_t kCopyRounds = 300;
constexpr double kGoalOverhead = 1.10;  // encode / (scaler + x264)

void print(const char* what, const Figures& f) {
  std::printf("%-8s median %7.3f ms   p95 %7.3f ms   avg %7.3f ms\n", what, f.median_ms, f.p95_ms,
              f.average_ms);
}

// Keeps the compiler from dropping a copy whose result is never read.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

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
