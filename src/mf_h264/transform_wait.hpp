// The one bound on every wait for the transform: its input request, a
// retry after it refused input, a converted slot it still holds. The
// encoder never blocks inside the platform: it polls, pausing between
// passes, and gives up after the bound.
#pragma once

#include <chrono>
#include <functional>

#include "platform_error/expected.hpp"

namespace mf_h264 {

// How long the encoder waits for the transform, and how often it looks.
inline constexpr std::chrono::seconds kTransformWaitBound{2};
inline constexpr std::chrono::microseconds kTransformPollInterval{500};

// A wait's deadline, started when it is made.
class TransformDeadline {
 public:
  TransformDeadline();

  // More than the bound has passed since the start; exactly the bound still
  // counts as within.
  bool passed() const;
  // Sleeps one poll interval.
  void pause() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// Runs `pass` until it reports done, pausing one poll interval between
// passes. True when done, false when the deadline passed first, or the
// error of a failed pass.
platform_error::Result<bool> poll_until(const TransformDeadline& deadline,
                                        const std::function<platform_error::Result<bool>()>& pass);

}  // namespace mf_h264
