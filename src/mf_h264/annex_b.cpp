#include "mf_h264/annex_b.hpp"

namespace mf_h264 {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::size_t kLengthPrefixBytes = 4;
// Room for a few prefixes that grow into start codes of equal size.
constexpr std::size_t kOutputSlack = 16;

bool begins_with_start_code(std::span<const std::uint8_t> input) {
  if (input.size() >= 3 && input[0] == 0 && input[1] == 0 && input[2] == 1) return true;
  return input.size() >= 4 && input[0] == 0 && input[1] == 0 && input[2] == 0 && input[3] == 1;
}

std::uint32_t read_be32(std::span<const std::uint8_t> bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

}  // namespace

std::vector<std::uint8_t> to_annex_b(std::span<const std::uint8_t> input) {
  const auto unchanged = [input] { return std::vector<std::uint8_t>(input.begin(), input.end()); };
  // A length prefix of a 256..511-byte unit reads 00 00 01 xx: only a start
  // code at the very beginning marks a byte stream.
  if (begins_with_start_code(input)) return unchanged();

  std::vector<std::uint8_t> output;
  output.reserve(input.size() + kOutputSlack);
  std::size_t offset = 0;
  bool converted_any = false;
  while (input.size() - offset >= kLengthPrefixBytes) {
    const std::uint32_t length = read_be32(input.subspan(offset, kLengthPrefixBytes));
    const std::size_t body = offset + kLengthPrefixBytes;
    if (length == 0 || length > input.size() - body) return unchanged();
    output.insert(output.end(), std::begin(kStartCode), std::end(kStartCode));
    output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(body),
                  input.begin() + static_cast<std::ptrdiff_t>(body + length));
    offset = body + length;
    converted_any = true;
  }
  if (offset != input.size() || !converted_any) return unchanged();
  return output;
}

}  // namespace mf_h264
