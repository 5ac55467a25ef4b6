/*
 * Tests the in-process class registry behind CoCreateInstance. Factories registered for a CLSID
 * make objects that carry the factory's name, and maker_of reads that name back to show which
 * factory answered. The tests also cover refusals that must null the output, scoped registrations
 * that put the earlier factory back, seam logging, and StringFromGUID2. The fixture starts
 * multithreaded COM before each test, because CoCreateInstance refuses a thread without COM.
 */
#include <string>

#include "com_test_support.hpp"

namespace {

using com_test::on_fresh_thread;
using com_test::text_of;

constexpr CLSID kTestClass = {
    0x3F1C9A52, 0x7B0E, 0x4D2A, {0x9C, 0x41, 0x0A, 0x6E, 0x55, 0x12, 0xB8, 0xD3}};
constexpr CLSID kUnknownClass = {0x00C0FFEE, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// A factory whose objects say which factory made them.
winapi::com::ClassFactory describing_factory(std::u16string name) {
  // Each call builds a new error info object holding name, queries it for the requested interface,
  // then drops its own reference, so the caller's pointer holds the only one on success and the
  // object goes away on failure.
  return [name](REFIID riid, void** out) {
    IErrorInfo* object = winapi::com::make_error_info(name);
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  };
}

std::u16string maker_of(REFCLSID clsid) {
  IErrorInfo* info = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorInfo,
                              reinterpret_cast<void**>(&info)))) {
    return u"<none>";
  }
  BSTR description = nullptr;
  (void)info->GetDescription(&description);
  std::u16string text = text_of(description);
  SysFreeString(description);
  info->Release();
  return text;
}

class ClassRegistryTest : public com_test::LeakCheckedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  // CoUninitialize runs before the base teardown, so COM is stopped by the time that teardown
  // runs.
  void TearDown() override {
    CoUninitialize();
    LeakCheckedTest::TearDown();
  }
};

TEST_F(ClassRegistryTest, CreatesARegisteredClassWithTheRequestedInterface) {
  winapi::com::ScopedClassRegistration registration(kTestClass, describing_factory(u"made"));
  EXPECT_EQ(maker_of(kTestClass), u"made");
}

TEST_F(ClassRegistryTest, RefusalsLeaveTheOutputEmpty) {
  winapi::com::ScopedClassRegistration registration(kTestClass, describing_factory(u"made"));
  // A real object to pass as the outer unknown, so the aggregation case is refused for the
  // aggregation and not for a null pointer.
  IErrorInfo* outer = winapi::com::make_error_info(std::nullopt);
  struct Case {
    const char* name;
    const CLSID& clsid;
    IUnknown* outer;
    DWORD context;
    const IID& iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unknown class", kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG},
      {"aggregation", kTestClass, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, CLASS_E_NOAGGREGATION},
      {"out-of-process only", kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG},
      {"interface not offered", kTestClass, nullptr, CLSCTX_ALL, IID_IRestrictedErrorInfo,
       E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // out starts pointing at a sentinel, so each check proves that a refusal writes nullptr and
    // does not just leave the pointer as it was.
    int sentinel = 0;
    void* out = &sentinel;
    EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &out), c.expected) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  outer->Release();
}

TEST_F(ClassRegistryTest, ScopedRegistrationPutsBackWhatWasThere) {
  // A plain registration with no scope; the scoped one inside the block replaces it for the
  // block's lifetime.
  winapi::com::register_class(kTestClass, describing_factory(u"first"));
  {
    winapi::com::ScopedClassRegistration registration(kTestClass, describing_factory(u"second"));
    EXPECT_EQ(maker_of(kTestClass), u"second");
  }
  EXPECT_EQ(maker_of(kTestClass), u"first");
  EXPECT_TRUE(winapi::com::unregister_class(kTestClass));
  // unregister_class succeeds once and reports false when nothing is registered.
  EXPECT_FALSE(winapi::com::unregister_class(kTestClass));
  EXPECT_EQ(maker_of(kTestClass), u"<none>");
}

TEST_F(ClassRegistryTest, GoesThroughTheSeamAndLogsTheClass) {
  winapi::com::ScopedClassRegistration registration(kTestClass, describing_factory(u"made"));
  winapi::seams::start_call_log();
  // The injected missing object makes the call report S_OK yet return no object; maker_of
  // afterwards succeeds normally, so the injection affected only that one call.
  winapi::seams::inject_missing_object("CoCreateInstance");
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(maker_of(kTestClass), u"made");
  const auto log = winapi::seams::call_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "CoCreateInstance");
  // The log entry names the class in braced GUID form.
  EXPECT_EQ(log[1], "CoCreateInstance({3F1C9A52-7B0E-4D2A-9C41-0A6E5512B8D3})");
}

TEST(ClassRegistryWithoutCom, NeedsComStartedOnTheCallingThread) {
  on_fresh_thread([] {
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
  });
}

TEST(StringFromGuid, WritesTheBracedFormOrNothing) {
  OLECHAR text[39];
  // 39 units is the 38-character braced form plus its terminator; a buffer of 38 is too small, so
  // nothing is written and the call returns 0.
  EXPECT_EQ(StringFromGUID2(kTestClass, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{3F1C9A52-7B0E-4D2A-9C41-0A6E5512B8D3}");
  EXPECT_EQ(StringFromGUID2(kTestClass, text, 38), 0);
}

}  // namespace
