// The synthetic frames the probe pushes through the encoder: a BGRA ramp
// that shifts every frame plus a moving white box, so that no two frames are
// alike and the encoder always has motion to code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvik {

inline constexpr std::uint32_t kFrameWidth = 1920;                        // pixels
inline constexpr std::uint32_t kFrameHeight = 1080;                       // pixels
inline constexpr std::uint32_t kBytesPerPixel = 4;                        // blue, green, red, alpha
inline constexpr std::uint32_t kRowPitch = kFrameWidth * kBytesPerPixel;  // bytes
inline constexpr std::size_t kFrameBytes = std::size_t{kRowPitch} * kFrameHeight;

inline constexpr std::uint32_t kBoxSize = 128;  // pixels, square, opaque white
inline constexpr std::uint32_t kBoxStepX = 16;  // pixels right per frame
inline constexpr std::uint32_t kBoxStepY = 9;   // pixels down per frame

// Writes frame `index` over the whole of `frame`, which must hold exactly
// kFrameBytes bytes (rows top to bottom, kRowPitch bytes each).
void fill_test_pattern(std::span<std::uint8_t> frame, std::uint32_t index);

}  // namespace zarvik
