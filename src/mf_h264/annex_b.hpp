// Normalises an output sample's H.264 payload to the Annex B byte stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mf_h264 {

// Input that begins with a start code is a byte stream already and is
// returned unchanged. Anything else is read as NAL units behind 4-byte
// big-endian lengths and rewritten with start codes; input that does not
// parse exactly that way (a zero length, a length past the end, 1 to 3
// bytes left over, nothing converted) is returned unchanged. A leading
// 00 00 01 counts as a start code unless the input parses completely as
// length-prefixed units with sound headers (a 256..511-byte unit's prefix
// reads 00 00 01 xx) and only that reading opens with a unit an access unit
// may begin with.
std::vector<std::uint8_t> to_annex_b(std::span<const std::uint8_t> input);

}  // namespace mf_h264
