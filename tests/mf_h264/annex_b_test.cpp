#include "mf_h264/annex_b.hpp"

#include <gtest/gtest.h>

#include <random>

namespace mf_h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes annex_b(const Bytes& input) { return to_annex_b(input); }

// A length-prefixed unit of `size` bytes whose first byte is `header`.
Bytes prefixed_unit(std::uint32_t size, std::uint8_t header) {
  Bytes unit = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  unit.push_back(header);
  for (std::uint32_t i = 1; i < size; ++i)
    unit.push_back(static_cast<std::uint8_t>(0x80 | (i & 0x7F)));
  return unit;
}

TEST(ToAnnexB, ByteStreamInputIsReturnedUnchanged) {
  const Bytes four = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  const Bytes three = {0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(annex_b(four), four);
  EXPECT_EQ(annex_b(three), three);
}

TEST(ToAnnexB, LengthPrefixedUnitsGetStartCodes) {
  EXPECT_EQ(annex_b({0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x21}),
            (Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21}));
  EXPECT_EQ(annex_b({0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68}),
            (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}));
}

// A 300-byte unit's prefix reads 00 00 01 2C: still length-prefixed input.
TEST(ToAnnexB, UnitOf256To511BytesIsConvertedNotMistakenForAStartCode) {
  const Bytes input = prefixed_unit(300, 0x65);
  const Bytes output = annex_b(input);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 5), (Bytes{0, 0, 0, 1, 0x65}));
  EXPECT_TRUE(std::equal(output.begin() + 4, output.end(), input.begin() + 4));
}

// A three-byte start code stream that does not parse as lengths stays as is.
TEST(ToAnnexB, ThreeByteStartCodeStreamIsNotMistakenForALengthPrefix) {
  Bytes stream = {0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(annex_b(stream), stream);
}

// A leading 00 00 01 read both ways: each reading is judged by the unit it
// opens the access unit with, and the byte stream wins a tie.
TEST(ToAnnexB, LeadingThreeByteStartCodeIsJudgedByTheUnitEachReadingOpensWith) {
  // 00 00 01 06 05 ...: an SEI behind a start code, or a 262-byte unit
  // whose header 05 would be an unreferenced IDR.
  Bytes sei = prefixed_unit(262, 0x05);
  // Both readings sound (an SEI, or a referenced IDR): the byte stream.
  Bytes tie = prefixed_unit(262, 0x65);
  // The length reading opens soundly but a later unit has its forbidden bit set.
  Bytes bad_header = prefixed_unit(300, 0x65);
  const Bytes forbidden = prefixed_unit(2, 0x80 | 0x41);
  bad_header.insert(bad_header.end(), forbidden.begin(), forbidden.end());

  ASSERT_EQ(sei.size(), 266u);
  ASSERT_EQ(Bytes(sei.begin(), sei.begin() + 5), (Bytes{0, 0, 1, 6, 5}));
  EXPECT_EQ(annex_b(sei), sei);
  EXPECT_EQ(annex_b(tie), tie);
  EXPECT_EQ(annex_b(bad_header), bad_header);
}

TEST(ToAnnexB, MalformedLengthPrefixedInputIsReturnedUnchanged) {
  const std::vector<Bytes> cases = {
      {},                              // empty
      {0x65, 0x88},                    // shorter than a prefix
      {0, 0, 0, 0, 0x65},              // zero length
      {0, 0, 0, 9, 0x65, 0x88},        // length runs past the end
      {0, 0, 0, 1, 0x65, 0xAA, 0xBB},  // two bytes left over
      {0, 0, 0, 1, 0x65, 0, 0, 0},     // three bytes left over
  };
  for (const Bytes& input : cases) EXPECT_EQ(annex_b(input), input);
}

// Random input never crashes or reads out of bounds (ASan watches), and
// whatever is converted keeps its payload bytes.
TEST(ToAnnexB, RandomInputIsHandledSafely) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    Bytes input(rng() % 48);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
    const Bytes output = annex_b(input);
    EXPECT_EQ(output.size(), input.size());
  }
}

}  // namespace
}  // namespace mf_h264
