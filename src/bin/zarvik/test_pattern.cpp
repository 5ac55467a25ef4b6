#include "zarvik/test_pattern.hpp"

#include <algorithm>
#include <cassert>

namespace zarvik {

namespace {

// The box's top-left corner wraps so that the whole box stays in the frame.
constexpr std::uint32_t kBoxWrapX = kFrameWidth - kBoxSize;   // 1792
constexpr std::uint32_t kBoxWrapY = kFrameHeight - kBoxSize;  // 952

// Per-frame shift of the blue and green ramps, in levels.
constexpr std::uint32_t kBlueShift = 7;
constexpr std::uint32_t kGreenShift = 3;
// Side of the red checker ramp's cells, in pixels.
constexpr std::uint32_t kRedCell = 8;

}  // namespace

void fill_test_pattern(std::span<std::uint8_t> frame, std::uint32_t index) {
  assert(frame.size() == kFrameBytes);
  if (frame.size() != kFrameBytes) return;

  const std::uint32_t blue_offset = kBlueShift * index;
  const std::uint32_t green_offset = kGreenShift * index;
  for (std::uint32_t y = 0; y < kFrameHeight; ++y) {
    std::uint8_t* row = frame.data() + std::size_t{y} * kRowPitch;
    const auto green = static_cast<std::uint8_t>(y + green_offset);
    for (std::uint32_t x = 0; x < kFrameWidth; ++x) {
      std::uint8_t* pixel = row + std::size_t{x} * kBytesPerPixel;
      pixel[0] = static_cast<std::uint8_t>(x + blue_offset);
      pixel[1] = green;
      pixel[2] = static_cast<std::uint8_t>(x / kRedCell + y / kRedCell);
      pixel[3] = 255;
    }
  }

  // 64-bit products: the wrap must hold for every index, not only the 90 used.
  const auto box_x = static_cast<std::uint32_t>(std::uint64_t{kBoxStepX} * index % kBoxWrapX);
  const auto box_y = static_cast<std::uint32_t>(std::uint64_t{kBoxStepY} * index % kBoxWrapY);
  for (std::uint32_t y = box_y; y < box_y + kBoxSize; ++y) {
    std::uint8_t* first =
        frame.data() + std::size_t{y} * kRowPitch + std::size_t{box_x} * kBytesPerPixel;
    std::fill(first, first + std::size_t{kBoxSize} * kBytesPerPixel, std::uint8_t{255});
  }
}

}  // namespace zarvik
