/*
 * Checks the frame-rate, buffer-size and overflow helpers against worked values, so wrapped or
 * saturated results are visible as numbers. Rates, durations and GOP sizes come from one 8-bit
 * frame rate in which zero counts as one. Buffer sizes are derived from frame dimensions, where
 * each product saturates at the unsigned 32-bit ceiling while the final buffer size is capped at
 * INT32_MAX.
 */
#include "mf_h264/size_arithmetic.hpp"

#include <gtest/gtest.h>

namespace mf_h264 {
namespace {

TEST(SizeArithmetic, RatesDurationsAndGopTreatZeroFpsAsOne) {
  struct Case {
    std::uint8_t fps;
    std::int64_t duration;
    std::uint32_t gop;
    std::uint64_t packed_rate;
  };
  // The duration is 10,000,000 divided by the effective rate and truncated (30 gives 333,333; 255
  // gives 39,215), the GOP is three times that rate, and the packed rate holds the rate in the
  // high 32 bits and 1 in the low ones.
  const Case cases[] = {{0, 10'000'000, 3, 0x0000000100000001},
                        {1, 10'000'000, 3, 0x0000000100000001},
                        {25, 400'000, 75, 0x0000001900000001},
                        {30, 333'333, 90, 0x0000001E00000001},
                        {255, 39'215, 765, 0x000000FF00000001}};
  for (const Case& c : cases) {
    EXPECT_EQ(sample_duration_for(c.fps), c.duration) << int(c.fps);
    EXPECT_EQ(gop_size_for(c.fps), c.gop) << int(c.fps);
    EXPECT_EQ(pack_pair(effective_fps(c.fps), 1), c.packed_rate) << int(c.fps);
  }
}

TEST(SizeArithmetic, OutputBufferIsTheLargestOfFrameStreamInfoAndFloor) {
  // 64x64 needs only 6,144 NV12 bytes, so the 131,072-byte floor wins; at 1280x720 the
  // 1,382,400-byte frame wins; a larger stream-info size wins over both.
  EXPECT_EQ(output_buffer_bytes(64, 64, 0), 131'072u);
  EXPECT_EQ(output_buffer_bytes(1280, 720, 0), 1'382'400u);
  EXPECT_EQ(output_buffer_bytes(1280, 720, 3'000'000), 3'000'000u);
  EXPECT_EQ(output_buffer_bytes(65'536, 65'536, 0), 2'147'483'647u);
}

TEST(SizeArithmetic, SaturatingHelpers) {
  EXPECT_EQ(pack_pair(1280, 720), 0x00000500000002D0u);
  EXPECT_EQ(bgra_frame_bytes(1920, 1080), 8'294'400u);
  // 32,768 x 32,768 x 4 is exactly 2^32, one past the 32-bit range, so it saturates to UINT32_MAX.
  EXPECT_EQ(bgra_frame_bytes(32'768, 32'768), 4'294'967'295u);
  EXPECT_EQ(nv12_sample_size(1280, 720), 1'382'400u);
  // The media type's size is plain 32-bit arithmetic: 40,000 x 40,000 x 3
  // wraps to 505,032,704, and only then is it halved.
  EXPECT_EQ(nv12_sample_size(40'000, 40'000), 252'516'352u);
  EXPECT_EQ(saturating_add(INT64_MAX, 333'333), INT64_MAX);
  EXPECT_EQ(saturating_add(333'333, 333'333), 666'666);
  EXPECT_EQ(saturating_increment(UINT32_MAX), UINT32_MAX);
}

TEST(Nv12FrameBytes, SaturatesEachProductAndHalvesLast) {
  struct Case {
    std::uint32_t width, height, bytes;
  };
  // Each product saturates before halving: 50,000 x 30,000 x 3 = 4.5e9 clamps to 4,294,967,295 and
  // halves to 2,147,483,647, while 1x1 gives 3 / 2 = 1.
  for (const Case& c :
       {Case{1280, 720, 1'382'400}, Case{1920, 1080, 3'110'400}, Case{2, 2, 6}, Case{1, 1, 1},
        Case{0, 720, 0}, Case{40000, 30000, 1'800'000'000},  // x3 still fits
        Case{50000, 30000, 2'147'483'647},                   // x3 saturates
        Case{65536, 65536, 2'147'483'647},                   // width x height saturates
        Case{4'294'967'295u, 2, 2'147'483'647}}) {
    EXPECT_EQ(nv12_frame_bytes(c.width, c.height), c.bytes) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace mf_h264
