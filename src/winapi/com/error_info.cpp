// Error objects and the per-thread error information slot.
#include <optional>
#include <string>
#include <utility>

#include "winapi/com/com_api.hpp"
#include "winapi/com/com_object.hpp"

namespace {

// A fresh BSTR copy of `text`, nullptr when absent.
BSTR copy_out(const std::optional<std::u16string>& text) {
  // An absent field becomes a null BSTR. A present but empty string still goes through
  // SysAllocStringLen with length 0, so callers can tell unset from empty.
  if (!text) return nullptr;
  return SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
}

// Copies the caller's string, so the object keeps no pointer into caller memory. A null pointer
// maps to nullopt, which the getters hand back as a null BSTR.
std::optional<std::u16string> copy_in(LPCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

// What CreateErrorInfo makes: written through ICreateErrorInfo, read through
// IErrorInfo.
class ErrorInfo final : public winapi::ComObject<IErrorInfo, ICreateErrorInfo> {
 public:
  // Only the description can be given at creation, through make_error_info. The other fields start
  // absent, with GUID_NULL and a help context of 0, until the setters run.
  explicit ErrorInfo(std::optional<std::u16string> description = std::nullopt)
      : description_(std::move(description)) {}

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) override {
    return hand_out(source_, pBstrSource);
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) override {
    return hand_out(description_, pBstrDescription);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) override {
    return hand_out(help_file_, pBstrHelpFile);
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override {
    if (pdwHelpContext == nullptr) return E_INVALIDARG;
    *pdwHelpContext = help_context_;
    return S_OK;
  }

  // Each setter replaces its field outright and always returns S_OK. Passing null to a string
  // setter clears that field back to absent.
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) override {
    source_ = copy_in(szSource);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) override {
    description_ = copy_in(szDescription);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) override {
    help_file_ = copy_in(szHelpFile);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) override {
    help_context_ = dwHelpContext;
    return S_OK;
  }

 private:
  // Shared by the three string getters. A null out pointer is rejected without a write. Otherwise
  // every call hands out a fresh BSTR that the caller frees, and the stored text stays unchanged.
  static HRESULT hand_out(const std::optional<std::u16string>& text, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = copy_out(text);
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  std::optional<std::u16string> source_;
  std::optional<std::u16string> description_;
  std::optional<std::u16string> help_file_;
  DWORD help_context_ = 0;
};

// Error information as a Windows Runtime component leaves it: IErrorInfo
// plus the restricted details.
class RestrictedErrorInfo final : public winapi::ComObject<IErrorInfo, IRestrictedErrorInfo> {
 public:
  explicit RestrictedErrorInfo(winapi::com::ErrorDetails details) : details_(std::move(details)) {}

  // This class keeps no GUID, source, help file or context, so those getters write fixed empty
  // values and succeed.
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) override {
    if (pBstrSource == nullptr) return E_INVALIDARG;
    *pBstrSource = nullptr;
    return S_OK;
  }
  // The out BSTR is nulled first, so a failing description_result leaves null behind. A success
  // result is returned as stored: details holding S_FALSE plus a text yield the text and S_FALSE.
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) override {
    if (pBstrDescription == nullptr) return E_INVALIDARG;
    *pBstrDescription = nullptr;
    if (FAILED(details_.description_result)) return details_.description_result;
    *pBstrDescription = copy_out(details_.description);
    return details_.description_result;
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) override {
    if (pBstrHelpFile == nullptr) return E_INVALIDARG;
    *pBstrHelpFile = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override {
    if (pdwHelpContext == nullptr) return E_INVALIDARG;
    *pdwHelpContext = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                            BSTR* restrictedDescription,
                                            BSTR* capabilitySid) override {
    // All four outputs are checked before any is written, so E_INVALIDARG leaves every caller
    // variable untouched.
    if (description == nullptr || error == nullptr || restrictedDescription == nullptr ||
        capabilitySid == nullptr) {
      return E_INVALIDARG;
    }
    *description = nullptr;
    *restrictedDescription = nullptr;
    *capabilitySid = nullptr;
    *error = S_OK;
    // The outputs were reset above, so a failing details_result returns with null strings and
    // *error equal to S_OK.
    if (FAILED(details_.details_result)) return details_.details_result;
    *description = copy_out(details_.description);
    *error = details_.error;
    *restrictedDescription = copy_out(details_.restricted_description);
    *capabilitySid = copy_out(details_.capability_sid);
    return details_.details_result;
  }
  HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
    if (reference == nullptr) return E_INVALIDARG;
    *reference = copy_out(details_.reference);
    return S_OK;
  }

 private:
  winapi::com::ErrorDetails details_;
};

// The calling thread's error information; released when the thread ends.
struct ErrorSlot {
  // Holds one reference of its own. Copying is deleted so the same reference cannot be released
  // twice.
  IErrorInfo* info = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (info != nullptr) info->Release();
  }
};

// Each thread sees only its own slot. The destructor runs at thread exit and drops any information
// that no caller took.
thread_local ErrorSlot t_error_slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = winapi::make_com_object<ErrorInfo>();
  return S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // AddRef comes before the old object is released. If perrinfo is already in the slot and the
  // slot holds its last reference, releasing first would destroy it before it is stored again. A
  // null perrinfo just empties the slot.
  if (perrinfo != nullptr) perrinfo->AddRef();
  IErrorInfo* old = std::exchange(t_error_slot.info, perrinfo);
  if (old != nullptr) old->Release();
  return S_OK;
}

// Null is written before the reserved check, so even a rejected call leaves *pperrinfo null. The
// slot's reference moves to the caller without an AddRef, so the caller must Release it. S_FALSE
// means nothing was set.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  // Handing the information over clears it: only the first taker sees it.
  *pperrinfo = std::exchange(t_error_slot.info, nullptr);
  return *pperrinfo != nullptr ? S_OK : S_FALSE;
}

namespace winapi::com {

// Copies details, so later changes to the caller's struct do not reach the object.
IErrorInfo* make_restricted_error_info(const ErrorDetails& details) {
  return make_com_object<RestrictedErrorInfo>(details);
}

IErrorInfo* make_error_info(std::optional<std::u16string> description) {
  return make_com_object<ErrorInfo>(std::move(description));
}

}  // namespace winapi::com
