// GUIDs as the layer's internals need them: an order for maps keyed by
// GUID, and the registry-format text for the call log and StringFromGUID2.
#pragma once

#include <cstring>
#include <string>

#include "winapi/com/base_types.hpp"

namespace winapi {

// Any fixed total order serves a map; byte order is the cheapest.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, the form
// StringFromGUID2 writes.
std::string guid_text(REFGUID guid);

}  // namespace winapi
