// The H.264 output type and the NV12 input type: built from the encoder's
// settings, set on the transform, and renegotiated on stream changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "mf_h264/h264_encoder.hpp"

namespace mf_h264 {

inline constexpr std::uint32_t kBaselineProfile = 66;  // eAVEncH264VProfile_Base
inline constexpr std::uint32_t kBgraBytesPerPixel = 4;

// Major type, progressive, frame size, frame rate and 1:1 pixel aspect.
Status set_common_video_attributes(IMFMediaType* type, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t fps);

// Builds and sets the Baseline H.264 output type at the encode size.
Status apply_output_type(EncoderState& encoder);

// Builds and sets the NV12 input type; when the transform refuses it, tries
// the transform's own NV12 offers adapted to the encode size and rate.
Status apply_input_type(EncoderState& encoder);

// Without a GPU scaler the capture texture itself is submitted: builds and
// sets an ARGB32 input type at the capture size, or takes the transform's
// own ARGB32 or RGB32 offer; a transform that takes neither fails with a
// text that carries `scaler_reason`, why there is no scaler.
Status apply_bgra_input_type(EncoderState& encoder, std::string_view scaler_reason);

// After a stream change: takes the transform's first offered output type
// unchanged, or sets the configured one again when it offers none.
Status renegotiate_output_type(EncoderState& encoder);

}  // namespace mf_h264
