// ICodecAPI, the property interface of encoders, with the properties and
// values the H.264 encoder sets, and the class of the platform's software
// H.264 encoder transform.
#pragma once

#include "winapi/com/base_types.hpp"
#include "winapi/com/com_api.hpp"
#include "winapi/com/unknown.hpp"

struct IStream;

struct ICodecAPI : IUnknown {
  // S_OK when the property is supported, S_FALSE or E_NOTIMPL otherwise.
  virtual HRESULT STDMETHODCALLTYPE IsSupported(const GUID* Api) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* Api) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID* Api, VARIANT* ValueMin,
                                                      VARIANT* ValueMax,
                                                      VARIANT* SteppingDelta) = 0;
  // *Values is a CoTaskMemAlloc'ed array of *ValuesCount VARIANTs.
  virtual HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID* Api, VARIANT** Values,
                                                       ULONG* ValuesCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID* Api, VARIANT* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(const GUID* Api, VARIANT* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(const GUID* Api, VARIANT* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID* Api, LONG_PTR userData) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID* Api) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllDefaults() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID* Api, VARIANT* Value,
                                                       GUID** ChangedParam,
                                                       ULONG* ChangedParamCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID** ChangedParam,
                                                             ULONG* ChangedParamCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllSettings(IStream* pStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllSettings(IStream* pStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream* pStream, GUID** ChangedParam,
                                                             ULONG* ChangedParamCount) = 0;
};
WINAPI_INTERFACE(ICodecAPI, IUnknown, 0x901DB4C7, 0x31CE, 0x41A2, 0x85, 0xDC, 0x8F, 0xA0, 0xBF,
                 0x41, 0xB8, 0xDA)

// --- Properties ------------------------------------------------------------------

// VT_BOOL: favour latency over compression (one frame in, one frame out).
WINAPI_GUID(CODECAPI_AVLowLatencyMode, 0x9C27891A, 0xED7A, 0x40E1, 0x88, 0xE8, 0xB2, 0x27, 0x27,
            0xA0, 0x24, 0xEE)
// VT_BOOL
WINAPI_GUID(CODECAPI_AVEncCommonLowLatency, 0x9D3ECD55, 0x89E8, 0x490A, 0x97, 0x0A, 0x0C, 0x95,
            0x48, 0xD5, 0xA5, 0x6E)
// VT_UI4, an eAVEncCommonRateControlMode.
WINAPI_GUID(CODECAPI_AVEncCommonRateControlMode, 0x1C0608E9, 0x370C, 0x4710, 0x8A, 0x58, 0xCB, 0x61,
            0x81, 0xC4, 0x24, 0x23)
// VT_UI4, bits per second.
WINAPI_GUID(CODECAPI_AVEncCommonMeanBitRate, 0xF7222374, 0x2144, 0x4815, 0xB5, 0x50, 0xA3, 0x7F,
            0x8E, 0x12, 0xEE, 0x52)
// VT_UI4, 0 to 100.
WINAPI_GUID(CODECAPI_AVEncCommonQuality, 0xFCBF57A3, 0x7EA5, 0x4B0C, 0x96, 0x44, 0x69, 0xB4, 0x0C,
            0x39, 0xC3, 0x91)
// VT_UI4, consecutive B pictures.
WINAPI_GUID(CODECAPI_AVEncMPVDefaultBPictureCount, 0x8D390AAC, 0xDC5C, 0x4200, 0xB5, 0x7F, 0x81,
            0x4D, 0x04, 0xBA, 0xBA, 0xB2)
// VT_UI4, frames from one key frame to the next.
WINAPI_GUID(CODECAPI_AVEncMPVGOPSize, 0x95F31B26, 0x95A4, 0x41AA, 0x93, 0x03, 0x24, 0x6A, 0x7F,
            0xC6, 0xEE, 0xF1)
// VT_UI4, nonzero: code the next input frame as a key frame.
WINAPI_GUID(CODECAPI_AVEncVideoForceKeyFrame, 0x398C1B98, 0x8353, 0x475A, 0x9E, 0xF2, 0x8F, 0x26,
            0x5D, 0x26, 0x03, 0x45)

enum eAVEncCommonRateControlMode {
  eAVEncCommonRateControlMode_CBR = 0,
  eAVEncCommonRateControlMode_PeakConstrainedVBR = 1,
  eAVEncCommonRateControlMode_UnconstrainedVBR = 2,
  eAVEncCommonRateControlMode_Quality = 3,
  eAVEncCommonRateControlMode_LowDelayVBR = 4,
  eAVEncCommonRateControlMode_GlobalVBR = 5,
  eAVEncCommonRateControlMode_GlobalLowDelayVBR = 6,
};

// H.264 profile_idc values, as carried by MF_MT_MPEG2_PROFILE.
enum eAVEncH264VProfile {
  eAVEncH264VProfile_unknown = 0,
  eAVEncH264VProfile_Simple = 66,
  eAVEncH264VProfile_Base = 66,
  eAVEncH264VProfile_Main = 77,
  eAVEncH264VProfile_High = 100,
  eAVEncH264VProfile_422 = 122,
  eAVEncH264VProfile_High10 = 110,
  eAVEncH264VProfile_444 = 244,
  eAVEncH264VProfile_Extended = 88,
  eAVEncH264VProfile_ConstrainedBase = 256,
  eAVEncH264VProfile_UCConstrainedHigh = 257,
};

// The platform's software H.264 encoder transform (created with CoCreateInstance).
WINAPI_GUID(CLSID_CMSH264EncoderMFT, 0x6CA50344, 0x051A, 0x4DED, 0x97, 0x79, 0xA4, 0x33, 0x05, 0x16,
            0x5E, 0x35)
