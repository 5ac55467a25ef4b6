// D3D11CreateDevice and the device object: identity, references, the
// immediate context and the video interface that only a device made with
// video support offers.
#include <cstdio>
#include <iterator>
#include <string>

#include "winapi/d3d11/adapter.hpp"
#include "winapi/d3d11/d3d11_objects.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::d3d11 {

namespace {

// This machine's one adapter offers exactly feature level 11_0.
constexpr D3D_FEATURE_LEVEL kAdapterLevel = D3D_FEATURE_LEVEL_11_0;

// Used when the caller passes no list, as documented.
constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {
    D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

constexpr UINT kKnownCreateFlags =
    D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG |
    D3D11_CREATE_DEVICE_SWITCH_TO_REF |
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS |
    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUGGABLE |
    D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY |
    D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

bool is_known_level(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
    case D3D_FEATURE_LEVEL_12_0:
    case D3D_FEATURE_LEVEL_12_1: return true;
  }
  return false;
}

// Only the hardware driver exists here: no reference rasterizer, WARP or
// software module, and no adapter object to pass in.
HRESULT check_driver(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software) {
  if (adapter != nullptr) return E_INVALIDARG;
  switch (type) {
    case D3D_DRIVER_TYPE_HARDWARE: return software == nullptr ? S_OK : E_INVALIDARG;
    case D3D_DRIVER_TYPE_SOFTWARE:
      return software == nullptr ? E_INVALIDARG : DXGI_ERROR_UNSUPPORTED;
    case D3D_DRIVER_TYPE_REFERENCE:
    case D3D_DRIVER_TYPE_NULL:
    case D3D_DRIVER_TYPE_WARP: return DXGI_ERROR_UNSUPPORTED;
    case D3D_DRIVER_TYPE_UNKNOWN:  // only valid together with an adapter
      return E_INVALIDARG;
  }
  return E_INVALIDARG;
}

HRESULT check_flags(UINT flags) {
  if ((flags & ~kKnownCreateFlags) != 0) return E_INVALIDARG;
  if ((flags & D3D11_CREATE_DEVICE_DEBUG) != 0) return DXGI_ERROR_SDK_COMPONENT_MISSING;
  return S_OK;
}

// The first requested level the adapter offers, in the caller's order.
HRESULT choose_level(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
  if (levels == nullptr) {
    levels = kDefaultLevels;
    count = static_cast<UINT>(std::size(kDefaultLevels));
  }
  if (count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    if (!is_known_level(levels[i])) return E_INVALIDARG;
  }
  for (UINT i = 0; i < count; ++i) {
    if (levels[i] == kAdapterLevel) {
      *chosen = levels[i];
      return S_OK;
    }
  }
  return DXGI_ERROR_UNSUPPORTED;
}

}  // namespace

Device::Device(UINT flags, D3D_FEATURE_LEVEL level)
    : flags_(flags), level_(level), context_(make_com_object<ImmediateContext>(this)) {}

Device::~Device() { ImmediateContext::destroy(context_); }

HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void** ppvObject) {
  return ComObject<ID3D11Device>::QueryInterface(riid, ppvObject);
}

ULONG STDMETHODCALLTYPE Device::AddRef() { return ComObject<ID3D11Device>::AddRef(); }

ULONG STDMETHODCALLTYPE Device::Release() { return ComObject<ID3D11Device>::Release(); }

void* Device::query_extra(REFIID riid) {
  if (video_support() && riid == IID_ID3D11VideoDevice) {
    return static_cast<ID3D11VideoDevice*>(this);
  }
  // Every Direct3D 11 device is also a DXGI device.
  if (riid == IID_IDXGIDevice || riid == IID_IDXGIObject) return static_cast<IDXGIDevice*>(this);
  return nullptr;
}

HRESULT STDMETHODCALLTYPE Device::GetAdapter(IDXGIAdapter** pAdapter) {
  WINAPI_ENTER_CREATE("IDXGIDevice::GetAdapter", pAdapter);
  if (pAdapter == nullptr) return E_INVALIDARG;
  *pAdapter = make_machine_adapter();
  return S_OK;
}

void STDMETHODCALLTYPE Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
  if (ppImmediateContext == nullptr) return;
  *ppImmediateContext = nullptr;
  WINAPI_ENTER_SKIP("ID3D11Device::GetImmediateContext");
  hand_out<ID3D11DeviceContext>(context_, ppImmediateContext);
}

}  // namespace winapi::d3d11

HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                          UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                          UINT SDKVersion, ID3D11Device** ppDevice,
                          D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11DeviceContext** ppImmediateContext) {
  using namespace winapi;
  if (ppDevice != nullptr) *ppDevice = nullptr;
  if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
  // Two out-parameters, both emptied above: the "without object" kind
  // returns S_OK and leaves both empty.
  WINAPI_ENTER("D3D11CreateDevice");
  if (seams::logging()) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "driver %d, flags 0x%X, levels %u, sdk %u",
                  static_cast<int>(DriverType), Flags, FeatureLevels, SDKVersion);
    seams::annotate(detail);
  }

  if (SDKVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  HRESULT hr = d3d11::check_driver(pAdapter, DriverType, Software);
  if (FAILED(hr)) return hr;
  hr = d3d11::check_flags(Flags);
  if (FAILED(hr)) return hr;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
  hr = d3d11::choose_level(pFeatureLevels, FeatureLevels, &level);
  if (FAILED(hr)) return hr;

  if (pFeatureLevel != nullptr) *pFeatureLevel = level;
  // Asking for neither object only checks what the adapter supports.
  if (ppDevice == nullptr && ppImmediateContext == nullptr) return S_FALSE;

  auto* device = make_com_object<d3d11::Device>(Flags, level);
  if (ppImmediateContext != nullptr) {
    d3d11::hand_out<ID3D11DeviceContext>(device->context(), ppImmediateContext);
  }
  if (ppDevice != nullptr) {
    *ppDevice = device;
  } else {
    device->Release();  // the context holds the device
  }
  return S_OK;
}
