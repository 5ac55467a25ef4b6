// An H.264 encoder Media Foundation transform over libx264, written against
// the public COM, Media Foundation and Direct3D 11 API only, so that the same
// source builds into this project's platform layer and into a Windows DLL.
//
// Two modes:
// - synchronous: the platform's software H.264 encoder as its documentation
//   describes it (CLSID_CMSH264EncoderMFT): I420, IYUV, NV12, YUY2 and YV12
//   input read through the buffers' Lock, the documented ICodecAPI
//   properties, MF_MT_MPEG_SEQUENCE_HEADER on the output type, not
//   Direct3D 11-aware;
// - asynchronous: a GPU vendor's hardware encoder as Media Foundation lists
//   one: locked until MF_TRANSFORM_ASYNC_UNLOCK, an event queue, encoding on
//   its own thread, the DXGI device manager used to read NV12 or BGRA
//   textures, output samples of its own, a settable pipeline depth.
#pragma once

#include <cstdint>

#include "winapi/windows_api.hpp"

namespace x264_mft {

// Frames an asynchronous transform takes in before it hands out the first
// access unit, when nobody says otherwise; GPU encoders hold 1 to 3.
inline constexpr std::uint32_t kDefaultPipelineDepth = 1;
inline constexpr std::uint32_t kMaxPipelineDepth = 16;

struct TransformOptions {
  bool asynchronous = false;
  std::uint32_t pipeline_depth = kDefaultPipelineDepth;  // frames; asynchronous mode only
};

// UINT32 on the transform's attribute store (asynchronous mode): the pipeline
// depth, read when streaming begins; 1 to kMaxPipelineDepth.
// {5C2B6E2A-8F0B-4E6D-9C1A-3D7E4B8A1F60}
inline constexpr GUID X264MFT_PIPELINE_DEPTH = {
    0x5C2B6E2A, 0x8F0B, 0x4E6D, {0x9C, 0x1A, 0x3D, 0x7E, 0x4B, 0x8A, 0x1F, 0x60}};

// The class a DLL registers for the asynchronous (hardware) mode.
// {8B7C3F1E-2D4A-4C6B-9E5F-0A1B2C3D4E5F}
inline constexpr CLSID CLSID_X264AsyncEncoderMFT = {
    0x8B7C3F1E, 0x2D4A, 0x4C6B, {0x9E, 0x5F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// Creates one transform and queries it for `riid`.
HRESULT create_h264_encoder_transform(const TransformOptions& options, REFIID riid, void** out);

// An IClassFactory (one reference, owned by the caller) whose CreateInstance
// makes transforms with `options`.
HRESULT create_class_factory(const TransformOptions& options, REFIID riid, void** out);

}  // namespace x264_mft
