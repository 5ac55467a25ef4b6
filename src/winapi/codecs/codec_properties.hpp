// The ICodecAPI properties of the software H.264 encoder transform: which
// ones it knows, the VARIANT type of each, the values it accepts and what it
// holds. The transform maps property GUIDs onto these.
#pragma once

#include <cstdint>

#include "winapi/codecs/x264_frame_encoder.hpp"
#include "winapi/com/com_api.hpp"

namespace winapi::codecs {

enum class CodecProperty {
  kLowLatencyMode,          // CODECAPI_AVLowLatencyMode, VT_BOOL
  kCommonLowLatency,        // CODECAPI_AVEncCommonLowLatency, VT_BOOL
  kRateControlMode,         // CODECAPI_AVEncCommonRateControlMode, VT_UI4 (eAVEncCommonRateControlMode)
  kDefaultBPictureCount,    // CODECAPI_AVEncMPVDefaultBPictureCount, VT_UI4
  kGopSize,                 // CODECAPI_AVEncMPVGOPSize, VT_UI4
  kForceKeyFrame,           // CODECAPI_AVEncVideoForceKeyFrame, VT_UI4
};

// Values as the caller set them. Rate control, B pictures and GOP size
// reach x264 when it next opens; a key-frame request applies to the next
// input frame. The two low-latency values are kept and answered but change
// nothing: x264 always codes the slices of one picture in parallel and hands
// each frame out at once (unless B pictures were asked for).
struct CodecProperties {
  bool low_latency_mode = true;    // slices of one picture coded in parallel, no frame delay
  bool common_low_latency = true;  // same meaning, the encoder-common property
  RateControl rate_control = RateControl::kUnconstrainedVbr;
  std::uint32_t b_picture_count = 0;  // consecutive B pictures, 0 to 2; Baseline overrides to 0
  std::uint32_t gop_size = 0;         // frames from one IDR picture to the next; 0: encoder's choice
  bool key_frame_requested = false;   // the next input frame becomes an IDR picture
};

// The VARIANT type a property travels in.
VARTYPE property_type(CodecProperty property);

// S_OK and the new value stored; E_INVALIDARG for a value of the wrong
// VARIANT type or outside the accepted range (nothing stored).
HRESULT set_property(CodecProperties& properties, CodecProperty property, const VARIANT& value);

// Writes the property's current value into `value` (which holds nothing
// that needs clearing afterwards).
void get_property(const CodecProperties& properties, CodecProperty property, VARIANT* value);

}  // namespace winapi::codecs
