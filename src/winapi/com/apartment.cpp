// Per-thread COM apartments.
#include "winapi/com/com_api.hpp"
#include "winapi/seams/seams.hpp"

namespace {

// The bits CoInitializeEx accepts; only COINIT_APARTMENTTHREADED decides the
// apartment type.
constexpr DWORD kKnownCoInitBits =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct Apartment {
  unsigned depth = 0;  // unbalanced successful CoInitializeEx calls
  bool single_threaded = false;
};

thread_local Apartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  WINAPI_ENTER("CoInitializeEx");
  if (winapi::seams::logging()) {
    winapi::seams::annotate((dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? "COINIT_APARTMENTTHREADED"
                                                                       : "COINIT_MULTITHREADED");
  }
  if (pvReserved != nullptr || (dwCoInit & ~kKnownCoInitBits) != 0) return E_INVALIDARG;
  const bool single_threaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  Apartment& apartment = t_apartment;
  if (apartment.depth == 0) {
    apartment.single_threaded = single_threaded;
    apartment.depth = 1;
    return S_OK;
  }
  // A changed mode is refused and needs no CoUninitialize.
  if (apartment.single_threaded != single_threaded) return RPC_E_CHANGED_MODE;
  ++apartment.depth;
  return S_FALSE;
}

void CoUninitialize() {
  WINAPI_ENTER_VOID("CoUninitialize");
  Apartment& apartment = t_apartment;
  if (apartment.depth > 0) --apartment.depth;
}

namespace winapi::com {

unsigned apartment_depth() { return t_apartment.depth; }

}  // namespace winapi::com
