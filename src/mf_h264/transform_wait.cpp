#include "mf_h264/transform_wait.hpp"

#include <thread>

namespace mf_h264 {

TransformDeadline::TransformDeadline() : start_(std::chrono::steady_clock::now()) {}

bool TransformDeadline::passed() const {
  return std::chrono::steady_clock::now() - start_ > kTransformWaitBound;
}

void TransformDeadline::pause() const { std::this_thread::sleep_for(kTransformPollInterval); }

platform_error::Result<bool> poll_until(const TransformDeadline& deadline,
                                        const std::function<platform_error::Result<bool>()>& pass) {
  for (;;) {
    auto done = pass();
    if (!done || *done) return done;
    if (deadline.passed()) return false;
    deadline.pause();
  }
}

}  // namespace mf_h264
