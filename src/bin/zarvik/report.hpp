// The probe's output lines and its fatal-error report. Each *_line function
// returns one line without its line break; the caller writes it.
#pragma once

#include <cstdint>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>

#include "winapi/windows_api.hpp"

namespace zarvik {

// Written as bytes so that every compiler emits the same UTF-8 em dash,
// whatever its execution character set.
inline constexpr std::string_view kOkLine = "probe: OK";
inline constexpr std::string_view kNoOutputLine =
    "probe: FAIL \xE2\x80\x94 no encoded output produced";

// "probe: encoder = {name} (hardware: true|false), encode {w}x{h}"
std::string encoder_line(std::string_view name, bool hardware, std::uint32_t encode_width,
                         std::uint32_t encode_height);

// The diag check's outcome: Ok("ok") for a buffer, Err(HRESULT(0x........))
// for a failure, and Err(HRESULT(0x00000000)) for a success without buffer.
std::string diag_outcome(HRESULT hr, bool got_buffer);
// "diag: MFCreateDXGISurfaceBuffer riid=ID3D11Texture2D: {outcome}"
std::string diag_line(std::string_view outcome);

// "probe: encode failed at frame {i}: {error}", the error text unchanged.
std::string encode_failed_line(std::uint32_t frame_index, std::string_view error);

// "probe: pushed {n} frames, got {m} encoded ({k} IDR), {KB:.1} KB total"
std::string summary_line(std::uint32_t frames_pushed, std::uint64_t encoded_frames,
                         std::uint64_t idr_frames, std::uint64_t total_bytes);

// "probe: encode call avg {:.2} ms, p95 {:.2} ms"
std::string timing_line(double average_ms, double p95_ms);

// "src/bin/zarvik/probe.cpp:42": the place relative to the source tree when
// the compiler's path contains it, the compiler's path otherwise.
std::string source_place(const std::source_location& where);

// The report of a set-up failure the probe cannot run without:
//   zarvik: fatal error at {place} ({step})
//   {label}: "{text, escaped}"
void write_fatal_report(std::ostream& err, std::string_view step, std::string_view label,
                        std::string_view text, const std::source_location& where);

}  // namespace zarvik
