// This machine's one video adapter, as DXGI describes it. Internal to the
// layer: devices hand it out, and Media Foundation ties hardware transforms
// to it.
#pragma once

#include "winapi/d3d11/d3d11_api.hpp"

namespace winapi::d3d11 {

// The adapter's LUID: fixed for the life of the process, as a LUID is for
// the life of the system.
LUID machine_adapter_luid();

// A new adapter object with one reference.
IDXGIAdapter* make_machine_adapter();

}  // namespace winapi::d3d11
