#include "x264_mft/frame_conversion.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using x264_mft::InputFormat;

// One 2 x 2 block of four colours: luma per pixel, chroma from their mean.
TEST(FrameConversion, BgraToNv12LumaPerPixelChromaFromTheBlockMean) {
  // B, G, R, A: black, white, red, blue; pitch padded by 8 bytes.
  const std::vector<std::uint8_t> bgra = {
      0, 0, 0,   255, 255, 255, 255, 255, 9, 9, 9, 9, 9, 9, 9, 9,
      0, 0, 255, 255, 255, 0,   0,   255, 9, 9, 9, 9, 9, 9, 9, 9,
  };
  std::vector<std::uint8_t> nv12(6);
  x264_mft::bgra_to_nv12(bgra.data(), 16, 2, 2, nv12.data());
  EXPECT_EQ(nv12[0], 16);   // black
  EXPECT_EQ(nv12[1], 235);  // white
  EXPECT_EQ(nv12[2], 82);   // red
  EXPECT_EQ(nv12[3], 41);   // blue
  // Mean colour R 128, G 64, B 128 (rounded): Cb 147, Cr 152.
  EXPECT_EQ(nv12[4], 147);
  EXPECT_EQ(nv12[5], 152);
}

TEST(FrameConversion, Yuy2ToI420AveragesChromaOfEachRowPair) {
  // Two rows of two pixels: Y0 U Y1 V.
  const std::vector<std::uint8_t> yuy2 = {10, 100, 20, 200, 30, 101, 40, 203};
  std::vector<std::uint8_t> i420(6);
  x264_mft::yuy2_to_i420(yuy2.data(), 4, 2, 2, i420.data());
  EXPECT_EQ(i420, (std::vector<std::uint8_t>{10, 20, 30, 40, 101, 202}));
}

TEST(FrameConversion, PlanarLayoutsAreViewedInPlaceWithVBeforeUInYv12) {
  std::vector<std::uint8_t> frame(4 * 2 * 3 / 2);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  const x264_mft::PictureView i420 = x264_mft::planar_view(InputFormat::kI420, frame.data(), 2, 4);
  const x264_mft::PictureView yv12 = x264_mft::planar_view(InputFormat::kYv12, frame.data(), 2, 4);
  EXPECT_EQ(i420.planes[1], frame.data() + 8);
  EXPECT_EQ(i420.planes[2], frame.data() + 10);
  EXPECT_EQ(yv12.planes[1], frame.data() + 10);
  EXPECT_EQ(yv12.planes[2], frame.data() + 8);
  EXPECT_EQ(yv12.strides[1], 2u);
  const x264_mft::PictureView nv12 = x264_mft::planar_view(InputFormat::kNv12, frame.data(), 2, 4);
  EXPECT_EQ(nv12.layout, x264_mft::PictureLayout::kNv12);
  EXPECT_EQ(nv12.planes[1], frame.data() + 8);
  EXPECT_EQ(nv12.strides[1], 4u);
}

}  // namespace
