/*
 * Tests the x264 wrapper in two layers. build_x264_params turns X264Settings into an x264_param_t
 * and refuses settings it cannot use, and max_access_unit_bytes sizes an output buffer from the
 * same settings. X264FrameEncoder then takes raw frames through open, encode, flush and close. The
 * encoder tests read the Annex B output with nal_unit_types to check where IDR pictures, parameter
 * sets and plain slices fall, and check that frame_index comes back on each picture.
 */
#include "winapi/codecs/x264_frame_encoder.hpp"

#include <gtest/gtest.h>
#include <x264.h>

#include <algorithm>
#include <functional>
#include <string>

#include "nal_units.hpp"

namespace {

using codecs_test::contains;
using codecs_test::nal_unit_types;
using codecs_test::test_frame;
using winapi::codecs::EncodedPicture;
using winapi::codecs::FrameLayout;
using winapi::codecs::H264Profile;
using winapi::codecs::RateControl;
using winapi::codecs::X264FrameEncoder;
using winapi::codecs::X264Settings;
using winapi::codecs::build_x264_params;
using winapi::codecs::max_access_unit_bytes;

// NAL unit type values from the H.264 standard (SPS, PPS, IDR slice, non-IDR slice), compared
// against what nal_unit_types reports for each unit of an access unit.
constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kIdrSlice = 5;
constexpr int kSlice = 1;

// Base for the parameter tests: 1280x720 at 30 fps, constant bitrate at 4 Mbit/s, an IDR every 90
// frames, and every other field at its default, which the expectations below treat as the Baseline
// profile.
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

// A small frame keeps the encoder tests fast; test_frame must be called with the same 160x96, or
// encode sees a frame of the wrong size.
X264Settings small_settings() {
  X264Settings settings;
  settings.width = 160;
  settings.height = 96;
  settings.bitrate = 500'000;
  settings.gop_size = 100;
  return settings;
}

TEST(X264Params, ProbeConfigurationIsZeroLatencyConstantBitrateBaseline) {
  x264_param_t param;
  ASSERT_TRUE(build_x264_params(probe_settings(), &param));

  EXPECT_EQ(param.i_width, 1280);
  EXPECT_EQ(param.i_height, 720);
  EXPECT_EQ(param.i_fps_num, 30u);
  EXPECT_EQ(param.i_fps_den, 1u);
  // CBR becomes x264's average-bitrate mode bounded by a VBV bucket, with rates in kbit/s
  // (4,000,000 / 1000 = 4000) and filler turned on so the rate does not drop below the target.
  EXPECT_EQ(param.rc.i_rc_method, X264_RC_ABR);
  EXPECT_EQ(param.rc.i_bitrate, 4000);
  EXPECT_EQ(param.rc.i_vbv_max_bitrate, 4000);
  EXPECT_EQ(param.rc.i_vbv_buffer_size, 4000);
  EXPECT_EQ(param.rc.b_filler, 1);
  // No B frames, no lookahead and no scenecut, so no frame is held back; this is why each encode
  // call yields exactly one picture.
  EXPECT_EQ(param.i_bframe, 0);
  EXPECT_EQ(param.b_cabac, 0);
  EXPECT_EQ(param.i_keyint_max, 90);
  EXPECT_EQ(param.i_scenecut_threshold, 0);
  EXPECT_EQ(param.rc.i_lookahead, 0);
  EXPECT_EQ(param.i_sync_lookahead, 0);
  EXPECT_EQ(param.b_sliced_threads, 1);
  EXPECT_EQ(param.i_threads, 2);
  // Start codes, parameter sets repeated before each IDR, and no access unit delimiters are what
  // the NAL unit checks in the encoder tests count on.
  EXPECT_EQ(param.b_annexb, 1);
  EXPECT_EQ(param.b_repeat_headers, 1);
  EXPECT_EQ(param.b_aud, 0);
}

TEST(X264Params, ProfileRateControlAndGopOverrides) {
  struct Case {
    std::string name;
    std::function<void(X264Settings&)> change;
    std::function<void(const x264_param_t&)> check;
  };
  // With gop_size 0 the keyframe interval becomes two seconds of frames: 2 × 25 fps = 50.
  const Case cases[] = {
      {"gop 0 means two seconds", [](X264Settings& s) { s.gop_size = 0; s.fps_numerator = 25; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_keyint_max, 50); }},
      {"baseline drops B pictures", [](X264Settings& s) { s.b_frames = 2; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_bframe, 0); }},
      {"main keeps B pictures and codes CABAC",
       [](X264Settings& s) { s.profile = H264Profile::kMain; s.b_frames = 2; },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.i_bframe, 2);
         EXPECT_EQ(p.b_cabac, 1);
         EXPECT_EQ(p.analyse.b_transform_8x8, 0);
       }},
      {"high adds the 8x8 transform", [](X264Settings& s) { s.profile = H264Profile::kHigh; },
       [](const x264_param_t& p) { EXPECT_EQ(p.analyse.b_transform_8x8, 1); }},
      {"peak-constrained VBR has a bucket but no filler",
       [](X264Settings& s) { s.rate_control = RateControl::kPeakConstrainedVbr; },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
         EXPECT_EQ(p.rc.i_vbv_max_bitrate, 4000);
         EXPECT_EQ(p.rc.b_filler, 0);
       }},
      {"unconstrained VBR has no bucket",
       [](X264Settings& s) { s.rate_control = RateControl::kUnconstrainedVbr; },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
         EXPECT_EQ(p.rc.i_vbv_max_bitrate, 0);
       }},
      {"quality is a constant rate factor",
       [](X264Settings& s) { s.rate_control = RateControl::kQuality; },
       [](const x264_param_t& p) { EXPECT_EQ(p.rc.i_rc_method, X264_RC_CRF); }},
      {"explicit threads", [](X264Settings& s) { s.threads = 1; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_threads, 1); }},
  };
  // Each case starts again from probe_settings so that only its own change is tested, and
  // SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X264Settings settings = probe_settings();
    c.change(settings);
    x264_param_t param;
    ASSERT_TRUE(build_x264_params(settings, &param));
    c.check(param);
  }
}

TEST(X264Params, RefusesWhatX264CannotEncode) {
  // Each change alone must make the settings unusable: a zero or odd dimension, two oversized
  // frames, a zero term in the frame rate, or a profile value outside the enum.
  const std::function<void(X264Settings&)> changes[] = {
      [](X264Settings& s) { s.width = 0; },
      [](X264Settings& s) { s.height = 0; },
      [](X264Settings& s) { s.width = 1281; },
      [](X264Settings& s) { s.height = 719; },
      [](X264Settings& s) { s.width = 8192; s.height = 8192; },
      [](X264Settings& s) { s.width = 17'000; s.height = 16; },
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
    EXPECT_FALSE(build_x264_params(settings, &param));
    // open must refuse the same settings that build_x264_params refuses, so a caller cannot get
    // past the check by going through the encoder.
    X264FrameEncoder encoder;
    EXPECT_FALSE(encoder.open(settings));
  }
}

TEST(X264Params, AccessUnitBoundCoversFrameAndCbrFiller) {
  X264Settings settings = probe_settings();
  // 1,382,400 bytes of NV12, 4096 of headers, 16,667 of filler at 4 Mbit/s and 30 fps.
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u + 16'667u);
  // Without a VBV bucket there is no filler term, so the bound is the frame plus the headers
  // alone.
  settings.rate_control = RateControl::kUnconstrainedVbr;
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u);
  // 65,536 × 65,536 × 1.5 bytes of NV12 does not fit in 32 bits, so the bound is clamped to the
  // largest 32-bit value.
  settings.width = 65'536;
  settings.height = 65'536;
  EXPECT_EQ(max_access_unit_bytes(settings), 4'294'967'295u);
}

TEST(X264FrameEncoder, EachFrameComesOutAtOnceWithIdrPicturesWhereAsked) {
  for (FrameLayout layout : {FrameLayout::kNv12, FrameLayout::kI420}) {
    SCOPED_TRACE(layout == FrameLayout::kNv12 ? "NV12" : "I420");
    X264Settings settings = small_settings();
    settings.layout = layout;
    X264FrameEncoder encoder;
    ASSERT_TRUE(encoder.open(settings));

    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      // Only frame 5 forces an IDR, so the expected IDR pictures are frame 0 (the first one) and
      // frame 5.
      const bool force = i == 5;
      std::vector<EncodedPicture> out;
      ASSERT_TRUE(encoder.encode(test_frame(160, 96, i), 100 + i, force, &out));
      ASSERT_EQ(out.size(), 1u);
      // The index passed to encode comes back unchanged on the picture it produces.
      EXPECT_EQ(out[0].frame_index, 100 + i);
      EXPECT_TRUE(codecs_test::starts_with_start_code(out[0].bytes));
      const std::vector<int> types = nal_unit_types(out[0].bytes);
      const bool idr = i == 0 || force;
      EXPECT_EQ(out[0].idr, idr);
      // An IDR access unit carries SPS, PPS and an IDR slice; every other access unit carries only
      // non-IDR slices.
      EXPECT_EQ(contains(types, kSps), idr);
      EXPECT_EQ(contains(types, kPps), idr);
      EXPECT_EQ(contains(types, kIdrSlice), idr);
      EXPECT_EQ(contains(types, kSlice), !idr);
    }
    // Nothing is left buffered after the loop, matching one picture out per frame in.
    EXPECT_EQ(encoder.delayed_frames(), 0);
  }
}

TEST(X264FrameEncoder, GopSizeSpacesIdrPictures) {
  X264Settings settings = small_settings();
  settings.gop_size = 3;
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));
  std::vector<EncodedPicture> out;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(encoder.encode(test_frame(160, 96, i), i, false, &out));
  ASSERT_EQ(out.size(), 7u);
  // With gop_size 3, IDRs fall on frames 0, 3 and 6, which are the indices where i % 3 == 0.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(out[i].idr, i % 3 == 0) << i;
}

TEST(X264FrameEncoder, RefusesAShortFrameWithoutReadingIt) {
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(small_settings()));
  std::vector<std::uint8_t> frame = test_frame(160, 96, 0);
  // Removing one byte makes the frame one byte shorter than the 160x96 size the encoder expects.
  frame.pop_back();
  // A copy of exactly the short length, so ASan catches any read beyond it.
  const std::vector<std::uint8_t> short_frame(frame.begin(), frame.end());
  std::vector<EncodedPicture> out;
  // The refusal adds nothing to out and leaves the encoder usable, as the next full frame shows.
  EXPECT_FALSE(encoder.encode(short_frame, 0, false, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(encoder.encode(test_frame(160, 96, 0), 0, false, &out));
  EXPECT_EQ(out.size(), 1u);
}

TEST(X264FrameEncoder, BPicturesComeOutLateAndFlushHandsOutTheRest) {
  X264Settings settings = small_settings();
  settings.profile = H264Profile::kMain;
  settings.b_frames = 2;
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));

  std::vector<EncodedPicture> out;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(encoder.encode(test_frame(160, 96, i), i, false, &out));
  // Main profile with two B frames makes the encoder hold frames back for reordering, so fewer
  // than six pictures come out and some are still delayed.
  EXPECT_LT(out.size(), 6u);
  EXPECT_GT(encoder.delayed_frames(), 0);

  // flush hands out every held picture and leaves the encoder closed.
  ASSERT_TRUE(encoder.flush(&out));
  EXPECT_FALSE(encoder.is_open());
  std::vector<std::int64_t> indices;
  for (const EncodedPicture& picture : out) indices.push_back(picture.frame_index);
  // With B frames, pictures come out in coding order, so the indices are sorted before comparing
  // them as a set.
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  // A closed encoder refuses frames until it is opened again.
  EXPECT_FALSE(encoder.encode(test_frame(160, 96, 6), 6, false, &out));
  encoder.close();
}

}  // namespace
