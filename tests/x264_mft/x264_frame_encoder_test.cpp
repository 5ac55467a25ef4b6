#include "x264_mft/x264_frame_encoder.hpp"

#include <gtest/gtest.h>
#include <x264.h>

#include <algorithm>
#include <functional>
#include <string>

#include "nal_units.hpp"
#include "x264_mft/frame_conversion.hpp"

namespace {

using codecs_test::contains;
using codecs_test::nal_unit_types;
using codecs_test::test_frame;
using x264_mft::EncodedPicture;
using x264_mft::H264Profile;
using x264_mft::InputFormat;
using x264_mft::PictureView;
using x264_mft::RateControl;
using x264_mft::X264FrameEncoder;
using x264_mft::X264Settings;
using x264_mft::build_x264_params;
using x264_mft::max_access_unit_bytes;

constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kIdrSlice = 5;
constexpr int kSlice = 1;

// A contiguous 4:2:0 frame of `format` (rows without padding) as x264 reads it.
PictureView view_of(const std::vector<std::uint8_t>& frame, InputFormat format,
                    std::uint32_t width, std::uint32_t height) {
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

TEST(X264Params, ProbeConfigurationIsZeroLatencyConstantBitrateBaseline) {
  x264_param_t param;
  ASSERT_TRUE(build_x264_params(probe_settings(), &param));

  EXPECT_EQ(param.i_width, 1280);
  EXPECT_EQ(param.i_height, 720);
  EXPECT_EQ(param.i_fps_num, 30u);
  EXPECT_EQ(param.i_fps_den, 1u);
  EXPECT_EQ(param.rc.i_rc_method, X264_RC_ABR);
  EXPECT_EQ(param.rc.i_bitrate, 4000);
  EXPECT_EQ(param.rc.i_vbv_max_bitrate, 4000);
  EXPECT_EQ(param.rc.i_vbv_buffer_size, 4000);
  EXPECT_EQ(param.rc.b_filler, 1);
  EXPECT_EQ(param.i_bframe, 0);
  EXPECT_EQ(param.b_cabac, 0);
  EXPECT_EQ(param.i_keyint_max, 90);
  EXPECT_EQ(param.i_scenecut_threshold, 0);
  EXPECT_EQ(param.rc.i_lookahead, 0);
  EXPECT_EQ(param.i_sync_lookahead, 0);
  EXPECT_EQ(param.b_sliced_threads, 1);
  EXPECT_EQ(param.i_threads, 2);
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
  const Case cases[] = {
      {"gop 0 means two seconds", [](X264Settings& s) { s.gop_size = 0; s.fps_numerator = 25; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_keyint_max, 50); }},
      {"baseline drops B pictures", [](X264Settings& s) { s.b_frames = 2; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_bframe, 0); }},
      {"main keeps B pictures, CAVLC unless CABAC is asked for",
       [](X264Settings& s) { s.profile = H264Profile::kMain; s.b_frames = 2; },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.i_bframe, 2);
         EXPECT_EQ(p.b_cabac, 0);
         EXPECT_EQ(p.analyse.b_transform_8x8, 0);
       }},
      {"main codes CABAC when asked",
       [](X264Settings& s) { s.profile = H264Profile::kMain; s.cabac = true; },
       [](const x264_param_t& p) { EXPECT_EQ(p.b_cabac, 1); }},
      {"baseline never codes CABAC", [](X264Settings& s) { s.cabac = true; },
       [](const x264_param_t& p) { EXPECT_EQ(p.b_cabac, 0); }},
      {"CBR bucket of the given bytes", [](X264Settings& s) { s.buffer_bytes = 250'000; },
       [](const x264_param_t& p) { EXPECT_EQ(p.rc.i_vbv_buffer_size, 2000); }},
      {"peak-constrained VBR drains at the peak",
       [](X264Settings& s) {
         s.rate_control = RateControl::kPeakConstrainedVbr;
         s.peak_bitrate = 6'000'000;
       },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.rc.i_bitrate, 4000);
         EXPECT_EQ(p.rc.i_vbv_max_bitrate, 6000);
       }},
      {"minimum quantizer", [](X264Settings& s) { s.min_quantizer = 20; },
       [](const x264_param_t& p) { EXPECT_EQ(p.rc.i_qp_min, 20); }},
      {"multi-frame mode uses frame threads",
       [](X264Settings& s) { s.low_latency = false; },
       [](const x264_param_t& p) { EXPECT_EQ(p.b_sliced_threads, 0); }},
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
      {"quality is a constant rate factor at the quantizer",
       [](X264Settings& s) {
         s.rate_control = RateControl::kQuality;
         s.quantizer = 30;
       },
       [](const x264_param_t& p) {
         EXPECT_EQ(p.rc.i_rc_method, X264_RC_CRF);
         EXPECT_EQ(p.rc.f_rf_constant, 30.0f);
       }},
      {"explicit threads", [](X264Settings& s) { s.threads = 1; },
       [](const x264_param_t& p) { EXPECT_EQ(p.i_threads, 1); }},
  };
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
    X264FrameEncoder encoder;
    EXPECT_FALSE(encoder.open(settings));
  }
}

TEST(X264Params, AccessUnitBoundCoversFrameAndCbrFiller) {
  X264Settings settings = probe_settings();
  // 1,382,400 bytes of NV12, 4096 of headers, 16,667 of filler at 4 Mbit/s and 30 fps.
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u + 16'667u);
  settings.rate_control = RateControl::kUnconstrainedVbr;
  EXPECT_EQ(max_access_unit_bytes(settings), 1'382'400u + 4096u);
  settings.width = 65'536;
  settings.height = 65'536;
  EXPECT_EQ(max_access_unit_bytes(settings), 4'294'967'295u);
}

TEST(X264FrameEncoder, EachFrameComesOutAtOnceWithIdrPicturesWhereAsked) {
  for (InputFormat layout : {InputFormat::kNv12, InputFormat::kI420}) {
    SCOPED_TRACE(layout == InputFormat::kNv12 ? "NV12" : "I420");
    const X264Settings settings = small_settings();
    X264FrameEncoder encoder;
    ASSERT_TRUE(encoder.open(settings));

    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const bool force = i == 5;
      std::vector<EncodedPicture> out;
      const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
      ASSERT_TRUE(encoder.encode(view_of(frame, layout, 160, 96), 100 + i, force, &out));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].frame_index, 100 + i);
      EXPECT_TRUE(codecs_test::starts_with_start_code(out[0].bytes));
      const std::vector<int> types = nal_unit_types(out[0].bytes);
      const bool idr = i == 0 || force;
      EXPECT_EQ(out[0].idr, idr);
      EXPECT_EQ(contains(types, kSps), idr);
      EXPECT_EQ(contains(types, kPps), idr);
      EXPECT_EQ(contains(types, kIdrSlice), idr);
      EXPECT_EQ(contains(types, kSlice), !idr);
    }
    EXPECT_EQ(encoder.delayed_frames(), 0);
  }
}

TEST(X264FrameEncoder, GopSizeSpacesIdrPictures) {
  X264Settings settings = small_settings();
  settings.gop_size = 3;
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(settings));
  std::vector<EncodedPicture> out;
  for (int i = 0; i < 7; ++i) {
    const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
    ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), i, false, &out));
  }
  ASSERT_EQ(out.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i].idr, i % 3 == 0) << i;
}

TEST(X264FrameEncoder, ParameterSetsAreTheSpsAndPpsOfTheStream) {
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(x264_mft::parameter_sets(small_settings(), &header));
  EXPECT_EQ(nal_unit_types(header), (std::vector<int>{kSps, kPps}));

  // The stream's first access unit starts with the same SPS and PPS.
  X264FrameEncoder encoder;
  ASSERT_TRUE(encoder.open(small_settings()));
  std::vector<EncodedPicture> out;
  const std::vector<std::uint8_t> frame = test_frame(160, 96, 0);
  ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), 0, false, &out));
  ASSERT_EQ(out.size(), 1u);
  const auto found = std::search(out[0].bytes.begin(), out[0].bytes.end(), header.begin(),
                                 header.end());
  EXPECT_NE(found, out[0].bytes.end());

  X264Settings odd = small_settings();
  odd.width = 161;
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
         s.bitrate = 50'000;
       },
       [](X264Settings& s) { s.bitrate = 5'000'000; }},
      {"quality quantizer",
       [](X264Settings& s) {
         s.rate_control = RateControl::kQuality;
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
        ASSERT_TRUE(encoder.reconfigure(settings));
      }
      const std::vector<std::uint8_t> frame = test_frame(160, 96, i);
      ASSERT_TRUE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), i, false, &out));
    }
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FALSE(out[4].idr);
    std::size_t early = 0;
    std::size_t late = 0;
    for (int i = 1; i < 4; ++i) early += out[static_cast<std::size_t>(i)].bytes.size();
    for (int i = 5; i < 8; ++i) late += out[static_cast<std::size_t>(i)].bytes.size();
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
  EXPECT_LT(out.size(), 6u);
  EXPECT_GT(encoder.delayed_frames(), 0);

  ASSERT_TRUE(encoder.flush(&out));
  EXPECT_FALSE(encoder.is_open());
  std::vector<std::int64_t> indices;
  for (const EncodedPicture& picture : out) indices.push_back(picture.frame_index);
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  // A closed encoder refuses frames until it is opened again.
  const std::vector<std::uint8_t> frame = test_frame(160, 96, 6);
  EXPECT_FALSE(encoder.encode(view_of(frame, InputFormat::kNv12, 160, 96), 6, false, &out));
  encoder.close();
}

}  // namespace
