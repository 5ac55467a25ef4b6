// Every platform call that construction makes, failed one at a time (and,
// for calls that deliver an object, made to succeed without it): the result
// is error text or a documented degraded path, never a crash, and every
// platform object is released.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "mf_h264/h264_encoder.hpp"
#include "support/call_log.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"

namespace mf_h264 {
namespace {

using test_support::kProbeConfig;

class ConstructionFaultSweep : public test_support::PlatformTest {
 protected:
  // Builds and drops one encoder; returns its error text, or "" on success.
  std::string construct() {
    test_support::SoftwareTransformRegistration registration(
        {}, std::make_shared<test_support::TransformRecord>());
    auto device = test_support::make_video_device();
    auto created = test_support::create_encoder(test_support::kProbeConfig, device.get());
    return created.encoder ? std::string() : created.encoder.error();
  }

  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
};

TEST_F(ConstructionFaultSweep, EveryCallFailedOnceIsHandled) {
  winapi::seams::start_call_log();
  ASSERT_EQ(construct(), "");
  const auto log = winapi::seams::call_log();
  winapi::seams::reset();

  std::map<std::string, unsigned> seen;
  int failures = 0;
  for (const std::string& entry : log) {
    const std::string op = test_support::operation_of(entry);
    if (op.empty()) continue;  // an event, not a call
    const unsigned occurrence = ++seen[op];
    if (op == "D3D11CreateDevice") continue;  // the test's own device
    for (bool without_object : {false, true}) {
      SCOPED_TRACE(entry + " #" + std::to_string(occurrence) +
                   (without_object ? " without object" : " failing"));
      const long live_before = winapi::seams::live_objects();
      if (without_object) {
        winapi::seams::inject_missing_object(op, occurrence);
      } else {
        winapi::seams::inject_fault(op, E_FAIL, occurrence);
      }
      const std::string error = construct();
      winapi::seams::reset();
      if (!error.empty()) ++failures;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      EXPECT_EQ(winapi::seams::live_objects(), live_before);
    }
  }
  EXPECT_GT(seen.size(), 20u);
  // Calls logged with their arguments are swept too: their failure is what
  // leads to the path without a scaler.
  EXPECT_EQ(seen.count("ID3D11VideoDevice::CreateVideoProcessorEnumerator"), 1u);
  EXPECT_EQ(seen.count("ID3D11Device::CreateTexture2D"), 1u);
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace mf_h264
