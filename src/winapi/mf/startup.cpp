/*
 * Counts the MFStartup calls that pass the version check. MFShutdown takes one off, never going
 * below zero, and startup_count reads the current value.
 */
#include <atomic>

#include "winapi/mf/mf_api.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::mf {
namespace {
std::atomic<unsigned> g_startups{0};
}  // namespace

unsigned startup_count() { return g_startups.load(std::memory_order_relaxed); }

}  // namespace winapi::mf

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
  WINAPI_ENTER("MFStartup");
  if (Version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  winapi::mf::g_startups.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

HRESULT MFShutdown() {
  WINAPI_ENTER("MFShutdown");
  // An unbalanced MFShutdown leaves the count at 0 rather than wrapping.
  unsigned count = winapi::mf::g_startups.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads count when it fails, so a racing change or a spurious failure
  // just retries with the fresh value.
  while (count != 0 && !winapi::mf::g_startups.compare_exchange_weak(count, count - 1)) {
  }
  return S_OK;
}
