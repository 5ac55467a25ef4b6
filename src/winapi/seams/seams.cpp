/*
 * Holds the shared state behind the test seams: armed faults, the call log and the live-object
 * count. Arming a fault, starting or stopping the log, and reset each change that state under one
 * mutex, then refresh g_active, the flag the WINAPI_ENTER macros test before they call enter.
 * enter logs the operation and stores its log slot in a thread-local for annotate, then reports a
 * matching fault and spends it when it fires. annotate decorates that slot only if the log has not
 * been cleared since.
 */
#include "winapi/seams/seams.hpp"

#include <mutex>

namespace winapi::seams {
namespace internal {
std::atomic<bool> g_active{false};
}  // namespace internal

namespace {

struct ArmedFault {
  std::string op;
  Fault fault;
  unsigned nth = 1;   // 0: every call
  unsigned seen = 0;  // calls of `op` since arming
};

struct State {
  std::mutex mutex;
  std::vector<ArmedFault> faults;
  bool logging = false;
  std::vector<std::string> log;
  std::uint64_t log_generation = 0;  // bumped whenever the log is cleared
};

// The entry this thread logged last, so that annotate() decorates the
// calling thread's own call while other threads log theirs in between.
struct LastEntry {
  std::uint64_t generation = 0;
  std::size_t index = 0;
  bool valid = false;
};
// Only its generation ties this thread-local to the shared log, so an index left from before a
// clear is rejected.
thread_local LastEntry t_last_entry;

State& state() {
  static State s;
  return s;
}

std::atomic<long> g_live{0};

void refresh_active(State& s) {
  // The flag is read without the mutex; enter reads everything it stands for again under the
  // mutex.
  internal::g_active.store(s.logging || !s.faults.empty(), std::memory_order_relaxed);
}

void arm(std::string_view op, Fault fault, unsigned nth) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back({std::string(op), fault, nth, 0});
  refresh_active(s);
}

}  // namespace

void inject_fault(std::string_view op, HRESULT hr, unsigned nth) {
  arm(op, {hr, FaultKind::kFail}, nth);
}

void inject_missing_object(std::string_view op, unsigned nth) {
  arm(op, {S_OK, FaultKind::kSucceedWithoutObject}, nth);
}

void start_call_log() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.logging = true;
  s.log.clear();
  // Bumping the generation invalidates every thread's t_last_entry, so annotate cannot write into
  // the fresh log.
  ++s.log_generation;
  refresh_active(s);
}

void stop_call_log() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.logging = false;
  refresh_active(s);
}

std::vector<std::string> call_log() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.log;
}

void log_event(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.logging) s.log.emplace_back(text);
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.logging = false;
  s.log.clear();
  ++s.log_generation;
  refresh_active(s);
}

long live_objects() { return g_live.load(); }

bool active() { return internal::g_active.load(std::memory_order_relaxed); }

bool logging() {
  // Nothing records while the seams are idle: spare the lock.
  if (!active()) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.logging;
}

std::optional<Fault> enter(std::string_view op) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.logging) {
    s.log.emplace_back(op);
    // Remembers this call's own slot, so that annotate on this thread finds it even after other
    // threads have appended.
    t_last_entry = {s.log_generation, s.log.size() - 1, true};
  }
  // Matching faults are checked in arming order, and the first one that fires ends the scan, so
  // later ones are not counted for that call. For example, with nth=1 and nth=2 armed for one op,
  // call 1 spends the first; the second has seen only 0, so it fires on call 3.
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->op != op) continue;
    ++it->seen;
    // An every-call fault is never erased, so it shadows any fault armed after it for the same op.
    if (it->nth == 0) return it->fault;
    if (it->seen == it->nth) {
      Fault fault = it->fault;
      // erase invalidates the iterator, which is why the fault is copied first and the function
      // returns at once.
      s.faults.erase(it);
      refresh_active(s);
      return fault;
    }
  }
  return std::nullopt;
}

void annotate(std::string_view detail) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const LastEntry& mine = t_last_entry;
  // The detail is dropped if logging has stopped, this thread has logged nothing, the log was
  // cleared since its entry, or the index lies past the end.
  if (!s.logging || !mine.valid || mine.generation != s.log_generation ||
      mine.index >= s.log.size()) {
    return;
  }
  std::string& last = s.log[mine.index];
  last += '(';
  last += detail;
  last += ')';
}

void internal::count_live(long delta) { g_live.fetch_add(delta); }

LiveObject::LiveObject() { g_live.fetch_add(1); }
// A copy counts as a new object; the defaulted assignment leaves the count alone, since no object
// is created or destroyed.
LiveObject::LiveObject(const LiveObject&) { g_live.fetch_add(1); }
LiveObject::~LiveObject() { g_live.fetch_sub(1); }

}  // namespace winapi::seams
