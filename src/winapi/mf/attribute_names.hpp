// Names of Media Foundation attributes and GUID values for the call log, so
// a test reads "MF_MT_FRAME_SIZE=640x480" where the platform holds a GUID
// and a packed 64-bit value.
#pragma once

#include <string>

#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {

// "MF_MT_FRAME_SIZE" for the published attribute keys this layer knows,
// the braced GUID text for any other.
std::string attribute_name(REFGUID key);

// The call log's detail of a Set* call: "MF_MT_AVG_BITRATE=4000000".
std::string describe_set(REFGUID key, UINT64 value);
std::string describe_set_guid(REFGUID key, REFGUID value);

}  // namespace winapi::mf
