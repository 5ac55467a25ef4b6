// PROPVARIANT, the tagged value that Media Foundation's attribute stores and
// events carry, with the members this layer and its users read. Its layout
// follows the published one: a 16-bit type tag, three reserved words and an
// 8-byte (16 on 64-bit targets) union.
#pragma once

#include "winapi/com/base_types.hpp"
#include "winapi/com/com_api.hpp"

// Types that only a PROPVARIANT carries (VARIANT has none of them).
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_CLSID = 72;
inline constexpr VARTYPE VT_VECTOR = 0x1000;

// A counted byte array owned by the PROPVARIANT that holds it.
struct BLOB {
  ULONG cbSize;  // bytes
  BYTE* pBlobData;
};

// Counted array of bytes (VT_VECTOR | VT_UI1).
struct CAUB {
  ULONG cElems;
  BYTE* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    char cVal;
    BYTE bVal;
    short iVal;
    unsigned short uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    FLOAT fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    CLSID* puuid;
    BSTR bstrVal;
    BLOB blob;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    CAUB caub;
  };
};

using REFPROPVARIANT = const PROPVARIANT&;
using LPPROPVARIANT = PROPVARIANT*;

// Empties `pvar` without freeing anything (the published inline helper).
inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }

// Frees what `pvar` owns (string, GUID, blob, vector; releases an interface)
// and leaves it VT_EMPTY. Types it cannot free give DISP_E_BADVARTYPE.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy: strings, GUIDs and blobs duplicated, interfaces AddRef'ed.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
