// The libx264 side of the software H.264 encoder transform: the encoder's
// parameters built from the transform's settings, and the encode of one
// 4:2:0 frame into one Annex B access unit. Knows nothing of Media
// Foundation, so it can be read and tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct x264_param_t;
struct x264_t;

namespace winapi::codecs {

// H.264 profile_idc values; the media type's MF_MT_MPEG2_PROFILE carries them
// as eAVEncH264VProfile_Base / _Main / _High.
enum class H264Profile : std::uint32_t {
  kBaseline = 66,
  kMain = 77,
  kHigh = 100,
};

// The rate-control modes of eAVEncCommonRateControlMode that x264 can honour.
enum class RateControl : std::uint32_t {
  kCbr = 0,                 // leaky bucket drained at the bitrate, padded with filler data
  kPeakConstrainedVbr = 1,  // leaky bucket drained at the bitrate, no padding
  kUnconstrainedVbr = 2,    // average bitrate, no buffer model
  kQuality = 3,             // constant quality; the bitrate is ignored
};

// Memory layout of an uncompressed input frame; rows have no padding.
enum class FrameLayout {
  kNv12,  // Y plane, then one plane of interleaved U and V samples
  kI420,  // Y plane, then the U plane, then the V plane
};

struct X264Settings {
  std::uint32_t width = 0;             // pixels, even
  std::uint32_t height = 0;            // pixels, even
  std::uint32_t fps_numerator = 30;    // frame rate = numerator / denominator, frames per second
  std::uint32_t fps_denominator = 1;
  std::uint32_t bitrate = 0;           // bits per second, average
  H264Profile profile = H264Profile::kBaseline;
  RateControl rate_control = RateControl::kUnconstrainedVbr;
  std::uint32_t gop_size = 0;          // frames from one IDR picture to the next; 0: twice the frame rate
  std::uint32_t b_frames = 0;          // consecutive B pictures; always 0 in Baseline
  std::uint32_t threads = 0;           // encoding threads, each coding a slice of the picture; 0: chosen here
  FrameLayout layout = FrameLayout::kNv12;
};

// Bytes of one uncompressed 4:2:0 frame at `width` x `height`, without
// overflow for any 32-bit size.
std::uint64_t yuv420_frame_bytes(std::uint32_t width, std::uint32_t height);

// An upper bound, in bytes, of one access unit this encoder hands out for
// `settings`: the uncompressed frame (rate control keeps a coded picture below
// it at any usable bitrate), one frame interval of filler data in CBR, and
// room for the parameter sets. Saturates at 2^32 - 1.
std::uint32_t max_access_unit_bytes(const X264Settings& settings);

// Frames between IDR pictures when the caller sets none: two seconds.
std::uint32_t default_gop_size(std::uint32_t fps_numerator, std::uint32_t fps_denominator);

// Fills `param` for `settings`. False when x264 refuses the preset or
// profile, or the settings cannot be expressed: a zero or odd size, a picture
// larger than any H.264 level allows, a zero rate.
bool build_x264_params(const X264Settings& settings, x264_param_t* param);

// Whether build_x264_params takes `settings`, for callers without x264's header.
bool can_encode(const X264Settings& settings);

// One access unit as x264 handed it out.
struct EncodedPicture {
  std::vector<std::uint8_t> bytes;  // Annex B: every NAL unit behind a start code
  std::int64_t frame_index = 0;     // the index given with the frame it codes
  bool idr = false;                 // holds an IDR picture (with SPS and PPS before it)
};

// An open libx264 encoder; at most one at a time.
class X264FrameEncoder {
 public:
  X264FrameEncoder() = default;
  X264FrameEncoder(const X264FrameEncoder&) = delete;
  X264FrameEncoder& operator=(const X264FrameEncoder&) = delete;
  ~X264FrameEncoder() { close(); }

  // Closes any open encoder, then opens one for `settings`.
  bool open(const X264Settings& settings);
  // Safe to call twice; drops delayed frames.
  void close();
  bool is_open() const { return encoder_ != nullptr; }
  const X264Settings& settings() const { return settings_; }

  // Encodes one frame of the open size and layout. `frame` must hold
  // yuv420_frame_bytes of it; a shorter span is refused without a read.
  // `frame_index` comes back with the access unit that codes this frame,
  // which with B pictures may be a later call's. Appends 0 or 1 access unit.
  bool encode(std::span<const std::uint8_t> frame, std::int64_t frame_index, bool force_idr,
              std::vector<EncodedPicture>* out);
  // Hands out every delayed frame; the encoder takes no frame afterwards
  // until it is opened again.
  bool flush(std::vector<EncodedPicture>* out);
  // Frames taken in and not yet handed out.
  int delayed_frames() const;

 private:
  x264_t* encoder_ = nullptr;
  X264Settings settings_{};
};

}  // namespace winapi::codecs
