/*
 * Walks an Annex B buffer from start code to start code and reads the NAL type in the header byte
 * after each one, stopping at the first IDR slice.
 */
#include "zarvik/idr_scan.hpp"

#include <cstddef>

namespace zarvik {

namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;  // drops forbidden bit and nal_ref_idc
constexpr std::uint8_t kNalTypeIdrSlice = 5;

}  // namespace

bool contains_idr(std::span<const std::uint8_t> annex_b) {
  const std::size_t n = annex_b.size();
  if (n < 4) return false;

  std::size_t p = 0;
  while (p + 3 < n) {
    std::size_t start_code = 0;
    if (annex_b[p] == 0 && annex_b[p + 1] == 0 && annex_b[p + 2] == 0 && annex_b[p + 3] == 1) {
      start_code = 4;
    } else if (annex_b[p] == 0 && annex_b[p + 1] == 0 && annex_b[p + 2] == 1) {
      start_code = 3;
    } else {
      ++p;
      continue;
    }
    const std::size_t header = p + start_code;
    // A start code in the last bytes has no header byte: for n = 4 holding 00 00 00 01, header is
    // 4, which is not below n.
    if (header < n && (annex_b[header] & kNalTypeMask) == kNalTypeIdrSlice) return true;
    // Resumes at the header byte rather than past it, so a header byte of 0 can still begin the
    // next start code.
    p = header;
  }
  return false;
}

}  // namespace zarvik
