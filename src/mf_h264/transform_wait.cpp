/*
 * Each wait's deadline starts when the wait is made. until alternates passes with sleeps of one
 * interval and checks the deadline only after a failed pass, so at least one pass always runs.
 */
#include "mf_h264/transform_wait.hpp"

#include <string>

namespace mf_h264 {

TransformWait::TransformWait(PollTimer& timer, const char* what)
    : timer_(timer), what_(what), deadline_(PollDeadline::after_seconds(kTransformWaitSeconds)) {}

platform_error::Status TransformWait::pause() {
  if (auto slept = timer_.sleep(kInputPollInterval); !slept) {
    return platform_error::unexpected(std::string(what_) + " failed: " + slept.error());
  }
  return {};
}

platform_error::Result<bool> TransformWait::until(
    const std::function<platform_error::Result<bool>()>& pass) {
  for (;;) {
    auto done = pass();
    if (!done || *done) return done;
    // A pass that finishes after the deadline still counts as done.
    if (passed()) return false;
    if (auto slept = pause(); !slept) return platform_error::unexpected(std::move(slept).error());
  }
}

}  // namespace mf_h264
