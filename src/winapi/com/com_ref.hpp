// The one owning COM reference of this layer: each ComRef holds at most one
// reference and releases it exactly once. The system's own smart pointer
// lives above this layer, so the layer keeps its own with the same shape:
// whether a raw pointer gains a reference (copy_of) or hands one over
// (adopt) is always spelled out at the call.
#pragma once

#include <cstddef>
#include <utility>

#include "winapi/com/unknown.hpp"

namespace winapi {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes a new reference to `raw` (AddRef).
  static ComRef copy_of(T* raw) {
    ComRef ref;
    ref.ptr_ = raw;
    if (raw != nullptr) raw->AddRef();
    return ref;
  }
  // Adopts a reference the caller already owns.
  static ComRef adopt(T* raw) {
    ComRef ref;
    ref.ptr_ = raw;
    return ref;
  }

  // AddRef never throws: a copy is as cheap and safe as a move for the
  // containers that choose between them.
  ComRef(const ComRef& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  // By value: the old reference is released after the new one is in place,
  // so assigning a ComRef to itself never frees the object.
  ComRef& operator=(ComRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComRef() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Two holders of the same object are equal.
  friend bool operator==(const ComRef& a, const ComRef& b) { return a.ptr_ == b.ptr_; }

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
  HRESULT query(ComRef<U>& out) const {
    return ptr_->QueryInterface(InterfaceTraits<U>::iid, out.put_void());
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace winapi
