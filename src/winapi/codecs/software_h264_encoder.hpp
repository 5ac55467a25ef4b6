// The platform's software H.264 encoder transform (CLSID_CMSH264EncoderMFT):
// a synchronous IMFTransform with ICodecAPI that takes NV12 or I420 frames
// and hands out one Annex B access unit per frame, encoded by libx264.
#pragma once

#include "winapi/com/base_types.hpp"

namespace winapi::codecs {

// Creates one transform and queries it for `riid`: the class factory behind
// CoCreateInstance(CLSID_CMSH264EncoderMFT, ...).
HRESULT create_software_h264_encoder(REFIID riid, void** out);

}  // namespace winapi::codecs
