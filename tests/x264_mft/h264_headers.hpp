// Reads back what an encoder wrote into its H.264 headers: the sequence and
// picture parameter sets and the slice type, enough to check what the
// encoder's settings did to the stream. Follows the syntax of ITU-T H.264
// sections 7.3.2.1 (SPS), 7.3.2.2 (PPS), 7.3.3 (slice header) and E.1.1 (VUI);
// fields this file does not report are read past, not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace codecs_test {

// nal_unit_type values.
inline constexpr int kNalSlice = 1;
inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSps = 7;
inline constexpr int kNalPps = 8;
inline constexpr int kNalAccessUnitDelimiter = 9;
inline constexpr int kNalFiller = 12;

// One NAL unit of an Annex B stream: its type and its payload with the
// emulation-prevention bytes removed (the RBSP), header byte excluded.
struct NalUnit {
  int type = 0;
  std::vector<std::uint8_t> rbsp;
};

inline std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  std::size_t i = 0;
  auto at_start_code = [&](std::size_t k) {
    return k + 2 < stream.size() && stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1;
  };
  while (i < stream.size() && !at_start_code(i)) ++i;
  while (i < stream.size()) {
    i += 3;  // the start code
    if (i >= stream.size()) break;
    NalUnit unit;
    unit.type = stream[i] & 0x1F;
    ++i;
    int zeros = 0;
    for (; i < stream.size() && !at_start_code(i); ++i) {
      // 00 00 03: the 03 only keeps the payload from looking like a start code.
      if (zeros >= 2 && stream[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = stream[i] == 0 ? zeros + 1 : 0;
      unit.rbsp.push_back(stream[i]);
    }
    // A four-byte start code leaves its first zero on the previous unit.
    while (!unit.rbsp.empty() && unit.rbsp.back() == 0) unit.rbsp.pop_back();
    units.push_back(std::move(unit));
  }
  return units;
}

// Exp-Golomb and fixed-width fields, most significant bit first. Reading
// past the end yields zeros and sets `overrun`.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int n = 0; n < count; ++n) value = (value << 1) | bit();
    return value;
  }
  bool flag() { return bit() != 0; }
  std::uint32_t ue() {
    int leading_zeros = 0;
    while (bit() == 0 && !overrun && leading_zeros < 32) ++leading_zeros;
    return (leading_zeros >= 32 ? 0 : (std::uint32_t{1} << leading_zeros) - 1) +
           bits(leading_zeros);
  }
  std::int32_t se() {
    const std::uint32_t code = ue();
    const auto magnitude = static_cast<std::int32_t>((code + 1) / 2);
    return code % 2 == 1 ? magnitude : -magnitude;
  }
  // True while syntax elements remain before the RBSP's stop bit.
  bool more_rbsp_data() const {
    std::size_t last = bytes_.size();
    while (last > 0 && bytes_[last - 1] == 0) --last;
    if (last == 0) return false;
    const std::uint8_t final_byte = bytes_[last - 1];
    int stop = 0;  // bit index of the stop bit from the byte's low end
    while (((final_byte >> stop) & 1) == 0) ++stop;
    const std::size_t stop_position = (last - 1) * 8 + static_cast<std::size_t>(7 - stop);
    return position_ < stop_position;
  }

  bool overrun = false;

 private:
  std::uint32_t bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun = true;
      return 0;
    }
    const std::uint32_t value = (std::uint32_t{bytes_[position_ / 8]} >> (7 - position_ % 8)) & 1u;
    ++position_;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

struct SequenceParameters {
  std::uint32_t profile_idc = 0;  // 66 Baseline, 77 Main, 100 High
  std::uint32_t width = 0;        // pixels, after cropping
  std::uint32_t height = 0;       // pixels, after cropping
  std::uint32_t max_num_ref_frames = 0;
  bool timing_info_present = false;
  std::uint32_t num_units_in_tick = 0;                  // a frame lasts two ticks
  std::uint32_t time_scale = 0;                         // ticks per second
  std::optional<std::uint32_t> max_num_reorder_frames;  // absent without bitstream restrictions
};

struct PictureParameters {
  bool entropy_coding_mode_flag = false;  // CABAC
  bool transform_8x8_mode_flag = false;
};

namespace internal {

inline void skip_scaling_lists(BitReader& reader, int count) {
  for (int list = 0; list < count; ++list) {
    if (!reader.flag()) continue;
    const int size = list < 6 ? 16 : 64;
    std::int32_t last = 8;
    std::int32_t next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
      next = (last + reader.se() + 256) % 256;
      last = next == 0 ? last : next;
    }
  }
}

inline void skip_hrd_parameters(BitReader& reader) {
  const std::uint32_t cpb_count = reader.ue() + 1;
  reader.bits(4);  // bit_rate_scale
  reader.bits(4);  // cpb_size_scale
  for (std::uint32_t i = 0; i < cpb_count; ++i) {
    reader.ue();    // bit_rate_value_minus1
    reader.ue();    // cpb_size_value_minus1
    reader.flag();  // cbr_flag
  }
  reader.bits(20);  // four delay and length fields of 5 bits
}

inline void read_vui(BitReader& reader, SequenceParameters& sps) {
  constexpr std::uint32_t kExtendedSar = 255;
  if (reader.flag()) {  // aspect_ratio_info_present_flag
    if (reader.bits(8) == kExtendedSar) reader.bits(32);
  }
  if (reader.flag()) reader.flag();      // overscan
  if (reader.flag()) {                   // video_signal_type_present_flag
    reader.bits(4);                      // video_format, video_full_range_flag
    if (reader.flag()) reader.bits(24);  // colour description
  }
  if (reader.flag()) {  // chroma_loc_info_present_flag
    reader.ue();
    reader.ue();
  }
  sps.timing_info_present = reader.flag();
  if (sps.timing_info_present) {
    sps.num_units_in_tick = reader.bits(32);
    sps.time_scale = reader.bits(32);
    reader.flag();  // fixed_frame_rate_flag
  }
  const bool nal_hrd = reader.flag();
  if (nal_hrd) skip_hrd_parameters(reader);
  const bool vcl_hrd = reader.flag();
  if (vcl_hrd) skip_hrd_parameters(reader);
  if (nal_hrd || vcl_hrd) reader.flag();      // low_delay_hrd_flag
  reader.flag();                              // pic_struct_present_flag
  if (reader.flag()) {                        // bitstream_restriction_flag
    reader.flag();                            // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) reader.ue();  // byte, bit and motion-vector limits
    sps.max_num_reorder_frames = reader.ue();
    reader.ue();  // max_dec_frame_buffering
  }
}

}  // namespace internal

inline std::optional<SequenceParameters> parse_sps(std::span<const std::uint8_t> rbsp) {
  BitReader reader(rbsp);
  SequenceParameters sps;
  sps.profile_idc = reader.bits(8);
  reader.bits(16);  // constraint flags, level_idc
  reader.ue();      // seq_parameter_set_id
  std::uint32_t chroma_format_idc = 1;
  constexpr std::uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
  bool high = false;
  for (std::uint32_t profile : kHighProfiles) high = high || profile == sps.profile_idc;
  if (high) {
    chroma_format_idc = reader.ue();
    if (chroma_format_idc == 3) reader.flag();  // separate_colour_plane_flag
    reader.ue();                                // bit_depth_luma_minus8
    reader.ue();                                // bit_depth_chroma_minus8
    reader.flag();                              // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) internal::skip_scaling_lists(reader, chroma_format_idc == 3 ? 12 : 8);
  }
  reader.ue();  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = reader.ue();
  if (poc_type == 0) {
    reader.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    reader.flag();
    reader.se();
    reader.se();
    const std::uint32_t cycle = reader.ue();
    for (std::uint32_t i = 0; i < cycle && !reader.overrun; ++i) reader.se();
  }
  sps.max_num_ref_frames = reader.ue();
  reader.flag();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_mbs = reader.ue() + 1;
  const std::uint32_t height_map_units = reader.ue() + 1;
  const bool frame_mbs_only = reader.flag();
  if (!frame_mbs_only) reader.flag();  // mb_adaptive_frame_field_flag
  reader.flag();                       // direct_8x8_inference_flag
  sps.width = width_mbs * 16;
  sps.height = height_map_units * 16 * (frame_mbs_only ? 1 : 2);
  if (reader.flag()) {  // frame_cropping_flag, in 4:2:0 chroma units of two pixels
    const std::uint32_t left = reader.ue(), right = reader.ue();
    const std::uint32_t top = reader.ue(), bottom = reader.ue();
    sps.width -= 2 * (left + right);
    sps.height -= 2 * (frame_mbs_only ? 1 : 2) * (top + bottom);
  }
  if (reader.flag()) internal::read_vui(reader, sps);
  if (reader.overrun) return std::nullopt;
  return sps;
}

inline std::optional<PictureParameters> parse_pps(std::span<const std::uint8_t> rbsp) {
  BitReader reader(rbsp);
  PictureParameters pps;
  reader.ue();  // pic_parameter_set_id
  reader.ue();  // seq_parameter_set_id
  pps.entropy_coding_mode_flag = reader.flag();
  reader.flag();                              // bottom_field_pic_order_in_frame_present_flag
  if (reader.ue() != 0) return std::nullopt;  // slice groups: not written by the encoders here
  reader.ue();                                // num_ref_idx_l0_default_active_minus1
  reader.ue();                                // num_ref_idx_l1_default_active_minus1
  reader.flag();                              // weighted_pred_flag
  reader.bits(2);                             // weighted_bipred_idc
  reader.se();                                // pic_init_qp_minus26
  reader.se();                                // pic_init_qs_minus26
  reader.se();                                // chroma_qp_index_offset
  reader.flag();                              // deblocking_filter_control_present_flag
  reader.flag();                              // constrained_intra_pred_flag
  reader.flag();                              // redundant_pic_cnt_present_flag
  if (reader.more_rbsp_data()) pps.transform_8x8_mode_flag = reader.flag();
  if (reader.overrun) return std::nullopt;
  return pps;
}

// slice_type of a slice's header, folded to 0 P, 1 B, 2 I, 3 SP, 4 SI.
inline std::uint32_t slice_type(std::span<const std::uint8_t> rbsp) {
  BitReader reader(rbsp);
  reader.ue();  // first_mb_in_slice
  return reader.ue() % 5;
}

inline constexpr std::uint32_t kSliceP = 0;
inline constexpr std::uint32_t kSliceB = 1;
inline constexpr std::uint32_t kSliceI = 2;

}  // namespace codecs_test
