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

// An outcome that carries an HRESULT error, its error text named `context`.
template <class T>
platform_error::Result<T> named_outcome(std::string_view context,
                                        platform_error::HrValue<T> outcome) {
  if (!outcome)
    return platform_error::unexpected(platform_error::with_context(context, outcome.error()));
  return std::move(outcome).value();
}

// Like check_call, for calls that deliver an object: success without the
// object fails with the empty error.
template <class T>
platform_error::Result<platform_error::ComPtr<T>> require_call(std::string_view context, HRESULT hr,
                                                               platform_error::ComPtr<T> object) {
  return named_outcome(context, platform_error::require_object(hr, std::move(object)));
}

// QueryInterface for U on `object`; a success without an interface counts as
// E_POINTER.
template <class U, class T>
platform_error::Result<platform_error::ComPtr<U>> query_call(
    std::string_view context, const platform_error::ComPtr<T>& object) {
  return named_outcome(context, platform_error::query_interface<U>(object));
}

}  // namespace mf_h264

// Returns the error of `expr` (a Status or Result) from the enclosing
// operation, whose result type may differ.
#define MF_H264_TRY(expr)                                                      \
  do {                                                                         \
    if (auto mf_h264_status_ = (expr); !mf_h264_status_) {                     \
      return ::platform_error::unexpected(std::move(mf_h264_status_).error()); \
    }                                                                          \
  } while (0)

// Returns the error of `expr` (a Result) from the enclosing operation, or
// moves its value into `target`: a declaration (`ComPtr<IMFSample> sample`)
// or an existing object (`slot.buffer`). It expands to several statements, so
// it cannot be the unbraced body of an if or a loop.
#define MF_H264_ASSIGN_OR_RETURN(target, expr) \
  MF_H264_ASSIGN_OR_RETURN_IMPL_(MF_H264_JOIN_(mf_h264_result_, __LINE__), target, expr)

#define MF_H264_JOIN_(a, b) MF_H264_JOIN_INNER_(a, b)
#define MF_H264_JOIN_INNER_(a, b) a##b
#define MF_H264_ASSIGN_OR_RETURN_IMPL_(result, target, expr)                   \
  auto result = (expr);                                                        \
  if (!result) return ::platform_error::unexpected(std::move(result).error()); \
  target = std::move(result).value()
