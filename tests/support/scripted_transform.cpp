/*
 * Provides a scriptable fake Media Foundation transform for tests. ScriptedTransform answers
 * IMFTransform, ICodecAPI, event generator and shutdown calls as its TransformScript says, and
 * appends what it saw to a shared TransformRecord, which a test can read after the object is
 * released. Each accepted input either queues scripted output answers in pending_, or is held and
 * later emitted one at a time, when enough inputs are held or after enough empty event polls.
 * ProcessOutput hands the pending answers out in order. transform_factory wraps creation so it can
 * be registered: as the software encoder class, or as hardware encoder activates that may carry an
 * adapter LUID.
 */
#include "support/scripted_transform.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform_error/com_ptr.hpp"
#include "winapi/mf/attribute_store.hpp"
#include "winapi/mf/mf_extensions.hpp"

namespace test_support {
namespace {

using platform_error::ComPtr;

// Pairs the name a test looks up in a RecordedType with the attribute key it reads.
struct NamedKey {
  const char* name;
  const GUID* key;
};

// The attributes a test may ask about, by the names tests use.
const NamedKey kIntegerKeys[] = {
    {"INTERLACE_MODE", &MF_MT_INTERLACE_MODE},
    {"FRAME_SIZE", &MF_MT_FRAME_SIZE},
    {"FRAME_RATE", &MF_MT_FRAME_RATE},
    {"PIXEL_ASPECT_RATIO", &MF_MT_PIXEL_ASPECT_RATIO},
    {"AVG_BITRATE", &MF_MT_AVG_BITRATE},
    {"COMPRESSED", &MF_MT_COMPRESSED},
    {"FIXED_SIZE_SAMPLES", &MF_MT_FIXED_SIZE_SAMPLES},
    {"ALL_SAMPLES_INDEPENDENT", &MF_MT_ALL_SAMPLES_INDEPENDENT},
    {"MPEG2_PROFILE", &MF_MT_MPEG2_PROFILE},
    {"SAMPLE_SIZE", &MF_MT_SAMPLE_SIZE},
    {"DEFAULT_STRIDE", &MF_MT_DEFAULT_STRIDE},
};
// These attributes hold GUIDs and go into RecordedType::guids, not values.
const NamedKey kGuidKeys[] = {
    {"MAJOR_TYPE", &MF_MT_MAJOR_TYPE},
    {"SUBTYPE", &MF_MT_SUBTYPE},
};

// The answer is stored even for a null type. Each integer key is read as UINT64 first and then as
// UINT32, so a packed FRAME_SIZE and a 32-bit AVG_BITRATE both land in values. Absent keys stay
// out of the maps, so a test can tell a missing attribute from a zero one.
RecordedType record_type(IMFMediaType* type, HRESULT answer) {
  RecordedType recorded;
  recorded.answer = answer;
  if (type == nullptr) return recorded;
  (void)type->GetCount(&recorded.attribute_count);
  for (const NamedKey& key : kIntegerKeys) {
    UINT64 wide = 0;
    UINT32 narrow = 0;
    if (SUCCEEDED(type->GetUINT64(*key.key, &wide))) {
      recorded.values[key.name] = wide;
    } else if (SUCCEEDED(type->GetUINT32(*key.key, &narrow))) {
      recorded.values[key.name] = narrow;
    }
  }
  for (const NamedKey& key : kGuidKeys) {
    GUID value = GUID_NULL;
    if (SUCCEEDED(type->GetGUID(*key.key, &value))) recorded.guids[key.name] = value;
  }
  return recorded;
}

// Returns an empty pointer if the type cannot be created, which offer turns into E_OUTOFMEMORY. A
// frame_size of 0 means the type carries no FRAME_SIZE attribute at all.
ComPtr<IMFMediaType> make_offered_type(const OfferedType& offer) {
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.put()))) return {};
  (void)type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  (void)type->SetGUID(MF_MT_SUBTYPE, offer.subtype);
  if (offer.frame_size != 0) (void)type->SetUINT64(MF_MT_FRAME_SIZE, offer.frame_size);
  return type;
}

// Gives the scripted result for the call at `index`. For example, with answers {E_FAIL}, call 0
// fails and call 1 gets past_the_end.
HRESULT answer_at(const std::vector<HRESULT>& answers, std::size_t index,
                  HRESULT past_the_end = S_OK) {
  return index < answers.size() ? answers[index] : past_the_end;
}

// What the first buffer of an input sample is: its texture's format and
// its leading bytes (a pixel, or luma).
void inspect_first_buffer(IMFSample* sample, RecordedInput& input) {
  // Keeps at most four bytes: one BGRA pixel, or the first four luma bytes.
  constexpr DWORD kLeadingBytes = 4;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->GetBufferByIndex(0, buffer.put()))) return;
  ComPtr<IMFDXGIBuffer> surface;
  // surface_format is set only for a DXGI-backed buffer; a plain memory buffer leaves it
  // untouched.
  if (SUCCEEDED(buffer.query(surface)) && surface) {
    ComPtr<ID3D11Texture2D> texture;
    if (SUCCEEDED(surface->GetResource(__uuidof(ID3D11Texture2D), texture.put_void()))) {
      D3D11_TEXTURE2D_DESC desc{};
      texture->GetDesc(&desc);
      input.surface_format = desc.Format;
    }
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  // If the lock fails, leading_bytes stays empty and there is no matching Unlock.
  if (FAILED(buffer->Lock(&data, nullptr, &length))) return;
  if (data != nullptr) input.leading_bytes.assign(data, data + std::min(length, kLeadingBytes));
  buffer->Unlock();
}

HRESULT write_bytes(IMFSample* sample, const std::vector<std::uint8_t>& bytes) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD max_length = 0;
  hr = buffer->Lock(&data, &max_length, nullptr);
  if (FAILED(hr)) return hr;
  // Unlocks before returning, so a buffer that is too small is not left locked.
  if (max_length < bytes.size()) {
    buffer->Unlock();
    return MF_E_BUFFERTOOSMALL;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  // The current length is set to the byte count, so an empty answer leaves a valid buffer of
  // length 0.
  return buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
}

// The transform's attribute store; refuses the asynchronous unlock when the
// script says so.
class ScriptedAttributes final : public winapi::mf::AttributesObject<IMFAttributes> {
 public:
  explicit ScriptedAttributes(bool refuse_unlock) : refuse_unlock_(refuse_unlock) {}

  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    // Only MF_TRANSFORM_ASYNC_UNLOCK is refused; every other key goes to the ordinary store.
    if (refuse_unlock_ && key == MF_TRANSFORM_ASYNC_UNLOCK) return E_ACCESSDENIED;
    return AttributesObject::SetUINT32(key, value);
  }

 private:
  bool refuse_unlock_;
};

class ScriptedTransform final
    : public winapi::ComObject<IMFTransform, ICodecAPI, IMFMediaEventGenerator, IMFShutdown> {
 public:
  ScriptedTransform(TransformScript script, std::shared_ptr<TransformRecord> record)
      : script_(std::move(script)), record_(std::move(record)) {
    // The store exists before the optional MF_TRANSFORM_ASYNC is written. That write goes through
    // the override above, which lets it through because its key is not the unlock key.
    attributes_ = ComPtr<IMFAttributes>::adopt(
        winapi::make_com_object<ScriptedAttributes>(script_.refuse_unlock));
    if (script_.async_attribute)
      (void)attributes_->SetUINT32(MF_TRANSFORM_ASYNC, *script_.async_attribute);
    (void)MFCreateEventQueue(events_.put());
  }

  // The shared record counts releases, so a test can check the transform was let go after the
  // object is gone.
  ~ScriptedTransform() override {
    if (events_) events_->Shutdown();
    ++record_->released;
    winapi::seams::log_event("scripted transform released");
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Which interfaces are refused depends on the script flags; IMFTransform itself always reaches
    // the base QueryInterface.
    const bool refused = (riid == __uuidof(ICodecAPI) && !script_.codec_api) ||
                         (riid == __uuidof(IMFMediaEventGenerator) && !script_.event_generator) ||
                         (riid == __uuidof(IMFShutdown) && !script_.shutdown);
    if (refused) {
      if (ppv != nullptr) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  // IMFTransform
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* in_min, DWORD* in_max, DWORD* out_min,
                                            DWORD* out_max) override {
    *in_min = *in_max = *out_min = *out_max = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    *inputs = *outputs = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD in_size, DWORD* in_ids, DWORD out_size,
                                         DWORD* out_ids) override {
    WINAPI_ENTER("IMFTransform::GetStreamIDs");
    if (!script_.stream_ids) return answered(E_NOTIMPL);
    // Unlike the E_NOTIMPL path, a short ID buffer fails without error info.
    if (in_size < 1 || out_size < 1) return MF_E_BUFFERTOOSMALL;
    in_ids[0] = script_.input_stream_id;
    out_ids[0] = script_.output_stream_id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO* info) override {
    *info = MFT_INPUT_STREAM_INFO{};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    WINAPI_ENTER("IMFTransform::GetOutputStreamInfo");
    // A scripted failure returns before *info is written.
    if (FAILED(script_.stream_info_result)) return script_.stream_info_result;
    *info = MFT_OUTPUT_STREAM_INFO{};
    info->dwFlags = script_.output_stream_flags;
    info->cbSize = script_.output_stream_size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetAttributes", attributes);
    if (attributes == nullptr) return E_POINTER;
    *attributes = attributes_.get();
    if (*attributes != nullptr) (*attributes)->AddRef();
    return *attributes != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD index,
                                                  IMFMediaType** type) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputAvailableType", type);
    return answered(offer(script_.input_offers, index, type));
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index,
                                                   IMFMediaType** type) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputAvailableType", type);
    return answered(offer(script_.output_offers, index, type));
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
    WINAPI_ENTER("IMFTransform::SetInputType");
    // Every call pushes a record, so the count of earlier records indexes set_input_type_results
    // per attempt. A scripted success still becomes MF_E_INVALIDMEDIATYPE for a subtype that is
    // not accepted, and the record keeps that final answer.
    HRESULT answer = answer_at(script_.set_input_type_results, record_->input_types.size());
    if (SUCCEEDED(answer) && !accepts_input_subtype(type)) answer = MF_E_INVALIDMEDIATYPE;
    record_->input_types.push_back(record_type(type, answer));
    return answered(answer);
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    WINAPI_ENTER("IMFTransform::SetOutputType");
    // The scripted result is returned directly, without error info.
    record_->output_types.push_back(record_type(type, script_.set_output_type_result));
    return script_.set_output_type_result;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD* flags) override {
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override {
    *flags = pending_.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    WINAPI_ENTER("IMFTransform::ProcessMessage");
    if (winapi::seams::logging()) winapi::seams::annotate(message_name(message));
    record_->messages.push_back(message_name(message));
    // SET_D3D_MANAGER is answered only from d3d_manager_result, ignores message_results and queues
    // no events.
    if (message == MFT_MESSAGE_SET_D3D_MANAGER) return script_.d3d_manager_result;
    auto it = script_.message_results.find(static_cast<int>(message));
    const HRESULT answer = it == script_.message_results.end() ? S_OK : it->second;
    // events_at_start are queued only when START_OF_STREAM succeeds.
    if (SUCCEEDED(answer) && message == MFT_MESSAGE_NOTIFY_START_OF_STREAM) {
      queue_events(script_.events_at_start);
    }
    return answer;
  }

  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
    WINAPI_ENTER("IMFTransform::ProcessInput");
    RecordedInput input;
    // Calls beyond the scripted list get process_input_default.
    input.answer = answer_at(script_.process_input_results, record_->inputs.size(),
                             script_.process_input_default);
    if (sample != nullptr) {
      (void)sample->GetSampleTime(&input.time);
      (void)sample->GetSampleDuration(&input.duration);
      (void)sample->GetTotalLength(&input.buffer_length);
      inspect_first_buffer(sample, input);
    }
    record_->inputs.push_back(input);
    // A refused input is recorded but does not advance accepted_inputs_, so outputs_by_input is
    // indexed by accepted inputs only.
    if (FAILED(input.answer)) {
      queue_events(script_.events_after_refused_input);
      return answered(input.answer);
    }
    // In hold mode, each held sample keeps its own reference. With hold_inputs 3, the third input
    // emits the first one, leaving two held.
    if (script_.hold_inputs > 0) {
      held_.push_back(ComPtr<IMFSample>::copy_of(sample));
      idle_polls_ = 0;
      if (held_.size() >= script_.hold_inputs) emit_oldest_held();
    } else if (accepted_inputs_ < script_.outputs_by_input.size()) {
      for (const OutputAnswer& answer : script_.outputs_by_input[accepted_inputs_])
        pending_.push_back(answer);
    } else if (!script_.output_per_input.empty()) {
      pending_.push_back({S_OK, script_.output_per_input, 0});
    }
    ++accepted_inputs_;
    queue_events(script_.events_after_input);
    return input.answer;
  }

  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override {
    WINAPI_ENTER("IMFTransform::ProcessOutput");
    if (count != 1 || buffers == nullptr || status == nullptr) return E_INVALIDARG;
    *status = 0;
    // Whether the caller supplied a sample is recorded before any early return.
    record_->output_calls_with_sample.push_back(buffers[0].pSample != nullptr);
    // With nothing pending, answer_when_empty is returned on every call without being used up.
    // Without it, the caller is told to send more input.
    if (pending_.empty() && !script_.answer_when_empty)
      return answered(MF_E_TRANSFORM_NEED_MORE_INPUT);
    OutputAnswer answer =
        pending_.empty() ? *script_.answer_when_empty : std::move(pending_.front());
    if (!pending_.empty()) pending_.pop_front();
    // A failing answer has already been taken off the queue, so the next call gets the following
    // answer.
    if (FAILED(answer.hr)) return answered(answer.hr);
    buffers[0].dwStatus = answer.status;
    const bool provides = (script_.output_stream_flags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    // When the script says the transform provides samples, a new sample is created for the caller.
    // Otherwise the caller's sample is filled, and a caller without a sample gets only the status
    // flags.
    if (provides) {
      HRESULT hr = provide_sample(answer.bytes, &buffers[0].pSample);
      if (FAILED(hr)) return hr;
    } else if (buffers[0].pSample != nullptr) {
      HRESULT hr = write_bytes(buffers[0].pSample, answer.bytes);
      if (FAILED(hr)) return hr;
    }
    queue_events(script_.events_after_output);
    return S_OK;
  }

  // ICodecAPI
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
    WINAPI_ENTER("ICodecAPI::SetValue");
    if (api == nullptr || value == nullptr) return E_POINTER;
    RecordedProperty property;
    property.property = *api;
    property.type = value->vt;
    // For VT_BOOL, the 16-bit value is sign-extended, so VARIANT_TRUE (-1) is recorded as all 64
    // bits set. Other types are read as a 32-bit ulVal.
    property.value = value->vt == VT_BOOL
                         ? static_cast<std::uint64_t>(static_cast<std::int64_t>(value->boolVal))
                         : value->ulVal;
    const bool refused =
        std::find(script_.refused_properties.begin(), script_.refused_properties.end(), *api) !=
        script_.refused_properties.end();
    // Refused properties are still recorded, with their E_INVALIDARG answer.
    property.answer = refused ? E_INVALIDARG : S_OK;
    record_->properties.push_back(property);
    return property.answer;
  }
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override {
    return E_NOTIMPL;
  }

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
    WINAPI_ENTER_CREATE("IMFMediaEventGenerator::GetEvent", event);
    HRESULT hr = events_->GetEvent(flags, event);
    // Left alone long enough, a queueing encoder gets through its queue.
    if (hr == MF_E_NO_EVENTS_AVAILABLE && !held_.empty() &&
        ++idle_polls_ >= script_.idle_polls_to_emit) {
      // For example, with idle_polls_to_emit 2 and a sample held, the first empty poll returns no
      // event. The second emits the sample and returns the METransformHaveOutput that
      // emit_oldest_held queued.
      idle_polls_ = 0;
      emit_oldest_held();
      hr = events_->GetEvent(flags, event);
    }
    return answered(hr);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return events_->BeginGetEvent(callback, state);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return events_->EndGetEvent(result, event);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                       const PROPVARIANT* value) override {
    return events_->QueueEventParamVar(type, extended, status, value);
  }

  // IMFShutdown: the event queue goes with it, as an asynchronous
  // transform's does.
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    WINAPI_ENTER("IMFShutdown::Shutdown");
    // Every call is counted. Shutting the queue down makes later event calls fail, as on a real
    // asynchronous transform.
    ++record_->shut_down;
    shut_down_ = true;
    return events_->Shutdown();
  }
  HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* status) override {
    if (status == nullptr) return E_INVALIDARG;
    // Until Shutdown has been called, the status is unavailable.
    if (!shut_down_) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
  }

 private:
  HRESULT answered(HRESULT hr) const {
    // The error info is handed to the thread, then this code drops its own reference. The result
    // is returned unchanged.
    if (FAILED(hr) && script_.leave_error_info) {
      IErrorInfo* info = winapi::com::make_error_info(*script_.leave_error_info);
      (void)SetErrorInfo(0, info);
      info->Release();
    }
    return hr;
  }

  bool accepts_input_subtype(IMFMediaType* type) const {
    // An empty list accepts any type. When a list is set, a null type or one without a subtype is
    // refused.
    if (script_.accepted_input_subtypes.empty()) return true;
    GUID subtype = GUID_NULL;
    if (type == nullptr || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return false;
    const auto& accepted = script_.accepted_input_subtypes;
    return std::find(accepted.begin(), accepted.end(), subtype) != accepted.end();
  }

  HRESULT offer(const std::vector<OfferedType>& offers, DWORD index, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    // *type is cleared first, so every failure leaves the caller with null.
    if (index >= offers.size()) return MF_E_NO_MORE_TYPES;
    *type = make_offered_type(offers[index]).detach();
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The oldest held sample becomes an output that shows its first byte as
  // it is now, and is let go.
  void emit_oldest_held() {
    ComPtr<IMFSample> oldest = std::move(held_.front());
    held_.pop_front();
    RecordedInput seen;
    inspect_first_buffer(oldest.get(), seen);
    // The output is a fixed five-byte prefix plus the sample's first leading byte, if it has one.
    // A held sample whose pixel starts with 7 gives six bytes ending in 7.
    std::vector<std::uint8_t> bytes = {0, 0, 0, 1, 0x65};
    bytes.insert(bytes.end(), seen.leading_bytes.begin(),
                 seen.leading_bytes.begin() + (seen.leading_bytes.empty() ? 0 : 1));
    pending_.push_back({S_OK, std::move(bytes), 0});
    // An event-driven caller learns of the new output through this event.
    queue_events({METransformHaveOutput});
  }

  void queue_events(const std::vector<MediaEventType>& types) {
    for (MediaEventType type : types)
      (void)events_->QueueEventParamVar(type, GUID_NULL, S_OK, nullptr);
  }

  static HRESULT provide_sample(const std::vector<std::uint8_t>& bytes, IMFSample** out) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateSample(sample.put());
    if (SUCCEEDED(hr))
      hr = MFCreateMemoryBuffer(static_cast<DWORD>(std::max<std::size_t>(bytes.size(), 1)),
                                buffer.put());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.get());
    if (SUCCEEDED(hr)) hr = write_bytes(sample.get(), bytes);
    if (FAILED(hr)) return hr;
    *out = sample.detach();
    return S_OK;
  }

  TransformScript script_;
  std::shared_ptr<TransformRecord> record_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFMediaEventQueue> events_;
  // Output answers waiting for ProcessOutput, taken from the front.
  std::deque<OutputAnswer> pending_;
  // Successful ProcessInput calls so far; this indexes outputs_by_input.
  std::size_t accepted_inputs_ = 0;
  bool shut_down_ = false;
  std::deque<ComPtr<IMFSample>> held_;  // accepted inputs not yet emitted, oldest first
  unsigned idle_polls_ = 0;             // empty event polls since the last input or emission
};

}  // namespace

// Messages without a name here are shown as "message " followed by their number.
std::string message_name(int message) {
  switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH: return "COMMAND_FLUSH";
    case MFT_MESSAGE_COMMAND_DRAIN: return "COMMAND_DRAIN";
    case MFT_MESSAGE_SET_D3D_MANAGER: return "SET_D3D_MANAGER";
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return "BEGIN_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_STREAMING: return "END_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return "END_OF_STREAM";
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM: return "START_OF_STREAM";
    default: return "message " + std::to_string(message);
  }
}

IMFTransform* make_scripted_transform(TransformScript script,
                                      std::shared_ptr<TransformRecord> record) {
  return winapi::make_com_object<ScriptedTransform>(std::move(script), std::move(record));
}

std::function<HRESULT(REFIID, void**)> transform_factory(TransformScript script,
                                                         std::shared_ptr<TransformRecord> record) {
  // Each call copies the script into a new transform, while every transform from one factory
  // shares the same record. The creation reference is released after the query, so `out` holds the
  // only one. A refused interface therefore destroys the object, and that release is counted in
  // the record.
  return [script = std::move(script), record = std::move(record)](REFIID riid, void** out) {
    IMFTransform* transform = make_scripted_transform(script, record);
    const HRESULT hr = transform->QueryInterface(riid, out);
    transform->Release();
    return hr;
  };
}

TransformScript async_hardware_script() {
  TransformScript script;
  // Preset for a hardware encoder that reports itself asynchronous and supports events, stream IDs
  // and shutdown.
  script.async_attribute = 1;
  script.event_generator = true;
  script.stream_ids = true;
  script.shutdown = true;
  return script;
}

}  // namespace test_support

namespace test_support {

SoftwareTransformRegistration::SoftwareTransformRegistration(
    TransformScript script, std::shared_ptr<TransformRecord> record)
    : registration_(CLSID_CMSH264EncoderMFT,
                    transform_factory(std::move(script), std::move(record))) {}

}  // namespace test_support

namespace test_support {

// Registered hardware activates are cleared when the object goes away.
HardwareCandidates::~HardwareCandidates() { winapi::mf::clear_registered_transforms(); }

void HardwareCandidates::add(std::u16string friendly_name, TransformScript script,
                             std::shared_ptr<TransformRecord> record) {
  // Copied out before the script is moved into the factory.
  const std::optional<std::uint64_t> adapter = script.adapter_luid;
  const bool as_uint64 = script.adapter_luid_as_uint64;
  IMFActivate* activate = winapi::mf::make_activate(
      std::move(friendly_name), transform_factory(std::move(script), std::move(record)));
  if (adapter && as_uint64) {
    (void)activate->SetUINT64(MFT_ENUM_ADAPTER_LUID, *adapter);
  } else if (adapter) {
    // By default the LUID is stored as a blob. For example, 0x0000000100000002 becomes LowPart 2
    // and HighPart 1; adapter_luid_as_uint64 stores the raw 64-bit value instead.
    const LUID luid{static_cast<DWORD>(*adapter), static_cast<LONG>(*adapter >> 32)};
    (void)activate->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&luid),
                            sizeof luid);
  }
  // Registered as a hardware video encoder from NV12 to H.264.
  winapi::mf::register_transform_activate(MFT_CATEGORY_VIDEO_ENCODER, activate, /*hardware=*/true,
                                          {{MFMediaType_Video, MFVideoFormat_NV12}},
                                          {{MFMediaType_Video, MFVideoFormat_H264}});
  // The creation reference of the activate is dropped once it has been handed to registration.
  activate->Release();
}

}  // namespace test_support
