#include "winapi/codecs/platform_classes.hpp"

namespace winapi::codecs {

std::vector<std::pair<CLSID, ClassFactoryFunction>> platform_class_factories() { return {}; }

}  // namespace winapi::codecs
