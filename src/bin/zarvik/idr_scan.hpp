// Finds IDR slices in the encoder's Annex B output.
#pragma once

#include <cstdint>
#include <span>

namespace zarvik {

// True when a NAL unit of type 5 (coded slice of an IDR picture) follows a
// 3- or 4-byte start code anywhere in `annex_b`. Parameter sets and other
// units before it are passed over; several IDR slices count once.
bool contains_idr(std::span<const std::uint8_t> annex_b);

}  // namespace zarvik
