#include "winapi/codecs/platform_classes.hpp"

#include "winapi/codecs/software_h264_encoder.hpp"
#include "winapi/mf/codec_api.hpp"

namespace winapi::codecs {

std::vector<std::pair<CLSID, ClassFactoryFunction>> platform_class_factories() {
  return {{CLSID_CMSH264EncoderMFT, create_software_h264_encoder}};
}

}  // namespace winapi::codecs
