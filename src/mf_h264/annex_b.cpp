#include "mf_h264/annex_b.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace mf_h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::size_t kLengthPrefixBytes = 4;
// Room for a few prefixes that grow into start codes of equal size.
constexpr std::size_t kOutputSlack = 16;
constexpr std::uint8_t kForbiddenZeroBit = 0x80;
constexpr std::uint8_t kNalRefIdcBits = 0x60;
constexpr std::uint8_t kNalTypeBits = 0x1F;
constexpr std::size_t kThreeByteStartCode = 3;
// NAL unit types that may open an access unit: coded slice, IDR slice, SEI,
// sequence and picture parameter sets, access unit delimiter.
constexpr std::uint8_t kSliceType = 1;
constexpr std::uint8_t kIdrType = 5;
constexpr std::uint8_t kSeiType = 6;
constexpr std::uint8_t kSpsType = 7;
constexpr std::uint8_t kPpsType = 8;
constexpr std::uint8_t kDelimiterType = 9;

bool begins_with(std::span<const std::uint8_t> input, std::initializer_list<std::uint8_t> prefix) {
  return input.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), input.begin());
}

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Whether a NAL header may be the first unit of an access unit: forbidden
// bit clear, a type that may open one, and an IDR that is referenced.
bool may_open_access_unit(std::uint8_t header) {
  if ((header & kForbiddenZeroBit) != 0) return false;
  switch (header & kNalTypeBits) {
    case kIdrType: return (header & kNalRefIdcBits) != 0;
    case kSliceType:
    case kSeiType:
    case kSpsType:
    case kPpsType:
    case kDelimiterType: return true;
    default: return false;
  }
}

struct Conversion {
  Bytes output;
  bool headers_valid = true;  // every unit's forbidden_zero_bit is 0
};

// Reads the whole input as NAL units behind 4-byte big-endian lengths.
// Nothing when it does not parse exactly that way.
std::optional<Conversion> convert_length_prefixed(std::span<const std::uint8_t> input) {
  Conversion conversion;
  conversion.output.reserve(input.size() + kOutputSlack);
  std::size_t offset = 0;
  while (input.size() - offset >= kLengthPrefixBytes) {
    const std::uint32_t length = read_be32(input.subspan(offset, kLengthPrefixBytes));
    const std::size_t body = offset + kLengthPrefixBytes;
    if (length == 0 || length > input.size() - body) return std::nullopt;
    if ((input[body] & kForbiddenZeroBit) != 0) conversion.headers_valid = false;
    conversion.output.insert(conversion.output.end(), std::begin(kStartCode), std::end(kStartCode));
    conversion.output.insert(conversion.output.end(),
                             input.begin() + static_cast<std::ptrdiff_t>(body),
                             input.begin() + static_cast<std::ptrdiff_t>(body + length));
    offset = body + length;
  }
  if (offset != input.size() || offset == 0) return std::nullopt;
  return conversion;
}

}  // namespace

std::vector<std::uint8_t> to_annex_b(std::span<const std::uint8_t> input) {
  const auto unchanged = [input] { return Bytes(input.begin(), input.end()); };
  if (begins_with(input, {0, 0, 0, 1})) return unchanged();

  auto converted = convert_length_prefixed(input);
  // 00 00 01 at the start is either a three-byte start code or the length
  // prefix of a 256..511-byte unit. Each reading is judged by the unit it
  // would open the access unit with; the byte stream, the documented form
  // of MFVideoFormat_H264, wins unless only the length reading is sound.
  if (begins_with(input, {0, 0, 1})) {
    const bool stream_sound =
        input.size() > kThreeByteStartCode && may_open_access_unit(input[kThreeByteStartCode]);
    const bool lengths_sound =
        converted && converted->headers_valid && may_open_access_unit(input[kLengthPrefixBytes]);
    return lengths_sound && !stream_sound ? std::move(converted->output) : unchanged();
  }
  return converted ? std::move(converted->output) : unchanged();
}

}  // namespace mf_h264
