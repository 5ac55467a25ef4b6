#include "winapi/d3d11/adapter.hpp"

#include <algorithm>
#include <iterator>

#include "winapi/com/com_object.hpp"

namespace winapi::d3d11 {
namespace {

// Any value unique on the machine will do; LUIDs are small numbers handed
// out by the system at start-up.
constexpr LUID kMachineAdapterLuid = {0x0000A5C1, 0};
constexpr char16_t kDescription[] = u"Platform layer video adapter (libyuv video processor)";

class Adapter final : public ComObject<IDXGIAdapter> {
 public:
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override {
    WINAPI_ENTER("IDXGIAdapter::GetDesc");
    if (pDesc == nullptr) return E_INVALIDARG;
    *pDesc = DXGI_ADAPTER_DESC{};
    std::copy(std::begin(kDescription), std::end(kDescription), pDesc->Description);
    // Textures live in system memory: nothing is dedicated to the adapter.
    pDesc->AdapterLuid = kMachineAdapterLuid;
    return S_OK;
  }
};

}  // namespace

LUID machine_adapter_luid() { return kMachineAdapterLuid; }

IDXGIAdapter* make_machine_adapter() { return make_com_object<Adapter>(); }

}  // namespace winapi::d3d11
