/*
 * Tests per-thread error information. SetErrorInfo keeps its own reference and GetErrorInfo hands
 * that reference to the caller and empties the slot. Replacing or clearing the slot releases the
 * held object, and information set on another thread goes away with that thread. The tests also
 * check refused arguments, a CreateErrorInfo round trip through IErrorInfo, and
 * IRestrictedErrorInfo details built from ErrorDetails, including a forced GetErrorDetails
 * failure.
 */
#include "com_test_support.hpp"

namespace {

using com_test::on_fresh_thread;
using com_test::text_of;
using winapi::seams::live_objects;

class ErrorInfoTest : public com_test::LeakCheckedTest {};

TEST_F(ErrorInfoTest, TakingTheThreadsInformationClearsIt) {
  IErrorInfo* info = winapi::com::make_error_info(u"left behind");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds its own reference

  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, info);
  // again starts non-null, so the S_FALSE call is shown to write nullptr once the slot is empty.
  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(&taken);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
  // The reference GetErrorInfo handed out belongs to the caller.
  taken->Release();
}

TEST_F(ErrorInfoTest, SettingReplacesAndReleasesThePrevious) {
  IErrorInfo* first = winapi::com::make_error_info(u"first");
  IErrorInfo* second = winapi::com::make_error_info(u"second");
  SetErrorInfo(0, first);
  first->Release();
  SetErrorInfo(0, second);
  second->Release();
  // Replacing released the first object; only the second is still held, by the thread.
  EXPECT_EQ(live_objects(), 1);
  // Setting nullptr releases the held object and leaves nothing alive.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(live_objects(), 0);
}

TEST_F(ErrorInfoTest, BelongsToOneThreadAndGoesWithIt) {
  // The other thread's information is released when that thread ends, and the main thread's slot
  // stays empty.
  on_fresh_thread([] {
    IErrorInfo* info = winapi::com::make_error_info(u"elsewhere");
    SetErrorInfo(0, info);
    info->Release();
  });
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(taken, nullptr);
}

TEST_F(ErrorInfoTest, MisuseIsRefused) {
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  IErrorInfo* taken = nullptr;
  // A nonzero reserved argument is refused by both calls.
  EXPECT_EQ(GetErrorInfo(1, &taken), E_INVALIDARG);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfoTest, CreatedInformationReadsBackWhatWasSet) {
  ICreateErrorInfo* creator = nullptr;
  ASSERT_EQ(CreateErrorInfo(&creator), S_OK);
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  OLECHAR source[] = u"Zarvik.Probe";
  OLECHAR description[] = u"It broke";
  creator->SetGUID(guid);
  creator->SetSource(source);
  creator->SetDescription(description);
  creator->SetHelpContext(42);

  IErrorInfo* info = nullptr;
  ASSERT_EQ(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  creator->Release();
  GUID read_guid{};
  DWORD context = 0;
  BSTR read_source = nullptr;
  BSTR read_description = nullptr;
  // read_help_file starts non-null, so the nullptr check below proves that GetHelpFile writes null
  // for a help file that was never set.
  BSTR read_help_file = reinterpret_cast<BSTR>(&context);
  EXPECT_EQ(info->GetGUID(&read_guid), S_OK);
  EXPECT_EQ(info->GetSource(&read_source), S_OK);
  EXPECT_EQ(info->GetDescription(&read_description), S_OK);
  EXPECT_EQ(info->GetHelpFile(&read_help_file), S_OK);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(read_guid, guid);
  EXPECT_EQ(text_of(read_source), u"Zarvik.Probe");
  EXPECT_EQ(text_of(read_description), u"It broke");
  EXPECT_EQ(read_help_file, nullptr);  // never set
  EXPECT_EQ(context, 42u);
  SysFreeString(read_source);
  SysFreeString(read_description);

  // Information from CreateErrorInfo does not offer the restricted interface.
  IRestrictedErrorInfo* restricted = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_IRestrictedErrorInfo, reinterpret_cast<void**>(&restricted)),
            E_NOINTERFACE);
  info->Release();
}

TEST_F(ErrorInfoTest, RestrictedInformationDeliversItsDetails) {
  winapi::com::ErrorDetails details;
  details.description = u"plain";
  // An empty restricted description comes back as a zero-length BSTR, not nullptr, while the SID,
  // which was never set, comes back null.
  details.restricted_description = u"";
  details.reference = u"ref";
  details.error = E_ACCESSDENIED;
  IErrorInfo* info = winapi::com::make_restricted_error_info(details);
  IRestrictedErrorInfo* restricted = nullptr;
  ASSERT_EQ(
      info->QueryInterface(__uuidof(IRestrictedErrorInfo), reinterpret_cast<void**>(&restricted)),
      S_OK);

  BSTR description = nullptr, restricted_description = nullptr, sid = nullptr, reference = nullptr;
  HRESULT error = S_OK;
  EXPECT_EQ(restricted->GetErrorDetails(&description, &error, &restricted_description, &sid), S_OK);
  EXPECT_EQ(text_of(description), u"plain");
  ASSERT_NE(restricted_description, nullptr);  // empty, not absent
  EXPECT_EQ(SysStringLen(restricted_description), 0u);
  EXPECT_EQ(sid, nullptr);
  EXPECT_EQ(error, E_ACCESSDENIED);
  EXPECT_EQ(restricted->GetReference(&reference), S_OK);
  EXPECT_EQ(text_of(reference), u"ref");
  // Each BSTR returned by the details and reference calls is the caller's to free.
  for (BSTR text : {description, restricted_description, reference}) SysFreeString(text);
  restricted->Release();
  info->Release();

  // details_result makes GetErrorDetails fail, and its outputs are then set to nullptr; the old
  // values of these variables were already freed above, so the nullptr checks show they were
  // overwritten.
  details.details_result = E_FAIL;
  info = winapi::com::make_restricted_error_info(details);
  info->QueryInterface(__uuidof(IRestrictedErrorInfo), reinterpret_cast<void**>(&restricted));
  EXPECT_EQ(restricted->GetErrorDetails(&description, &error, &restricted_description, &sid),
            E_FAIL);
  EXPECT_EQ(description, nullptr);
  EXPECT_EQ(restricted_description, nullptr);
  restricted->Release();
  info->Release();
}

}  // namespace
