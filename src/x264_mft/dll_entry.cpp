// The in-process COM server entry points of the Windows DLL. Two classes:
// CLSID_CMSH264EncoderMFT, the synchronous transform standing in for the
// platform's software H.264 encoder, and CLSID_X264AsyncEncoderMFT, the
// asynchronous transform registered as a hardware encoder.
//
//   regsvr32 x264_mft.dll                    software class (COM + MFTRegister, sync)
//   regsvr32 /n /i:hardware x264_mft.dll     hardware class (COM + MFTRegister, HARDWARE | ASYNCMFT)
//   regsvr32 /u x264_mft.dll                 both removed
//
// Only Windows builds compile this file.
#include <string>

#include "winapi/windows_api.hpp"
#include "x264_mft/com_base.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace {

HMODULE g_module = nullptr;

// Names the registration gives the two classes (the hardware one is what
// the encoder prints as the transform's name where the platform copies it).
constexpr wchar_t kSoftwareName[] = L"x264 H.264 Encoder MFT";
constexpr wchar_t kHardwareName[] = L"x264 H.264 Hardware-Mode Encoder MFT";
constexpr wchar_t kHardwareArgument[] = L"hardware";
constexpr int kGuidTextLength = 39;  // "{XXXXXXXX-...}" and its terminator

std::wstring clsid_key(REFCLSID clsid) {
  wchar_t text[kGuidTextLength] = {};
  StringFromGUID2(clsid, text, kGuidTextLength);
  return std::wstring(L"CLSID\\") + text;
}

HRESULT set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
  const LONG status =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(status);
}

// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 = this DLL, free-threaded
// as Media Foundation objects are.
HRESULT register_com_class(REFCLSID clsid, const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(g_module, path, MAX_PATH) == 0) return HRESULT_FROM_WIN32(GetLastError());
  const std::wstring key_path = clsid_key(clsid);
  HKEY class_key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &class_key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  HRESULT hr = set_string(class_key, nullptr, name);
  HKEY server_key = nullptr;
  if (SUCCEEDED(hr)) {
    status = RegCreateKeyExW(class_key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                             &server_key, nullptr);
    hr = HRESULT_FROM_WIN32(status);
  }
  if (SUCCEEDED(hr)) hr = set_string(server_key, nullptr, path);
  if (SUCCEEDED(hr)) hr = set_string(server_key, L"ThreadingModel", L"Both");
  if (server_key != nullptr) RegCloseKey(server_key);
  RegCloseKey(class_key);
  return hr;
}

void unregister_com_class(REFCLSID clsid) {
  (void)RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid_key(clsid).c_str());
}

HRESULT register_transform(REFCLSID clsid, const wchar_t* name, UINT32 flags,
                           MFT_REGISTER_TYPE_INFO* inputs, UINT32 input_count) {
  MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, MFVideoFormat_H264};
  std::wstring mutable_name = name;
  return MFTRegister(clsid, MFT_CATEGORY_VIDEO_ENCODER, mutable_name.data(), flags, input_count,
                     inputs, 1, &output, nullptr);
}

HRESULT register_software() {
  HRESULT hr = register_com_class(CLSID_CMSH264EncoderMFT, kSoftwareName);
  if (FAILED(hr)) return hr;
  // The software encoder's documented inputs.
  MFT_REGISTER_TYPE_INFO inputs[] = {{MFMediaType_Video, MFVideoFormat_I420},
                                     {MFMediaType_Video, MFVideoFormat_IYUV},
                                     {MFMediaType_Video, MFVideoFormat_NV12},
                                     {MFMediaType_Video, MFVideoFormat_YUY2},
                                     {MFMediaType_Video, MFVideoFormat_YV12}};
  return register_transform(CLSID_CMSH264EncoderMFT, kSoftwareName, MFT_ENUM_FLAG_SYNCMFT, inputs,
                            ARRAYSIZE(inputs));
}

HRESULT register_hardware() {
  HRESULT hr = register_com_class(x264_mft::CLSID_X264AsyncEncoderMFT, kHardwareName);
  if (FAILED(hr)) return hr;
  MFT_REGISTER_TYPE_INFO inputs[] = {{MFMediaType_Video, MFVideoFormat_NV12},
                                     {MFMediaType_Video, MFVideoFormat_ARGB32}};
  return register_transform(x264_mft::CLSID_X264AsyncEncoderMFT, kHardwareName,
                            MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, inputs,
                            ARRAYSIZE(inputs));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  x264_mft::TransformOptions options;
  if (rclsid == x264_mft::CLSID_X264AsyncEncoderMFT) {
    options.asynchronous = true;
  } else if (rclsid != CLSID_CMSH264EncoderMFT) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return x264_mft::create_class_factory(options, riid, ppv);
}

STDAPI DllCanUnloadNow() { return x264_mft::module_references() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return register_software(); }

STDAPI DllUnregisterServer() {
  (void)MFTUnregister(CLSID_CMSH264EncoderMFT);
  (void)MFTUnregister(x264_mft::CLSID_X264AsyncEncoderMFT);
  unregister_com_class(CLSID_CMSH264EncoderMFT);
  unregister_com_class(x264_mft::CLSID_X264AsyncEncoderMFT);
  return S_OK;
}

// regsvr32 /i:hardware registers the hardware class; any other argument the
// software one.
STDAPI DllInstall(BOOL bInstall, PCWSTR pszCmdLine) {
  if (!bInstall) return DllUnregisterServer();
  const bool hardware = pszCmdLine != nullptr && lstrcmpiW(pszCmdLine, kHardwareArgument) == 0;
  return hardware ? register_hardware() : register_software();
}
