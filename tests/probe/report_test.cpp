/*
 * Tests the probe's report text functions by expecting exact strings, which fixes the format of
 * the encoder, diagnostic, summary, timing and failure lines, and of the fatal report written to a
 * stream. Any change to spacing, number formatting or escaping in those functions shows up here as
 * a mismatch.
 */
#include "zarvik/report.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <sstream>
#include <string>

namespace zarvik {
namespace {

TEST(ReportLines, EncoderLine) {
  EXPECT_EQ(encoder_line("Microsoft H.264 software MFT", false, 1920, 1080),
            "probe: encoder = Microsoft H.264 software MFT (hardware: false), encode 1920x1080");
  EXPECT_EQ(encoder_line("GPU H.264 Encoder MFT", true, 1280, 720),
            "probe: encoder = GPU H.264 Encoder MFT (hardware: true), encode 1280x720");
}

// diag_outcome gives Ok("ok") whenever the buffer flag is true, even for S_FALSE. With the flag
// false it gives Err with the code as eight uppercase hex digits, even for S_OK.
TEST(ReportLines, DiagShowsBufferOrBareCode) {
  EXPECT_EQ(diag_outcome(S_OK, true), "Ok(\"ok\")");
  EXPECT_EQ(diag_outcome(S_FALSE, true), "Ok(\"ok\")");
  EXPECT_EQ(diag_outcome(E_POINTER, false), "Err(HRESULT(0x80004003))");
  EXPECT_EQ(diag_outcome(static_cast<HRESULT>(0x887A0005), false), "Err(HRESULT(0x887A0005))");
  EXPECT_EQ(diag_outcome(S_OK, false), "Err(HRESULT(0x00000000))");
  EXPECT_EQ(diag_line("Ok(\"ok\")"),
            "diag: MFCreateDXGISurfaceBuffer riid=ID3D11Texture2D: Ok(\"ok\")");
}

TEST(ReportLines, SummaryAndTiming) {
  EXPECT_EQ(summary_line(90, 0, 0, 0),
            "probe: pushed 90 frames, got 0 encoded (0 IDR), 0.0 KB total");
  // Bytes are shown in KB of 1024 bytes to one decimal place, so 1536 bytes gives 1.5. The
  // 5'000'000'000 case gives 4882812.5, which shows the byte count is not narrowed to 32 bits.
  EXPECT_EQ(summary_line(90, 89, 1, 1536),
            "probe: pushed 90 frames, got 89 encoded (1 IDR), 1.5 KB total");
  EXPECT_EQ(summary_line(90, 90, 2, 5'000'000'000ULL),
            "probe: pushed 90 frames, got 90 encoded (2 IDR), 4882812.5 KB total");
  // Both times are printed with two decimals, so 0.125 appears as 0.12 and 12.0 as 12.00.
  EXPECT_EQ(timing_line(0.125, 12.0), "probe: encode call avg 0.12 ms, p95 12.00 ms");
}

TEST(ReportLines, FailureLinesKeepTheErrorTextAsIs) {
  EXPECT_EQ(encode_failed_line(0, "ProcessInput: \"x\"\nmore"),
            "probe: encode failed at frame 0: ProcessInput: \"x\"\nmore");
  // The no-output line is compared byte for byte, including its non-ASCII bytes.
  EXPECT_EQ(kNoOutputLine, "probe: FAIL \xE2\x80\x94 no encoded output produced");
}

TEST(FatalReport, NamesThePlaceAndEscapesTheText) {
  // The location is captured in the test so the expected text can be built with source_place from
  // the same place. Only the message text is quoted and escaped: quotes, backslashes, CR, LF and
  // tab. The function label and the heading stay raw.
  const std::source_location here = std::source_location::current();
  std::ostringstream err;
  write_fatal_report(err, "H264Encoder::create", "encoder init",
                     "Unable to \"start\" C:\\mf\r\n\tagain", here);
  EXPECT_EQ(err.str(), "zarvik: fatal error at " + source_place(here) +
                           " (H264Encoder::create)\n"
                           "encoder init: \"Unable to \\\"start\\\" C:\\\\mf\\r\\n\\tagain\"\n");
}

}  // namespace
}  // namespace zarvik
