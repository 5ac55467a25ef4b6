// A scriptable H.264 encoder transform for tests: every answer the encoder
// relies on is set from a TransformScript, and everything the encoder sends
// is kept in a TransformRecord that outlives the transform.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "winapi/com/com_object.hpp"
#include "winapi/windows_api.hpp"

namespace test_support {

// One offered media type (GetInputAvailableType / GetOutputAvailableType).
struct OfferedType {
  GUID subtype = GUID_NULL;
  std::uint64_t frame_size = 0;  // packed width << 32 | height; 0: not set
};

// One scripted answer of ProcessOutput.
struct OutputAnswer {
  HRESULT hr = S_OK;
  std::vector<std::uint8_t> bytes;  // written into the output sample's buffer
  DWORD status = 0;                 // the record's dwStatus
};

struct TransformScript {
  // The adapter the activation object names (MFT_ENUM_ADAPTER_LUID, packed
  // LowPart first), as a LUID's bytes or as a UINT64; nullopt: the platform's
  // own choice (the machine's one adapter). Hardware candidates only.
  std::optional<std::uint64_t> adapter_luid;
  bool adapter_luid_as_uint64 = false;
  // MF_TRANSFORM_ASYNC in the attribute store; nullopt leaves it absent.
  std::optional<UINT32> async_attribute;
  bool refuse_unlock = false;         // MF_TRANSFORM_ASYNC_UNLOCK refused
  HRESULT d3d_manager_result = S_OK;  // MFT_MESSAGE_SET_D3D_MANAGER
  bool stream_ids = false;            // GetStreamIDs implemented
  DWORD input_stream_id = 0;
  DWORD output_stream_id = 0;
  // Every failing answer first leaves error information with this
  // description on the thread, as a transform that describes its refusals
  // does.
  std::optional<std::u16string> leave_error_info;
  bool codec_api = true;                 // answers QueryInterface(ICodecAPI)
  bool event_generator = false;          // answers QueryInterface(IMFMediaEventGenerator)
  bool shutdown = false;                 // answers QueryInterface(IMFShutdown)
  std::vector<GUID> refused_properties;  // ICodecAPI::SetValue refuses these (E_INVALIDARG)
  HRESULT set_output_type_result = S_OK;
  std::vector<HRESULT> set_input_type_results;  // answers in call order; S_OK past the end
  // SetInputType refuses other subtypes (MF_E_INVALIDMEDIATYPE); empty: any.
  std::vector<GUID> accepted_input_subtypes;
  std::vector<OfferedType> input_offers;
  std::vector<OfferedType> output_offers;
  HRESULT stream_info_result = S_OK;
  DWORD output_stream_flags = 0;
  DWORD output_stream_size = 0;
  std::map<int, HRESULT> message_results;      // by MFT_MESSAGE_TYPE; S_OK when absent
  std::vector<HRESULT> process_input_results;  // answers in call order; then process_input_default
  HRESULT process_input_default = S_OK;
  // Bytes of one output queued by each accepted input; none when empty.
  std::vector<std::uint8_t> output_per_input;
  // The answers queued by the first accepted inputs, in order, in place of
  // output_per_input.
  std::vector<std::vector<OutputAnswer>> outputs_by_input;
  // The answer of every output call while nothing is queued; none:
  // MF_E_TRANSFORM_NEED_MORE_INPUT. A transform that never stops.
  std::optional<OutputAnswer> answer_when_empty;
  // Holds accepted input samples as a queueing hardware encoder does: once
  // it holds `hold_inputs`, or after `idle_polls_to_emit` event polls in a
  // row found nothing, it emits its oldest (an IDR header and the sample's
  // first byte, read at that moment) with METransformHaveOutput and lets go
  // of it. 0: nothing is held.
  std::size_t hold_inputs = 0;
  unsigned idle_polls_to_emit = 16;
  // Events queued (asynchronous transforms): at NOTIFY_START_OF_STREAM,
  // after each accepted input and after each successful output call.
  std::vector<MediaEventType> events_at_start;
  std::vector<MediaEventType> events_after_input;
  std::vector<MediaEventType> events_after_output;
  std::vector<MediaEventType> events_after_refused_input;  // after a failed ProcessInput
};

// A media type as the transform was sent it.
struct RecordedType {
  std::map<std::string, std::uint64_t> values;  // attribute name -> UINT32/UINT64 value
  std::map<std::string, GUID> guids;            // attribute name -> GUID value
  UINT32 attribute_count = 0;
  HRESULT answer = S_OK;
};

struct RecordedProperty {
  GUID property = GUID_NULL;
  VARTYPE type = VT_EMPTY;
  std::uint64_t value = 0;  // ulVal, or boolVal as -1 / 0 widened
  HRESULT answer = S_OK;
};

struct RecordedInput {
  LONGLONG time = -1;
  LONGLONG duration = -1;
  DWORD buffer_length = 0;  // the sample's total length
  HRESULT answer = S_OK;
  // Format of the texture behind the first buffer, when it is a DXGI surface.
  DXGI_FORMAT surface_format = DXGI_FORMAT_UNKNOWN;
  std::vector<std::uint8_t> leading_bytes;  // the first 4 bytes of the first buffer
};

struct TransformRecord {
  std::vector<std::string> messages;  // "BEGIN_STREAMING", "END_OF_STREAM", ...
  std::vector<RecordedProperty> properties;
  std::vector<RecordedType> output_types;
  std::vector<RecordedType> input_types;
  std::vector<RecordedInput> inputs;
  std::vector<bool> output_calls_with_sample;  // one per ProcessOutput call
  int released = 0;                            // destroyed transforms
  int shut_down = 0;                           // IMFShutdown::Shutdown calls
};

// Name of a message type as recorded ("END_OF_STREAM").
std::string message_name(int message);

// Creates a transform with one reference; the record is shared.
IMFTransform* make_scripted_transform(TransformScript script,
                                      std::shared_ptr<TransformRecord> record);

// Makes a new scripted transform for every call, queried for `riid`.
std::function<HRESULT(REFIID, void**)> transform_factory(TransformScript script,
                                                         std::shared_ptr<TransformRecord> record);

// Registers the transform as the platform's software H.264 encoder class
// for the life of this object.
class SoftwareTransformRegistration {
 public:
  SoftwareTransformRegistration(TransformScript script, std::shared_ptr<TransformRecord> record);

 private:
  winapi::com::ScopedClassRegistration registration_;
};

// Lists hardware H.264 encoder candidates through MFTEnumEx for the life of
// this object, in the order added.
class HardwareCandidates {
 public:
  HardwareCandidates() = default;
  ~HardwareCandidates();
  HardwareCandidates(const HardwareCandidates&) = delete;
  HardwareCandidates& operator=(const HardwareCandidates&) = delete;

  // `friendly_name` may hold unpaired surrogates.
  void add(std::u16string friendly_name, TransformScript script,
           std::shared_ptr<TransformRecord> record);
};

// A script for a usable asynchronous hardware transform.
TransformScript async_hardware_script();

}  // namespace test_support
