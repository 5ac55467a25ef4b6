// Fundamental Windows types, result codes and GUIDs, as published in the
// Windows API documentation. Only what the probe, the encoder and this
// platform layer use is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define STDMETHODCALLTYPE
#define WINAPI
// STDAPI gives a function C linkage and an HRESULT return. STDMETHODCALLTYPE and WINAPI expand to
// nothing, so declarations use the host's default calling convention.
#define STDAPI extern "C" HRESULT
// BOOL is a plain int, so TRUE and FALSE are int values and not bool; IsEqualGUID below returns
// them.
#define TRUE 1
#define FALSE 0

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT = std::int32_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using QWORD = std::uint64_t;
using BOOL = int;
using FLOAT = float;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using HRESULT = LONG;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
// A 16-bit UTF-16 code unit, as on Windows.
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;
using VARIANT_BOOL = short;
using VARTYPE = unsigned short;
using MFTIME = LONGLONG;

// The struct is only declared here. HINSTANCE is a pointer to a distinct type, so a void* or
// another handle does not convert to it without a cast.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

// LowPart comes first, so on a little-endian host it overlays the low 32 bits of QuadPart.
// Example: QuadPart 0x100000002 reads as LowPart 2 and HighPart 1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// A locally unique identifier: adapters carry one for the life of the system.
struct LUID {
  DWORD LowPart;
  // HighPart is signed and LowPart unsigned, the same halves as LARGE_INTEGER.
  LONG HighPart;
};

// This is the unsigned twin of LARGE_INTEGER: both halves and QuadPart are unsigned.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// Both macros cast to the signed HRESULT, so an unsigned value passed in is judged by its sign.
// Example: SUCCEEDED(0x80004005u) is false, because the cast makes it negative. SUCCEEDED(S_FALSE)
// is true.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The unsigned published value, reinterpreted as the signed HRESULT.
constexpr HRESULT hresult_from_bits(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
// S_FALSE counts as success under SUCCEEDED but differs from S_OK, so a caller must pick one test
// or the other.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult_from_bits(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = hresult_from_bits(0x80004002u);
inline constexpr HRESULT E_POINTER = hresult_from_bits(0x80004003u);
inline constexpr HRESULT E_ABORT = hresult_from_bits(0x80004004u);
inline constexpr HRESULT E_FAIL = hresult_from_bits(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = hresult_from_bits(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = hresult_from_bits(0x80070005u);
inline constexpr HRESULT E_HANDLE = hresult_from_bits(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = hresult_from_bits(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresult_from_bits(0x80070057u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult_from_bits(0x80010106u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult_from_bits(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult_from_bits(0x80040110u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult_from_bits(0x800401F0u);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = hresult_from_bits(0x887A0004u);
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = hresult_from_bits(0x887A0005u);

// The fields fill 16 bytes with no gaps (4+2+2+8), which the memcmp comparison below relies on.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The comparison is byte-wise over all 16 bytes, so two GUIDs are equal only when every field
// matches.
inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// It returns the int TRUE/FALSE of this layer rather than bool, as the published signature does.
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Declares a published GUID constant: WINAPI_GUID(MFMediaType_Video, 0x73646976, ...).
#define WINAPI_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
