#include "winapi/codecs/platform_classes.hpp"

#include "winapi/mf/codec_api.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace winapi::codecs {

std::vector<std::pair<CLSID, ClassFactoryFunction>> platform_class_factories() {
  // The software encoder: synchronous, as the platform documents it.
  return {{CLSID_CMSH264EncoderMFT, [](REFIID riid, void** out) {
             return x264_mft::create_h264_encoder_transform(x264_mft::TransformOptions{}, riid,
                                                             out);
           }}};
}

}  // namespace winapi::codecs
