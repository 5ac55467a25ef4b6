// Low latency, constant bitrate, no B-frames and a three-second GOP, asked
// of the transform through ICodecAPI; and the per-frame key-frame request.
// Best effort: a refusal is reported in one line and nothing else changes.
#pragma once

#include "mf_h264/h264_encoder.hpp"

namespace mf_h264 {

// Sets one property; on refusal prints "MF H.264 codec property <name> was
// not applied: <error>". Clears `value` in every case.
void set_codec_property(ICodecAPI* codec_api, const GUID& property, VARIANT value,
                        const char* name);

// The five tuning properties, each attempted whatever happened to the others.
void apply_codec_tuning(EncoderState& encoder);

// Asks for an IDR picture at the next input; silent without ICodecAPI.
void request_key_frame(EncoderState& encoder);

}  // namespace mf_h264
