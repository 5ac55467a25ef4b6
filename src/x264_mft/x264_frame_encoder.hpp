// The libx264 side of the H.264 encoder transform: the encoder's parameters
// built from the transform's settings, and the encode of one 4:2:0 picture
// into one Annex B access unit. Knows nothing of Media Foundation, so it can
// be read and tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct x264_param_t;
struct x264_t;

namespace x264_mft {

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
  kPeakConstrainedVbr = 1,  // leaky bucket drained at the peak bitrate, no padding
  kUnconstrainedVbr = 2,    // average bitrate, no buffer model
  kQuality = 3,             // constant quality at a quantizer; the bitrate is ignored
};

struct X264Settings {
  std::uint32_t width = 0;           // pixels, even
  std::uint32_t height = 0;          // pixels, even
  std::uint32_t fps_numerator = 30;  // frame rate = numerator / denominator, frames per second
  std::uint32_t fps_denominator = 1;
  std::uint32_t bitrate = 0;       // bits per second, average
  std::uint32_t peak_bitrate = 0;  // bits per second the bucket drains at; 0: the average
  std::uint32_t buffer_bytes = 0;  // leaky-bucket size, bytes; 0: one second at the bitrate
  H264Profile profile = H264Profile::kBaseline;
  RateControl rate_control = RateControl::kUnconstrainedVbr;
  std::uint32_t quantizer = 24;     // quality mode's QP (x264's rate factor), 0 to 51
  std::uint32_t min_quantizer = 0;  // lowest QP rate control may use, 0 to 51
  std::uint32_t gop_size = 0;  // frames from one IDR picture to the next; 0: twice the frame rate
  std::uint32_t b_frames = 0;  // consecutive B pictures; always 0 in Baseline
  bool cabac = false;          // arithmetic entropy coding (Main and High only)
  bool low_latency = true;     // slices of one picture in parallel, no frame delay
  std::uint32_t threads = 0;   // encoding threads; 0: chosen here

  bool operator==(const X264Settings&) const = default;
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

// Memory layout of a 4:2:0 picture as x264 reads it.
enum class PictureLayout {
  kNv12,  // Y plane, then one plane of interleaved U and V samples
  kI420,  // Y plane, then the U plane, then the V plane
};

// Where the planes of one picture are; rows may be padded (stride > width).
struct PictureView {
  PictureLayout layout = PictureLayout::kNv12;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  std::uint32_t strides[3] = {0, 0, 0};  // bytes from one row to the next, per plane
};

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

  // Takes the bitrate, bucket and quantizer of `settings` from the next
  // frame on, without a new IDR picture. Size, profile and B pictures must
  // be those the encoder was opened with.
  bool reconfigure(const X264Settings& settings);

  // Encodes one picture of the open size. `frame_index` comes back with the
  // access unit that codes this picture, which with B pictures or frame
  // threads may be a later call's. Appends 0 or 1 access unit.
  bool encode(const PictureView& picture, std::int64_t frame_index, bool force_idr,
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

// The SPS and PPS (Annex B, in that order) an encoder opened with `settings`
// writes; false when x264 cannot open for them.
bool parameter_sets(const X264Settings& settings, std::vector<std::uint8_t>* out);

}  // namespace x264_mft
