// Reads an Annex B byte stream back into its NAL unit types, for checks on
// what the encoder wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs_test {

// nal_unit_type of every unit behind a 00 00 01 start code (the four-byte
// form contains it), in stream order.
inline std::vector<int> nal_unit_types(const std::vector<std::uint8_t>& stream) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      types.push_back(stream[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

inline bool starts_with_start_code(const std::vector<std::uint8_t>& stream) {
  return stream.size() >= 4 && stream[0] == 0 && stream[1] == 0 &&
         (stream[2] == 1 || (stream[2] == 0 && stream[3] == 1));
}

inline bool contains(const std::vector<int>& types, int type) {
  for (int t : types) {
    if (t == type) return true;
  }
  return false;
}

// A moving gradient in 4:2:0 (NV12 and I420 alike); the
// chroma bytes differ per frame so that no picture is skipped.
inline std::vector<std::uint8_t> test_frame(std::uint32_t width, std::uint32_t height, int index) {
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 3 / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      frame[std::size_t{y} * width + x] =
          static_cast<std::uint8_t>(x * 3 + y * 2 + static_cast<std::uint32_t>(index) * 7);
    }
  }
  for (std::size_t i = std::size_t{width} * height; i < frame.size(); ++i) {
    frame[i] = static_cast<std::uint8_t>(96 + (i + static_cast<std::size_t>(index) * 5) % 64);
  }
  return frame;
}

}  // namespace codecs_test
