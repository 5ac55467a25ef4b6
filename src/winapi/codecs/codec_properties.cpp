/*
 * Validates and stores ICodecAPI values for the encoder's properties and reads them back as
 * VARIANTs, with property_type deciding the VARIANT type that both directions use.
 */
#include "winapi/codecs/codec_properties.hpp"

namespace winapi::codecs {

namespace {

// The platform encoder's range for consecutive B pictures.
constexpr std::uint32_t kMaxBPictureCount = 2;

// Casts before switching, so any number outside the four listed enumerators, including modes this
// encoder does not offer, falls through to false.
bool is_rate_control_mode(ULONG mode) {
  switch (static_cast<RateControl>(mode)) {
    case RateControl::kCbr:
    case RateControl::kPeakConstrainedVbr:
    case RateControl::kUnconstrainedVbr:
    case RateControl::kQuality:
      return true;
  }
  return false;  // the low-delay and global VBR modes have no x264 counterpart
}

}  // namespace

VARTYPE property_type(CodecProperty property) {
  switch (property) {
    case CodecProperty::kLowLatencyMode:
    case CodecProperty::kCommonLowLatency:
      return VT_BOOL;
    case CodecProperty::kRateControlMode:
    case CodecProperty::kDefaultBPictureCount:
    case CodecProperty::kGopSize:
    case CodecProperty::kForceKeyFrame:
      return VT_UI4;
  }
  return VT_EMPTY;
}

HRESULT set_property(CodecProperties& properties, CodecProperty property, const VARIANT& value) {
  // The type check comes first, so boolVal or ulVal is read only from the union member the VARIANT
  // says it holds.
  if (value.vt != property_type(property)) return E_INVALIDARG;
  switch (property) {
    case CodecProperty::kLowLatencyMode:
      properties.low_latency_mode = value.boolVal != VARIANT_FALSE;
      return S_OK;
    case CodecProperty::kCommonLowLatency:
      properties.common_low_latency = value.boolVal != VARIANT_FALSE;
      return S_OK;
    case CodecProperty::kRateControlMode:
      if (!is_rate_control_mode(value.ulVal)) return E_INVALIDARG;
      properties.rate_control = static_cast<RateControl>(value.ulVal);
      return S_OK;
    case CodecProperty::kDefaultBPictureCount:
      // 0, 1 and 2 are accepted; 3 is refused and the stored count stays as it was.
      if (value.ulVal > kMaxBPictureCount) return E_INVALIDARG;
      properties.b_picture_count = value.ulVal;
      return S_OK;
    case CodecProperty::kGopSize:
      // No range check: every 32-bit value, 0 included, is stored as is.
      properties.gop_size = value.ulVal;
      return S_OK;
    case CodecProperty::kForceKeyFrame:
      // 0 withdraws a request not yet served.
      properties.key_frame_requested = value.ulVal != 0;
      return S_OK;
  }
  return E_INVALIDARG;
}

void get_property(const CodecProperties& properties, CodecProperty property, VARIANT* value) {
  // VariantInit does not release what value held before; the caller's old contents are
  // overwritten, not freed.
  VariantInit(value);
  value->vt = property_type(property);
  switch (property) {
    case CodecProperty::kLowLatencyMode:
      value->boolVal = properties.low_latency_mode ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case CodecProperty::kCommonLowLatency:
      value->boolVal = properties.common_low_latency ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case CodecProperty::kRateControlMode:
      value->ulVal = static_cast<ULONG>(properties.rate_control);
      break;
    case CodecProperty::kDefaultBPictureCount:
      value->ulVal = properties.b_picture_count;
      break;
    case CodecProperty::kGopSize:
      value->ulVal = properties.gop_size;
      break;
    case CodecProperty::kForceKeyFrame:
      // Reads 1 only while a request set with a nonzero value has not yet been served by an input
      // frame.
      value->ulVal = properties.key_frame_requested ? 1 : 0;
      break;
  }
}

}  // namespace winapi::codecs
