/*
 * Builds each line of the probe's report as a string and writes the fatal report for set-up
 * failures. Figures go through format_fixed, with one digit after the point for kilobytes and two
 * for milliseconds. source_place cuts the compiler's file path down to the part inside the source
 * tree for the fatal report's location.
 */
#include "zarvik/report.hpp"

#include <algorithm>

#include "platform_error/hresult_error.hpp"
#include "zarvik/number_format.hpp"
#include "zarvik/statistics.hpp"

namespace zarvik {

namespace {

constexpr int kKilobytePrecision = 1;  // digits after the point
constexpr int kMillisecondPrecision = 2;

// Where the probe's sources sit in the tree; what comes before it in the
// compiler's path depends on the checkout.
constexpr std::string_view kSourceDir = "src/bin/zarvik/";

}  // namespace

std::string encoder_line(std::string_view name, bool hardware, std::uint32_t encode_width,
                         std::uint32_t encode_height) {
  std::string line = "probe: encoder = ";
  line += name;
  line += " (hardware: ";
  line += hardware ? "true" : "false";
  line += "), encode ";
  line += std::to_string(encode_width);
  line += 'x';
  line += std::to_string(encode_height);
  return line;
}

std::string diag_outcome(HRESULT hr, bool got_buffer) {
  // A failure shows the HRESULT's debug text wrapped in Err(...).
  if (FAILED(hr)) return "Err(" + platform_error::hresult_debug(hr) + ")";
  // A success that delivered no buffer is shown as an Err of S_OK, which keeps it apart from Ok.
  if (!got_buffer) return "Err(" + platform_error::hresult_debug(S_OK) + ")";
  return "Ok(\"ok\")";
}

std::string diag_line(std::string_view outcome) {
  std::string line = "diag: MFCreateDXGISurfaceBuffer riid=ID3D11Texture2D: ";
  line += outcome;
  return line;
}

std::string encode_failed_line(std::uint32_t frame_index, std::string_view error) {
  std::string line = "probe: encode failed at frame ";
  line += std::to_string(frame_index);
  line += ": ";
  line += error;
  return line;
}

std::string summary_line(std::uint32_t frames_pushed, std::uint64_t encoded_frames,
                         std::uint64_t idr_frames, std::uint64_t total_bytes) {
  std::string line = "probe: pushed ";
  line += std::to_string(frames_pushed);
  line += " frames, got ";
  line += std::to_string(encoded_frames);
  line += " encoded (";
  line += std::to_string(idr_frames);
  line += " IDR), ";
  // For example, 153,600 total bytes are 150 KB and are written as "150.0".
  line += format_fixed(kilobytes(total_bytes), kKilobytePrecision);
  line += " KB total";
  return line;
}

std::string timing_line(double average_ms, double p95_ms) {
  std::string line = "probe: encode call avg ";
  line += format_fixed(average_ms, kMillisecondPrecision);
  line += " ms, p95 ";
  line += format_fixed(p95_ms, kMillisecondPrecision);
  line += " ms";
  return line;
}

std::string source_place(const std::source_location& where) {
  std::string path = where.file_name();
  // Separators are made uniform before the search, so kSourceDir, written with '/', also matches a
  // Windows path.
  std::replace(path.begin(), path.end(), '\\', '/');  // MSVC and MinGW paths
  if (const auto at = path.rfind(kSourceDir); at != std::string::npos) path.erase(0, at);
  return path + ':' + std::to_string(where.line());
}

void write_fatal_report(std::ostream& err, std::string_view step, std::string_view label,
                        std::string_view text, const std::source_location& where) {
  err << "zarvik: fatal error at " << source_place(where) << " (" << step << ")\n"
      << label << ": " << platform_error::quote_escaped(text) << '\n';
  // Flushed so that the report is out before the set-up failure ends the run.
  err.flush();
}

}  // namespace zarvik
