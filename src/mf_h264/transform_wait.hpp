// The one bound on every wait for the transform: its input request, a
// retry after it refused input, a converted slot it still holds. The
// encoder never blocks inside the platform: it polls, sleeping on the poll
// timer between passes, and gives up once the deadline on the performance
// counter has passed.
#pragma once

#include <functional>

#include "mf_h264/poll_timer.hpp"
#include "platform_error/expected.hpp"

namespace mf_h264 {

// One wait, its deadline kTransformWaitSeconds from when it is made.
class TransformWait {
 public:
  // `what` names the wait in the text of a failed sleep.
  TransformWait(PollTimer& timer, const char* what);

  // More than the bound has passed since the start; exactly the bound still
  // counts as within.
  bool passed() const { return deadline_.passed(); }
  // Sleeps one poll interval; error text when the timer fails.
  platform_error::Status pause();
  // Runs `pass` until it reports done, pausing one poll interval between
  // passes. True when done, false when the deadline passed first, or the
  // error of a failed pass or sleep.
  platform_error::Result<bool> until(const std::function<platform_error::Result<bool>()>& pass);

 private:
  PollTimer& timer_;
  const char* what_;
  PollDeadline deadline_;
};

}  // namespace mf_h264
