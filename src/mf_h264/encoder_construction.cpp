// Construction: dimension check, COM and Media Foundation start, device
// manager, transform choice, GPU scaler, even-size check, codec tuning,
// media types, poll timer (asynchronous transforms), streaming start, ready
// line. Either a streaming encoder or error text; never a half-built object.
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "mf_h264/codec_tuning.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/media_types.hpp"
#include "mf_h264/size_arithmetic.hpp"
#include "mf_h264/streaming.hpp"
#include "mf_h264/transform_selection.hpp"

namespace mf_h264 {
namespace {

using platform_error::unexpected;

constexpr std::uint32_t kBitsPerKilobit = 1000;
constexpr const char* kNoDeviceReason = "no Direct3D 11 device";

bool any_zero_dimension(const EncoderConfig& config) {
  return config.capture_width == 0 || config.capture_height == 0 || config.encode_width == 0 ||
         config.encode_height == 0;
}

// Undoes this construction's CoInitializeEx on failure, and only then: a
// successful encoder leaves COM started for the rest of the process.
class ComStartGuard {
 public:
  explicit ComStartGuard(bool initialized) : initialized_(initialized) {}
  ComStartGuard(const ComStartGuard&) = delete;
  ComStartGuard& operator=(const ComStartGuard&) = delete;
  ~ComStartGuard() {
    if (initialized_) CoUninitialize();
  }
  void keep_started() { initialized_ = false; }

 private:
  bool initialized_;
};

// A hardware transform when a device manager is bound and hardware is not
// switched off, else the software transform; a failed hardware search is
// reported on standard output before the fall-back.
Result<ChosenTransform> choose_transform(IMFDXGIDeviceManager* device_manager,
                                         ID3D11Device* device) {
  if (device_manager != nullptr && !hardware_encoders_disabled()) {
    auto hardware = select_hardware_transform(device_manager, device);
    if (hardware) return std::move(hardware).value();
    std::cout << "Hardware H.264 encoder unavailable, using software: " << hardware.error() << '\n';
  }
  ChosenTransform choice;
  auto software = create_software_transform();
  if (!software) {
    return unexpected(
        platform_error::with_context("Unable to create MF H.264 MFT", software.error()));
  }
  choice.name = kSoftwareTransformName;
  choice.transform = std::move(software).value();
  return choice;
}

EncoderState assemble_state(const EncoderConfig& config, ChosenTransform choice,
                            const ComPtr<IMFDXGIDeviceManager>& device_manager,
                            ID3D11Device* device) {
  EncoderState state;
  state.name = std::move(choice.name);
  state.transform = std::move(choice.transform);
  state.event_generator = std::move(choice.event_generator);
  state.input_stream_id = choice.input_stream_id;
  state.output_stream_id = choice.output_stream_id;
  state.device_manager = device_manager;
  state.device = ComPtr<ID3D11Device>::copy_of(device);
  state.sample_duration = sample_duration_for(config.fps);
  state.capture_width = config.capture_width;
  state.capture_height = config.capture_height;
  state.encode_width = config.encode_width;
  state.encode_height = config.encode_height;
  state.bitrate = config.bitrate;
  state.fps = config.fps;
  return state;
}

// The software transform learns the device here; a hardware one did during
// its trial. It may refuse: it then works in system memory.
void hand_device_manager_to_software(EncoderState& state) {
  if (state.event_generator || !state.device_manager) return;
  auto manager_unknown = platform_error::query_interface<IUnknown>(state.device_manager);
  if (!manager_unknown) return;
  (void)platform_error::forget_error_info(state.transform->ProcessMessage(
      MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_unknown->get())));
}

// Returns why there is no scaler, or nothing when there is one.
std::string attach_gpu_scaler(EncoderState& state, const EncoderConfig& config,
                              ID3D11Device* device) {
  if (device == nullptr) return kNoDeviceReason;
  auto scaler = create_gpu_scaler(device, config);
  if (!scaler) {
    std::cout << "GPU video scaler unavailable (" << scaler.error()
              << "); encoding at capture size\n";
    return std::move(scaler).error();
  }
  state.scaler = std::move(scaler).value();
  return {};
}

Status settle_encode_size(EncoderState& state) {
  if (!state.scaler) {
    state.encode_width = state.capture_width;
    state.encode_height = state.capture_height;
  }
  if (state.encode_width % 2 != 0 || state.encode_height % 2 != 0) {
    return unexpected("Media Foundation H.264 encoder needs even dimensions, got " +
                      std::to_string(state.encode_width) + "x" +
                      std::to_string(state.encode_height));
  }
  return {};
}

void attach_codec_api(EncoderState& state) {
  ComPtr<ICodecAPI> codec_api;
  if (SUCCEEDED(platform_error::forget_error_info(state.transform.query(codec_api))) && codec_api) {
    state.codec_api = std::move(codec_api);
  }
}

void print_ready_line(const EncoderState& state) {
  std::cout << "MF H.264 encoder ready: " << state.name << " (" << state.encode_width << "x"
            << state.encode_height << " @ " << static_cast<unsigned>(state.fps) << " fps, "
            << state.bitrate / kBitsPerKilobit << " kbps)\n";
}

// Only an asynchronous transform is waited for. The timer is made once
// here, not per wait, and before the stream starts.
Status attach_poll_timer(EncoderState& state) {
  if (!state.event_generator) return {};
  auto timer = PollTimer::create();
  if (!timer) return unexpected(std::move(timer).error());
  state.poll_timer = std::move(timer).value();
  return {};
}

// Everything after assembly: the even-size check, the codec interface and its
// tuning, output then input media type (NV12 from the scaler, else the BGRA
// capture texture itself), poll timer, streaming start. The caller tears the
// assembled encoder down when this fails.
Status prepare_assembled(EncoderState& state, std::string_view scaler_reason) {
  MF_H264_TRY(settle_encode_size(state));
  attach_codec_api(state);
  apply_codec_tuning(state);
  MF_H264_TRY(apply_output_type(state));
  MF_H264_TRY(state.scaler ? apply_input_type(state) : apply_bgra_input_type(state, scaler_reason));
  MF_H264_TRY(attach_poll_timer(state));
  return start_streaming(state);
}

}  // namespace

Result<H264Encoder> H264Encoder::create(const EncoderConfig& config, ID3D11Device* device) {
  if (any_zero_dimension(config)) {
    return unexpected(std::string("Media Foundation H.264 encoder needs non-zero dimensions"));
  }

  const HRESULT com_hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already in another apartment is fine: COM is usable there.
  if (FAILED(com_hr) && com_hr != RPC_E_CHANGED_MODE) {
    return unexpected("Unable to initialize COM for MF: " + platform_error::hresult_debug(com_hr));
  }
  (void)platform_error::forget_error_info(com_hr);
  ComStartGuard com_guard(SUCCEEDED(com_hr));

  MF_H264_TRY(
      check_call("Unable to start Media Foundation", MFStartup(MF_VERSION, MFSTARTUP_FULL)));

  ComPtr<IMFDXGIDeviceManager> device_manager;
  if (device != nullptr) device_manager = bind_device_manager(device);

  MF_H264_ASSIGN_OR_RETURN(ChosenTransform choice, choose_transform(device_manager.get(), device));

  H264Encoder encoder(assemble_state(config, std::move(choice), device_manager, device));
  hand_device_manager_to_software(encoder.state_);
  const std::string scaler_reason = attach_gpu_scaler(encoder.state_, config, device);

  if (auto prepared = prepare_assembled(encoder.state_, scaler_reason); !prepared) {
    // The assembled object goes first, then our manager reference, then COM.
    encoder_teardown(encoder.state_);
    device_manager.reset();
    return unexpected(std::move(prepared).error());
  }

  print_ready_line(encoder.state_);
  device_manager.reset();
  com_guard.keep_started();
  return encoder;
}

H264Encoder::H264Encoder(H264Encoder&& other) noexcept : state_(std::move(other.state_)) {
  other.state_ = EncoderState{};
}

H264Encoder& H264Encoder::operator=(H264Encoder&& other) noexcept {
  if (this != &other) {
    encoder_teardown(state_);
    state_ = std::move(other.state_);
    other.state_ = EncoderState{};
  }
  return *this;
}

H264Encoder::~H264Encoder() { encoder_teardown(state_); }

}  // namespace mf_h264
