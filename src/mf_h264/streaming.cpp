#include "mf_h264/streaming.hpp"

#include "mf_h264/hr_check.hpp"
#include "mf_h264/size_arithmetic.hpp"

namespace mf_h264 {

Status start_streaming(EncoderState& encoder) {
  IMFTransform* transform = encoder.transform.get();
  MFT_OUTPUT_STREAM_INFO info{};
  MF_H264_TRY(check_call("Unable to inspect Media Foundation H.264 output stream",
                         transform->GetOutputStreamInfo(encoder.output_stream_id, &info)));
  MF_H264_TRY(check_call("Unable to begin Media Foundation H.264 streaming",
                         transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)));
  MF_H264_TRY(check_call("Unable to start Media Foundation H.264 stream",
                         transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0)));
  encoder.output_buffer_size =
      output_buffer_bytes(encoder.encode_width, encoder.encode_height, info.cbSize);
  // Only "provides" counts: a transform that merely can provide samples is
  // given buffers.
  encoder.transform_provides_samples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
  return {};
}

namespace {

// An asynchronous transform's event queue holds references that only
// IMFShutdown breaks; the platform asks its clients to shut such a
// transform down before the last release, or a hardware encoder session
// stays open.
void shut_down_async_transform(EncoderState& encoder) {
  if (!encoder.event_generator) return;
  ComPtr<IMFShutdown> shutdown;
  if (SUCCEEDED(platform_error::forget_error_info(encoder.transform.query(shutdown))) && shutdown) {
    (void)platform_error::forget_error_info(shutdown->Shutdown());
  }
}

}  // namespace

void encoder_teardown(EncoderState& encoder) {
  if (encoder.transform) {
    // Teardown never fails: what the transform answers leaves no trace.
    (void)platform_error::forget_error_info(
        encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
    (void)platform_error::forget_error_info(
        encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0));
    shut_down_async_transform(encoder);
  }
  encoder.device_manager.reset();
  encoder.device.reset();
  encoder.scaler.reset();
  encoder.transform.reset();
  encoder.codec_api.reset();
  encoder.event_generator.reset();
  encoder.poll_timer.reset();
  encoder = EncoderState{};
}

}  // namespace mf_h264
