// The classes this layer serves through CoCreateInstance without anyone
// registering them, as Windows serves the classes it ships with. The COM
// core only declares the list and reads it on first use; the layer's top
// level defines it (winapi/builtin_classes.cpp), so the core depends on no
// API family above it and one place decides which implementation answers
// each class.
#pragma once

#include <vector>

#include "winapi/com/com_api.hpp"

namespace winapi::com {

struct BuiltinClass {
  CLSID clsid;
  ClassFactory factory;
};

// Defined once, by the layer's top level.
std::vector<BuiltinClass> builtin_classes();

}  // namespace winapi::com
