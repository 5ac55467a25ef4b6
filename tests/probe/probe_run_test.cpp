/*
 * Tests that a failure in probe set-up ends the run with the set-up exit status, prints no
 * "probe:" line, writes a fatal report naming the failed step and releases every object created
 * before it. Each fault is either a failing call or a call that succeeds without delivering its
 * object. The report header is matched with a regex and the message line that follows it is
 * compared exactly or by prefix and code.
 */
#include "zarvik/probe.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "winapi/seams/seams.hpp"

namespace zarvik {
namespace {

namespace seams = winapi::seams;

struct SetupFault {
  const char* op;
  bool missing_object;       // succeed without delivering the object, instead of failing
  const char* step;          // named in the report's header
  std::string message_line;  // a prefix, unless it ends in the line break
};

TEST(ProbeSetup, FailureEndsWithAFatalReportAndReleasesWhatWasCreated) {
  const SetupFault faults[] = {
      {"D3D11CreateDevice", false, "create_d3d11_device", "D3D11 device: \"D3D11CreateDevice: "},
      {"D3D11CreateDevice", true, "create_d3d11_device",
       "D3D11 device: \"D3D11CreateDevice: missing value: ID3D11Device\"\n"},
      {"ID3D11Device::CreateTexture2D", false, "create_bgra_texture",
       "BGRA texture: \"CreateTexture2D: "},
      {"ID3D11Device::CreateTexture2D", true, "create_bgra_texture",
       "BGRA texture: \"CreateTexture2D: missing value: ID3D11Texture2D\"\n"},
      {"MFStartup", false, "H264Encoder::create",
       "encoder init: \"Unable to start Media Foundation: "},
  };
  for (const SetupFault& fault : faults) {
    SCOPED_TRACE(std::string(fault.op) + (fault.missing_object ? " without object" : " failing"));
    seams::ScopedSeams scoped;
    // Baseline taken before the run, so the final comparison proves everything created before the
    // fault was released.
    const long live_before = seams::live_objects();
    if (fault.missing_object) {
      seams::inject_missing_object(fault.op);
    } else {
      seams::inject_fault(fault.op, E_FAIL);
    }

    std::ostringstream out;
    std::ostringstream err;
    const ProbeOutcome outcome = run_probe(out, err);

    EXPECT_EQ(outcome.status, kExitSetupFailed);
    // A set-up failure hands back nothing still alive.
    EXPECT_FALSE(outcome.left_alive);
    EXPECT_EQ(out.str().find("probe:"), std::string::npos) << out.str();

    const std::string report = err.str();
    const std::regex header(
        std::string("zarvik: fatal error at src/bin/zarvik/probe\\.cpp:[0-9]+ \\(") + fault.step +
        "\\)\n");
    std::smatch match;
    // match_continuous anchors the header at the very start of the report.
    ASSERT_TRUE(std::regex_search(report, match, header, std::regex_constants::match_continuous))
        << report;
    // The suffix is everything after the header, which must be exactly the message line.
    const std::string message_line = match.suffix();
    // A missing object gives a fixed message; a failing call's text includes table text, so only
    // its start and the E_FAIL code are checked.
    if (fault.message_line.back() == '\n') {
      EXPECT_EQ(message_line, fault.message_line);
    } else {
      EXPECT_TRUE(message_line.starts_with(fault.message_line)) << message_line;
      EXPECT_TRUE(message_line.ends_with("(0x80004005)\"\n")) << message_line;
    }
    EXPECT_EQ(seams::live_objects(), live_before);
  }
}

}  // namespace
}  // namespace zarvik
