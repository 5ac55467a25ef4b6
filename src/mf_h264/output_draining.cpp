#include "mf_h264/output_draining.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mf_h264/annex_b.hpp"
#include "mf_h264/hr_check.hpp"
#include "mf_h264/media_types.hpp"
#include "mf_h264/size_arithmetic.hpp"

namespace mf_h264 {
namespace {

using platform_error::forget_error_info;
using platform_error::HresultError;
using platform_error::unexpected;

// Output calls one drain may make: far above what any encoder returns for
// one input, so only a transform that never stops (an endless stream change
// or output without end) reaches it.
constexpr unsigned kMaxOutputCallsPerDrain = 64;

ErrorText endless_output(const char* context) {
  return std::string(context) + ": no end after " + std::to_string(kMaxOutputCallsPerDrain) +
         " output calls";
}

// Outcome of one ProcessOutput call: its code, the sample that came back
// (ours, or one the transform allocated), and the record's status.
struct OutputCall {
  HRESULT hr = S_OK;
  ComPtr<IMFSample> sample;
  DWORD status = 0;
};

Result<ComPtr<IMFSample>> prepare_output_sample(const EncoderState& encoder) {
  ComPtr<IMFSample> sample;
  const HRESULT sample_hr = MFCreateSample(sample.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFSample> created,
                           require_call("MFCreateSample", sample_hr, std::move(sample)));
  ComPtr<IMFMediaBuffer> buffer;
  const HRESULT buffer_hr = MFCreateMemoryBuffer(encoder.output_buffer_size, buffer.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaBuffer> memory,
                           require_call("MFCreateMemoryBuffer", buffer_hr, std::move(buffer)));
  // The sample keeps the buffer; our reference goes with `memory`.
  MF_H264_TRY(check_call("AddBuffer", created->AddBuffer(memory.get())));
  return created;
}

Result<OutputCall> make_output_call(EncoderState& encoder) {
  ComPtr<IMFSample> ours;
  if (!encoder.transform_provides_samples) {
    MF_H264_ASSIGN_OR_RETURN(ours, prepare_output_sample(encoder));
  }
  MFT_OUTPUT_DATA_BUFFER record{};
  record.dwStreamID = encoder.output_stream_id;
  record.pSample = ours.get();
  record.dwStatus = 0;
  record.pEvents = nullptr;
  DWORD status = 0;
  OutputCall call;
  call.hr = encoder.transform->ProcessOutput(0, 1, &record, &status);
  // Need-more-input and a stream change are outcomes, not errors to report.
  if (call.hr == MF_E_TRANSFORM_NEED_MORE_INPUT || call.hr == MF_E_TRANSFORM_STREAM_CHANGE) {
    (void)forget_error_info(call.hr);
  }
  call.status = record.dwStatus;
  // A sample the transform put there in place of ours carries a reference
  // for us; ours keeps the one we made.
  call.sample =
      record.pSample == ours.get() ? std::move(ours) : ComPtr<IMFSample>::adopt(record.pSample);
  if (record.pEvents != nullptr) record.pEvents->Release();
  return call;
}

// The sample's bytes as Annex B, or nothing when it holds none. A sample
// that cannot be read fails the call: dropping it would break the stream
// (a lost IDR takes its parameter sets along) while the caller believes
// all went well and asks for no key frame.
Status append_frame(IMFSample* sample, std::vector<EncodedFrame>& frames) {
  if (sample == nullptr) return {};
  auto bytes = read_sample_bytes(sample);
  if (!bytes) {
    return unexpected(
        platform_error::with_context("Unable to read H.264 output sample", bytes.error()));
  }
  if (bytes->empty()) return {};
  frames.push_back(EncodedFrame{to_annex_b(*bytes)});
  return {};
}

}  // namespace

Status pump_events(EncoderState& encoder) {
  if (!encoder.event_generator) {
    std::fputs("async pump without event generator\n", stderr);
    std::abort();
  }
  for (;;) {
    ComPtr<IMFMediaEvent> event;
    const HRESULT hr = encoder.event_generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
      (void)forget_error_info(hr);
      return {};
    }
    MF_H264_ASSIGN_OR_RETURN(
        ComPtr<IMFMediaEvent> received,
        require_call("Hardware H.264 encoder event queue failed", hr, std::move(event)));
    MediaEventType type = 0;
    if (FAILED(forget_error_info(received->GetType(&type)))) type = 0;
    if (type == METransformNeedInput) {
      encoder.pending_input_requests = saturating_increment(encoder.pending_input_requests);
    } else if (type == METransformHaveOutput) {
      encoder.pending_outputs = saturating_increment(encoder.pending_outputs);
    }
  }
}

Status drain_async_output(EncoderState& encoder, std::vector<EncodedFrame>& frames) {
  for (unsigned calls = 0; encoder.pending_outputs > 0; ++calls) {
    if (calls == kMaxOutputCallsPerDrain) {
      return unexpected(endless_output("Unable to drain hardware H.264 output"));
    }
    MF_H264_ASSIGN_OR_RETURN(OutputCall call, make_output_call(encoder));
    if (call.hr == MF_E_TRANSFORM_STREAM_CHANGE) {
      // The announcement still stands: ask again with the new type.
      MF_H264_TRY(renegotiate_output_type(encoder));
      continue;
    }
    Status appended;
    if (SUCCEEDED(call.hr)) {
      if ((call.status & MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE) != 0) {
        MF_H264_TRY(renegotiate_output_type(encoder));
      }
      appended = append_frame(call.sample.get(), frames);
    } else if (call.hr != MF_E_TRANSFORM_NEED_MORE_INPUT) {
      return unexpected(
          platform_error::failure_text("Unable to drain hardware H.264 output", call.hr));
    }
    // Need-more-input uses up the announcement like an output does: once.
    // So does an output that could not be read.
    --encoder.pending_outputs;
    call.sample.reset();
    MF_H264_TRY(appended);
    MF_H264_TRY(pump_events(encoder));
  }
  return {};
}

Result<std::vector<EncodedFrame>> drain_sync_output(EncoderState& encoder) {
  std::vector<EncodedFrame> frames;
  for (unsigned calls = 0;; ++calls) {
    if (calls == kMaxOutputCallsPerDrain) {
      return unexpected(endless_output("Unable to drain Media Foundation H.264 output"));
    }
    MF_H264_ASSIGN_OR_RETURN(OutputCall call, make_output_call(encoder));
    if (call.hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return frames;
    if (call.hr == MF_E_TRANSFORM_STREAM_CHANGE) {
      MF_H264_TRY(apply_output_type(encoder));
      continue;
    }
    if (FAILED(call.hr)) {
      return unexpected(
          platform_error::failure_text("Unable to drain Media Foundation H.264 output", call.hr));
    }
    MF_H264_TRY(append_frame(call.sample.get(), frames));
  }
}

platform_error::HrValue<std::vector<std::uint8_t>> read_sample_bytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> contiguous;
  const HRESULT convert_hr = sample->ConvertToContiguousBuffer(contiguous.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaBuffer> buffer,
                           platform_error::require_object(convert_hr, std::move(contiguous)));

  DWORD current_length = 0;
  HRESULT hr = buffer->GetCurrentLength(&current_length);
  if (FAILED(hr)) return unexpected(HresultError::from_hresult(hr));
  BYTE* data = nullptr;
  DWORD locked_length = 0;
  hr = buffer->Lock(&data, nullptr, &locked_length);
  if (FAILED(hr)) return unexpected(HresultError::from_hresult(hr));

  std::vector<std::uint8_t> bytes;
  const DWORD length = std::min(current_length, locked_length);
  // A lock without a data pointer is a failed read, not a frame of zeros.
  const bool readable = data != nullptr;
  if (readable && length > 0) bytes.assign(data, data + length);
  (void)forget_error_info(buffer->Unlock());
  if (!readable) return unexpected(HresultError::from_hresult(E_POINTER));
  return bytes;
}

}  // namespace mf_h264
