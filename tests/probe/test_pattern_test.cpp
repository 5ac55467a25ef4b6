#include "zarvik/test_pattern.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zarvik {
namespace {

using Bgra = std::array<std::uint8_t, 4>;
constexpr Bgra kWhite = {255, 255, 255, 255};

class TestPattern : public ::testing::Test {
 protected:
  Bgra pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = std::size_t{y} * kRowPitch + std::size_t{x} * kBytesPerPixel;
    return {frame_[at], frame_[at + 1], frame_[at + 2], frame_[at + 3]};
  }

  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameBytes);
};

TEST_F(TestPattern, RampsAndMovingBox) {
  struct Sample {
    std::uint32_t frame, x, y;
    Bgra expected;
  };
  const Sample samples[] = {
      {10, 200, 300, {14, 74, 62, 255}},  // ramps shifted by 70 and 30 levels
      {0, 0, 0, kWhite},                  // box starts at the origin
      {0, 127, 127, kWhite},
      {0, 128, 0, {128, 0, 16, 255}},  // just right of the box
      {0, 0, 128, {0, 128, 16, 255}},  // just below it
      {89, 1424, 801, kWhite},         // box's last position, no wrap
      {89, 1551, 928, kWhite},
      {89, 1552, 928, {127, 171, 54, 255}},
      {89, 1423, 801, {254, 44, 21, 255}},
      {89, 1919, 1079, {238, 66, 117, 255}},  // last pixel of the buffer
  };
  for (const Sample& s : samples) {
    fill_test_pattern(frame_, s.frame);
    EXPECT_EQ(pixel(s.x, s.y), s.expected) << "frame " << s.frame << " at " << s.x << "," << s.y;
  }
}

TEST_F(TestPattern, EachFrameReplacesTheWholePreviousOne) {
  fill_test_pattern(frame_, 0);
  fill_test_pattern(frame_, 1);
  EXPECT_EQ(pixel(0, 0), (Bgra{7, 3, 0, 255}));  // frame 0's box is gone
  EXPECT_EQ(pixel(16, 9), kWhite);

  std::vector<std::uint8_t> fresh(kFrameBytes);
  fill_test_pattern(fresh, 1);
  EXPECT_TRUE(frame_ == fresh);
}

}  // namespace
}  // namespace zarvik
