// Cost of one GPU scaler frame (1920x1080 BGRA -> 1280x720 NV12) beside a
// plain copy of one BGRA capture frame, measured in the same run so that the
// ratio does not depend on the machine. Prints both medians and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mf_h264/gpu_scaler.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "platform_error/com_ptr.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

constexpr UINT kCaptureWidth = 1920;
constexpr UINT kCaptureHeight = 1080;
constexpr UINT kEncodeWidth = 1280;
constexpr UINT kEncodeHeight = 720;
constexpr std::size_t kFrameBytes = std::size_t{kCaptureWidth} * kCaptureHeight * 4;  // 8,294,400
constexpr int kWarmUpRounds = 5;
constexpr int kRounds = 101;
// The scaler should cost no more than this many plain frame copies.
constexpr double kGoalRatio = 4.0;

// Keeps the compiler from dropping work whose result is never read.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class Work>
double time_ms(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                               D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT,
                               levels, 1, D3D11_SDK_VERSION, device.put(), nullptr,
                               context.put()))) {
    std::fprintf(stderr, "scaler_bench: no Direct3D 11 device\n");
    return 1;
  }

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = kCaptureWidth;
  desc.Height = kCaptureHeight;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> source;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, source.put()))) {
    std::fprintf(stderr, "scaler_bench: no source texture\n");
    return 1;
  }

  // A frame with detail in every channel, so no path can shortcut flat areas.
  std::vector<std::uint8_t> frame(kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::uint8_t>((i * 7 + i / 7680 * 3) & 0xFF);
  }
  context->UpdateSubresource(source.get(), 0, nullptr, frame.data(), kCaptureWidth * 4, 0);

  mf_h264::EncoderConfig config;
  config.capture_width = kCaptureWidth;
  config.capture_height = kCaptureHeight;
  config.encode_width = kEncodeWidth;
  config.encode_height = kEncodeHeight;
  config.bitrate = 4'000'000;
  config.fps = 30;
  auto scaler = mf_h264::create_gpu_scaler(device.get(), config);
  if (!scaler) {
    std::fprintf(stderr, "scaler_bench: %s\n", scaler.error().c_str());
    return 1;
  }

  std::vector<std::uint8_t> copy(kFrameBytes);
  std::vector<double> copy_ms, scale_ms;
  bool failed = false;
  // Alternate the two so that both see the same machine state.
  for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
    const double c = time_ms([&] {
      std::memcpy(copy.data(), frame.data(), kFrameBytes);
      escape(copy.data());
    });
    const double s = time_ms([&] {
      auto sample = mf_h264::scale_and_convert(*scaler, source.get());
      failed = failed || !sample;
    });
    if (round >= kWarmUpRounds) {
      copy_ms.push_back(c);
      scale_ms.push_back(s);
    }
  }
  if (failed) {
    std::fprintf(stderr, "scaler_bench: scale_and_convert failed\n");
    return 1;
  }

  const double copy_median = median_ms(copy_ms);
  const double scale_median = median_ms(scale_ms);
  const double ratio = scale_median / copy_median;
  std::printf("copy of %zu bytes: median %.3f ms over %d rounds\n", kFrameBytes, copy_median,
              kRounds);
  std::printf("scale_and_convert %ux%u BGRA -> %ux%u NV12: median %.3f ms\n", kCaptureWidth,
              kCaptureHeight, kEncodeWidth, kEncodeHeight, scale_median);
  std::printf("ratio: %.2fx a copy (goal at most %.1fx: %s)\n", ratio, kGoalRatio,
              ratio <= kGoalRatio ? "met" : "missed");
  return 0;
}
