/*
 * Sets the encoder's low-latency, constant-bitrate, no-B-frame and GOP-size properties through
 * ICodecAPI, and forces a key frame on request. Every property goes through set_codec_property,
 * which reports a refused value on standard output and carries on, so a tuning failure never stops
 * encoding. Without an ICodecAPI, both entry points skip their work.
 */
#include "mf_h264/codec_tuning.hpp"

#include <iostream>

#include "mf_h264/size_arithmetic.hpp"
#include "platform_error/hresult_error.hpp"

namespace mf_h264 {
namespace {

VARIANT bool_variant(bool value) {
  VARIANT v;
  // VariantInit comes before the type is set, so the VariantClear in set_codec_property always
  // sees a well-formed VARIANT.
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT uint32_variant(std::uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

}  // namespace

void set_codec_property(ICodecAPI* codec_api, const GUID& property, VARIANT value,
                        const char* name) {
  // The VARIANT is taken by value, so this function owns its copy and clears it whether or not
  // SetValue succeeds.
  const HRESULT hr = codec_api->SetValue(&property, &value);
  if (FAILED(hr)) {
    std::cout << "MF H.264 codec property " << name
              << " was not applied: " << platform_error::HresultError::from_hresult(hr).display()
              << '\n';
  }
  (void)VariantClear(&value);
}

void apply_codec_tuning(EncoderState& encoder) {
  ICodecAPI* codec_api = encoder.codec_api.get();
  if (codec_api == nullptr) {
    std::cout << "MF H.264 encoder does not expose ICodecAPI; low-latency tuning skipped\n";
    return;
  }
  set_codec_property(codec_api, CODECAPI_AVLowLatencyMode, bool_variant(true), "AVLowLatencyMode");
  set_codec_property(codec_api, CODECAPI_AVEncCommonLowLatency, bool_variant(true),
                     "AVEncCommonLowLatency");
  set_codec_property(codec_api, CODECAPI_AVEncCommonRateControlMode,
                     uint32_variant(eAVEncCommonRateControlMode_CBR), "AVEncCommonRateControlMode");
  set_codec_property(codec_api, CODECAPI_AVEncMPVDefaultBPictureCount, uint32_variant(0),
                     "AVEncMPVDefaultBPictureCount");
  // The GOP size is derived from the encoder's stored frame rate through gop_size_for.
  set_codec_property(codec_api, CODECAPI_AVEncMPVGOPSize, uint32_variant(gop_size_for(encoder.fps)),
                     "AVEncMPVGOPSize");
}

void request_key_frame(EncoderState& encoder) {
  // With no ICodecAPI the request is dropped silently, unlike apply_codec_tuning, which prints a
  // line.
  if (!encoder.codec_api) return;
  set_codec_property(encoder.codec_api.get(), CODECAPI_AVEncVideoForceKeyFrame, uint32_variant(1),
                     "AVEncVideoForceKeyFrame");
}

}  // namespace mf_h264
