// Reading the seams' call log.
#pragma once

#include <string>

namespace test_support {

// The seam's operation name of a call-log entry, the name fault injection
// takes: an annotation "(...)" is dropped ("ID3D11Device::CreateTexture2D(64x48,
// format 103, bind 0x208)" is "ID3D11Device::CreateTexture2D"), except that
// an interface query names its interface that way ("QueryInterface(ICodecAPI)").
// Empty for an event: free text recorded by a component, not a call.
inline std::string operation_of(const std::string& entry) {
  if (entry.rfind("QueryInterface(", 0) == 0) return entry;
  std::string name = entry.substr(0, entry.find('('));
  if (name.find(' ') != std::string::npos) return {};
  return name;
}

}  // namespace test_support
