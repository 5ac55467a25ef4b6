// What the encode benchmarks share: figures of a set of timings, the probe's
// frames uploaded into its source texture, and the scaler and bare x264 as
// the transform chains them, to time the work that cannot be avoided.
#pragma once

#include <chrono>
#include <cstdint>  // before x264.h, which needs the fixed-width types
#include <optional>
#include <vector>

#include <x264.h>

#include "mf_h264/gpu_scaler.hpp"
#include "winapi/windows_api.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;  // the probe's rule (zarvik::percentile_95_ms)
  double average_ms = 0;
};

// Figures of a non-empty set of timings.
Figures figures(std::vector<double> samples);

double elapsed_ms(Clock::time_point start, Clock::time_point stop);

// The probe's source texture holding pattern frame `index`, as the probe
// writes it before each encode call.
void upload_frame(ID3D11DeviceContext* context, ID3D11Texture2D* source,
                  std::vector<std::uint8_t>& frame, std::uint32_t index);

// The scaler and x264 on their own, as the transform chains them: the
// scaler's NV12 output is read in place (as the transform reads it) and
// handed to x264 with the parameters the transform builds for the probe.
class BarePipeline {
 public:
  BarePipeline() = default;
  BarePipeline(const BarePipeline&) = delete;
  BarePipeline& operator=(const BarePipeline&) = delete;
  ~BarePipeline();

  bool open(ID3D11Device* device);
  // Frame `index` from `source`; the time of each stage in milliseconds.
  bool encode(ID3D11Texture2D* source, std::uint32_t index, double* scaler_ms, double* x264_ms);

 private:
  std::optional<mf_h264::GpuScaler> scaler_;
  x264_t* x264_ = nullptr;
  int width_ = 0;               // pixels
  std::size_t luma_bytes_ = 0;  // bytes of the Y plane
};

}  // namespace bench
