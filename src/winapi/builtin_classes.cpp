// Which implementation answers each class the layer ships with. Tests may
// still put their own factory in front of any of them for a scope
// (winapi::com::ScopedClassRegistration).
#include "winapi/com/builtin_classes.hpp"

#include "winapi/mf/codec_api.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace winapi::com {

std::vector<BuiltinClass> builtin_classes() {
  // The software encoder: synchronous, as the platform documents it.
  return {{CLSID_CMSH264EncoderMFT, [](REFIID riid, void** out) {
             return x264_mft::create_h264_encoder_transform(x264_mft::TransformOptions{}, riid,
                                                             out);
           }}};
}

}  // namespace winapi::com
