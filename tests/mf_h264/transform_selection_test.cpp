// Choosing between hardware candidates and the software transform.
#include <gtest/gtest.h>

#include <memory>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"
#include "support/scripted_transform.hpp"
#include "winapi/d3d11/adapter.hpp"
#include "winapi/mf/mf_extensions.hpp"

namespace mf_h264 {
namespace {

using test_support::HardwareCandidates;
using test_support::TransformRecord;
using test_support::TransformScript;

// Expected prefixes of the first printed line: one when an encoder is set up as chosen, one when
// hardware is given up for software along with the reason.
constexpr const char* kReady = "MF H.264 encoder ready: ";
constexpr const char* kFallback = "Hardware H.264 encoder unavailable, using software: ";

// Renders an HRESULT the same way the encoder's messages do, so expected text can be built from
// the code alone.
std::string display(HRESULT hr) { return platform_error::HresultError::from_hresult(hr).display(); }

class TransformSelectionTest : public test_support::PlatformTest {
 protected:
  // The software transform is registered only for the duration of this call, and whatever the
  // encoder printed while being built is kept in output for first_line.
  Result<H264Encoder> build() {
    test_support::SoftwareTransformRegistration registration({}, software);
    auto device = test_support::make_video_device();
    auto created = test_support::create_encoder(test_support::kProbeConfig, device.get());
    output = std::move(created.output);
    return std::move(created.encoder);
  }

  // Registered candidates persist across tests, so they are cleared before the base fixture is
  // torn down.
  void TearDown() override {
    winapi::mf::clear_registered_transforms();
    PlatformTest::TearDown();
  }

  // The first line printed, without its line break.
  std::string first_line() const { return output.substr(0, output.find('\n')); }

  std::shared_ptr<TransformRecord> software = std::make_shared<TransformRecord>();
  // Keeps the disabling switch absent by default so that hardware candidates are tried.
  test_support::ScopedEnvironment no_switch{"TAMBRO_DISABLE_HW_ENCODER", nullptr};
  HardwareCandidates candidates;
  std::string output;
};

// The default script is not async, so the first candidate is refused; the second fails
// SET_D3D_MANAGER; only the third is kept, and the refused ones are each released once.
TEST_F(TransformSelectionTest, FirstUsableCandidateIsChosenSilently) {
  auto sync_only = std::make_shared<TransformRecord>();
  auto refuses_manager = std::make_shared<TransformRecord>();
  auto usable = std::make_shared<TransformRecord>();
  TransformScript sync_script;
  TransformScript refusing_script = test_support::async_hardware_script();
  refusing_script.d3d_manager_result = E_FAIL;
  TransformScript usable_script = test_support::async_hardware_script();
  usable_script.input_stream_id = 5;
  usable_script.output_stream_id = 7;
  candidates.add(u"Sync Encoder", sync_script, sync_only);
  candidates.add(u"Picky Encoder", refusing_script, refuses_manager);
  candidates.add(u"Good Encoder", usable_script, usable);

  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(encoder->name(), "Good Encoder");
  EXPECT_TRUE(encoder->is_hardware());
  EXPECT_EQ(first_line().rfind(kReady, 0), 0u) << output;
  EXPECT_EQ(encoder->state().input_stream_id, 5u);
  EXPECT_EQ(encoder->state().output_stream_id, 7u);
  EXPECT_EQ(sync_only->released, 1);
  EXPECT_EQ(refuses_manager->released, 1);
  EXPECT_EQ(usable->released, 0);
  EXPECT_EQ(software->released, 0);  // never created
}

// The device is on the machine's adapter; a candidate whose activation
// object names another one is refused before it is activated, whichever
// form the LUID is kept in.
TEST_F(TransformSelectionTest, CandidateOnAnotherAdapterIsRefused) {
  const LUID machine = winapi::d3d11::machine_adapter_luid();
  // Packs the LUID as high part over low part, the same value a candidate may report as a single
  // 64-bit number.
  const std::uint64_t own =
      (std::uint64_t{static_cast<std::uint32_t>(machine.HighPart)} << 32) | machine.LowPart;
  const std::uint64_t other = own + 1;
  // Both storage forms of the LUID must lead to the same refusal; candidates are cleared each pass
  // because add accumulates them.
  for (bool as_uint64 : {false, true}) {
    SCOPED_TRACE(as_uint64);
    winapi::mf::clear_registered_transforms();
    auto elsewhere = std::make_shared<TransformRecord>();
    auto here = std::make_shared<TransformRecord>();
    TransformScript elsewhere_script = test_support::async_hardware_script();
    elsewhere_script.adapter_luid = other;
    elsewhere_script.adapter_luid_as_uint64 = as_uint64;
    TransformScript here_script = test_support::async_hardware_script();
    here_script.adapter_luid = own;
    here_script.adapter_luid_as_uint64 = as_uint64;
    candidates.add(u"Discrete Encoder", elsewhere_script, elsewhere);
    candidates.add(u"Integrated Encoder", here_script, here);
    {
      // The inner scope destroys the encoder before the release counts are checked.
      auto encoder = build();
      ASSERT_TRUE(encoder) << encoder.error();
      EXPECT_EQ(encoder->name(), "Integrated Encoder");
      EXPECT_EQ(first_line().rfind(kReady, 0), 0u) << output;
    }
    EXPECT_EQ(elsewhere->released, 0);  // never activated
    EXPECT_TRUE(elsewhere->messages.empty());
  }

  // With only the foreign-adapter candidate left, construction falls back to software and prints
  // the adapter refusal as the reason.
  winapi::mf::clear_registered_transforms();
  TransformScript alone = test_support::async_hardware_script();
  alone.adapter_luid = other;
  candidates.add(u"Discrete Encoder", alone, std::make_shared<TransformRecord>());
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_FALSE(encoder->is_hardware());
  EXPECT_EQ(first_line(),
            std::string(kFallback) + "Discrete Encoder: encoder is on another GPU adapter");
}

// The first candidate is refused for lacking events and the second for the manager; only the
// second refusal reaches the fallback line.
TEST_F(TransformSelectionTest, OnlyTheLastRefusalIsReported) {
  TransformScript no_events = test_support::async_hardware_script();
  no_events.event_generator = false;
  TransformScript refusing = test_support::async_hardware_script();
  refusing.d3d_manager_result = E_ACCESSDENIED;
  candidates.add(u"First", no_events, std::make_shared<TransformRecord>());
  candidates.add(u"Second", refusing, std::make_shared<TransformRecord>());

  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(first_line(),
            std::string(kFallback) + "Second: SET_D3D_MANAGER: " + display(E_ACCESSDENIED));
  EXPECT_EQ(encoder->name(), "Microsoft H.264 software MFT");
  EXPECT_FALSE(encoder->is_hardware());
  // The software transform still learns the device manager.
  EXPECT_EQ(software->messages.front(), "SET_D3D_MANAGER");
}

TEST_F(TransformSelectionTest, EachTrialStepHasItsReason) {
  struct Case {
    const char* name;
    TransformScript script;
    const char* fault_op;
    std::string reason;
  };
  TransformScript no_async;
  TransformScript async_two = test_support::async_hardware_script();
  async_two.async_attribute = 2;
  TransformScript no_unlock = test_support::async_hardware_script();
  no_unlock.refuse_unlock = true;
  TransformScript no_events = test_support::async_hardware_script();
  no_events.event_generator = false;
  // An async attribute that is absent or equal to 2 gives the same refusal; the other cases each
  // fail at a different later trial step.
  const Case cases[] = {
      {"absent", no_async, nullptr, "hardware MFT does not report the async model"},
      {"two", async_two, nullptr, "hardware MFT does not report the async model"},
      {"unlock", no_unlock, nullptr, "MF_TRANSFORM_ASYNC_UNLOCK: " + display(E_ACCESSDENIED)},
      {"events", no_events, nullptr, "IMFMediaEventGenerator: " + display(E_NOINTERFACE)},
      {"attributes", test_support::async_hardware_script(), "IMFTransform::GetAttributes",
       "GetAttributes: " + display(E_FAIL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winapi::mf::clear_registered_transforms();
    candidates.add(u"Candidate", c.script, std::make_shared<TransformRecord>());
    if (c.fault_op != nullptr) winapi::seams::inject_fault(c.fault_op, E_FAIL);
    auto encoder = build();
    // Faults are cleared right after building so that a failing ASSERT cannot leave one active for
    // the next case.
    winapi::seams::reset();
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(first_line(), std::string(kFallback) + "Candidate: " + c.reason);
  }
}

TEST_F(TransformSelectionTest, EmptyEnumerationIsReportedAsSuch) {
  // No candidates were added, so enumeration finds none.
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(first_line(),
            std::string(kFallback) + "no hardware H.264 encoder MFTs on this machine");
}

TEST_F(TransformSelectionTest, FailedEnumerationIsReportedWithItsError) {
  // The enumeration call itself fails, and its error is carried into the fallback line.
  winapi::seams::inject_fault("MFTEnumEx", E_OUTOFMEMORY);
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(first_line(), std::string(kFallback) + "MFTEnumEx failed: " + display(E_OUTOFMEMORY));
}

TEST_F(TransformSelectionTest, NameWithUnpairedSurrogateGetsTheDefaultName) {
  // 0xD800 is a lone high surrogate that cannot be converted, so the default hardware name is used
  // instead.
  const std::u16string broken = {u'G', static_cast<char16_t>(0xD800), u'X'};
  candidates.add(broken, test_support::async_hardware_script(),
                 std::make_shared<TransformRecord>());
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(encoder->name(), "Unnamed hardware H.264 encoder");
}

TEST_F(TransformSelectionTest, FixedStreamTransformGetsStreamsZero) {
  TransformScript fixed = test_support::async_hardware_script();
  // Without stream IDs reported, both streams default to 0.
  fixed.stream_ids = false;
  candidates.add(u"Fixed", fixed, std::make_shared<TransformRecord>());
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_TRUE(encoder->is_hardware());
  EXPECT_EQ(encoder->state().input_stream_id, 0u);
  EXPECT_EQ(encoder->state().output_stream_id, 0u);
}

TEST_F(TransformSelectionTest, SwitchPresentEvenEmptyMeansSoftwareSilently) {
  // An empty value still counts as the switch being set: software is chosen with the ready line
  // rather than the fallback line, and the candidate is never contacted.
  test_support::ScopedEnvironment empty_switch("TAMBRO_DISABLE_HW_ENCODER", "");
  auto usable = std::make_shared<TransformRecord>();
  candidates.add(u"Good Encoder", test_support::async_hardware_script(), usable);
  auto encoder = build();
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(encoder->name(), "Microsoft H.264 software MFT");
  EXPECT_EQ(first_line().rfind(kReady, 0), 0u) << output;
  EXPECT_TRUE(usable->messages.empty());
}

TEST_F(TransformSelectionTest, SoftwareCreationFailureEndsConstruction) {
  // When the software transform cannot be created there is nothing left to fall back to, so
  // building fails with the error.
  winapi::seams::inject_fault("CoCreateInstance", REGDB_E_CLASSNOTREG);
  auto encoder = build();
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error(), "Unable to create MF H.264 MFT: " + display(REGDB_E_CLASSNOTREG));
}

}  // namespace
}  // namespace mf_h264
