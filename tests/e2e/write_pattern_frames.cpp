// write_pattern_frames OUTPUT [COUNT]: writes frames 0..COUNT-1 (90 by
// default) of the probe's test pattern as raw 1920x1080 BGRA, back to back,
// to OUTPUT ("-" for standard output). The reference that the end-to-end
// tests and the ffmpeg comparison scale on their own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "zarvik/test_pattern.hpp"

namespace {
constexpr unsigned long kDefaultCount = 90;  // frames in one probe run
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: write_pattern_frames OUTPUT|- [COUNT]\n";
    return 2;
  }
  const std::string path = argv[1];
  const unsigned long count = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : kDefaultCount;

  std::FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "write_pattern_frames: cannot open " << path << '\n';
    return 2;
  }
  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  for (unsigned long i = 0; i < count; ++i) {
    zarvik::fill_test_pattern(frame, static_cast<std::uint32_t>(i));
    if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
      std::cerr << "write_pattern_frames: write failed at frame " << i << '\n';
      return 1;
    }
  }
  if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
    std::cerr << "write_pattern_frames: cannot finish " << path << '\n';
    return 1;
  }
  return 0;
}
