// The ICodecAPI properties of the H.264 encoder transform: which ones each
// mode knows, the VARIANT type of each, the values it accepts, what it holds,
// and how the held values become x264 settings.
#pragma once

#include <cstdint>
#include <optional>

#include "winapi/windows_api.hpp"
#include "x264_mft/x264_frame_encoder.hpp"

namespace x264_mft {

enum class CodecProperty {
  kRateControlMode,   // CODECAPI_AVEncCommonRateControlMode, VT_UI4 (eAVEncCommonRateControlMode)
  kQuality,           // CODECAPI_AVEncCommonQuality, VT_UI4, 1 to 100
  kAdaptiveMode,      // CODECAPI_AVEncAdaptiveMode, VT_UI4 (eAVEncAdaptiveMode)
  kBufferSize,        // CODECAPI_AVEncCommonBufferSize, VT_UI4, bytes
  kMaxBitRate,        // CODECAPI_AVEncCommonMaxBitRate, VT_UI4, bits per second
  kMeanBitRate,       // CODECAPI_AVEncCommonMeanBitRate, VT_UI4, bits per second
  kQualityVsSpeed,    // CODECAPI_AVEncCommonQualityVsSpeed, VT_UI4, 0 to 100
  kCabac,             // CODECAPI_AVEncH264CABACEnable, VT_BOOL
  kBPictureCount,     // CODECAPI_AVEncMPVDefaultBPictureCount, VT_UI4, 0 to 2
  kGopSize,           // CODECAPI_AVEncMPVGOPSize, VT_UI4, frames
  kWorkerThreads,     // CODECAPI_AVEncNumWorkerThreads, VT_UI4, 0 to 16
  kContentType,       // CODECAPI_AVEncVideoContentType, VT_UI4 (eAVEncVideoContentType)
  kEncodeQp,          // CODECAPI_AVEncVideoEncodeQP, VT_UI8, default QP in bits 0-15
  kForceKeyFrame,     // CODECAPI_AVEncVideoForceKeyFrame, VT_UI4
  kMinQp,             // CODECAPI_AVEncVideoMinQP, VT_UI4, 0 to 51
  kLowLatencyMode,    // CODECAPI_AVLowLatencyMode, VT_BOOL
  kCommonLowLatency,  // CODECAPI_AVEncCommonLowLatency, VT_BOOL (hardware mode only)
};

// The property a GUID names, if the transform supports it. The software
// mode knows exactly the properties the platform documents for its software
// H.264 encoder on Windows 8 and later; the hardware mode adds the common
// low-latency switch that GPU encoders answer.
std::optional<CodecProperty> find_codec_property(const GUID& api, bool hardware_mode);

// Values as the caller set them. Each reaches x264 when it next opens, except
// the dynamic ones (see is_dynamic), which apply from the next frame, and a
// key-frame request, which applies to the next input frame.
struct CodecProperties {
  RateControl rate_control = RateControl::kUnconstrainedVbr;
  std::uint32_t quality = 70;           // 1 to 100; quality mode only
  std::uint32_t adaptive_mode = 0;      // eAVEncAdaptiveMode_None; kept, x264 adapts nothing
  std::uint32_t buffer_bytes = 0;       // leaky-bucket size; 0: one second at the bitrate
  std::uint32_t max_bitrate = 0;        // peak-constrained drain rate, bits/s; 0: the mean
  std::uint32_t mean_bitrate = 0;       // bits/s; 0: MF_MT_AVG_BITRATE of the output type
  std::uint32_t quality_vs_speed = 50;  // kept; x264 runs its fastest preset at every level
  bool cabac = false;                   // Main and High only
  std::uint32_t b_picture_count = 0;    // 0 to 2; Baseline overrides to 0
  std::uint32_t gop_size = 0;        // frames from one IDR picture to the next; 0: encoder's choice
  std::uint32_t worker_threads = 0;  // 0: encoder's choice
  std::uint32_t content_type = 0;    // eAVEncVideoContentType_Unknown; kept
  std::uint64_t encode_qp = 24;      // bits 0-15: the QP of quality mode
  bool encode_qp_set = false;        // the QP overrides the quality level
  std::uint32_t min_qp = 0;          // 0 to 51
  bool low_latency_mode = true;      // slice threads, one frame in and one out
  bool common_low_latency = true;    // same meaning, the encoder-common property
  bool key_frame_requested = false;  // the next input frame becomes an IDR picture
};

// The VARIANT type a property travels in.
VARTYPE property_type(CodecProperty property);

// S_OK and the new value stored; E_INVALIDARG for a value of the wrong
// VARIANT type or outside the accepted range (nothing stored).
HRESULT set_property(CodecProperties& properties, CodecProperty property, const VARIANT& value);

// Writes the property's current value into `value` (which holds nothing
// that needs clearing afterwards).
void get_property(const CodecProperties& properties, CodecProperty property, VARIANT* value);

// Properties an encoder already running takes from the next frame on
// (documented as changeable during encoding).
bool is_dynamic(CodecProperty property);

// The quantizer of quality mode: CODECAPI_AVEncVideoEncodeQP when set, else
// the quality level on a line through the documented pair (70 is QP 24)
// that reaches QP 51 at level 0.
std::uint32_t quality_quantizer(const CodecProperties& properties);

// Overlays the properties on settings built from the media types.
void apply_properties(const CodecProperties& properties, X264Settings* settings);

}  // namespace x264_mft
