/*
 * Keeps one process-wide atomic count of live objects and server locks; DllCanUnloadNow allows
 * unloading only while module_references reads zero.
 */
#include "x264_mft/com_base.hpp"

namespace x264_mft {

namespace {

std::atomic<long> g_module_references{0};

}  // namespace

long module_references() { return g_module_references.load(std::memory_order_acquire); }

void add_module_reference() { g_module_references.fetch_add(1, std::memory_order_relaxed); }

void release_module_reference() { g_module_references.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace x264_mft
