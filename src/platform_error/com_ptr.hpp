// Owning smart pointer for COM references: each ComPtr holds at most one
// reference and releases it exactly once.
#pragma once

#include <utility>

#include "winapi/windows_api.hpp"

namespace platform_error {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `raw` (AddRef).
  static ComPtr copy_of(T* raw) {
    ComPtr p;
    p.ptr_ = raw;
    if (raw != nullptr) raw->AddRef();
    return p;
  }
  // Adopts a reference the caller already owns.
  static ComPtr adopt(T* raw) {
    ComPtr p;
    p.ptr_ = raw;
    return p;
  }

  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases the held reference, if any.
  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  // Releases the held reference and hands out the slot for an out-parameter.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Gives up ownership without releasing.
  T* detach() { return std::exchange(ptr_, nullptr); }

  // QueryInterface for U into `out`; returns the call's HRESULT.
  template <class U>
  HRESULT query(ComPtr<U>& out) const {
    return ptr_->QueryInterface(__uuidof(U), out.put_void());
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace platform_error
