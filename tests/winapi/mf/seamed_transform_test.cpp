// The layer's entry points in front of the x264 transform, which has no seams
// of its own: the software encoder that CoCreateInstance serves is faultable,
// logged and counted like any platform object, and answers just what the
// transform behind it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/mf/mf_extensions.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace {

using platform_error::ComPtr;

class SeamedTransformTest : public test_support::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  }
  void TearDown() override {
    MFShutdown();
    CoUninitialize();
    PlatformTest::TearDown();
  }
};

ComPtr<IUnknown> software_encoder() {
  ComPtr<IUnknown> transform;
  EXPECT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             transform.put_void()),
            S_OK);
  return transform;
}

ComPtr<IUnknown> seamed_async_encoder() {
  x264_mft::TransformOptions options;
  options.asynchronous = true;
  ComPtr<IUnknown> inner;
  EXPECT_EQ(x264_mft::create_h264_encoder_transform(options, IID_IUnknown, inner.put_void()), S_OK);
  ComPtr<IUnknown> seamed;
  EXPECT_EQ(winapi::mf::make_seamed_transform(inner.get(), IID_IUnknown, seamed.put_void()), S_OK);
  return seamed;
}

bool answers(IUnknown* object, REFIID riid) {
  ComPtr<IUnknown> view;
  if (FAILED(object->QueryInterface(riid, view.put_void()))) return false;
  // COM's identity rule: every view gives back the same IUnknown.
  ComPtr<IUnknown> identity;
  EXPECT_EQ(view->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), object);
  return true;
}

// A synchronous transform has no event generator and no shutdown ("Synchronous
// MFTs should not expose" them); an asynchronous one has both.
TEST_F(SeamedTransformTest, AnswersTheInterfacesOfTheTransformBehindIt) {
  struct Case {
    const char* name;
    ComPtr<IUnknown> (*make)();
    bool asynchronous;
  };
  for (const Case& c : {Case{"software encoder", software_encoder, false},
                        Case{"asynchronous x264", seamed_async_encoder, true}}) {
    SCOPED_TRACE(c.name);
    const ComPtr<IUnknown> transform = c.make();
    ASSERT_TRUE(transform);
    EXPECT_TRUE(answers(transform.get(), IID_IMFTransform));
    EXPECT_TRUE(answers(transform.get(), IID_ICodecAPI));
    EXPECT_EQ(answers(transform.get(), IID_IMFMediaEventGenerator), c.asynchronous);
    EXPECT_EQ(answers(transform.get(), IID_IMFShutdown), c.asynchronous);
    ComPtr<IMFMediaType> refused;
    EXPECT_EQ(transform->QueryInterface(IID_IMFMediaType, refused.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(refused);
  }
}

// Each interface's calls take injected faults before they reach the
// transform, and show in the call log by their interface's name.
TEST_F(SeamedTransformTest, TransformCallsTakeFaultsAndShowInTheCallLog) {
  const ComPtr<IUnknown> transform = seamed_async_encoder();
  ComPtr<IMFTransform> mft;
  ComPtr<ICodecAPI> codec;
  ComPtr<IMFMediaEventGenerator> events;
  ComPtr<IMFShutdown> shutdown;
  ASSERT_EQ(transform.query(mft), S_OK);
  ASSERT_EQ(transform.query(codec), S_OK);
  ASSERT_EQ(transform.query(events), S_OK);
  ASSERT_EQ(transform.query(shutdown), S_OK);

  winapi::seams::start_call_log();
  winapi::seams::inject_fault("IMFTransform::ProcessMessage", MF_E_INVALIDREQUEST);
  EXPECT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), MF_E_INVALIDREQUEST);
  (void)mft->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
  winapi::seams::inject_fault("ICodecAPI::IsSupported", E_FAIL);
  EXPECT_EQ(codec->IsSupported(&CODECAPI_AVEncMPVGOPSize), E_FAIL);
  EXPECT_EQ(codec->IsSupported(&CODECAPI_AVEncMPVGOPSize), S_OK);  // the fault is used up
  ComPtr<IMFAttributes> attributes;
  winapi::seams::inject_missing_object("IMFTransform::GetAttributes");
  EXPECT_EQ(mft->GetAttributes(attributes.put()), S_OK);
  EXPECT_FALSE(attributes);
  winapi::seams::inject_fault("IMFMediaEventGenerator::GetEvent", E_FAIL);
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), E_FAIL);
  EXPECT_EQ(shutdown->Shutdown(), S_OK);
  MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
  EXPECT_EQ(shutdown->GetShutdownStatus(&status), S_OK);  // the transform's own answer
  EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);

  const std::vector<std::string> expected = {
      "IMFTransform::ProcessMessage",  // failed at its entry, before the message was read
      "IMFTransform::ProcessMessage(NOTIFY_END_STREAMING)",
      "ICodecAPI::IsSupported",
      "ICodecAPI::IsSupported",
      "IMFTransform::GetAttributes",
      "IMFMediaEventGenerator::GetEvent",
      "IMFShutdown::Shutdown",
      "IMFShutdown::GetShutdownStatus",
  };
  // The calls the transform itself makes behind the entries are left out.
  const char* const entries[] = {
      "IMFTransform::", "ICodecAPI::", "IMFMediaEventGenerator::", "IMFShutdown::"};
  std::vector<std::string> calls;
  for (const std::string& entry : winapi::seams::call_log()) {
    if (std::any_of(std::begin(entries), std::end(entries),
                    [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; })) {
      calls.push_back(entry);
    }
  }
  EXPECT_EQ(calls, expected);
}

// The software encoder is a platform object: alive while referenced, gone
// with its last reference.
TEST_F(SeamedTransformTest, SoftwareEncoderCountsAsALiveObject) {
  const long before = winapi::seams::live_objects();
  ComPtr<IUnknown> transform = software_encoder();
  ASSERT_TRUE(transform);
  EXPECT_GT(winapi::seams::live_objects(), before);
  transform.reset();
  EXPECT_EQ(winapi::seams::live_objects(), before);
}

}  // namespace
