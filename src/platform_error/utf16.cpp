/*
 * Converts platform UTF-16 text to UTF-8 one code point at a time, joining surrogate pairs and
 * either replacing or rejecting unpaired halves as the caller chooses.
 */
#include "platform_error/utf16.hpp"

#include <cstdint>

namespace platform_error {
namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Writes the shortest UTF-8 form: one byte below 0x80, two below 0x800, three below 0x10000, four
// above; e.g. U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> utf16_to_utf8(const WCHAR* text, std::size_t length,
                                         UnpairedSurrogates unpaired) {
  std::string out;
  // One byte per unit is the exact size when all the text is ASCII; longer output simply grows the
  // string.
  out.reserve(length);
  // WCHAR is wchar_t on Windows and char16_t elsewhere: read 16-bit units.
  const auto unit_at = [text](std::size_t i) { return static_cast<std::uint16_t>(text[i]); };
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint16_t unit = unit_at(i);
    // A high surrogate pairs only with a low one directly after it and inside length; U+1F600
    // arrives as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(unit_at(i + 1))) {
      const std::uint16_t low = unit_at(++i);
      append_utf8(out,
                  0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (unpaired == UnpairedSurrogates::kReject) return std::nullopt;
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace platform_error
