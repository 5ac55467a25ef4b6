// The one include point for the platform API. Windows builds see the SDK's
// own headers; every other platform sees this directory's implementation of
// the same names. Code outside src/winapi includes nothing else of the
// platform.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>  // timeBeginPeriod; WIN32_LEAN_AND_MEAN leaves it out
#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>
#include <d3d11.h>
#include <d3d11_4.h>  // ID3D11Multithread lives here, not in d3d11.h
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <codecapi.h>
#include <strmif.h>  // ICodecAPI
#include <wmcodecdsp.h>

// Windows 10 version 1803 and later; older SDKs and MinGW-w64 lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

#if defined(_MSC_VER)
#include <restrictederrorinfo.h>
#else
// MinGW-w64 does not declare IRestrictedErrorInfo; declared here from its
// published IID and methods.
MIDL_INTERFACE("82BA7092-4C88-427D-A7BC-16DD93FEB67E")
IRestrictedErrorInfo : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(
      BSTR * description, HRESULT * error, BSTR * restrictedDescription, BSTR * capabilitySid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR * reference) = 0;
};
__CRT_UUID_DECL(IRestrictedErrorInfo, 0x82BA7092, 0x4C88, 0x427D, 0xA7, 0xBC, 0x16, 0xDD, 0x93,
                0xFE, 0xB6, 0x7E)

// MinGW-w64 declares ICodecAPI without attaching its IID.
__CRT_UUID_DECL(ICodecAPI, 0x901DB4C7, 0x31CE, 0x41A2, 0x85, 0xDC, 0x8F, 0xA0, 0xBF, 0x41, 0xB8,
                0xDA)

// MinGW-w64's wmcodecdsp.h lacks the software H.264 encoder's class.
inline constexpr CLSID CLSID_CMSH264EncoderMFT = {
    0x6CA50344, 0x051A, 0x4DED, {0x97, 0x79, 0xA4, 0x33, 0x05, 0x16, 0x5E, 0x35}};

// MinGW-w64 lacks the tracked sample (Windows 8 and later; its import
// library has the function) and the adapter attribute of hardware
// transforms (Windows 10, version 1703); declared from their published IIDs,
// signatures and GUID.
#ifndef __IMFTrackedSample_INTERFACE_DEFINED__
#define __IMFTrackedSample_INTERFACE_DEFINED__
MIDL_INTERFACE("245BF8E9-0755-40F7-88A5-AE0F18D55E17")
IMFTrackedSample : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback * pSampleAllocator,
                                                 IUnknown * pUnkState) = 0;
};
__CRT_UUID_DECL(IMFTrackedSample, 0x245BF8E9, 0x0755, 0x40F7, 0x88, 0xA5, 0xAE, 0x0F, 0x18, 0xD5,
                0x5E, 0x17)
STDAPI MFCreateTrackedSample(IMFTrackedSample** ppMFSample);
#endif
inline constexpr GUID MFT_ENUM_ADAPTER_LUID = {
    0x1D39518C, 0xE220, 0x4DA8, {0xA0, 0x7F, 0xBA, 0x17, 0x25, 0x52, 0xD6, 0xB1}};
#endif

#else  // every other platform: this directory's implementation

#include "winapi/com/base_types.hpp"
#include "winapi/com/unknown.hpp"
#include "winapi/com/com_api.hpp"
#include "winapi/com/kernel_api.hpp"
#include "winapi/com/timer_api.hpp"
#include "winapi/com/console_api.hpp"
#include "winapi/d3d11/d3d11_api.hpp"
#include "winapi/mf/mf_api.hpp"
#include "winapi/mf/codec_api.hpp"

#endif
