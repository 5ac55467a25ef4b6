// Turns a platform call's HRESULT into error text named after the call, and
// returns it from the calling operation.
#pragma once

#include <string_view>
#include <utility>

#include "platform_error/expected.hpp"
#include "platform_error/hresult_error.hpp"

namespace mf_h264 {

inline platform_error::Status check_call(std::string_view context, HRESULT hr) {
  if (FAILED(hr)) return platform_error::unexpected(platform_error::failure_text(context, hr));
  return {};
}

// Like check_call, for calls that deliver an object: success without the
// object fails with the empty error.
template <class T>
platform_error::Result<platform_error::ComPtr<T>> require_call(std::string_view context, HRESULT hr,
                                                               platform_error::ComPtr<T> object) {
  auto result = platform_error::require_object(hr, std::move(object));
  if (!result) return platform_error::unexpected(platform_error::with_context(context, result.error()));
  return std::move(result).value();
}

}  // namespace mf_h264

// Returns the error of `expr` (a Status or Result) from the enclosing
// operation, whose result type may differ.
#define MF_H264_TRY(expr)                                                  \
  do {                                                                     \
    if (auto mf_h264_status_ = (expr); !mf_h264_status_) {                 \
      return ::platform_error::unexpected(std::move(mf_h264_status_).error()); \
    }                                                                      \
  } while (0)
