// Taking compressed output out of the transform, and the asynchronous
// transform's event bookkeeping.
#pragma once

#include <cstdint>
#include <vector>

#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"

namespace mf_h264 {

// Reads every queued event without waiting and counts input requests and
// output notices. Requires event_generator (a programming error otherwise).
Status pump_events(EncoderState& encoder);

// Answers each counted output notice with an output call; appends the
// frames to `frames`.
Status drain_async_output(EncoderState& encoder, std::vector<EncodedFrame>& frames);

// Asks a synchronous transform for output until it needs more input.
Result<std::vector<EncodedFrame>> drain_sync_output(EncoderState& encoder);

// Copies the bytes of one output sample.
platform_error::HrValue<std::vector<std::uint8_t>> read_sample_bytes(IMFSample* sample);

}  // namespace mf_h264
