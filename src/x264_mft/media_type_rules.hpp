// What the transform accepts as media types, read from and written to
// IMFMediaType through the public API.
#pragma once

#include <optional>
#include <vector>

#include "winapi/windows_api.hpp"
#include "x264_mft/frame_conversion.hpp"
#include "x264_mft/x264_frame_encoder.hpp"

namespace x264_mft {

// Size and rate shared by both streams.
struct VideoFormat {
  UINT32 width = 0;          // pixels
  UINT32 height = 0;         // pixels
  UINT32 fps_numerator = 0;  // frames per second = numerator / denominator
  UINT32 fps_denominator = 0;
};

// What the H.264 output type says.
struct OutputFormat {
  VideoFormat video;
  UINT32 bitrate = 0;  // bits per second
  H264Profile profile = H264Profile::kBaseline;
};

// Input subtypes in the order GetInputAvailableType offers them. The
// software mode takes the documented I420, IYUV, NV12, YUY2 and YV12 (NV12
// first, what the encoder looks for); the hardware mode NV12 and ARGB32, as
// GPU encoders do.
std::vector<GUID> offered_input_subtypes(bool hardware_mode);

// The layout behind a subtype the mode accepts.
std::optional<InputFormat> input_format_of(const GUID& subtype, bool hardware_mode);

// Reads an H.264 output type: MF_E_INVALIDMEDIATYPE for a missing or wrong
// major type, subtype, size, rate, bitrate, profile or interlace mode. Whether
// x264 can encode it is the caller's check.
HRESULT parse_output_type(IMFMediaType* type, OutputFormat* format);

// Reads an uncompressed input type against the output type: an accepted
// subtype, the same size and (when given) the same rate, rows without
// padding, top row first.
HRESULT parse_input_type(IMFMediaType* type, const OutputFormat& output, bool hardware_mode,
                         InputFormat* format);

// The input type offered for `subtype` at the output's size and rate.
HRESULT build_input_type(const OutputFormat& output, const GUID& subtype, IMFMediaType** out);

// A new media type holding all of `source`'s attributes.
HRESULT copy_media_type(IMFMediaType* source, IMFMediaType** copy);

// x264 settings for the types alone; codec properties come on top.
X264Settings settings_for(const OutputFormat& output);

}  // namespace x264_mft
