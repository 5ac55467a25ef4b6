// Object makers shared by this directory's units, without the seams of the
// public entry points (an injected fault meant for MFCreateMemoryBuffer must
// not hit the buffer a sample makes for itself).
#pragma once

#include "winapi/mf/mf_api.hpp"

namespace winapi::mf::internal {

// A system-memory buffer of `max_length` bytes, current length 0.
HRESULT make_memory_buffer(DWORD max_length, IMFMediaBuffer** out);

// An event carrying a copy of `value` (null: VT_EMPTY).
HRESULT make_media_event(MediaEventType type, REFGUID extended_type, HRESULT status,
                         const PROPVARIANT* value, IMFMediaEvent** out);

// An asynchronous result over `object` and `state` (either may be null).
IMFAsyncResult* make_async_result(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

}  // namespace winapi::mf::internal
