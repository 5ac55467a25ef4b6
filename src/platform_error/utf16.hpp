// UTF-16 text from the platform (WCHAR units) to UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "winapi/windows_api.hpp"

namespace platform_error {

enum class UnpairedSurrogates {
  kReplace,  // each becomes U+FFFD
  kReject,   // the conversion fails
};

// Converts `length` units of `text`. Nothing only when kReject meets an
// unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const WCHAR* text, std::size_t length,
                                         UnpairedSurrogates unpaired);

}  // namespace platform_error
