// The seam entry of calls that report failure through the last-error value
// (kernel timers, the console) rather than an HRESULT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "winapi/com/kernel_api.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::internal {

// The Win32 error that an injected HRESULT stands for: a Win32 HRESULT's own
// code, otherwise the HRESULT itself, which HRESULT_FROM_WIN32 hands back
// unchanged. A fault "without object" fails with no error code at all.
inline DWORD win32_error_of(const seams::Fault& fault) {
  if (fault.kind == seams::FaultKind::kSucceedWithoutObject) return ERROR_SUCCESS;
  const auto bits = static_cast<std::uint32_t>(fault.hr);
  constexpr std::uint32_t kWin32Facility = 0x80070000u;
  if ((bits & 0xFFFF0000u) == kWin32Facility) return bits & 0xFFFFu;
  return bits;
}

// Logs `op`, annotated with detail() (made only while the log records), and
// gives the error of the fault armed for this call, if any.
template <class Detail>
std::optional<DWORD> enter_win32(const char* op, Detail&& detail) {
  if (!seams::active()) return std::nullopt;
  auto fault = seams::enter(op);
  if (seams::logging()) {
    const std::string text = detail();
    if (!text.empty()) seams::annotate(text);
  }
  if (!fault) return std::nullopt;
  return win32_error_of(*fault);
}

}  // namespace winapi::internal
