// Test seams of the platform layer: fault injection, a call log and a count
// of live platform objects. The entry points of this layer announce
// themselves with the WINAPI_ENTER macros below (the exemptions are listed
// in winapi/README.md); while no test has armed anything the check is a
// relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/com/base_types.hpp"

namespace winapi::seams {

// How an injected fault shows itself to the caller.
enum class FaultKind {
  kFail,                  // the call returns the given HRESULT
  kSucceedWithoutObject,  // the call returns S_OK and delivers no object
};

struct Fault {
  HRESULT hr = S_OK;
  FaultKind kind = FaultKind::kFail;
};

// Arms a fault for operation `op` ("MFCreateSample", "IMFTransform::ProcessInput",
// "QueryInterface(ID3D11VideoDevice)"). `nth` counts calls of that operation
// from the moment of arming, starting at 1; 0 means every call.
void inject_fault(std::string_view op, HRESULT hr, unsigned nth = 1);
void inject_missing_object(std::string_view op, unsigned nth = 1);

// Starts recording entered operations (and clears the previous record).
void start_call_log();
void stop_call_log();
std::vector<std::string> call_log();
// Records an event of a platform component that is no entry point
// (a test transform's release, say) in the call log.
void log_event(std::string_view text);

// Disarms every fault and stops and clears the call log.
void reset();

// Number of platform objects alive right now, across the whole layer.
long live_objects();

// True while any fault is armed or the log records: the fast-path test.
bool active();

// Entry hook: records `op` (while logging) and answers the fault armed for
// this call, if any. Callers use the macros below.
std::optional<Fault> enter(std::string_view op);
// Appends key arguments to the most recent log entry of the calling thread,
// as "op(detail)": entries other threads log meanwhile are left alone.
void annotate(std::string_view detail);
bool logging();

// Base of every object of this layer: keeps the live-object count.
class LiveObject {
 public:
  LiveObject();
  LiveObject(const LiveObject&);
  LiveObject& operator=(const LiveObject&) = default;
  ~LiveObject();
};

// Resets the seams when a test scope ends.
class ScopedSeams {
 public:
  ScopedSeams() { reset(); }
  ~ScopedSeams() { reset(); }
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;
};

namespace internal {
extern std::atomic<bool> g_active;
// Counts platform resources that are not COM objects (BSTRs, task-memory
// and heap blocks) in live_objects(): +1 when handed out, -1 when freed.
void count_live(long delta);
}  // namespace internal

// Entry hook for calls with no HRESULT to fail with (void methods, calls
// that return a handle): records `op` and answers whether a fault of either
// kind was armed for this call, so the caller can fail the way the platform
// fails such a call. One relaxed load while nothing is armed.
inline bool fault_armed(std::string_view op) {
  return internal::g_active.load(std::memory_order_relaxed) && enter(op).has_value();
}

}  // namespace winapi::seams

// For calls that deliver no object: an armed fault returns its code, or S_OK
// for the "without object" kind.
#define WINAPI_ENTER(op)                                                                    \
  do {                                                                                      \
    if (::winapi::seams::internal::g_active.load(std::memory_order_relaxed)) {              \
      if (auto winapi_fault_ = ::winapi::seams::enter(op)) {                                \
        return winapi_fault_->kind == ::winapi::seams::FaultKind::kFail ? winapi_fault_->hr \
                                                                        : S_OK;             \
      }                                                                                     \
    }                                                                                       \
  } while (0)

// For calls that deliver an object through `out` (a T**): the "without
// object" kind clears *out and returns S_OK.
#define WINAPI_ENTER_CREATE(op, out)                                                            \
  do {                                                                                          \
    if (::winapi::seams::internal::g_active.load(std::memory_order_relaxed)) {                  \
      if (auto winapi_fault_ = ::winapi::seams::enter(op)) {                                    \
        if (winapi_fault_->kind == ::winapi::seams::FaultKind::kFail) return winapi_fault_->hr; \
        if ((out) != nullptr) *(out) = nullptr;                                                 \
        return S_OK;                                                                            \
      }                                                                                         \
    }                                                                                           \
  } while (0)

// For entry points that cannot fail (CoUninitialize): the call is logged so
// tests can count it; an armed fault is used up and has no effect.
#define WINAPI_ENTER_VOID(op) ((void)::winapi::seams::fault_armed(op))

// For void entry points whose failure the caller can see only as work not
// done (UpdateSubresource, GetImmediateContext): an armed fault of either
// kind returns at once, so the call has no effect.
#define WINAPI_ENTER_SKIP(op)                     \
  do {                                            \
    if (::winapi::seams::fault_armed(op)) return; \
  } while (0)
