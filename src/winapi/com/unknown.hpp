// IUnknown and the interface-identifier machinery that stands in for the
// compiler's __uuidof on this platform.
#pragma once

#include "winapi/com/base_types.hpp"

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Objects are destroyed by their own Release, never through this pointer.
  ~IUnknown() = default;
};

namespace winapi {

// Published identity of one interface: its IID, its name (for the call log)
// and the interface it extends (for QueryInterface of a base interface).
template <class Interface>
struct InterfaceTraits;

template <>
struct InterfaceTraits<IUnknown> {
  static constexpr GUID iid = {
      0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  static constexpr const char* name = "IUnknown";
  using base = void;
};

namespace internal {
// Records an interface's name for the call log of QueryInterface.
bool register_interface_name(const GUID& iid, const char* name);
}  // namespace internal

}  // namespace winapi

// Attaches the published IID to an interface declared in this layer, and
// declares the matching IID_<name> constant.
#define WINAPI_INTERFACE(Interface, Base, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  template <>                                                                        \
  struct winapi::InterfaceTraits<Interface> {                                        \
    static constexpr GUID iid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};       \
    static constexpr const char* name = #Interface;                                  \
    using base = Base;                                                               \
  };                                                                                 \
  inline constexpr IID IID_##Interface = winapi::InterfaceTraits<Interface>::iid;    \
  inline const bool winapi_interface_registered_##Interface =                        \
      winapi::internal::register_interface_name(IID_##Interface, #Interface);

inline constexpr IID IID_IUnknown = winapi::InterfaceTraits<IUnknown>::iid;

// The compiler extension of the Windows toolchains, for types only.
#define __uuidof(Interface) (::winapi::InterfaceTraits<Interface>::iid)
