// The COM classes this platform layer provides itself, created through
// CoCreateInstance (the software H.264 encoder transform).
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "winapi/com/base_types.hpp"

namespace winapi::codecs {

using ClassFactoryFunction = std::function<HRESULT(REFIID riid, void** out)>;

// Consulted by the class registry the first time it is used.
std::vector<std::pair<CLSID, ClassFactoryFunction>> platform_class_factories();

}  // namespace winapi::codecs
