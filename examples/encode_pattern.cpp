// encode_pattern: encodes the probe's 90 test-pattern frames with the H.264
// encoder and writes them to an Annex B file that any player or ffprobe
// reads as a raw H.264 stream.
//
//   encode_pattern out.h264
//
// It is the shortest complete use of mf_h264::H264Encoder, on the same
// device, texture, pattern and settings as the probe, so it doubles as the
// starting point for a capture pipeline. The steps a pipeline needs:
//
//   1. A Direct3D 11 device with video support. The encoder converts and
//      scales on this device, so frames never leave the GPU before encoding.
//   2. A BGRA texture at the capture size on that device. Here the probe's
//      test pattern is uploaded into it; in a pipeline it is the captured
//      frame (a desktop-duplication texture, say).
//   3. One H264Encoder for the whole stream, built from an EncoderConfig.
//   4. One encode() call per captured frame. Each call returns the access
//      units the transform handed out during that call, already in Annex B
//      form (start codes, SPS/PPS before every IDR): write or send them as
//      they come, in order.
//
// Exit status: 0 written; 1 an encode call failed; 2 bad arguments or the
// file could not be written; 101 the device, texture or encoder could not be
// set up.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "mf_h264/h264_encoder.hpp"
#include "winapi/windows_api.hpp"
#include "zarvik/probe.hpp"
#include "zarvik/test_pattern.hpp"

namespace {

constexpr int kExitUsage = 2;  // also used when the output file fails

int setup_failed(std::string_view step, std::string_view error) {
  std::cerr << "encode_pattern: " << step << ": " << error << '\n';
  return zarvik::kExitSetupFailed;
}

int file_failed(const char* what, const char* path) {
  std::cerr << "encode_pattern: cannot " << what << ' ' << path << '\n';
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: encode_pattern OUTPUT.h264\n"
                 "Encodes the probe's 90 test frames (1920x1080 BGRA -> 1280x720 H.264)\n"
                 "and writes them as an Annex B byte stream.\n";
    return kExitUsage;
  }
  const char* path = argv[1];

  // Open the file before any set-up, so a bad path costs nothing.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return file_failed("open", path);

  // Declared in this order so that they are destroyed in the reverse one:
  // the encoder ends its stream while the texture and device still exist.
  auto device = zarvik::create_d3d11_device();
  if (!device) return setup_failed("D3D11 device", device.error());

  auto source = zarvik::create_bgra_texture(device->device.get());
  if (!source) return setup_failed("BGRA texture", source.error());

  // 1920x1080 in, 1280x720 out, 30 fps, 4 Mbit/s CBR. The encoder keeps its
  // own reference to the device; it prints its choice of transform (hardware
  // or software) on standard output.
  auto encoder = mf_h264::H264Encoder::create(zarvik::probe_encoder_config(), device->device.get());
  if (!encoder) return setup_failed("encoder init", encoder.error());

  std::vector<std::uint8_t> frame(zarvik::kFrameBytes);
  std::uint64_t frames_written = 0;
  std::uint64_t bytes_written = 0;

  for (std::uint32_t i = 0; i < zarvik::kFramesPerRun; ++i) {
    // Stand-in for capture: draw frame i and upload it into the texture.
    zarvik::fill_test_pattern(frame, i);
    device->context->UpdateSubresource(source->get(), 0, nullptr, frame.data(), zarvik::kRowPitch,
                                       0);

    // Ask for an IDR picture on the first frame, so that the stream can be
    // decoded from its start. A pipeline also asks for one whenever a new
    // receiver joins or a packet was lost.
    auto encoded = encoder->encode(source->get(), /*force_key_frame=*/i == 0);
    if (!encoded) {
      std::cerr << "encode_pattern: encode failed at frame " << i << ": " << encoded.error()
                << '\n';
      return zarvik::kExitFailed;
    }

    // Zero, one or (rarely) more access units per call; a hardware transform
    // may hand a frame's output out one call later.
    for (const mf_h264::EncodedFrame& unit : *encoded) {
      file.write(reinterpret_cast<const char*>(unit.bytes.data()),
                 static_cast<std::streamsize>(unit.bytes.size()));
      ++frames_written;
      bytes_written += unit.bytes.size();
    }
    if (!file) return file_failed("write", path);
  }

  file.close();
  if (!file) return file_failed("write", path);

  std::cout << "encode_pattern: wrote " << frames_written << " frames, " << bytes_written
            << " bytes, " << encoder->encode_width() << 'x' << encoder->encode_height() << " to "
            << path << '\n';
  return 0;
}
