// Media Foundation as this layer provides it: start-up, the object
// interfaces, transforms, the creation functions the encoder calls, and the
// published attribute helpers. Names, signatures and values follow the
// Windows API documentation.
#pragma once

#include "winapi/com/base_types.hpp"
#include "winapi/com/unknown.hpp"
#include "winapi/mf/mf_errors.hpp"
#include "winapi/mf/mf_extensions.hpp"
#include "winapi/mf/mf_guids.hpp"
#include "winapi/mf/mf_objects.hpp"
#include "winapi/mf/mf_transform.hpp"
#include "winapi/mf/propvariant.hpp"

// --- Start-up ---------------------------------------------------------------

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;

inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Counted: each success needs its MFShutdown. A Version other than
// MF_VERSION fails with MF_E_BAD_STARTUP_VERSION.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// --- Video format values ------------------------------------------------------------

enum MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
  MFVideoInterlace_FieldInterleavedUpperFirst = 3,
  MFVideoInterlace_FieldInterleavedLowerFirst = 4,
  MFVideoInterlace_FieldSingleUpper = 5,
  MFVideoInterlace_FieldSingleLower = 6,
  MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

// --- Object creation --------------------------------------------------------------------

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
// A sample that also exposes IMFTrackedSample (and IMFSample by query).
HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample);
// A result carrying an object and a state object, each held by reference;
// its status starts at S_OK. The callback is kept but never called here.
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult);
// A system-memory buffer of cbMaxLength bytes; current length 0.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// A buffer over one subresource of a Direct3D 11 texture (riid must be the
// IID of ID3D11Texture2D); it holds a reference to the texture.
HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex,
                                  BOOL fBottomUpWhenLinear, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent);
HRESULT MFCreateCollection(IMFCollection** ppIMFCollection);

// --- Transform enumeration -----------------------------------------------------------------

// MFTEnumEx Flags.
enum MFT_ENUM_FLAG {
  MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
  MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
  MFT_ENUM_FLAG_HARDWARE = 0x00000004,
  MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
  MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
  MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
  MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
  MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0x000000C0,
  MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY = 0x00000140,
  MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY_EDGEMODE = 0x00000240,
  MFT_ENUM_FLAG_UNTRUSTED_STOREMFT = 0x00000400,
  MFT_ENUM_FLAG_ALL = 0x0000003F,
};

// Lists the registered transforms of guidCategory that match the flags and
// the given input/output types (null: any). *pppMFTActivate is an array from
// CoTaskMemAlloc (null when none match); the caller releases every entry and
// frees the array with CoTaskMemFree.
HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                  UINT32* pnumMFTActivate);

// --- Attribute helpers (inline in the published headers) ------------------------------------

inline UINT32 HI32(UINT64 unPacked) { return static_cast<UINT32>(unPacked >> 32); }
inline UINT32 LO32(UINT64 unPacked) { return static_cast<UINT32>(unPacked); }

inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) {
  return (static_cast<UINT64>(unHigh) << 32) | unLow;
}

inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) {
  *punHigh = HI32(unPacked);
  *punLow = LO32(unPacked);
}

inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey,
                                             UINT32* punHigh32, UINT32* punLow32) {
  UINT64 unPacked = 0;
  HRESULT hr = pAttributes->GetUINT64(guidKey, &unPacked);
  if (FAILED(hr)) return hr;
  Unpack2UINT32AsUINT64(unPacked, punHigh32, punLow32);
  return hr;
}

inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey,
                                             UINT32 unHigh32, UINT32 unLow32) {
  return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}

inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth,
                                  UINT32* punHeight) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}

inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth,
                                  UINT32 unHeight) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}

inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey,
                                   UINT32* punNumerator, UINT32* punDenominator) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}

inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}

inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault) {
  UINT32 unRet = 0;
  if (FAILED(pAttributes->GetUINT32(guidKey, &unRet))) unRet = unDefault;
  return unRet;
}

inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT64 unDefault) {
  UINT64 unRet = 0;
  if (FAILED(pAttributes->GetUINT64(guidKey, &unRet))) unRet = unDefault;
  return unRet;
}
