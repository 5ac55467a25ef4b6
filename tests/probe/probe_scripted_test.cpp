// Whole probe runs on a scripted software transform: the report, the
// verdict and the exit status for each way a run can end.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "platform_error/hresult_error.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "zarvik/probe.hpp"

namespace zarvik {
namespace {

using test_support::TransformRecord;
using test_support::TransformScript;
using Bytes = std::vector<std::uint8_t>;

// 18 bytes; with kSliceFrame's 6 these give the byte total checked in the report.
const Bytes kIdrFrame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
const Bytes kSliceFrame = {0, 0, 0, 1, 0x41, 0x9A};

class ProbeScriptedTest : public test_support::PlatformTest {
 protected:
  ProbeOutcome run(TransformScript script) {
    test_support::SoftwareTransformRegistration registration(std::move(script), record);
    ProbeOutcome outcome;
    encoder_lines = test_support::captured_stdout([&] { outcome = run_probe(out, err); });
    return outcome;
  }

  std::shared_ptr<TransformRecord> record = std::make_shared<TransformRecord>();
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  std::ostringstream out;
  std::ostringstream err;
  std::string encoder_lines;
};

constexpr const char* kEncoderLine =
    "probe: encoder = Microsoft H.264 software MFT (hardware: false), encode 1280x720\n";
constexpr const char* kDiagLine =
    "diag: MFCreateDXGISurfaceBuffer riid=ID3D11Texture2D: Ok(\"ok\")\n";

TEST_F(ProbeScriptedTest, OutputFromEveryFrameEndsWithOk) {
  TransformScript script;
  // The first input yields kIdrFrame; every later input falls back to output_per_input, so the run
  // holds one IDR.
  script.outputs_by_input = {{{S_OK, kIdrFrame, 0}}};
  script.output_per_input = kSliceFrame;
  ProbeOutcome outcome = run(script);
  EXPECT_EQ(outcome.status, kExitOk);
  EXPECT_FALSE(outcome.left_alive);
  const std::string report = out.str();
  // The report must begin with the encoder line followed at once by the diagnostic line.
  EXPECT_EQ(report.rfind(std::string(kEncoderLine) + kDiagLine, 0), 0u) << report;
  // 18 + 89 x 6 bytes = 552 bytes.
  EXPECT_NE(report.find("probe: pushed 90 frames, got 90 encoded (1 IDR), 0.5 KB total\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("probe: encode call avg "), std::string::npos);
  EXPECT_TRUE(report.ends_with("probe: OK\n")) << report;
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(record->inputs.size(), 90u);
  // The transform was released exactly once by the end of a successful run.
  EXPECT_EQ(record->released, 1);
}

TEST_F(ProbeScriptedTest, NoOutputAtAllFailsAfterTheSummary) {
  // An empty script produces no output, so the verdict fails only after the summary lines.
  ProbeOutcome outcome = run({});
  EXPECT_EQ(outcome.status, kExitFailed);
  const std::string report = out.str();
  EXPECT_NE(
      report.find(
          "probe: pushed 90 frames, got 0 encoded (0 IDR), 0.0 KB total\nprobe: encode call avg "),
      std::string::npos)
      << report;
  EXPECT_EQ(report.find("probe: OK"), std::string::npos);
  EXPECT_EQ(err.str(), "probe: FAIL \xE2\x80\x94 no encoded output produced\n");
  outcome.left_alive.reset();  // the process would end here
}

TEST_F(ProbeScriptedTest, EncodeErrorAtFrameZeroEndsTheRunAtOnce) {
  TransformScript script;
  script.process_input_results = {E_FAIL};
  ProbeOutcome outcome = run(script);
  EXPECT_EQ(outcome.status, kExitFailed);
  EXPECT_EQ(out.str(), std::string(kEncoderLine) + kDiagLine);
  // The expected text is built from the same error display, so it follows whatever table text
  // E_FAIL has.
  EXPECT_EQ(err.str(),
            "probe: encode failed at frame 0: Unable to push frame into Media Foundation H.264 "
            "encoder: " +
                platform_error::HresultError::from_hresult(E_FAIL).display() + "\n");
  // After a frame error the objects are handed back alive instead of torn down; resetting them
  // performs the single release.
  ASSERT_TRUE(outcome.left_alive);
  EXPECT_EQ(record->released, 0);  // nothing was torn down
  outcome.left_alive.reset();
  EXPECT_EQ(record->released, 1);
}

TEST_F(ProbeScriptedTest, EncoderConstructionFailureIsFatal) {
  TransformScript script;
  // Rejecting the output type fails encoder construction, which counts as set-up failure with no
  // report lines on stdout.
  script.set_output_type_result = MF_E_INVALIDMEDIATYPE;
  ProbeOutcome outcome = run(script);
  EXPECT_EQ(outcome.status, kExitSetupFailed);
  EXPECT_NE(err.str().find("encoder init: \"SetOutputType: "), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zarvik
