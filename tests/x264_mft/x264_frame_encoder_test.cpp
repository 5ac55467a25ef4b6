// libx264 behind the software transform: the settings it refuses, what the
// accepted ones do to the stream (read back from the stream itself), and the
// encode of single frames.
#include "x264_mft/x264_frame_encoder.hpp"

#include <gtest/gtest.h>
#include <x264.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "h264_headers.hpp"
#include "nal_units.hpp"
#include "x264_mft/frame_conversion.hpp"

namespace {

using codecs_test::contains;
using codecs_test::kNalAccessUnitDelimiter;
using codecs_test::kNalFiller;
using codecs_test::kNalIdrSlice;
using codecs_test::kNalPps;
using codecs_test::kNalSlice;
using codecs_test::kNalSps;
using codecs_test::kSliceB;
using codecs_test::kSliceI;
using codecs_test::kSliceP;
using codecs_test::nal_unit_types;
using codecs_test::NalUnit;
using codecs_test::parse_pps;
using codecs_test::parse_sps;
using codecs_test::PictureParameters;
using codecs_test::SequenceParameters;
using codecs_test::slice_type;
using codecs_test::split_nal_units;
using codecs_test::test_frame;
using x264_mft::build_x264_params;
using x264_mft::EncodedPicture;
using x264_mft::H264Profile;
using x264_mft::InputFormat;
using x264_mft::max_access_unit_bytes;
using x264_mft::PictureView;
using x264_mft::RateControl;
using x264_mft::X264FrameEncoder;
using x264_mft::X264Settings;

// A contiguous 4:2:0 frame of `format` (rows without padding) as x264 reads it.
PictureView view_of(const std::vector<std::uint8_t>& frame, InputFormat format, std::uint32_t width,
                    std::uint32_t height) {
  return x264_mft::planar_view(format, frame.data(), height, width);
}

X264Settings probe_settings() {
  X264Settings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.fps_numerator = 30;
  settings.fps_denominator = 1;
  settings.bitrate = 4'000'000;
  settings.rate_control = RateControl::kCbr;
  settings.gop_size = 90;
  return settings;
}

X264Settings small_settings() {
  X264Settings settings;
  settings.width = 160;
  settings.height = 96;
  settings.bitrate = 500'000;
  settings.gop_size = 100;
  return settings;
}

// Encodes `count` frames at `settings`: the moving test pattern, or with
// `still` its first frame again and again (after the first picture each costs
// next to nothing to code). Hands out delayed frames at the end.
std::vector<EncodedPicture> encode_frames(const X264Settings& settings, int count,
                                          bool still = false) {
  X264FrameEncoder encoder;
  std::vector<EncodedPicture> out;
  // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions returning
  // void, and this helper returns the pictures; a failed open or encode is reported while the run
  // goes on.
  EXPECT_TRUE(encoder.open(settings));
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> frame =
        test_frame(settings.width, settings.height, still ? 0 : i);
    // The loop counter doubles as the frame index, and no frame is forced to be IDR, so IDR
    // placement comes from the settings alone.
    EXPECT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, settings.width, settings.height),
                               i, false, &out));
  }
  // Without this flush, frames held back for B pictures or lookahead would be missing from `out`,
  // and the size checks in the callers would fail.
  EXPECT_TRUE(encoder.flush(&out));
  return out;
}

// A 4:2:0 frame of pseudo-random bytes, the same on every call.
std::vector<std::uint8_t> noise_frame(std::uint32_t width, std::uint32_t height) {
  // The size is computed in size_t so width times height cannot wrap in 32 bits; 1280 by 720 gives
  // 1,382,400 bytes, a luma plane plus two quarter-size chroma planes.
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 3 / 2);
  // A fixed seed makes every call produce the same bytes, so the scene-cut check in the probe test
  // is repeatable.
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : frame) {
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus this linear congruential step
    // relies on.
    state = state * 1'103'515'245u + 12'345u;  // the C standard's example generator
    // Only the top byte is kept, because the low bits of a power-of-two-modulus generator cycle
    // with short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

// The first parameter sets of a stream.
struct Headers {
  SequenceParameters sps;
  PictureParameters pps;
};

// Scans every unit of every picture in order and keeps the first SPS and the first PPS it meets,
// so repeated parameter sets at later IDR pictures are ignored; returns nullopt unless both were
// found.
std::optional<Headers> headers_of(const std::vector<EncodedPicture>& pictures) {
  std::optional<SequenceParameters> sps;
  std::optional<PictureParameters> pps;
  for (const EncodedPicture& picture : pictures) {
    for (const NalUnit& unit : split_nal_units(picture.bytes)) {
      if (unit.type == kNalSps && !sps) sps = parse_sps(unit.rbsp);
      if (unit.type == kNalPps && !pps) pps = parse_pps(unit.rbsp);
    }
  }
  if (!sps || !pps) return std::nullopt;
  return Headers{*sps, *pps};
}

std::size_t count_units(const EncodedPicture& picture, int type) {
  std::size_t count = 0;
  // Each unit whose header type equals `type` adds one, whatever its payload.
  for (const NalUnit& unit : split_nal_units(picture.bytes)) count += unit.type == type ? 1 : 0;
  return count;
}

// One entry per slice unit in stream order, from both IDR and non-IDR slices, so the length is the
// number of slices in the picture.
std::vector<std::uint32_t> slice_types(const EncodedPicture& picture) {
  std::vector<std::uint32_t> types;
  for (const NalUnit& unit : split_nal_units(picture.bytes)) {
    if (unit.type == kNalSlice || unit.type == kNalIdrSlice) types.push_back(slice_type(unit.rbsp));
  }
  return types;
}

bool has_b_slices(const std::vector<EncodedPicture>& pictures) {
  for (const EncodedPicture& picture : pictures) {
    for (std::uint32_t type : slice_types(picture)) {
      if (type == kSliceB) return true;
    }
  }
  return false;
}

// Bytes of the pictures from `first` on, and the filler data units among them.
struct Volume {
  std::size_t bytes = 0;
  std::size_t filler_units = 0;
};

// Sums from index `first` to the end; a `first` at or past the end gives zero bytes and zero
// filler units.
Volume volume_from(const std::vector<EncodedPicture>& pictures, std::size_t first) {
  Volume volume;
  for (std::size_t i = first; i < pictures.size(); ++i) {
    volume.bytes += pictures[i].bytes.size();
    volume.filler_units += count_units(pictures[i], kNalFiller);
  }
  return volume;
}

// What the parameters do to the stream, read back from it: the probe's
// settings.
TEST(X264Stream, ProbeSettingsShowInTheStream) {
  const X264Settings settings = probe_settings();
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));
  std::vector<EncodedPicture> out;
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::uint8_t> frame = test_frame(1280, 720, i);
    ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 1280, 720), i, false, &out));
    // No lookahead and no reordering: each frame's access unit comes out of its own call.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(i + 1));
  }
  // Noise after a smooth picture is a scene cut: still a P picture.
  const std::vector<std::uint8_t> noise = noise_frame(1280, 720);
  ASSERT_TRUE(encoder.encode(view_of(noise, InputFormat::kNv12, 1280, 720), 4, false, &out));
  ASSERT_EQ(out.size(), 5u);
  // Nothing is left inside the encoder after five calls, matching the one-out-per-call check
  // above.
  EXPECT_EQ(encoder.delayed_frames(), 0);

  // Headers come from the stream itself, so the checks below test what x264 wrote rather than what
  // the settings asked for.
  const std::optional<Headers> headers = headers_of(out);
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->sps.profile_idc, 66u);  // Baseline
  EXPECT_EQ(headers->sps.width, 1280u);
  EXPECT_EQ(headers->sps.height, 720u);
  ASSERT_TRUE(headers->sps.timing_info_present);
  ASSERT_NE(headers->sps.num_units_in_tick, 0u);
  // The VUI frame rate is time_scale over two ticks; for example a time_scale of 60 and a
  // num_units_in_tick of 1 give 60 / 2 = 30. The division is integer, so a fractional rate would
  // be truncated.
  EXPECT_EQ(headers->sps.time_scale / (2 * headers->sps.num_units_in_tick),
            30u);  // frames per second
  // The reorder count is optional in the parsed SPS and is only present when the
  // bitstream-restriction fields are written, so its presence is asserted before it is read.
  ASSERT_TRUE(headers->sps.max_num_reorder_frames);
  EXPECT_EQ(*headers->sps.max_num_reorder_frames, 0u);  // no B pictures
  EXPECT_FALSE(headers->pps.entropy_coding_mode_flag);  // CAVLC
  EXPECT_FALSE(headers->pps.transform_8x8_mode_flag);

  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    // With a GOP of 90 and only five frames, the first picture is the only IDR, including the
    // noise frame at index 4.
    EXPECT_EQ(out[i].idr, i == 0);
    EXPECT_EQ(count_units(out[i], kNalAccessUnitDelimiter), 0u);
    // Two slice threads when the caller chooses none: two slices a picture, of one type.
    const std::vector<std::uint32_t> expected(2, i == 0 ? kSliceI : kSliceP);
    EXPECT_EQ(slice_types(out[i]), expected);
  }
}

// Each override of the settings, and what it does to the stream.
TEST(X264Stream, OverridesShowInTheStream) {
  // `change` edits a fresh copy of small_settings, and `check` encodes with the result and
  // inspects the stream.
  struct Case {
    std::string name;
    std::function<void(X264Settings&)> change;
    std::function<void(const X264Settings&)> check;
  };
  // Frame counts below are expressed in seconds at this rate, so 2 * kFps is sixty frames.
  constexpr int kFps = 30;  // small_settings' rate
  const Case cases[] = {
      {"gop 0 means two seconds",
       [](X264Settings& s) {
         // A zero GOP lets the encoder choose two seconds of frames: at 25 fps that is 50, so 101
         // frames give IDR pictures at 0, 50 and 100.
         s.gop_size = 0;
         s.fps_numerator = 25;
       },
       [](const X264Settings& s) {
         const std::vector<EncodedPicture> out = encode_frames(s, 101);
         // All 101 access units must come back, counting those released by the flush in
         // encode_frames.
         ASSERT_EQ(out.size(), 101u);
         for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].idr, i % 50 == 0) << i;
       }},
      {"baseline drops B pictures", [](X264Settings& s) { s.b_frames = 2; },
       [](const X264Settings& s) {
         const std::vector<EncodedPicture> out = encode_frames(s, 8);
         const std::optional<Headers> headers = headers_of(out);
         ASSERT_TRUE(headers);
         EXPECT_EQ(headers->sps.profile_idc, 66u);
         EXPECT_FALSE(has_b_slices(out));
         // value_or(99) turns a missing reorder field into a failure instead of a pass.
         EXPECT_EQ(headers->sps.max_num_reorder_frames.value_or(99), 0u);
       }},
      {"main keeps B pictures, CAVLC unless CABAC is asked for",
       [](X264Settings& s) {
         s.profile = H264Profile::kMain;
         s.b_frames = 2;
       },
       [](const X264Settings& s) {
         const std::vector<EncodedPicture> out = encode_frames(s, 8);
         const std::optional<Headers> headers = headers_of(out);
         ASSERT_TRUE(headers);
         EXPECT_EQ(headers->sps.profile_idc, 77u);
         EXPECT_TRUE(has_b_slices(out));
         // value_or(0) likewise makes an absent reorder field fail the greater-than check.
         EXPECT_GT(headers->sps.max_num_reorder_frames.value_or(0), 0u);
         // Main on its own keeps CAVLC and leaves the 8x8 transform off; each needs its own
         // request or the High profile.
         EXPECT_FALSE(headers->pps.entropy_coding_mode_flag);
         EXPECT_FALSE(headers->pps.transform_8x8_mode_flag);
       }},
      {"main codes CABAC when asked",
       [](X264Settings& s) {
         s.profile = H264Profile::kMain;
         s.cabac = true;
       },
       [](const X264Settings& s) {
         // Two frames are enough because the parameter sets come with the first picture.
         const std::optional<Headers> headers = headers_of(encode_frames(s, 2));
         ASSERT_TRUE(headers);
         EXPECT_TRUE(headers->pps.entropy_coding_mode_flag);
       }},
      {"baseline never codes CABAC", [](X264Settings& s) { s.cabac = true; },
       [](const X264Settings& s) {
         const std::optional<Headers> headers = headers_of(encode_frames(s, 2));
         ASSERT_TRUE(headers);
         EXPECT_FALSE(headers->pps.entropy_coding_mode_flag);
       }},
      {"high adds the 8x8 transform", [](X264Settings& s) { s.profile = H264Profile::kHigh; },
       [](const X264Settings& s) {
         const std::optional<Headers> headers = headers_of(encode_frames(s, 2));
         ASSERT_TRUE(headers);
         EXPECT_EQ(headers->sps.profile_idc, 100u);
         EXPECT_TRUE(headers->pps.transform_8x8_mode_flag);
       }},
      // The first second fills the one-second buffer; from then on filler
      // data holds the stream at the rate, whatever the rate.
      {"CBR pads to the bitrate", [](X264Settings& s) { s.rate_control = RateControl::kCbr; },
       [](const X264Settings& s) {
         // Two rates show that the padding follows the bitrate rather than a fixed amount.
         for (std::uint32_t bitrate : {1'000'000u, 250'000u}) {
           SCOPED_TRACE(bitrate);
           X264Settings at_rate = s;
           at_rate.bitrate = bitrate;
           const Volume second =
               volume_from(encode_frames(at_rate, 2 * kFps, /*still=*/true), kFps);
           // Still frames cost almost nothing to code, so nearly all of that volume must be
           // filler, and at least one filler unit has to appear.
           EXPECT_GT(second.filler_units, 0u);
           EXPECT_NEAR(static_cast<double>(second.bytes), bitrate / 8.0, bitrate / 8.0 * 0.01);
         }
       }},
      {"peak-constrained VBR has a bucket but no filler",
       [](X264Settings& s) { s.rate_control = RateControl::kPeakConstrainedVbr; },
       [](const X264Settings& s) {
         // The whole two seconds is measured from picture 0, because without filler no part of the
         // stream is held at the rate.
         const Volume all = volume_from(encode_frames(s, 2 * kFps, /*still=*/true), 0);
         EXPECT_EQ(all.filler_units, 0u);
         // At small_settings' 500,000 bit/s, one second's worth is 62,500 bytes; still content
         // should stay below it over both seconds.
         EXPECT_LT(all.bytes, s.bitrate / 8);  // two seconds' worth would be twice that
       }},
      {"unconstrained VBR has no filler",
       [](X264Settings& s) { s.rate_control = RateControl::kUnconstrainedVbr; },
       [](const X264Settings& s) {
         const Volume all = volume_from(encode_frames(s, 2 * kFps, /*still=*/true), 0);
         EXPECT_EQ(all.filler_units, 0u);
         EXPECT_LT(all.bytes, s.bitrate / 8);
       }},
      {"quality ignores the bitrate",
       [](X264Settings& s) { s.rate_control = RateControl::kQuality; },
       [](const X264Settings& s) {
         X264Settings low = s;
         // A quarter of 500,000 is 125,000 bit/s, a rate that would shrink the stream noticeably
         // if the bitrate were obeyed.
         low.bitrate = s.bitrate / 4;
         const std::vector<EncodedPicture> at_rate = encode_frames(s, kFps);
         const std::vector<EncodedPicture> at_quarter = encode_frames(low, kFps);
         // The moving pattern is used here, so equal byte totals mean the quantizer alone decides
         // the size.
         EXPECT_EQ(volume_from(at_rate, 0).bytes, volume_from(at_quarter, 0).bytes);
         EXPECT_EQ(volume_from(at_rate, 0).filler_units, 0u);
       }},
      // x264 gives a small picture fewer slice threads than asked: the probe's size.
      {"explicit threads code a slice each",
       [](X264Settings& s) {
         // The whole settings are replaced by the 1280 by 720 probe, because at 160 by 96 x264
         // would grant fewer slice threads than asked.
         s = probe_settings();
         s.threads = 3;
       },
       [](const X264Settings& s) {
         const std::vector<EncodedPicture> out = encode_frames(s, 2);
         ASSERT_EQ(out.size(), 2u);
         // Three threads give exactly three slices in both pictures, the IDR one included.
         for (const EncodedPicture& picture : out) EXPECT_EQ(slice_types(picture).size(), 3u);
       }},
      {"one thread codes one slice",
       [](X264Settings& s) {
         s = probe_settings();
         s.threads = 1;
       },
       [](const X264Settings& s) {
         for (const EncodedPicture& picture : encode_frames(s, 2)) {
           EXPECT_EQ(slice_types(picture).size(), 1u);
         }
       }},
      // Outside low-latency mode threads work on whole frames, not slices.
      {"multi-frame mode codes one slice a picture",
       [](X264Settings& s) {
         s = probe_settings();
         // Turning low latency off switches x264 to frame threads, so the two threads must not
         // split pictures into slices.
         s.low_latency = false;
         s.threads = 2;
       },
       [](const X264Settings& s) {
         for (const EncodedPicture& picture : encode_frames(s, 4)) {
           EXPECT_EQ(slice_types(picture).size(), 1u);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from untouched small settings, so one case's edits never carry into the
    // next.
    X264Settings settings = small_settings();
    c.change(settings);
    c.check(settings);
  }
}

// Each change alone must make both the parameter builder and open fail, starting from the valid
// probe settings.
TEST(X264Params, RefusesWhatX264CannotEncode) {
  const std::function<void(X264Settings&)> changes[] = {
      [](X264Settings& s) { s.width = 0; },
      [](X264Settings& s) { s.height = 0; },
      [](X264Settings& s) { s.width = 1281; },
      [](X264Settings& s) { s.height = 719; },
      [](X264Settings& s) {
        // Each side is below the 17,000 of the next case, so this case is refused for its total
        // area.
        s.width = 8192;
        s.height = 8192;
      },
      [](X264Settings& s) {
        // Here the area is small, so this case is refused for the width alone.
        s.width = 17'000;
        s.height = 16;
      },
      [](X264Settings& s) { s.fps_numerator = 0; },
      [](X264Settings& s) { s.fps_denominator = 0; },
      [](X264Settings& s) { s.profile = static_cast<H264Profile>(88); },
  };
  int index = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(index++);
    X264Settings settings = probe_settings();
    change(settings);
    x264_param_t param;
    // Checked at both levels: build_x264_params directly, then open, which must not accept
    // settings the builder rejects.
    EXPECT_FALSE(build_x264_params(settings, &param));
    X264FrameEncoder encoder;
    EXPECT_FALSE(encoder.open(settings));
  }
}

TEST(X264Params, AccessUnitBoundCoversFrameAndCbrFiller) {
  X264Settings settings = probe_settings();
  // 1,382,400 bytes of NV12, 4096 of headers, 16,667 of filler at 4 Mbit/s and 30 fps.
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u + 16'667u);
  settings.rate_control = RateControl::kUnconstrainedVbr;
  // Only CBR adds the per-frame filler term; without it the bound is the raw frame plus the header
  // allowance.
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u);
  settings.width = 65'536;
  settings.height = 65'536;
  // At 65,536 by 65,536 the frame alone is about 6.4 billion bytes, past 32 bits, so the bound
  // saturates at 2^32 - 1 instead of wrapping.
  EXPECT_EQ(max_access_unit_bytes(settings), 4'294'967'295u);
}

TEST(X264FrameEncoder, EachFrameComesOutAtOnceWithIdrPicturesWhereAsked) {
  // Both input layouts go through the same checks, so the planar and interleaved chroma paths both
  // have to give an IDR-correct stream.
  for (InputFormat layout : {InputFormat::kNv12, InputFormat::kI420}) {
    SCOPED_TRACE(layout == InputFormat::kNv12 ? "NV12" : "I420");
    const X264Settings settings = small_settings();
    X264FrameEncoder encoder;
    ASSERT_TRUE(encoder.open(settings));

    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      // Frame 5 forces an IDR; with a GOP of 100 nothing else but frame 0 would be one.
      const bool force = i == 5;
      std::vector<EncodedPicture> out;
      const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
      // Indices start at 100 to show the encoder passes the caller's index through instead of
      // counting its own.
      ASSERT_TRUE(encoder.encode(view_of(frame, layout, 160, 96), 100 + i, force, &out));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].frame_index, 100 + i);
      EXPECT_TRUE(codecs_test::starts_with_start_code(out[0].bytes));
      const std::vector<int> types = nal_unit_types(out[0].bytes);
      const bool idr = i == 0 || force;
      EXPECT_EQ(out[0].idr, idr);
      // SPS and PPS must be repeated with every IDR picture, the forced one included, and absent
      // from all others.
      EXPECT_EQ(contains(types, kNalSps), idr);
      EXPECT_EQ(contains(types, kNalPps), idr);
      EXPECT_EQ(contains(types, kNalIdrSlice), idr);
      // Non-IDR pictures use the ordinary slice type and IDR pictures never do.
      EXPECT_EQ(contains(types, kNalSlice), !idr);
    }
    EXPECT_EQ(encoder.delayed_frames(), 0);
  }
}

TEST(X264FrameEncoder, GopSizeSpacesIdrPictures) {
  X264Settings settings = small_settings();
  // A GOP of 3 over seven frames puts IDR pictures at 0, 3 and 6.
  settings.gop_size = 3;
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));
  std::vector<EncodedPicture> out;
  for (int i = 0; i < 7; ++i) {
    const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
    ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), i, false, &out));
  }
  // No flush is needed, since this profile codes without delay and each frame comes out of its own
  // call.
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(out[i].idr, i % 3 == 0) << i;
}

TEST(X264FrameEncoder, ParameterSetsAreTheSpsAndPpsOfTheStream) {
  std::vector<std::uint8_t> header;
  // The parameter sets are produced from the settings alone, without opening an encoder, and come
  // as SPS followed by PPS.
  ASSERT_TRUE(x264_mft::parameter_sets(small_settings(), &header));
  EXPECT_EQ(nal_unit_types(header), (std::vector<int>{kNalSps, kNalPps}));

  // The stream's first access unit starts with the same SPS and PPS.
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(small_settings()));
  std::vector<EncodedPicture> out;
  const std::vector<std::uint8_t> frame = test_frame(160, 96, 0);
  ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), 0, false, &out));
  ASSERT_EQ(out.size(), 1u);
  // The header must appear as one contiguous byte run inside the first access unit, so both sets
  // match byte for byte.
  const auto found =
      std::search(out[0].bytes.begin(), out[0].bytes.end(), header.begin(), header.end());
  EXPECT_NE(found, out[0].bytes.end());

  X264Settings odd = small_settings();
  odd.width = 161;
  // An odd width makes the same header request fail, in line with the refusals of open.
  EXPECT_FALSE(x264_mft::parameter_sets(odd, &header));
}

// Rates and quantizers change from the next frame on, without a new IDR.
TEST(X264FrameEncoder, ReconfigureKeepsTheStreamGoingWithoutAnIdr) {
  struct Case {
    std::string name;
    std::function<void(X264Settings&)> before;
    std::function<void(X264Settings&)> after;
  };
  const Case cases[] = {
      {"CBR bitrate",
       [](X264Settings& s) {
         s.rate_control = RateControl::kCbr;
         // A hundredfold bitrate jump from 50,000 to 5,000,000 bit/s makes the later pictures
         // plainly larger.
         s.bitrate = 50'000;
       },
       [](X264Settings& s) { s.bitrate = 5'000'000; }},
      {"quality quantizer",
       [](X264Settings& s) {
         s.rate_control = RateControl::kQuality;
         // Quantizer 45 down to 18 likewise grows the pictures coded after the change.
         s.quantizer = 45;
       },
       [](X264Settings& s) { s.quantizer = 18; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X264Settings settings = small_settings();
    c.before(settings);
    X264FrameEncoder encoder;
    ASSERT_TRUE(encoder.open(settings));
    std::vector<EncodedPicture> out;
    for (int i = 0; i < 8; ++i) {
      if (i == 4) {
        c.after(settings);
        // The new settings take effect before frame 4 is encoded, and frame 4 must still be a P
        // picture.
        ASSERT_TRUE(encoder.reconfigure(settings));
      }
      const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
      ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), i, false, &out));
    }
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FALSE(out[4].idr);
    std::size_t early = 0;
    std::size_t late = 0;
    // Frame 0, the IDR, and frame 4, the first picture after the change, are left out of both
    // sums, so only settled P pictures are compared.
    for (int i = 1; i < 4; ++i) early += out[static_cast<std::size_t>(i)].bytes.size();
    for (int i = 5; i < 8; ++i) late += out[static_cast<std::size_t>(i)].bytes.size();
    // Later pictures must total more than twice the earlier ones for the change to count as
    // applied.
    EXPECT_GT(late, early * 2);
  }
}

TEST(X264FrameEncoder, BPicturesComeOutLateAndFlushHandsOutTheRest) {
  X264Settings settings = small_settings();
  settings.profile = H264Profile::kMain;
  settings.b_frames = 2;
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));

  std::vector<EncodedPicture> out;
  for (int i = 0; i < 6; ++i) {
    const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
    ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), i, false, &out));
  }
  // With two B pictures some frames are held back for reordering, so fewer than six come out of
  // the encode calls.
  EXPECT_LT(out.size(), 6u);
  EXPECT_GT(encoder.delayed_frames(), 0);

  // Flush hands out every held frame and then leaves the encoder closed.
  ASSERT_TRUE(encoder.flush(&out));
  EXPECT_FALSE(encoder.is_open());
  std::vector<std::int64_t> indices;
  for (const EncodedPicture& picture : out) indices.push_back(picture.frame_index);
  // Pictures come out in coding order, so the indices are sorted before being compared with the
  // input order.
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  // A closed encoder refuses frames until it is opened again.
  const std::vector<std::uint8_t> frame = test_frame(160, 96, 6);
  EXPECT_FALSE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), 6, false, &out));
  encoder.close();
}

}  // namespace
