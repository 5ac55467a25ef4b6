// Streaming start (output stream info, begin-streaming and start-of-stream)
// and the encoder's teardown.
#pragma once

#include "mf_h264/h264_encoder.hpp"

namespace mf_h264 {

// Reads the output stream info, starts the stream and settles
// output_buffer_size and transform_provides_samples.
Status start_streaming(EncoderState& encoder);

// Sends end-of-stream then end-streaming (failures ignored), then releases
// device manager, device, scaler, transform, codec interface, event queue,
// poll timer and name, in that order. Frames still inside the transform are dropped.
// Safe to call twice: every field is reset.
void encoder_teardown(EncoderState& encoder);

}  // namespace mf_h264
