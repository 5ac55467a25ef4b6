// Which implementation answers each class the layer ships with. Tests may
// still put their own factory in front of any of them for a scope
// (winapi::com::ScopedClassRegistration).
#include "winapi/com/builtin_classes.hpp"

#include "winapi/com/com_ref.hpp"
#include "winapi/mf/codec_api.hpp"
#include "winapi/mf/mf_extensions.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace winapi::com {

std::vector<BuiltinClass> builtin_classes() {
  // The software encoder: synchronous, as the platform documents it. The
  // x264 transform has no seams of its own (it also builds as a Windows
  // DLL); here it is a platform object, so it gets the layer's entry points.
  return {{CLSID_CMSH264EncoderMFT, [](REFIID riid, void** out) {
             ComRef<IUnknown> transform;
             const HRESULT hr = x264_mft::create_h264_encoder_transform(
                 x264_mft::TransformOptions{}, __uuidof(IUnknown), transform.put_void());
             if (FAILED(hr)) {
               if (out != nullptr) *out = nullptr;
               return hr;
             }
             return mf::make_seamed_transform(transform.get(), riid, out);
           }}};
}

}  // namespace winapi::com
