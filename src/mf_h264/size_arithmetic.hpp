// Pure arithmetic on sizes, rates and times, apart from every platform call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mf_h264 {

inline constexpr std::int64_t kHundredNanosecondsPerSecond = 10'000'000;
// Smallest output buffer handed to a transform that does not allocate its own.
inline constexpr std::uint32_t kMinOutputBufferBytes = 0x20000;  // 128 KiB
inline constexpr std::uint32_t kGopSeconds = 3;

// Rates treat an fps of 0 as 1 so that no division or rate is ever zero.
constexpr std::uint32_t effective_fps(std::uint8_t fps) { return fps == 0 ? 1u : fps; }

// Duration of one frame in 100-ns units (30 fps: 333,333).
constexpr std::int64_t sample_duration_for(std::uint8_t fps) {
  return kHundredNanosecondsPerSecond / effective_fps(fps);
}

// Group of pictures in frames: three seconds of video (30 fps: 90).
constexpr std::uint32_t gop_size_for(std::uint8_t fps) { return kGopSeconds * effective_fps(fps); }

// Two 32-bit halves in one attribute value: frame size (width, height),
// frame rate (numerator, denominator), pixel aspect ratio.
constexpr std::uint64_t pack_pair(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

constexpr std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  return product > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(product);
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return a + b;
}

constexpr std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

// NV12 input sample size as the media type declares it: plain 32-bit
// arithmetic, the division last.
constexpr std::uint32_t nv12_sample_size(std::uint32_t width, std::uint32_t height) {
  return width * height * 3u / 2u;
}

// Bytes of a BGRA frame, saturating: the fallback length of a surface buffer.
constexpr std::uint32_t bgra_frame_bytes(std::uint32_t width, std::uint32_t height) {
  return saturating_mul(saturating_mul(width, height), 4);
}

// Bytes of an NV12 frame: width x height x 3 / 2, each product saturating at
// 2^32 - 1 and the halving last. The length of a scaler slot's frame, and the
// frame part of an output buffer.
constexpr std::uint32_t nv12_frame_bytes(std::uint32_t width, std::uint32_t height) {
  return saturating_mul(saturating_mul(width, height), 3) / 2;
}

// Output buffer for transforms that do not provide samples: room for one
// uncompressed frame, what the transform asks for, and never under 128 KiB.
constexpr std::uint32_t output_buffer_bytes(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t stream_info_size) {
  return std::max({nv12_frame_bytes(width, height), stream_info_size, kMinOutputBufferBytes});
}

}  // namespace mf_h264
