/*
 * Maps codec-API property GUIDs to CodecProperty values, checks VARIANT values and stores them in
 * a CodecProperties record, reads them back, and folds the record into X264Settings. A caller
 * first resolves a GUID with find_codec_property, whose answer depends on hardware mode, then
 * passes the resulting enum to set_property or get_property. Both of those use property_type, so a
 * value travels in the same VARIANT type in each direction. apply_properties and quality_quantizer
 * run later, when encoder settings are built, so stored values reach x264 only through them.
 */
#include "x264_mft/codec_properties.hpp"

#include <algorithm>
#include <iterator>

namespace x264_mft {

namespace {

// The published property GUIDs, kept here so the table does not depend on
// which of them a platform header happens to declare.
constexpr GUID kRateControlModeGuid = {
    0x1C0608E9, 0x370C, 0x4710, {0x8A, 0x58, 0xCB, 0x61, 0x81, 0xC4, 0x24, 0x23}};
constexpr GUID kQualityGuid = {
    0xFCBF57A3, 0x7EA5, 0x4B0C, {0x96, 0x44, 0x69, 0xB4, 0x0C, 0x39, 0xC3, 0x91}};
constexpr GUID kAdaptiveModeGuid = {
    0x4419B185, 0xDA1F, 0x4F53, {0xBC, 0x76, 0x09, 0x7D, 0x0C, 0x1E, 0xFB, 0x1E}};
constexpr GUID kBufferSizeGuid = {
    0x0DB96574, 0xB6A4, 0x4C8B, {0x81, 0x06, 0x37, 0x73, 0xDE, 0x03, 0x10, 0xCD}};
constexpr GUID kMaxBitRateGuid = {
    0x9651EAE4, 0x39B9, 0x4EBF, {0x85, 0xEF, 0xD7, 0xF4, 0x44, 0xEC, 0x74, 0x65}};
constexpr GUID kMeanBitRateGuid = {
    0xF7222374, 0x2144, 0x4815, {0xB5, 0x50, 0xA3, 0x7F, 0x8E, 0x12, 0xEE, 0x52}};
constexpr GUID kQualityVsSpeedGuid = {
    0x98332DF8, 0x03CD, 0x476B, {0x89, 0xFA, 0x3F, 0x9E, 0x44, 0x2D, 0xEC, 0x9F}};
constexpr GUID kCabacGuid = {
    0xEE6CAD62, 0xD305, 0x4248, {0xA5, 0x0E, 0xE1, 0xB2, 0x55, 0xF7, 0xCA, 0xF8}};
constexpr GUID kBPictureCountGuid = {
    0x8D390AAC, 0xDC5C, 0x4200, {0xB5, 0x7F, 0x81, 0x4D, 0x04, 0xBA, 0xBA, 0xB2}};
constexpr GUID kGopSizeGuid = {
    0x95F31B26, 0x95A4, 0x41AA, {0x93, 0x03, 0x24, 0x6A, 0x7F, 0xC6, 0xEE, 0xF1}};
constexpr GUID kWorkerThreadsGuid = {
    0xB0C8BF60, 0x16F7, 0x4951, {0xA3, 0x0B, 0x1D, 0xB1, 0x60, 0x92, 0x93, 0xD6}};
constexpr GUID kContentTypeGuid = {
    0x66117ACA, 0xEB77, 0x459D, {0x93, 0x0C, 0xA4, 0x8D, 0x9D, 0x06, 0x83, 0xFC}};
constexpr GUID kEncodeQpGuid = {
    0x2CB5696B, 0x23FB, 0x4CE1, {0xA0, 0xF9, 0xEF, 0x5B, 0x90, 0xFD, 0x55, 0xCA}};
constexpr GUID kForceKeyFrameGuid = {
    0x398C1B98, 0x8353, 0x475A, {0x9E, 0xF2, 0x8F, 0x26, 0x5D, 0x26, 0x03, 0x45}};
constexpr GUID kMinQpGuid = {
    0x0EE22C6A, 0xA37C, 0x4568, {0xB5, 0xF1, 0x9D, 0x4C, 0x2B, 0x3A, 0xB8, 0x86}};
constexpr GUID kLowLatencyModeGuid = {
    0x9C27891A, 0xED7A, 0x40E1, {0x88, 0xE8, 0xB2, 0x27, 0x27, 0xA0, 0x24, 0xEE}};
constexpr GUID kCommonLowLatencyGuid = {
    0x9D3ECD55, 0x89E8, 0x490A, {0x97, 0x0A, 0x0C, 0x95, 0x48, 0xD5, 0xA5, 0x6E}};

// Pairs a GUID, held by pointer to one of the constants above, with the property it names;
// find_codec_property scans these pairs in order and returns the first match.
struct PropertyName {
  const GUID* api;
  CodecProperty property;
};

// Seventeen entries, one per CodecProperty enumerator. The search is linear. The common
// low-latency entry is filtered by mode in find_codec_property rather than kept out of the table.
constexpr PropertyName kProperties[] = {
    {&kRateControlModeGuid, CodecProperty::kRateControlMode},
    {&kQualityGuid, CodecProperty::kQuality},
    {&kAdaptiveModeGuid, CodecProperty::kAdaptiveMode},
    {&kBufferSizeGuid, CodecProperty::kBufferSize},
    {&kMaxBitRateGuid, CodecProperty::kMaxBitRate},
    {&kMeanBitRateGuid, CodecProperty::kMeanBitRate},
    {&kQualityVsSpeedGuid, CodecProperty::kQualityVsSpeed},
    {&kCabacGuid, CodecProperty::kCabac},
    {&kBPictureCountGuid, CodecProperty::kBPictureCount},
    {&kGopSizeGuid, CodecProperty::kGopSize},
    {&kWorkerThreadsGuid, CodecProperty::kWorkerThreads},
    {&kContentTypeGuid, CodecProperty::kContentType},
    {&kEncodeQpGuid, CodecProperty::kEncodeQp},
    {&kForceKeyFrameGuid, CodecProperty::kForceKeyFrame},
    {&kMinQpGuid, CodecProperty::kMinQp},
    {&kLowLatencyModeGuid, CodecProperty::kLowLatencyMode},
    {&kCommonLowLatencyGuid, CodecProperty::kCommonLowLatency},
};

// Documented ranges of the software encoder.
constexpr std::uint32_t kMinQuality = 1;
// Upper bounds are inclusive: set_property refuses only values strictly above them, so quality
// 100, B-picture count 2 and 16 worker threads are all accepted.
constexpr std::uint32_t kMaxQuality = 100;
constexpr std::uint32_t kMaxQualityVsSpeed = 100;
constexpr std::uint32_t kMaxBPictureCount = 2;
constexpr std::uint32_t kMaxWorkerThreads = 16;
// Only the encode QP has a lower bound above 1; the minimum-QP property shares kMaxQp but may be
// 0.
constexpr std::uint64_t kMinEncodeQp = 16;
constexpr std::uint64_t kMaxQp = 51;
constexpr std::uint64_t kEncodeQpMask = 0xFFFF;  // bits 0-15: the default QP
// eAVEncAdaptiveMode: None and FrameRate are the modes the encoder takes.
constexpr std::uint32_t kAdaptiveModeNone = 0;
// Value 1, between the two accepted modes, is refused, as is anything above 2.
constexpr std::uint32_t kAdaptiveModeFrameRate = 2;
// eAVEncVideoContentType: Unknown and FixedCameraAngle.
constexpr std::uint32_t kMaxContentType = 1;
// Quality level 70 is QP 24 (documented); level 0 would be QP 51.
constexpr std::uint32_t kReferenceQuality = 70;
// With kMaxQp these fix the line used by quality_quantizer: 27 QP steps spread over 70 quality
// levels.
constexpr std::uint32_t kReferenceQp = 24;

// Compares field by field, including all eight Data4 bytes, so no equality operator from a
// platform header is needed.
bool same_guid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// Casting first lets the switch name the accepted modes; any other number, including one no
// enumerator matches, falls out of the switch to false.
bool is_rate_control_mode(ULONG mode) {
  switch (static_cast<RateControl>(mode)) {
    case RateControl::kCbr:
    case RateControl::kPeakConstrainedVbr:
    case RateControl::kUnconstrainedVbr:
    case RateControl::kQuality: return true;
  }
  return false;  // the low-delay and global VBR modes are not the software encoder's
}

// Converts to the COM boolean convention, where true is VARIANT_TRUE rather than 1.
VARIANT_BOOL variant_bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// An unknown GUID and, outside hardware mode, the common low-latency GUID both yield nullopt,
// which callers turn into E_INVALIDARG or E_NOTIMPL.
std::optional<CodecProperty> find_codec_property(const GUID& api, bool hardware_mode) {
  for (const PropertyName& name : kProperties) {
    if (!same_guid(*name.api, api)) continue;
    if (name.property == CodecProperty::kCommonLowLatency && !hardware_mode) return std::nullopt;
    return name.property;
  }
  return std::nullopt;
}

// Only the three boolean switches travel as VT_BOOL and only the encode QP as VT_UI8; every other
// property, force-key-frame included, is VT_UI4.
VARTYPE property_type(CodecProperty property) {
  switch (property) {
    case CodecProperty::kCabac:
    case CodecProperty::kLowLatencyMode:
    case CodecProperty::kCommonLowLatency: return VT_BOOL;
    case CodecProperty::kEncodeQp: return VT_UI8;
    default: return VT_UI4;
  }
}

HRESULT set_property(CodecProperties& properties, CodecProperty property, const VARIANT& value) {
  // The type must match exactly, so a VT_I4 or VT_UI8 value for a VT_UI4 property is refused
  // before any range check and nothing is stored.
  if (value.vt != property_type(property)) return E_INVALIDARG;
  const ULONG number = value.ulVal;
  switch (property) {
    case CodecProperty::kRateControlMode:
      if (!is_rate_control_mode(number)) return E_INVALIDARG;
      properties.rate_control = static_cast<RateControl>(number);
      return S_OK;
    case CodecProperty::kQuality:
      if (number < kMinQuality || number > kMaxQuality) return E_INVALIDARG;
      properties.quality = number;
      return S_OK;
    case CodecProperty::kAdaptiveMode:
      if (number != kAdaptiveModeNone && number != kAdaptiveModeFrameRate) return E_INVALIDARG;
      properties.adaptive_mode = number;
      return S_OK;
    case CodecProperty::kBufferSize:
      // Buffer size and both bitrates refuse 0 here, although 0 is their default; only a full
      // reset through SetAllDefaults puts them back to 0.
      if (number == 0) return E_INVALIDARG;
      properties.buffer_bytes = number;
      return S_OK;
    case CodecProperty::kMaxBitRate:
      if (number == 0) return E_INVALIDARG;
      properties.max_bitrate = number;
      return S_OK;
    case CodecProperty::kMeanBitRate:
      if (number == 0) return E_INVALIDARG;
      properties.mean_bitrate = number;
      return S_OK;
    case CodecProperty::kQualityVsSpeed:
      if (number > kMaxQualityVsSpeed) return E_INVALIDARG;
      properties.quality_vs_speed = number;
      return S_OK;
    // Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
    case CodecProperty::kCabac: properties.cabac = value.boolVal != VARIANT_FALSE; return S_OK;
    case CodecProperty::kBPictureCount:
      if (number > kMaxBPictureCount) return E_INVALIDARG;
      properties.b_picture_count = number;
      return S_OK;
    // GOP size has no bound; any frame count, including 0, is stored.
    case CodecProperty::kGopSize: properties.gop_size = number; return S_OK;
    case CodecProperty::kWorkerThreads:
      if (number > kMaxWorkerThreads) return E_INVALIDARG;
      properties.worker_threads = number;
      return S_OK;
    case CodecProperty::kContentType:
      if (number > kMaxContentType) return E_INVALIDARG;
      properties.content_type = number;
      return S_OK;
    case CodecProperty::kEncodeQp: {
      // Only the low 16 bits are range-checked: 0x0000000100000018 masks to 24 and is accepted,
      // while 0x0F masks to 15 and is refused as below 16.
      const std::uint64_t qp = value.ullVal & kEncodeQpMask;
      if (qp < kMinEncodeQp || qp > kMaxQp) return E_INVALIDARG;
      // The whole 64-bit value is kept and get_property returns it unchanged; encode_qp_set makes
      // quality_quantizer use it instead of the quality level until the properties are reset.
      properties.encode_qp = value.ullVal;
      properties.encode_qp_set = true;
      return S_OK;
    }
    case CodecProperty::kForceKeyFrame:
      // 0 withdraws a request not yet served.
      properties.key_frame_requested = number != 0;
      return S_OK;
    case CodecProperty::kMinQp:
      if (number > kMaxQp) return E_INVALIDARG;
      properties.min_qp = number;
      return S_OK;
    case CodecProperty::kLowLatencyMode:
      properties.low_latency_mode = value.boolVal != VARIANT_FALSE;
      return S_OK;
    case CodecProperty::kCommonLowLatency:
      properties.common_low_latency = value.boolVal != VARIANT_FALSE;
      return S_OK;
  }
  // Reached only for a value outside the enumeration, since every enumerator returns inside the
  // switch.
  return E_INVALIDARG;
}

// VariantInit clears whatever the caller's VARIANT held before. The type tag comes from
// property_type, so the member written in each case is the one set_property reads back.
void get_property(const CodecProperties& properties, CodecProperty property, VARIANT* value) {
  VariantInit(value);
  value->vt = property_type(property);
  switch (property) {
    case CodecProperty::kRateControlMode:
      value->ulVal = static_cast<ULONG>(properties.rate_control);
      break;
    case CodecProperty::kQuality: value->ulVal = properties.quality; break;
    case CodecProperty::kAdaptiveMode: value->ulVal = properties.adaptive_mode; break;
    case CodecProperty::kBufferSize: value->ulVal = properties.buffer_bytes; break;
    case CodecProperty::kMaxBitRate: value->ulVal = properties.max_bitrate; break;
    case CodecProperty::kMeanBitRate: value->ulVal = properties.mean_bitrate; break;
    case CodecProperty::kQualityVsSpeed: value->ulVal = properties.quality_vs_speed; break;
    case CodecProperty::kCabac: value->boolVal = variant_bool(properties.cabac); break;
    case CodecProperty::kBPictureCount: value->ulVal = properties.b_picture_count; break;
    case CodecProperty::kGopSize: value->ulVal = properties.gop_size; break;
    case CodecProperty::kWorkerThreads: value->ulVal = properties.worker_threads; break;
    case CodecProperty::kContentType: value->ulVal = properties.content_type; break;
    // Returns the full stored 64-bit value, upper bits included, not only the QP.
    case CodecProperty::kEncodeQp: value->ullVal = properties.encode_qp; break;
    case CodecProperty::kForceKeyFrame:
      // Reports only whether a request is still pending, as 1 or 0, not the number the caller set.
      value->ulVal = properties.key_frame_requested ? 1 : 0;
      break;
    case CodecProperty::kMinQp: value->ulVal = properties.min_qp; break;
    case CodecProperty::kLowLatencyMode:
      value->boolVal = variant_bool(properties.low_latency_mode);
      break;
    case CodecProperty::kCommonLowLatency:
      value->boolVal = variant_bool(properties.common_low_latency);
      break;
  }
}

// True only for mean bitrate, quality and encode QP; every other property answers false.
bool is_dynamic(CodecProperty property) {
  return property == CodecProperty::kMeanBitRate || property == CodecProperty::kQuality ||
         property == CodecProperty::kEncodeQp;
}

// A set encode QP always wins over the quality level: encode_qp 0x18 gives 24 whatever quality
// holds.
std::uint32_t quality_quantizer(const CodecProperties& properties) {
  if (properties.encode_qp_set) {
    return static_cast<std::uint32_t>(properties.encode_qp & kEncodeQpMask);
  }
  // Rounded to the nearest QP along the line.
  constexpr std::uint32_t kMaxQp32 = static_cast<std::uint32_t>(kMaxQp);
  // Worked through: quality 70 gives (1890 + 35) / 70 = 27, so QP 51 - 27 = 24. Quality 100 gives
  // 2735 / 70 = 39, so QP 12. Quality 1 gives 62 / 70 = 0, so QP 51. Adding half of 70 before
  // dividing rounds instead of truncating.
  const std::uint32_t drop =
      (properties.quality * (kMaxQp32 - kReferenceQp) + kReferenceQuality / 2) / kReferenceQuality;
  // The min keeps the subtraction from wrapping below zero. Drop only exceeds 51 for quality above
  // 130, which set_property never accepts.
  return kMaxQp32 - std::min(drop, kMaxQp32);
}

// Every field but bitrate is overwritten unconditionally, so a property left at 0 replaces what
// the media types gave; only a zero mean bitrate leaves the media-type value in place.
void apply_properties(const CodecProperties& properties, X264Settings* settings) {
  settings->rate_control = properties.rate_control;
  if (properties.mean_bitrate != 0) settings->bitrate = properties.mean_bitrate;
  settings->peak_bitrate = properties.max_bitrate;
  settings->buffer_bytes = properties.buffer_bytes;
  settings->quantizer = quality_quantizer(properties);
  settings->min_quantizer = properties.min_qp;
  settings->gop_size = properties.gop_size;
  settings->b_frames = properties.b_picture_count;
  settings->cabac = properties.cabac;
  // Both switches must be on. In software mode the common switch cannot be set, so it stays at its
  // default of true and low_latency_mode alone decides.
  settings->low_latency = properties.low_latency_mode && properties.common_low_latency;
  settings->threads = properties.worker_threads;
}

}  // namespace x264_mft
