// BGRA -> NV12 scaling and conversion with the Direct3D 11 video processor,
// into a ring of three NV12 textures already wrapped as Media Foundation
// samples. No pixel crosses to the CPU.
#pragma once

#include <cstdint>
#include <vector>

#include "mf_h264/slot_release.hpp"
#include "platform_error/com_ptr.hpp"
#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace mf_h264 {

struct EncoderConfig;

// NV12 slots in the scaler's ring, used in turn.
inline constexpr std::size_t kScalerRingLength = 3;

// `sample` is a tracked sample. The slot holds it while it is free; handed
// out, it is held by whoever it went to, and comes back through `release`
// once every holder (the transform above all) has let go of it.
struct ScalerSlot {
  platform_error::ComPtr<ID3D11VideoProcessorOutputView> output_view;  // on the slot's NV12 texture
  platform_error::ComPtr<IMFSample> sample;       // holds `buffer` only; null while out
  platform_error::ComPtr<IMFMediaBuffer> buffer;  // DXGI surface buffer, subresource 0
  platform_error::ComPtr<SlotRelease> release;    // learns when `sample` is let go

  ScalerSlot() = default;
  ScalerSlot(ScalerSlot&&) noexcept = default;
  ScalerSlot& operator=(ScalerSlot&&) noexcept = default;
  // Releases output_view, sample, release (with a sample come back), buffer.
  ~ScalerSlot();
};

struct GpuScaler {
  platform_error::ComPtr<ID3D11VideoContext> video_context;
  platform_error::ComPtr<ID3D11VideoDevice> video_device;
  platform_error::ComPtr<ID3D11VideoProcessor> video_processor;
  platform_error::ComPtr<ID3D11VideoProcessorEnumerator> processor_enumerator;
  std::vector<ScalerSlot> slots;      // kScalerRingLength slots, used in ring order
  std::uint64_t frame_counter = 0;    // frames for which an input view was made
  std::uint32_t nv12_frame_size = 0;  // bytes of one NV12 frame at the encode size

  GpuScaler() = default;
  GpuScaler(GpuScaler&&) noexcept = default;
  GpuScaler& operator=(GpuScaler&&) noexcept = default;
  // Releases video_context, video_device, video_processor,
  // processor_enumerator, then the slots in ring order.
  ~GpuScaler();
};

platform_error::Result<GpuScaler> create_gpu_scaler(ID3D11Device* device,
                                                    const EncoderConfig& config);

// Whether every holder has let go of the sample of the slot due next.
bool next_slot_released(const GpuScaler& scaler);

// Converts `source` (BGRA, capture size) into the next slot and hands out
// that slot's sample, which returns to the slot once every holder let go of
// it. A slot still held is an error, and the counter does not advance.
platform_error::Result<platform_error::ComPtr<IMFSample>> scale_and_convert(
    GpuScaler& scaler, ID3D11Texture2D* source);

}  // namespace mf_h264
