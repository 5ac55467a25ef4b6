// The value a failing platform call yields, its message text and its text
// forms, and the helpers that turn a call's outcome into a result.
#pragma once

#include <string>
#include <string_view>

#include "platform_error/com_ptr.hpp"
#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace platform_error {

class HresultError {
 public:
  // Takes over the thread's error information (GetErrorInfo clears it).
  static HresultError from_hresult(HRESULT hr);
  // Code 0, no info: a call that reported success but delivered nothing.
  // Its message is "no object returned", never the system's text for 0.
  static HresultError empty_error();

  HRESULT code() const { return code_; }
  IErrorInfo* info() const { return info_.get(); }

  // UTF-8 message: from the error information when present, otherwise from
  // the system message table; possibly empty. Asks the platform each time.
  std::string message() const;
  // "message (0x80004003)", or the code alone when the message is empty.
  std::string display() const;
  // Error { code: HRESULT(0x80004003), message: "Invalid pointer" }
  std::string debug() const;

 private:
  HresultError(HRESULT code, ComPtr<IErrorInfo> info) : code_(code), info_(std::move(info)) {}

  HRESULT code_ = 0;
  ComPtr<IErrorInfo> info_;
};

// 0x followed by eight upper-case hexadecimal digits.
std::string hresult_display(HRESULT code);
// HRESULT(0x80004003)
std::string hresult_debug(HRESULT code);
// The system message for `code` (bit 28 set: ntdll's NTSTATUS table; facility
// 0xD: Media Foundation's table in mferror.dll), trailing white space
// removed, UTF-8; empty when the system has none.
std::string hresult_message(HRESULT code);

// Quotes `text` with \" \\ \n \r \t and \u{hex} escapes, inside double quotes.
std::string quote_escaped(std::string_view text);

// The joining convention: "context: display".
ErrorText with_context(std::string_view context, const HresultError& error);
// Shorthand for with_context(context, HresultError::from_hresult(hr)).
ErrorText failure_text(std::string_view context, HRESULT hr);

using HrResult = Expected<void, HresultError>;
template <class T>
using HrValue = Expected<T, HresultError>;

// A negative HRESULT fails with from_hresult; every other code succeeds.
HrResult check_hresult(HRESULT hr);

// For a call whose failure is ignored or taken as an outcome: a failure's
// error information is cleared from the thread, so that the next reported
// error carries only its own. Returns `hr`.
HRESULT forget_error_info(HRESULT hr);

// Outcome of a call that delivers an object: failure, or success without the
// object (the empty error), or the object.
template <class T>
HrValue<ComPtr<T>> require_object(HRESULT hr, ComPtr<T> object) {
  if (FAILED(hr)) return unexpected(HresultError::from_hresult(hr));
  if (!object) return unexpected(HresultError::empty_error());
  return object;
}

// QueryInterface on a held object: a success without an interface counts as
// E_POINTER, not as the empty error.
template <class U, class T>
HrValue<ComPtr<U>> query_interface(const ComPtr<T>& object) {
  ComPtr<U> out;
  HRESULT hr = object.query(out);
  if (FAILED(hr)) return unexpected(HresultError::from_hresult(hr));
  if (!out) return unexpected(HresultError::from_hresult(E_POINTER));
  return out;
}

}  // namespace platform_error
