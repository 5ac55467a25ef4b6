// The encode call on the asynchronous transform beside the synchronous one,
// on the probe's frames (test pattern, 1920x1080 BGRA -> 1280x720 NV12 ->
// H.264 at 4 Mbit/s):
//
//   sync       the software transform (x264 on the caller's thread)
//   async d1   the x264 transform in its asynchronous mode, registered as
//   async d3   the hardware encoder, pipeline depth 1 and 3 (x264 on the
//              transform's own thread)
//
// each in two loops: as the probe drives it (the next frame as soon as the
// call returns) and as a capturer at 30 frames per second does. Per run:
// the encode call's median and p95, and the latency from the call that
// submits a frame to the return of the call that hands its access unit
// back (the encoder never drains, so a frame held back waits for a later
// call). Frames still inside at the end are counted, not timed.
//
// Goal: the asynchronous call costs no more than the synchronous one minus
// the x264 time it moved to the worker (bare x264, measured on the same
// frames), give or take kGoalOverheadMs of the encoder's own event pump and
// drain.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/h264_encoder_transform.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/test_pattern.hpp"

namespace {

using bench::Clock;
using bench::elapsed_ms;
using bench::Figures;
using bench::figures;

constexpr std::uint32_t kFrames = 300;       // ten seconds of video; IDR every 90 frames
constexpr std::uint32_t kWarmUpFrames = 10;  // encoded before timing starts, not counted
constexpr double kGoalOverheadMs = 0.2;      // per call, beyond the synchronous call minus x264
// One frame at the capture rate, for the paced loop.
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / zarvik::kFramesPerSecond);

struct Mode {
  const char* name;
  bool asynchronous;
  std::uint32_t depth;  // frames; asynchronous mode only
};

constexpr Mode kModes[] = {{"sync", false, 1}, {"async d1", true, 1}, {"async d3", true, 3}};

struct Run {
  std::string encoder;              // the name the encoder chose
  Figures call;                     // the encode call
  Figures latency;                  // submission to output, frames that came back
  std::uint32_t inside_at_end = 0;  // frames submitted but never handed back
};

// The asynchronous mode stands in for a GPU vendor's encoder, as the tests
// register it; without a registration the encoder takes the software one.
void register_hardware_encoder(std::uint32_t depth) {
  winapi::mf::HardwareTransformInfo info;
  info.friendly_name = u"x264 asynchronous encoder";
  info.hardware_url = u"x264mft-bench";
  winapi::mf::register_hardware_transform(
      MFT_CATEGORY_VIDEO_ENCODER, info,
      [depth](REFIID riid, void** out) {
        x264_mft::TransformOptions options;
        options.asynchronous = true;
        options.pipeline_depth = depth;
        return x264_mft::create_h264_encoder_transform(options, riid, out);
      },
      {{MFMediaType_Video, MFVideoFormat_NV12}}, {{MFMediaType_Video, MFVideoFormat_H264}});
}

std::optional<Run> run(const Mode& mode, bool paced, ID3D11DeviceContext* context,
                       ID3D11Texture2D* source, ID3D11Device* device) {
  winapi::mf::ScopedTransformRegistry registry;
  if (mode.asynchronous) register_hardware_encoder(mode.depth);
  auto encoder = mf_h264::H264Encoder::create(zarvik::probe_encoder_config(), device);
  if (!encoder) {
    std::fprintf(stderr, "async_encode_bench: %s: encoder init: %s\n", mode.name,
                 encoder.error().c_str());
    return std::nullopt;
  }
  if (encoder->is_hardware() != mode.asynchronous) {
    std::fprintf(stderr, "async_encode_bench: %s: got the %s encoder\n", mode.name,
                 encoder->is_hardware() ? "hardware" : "software");
    return std::nullopt;
  }

  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  std::vector<Clock::time_point> submitted;  // start of the call that submitted each frame
  std::vector<double> call_ms;
  std::vector<double> latency_ms;
  std::size_t returned = 0;
  const auto first = Clock::now();
  for (std::uint32_t i = 0; i < kFrames + kWarmUpFrames; ++i) {
    if (paced) std::this_thread::sleep_until(first + i * kFramePeriod);
    bench::upload_frame(context, source, frame, i);
    const auto start = Clock::now();
    auto encoded = encoder->encode(source, i == 0);
    const auto stop = Clock::now();
    if (!encoded) {
      std::fprintf(stderr, "async_encode_bench: %s: encode failed at frame %u: %s\n", mode.name, i,
                   encoded.error().c_str());
      return std::nullopt;
    }
    submitted.push_back(start);
    // Access units come back in submission order, one per frame.
    for (std::size_t n = 0; n < encoded->size(); ++n, ++returned) {
      if (returned >= kWarmUpFrames) latency_ms.push_back(elapsed_ms(submitted[returned], stop));
    }
    if (i >= kWarmUpFrames) call_ms.push_back(elapsed_ms(start, stop));
  }
  Run result;
  result.encoder = encoder->name();
  result.call = figures(call_ms);
  result.latency = figures(latency_ms);
  result.inside_at_end = static_cast<std::uint32_t>(submitted.size() - returned);
  return result;
}

std::optional<Figures> bare_x264(ID3D11Device* device, ID3D11DeviceContext* context,
                                 ID3D11Texture2D* source) {
  bench::BarePipeline bare;
  if (!bare.open(device)) return std::nullopt;
  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  std::vector<double> x264_ms;
  for (std::uint32_t i = 0; i < kFrames + kWarmUpFrames; ++i) {
    bench::upload_frame(context, source, frame, i);
    double scaler = 0;
    double x264 = 0;
    if (!bare.encode(source, i, &scaler, &x264)) return std::nullopt;
    if (i >= kWarmUpFrames) x264_ms.push_back(x264);
  }
  return figures(x264_ms);
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) {
    std::fprintf(stderr, "async_encode_bench: COM or Media Foundation did not start\n");
    return 1;
  }
  auto device = zarvik::create_d3d11_device();
  if (!device) {
    std::fprintf(stderr, "async_encode_bench: %s\n", device.error().c_str());
    return 1;
  }
  auto source = zarvik::create_bgra_texture(device->device.get());
  if (!source) {
    std::fprintf(stderr, "async_encode_bench: %s\n", source.error().c_str());
    return 1;
  }
  ID3D11DeviceContext* context = device->context.get();

  const auto x264 = bare_x264(device->device.get(), context, source->get());
  if (!x264) return 1;
  struct Row {
    const Mode* mode;
    bool paced;
    Run run;
  };
  std::vector<Row> rows;
  for (const bool paced : {false, true}) {
    for (const Mode& mode : kModes) {
      auto result = run(mode, paced, context, source->get(), device->device.get());
      if (!result) return 1;
      rows.push_back({&mode, paced, std::move(*result)});
    }
  }

  std::printf("\n%u frames, 1920x1080 BGRA -> 1280x720 NV12 -> H.264 4 Mbit/s CBR\n", kFrames);
  std::printf("bare x264: median %.3f ms, p95 %.3f ms\n\n", x264->median_ms, x264->p95_ms);
  std::printf("%-9s %-11s %-24s %-26s %s\n", "encoder", "loop", "encode call median / p95",
              "latency median / p95", "inside at end");
  for (const Row& row : rows) {
    std::printf("%-9s %-11s %8.3f / %8.3f ms     %8.3f / %8.3f ms     %u\n", row.mode->name,
                row.paced ? "30 fps" : "probe's", row.run.call.median_ms, row.run.call.p95_ms,
                row.run.latency.median_ms, row.run.latency.p95_ms, row.run.inside_at_end);
  }

  // The synchronous call of the same loop, minus the x264 time the
  // asynchronous transform runs on its own thread.
  std::printf(
      "\nasynchronous call - (synchronous call - bare x264), by medians (goal <= %.1f ms):\n",
      kGoalOverheadMs);
  for (const Row& row : rows) {
    if (!row.mode->asynchronous) continue;
    const Row* sync = nullptr;
    for (const Row& other : rows) {
      if (!other.mode->asynchronous && other.paced == row.paced) sync = &other;
    }
    const double overhead = row.run.call.median_ms - (sync->run.call.median_ms - x264->median_ms);
    std::printf("  %-9s %-11s %+7.3f ms: %s\n", row.mode->name, row.paced ? "30 fps" : "probe's",
                overhead, overhead <= kGoalOverheadMs ? "met" : "MISSED");
  }
  return 0;
}
