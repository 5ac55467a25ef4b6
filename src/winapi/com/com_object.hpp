// The one IUnknown implementation of this layer: an atomic reference count,
// QueryInterface over the implemented interfaces and their bases, the
// live-object count and the QueryInterface seam ("QueryInterface(<name>)").
#pragma once

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

#include "winapi/com/unknown.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi {

namespace internal {

// Walks Interface and its published bases; answers `self` viewed as the
// interface whose IID is `riid`.
template <class Interface>
void* match_interface(Interface* self, REFIID riid) {
  if (riid == InterfaceTraits<Interface>::iid) return self;
  using Base = typename InterfaceTraits<Interface>::base;
  if constexpr (!std::is_void_v<Base>) {
    return match_interface<Base>(static_cast<Base*>(self), riid);
  } else {
    return nullptr;
  }
}

template <class Interface>
const char* interface_name_in_chain(REFIID riid) {
  if (riid == InterfaceTraits<Interface>::iid) return InterfaceTraits<Interface>::name;
  using Base = typename InterfaceTraits<Interface>::base;
  if constexpr (!std::is_void_v<Base>) {
    return interface_name_in_chain<Base>(riid);
  } else {
    return nullptr;
  }
}

// Name of a well-known IID for the call log; "unknown interface" otherwise.
const char* registered_interface_name(REFIID riid);

}  // namespace internal

template <class First, class... Rest>
class ComObject : public First, public Rest..., private seams::LiveObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (seams::internal::g_active.load(std::memory_order_relaxed)) {
      std::string op = "QueryInterface(";
      op += interface_name(riid);
      op += ')';
      if (auto fault = seams::enter(op)) {
        if (ppvObject != nullptr) *ppvObject = nullptr;
        return fault->kind == seams::FaultKind::kFail ? fault->hr : S_OK;
      }
    }
    if (ppvObject == nullptr) return E_POINTER;
    void* found = find_interface(riid);
    if (found == nullptr) found = query_extra(riid);
    *ppvObject = found;
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

  // For objects that answer an interface outside their own chains (a view
  // that hands out another object, say); called after the own chains.
  virtual void* query_extra(REFIID /*riid*/) { return nullptr; }

 private:
  void* find_interface(REFIID riid) {
    void* found = internal::match_interface<First>(static_cast<First*>(this), riid);
    ((found = found != nullptr ? found
                               : internal::match_interface<Rest>(static_cast<Rest*>(this), riid)),
     ...);
    return found;
  }

  static const char* interface_name(REFIID riid) {
    const char* name = internal::interface_name_in_chain<First>(riid);
    ((name = name != nullptr ? name : internal::interface_name_in_chain<Rest>(riid)), ...);
    return name != nullptr ? name : internal::registered_interface_name(riid);
  }

  std::atomic<ULONG> refs_{1};
};

// Creates a COM object with one reference, owned by the caller.
template <class T, class... Args>
T* make_com_object(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

}  // namespace winapi
