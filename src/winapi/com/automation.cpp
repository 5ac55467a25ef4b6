// BSTR and VARIANT.
#include <cstdint>
#include <cstring>
#include <limits>

#include "winapi/com/com_api.hpp"
#include "winapi/com/tagged_memory.hpp"

namespace {

using winapi::internal::BlockKind;

// The byte length that precedes a BSTR's units.
using BstrPrefix = std::uint32_t;

// The largest unit count whose byte length, prefix and terminator still fit
// the 32-bit prefix.
constexpr UINT kMaxBstrUnits =
    (std::numeric_limits<BstrPrefix>::max() - sizeof(BstrPrefix) - sizeof(OLECHAR)) /
    sizeof(OLECHAR);

// Steps back from the units pointer over the length prefix to the start of the block, so it only
// fits pointers that SysAllocStringLen handed out.
unsigned char* block_of(BSTR bstr) {
  return reinterpret_cast<unsigned char*>(bstr) - sizeof(BstrPrefix);
}

}  // namespace

// One block holds the byte-length prefix, the units and a terminator, and the caller gets a
// pointer just past the prefix; with two-byte units, ui = 3 stores a prefix of 6 in a 12-byte
// block.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // Checked before the multiplication so neither the byte count nor the prefix can overflow.
  if (ui > kMaxBstrUnits) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(ui) * sizeof(OLECHAR);
  // The last argument is true exactly when there is no source to copy into the units.
  void* block = winapi::internal::allocate_block(
      BlockKind::kBstr, sizeof(BstrPrefix) + bytes + sizeof(OLECHAR), strIn == nullptr);
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<BstrPrefix>(bytes);
  std::memcpy(block, &prefix, sizeof prefix);
  auto* units = reinterpret_cast<OLECHAR*>(static_cast<unsigned char*>(block) + sizeof prefix);
  if (strIn != nullptr) std::memcpy(units, strIn, bytes);
  // The terminator is written even without a source and is never counted in the prefix.
  units[ui] = 0;
  return units;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  std::size_t length = 0;
  while (psz[length] != 0) ++length;
  // Compared while still a size_t, so the narrowing to UINT below cannot truncate.
  if (length > kMaxBstrUnits) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(length));
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr)
    (void)winapi::internal::free_block(BlockKind::kBstr, block_of(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  BstrPrefix prefix = 0;
  std::memcpy(&prefix, block_of(bstr), sizeof prefix);
  return prefix;
}

UINT SysStringLen(BSTR pbstr) {
  // The unit count is the stored byte length divided by the unit size, and a null string gives 0.
  return SysStringByteLen(pbstr) / static_cast<UINT>(sizeof(OLECHAR));
}

void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  // A by-reference variant owns nothing here, so it is only reset.
  if ((pvarg->vt & VT_BYREF) == 0) {
    switch (pvarg->vt) {
      case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
        break;
      case VT_EMPTY:
      case VT_NULL:
      case VT_I1:
      case VT_I2:
      case VT_I4:
      case VT_I8:
      case VT_UI1:
      case VT_UI2:
      case VT_UI4:
      case VT_UI8:
      case VT_INT:
      case VT_UINT:
      case VT_R4:
      case VT_R8:
      case VT_BOOL:
      case VT_ERROR: break;
      default:
        // A type this layer does not know: nothing is touched, as a value
        // it cannot interpret might own something.
        return DISP_E_BADVARTYPE;
    }
  }
  // Resetting to VT_EMPTY means a second VariantClear releases nothing twice.
  VariantInit(pvarg);
  return S_OK;
}
