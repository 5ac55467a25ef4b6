// Which implementation answers each class the layer ships with. Tests may
// still put their own factory in front of any of them for a scope
// (winapi::com::ScopedClassRegistration).
#include "winapi/com/builtin_classes.hpp"

#include "winapi/codecs/software_h264_encoder.hpp"
#include "winapi/mf/codec_api.hpp"

namespace winapi::com {

std::vector<BuiltinClass> builtin_classes() {
  return {{CLSID_CMSH264EncoderMFT, codecs::create_software_h264_encoder}};
}

}  // namespace winapi::com
