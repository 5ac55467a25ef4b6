#include "zarvik/idr_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zarvik {
namespace {

struct IdrCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  bool has_idr;
};

TEST(ContainsIdr, FindsIdrSlicesBehindEitherStartCode) {
  const IdrCase cases[] = {
      {"IDR behind a 3-byte start code", {0, 0, 1, 0x65}, true},
      {"parameter sets first",
       {0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1F, 0,    0,    0,   1,
        0x68, 0xCE, 0x38, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84},
       true},
      {"non-IDR slice", {0, 0, 1, 0x41, 0x9A}, false},
      {"nal_ref_idc 1 masked off", {0, 0, 0, 1, 0x25}, true},
      {"forbidden bit masked off", {0, 0, 1, 0x85}, true},
      {"start code after a leading byte", {0xAA, 0, 0, 1, 0x65}, true},
      {"too short to scan", {0, 0, 1}, false},
      {"start code with nothing behind it", {0, 0, 0, 1}, false},
      {"trailing start code", {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 1}, false},
      {"type 5 byte not behind a start code", {0x05, 0x65, 0, 0, 1, 0x41}, false},
      {"IDR after a non-IDR slice", {0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x65, 0x88}, true},
  };
  for (const IdrCase& c : cases) {
    EXPECT_EQ(contains_idr(c.bytes), c.has_idr) << c.what;
  }
}

// Random buffers never make the scan read out of bounds (ASan watches), and
// the answer follows the start codes: a buffer without 00 00 01 holds no
// IDR, and one IDR unit planted anywhere is always found.
TEST(ContainsIdr, RandomBuffersAreScannedSafely) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes(rng() % 40);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(1 + rng() % 255);  // no zero: no start code
    EXPECT_FALSE(contains_idr(bytes));
    const std::size_t at = bytes.empty() ? 0 : rng() % bytes.size();
    const std::uint8_t idr[] = {0, 0, 1, static_cast<std::uint8_t>(0x05 | (rng() % 4) << 5)};
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::begin(idr), std::end(idr));
    EXPECT_TRUE(contains_idr(bytes));
    // Truncated anywhere, the scan still stays inside the buffer.
    bytes.resize(rng() % (bytes.size() + 1));
    (void)contains_idr(bytes);
  }
}

}  // namespace
}  // namespace zarvik
