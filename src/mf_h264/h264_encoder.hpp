// H.264 encoder over Media Foundation: takes BGRA Direct3D 11 textures at a
// capture size and hands back H.264 access units in Annex B form.
//
// It prefers an asynchronous hardware encoder transform and falls back to
// the platform's software transform; it scales and converts each frame to
// NV12 on the GPU, asks for Baseline profile, low latency, constant bitrate,
// no B-frames and a three-second GOP. Single-threaded: one thread constructs
// and drives an encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mf_h264/gpu_scaler.hpp"
#include "mf_h264/poll_timer.hpp"
#include "platform_error/com_ptr.hpp"
#include "platform_error/expected.hpp"
#include "winapi/windows_api.hpp"

namespace mf_h264 {

using platform_error::ComPtr;
using platform_error::ErrorText;
using platform_error::Result;
using platform_error::Status;

struct EncoderConfig {
  std::uint32_t capture_width = 0;   // pixels of the BGRA textures handed to encode()
  std::uint32_t capture_height = 0;  // pixels
  std::uint32_t encode_width = 0;    // pixels of the encoded video, when the GPU scaler exists
  std::uint32_t encode_height = 0;   // pixels
  std::uint32_t bitrate = 0;         // bits per second
  std::uint8_t fps = 0;              // frames per second; 0 is treated as 1 where a rate is needed
};

// The bytes of one output sample of the transform, in Annex B form (each NAL
// unit behind a start code); never empty. No time stamp, no key-frame flag.
struct EncodedFrame {
  std::vector<std::uint8_t> bytes;
};

// Every field of the encoder. Each COM reference and the poll timer are
// released exactly once, in the teardown order (see encoder_teardown in
// streaming.hpp).
struct EncoderState {
  std::string name;                             // display name of the chosen transform
  std::optional<GpuScaler> scaler;              // absent: no device, or its creation failed
  ComPtr<IMFTransform> transform;               // always present in a constructed encoder
  ComPtr<IMFDXGIDeviceManager> device_manager;  // bound to the caller's device, if any
  ComPtr<ID3D11Device> device;  // the encoder's own reference to the caller's device
  ComPtr<ICodecAPI> codec_api;  // absent when the transform offers none
  ComPtr<IMFMediaEventGenerator>
      event_generator;  // present exactly for an async hardware transform
  PollTimer
      poll_timer;  // async, or sync after a held slot: sleeps kInputPollInterval (100-ns units)
  std::int64_t sample_duration = 0;          // 100-ns units: 10,000,000 / max(fps, 1)
  std::int64_t next_sample_time = 0;         // 100-ns units, time of the next input sample
  std::uint32_t pending_input_requests = 0;  // METransformNeedInput events not yet answered
  std::uint32_t pending_outputs = 0;         // METransformHaveOutput events not yet collected
  std::uint32_t input_stream_id = 0;         // transform's input stream identifier
  std::uint32_t output_stream_id = 0;        // transform's output stream identifier
  std::uint32_t output_buffer_size = 0;      // bytes given to each output call
  std::uint32_t capture_width = 0;           // pixels, from the configuration
  std::uint32_t capture_height = 0;          // pixels
  std::uint32_t encode_width = 0;            // pixels actually encoded
  std::uint32_t encode_height = 0;           // pixels actually encoded
  std::uint32_t bitrate = 0;                 // bits per second, from the configuration
  bool transform_provides_samples = false;   // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES
  std::uint8_t fps = 0;                      // frames per second, as configured (0 stays 0)
};

class H264Encoder {
 public:
  // Builds a streaming encoder, or returns the error text of the failed step.
  // `device` may be null: then no GPU scaler and no hardware transform are
  // used, and the encoder works at the capture size. Prints its notices to
  // standard output.
  static Result<H264Encoder> create(const EncoderConfig& config, ID3D11Device* device);

  H264Encoder(H264Encoder&& other) noexcept;
  H264Encoder& operator=(H264Encoder&& other) noexcept;
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;
  // Ends the stream and releases every reference.
  ~H264Encoder();

  const std::string& name() const { return state_.name; }
  bool is_hardware() const { return static_cast<bool>(state_.event_generator); }
  std::uint32_t encode_width() const { return state_.encode_width; }
  std::uint32_t encode_height() const { return state_.encode_height; }

  // Encodes one BGRA texture of the capture size, living on the encoder's
  // device. Returns the frames the transform handed out during this call
  // (possibly none), or the error text of the failed step; any other
  // texture is refused with a text that says what was expected.
  Result<std::vector<EncodedFrame>> encode(ID3D11Texture2D* source, bool force_key_frame);

  // The encoder's negotiated settings and counters, for inspection.
  const EncoderState& state() const { return state_; }

 private:
  explicit H264Encoder(EncoderState state) : state_(std::move(state)) {}

  EncoderState state_;
};

}  // namespace mf_h264
