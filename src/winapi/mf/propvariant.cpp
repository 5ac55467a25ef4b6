/*
 * Implements PropVariantClear and PropVariantCopy for a fixed set of tags: the scalar tags, ANSI
 * and UTF-16 strings, GUID pointers, blobs, byte vectors, BSTRs and IUnknown. Clear frees what the
 * union points to and then zeroes the whole PROPVARIANT. Copy builds the result in a local copy
 * and writes the destination only once every allocation has succeeded. Any other tag gets
 * DISP_E_BADVARTYPE from both functions, and neither touches its output then.
 */
#include "winapi/mf/propvariant.hpp"

#include <cstring>

#include "winapi/com/unknown.hpp"

namespace {

// Equals 0x1011, the value MF_ATTRIBUTE_BLOB uses, so attribute blobs reach the vector cases
// below.
constexpr VARTYPE kByteVector = VT_VECTOR | VT_UI1;

// Task memory holding a copy of `bytes` bytes at `source`; nullptr for an
// empty copy or when memory runs out (told apart by the caller).
void* duplicate(const void* source, std::size_t bytes) {
  // A zero-byte request gives null without allocating, so a null result alone does not mean
  // failure; the callers also check the size.
  if (bytes == 0) return nullptr;
  void* copy = CoTaskMemAlloc(bytes);
  if (copy != nullptr) std::memcpy(copy, source, bytes);
  return copy;
}

template <class Char>
std::size_t units_with_terminator(const Char* text) {
  // For L"ab" the loop stops at n = 2 and returns 3; PropVariantCopy multiplies that by
  // sizeof(WCHAR) and duplicates 6 bytes.
  std::size_t n = 0;
  while (text[n] != Char{}) ++n;
  return n + 1;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (pvar == nullptr) return S_OK;
  switch (pvar->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    // Scalar tags keep their value inside the union and own nothing.
    case VT_ERROR: break;
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_LPSTR: CoTaskMemFree(pvar->pszVal); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_BLOB: CoTaskMemFree(pvar->blob.pBlobData); break;
    case kByteVector: CoTaskMemFree(pvar->caub.pElems); break;
    case VT_BSTR: SysFreeString(pvar->bstrVal); break;
    case VT_UNKNOWN:
      if (pvar->punkVal != nullptr) pvar->punkVal->Release();
      break;
    // An unknown tag leaves pvar exactly as it was.
    default: return DISP_E_BADVARTYPE;
  }
  // Zeroing afterwards leaves the tag VT_EMPTY, so a second clear frees nothing twice.
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (pvarDest == nullptr || pvarSrc == nullptr) return E_POINTER;
  // The bitwise copy brings over the tag, scalar values and counts; the cases below replace only
  // the owned pointers.
  PROPVARIANT copy = *pvarSrc;
  bool out_of_memory = false;
  switch (pvarSrc->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR: break;
    case VT_LPWSTR:
      if (pvarSrc->pwszVal != nullptr) {
        copy.pwszVal = static_cast<LPWSTR>(
            duplicate(pvarSrc->pwszVal, units_with_terminator(pvarSrc->pwszVal) * sizeof(WCHAR)));
        out_of_memory = copy.pwszVal == nullptr;
      }
      break;
    case VT_LPSTR:
      if (pvarSrc->pszVal != nullptr) {
        copy.pszVal =
            static_cast<LPSTR>(duplicate(pvarSrc->pszVal, units_with_terminator(pvarSrc->pszVal)));
        out_of_memory = copy.pszVal == nullptr;
      }
      break;
    case VT_CLSID:
      if (pvarSrc->puuid != nullptr) {
        copy.puuid = static_cast<CLSID*>(duplicate(pvarSrc->puuid, sizeof(CLSID)));
        out_of_memory = copy.puuid == nullptr;
      }
      break;
    case VT_BLOB:
      // For a zero-size blob, duplicate returns null, and the cbSize test keeps that from counting
      // as out of memory.
      copy.blob.pBlobData =
          static_cast<BYTE*>(duplicate(pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize));
      out_of_memory = pvarSrc->blob.cbSize != 0 && copy.blob.pBlobData == nullptr;
      break;
    case kByteVector:
      copy.caub.pElems = static_cast<BYTE*>(duplicate(pvarSrc->caub.pElems, pvarSrc->caub.cElems));
      out_of_memory = pvarSrc->caub.cElems != 0 && copy.caub.pElems == nullptr;
      break;
    case VT_BSTR:
      if (pvarSrc->bstrVal != nullptr) {
        // The length comes from SysStringLen rather than a terminator search, so zeros inside the
        // BSTR survive the copy.
        copy.bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
        out_of_memory = copy.bstrVal == nullptr;
      }
      break;
    case VT_UNKNOWN:
      // The interface pointer is shared, not cloned, so both PROPVARIANTs now hold a reference and
      // each must be cleared.
      if (pvarSrc->punkVal != nullptr) pvarSrc->punkVal->AddRef();
      break;
    default: return DISP_E_BADVARTYPE;
  }
  // Each case makes at most one allocation, so on failure nothing has to be freed and pvarDest
  // keeps its old contents.
  if (out_of_memory) return E_OUTOFMEMORY;
  *pvarDest = copy;
  return S_OK;
}
