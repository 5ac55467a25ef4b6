// Choosing the encoder transform: the first usable asynchronous hardware
// H.264 encoder that Media Foundation lists, else the platform's software
// H.264 encoder.
#pragma once

#include <cstdint>
#include <string>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"

namespace mf_h264 {

inline constexpr const char* kSoftwareTransformName = "Microsoft H.264 software MFT";
inline constexpr const char* kUnnamedHardwareName = "Unnamed hardware H.264 encoder";
inline constexpr const char* kDisableHardwareVariable = "TAMBRO_DISABLE_HW_ENCODER";

// A hardware transform that passed its trial; everything passes to the encoder.
struct HardwareCandidate {
  std::string name;
  ComPtr<IMFTransform> transform;
  ComPtr<IMFMediaEventGenerator> event_generator;
  std::uint32_t input_stream_id = 0;
  std::uint32_t output_stream_id = 0;
};

// Binds `device` to a new DXGI device manager; null on any failure (silent).
ComPtr<IMFDXGIDeviceManager> bind_device_manager(ID3D11Device* device);

// True when the environment variable is present, whatever its value.
bool hardware_encoders_disabled();

// A usable hardware candidate, or the reason why none is (the last refusal).
// A candidate whose activation object names another adapter than
// `device`'s is refused.
platform_error::Expected<HardwareCandidate, std::string> select_hardware_transform(
    IMFDXGIDeviceManager* device_manager, ID3D11Device* device);

platform_error::HrValue<ComPtr<IMFTransform>> create_software_transform();

}  // namespace mf_h264
