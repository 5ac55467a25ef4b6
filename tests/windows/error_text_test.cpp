// The error values' text forms against the system's own message tables and
// thread error information.
#include <gtest/gtest.h>

#include <string>

#include "platform_error/hresult_error.hpp"

namespace platform_error {
namespace {

// Wine's message tables are not Windows': E_POINTER has no text there, E_FAIL
// reads "Call failed." and ntdll carries no table at all. Checks of the exact
// Windows wording skip there; the checks of the forms run everywhere.
bool running_on_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool ends_in_space(const std::string& text) {
  return !text.empty() && std::string(" \t\r\n\v\f").find(text.back()) != std::string::npos;
}

// Leaves an IErrorInfo with `description` on this thread, as a failing
// component would.
void set_thread_error_info(const wchar_t* description) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(description)), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.query(info), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

class ErrorText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    CoUninitialize();
  }
};

TEST_F(ErrorText, SystemMessageLosesItsLineBreakAndGetsTheCode) {
  // Both Windows and Wine know E_FAIL, with a CR LF at the end.
  const HresultError error = HresultError::from_hresult(E_FAIL);
  const std::string message = error.message();
  ASSERT_FALSE(message.empty());
  EXPECT_FALSE(ends_in_space(message)) << message;
  EXPECT_EQ(error.display(), message + " (0x80004005)");
  EXPECT_EQ(error.debug(),
            "Error { code: HRESULT(0x80004005), message: " + quote_escaped(message) + " }");
}

TEST_F(ErrorText, CodeUnknownToTheSystemShowsAlone) {
  EXPECT_EQ(HresultError::from_hresult(static_cast<HRESULT>(0x8FFF1234)).display(), "0x8FFF1234");
}

TEST_F(ErrorText, WindowsWording) {
  if (running_on_wine()) GTEST_SKIP() << "Wine's message tables differ from Windows'";
  EXPECT_EQ(HresultError::from_hresult(E_POINTER).display(), "Invalid pointer (0x80004003)");
  EXPECT_EQ(HresultError::empty_error().display(), "no object returned (0x00000000)");
  // Bit 28 marks an NTSTATUS: looked up as 0xC0000022 in ntdll's table.
  const std::string access_denied = hresult_message(static_cast<HRESULT>(0xD0000022));
  EXPECT_FALSE(access_denied.empty());
  EXPECT_FALSE(ends_in_space(access_denied));
  EXPECT_NE(access_denied.find("Access Denied"), std::string::npos) << access_denied;
}

// Media Foundation's codes are not in the system table; their texts come
// from mferror.dll (Windows' and Wine's own wording differ, the form not).
TEST_F(ErrorText, MediaFoundationCodeFindsItsTextInMferror) {
  const std::string message = hresult_message(MF_E_NOTACCEPTING);
  ASSERT_FALSE(message.empty());
  EXPECT_FALSE(ends_in_space(message)) << message;
  EXPECT_EQ(HresultError::from_hresult(MF_E_NOTACCEPTING).display(), message + " (0xC00D36B5)");
}

TEST_F(ErrorText, ThreadErrorInfoWinsOverTheSystemMessageOnce) {
  set_thread_error_info(L"Encoder \"busy\"\r\n");
  const HresultError first = HresultError::from_hresult(E_FAIL);
  EXPECT_EQ(first.display(), "Encoder \"busy\" (0x80004005)");
  EXPECT_EQ(first.debug(),
            "Error { code: HRESULT(0x80004005), message: \"Encoder \\\"busy\\\"\" }");
  // Taking the information cleared it: the next error has the system's text.
  const HresultError second = HresultError::from_hresult(E_FAIL);
  EXPECT_EQ(second.info(), nullptr);
  EXPECT_EQ(second.display(), hresult_message(E_FAIL) + " (0x80004005)");
}

TEST_F(ErrorText, EmptyDescriptionShowsTheCodeAloneEvenForAKnownCode) {
  set_thread_error_info(L"");
  EXPECT_EQ(HresultError::from_hresult(E_FAIL).display(), "0x80004005");
}

}  // namespace
}  // namespace platform_error
