#include "x264_mft/x264_frame_encoder.hpp"

#include <x264.h>

#include <algorithm>
#include <limits>

namespace x264_mft {

namespace {

// The fastest preset: one encode call is what the transform's caller times.
constexpr const char* kPreset = "ultrafast";
// One frame in, its access unit out in the same call: no lookahead, no
// frame threads, no B pictures.
constexpr const char* kLowLatencyTune = "zerolatency";
// Slice threads when the caller chooses none. Measured on two cores at
// 1280 x 720, 4 Mbit/s CBR, 900 frames: one thread 3.6 to 4.1 ms a frame,
// two 2.4 to 3.0 ms, four no faster than two (and more slices to code).
constexpr std::uint32_t kDefaultThreads = 2;
// Bits in one kilobit, as x264 counts its rates and buckets.
constexpr std::uint64_t kBitsPerKilobit = 1000;
// x264's NAL unit types of the parameter sets.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
// H.264's largest quantizer.
constexpr std::uint32_t kMaxQuantizer = 51;
// x264's largest B-picture run.
constexpr std::uint32_t kMaxBFrames = 16;
// Parameter sets and slice headers around the coded picture, bytes.
constexpr std::uint64_t kHeaderAllowance = 4096;
// The largest picture of any H.264 level (6.2), in 16 x 16 macroblocks; no
// side may exceed the square root of 8 times that.
constexpr std::uint64_t kMaxFrameMacroblocks = 139'264;

bool within_largest_level(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t width_mbs = (std::uint64_t{width} + 15) / 16;
  const std::uint64_t height_mbs = (std::uint64_t{height} + 15) / 16;
  return width_mbs * height_mbs <= kMaxFrameMacroblocks &&
         width_mbs * width_mbs <= 8 * kMaxFrameMacroblocks &&
         height_mbs * height_mbs <= 8 * kMaxFrameMacroblocks;
}

const char* profile_name(H264Profile profile) {
  switch (profile) {
    case H264Profile::kBaseline: return "baseline";
    case H264Profile::kMain: return "main";
    case H264Profile::kHigh: return "high";
  }
  return nullptr;
}

// x264 counts rates in kilobits (1000 bits) per second.
int kilobits(std::uint32_t bits_per_second) {
  return static_cast<int>(std::max<std::uint32_t>(1, (bits_per_second + 500) / 1000));
}

// The leaky bucket in kilobits: the caller's size, or one second of data.
int bucket_kilobits(const X264Settings& settings, int kbps) {
  if (settings.buffer_bytes == 0) return kbps;
  const std::uint64_t kbits =
      (std::uint64_t{settings.buffer_bytes} * 8 + kBitsPerKilobit / 2) / kBitsPerKilobit;
  return static_cast<int>(std::clamp<std::uint64_t>(kbits, 1, std::numeric_limits<int>::max()));
}

void append_access_unit(const x264_nal_t* nals, int nal_count, int frame_size,
                        const x264_picture_t& picture, std::vector<EncodedPicture>* out) {
  if (frame_size <= 0 || nal_count <= 0) return;
  // x264 lays the NAL units of one call out back to back, start codes included.
  const std::uint8_t* first = nals[0].p_payload;
  EncodedPicture encoded;
  encoded.bytes.assign(first, first + frame_size);
  encoded.frame_index = picture.i_pts;
  encoded.idr = picture.i_type == X264_TYPE_IDR;
  out->push_back(std::move(encoded));
}

}  // namespace

std::uint64_t yuv420_frame_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 3 / 2;
}

std::uint32_t max_access_unit_bytes(const X264Settings& settings) {
  std::uint64_t bound = yuv420_frame_bytes(settings.width, settings.height) + kHeaderAllowance;
  if (settings.rate_control == RateControl::kCbr && settings.fps_numerator != 0) {
    // Filler data tops a picture up to at most one frame interval of bits.
    std::uint64_t bits_per_frame = std::uint64_t{settings.bitrate} *
                                   std::max<std::uint32_t>(settings.fps_denominator, 1) /
                                   settings.fps_numerator;
    bound += bits_per_frame / 8 + 1;
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t default_gop_size(std::uint32_t fps_numerator, std::uint32_t fps_denominator) {
  if (fps_denominator == 0) return 1;
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::uint64_t{fps_numerator} * 2 / fps_denominator));
}

bool build_x264_params(const X264Settings& settings, x264_param_t* param) {
  if (param == nullptr) return false;
  if (settings.width == 0 || settings.height == 0 || settings.width % 2 != 0 ||
      settings.height % 2 != 0 || !within_largest_level(settings.width, settings.height)) {
    return false;
  }
  if (settings.fps_numerator == 0 || settings.fps_denominator == 0) return false;
  const char* profile = profile_name(settings.profile);
  if (profile == nullptr) return false;

  // B pictures need a reorder delay, which the zero-latency tuning forbids.
  const std::uint32_t b_frames =
      settings.profile == H264Profile::kBaseline ? 0 : std::min(settings.b_frames, kMaxBFrames);
  const bool zero_latency = settings.low_latency && b_frames == 0;
  if (x264_param_default_preset(param, kPreset, zero_latency ? kLowLatencyTune : nullptr) < 0) {
    return false;
  }

  param->i_log_level = X264_LOG_NONE;  // failures reach the caller as codes

  // Picture: 8-bit 4:2:0, progressive.
  param->i_width = static_cast<int>(settings.width);    // pixels
  param->i_height = static_cast<int>(settings.height);  // pixels
  param->i_csp = X264_CSP_I420;
  param->i_bitdepth = 8;

  // Timing: a constant frame rate; times travel beside x264, not through it.
  param->i_fps_num = settings.fps_numerator;  // frames per second, numerator
  param->i_fps_den = settings.fps_denominator;
  param->i_timebase_num = settings.fps_denominator;  // one tick per frame
  param->i_timebase_den = settings.fps_numerator;
  param->b_vfr_input = 0;

  // Threads: slices of one picture in parallel keep one frame in, one out;
  // frame threads (the multi-frame mode) scale further but delay output.
  param->i_threads = static_cast<int>(settings.threads != 0 ? settings.threads : kDefaultThreads);
  param->b_sliced_threads = settings.low_latency ? 1 : 0;
  if (settings.low_latency) {
    param->i_sync_lookahead = 0;  // frames
    param->rc.i_lookahead = 0;    // frames
  }

  // Group of pictures: IDR pictures at the GOP size and when forced, never at scene cuts.
  const std::uint32_t gop =
      settings.gop_size != 0 ? settings.gop_size
                             : default_gop_size(settings.fps_numerator, settings.fps_denominator);
  param->i_keyint_max =
      static_cast<int>(std::min<std::uint32_t>(gop, X264_KEYINT_MAX_INFINITE));  // frames
  param->i_keyint_min = X264_KEYINT_MIN_AUTO;  // only scene cuts use it, and they are off
  param->i_scenecut_threshold = 0;
  param->b_open_gop = 0;
  param->b_intra_refresh = 0;

  param->i_bframe = static_cast<int>(b_frames);  // pictures between references
  if (b_frames > 0) {
    param->i_bframe_adaptive = X264_B_ADAPT_NONE;  // a fixed IBBP pattern
    param->i_bframe_pyramid = X264_B_PYRAMID_NONE;
  }
  // Baseline has no CABAC; Main and High use it only when asked.
  param->b_cabac = settings.cabac && settings.profile != H264Profile::kBaseline ? 1 : 0;
  if (settings.profile == H264Profile::kHigh) param->analyse.b_transform_8x8 = 1;

  // Rate control.
  const int kbps = kilobits(settings.bitrate);
  param->rc.i_qp_min = static_cast<int>(std::min(settings.min_quantizer, kMaxQuantizer));
  switch (settings.rate_control) {
    case RateControl::kCbr:
      param->rc.i_rc_method = X264_RC_ABR;
      param->rc.i_bitrate = kbps;          // kbit/s
      param->rc.i_vbv_max_bitrate = kbps;  // kbit/s: drains at the bitrate
      param->rc.i_vbv_buffer_size = bucket_kilobits(settings, kbps);  // kbit
      param->rc.b_filler = 1;  // pad short pictures: the rate holds exactly
      break;
    case RateControl::kPeakConstrainedVbr:
      param->rc.i_rc_method = X264_RC_ABR;
      param->rc.i_bitrate = kbps;  // kbit/s
      param->rc.i_vbv_max_bitrate =
          settings.peak_bitrate != 0 ? kilobits(settings.peak_bitrate) : kbps;  // kbit/s
      param->rc.i_vbv_buffer_size = bucket_kilobits(settings, param->rc.i_vbv_max_bitrate);
      break;
    case RateControl::kUnconstrainedVbr:
      param->rc.i_rc_method = X264_RC_ABR;
      param->rc.i_bitrate = kbps;  // kbit/s
      break;
    case RateControl::kQuality:
      // A constant rate factor at the quantizer: constant quality, and,
      // unlike x264's fixed-QP mode, changeable while encoding.
      param->rc.i_rc_method = X264_RC_CRF;
      param->rc.f_rf_constant = static_cast<float>(std::min(settings.quantizer, kMaxQuantizer));
      break;
  }

  // Byte stream: start codes, parameter sets before every IDR picture, no delimiters.
  param->b_annexb = 1;
  param->b_repeat_headers = 1;
  param->b_aud = 0;

  return x264_param_apply_profile(param, profile) == 0;
}

bool can_encode(const X264Settings& settings) {
  x264_param_t param;
  return build_x264_params(settings, &param);
}

bool X264FrameEncoder::open(const X264Settings& settings) {
  close();
  x264_param_t param;
  if (!build_x264_params(settings, &param)) return false;
  encoder_ = x264_encoder_open(&param);
  if (encoder_ == nullptr) return false;
  settings_ = settings;
  return true;
}

void X264FrameEncoder::close() {
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  settings_ = X264Settings{};
}

bool X264FrameEncoder::reconfigure(const X264Settings& settings) {
  if (encoder_ == nullptr) return false;
  x264_param_t param;
  if (!build_x264_params(settings, &param)) return false;
  if (x264_encoder_reconfig(encoder_, &param) < 0) return false;
  settings_ = settings;
  return true;
}

bool X264FrameEncoder::encode(const PictureView& picture, std::int64_t frame_index, bool force_idr,
                              std::vector<EncodedPicture>* out) {
  if (encoder_ == nullptr || out == nullptr || picture.planes[0] == nullptr) return false;

  // x264 reads the planes in place; it copies them before encode returns.
  x264_picture_t input;
  x264_picture_init(&input);
  input.i_type = force_idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
  input.i_pts = frame_index;
  const bool nv12 = picture.layout == PictureLayout::kNv12;
  input.img.i_csp = nv12 ? X264_CSP_NV12 : X264_CSP_I420;
  input.img.i_plane = nv12 ? 2 : 3;
  for (int plane = 0; plane < input.img.i_plane; ++plane) {
    input.img.plane[plane] = const_cast<std::uint8_t*>(picture.planes[plane]);
    input.img.i_stride[plane] = static_cast<int>(picture.strides[plane]);  // bytes
  }

  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  x264_picture_t output;
  x264_picture_init(&output);
  const int frame_size = x264_encoder_encode(encoder_, &nals, &nal_count, &input, &output);
  if (frame_size < 0) return false;
  append_access_unit(nals, nal_count, frame_size, output, out);
  return true;
}

bool X264FrameEncoder::flush(std::vector<EncodedPicture>* out) {
  if (encoder_ == nullptr || out == nullptr) return false;
  while (x264_encoder_delayed_frames(encoder_) > 0) {
    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t output;
    x264_picture_init(&output);
    const int frame_size = x264_encoder_encode(encoder_, &nals, &nal_count, nullptr, &output);
    if (frame_size < 0) {
      close();
      return false;
    }
    append_access_unit(nals, nal_count, frame_size, output, out);
  }
  // A flushed x264 encoder takes no further frames.
  close();
  return true;
}

int X264FrameEncoder::delayed_frames() const {
  return encoder_ != nullptr ? x264_encoder_delayed_frames(encoder_) : 0;
}

bool parameter_sets(const X264Settings& settings, std::vector<std::uint8_t>* out) {
  if (out == nullptr) return false;
  x264_param_t param;
  if (!build_x264_params(settings, &param)) return false;
  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) return false;
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  const bool written = x264_encoder_headers(encoder, &nals, &nal_count) >= 0;
  if (written) {
    out->clear();
    // x264 adds an SEI with its version string; the sequence header is the
    // parameter sets alone.
    for (int i = 0; i < nal_count; ++i) {
      if (nals[i].i_type == kNalSps || nals[i].i_type == kNalPps) {
        out->insert(out->end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
      }
    }
  }
  x264_encoder_close(encoder);
  return written && !out->empty();
}

}  // namespace x264_mft
