// The transform's streams, media types, codec properties and the
// synchronous data path. Behaviour the platform documents for its software
// H.264 encoder is noted where it decides a choice; where the documentation
// is silent the transform keeps what this project's software transform
// always did.
#include "x264_mft/encoder_transform.hpp"

#include <limits>
#include <new>
#include <span>
#include <utility>

namespace x264_mft {

namespace {

// The one input and the one output stream.
constexpr DWORD kStreamId = 0;
// Both stream limits, both stream counts and the ProcessOutput buffer-count check use this value;
// stream identifiers are checked against kStreamId separately.
constexpr DWORD kStreamCount = 1;

// Clamps instead of truncating, so a frame size of 0x100000000 bytes reports 0xFFFFFFFF rather
// than 0.
DWORD saturate_to_dword(UINT64 value) {
  return value > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                   : static_cast<DWORD>(value);
}

}  // namespace

// Compares the message as a plain 32-bit value against three codes; sync_process_message
// acknowledges these with S_OK instead of answering E_NOTIMPL.
bool is_acknowledged_notification(MFT_MESSAGE_TYPE message) {
  constexpr std::uint32_t kReleaseResources = 0x10000004;
  constexpr std::uint32_t kReacquireResources = 0x10000005;
  constexpr std::uint32_t kEvent = 0x10000006;
  const auto value = static_cast<std::uint32_t>(message);
  return value == kReleaseResources || value == kReacquireResources || value == kEvent;
}

// The pipeline depth is copied unchecked here. initialize validates it, so every instance must
// pass initialize before use, as create_h264_encoder_transform ensures.
EncoderTransform::EncoderTransform(const TransformOptions& options) : options_(options) {
  pipeline_depth_ = options.pipeline_depth;
}

EncoderTransform::~EncoderTransform() {
  // The worker is stopped under the mutex before the encoder it owns is closed. events_ exists
  // only in hardware mode, hence the null check below.
  std::unique_lock lock(mutex_);
  stop_worker(lock);
  lock.unlock();
  texture_reader_.reset();
  encoder_.close();
  if (events_) (void)events_->Shutdown();
}

HRESULT EncoderTransform::initialize() {
  // Depth must be 1 to kMaxPipelineDepth; a failure here makes the creation function release the
  // new object.
  if (options_.pipeline_depth == 0 || options_.pipeline_depth > kMaxPipelineDepth) {
    return E_INVALIDARG;
  }
  // The store is sized for the four attributes hardware mode writes below; software mode keeps it
  // empty.
  HRESULT hr = MFCreateAttributes(attributes_.put(), 4);
  if (FAILED(hr)) return hr;
  if (!attributes_) return E_UNEXPECTED;
  if (!hardware_mode()) {
    // The software encoder's store starts empty: not asynchronous, and not
    // Direct3D 11-aware (its documentation lists no such attribute).
    return S_OK;
  }
  // An asynchronous transform says so, takes dynamic format changes and the
  // device manager, as the asynchronous-MFT documentation requires.
  if (FAILED(hr = attributes_->SetUINT32(MF_TRANSFORM_ASYNC, TRUE)) ||
      FAILED(hr = attributes_->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, TRUE)) ||
      FAILED(hr = attributes_->SetUINT32(MF_SA_D3D11_AWARE, TRUE)) ||
      FAILED(hr = attributes_->SetUINT32(X264MFT_PIPELINE_DEPTH, options_.pipeline_depth))) {
    return hr;
  }
  // Only hardware mode gets an event queue; software mode leaves events_ empty.
  hr = MFCreateEventQueue(events_.put());
  if (FAILED(hr)) return hr;
  return events_ ? S_OK : E_UNEXPECTED;
}

bool EncoderTransform::exposes(REFIID riid) const {
  // "Synchronous MFTs should not expose" the event generator.
  if (riid == __uuidof(IMFMediaEventGenerator) || riid == __uuidof(IMFShutdown)) {
    // In software mode these two interfaces report false, so ComBase::QueryInterface answers
    // E_NOINTERFACE for them.
    return hardware_mode();
  }
  return true;
}

HRESULT EncoderTransform::usable() const {
  if (!hardware_mode()) return S_OK;
  // Shutdown is tested before the unlock attribute, so a shut-down transform reports MF_E_SHUTDOWN
  // even if it was never unlocked.
  if (shut_down_) return MF_E_SHUTDOWN;
  UINT32 unlocked = 0;
  // A missing attribute and a value of 0 both leave the transform locked; the client unlocks it
  // through the store GetAttributes hands out.
  if (FAILED(attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked)) || unlocked == 0) {
    return MF_E_TRANSFORM_ASYNC_LOCKED;
  }
  return S_OK;
}

X264Settings EncoderTransform::current_settings() const {
  // Media-type settings with the properties overlaid. The result is compared with header_settings_
  // and with the encoder's own settings to detect changes.
  X264Settings settings = settings_for(output_);
  apply_properties(properties_, &settings);
  return settings;
}

bool EncoderTransform::busy() const {
  // Collected output not yet taken makes the transform busy in both modes, so SetInputType and
  // SetOutputType refuse type changes until it is taken.
  if (!pending_outputs_.empty()) return true;
  if (hardware_mode()) return !held_outputs_.empty() || unread_inputs_ > 0 || worker_busy_;
  // In software mode, frames still held inside x264 count as busy even when nothing waits to be
  // collected.
  return encoder_.delayed_frames() > 0;
}

// The documentation of the software encoder: "after the output type is set,
// the video encoder updates the type by adding the MF_MT_MPEG_SEQUENCE_HEADER
// attribute".
HRESULT EncoderTransform::set_sequence_header(IMFMediaType* type, const X264Settings& settings) {
  std::vector<std::uint8_t> header;
  // A header that cannot be built from these settings is reported as an unusable media type.
  if (!parameter_sets(settings, &header)) return MF_E_INVALIDMEDIATYPE;
  const HRESULT hr =
      type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), static_cast<UINT32>(header.size()));
  // Recorded only on success, so GetOutputCurrentType keeps retrying while the header is out of
  // date.
  if (SUCCEEDED(hr)) header_settings_ = settings;
  return hr;
}

void EncoderTransform::clear_input_type() {
  // Back to the default format, and the encoder closes because its input no longer matches.
  input_type_.reset();
  input_format_ = InputFormat::kNv12;
  close_encoder();
}

// --- Streams ------------------------------------------------------------------------------------

HRESULT EncoderTransform::GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                          DWORD* pdwOutputMinimum, DWORD* pdwOutputMaximum) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (pdwInputMinimum == nullptr || pdwInputMaximum == nullptr || pdwOutputMinimum == nullptr ||
      pdwOutputMaximum == nullptr) {
    return E_POINTER;
  }
  *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = kStreamCount;
  return S_OK;
}

// Answered while locked: the asynchronous-MFT documentation exempts it.
HRESULT EncoderTransform::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
  // Takes neither the mutex nor usable(), so it answers even after shutdown.
  if (pcInputStreams == nullptr || pcOutputStreams == nullptr) return E_POINTER;
  *pcInputStreams = *pcOutputStreams = kStreamCount;
  return S_OK;
}

// Fixed streams, numbered from 0: E_NOTIMPL, as documented for such
// transforms (exempt from the lock as well).
HRESULT EncoderTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT EncoderTransform::GetInputStreamInfo(DWORD dwInputStreamID,
                                             MFT_INPUT_STREAM_INFO* pStreamInfo) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pStreamInfo == nullptr) return E_POINTER;
  pStreamInfo->hnsMaxLatency = 0;
  pStreamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES |
                         MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                         MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE;
  // The synchronous encoder copies the frame during ProcessInput; the
  // asynchronous one holds the sample until its thread has read it.
  if (!hardware_mode()) pStreamInfo->dwFlags |= MFT_INPUT_STREAM_DOES_NOT_ADDREF;
  // Zero until an input type is set. The size is computed from the output_ dimensions because the
  // input type is parsed against the output format.
  pStreamInfo->cbSize =
      input_type_
          ? saturate_to_dword(frame_bytes(input_format_, output_.video.height,
                                          packed_row_bytes(input_format_, output_.video.width)))
          : 0;
  pStreamInfo->cbMaxLookahead = 0;
  pStreamInfo->cbAlignment = 0;
  return S_OK;
}

HRESULT EncoderTransform::GetOutputStreamInfo(DWORD dwOutputStreamID,
                                              MFT_OUTPUT_STREAM_INFO* pStreamInfo) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pStreamInfo == nullptr) return E_POINTER;
  // One access unit per sample. The synchronous encoder writes into the
  // caller's samples; the asynchronous one hands out its own, as GPU
  // encoders do.
  pStreamInfo->dwFlags =
      MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
  if (hardware_mode()) pStreamInfo->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  // Zero before the output type is set; afterwards the bound follows current_settings, so property
  // changes alter the reported size.
  pStreamInfo->cbSize = output_type_ ? max_access_unit_bytes(current_settings()) : 0;
  pStreamInfo->cbAlignment = 0;
  return S_OK;
}

HRESULT EncoderTransform::GetAttributes(IMFAttributes** pAttributes) {
  if (pAttributes == nullptr) return E_POINTER;
  *pAttributes = Com<IMFAttributes>(attributes_).detach();
  return S_OK;
}

HRESULT EncoderTransform::GetInputStreamAttributes(DWORD, IMFAttributes** pAttributes) {
  // The out pointer is cleared before any check, so it is null whichever error comes back.
  if (pAttributes != nullptr) *pAttributes = nullptr;
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT EncoderTransform::GetOutputStreamAttributes(DWORD, IMFAttributes** pAttributes) {
  if (pAttributes != nullptr) *pAttributes = nullptr;
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT EncoderTransform::DeleteInputStream(DWORD) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  // The stream set is fixed, so adding and deleting streams are refused once the usable check
  // passes.
  return E_NOTIMPL;
}

HRESULT EncoderTransform::AddInputStreams(DWORD, DWORD*) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

// --- Media types --------------------------------------------------------------------------------

// Answered while locked (documented exemption).
HRESULT EncoderTransform::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                IMFMediaType** ppType) {
  std::lock_guard lock(mutex_);
  // No usable check, so types can be listed while locked. Indexes below the count of offered
  // subtypes yield a type; anything beyond gives MF_E_NO_MORE_TYPES.
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  // The documentation: the output type must be set before the input type.
  if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  const std::vector<GUID> subtypes = offered_input_subtypes(hardware_mode());
  if (dwTypeIndex >= subtypes.size()) return MF_E_NO_MORE_TYPES;
  // Each offered type is built from output_, so its size and rate already match the chosen output.
  return build_input_type(output_, subtypes[dwTypeIndex], ppType);
}

HRESULT EncoderTransform::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                 IMFMediaType** ppType) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  // A single output type: the bare video and H.264 skeleton before one is set, and a copy of the
  // current type, sequence header included, after.
  if (dwTypeIndex > 0) return MF_E_NO_MORE_TYPES;
  if (output_type_) return copy_media_type(output_type_.get(), ppType);
  // Before the caller chose one: the kind of type to fill in.
  Com<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return hr;
  if (!type) return E_UNEXPECTED;
  if (FAILED(hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264))) {
    return hr;
  }
  *ppType = type.detach();
  return S_OK;
}

HRESULT EncoderTransform::SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  // Only the test-only bit is allowed; any other flag bit is refused before the type is looked at.
  if ((dwFlags & ~DWORD{MFT_SET_TYPE_TEST_ONLY}) != 0) return E_INVALIDARG;
  const bool test_only = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
  // The documentation: until the output type is set, SetInputType returns
  // MF_E_TRANSFORM_TYPE_NOT_SET.
  if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (pType == nullptr) {
    // A test-only clear always succeeds without touching state.
    if (test_only) return S_OK;
    if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    clear_input_type();
    return S_OK;
  }
  InputFormat format = InputFormat::kNv12;
  HRESULT hr = parse_input_type(pType, output_, hardware_mode(), &format);
  // Test-only returns right after parsing, before the busy check, so a type can be tested while
  // frames are in flight.
  if (FAILED(hr) || test_only) return hr;
  if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
  Com<IMFMediaType> copy;
  if (FAILED(hr = copy_media_type(pType, copy.put()))) return hr;
  input_type_ = std::move(copy);
  input_format_ = format;
  // Closing makes the next open use the new input; in hardware mode this queues a reset for the
  // worker instead.
  close_encoder();
  // Only hardware mode asks the client for input at this point; the synchronous path waits to be
  // handed frames.
  if (hardware_mode()) request_input_if_ready();
  return S_OK;
}

// Answered while locked (documented exemption for encoders).
HRESULT EncoderTransform::SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                        DWORD dwFlags) {
  std::lock_guard lock(mutex_);
  // Checks shutdown only, not the unlock, so the output type can be set while an asynchronous
  // transform is still locked.
  if (shut_down_) return MF_E_SHUTDOWN;
  if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if ((dwFlags & ~DWORD{MFT_SET_TYPE_TEST_ONLY}) != 0) return E_INVALIDARG;
  const bool test_only = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
  if (pType == nullptr) {
    if (test_only) return S_OK;
    if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    // Clearing the output type also clears the input type, keeping the rule that no input type
    // exists without an output type.
    clear_input_type();
    output_type_.reset();
    output_ = OutputFormat{};
    return S_OK;
  }
  OutputFormat format;
  HRESULT hr = parse_output_type(pType, &format);
  if (FAILED(hr)) return hr;
  // Properties are overlaid before the check, so can_encode judges the settings the encoder would
  // actually open with.
  X264Settings settings = settings_for(format);
  apply_properties(properties_, &settings);
  // Size and rate as x264 takes them: even, within the largest level, nonzero.
  if (!can_encode(settings)) return MF_E_INVALIDMEDIATYPE;
  if (test_only) return S_OK;
  if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
  Com<IMFMediaType> copy;
  if (FAILED(hr = copy_media_type(pType, copy.put()))) return hr;
  // The header is attached to the copy before it becomes current; if that fails, the previous
  // output type stays in place.
  if (FAILED(hr = set_sequence_header(copy.get(), settings))) return hr;
  output_type_ = std::move(copy);
  output_ = format;
  // An input type of another size or rate no longer fits.
  InputFormat input_format = InputFormat::kNv12;
  // The existing input type is re-parsed against the new output and dropped if it no longer
  // matches; the parsed format itself is discarded.
  if (input_type_ &&
      FAILED(parse_input_type(input_type_.get(), output_, hardware_mode(), &input_format))) {
    clear_input_type();
  }
  // Always closed here, so the next open picks up the new format.
  close_encoder();
  return S_OK;
}

HRESULT EncoderTransform::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  if (!input_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return copy_media_type(input_type_.get(), ppType);
}

// Answered while locked (documented exemption for encoders).
HRESULT EncoderTransform::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return MF_E_SHUTDOWN;
  if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  // Properties set after the output type can change the parameter sets;
  // the header follows them.
  const X264Settings settings = current_settings();
  // Rebuilt only when the settings differ from those the header was built from; a failed rebuild
  // is ignored and the old header is returned.
  if (!(settings == header_settings_)) (void)set_sequence_header(output_type_.get(), settings);
  return copy_media_type(output_type_.get(), ppType);
}

// --- Status and messages ------------------------------------------------------------------------

HRESULT EncoderTransform::GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pdwFlags == nullptr) return E_POINTER;
  if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  // Software mode takes a frame only once every collected access unit is gone; hardware mode only
  // while input requests remain outstanding.
  const bool accepts = hardware_mode() ? input_requests_ > 0 : pending_outputs_.empty();
  *pdwFlags = accepts ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
  return S_OK;
}

HRESULT EncoderTransform::GetOutputStatus(DWORD* pdwFlags) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (pdwFlags == nullptr) return E_POINTER;
  if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  *pdwFlags = pending_outputs_.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
  return S_OK;
}

HRESULT EncoderTransform::SetOutputBounds(LONGLONG, LONGLONG) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT EncoderTransform::ProcessEvent(DWORD, IMFMediaEvent*) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) {
  std::unique_lock lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  // The asynchronous path receives the held lock; the synchronous path runs entirely under it.
  if (hardware_mode()) return async_process_message(eMessage, ulParam, lock);
  return sync_process_message(eMessage);
}

HRESULT EncoderTransform::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pSample == nullptr) return E_POINTER;
  // No input flags are accepted, so any nonzero value is refused.
  if (dwFlags != 0) return E_INVALIDARG;
  if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return hardware_mode() ? async_process_input(pSample) : sync_process_input(pSample);
}

HRESULT EncoderTransform::ProcessOutput(DWORD, DWORD cOutputBufferCount,
                                        MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus) {
  std::lock_guard lock(mutex_);
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (pOutputSamples == nullptr || pdwStatus == nullptr) return E_POINTER;
  // Exactly one output buffer, matching the single stream.
  if (cOutputBufferCount != kStreamCount) return E_INVALIDARG;
  *pdwStatus = 0;
  MFT_OUTPUT_DATA_BUFFER& output = pOutputSamples[0];
  if (output.dwStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  // The buffer status is cleared before the type check, so the caller never reads a stale value.
  output.dwStatus = 0;
  if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return hardware_mode() ? async_process_output(output) : sync_process_output(output);
}

// --- Synchronous data path ---------------------------------------------------------------------

HRESULT EncoderTransform::sync_process_message(MFT_MESSAGE_TYPE message) {
  switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH:
      // Flush discards collected output; the encoder is replaced only when x264 still holds
      // frames, so an idle encoder survives a flush.
      pending_outputs_.clear();
      // x264 cannot drop the frames it holds; a fresh encoder starts clean.
      if (encoder_.delayed_frames() > 0) close_encoder();
      return S_OK;
    // Drain moves every held frame's output into pending_outputs_, for ProcessOutput to hand out
    // one per call.
    case MFT_MESSAGE_COMMAND_DRAIN: return drain_encoder();
    case MFT_MESSAGE_SET_D3D_MANAGER:
      // Not Direct3D 11-aware (the software encoder's documentation lists no
      // MF_SA_D3D11_AWARE): such a transform "should return E_NOTIMPL" for
      // this message, and reads its input through the buffers' Lock.
      return E_NOTIMPL;
    // With both types set, the encoder opens here; otherwise the message is acknowledged and
    // sync_process_input opens it at the first frame.
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return types_set() ? open_encoder() : S_OK;
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
      // Frames x264 still holds are dropped with it; collected output stays.
      close_encoder();
      return S_OK;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
    // Every other message is refused with E_NOTIMPL unless it is one of the three acknowledged
    // codes.
    default: return is_acknowledged_notification(message) ? S_OK : E_NOTIMPL;
  }
}

HRESULT EncoderTransform::sync_process_input(IMFSample* sample) {
  // One access unit at a time: it must be collected before the next frame.
  if (!pending_outputs_.empty()) return MF_E_NOTACCEPTING;
  // Opens lazily, so a frame arriving without BEGIN_STREAMING still gets an encoder; an encoder
  // that is already open is reused.
  HRESULT hr = open_encoder();
  if (FAILED(hr)) return hr;

  Com<IMFMediaBuffer> buffer;
  if (FAILED(hr = sample->ConvertToContiguousBuffer(buffer.put()))) return hr;
  if (!buffer) return E_UNEXPECTED;
  BufferLock lock(buffer.get());
  if (FAILED(hr = lock.lock())) return hr;
  const VideoFormat& video = output_.video;
  const UINT64 row_bytes = packed_row_bytes(input_format_, video.width);
  const UINT64 needed = frame_bytes(input_format_, video.height, row_bytes);
  // Both the valid length and the capacity must cover a whole frame; a shorter buffer is refused
  // before any state changes.
  if (lock.data() == nullptr || lock.current_length() < needed || lock.max_length() < needed) {
    return MF_E_BUFFERTOOSMALL;
  }

  FrameTimes times;
  // Each accepted frame takes the next index; the encoder reports it back with each picture so
  // queue_outputs can find the frame's times.
  times.index = next_frame_index_++;
  LONGLONG value = 0;
  // Time and duration keep their FrameTimes defaults when the sample lacks them.
  if (SUCCEEDED(sample->GetSampleTime(&value))) times.time = value;
  if (SUCCEEDED(sample->GetSampleDuration(&value))) times.duration = value;
  // Recorded before encoding so queue_outputs, called right after, can match a picture coded from
  // this very frame.
  frames_in_encoder_.push_back(times);

  const X264Settings settings = current_settings();
  // Any settings change, not only a dynamic property, triggers a reconfigure; its result is
  // ignored and encoding continues either way.
  if (!(settings == encoder_.settings())) (void)encoder_.reconfigure(settings);
  const PictureView picture = picture_of(input_format_, lock.data(), video.width, video.height,
                                         static_cast<std::uint32_t>(row_bytes), &scratch_);
  std::vector<EncodedPicture> coded;
  // The key-frame request rides on this frame; a failed encode removes the frame's times again and
  // leaves the request pending.
  if (!encoder_.encode(picture, times.index, properties_.key_frame_requested, &coded)) {
    frames_in_encoder_.pop_back();
    return E_FAIL;
  }
  properties_.key_frame_requested = false;
  // Zero or more access units may come out, since x264 can delay frames; each is paired with its
  // frame's times.
  queue_outputs(std::move(coded), &pending_outputs_);
  return S_OK;
}

HRESULT EncoderTransform::sync_process_output(MFT_OUTPUT_DATA_BUFFER& output) {
  if (pending_outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
  // This transform does not provide samples.
  if (output.pSample == nullptr) return E_INVALIDARG;
  const HRESULT hr = write_access_unit(pending_outputs_.front(), output.pSample);
  if (FAILED(hr)) return hr;  // the access unit stays for another try
  pending_outputs_.pop_front();
  // INCOMPLETE tells the caller to call again: after a drain with three units waiting, the first
  // two calls set it and the third returns plain S_OK.
  if (!pending_outputs_.empty()) output.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
  return S_OK;
}

HRESULT EncoderTransform::open_encoder() {
  if (encoder_.is_open()) return S_OK;
  // Times from an earlier session are discarded only when a fresh encoder opens.
  frames_in_encoder_.clear();
  return encoder_.open(current_settings()) ? S_OK : E_FAIL;
}

void EncoderTransform::close_encoder() {
  if (hardware_mode()) {
    // The worker owns the asynchronous mode's encoder: it closes it in turn.
    if (!worker_.joinable()) return;
    // The reset is queued behind earlier work, so the worker runs it after everything already
    // queued.
    WorkItem item;
    item.kind = WorkItem::Kind::kResetEncoder;
    work_.push_back(std::move(item));
    work_ready_.notify_one();
    return;
  }
  encoder_.close();
  // The times go too, since frames held by the closed encoder will never come out.
  frames_in_encoder_.clear();
}

HRESULT EncoderTransform::drain_encoder() {
  // Draining a closed encoder is a successful no-op.
  if (!encoder_.is_open()) return S_OK;
  std::vector<EncodedPicture> coded;
  const bool flushed = encoder_.flush(&coded);
  // Whatever the flush produced is queued even when it reports failure; the times of frames it did
  // not return are then dropped.
  queue_outputs(std::move(coded), &pending_outputs_);
  frames_in_encoder_.clear();
  return flushed ? S_OK : E_FAIL;
}

// Pairs each access unit with the times of the frame it codes.
void EncoderTransform::queue_outputs(std::vector<EncodedPicture> coded,
                                     std::deque<PendingOutput>* into) {
  for (EncodedPicture& picture : coded) {
    PendingOutput pending;
    // Linear search by index: with frames 5, 6 and 7 inside and picture 6 coming out first, it
    // takes frame 6's times and leaves 5 and 7 for later.
    for (auto it = frames_in_encoder_.begin(); it != frames_in_encoder_.end(); ++it) {
      if (it->index == picture.frame_index) {
        pending.time = it->time;
        pending.duration = it->duration;
        frames_in_encoder_.erase(it);
        break;
      }
    }
    // A picture whose index is not found keeps the default time and duration.
    pending.picture = std::move(picture);
    into->push_back(std::move(pending));
  }
}

// --- ICodecAPI ----------------------------------------------------------------------------------
//
// A property outside the documented set is refused with E_INVALIDARG, the
// code ICodecAPI::SetValue documents for "invalid property GUID or value";
// IsSupported and IsModifiable answer E_NOTIMPL, the documented preferred
// code for a property the codec does not support.

HRESULT EncoderTransform::IsSupported(const GUID* Api) {
  if (Api == nullptr) return E_POINTER;
  // Support depends on mode: the common low-latency GUID is known only in hardware mode.
  return find_codec_property(*Api, hardware_mode()) ? S_OK : E_NOTIMPL;
}

HRESULT EncoderTransform::IsModifiable(const GUID* Api) {
  if (Api == nullptr) return E_POINTER;
  // Gives the same answer as IsSupported, so every supported property is reported as settable.
  return find_codec_property(*Api, hardware_mode()) ? S_OK : E_NOTIMPL;
}

HRESULT EncoderTransform::GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) {
  return E_NOTIMPL;
}

HRESULT EncoderTransform::GetParameterValues(const GUID*, VARIANT**, ULONG*) { return E_NOTIMPL; }

HRESULT EncoderTransform::GetDefaultValue(const GUID* Api, VARIANT* Value) {
  if (Api == nullptr || Value == nullptr) return E_POINTER;
  const std::optional<CodecProperty> property = find_codec_property(*Api, hardware_mode());
  if (!property) return E_INVALIDARG;
  // Reads a fresh CodecProperties, so it reports the initial member values, such as quality 70,
  // and needs no lock.
  get_property(CodecProperties{}, *property, Value);
  return S_OK;
}

HRESULT EncoderTransform::GetValue(const GUID* Api, VARIANT* Value) {
  if (Api == nullptr || Value == nullptr) return E_POINTER;
  const std::optional<CodecProperty> property = find_codec_property(*Api, hardware_mode());
  // The GUID is resolved before taking the mutex, since only the fixed mode is consulted; an
  // unknown one gives E_INVALIDARG, unlike IsSupported's E_NOTIMPL.
  if (!property) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  get_property(properties_, *property, Value);
  return S_OK;
}

HRESULT EncoderTransform::SetValue(const GUID* Api, VARIANT* Value) {
  if (Api == nullptr || Value == nullptr) return E_POINTER;
  const std::optional<CodecProperty> property = find_codec_property(*Api, hardware_mode());
  if (!property) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // Only the stored value changes here. It reaches x264 through current_settings, at the next open
  // or, in software mode, at the next frame's reconfigure.
  return set_property(properties_, *property, *Value);
}

HRESULT EncoderTransform::RegisterForEvent(const GUID*, LONG_PTR) { return E_NOTIMPL; }

HRESULT EncoderTransform::UnregisterForEvent(const GUID*) { return E_NOTIMPL; }

HRESULT EncoderTransform::SetAllDefaults() {
  std::lock_guard lock(mutex_);
  // Resets everything, including a pending key-frame request and an encode QP that overrode the
  // quality level.
  properties_ = CodecProperties{};
  return S_OK;
}

HRESULT EncoderTransform::SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) {
  return E_NOTIMPL;
}

HRESULT EncoderTransform::SetAllDefaultsWithNotify(GUID**, ULONG*) { return E_NOTIMPL; }

HRESULT EncoderTransform::GetAllSettings(IStream*) { return E_NOTIMPL; }

HRESULT EncoderTransform::SetAllSettings(IStream*) { return E_NOTIMPL; }

HRESULT EncoderTransform::SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) { return E_NOTIMPL; }

// --- Creation -----------------------------------------------------------------------------------

HRESULT create_h264_encoder_transform(const TransformOptions& options, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* transform = new (std::nothrow) EncoderTransform(options);
  if (transform == nullptr) return E_OUTOFMEMORY;
  // initialize runs before QueryInterface, so a failed setup never hands out the object.
  HRESULT hr = transform->initialize();
  if (SUCCEEDED(hr)) hr = static_cast<IMFTransform*>(transform)->QueryInterface(riid, out);
  // Drops the creator's starting reference: on success the caller holds the only one, from
  // QueryInterface, and on failure the object is deleted here.
  static_cast<IMFTransform*>(transform)->Release();
  return hr;
}

}  // namespace x264_mft
