/*
 * Shared helpers for the encode benchmarks: figures reduces a set of timings to median, p95 and
 * average, upload_frame draws a pattern frame into the source texture, and BarePipeline runs the
 * GPU scaler and then x264 directly, timing each stage on its own. open must succeed before
 * encode, since it creates the scaler, opens x264 and records the sizes encode uses to point x264
 * at the NV12 planes.
 */
#include "bench_support.hpp"

#include <algorithm>
#include <cstdio>

#include "mf_h264/h264_encoder.hpp"
#include "x264_mft/x264_frame_encoder.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/statistics.hpp"
#include "zarvik/test_pattern.hpp"

namespace bench {

using platform_error::ComPtr;

namespace {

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
  // Three seconds of frames per GOP: at 30 fps, an IDR every 90 frames.
  settings.gop_size = 3u * config.fps;
  settings.b_frames = 0;
  x264_param_t param;
  if (!x264_mft::build_x264_params(settings, &param)) return std::nullopt;
  return param;
}

}  // namespace

// Takes the samples by value because sorting reorders them; with an even count the median is the
// upper middle value, e.g. four samples give index 2.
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

void upload_frame(ID3D11DeviceContext* context, ID3D11Texture2D* source,
                  std::vector<std::uint8_t>& frame, std::uint32_t index) {
  zarvik::fill_test_pattern(frame, index);
  // A null box writes the whole texture, reading rows kRowPitch bytes apart.
  context->UpdateSubresource(source, 0, nullptr, frame.data(), zarvik::kRowPitch, 0);
}

BarePipeline::~BarePipeline() {
  // Null when open never reached x264, so nothing is closed.
  if (x264_ != nullptr) x264_encoder_close(x264_);
}

bool BarePipeline::open(ID3D11Device* device) {
  const mf_h264::EncoderConfig config = zarvik::probe_encoder_config();
  auto scaler = mf_h264::create_gpu_scaler(device, config);
  if (!scaler) {
    std::fprintf(stderr, "bare pipeline: GPU scaler: %s\n", scaler.error().c_str());
    return false;
  }
  scaler_.emplace(std::move(*scaler));
  auto param = probe_x264_params(config);
  // Parameters x264 rejects and an encoder x264 cannot open both leave x264_ null and share one
  // message.
  x264_ = param ? x264_encoder_open(&*param) : nullptr;
  if (x264_ == nullptr) {
    std::fprintf(stderr, "bare pipeline: x264 refused the transform's parameters\n");
    return false;
  }
  width_ = static_cast<int>(config.encode_width);
  // Plane 1 is placed this many bytes after plane 0: at 1280x720 that is 921,600 bytes.
  luma_bytes_ = std::size_t{config.encode_width} * config.encode_height;
  return true;
}

bool BarePipeline::encode(ID3D11Texture2D* source, std::uint32_t index, double* scaler_ms,
                          double* x264_ms) {
  auto start = Clock::now();
  auto sample = mf_h264::scale_and_convert(*scaler_, source);
  auto stop = Clock::now();
  if (!sample) {
    std::fprintf(stderr, "bare pipeline: scale_and_convert: %s\n", sample.error().c_str());
    return false;
  }
  *scaler_ms = elapsed_ms(start, stop);

  ComPtr<IMFMediaBuffer> buffer;
  BYTE* nv12 = nullptr;
  if (FAILED((*sample)->ConvertToContiguousBuffer(buffer.put())) || !buffer ||
      FAILED(buffer->Lock(&nv12, nullptr, nullptr))) {
    std::fprintf(stderr, "bare pipeline: cannot read the scaler's NV12 frame\n");
    return false;
  }
  x264_picture_t input;
  x264_picture_init(&input);
  // Only frame 0 is forced to IDR, matching the key frame the benchmarks request with i == 0.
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
  // Unlocked only after x264_encoder_encode, which reads the planes straight from the locked
  // buffer.
  buffer->Unlock();
  if (bytes < 0) {
    std::fprintf(stderr, "bare pipeline: x264_encoder_encode failed at frame %u\n", index);
    return false;
  }
  *x264_ms = elapsed_ms(start, stop);
  return true;
}

}  // namespace bench
