/*
 * Tests how an HRESULT becomes text: the thread's error information, the restricted description,
 * the system, ntdll and mferror message tables, or the bare code. They also cover quoting for the
 * debug form, step-name prefixes and the checks that turn codes or missing objects into errors.
 * Tests plant error information on the thread before calling HresultError::from_hresult, which
 * takes it, so each case depends on the order of planting and construction. Platform calls go
 * through seams that can fail or withhold objects and that count live COM objects, so every test
 * must release all it creates.
 */
#include "platform_error/hresult_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "winapi/seams/seams.hpp"

namespace {

using platform_error::HresultError;
using winapi::seams::live_objects;

// Leaves error information on the thread, as a failing call would.
void leave_error_info(IErrorInfo* info) {
  // SetErrorInfo keeps its own reference, so the creator's reference is dropped right after;
  // without the Release the TearDown count would stay above zero.
  SetErrorInfo(0, info);
  info->Release();
}

// nullopt plants information that has no description at all, which differs from an empty string
// only in how the platform answers.
void leave_description(std::optional<std::u16string> description) {
  leave_error_info(winapi::com::make_error_info(std::move(description)));
}

// Every test ends with nothing of the platform left alive: no error
// information, string or message buffer outlives the error that used it.
class HresultErrorTest : public ::testing::Test {
 protected:
  // Runs before seams_ is destroyed, so the count is still read through the seams.
  void TearDown() override { EXPECT_EQ(live_objects(), 0); }

  winapi::seams::ScopedSeams seams_;
};

TEST_F(HresultErrorTest, DisplayWithoutInformationUsesTheSystemTables) {
  struct Case {
    HRESULT code;
    const char* display;
  };
  // Each case is built with no error information on the thread, so the text comes only from the
  // message tables or, failing that, the code.
  const Case cases[] = {
      // CR LF of the table text trimmed: the parenthesis ends the text.
      {E_POINTER, "Invalid pointer (0x80004003)"},
      // No text known: the code alone, always eight upper-case digits.
      {hresult_from_bits(0x80001234u), "0x80001234"},
      {0x0000000A, "0x0000000A"},
      {hresult_from_bits(0xC00D6D72u),
       "The transform needs more input before it can produce output. (0xC00D6D72)"},
      // NTSTATUS carried in an HRESULT: ntdll's text for 0xC0000022, inner
      // line break kept.
      {hresult_from_bits(0xD0000022u),
       "{Access Denied}\r\nThe process asked for access to an object with rights it was not "
       "granted. (0xD0000022)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HresultError::from_hresult(c.code).display(), c.display);
  }
}

// The system's text for code 0 says the operation succeeded: a step that
// delivered nothing must not read that way.
TEST_F(HresultErrorTest, EmptyErrorSaysNoObjectWasReturned) {
  // Code 0 would look up the "succeeded" text; empty_error skips the tables and uses its own
  // message.
  const HresultError error = HresultError::empty_error();
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.info(), nullptr);
  EXPECT_EQ(error.display(), "no object returned (0x00000000)");
  EXPECT_EQ(error.debug(), "Error { code: HRESULT(0x00000000), message: \"no object returned\" }");
}

// With information present, a blank description never falls back to the table: E_POINTER with u""
// shows "0x80004003", not "Invalid pointer (0x80004003)".
TEST_F(HresultErrorTest, InformationDecidesTheMessageEvenWhenItHasNone) {
  struct Case {
    const char* name;
    std::optional<std::u16string> description;
    const char* display;
  };
  const Case cases[] = {
      {"described", u"The encoder said no\r\n", "The encoder said no (0x80004003)"},
      {"empty description", u"", "0x80004003"},
      {"no description", std::nullopt, "0x80004003"},
      {"blanks and line breaks only", u" \t\r\n\v\f \r\n", "0x80004003"},
      {"inner lines and leading blanks kept", u"  first\r\nsecond \r\n",
       "  first\r\nsecond (0x80004003)"},
      {"unpaired surrogates",
       u"a\xD800"
       u"b\xDC00",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD (0x80004003)"},
      {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80 (0x80004003)"},
  };
  for (const Case& c : cases) {
    // Each round plants fresh information because from_hresult takes it off the thread.
    leave_description(c.description);
    const HresultError error = HresultError::from_hresult(E_POINTER);
    // A non-null info proves the message came from the planted object and not from the table.
    ASSERT_NE(error.info(), nullptr) << c.name;
    EXPECT_EQ(error.display(), c.display) << c.name;
  }
}

TEST_F(HresultErrorTest, RestrictedDescriptionIsPreferredWhenItHasText) {
  struct Case {
    const char* name;
    winapi::com::ErrorDetails details;
    const char* message;
  };
  // Builds the details for one restricted error object; result sets what the details query
  // returns, so E_FAIL makes the restricted text unreachable.
  auto details = [](std::optional<std::u16string> description,
                    std::optional<std::u16string> restricted, HRESULT result = S_OK) {
    winapi::com::ErrorDetails d;
    d.description = std::move(description);
    d.restricted_description = std::move(restricted);
    d.capability_sid = u"S-1-15-3-1";  // must be freed even though unused
    d.details_result = result;
    d.error = E_FAIL;
    return d;
  };
  const Case cases[] = {
      {"both", details(u"plain", u"restricted\r\n"), "restricted"},
      {"restricted empty", details(u"plain", u""), "plain"},
      {"restricted absent", details(u"plain", std::nullopt), "plain"},
      {"details fail: GetDescription", details(u"plain", u"restricted", E_FAIL), "plain"},
      {"nothing anywhere", details(std::nullopt, std::nullopt), ""},
  };
  for (const Case& c : cases) {
    leave_error_info(winapi::com::make_restricted_error_info(c.details));
    const HresultError error = HresultError::from_hresult(E_ACCESSDENIED);
    // message() is the text without the code; with neither description it is empty.
    EXPECT_EQ(error.message(), c.message) << c.name;
    // Asked again, the platform answers again: nothing was used up.
    EXPECT_EQ(error.message(), c.message) << c.name;
  }
}

TEST_F(HresultErrorTest, FailedRestrictedQueryFallsBackToTheDescription) {
  // Covers both ways the restricted query can fail: an error code, and success that delivers no
  // object.
  for (const bool without_object : {false, true}) {
    winapi::com::ErrorDetails details;
    details.description = u"plain";
    details.restricted_description = u"restricted";
    leave_error_info(winapi::com::make_restricted_error_info(details));
    const HresultError error = HresultError::from_hresult(E_FAIL);
    // Injected after construction, so the restricted query happens inside message() and not in
    // from_hresult.
    if (without_object) {
      winapi::seams::inject_missing_object("QueryInterface(IRestrictedErrorInfo)");
    } else {
      winapi::seams::inject_fault("QueryInterface(IRestrictedErrorInfo)", E_NOINTERFACE);
    }
    EXPECT_EQ(error.message(), "plain");
    EXPECT_EQ(error.message(), "restricted");  // the fault was for one call only
  }
}

TEST_F(HresultErrorTest, OnlyTheFirstErrorAfterAFailureCarriesTheInformation) {
  leave_description(u"once");
  const HresultError first = HresultError::from_hresult(E_FAIL);
  // The first error took the information off the thread, so the second one finds none and uses the
  // table.
  const HresultError second = HresultError::from_hresult(E_FAIL);
  EXPECT_EQ(first.display(), "once (0x80004005)");
  EXPECT_EQ(second.info(), nullptr);
  EXPECT_EQ(second.display(), "Unspecified failure (0x80004005)");

  // A code of 0 may still carry information.
  leave_description(u"odd");
  // Planted information wins even over the code-0 case that empty_error covers.
  EXPECT_EQ(HresultError::from_hresult(0).display(), "odd (0x00000000)");
}

// An ignored failure's information is dropped; a success leaves whatever
// is there to the error it belongs to.
TEST_F(HresultErrorTest, ForgettingAnIgnoredFailureClearsOnlyAfterAFailure) {
  leave_description(u"kept");
  // S_FALSE is a success code, so the information stays and the next error picks it up; the code
  // is returned unchanged.
  EXPECT_EQ(platform_error::forget_error_info(S_FALSE), S_FALSE);
  EXPECT_EQ(HresultError::from_hresult(E_FAIL).display(), "kept (0x80004005)");

  leave_description(u"stale");
  // A failure code being ignored: its information is cleared, so the following E_FAIL falls back
  // to the table text.
  EXPECT_EQ(platform_error::forget_error_info(MF_E_TRANSFORM_NEED_MORE_INPUT),
            MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(HresultError::from_hresult(E_FAIL).display(), "Unspecified failure (0x80004005)");
}

TEST_F(HresultErrorTest, SystemTableTextIsTrimmedAndConverted) {
  const HRESULT code = hresult_from_bits(0x80001234u);
  struct Case {
    const char* name;
    std::u16string text;
    const char* message;
  };
  const Case cases[] = {
      {"blanks and line breaks only", u"  \r\n\t\r\n", ""},
      {"unpaired surrogate", u"bad \xDC01 unit\r\n", "bad \xEF\xBF\xBD unit"},
  };
  for (const Case& c : cases) {
    // Replaces the table text for this code while the object lives.
    winapi::kernel::ScopedSystemMessage message(static_cast<DWORD>(code), c.text);
    // hresult_message trims blanks and line breaks at the ends and converts to UTF-8; all-blank
    // text gives "".
    EXPECT_EQ(platform_error::hresult_message(code), c.message) << c.name;
  }
  winapi::kernel::ScopedSystemMessage blanks(static_cast<DWORD>(code), u" \r\n");
  // An all-blank table text counts as no text, so only the code is shown.
  EXPECT_EQ(HresultError::from_hresult(code).display(), "0x80001234");
}

TEST_F(HresultErrorTest, NtStatusCodeWithoutNtdllShowsTheCodeAlone) {
  winapi::seams::start_call_log();
  // With ntdll not loadable, the NTSTATUS text cannot be found and only the code is shown.
  winapi::seams::inject_fault("LoadLibraryExA", E_FAIL);
  EXPECT_EQ(HresultError::from_hresult(hresult_from_bits(0xD0000022u)).display(), "0xD0000022");
  const std::vector<std::string> expected = {"LoadLibraryExA"};
  // The log holds just the one load attempt: nothing else logged is called once loading fails.
  EXPECT_EQ(winapi::seams::call_log(), expected);
}

// Media Foundation's own codes (facility 0xD) find their text in
// mferror.dll, loaded for the lookup and freed after it (the fixture checks
// that nothing stays loaded); without the module the code shows alone.
TEST_F(HresultErrorTest, MediaFoundationCodesAreLookedUpInMferror) {
  winapi::seams::start_call_log();
  EXPECT_EQ(HresultError::from_hresult(MF_E_NOTACCEPTING).display(),
            "The object does not accept input right now. (0xC00D36B5)");
  // The log entry names the module, proving mferror.dll was the one loaded for this code.
  EXPECT_EQ(winapi::seams::call_log(), std::vector<std::string>{"LoadLibraryExA(mferror.dll)"});

  winapi::seams::inject_fault("LoadLibraryExA", E_FAIL);
  EXPECT_EQ(HresultError::from_hresult(MF_E_NOTACCEPTING).display(), "0xC00D36B5");
}

// hresult_display and hresult_debug never consult tables: E_POINTER gets no text, and every code
// prints as eight upper-case hex digits.
TEST_F(HresultErrorTest, BareCodeForms) {
  struct Case {
    HRESULT code;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {E_POINTER, "0x80004003", "HRESULT(0x80004003)"},
      {0x0000000A, "0x0000000A", "HRESULT(0x0000000A)"},
      {0, "0x00000000", "HRESULT(0x00000000)"},
      {hresult_from_bits(0xFFFFFFFFu), "0xFFFFFFFF", "HRESULT(0xFFFFFFFF)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_error::hresult_display(c.code), c.display);
    EXPECT_EQ(platform_error::hresult_debug(c.code), c.debug);
  }
}

TEST_F(HresultErrorTest, DebugFormQuotesAndEscapesTheMessage) {
  EXPECT_EQ(HresultError::from_hresult(E_POINTER).debug(),
            "Error { code: HRESULT(0x80004003), message: \"Invalid pointer\" }");
  // Quotes, CR LF and a backslash each become a two-character escape in the debug form.
  leave_description(u"say \"no\"\r\nC:\\path");
  EXPECT_EQ(HresultError::from_hresult(E_FAIL).debug(),
            "Error { code: HRESULT(0x80004005), message: \"say \\\"no\\\"\\r\\nC:\\\\path\" }");
  // An empty description gives an empty quoted message in the debug form, while display would show
  // the code alone.
  leave_description(u"");
  EXPECT_EQ(HresultError::from_hresult(E_FAIL).debug(),
            "Error { code: HRESULT(0x80004005), message: \"\" }");
}

TEST_F(HresultErrorTest, QuoteEscapedTable) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0end", 7), "\"nul\\u{0}end\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"c1 \xC2\x85 next line", "\"c1 \\u{85} next line\""},
      {"caf\xC3\xA9 \xE2\x80\x94 ok", "\"caf\xC3\xA9 \xE2\x80\x94 ok\""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_error::quote_escaped(c.text), c.quoted);
}

TEST_F(HresultErrorTest, JoiningNamesTheFailedStep) {
  EXPECT_EQ(platform_error::with_context("AddBuffer", HresultError::from_hresult(E_POINTER)),
            "AddBuffer: Invalid pointer (0x80004003)");
  EXPECT_EQ(platform_error::with_context("MFCreateSample", HresultError::empty_error()),
            "MFCreateSample: no object returned (0x00000000)");
  leave_description(u"no device");
  // failure_text builds the error from the code itself, so it picks up the planted description.
  EXPECT_EQ(platform_error::failure_text("D3D11CreateDevice", DXGI_ERROR_UNSUPPORTED),
            "D3D11CreateDevice: no device (0x887A0004)");
}

TEST_F(HresultErrorTest, CheckHresultFailsOnlyOnNegativeCodes) {
  EXPECT_TRUE(platform_error::check_hresult(S_OK).has_value());
  // S_FALSE is positive, so it passes; only negative codes fail.
  EXPECT_TRUE(platform_error::check_hresult(S_FALSE).has_value());
  const auto failed = platform_error::check_hresult(MF_E_NOTACCEPTING);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), MF_E_NOTACCEPTING);
}

TEST_F(HresultErrorTest, SuccessWithoutAnObjectFails) {
  // COM must be initialized before CoCreateInstance; CoUninitialize at the end pairs with it.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const CLSID clsid = {
      0x51E0A9D4, 0x22C1, 0x4F0B, {0x8A, 0x70, 0x3D, 0x19, 0xC4, 0x6B, 0x02, 0xEE}};
  // The registered factory builds an error-information object and hands out whichever interface is
  // asked for.
  winapi::com::ScopedClassRegistration registration(clsid, [](REFIID riid, void** out) {
    IErrorInfo* object = winapi::com::make_error_info(u"made");
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  });

  // A creation call that delivers nothing gives the empty error.
  winapi::seams::inject_missing_object("CoCreateInstance");
  platform_error::ComPtr<IErrorInfo> missing;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IErrorInfo),
                                missing.put_void());
  // A success code with a null object gives the empty error with code 0 rather than a value.
  auto created = platform_error::require_object(hr, std::move(missing));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().code(), 0);

  platform_error::ComPtr<IErrorInfo> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IErrorInfo),
                        object.put_void());
  ASSERT_TRUE(platform_error::require_object(hr, object).has_value());

  // A query that delivers nothing counts as E_POINTER.
  winapi::seams::inject_missing_object("QueryInterface(ICreateErrorInfo)");
  auto queried = platform_error::query_interface<ICreateErrorInfo>(object);
  ASSERT_FALSE(queried.has_value());
  EXPECT_EQ(queried.error().code(), E_POINTER);
  // The injection covered one call, so a second query delivers the object.
  EXPECT_TRUE(platform_error::query_interface<ICreateErrorInfo>(object).has_value());
  CoUninitialize();
}

TEST_F(HresultErrorTest, InjectedFaultShowsItsCodeInTheErrorText) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  winapi::seams::inject_fault("CoCreateInstance", E_OUTOFMEMORY);
  void* out = nullptr;
  const HRESULT hr =
      CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
  // Only the prefix and the code are checked; the table text for E_OUTOFMEMORY is not pinned here.
  const std::string text = platform_error::failure_text("CoCreateInstance", hr);
  // rfind from position 0 returning 0 is a starts-with check.
  EXPECT_EQ(text.rfind("CoCreateInstance: ", 0), 0u) << text;
  EXPECT_NE(text.find("(0x8007000E)"), std::string::npos) << text;
  CoUninitialize();
}

// The live-object count is what proves the tests above release everything;
// this one makes sure it notices a single reference left behind.
TEST_F(HresultErrorTest, LiveObjectCountCatchesOneLeakedReference) {
  leave_description(u"held");
  IErrorInfo* leaked = nullptr;
  {
    const HresultError error = HresultError::from_hresult(E_FAIL);
    // info() lends the object; the AddRef is what keeps one reference past the error's
    // destruction.
    leaked = error.info();
    leaked->AddRef();  // the deliberate leak
  }
  // The error itself is gone, so the single remaining object is the leaked reference.
  EXPECT_EQ(live_objects(), 1);
  leaked->Release();
  EXPECT_EQ(live_objects(), 0);
}

}  // namespace
