// The asynchronous mode: events, the worker thread that reads and encodes
// the frames, the pipeline depth, drain, flush, markers and shutdown, as the
// platform documents asynchronous MFTs ("Asynchronous MFTs").
//
// Input requests: one METransformNeedInput is outstanding at a time, raised
// once the worker has read (and released) every sample it was given and
// the client has collected every announced access unit. So at most one
// sample waits unread, whatever the depth: a client cycling through a few
// input textures never has one overwritten before it was read.
//
// Depth: the access unit of a frame is announced (METransformHaveOutput)
// once `depth` frames have been encoded since the last announcement, so a
// depth of 3 takes three frames in before the first output; a drain or a
// marker hands out the rest.
#include "x264_mft/encoder_transform.hpp"

#include <utility>

namespace x264_mft {

namespace {

constexpr DWORD kStreamId = 0;
// Events carry no extended type.
constexpr GUID kNoExtendedType = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

// --- Events -------------------------------------------------------------------------------------

// Input, output and drain events carry the stream identifier (VT_UI4), a
// marker the client's value (VT_UI8), an error nothing.
void EncoderTransform::queue_event(MediaEventType type, HRESULT status, std::uint64_t value) {
  PROPVARIANT event_value;
  PropVariantInit(&event_value);
  if (type == METransformMarker) {
    event_value.vt = VT_UI8;
    event_value.uhVal.QuadPart = value;
  } else if (type != MEError) {
    event_value.vt = VT_UI4;
    event_value.ulVal = static_cast<ULONG>(value);
  }
  (void)events_->QueueEventParamVar(type, kNoExtendedType, status, &event_value);
}

void EncoderTransform::request_input_if_ready() {
  if (!started_ || draining_ || shut_down_ || !types_set()) return;
  if (input_requests_ > 0 || unread_inputs_ > 0 || !pending_outputs_.empty()) return;
  ++input_requests_;
  queue_event(METransformNeedInput, S_OK, kStreamId);
}

HRESULT EncoderTransform::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  if (!events_) return E_NOINTERFACE;
  return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT EncoderTransform::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  if (!events_) return E_NOINTERFACE;
  return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT EncoderTransform::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  if (!events_) return E_NOINTERFACE;
  return events_->EndGetEvent(pResult, ppEvent);
}

HRESULT EncoderTransform::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                     const PROPVARIANT* pvValue) {
  if (!events_) return E_NOINTERFACE;
  return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

// --- Shutdown -----------------------------------------------------------------------------------

// The documentation: Shutdown shuts the event queue down; the client must
// not use the transform afterwards (every call answers MF_E_SHUTDOWN).
HRESULT EncoderTransform::Shutdown() {
  if (!events_) return E_NOINTERFACE;
  std::unique_lock lock(mutex_);
  if (shut_down_) return S_OK;
  shut_down_ = true;
  started_ = false;
  stop_worker(lock);
  held_outputs_.clear();
  pending_outputs_.clear();
  device_manager_.reset();
  lock.unlock();
  texture_reader_.reset();
  encoder_.close();
  return events_->Shutdown();
}

HRESULT EncoderTransform::GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) {
  if (pStatus == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!shut_down_) return MF_E_INVALIDREQUEST;
  *pStatus = MFSHUTDOWN_COMPLETED;
  return S_OK;
}

// --- Messages -----------------------------------------------------------------------------------

HRESULT EncoderTransform::async_process_message(MFT_MESSAGE_TYPE message, ULONG_PTR param,
                                                std::unique_lock<std::mutex>& lock) {
  switch (message) {
    case MFT_MESSAGE_SET_D3D_MANAGER: {
      // A null parameter takes the manager away.
      if (param == 0) {
        device_manager_.reset();
        return S_OK;
      }
      Com<IMFDXGIDeviceManager> manager;
      const HRESULT hr = reinterpret_cast<IUnknown*>(param)->QueryInterface(
          __uuidof(IMFDXGIDeviceManager), manager.put_void());
      if (FAILED(hr)) return hr;
      if (!manager) return E_NOINTERFACE;
      device_manager_ = std::move(manager);
      return S_OK;
    }
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: {
      UINT32 depth = pipeline_depth_;
      if (SUCCEEDED(attributes_->GetUINT32(X264MFT_PIPELINE_DEPTH, &depth)) &&
          (depth == 0 || depth > kMaxPipelineDepth)) {
        return E_INVALIDARG;
      }
      pipeline_depth_ = depth;
      start_worker();
      return S_OK;
    }
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
      start_worker();
      started_ = true;
      draining_ = false;
      request_input_if_ready();
      return S_OK;
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
      // Pending requests are forgotten, and none is raised until the next
      // START_OF_STREAM.
      started_ = false;
      input_requests_ = 0;
      return S_OK;
    case MFT_MESSAGE_NOTIFY_END_STREAMING: close_encoder(); return S_OK;
    case MFT_MESSAGE_COMMAND_FLUSH: flush_pipeline(lock); return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN: {
      // No input requests while draining, nor after it until START_OF_STREAM.
      start_worker();
      draining_ = true;
      input_requests_ = 0;
      WorkItem item;
      item.kind = WorkItem::Kind::kDrain;
      item.generation = generation_;
      work_.push_back(std::move(item));
      work_ready_.notify_one();
      return S_OK;
    }
    case MFT_MESSAGE_COMMAND_MARKER: {
      start_worker();
      WorkItem item;
      item.kind = WorkItem::Kind::kMarker;
      item.marker = param;
      item.generation = generation_;
      work_.push_back(std::move(item));
      work_ready_.notify_one();
      return S_OK;
    }
    default: return is_acknowledged_notification(message) ? S_OK : E_NOTIMPL;
  }
}

// Drops every sample and access unit the transform holds; frames x264 holds
// go with a fresh encoder. The frame the worker is busy with is waited for,
// so that no sample is still held when the call returns.
void EncoderTransform::flush_pipeline(std::unique_lock<std::mutex>& lock) {
  std::deque<WorkItem> dropped;
  dropped.swap(work_);
  for (const WorkItem& item : dropped) {
    if (item.kind == WorkItem::Kind::kFrame && unread_inputs_ > 0) --unread_inputs_;
  }
  ++generation_;
  worker_idle_.wait(lock, [this] { return !worker_busy_; });
  held_outputs_.clear();
  pending_outputs_.clear();
  input_requests_ = 0;
  started_ = false;
  draining_ = false;
  close_encoder();
}

// --- Data ---------------------------------------------------------------------------------------

HRESULT EncoderTransform::async_process_input(IMFSample* sample) {
  // Only in answer to an input request, between START_OF_STREAM and the end.
  if (!started_ || draining_ || input_requests_ == 0) return MF_E_NOTACCEPTING;
  --input_requests_;
  ++unread_inputs_;
  WorkItem item;
  item.kind = WorkItem::Kind::kFrame;
  item.sample = Com<IMFSample>::copy_of(sample);
  item.manager = device_manager_;
  item.format = input_format_;
  item.settings = current_settings();
  item.force_idr = properties_.key_frame_requested;
  properties_.key_frame_requested = false;
  item.times.index = next_frame_index_++;
  LONGLONG value = 0;
  if (SUCCEEDED(sample->GetSampleTime(&value))) item.times.time = value;
  if (SUCCEEDED(sample->GetSampleDuration(&value))) item.times.duration = value;
  item.generation = generation_;
  work_.push_back(std::move(item));
  work_ready_.notify_one();
  return S_OK;
}

// The documentation: ProcessOutput at any time but after METransformHaveOutput
// answers E_UNEXPECTED, never MF_E_TRANSFORM_NEED_MORE_INPUT.
HRESULT EncoderTransform::async_process_output(MFT_OUTPUT_DATA_BUFFER& output) {
  if (pending_outputs_.empty()) return E_UNEXPECTED;
  // The transform provides the samples (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES).
  if (output.pSample != nullptr) return E_INVALIDARG;
  Com<IMFSample> sample;
  const HRESULT hr = make_output_sample(pending_outputs_.front(), sample.put());
  if (FAILED(hr)) return hr;  // the access unit stays for another try
  pending_outputs_.pop_front();
  output.pSample = sample.detach();
  request_input_if_ready();
  return S_OK;
}

// --- Worker thread ------------------------------------------------------------------------------

void EncoderTransform::start_worker() {
  if (worker_.joinable() || shut_down_) return;
  worker_stopping_ = false;
  worker_ = std::thread([this] { worker_loop(); });
}

void EncoderTransform::stop_worker(std::unique_lock<std::mutex>& lock) {
  if (!worker_.joinable()) return;
  worker_stopping_ = true;
  work_ready_.notify_all();
  lock.unlock();
  worker_.join();
  lock.lock();
  // Samples still queued are released with their items.
  std::deque<WorkItem> dropped;
  dropped.swap(work_);
  unread_inputs_ = 0;
}

void EncoderTransform::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return worker_stopping_ || !work_.empty(); });
    if (worker_stopping_) return;
    WorkItem item = std::move(work_.front());
    work_.pop_front();
    worker_busy_ = true;
    lock.unlock();
    switch (item.kind) {
      case WorkItem::Kind::kFrame: run_frame(item); break;
      case WorkItem::Kind::kDrain: run_drain(item); break;
      case WorkItem::Kind::kMarker: run_marker(item); break;
      case WorkItem::Kind::kResetEncoder:
        encoder_.close();
        frames_in_encoder_.clear();
        break;
    }
    item = WorkItem{};
    lock.lock();
    worker_busy_ = false;
    worker_idle_.notify_all();
  }
}

// Reads the frame and lets the sample go before encoding it: the client may
// reuse the sample's surface as soon as the next input request comes.
void EncoderTransform::run_frame(WorkItem& item) {
  const HRESULT read = read_frame(item);
  {
    std::lock_guard lock(mutex_);
    if (unread_inputs_ > 0) --unread_inputs_;
    if (item.generation != generation_) return;  // flushed meanwhile
    if (FAILED(read)) queue_event(MEError, read, 0);
    request_input_if_ready();
  }
  if (FAILED(read)) return;

  bool encoded = prepare_encoder(item.settings);
  std::vector<EncodedPicture> coded;
  if (encoded) {
    frames_in_encoder_.push_back(item.times);
    const X264Settings& settings = item.settings;
    const PictureView picture = picture_of(
        item.format, frame_bytes_.data(), settings.width, settings.height,
        static_cast<std::uint32_t>(packed_row_bytes(item.format, settings.width)), &scratch_);
    encoded = encoder_.encode(picture, item.times.index, item.force_idr, &coded);
    if (!encoded) frames_in_encoder_.pop_back();
  }
  if (!encoded) {
    std::lock_guard lock(mutex_);
    if (item.generation == generation_) queue_event(MEError, E_FAIL, 0);
    return;
  }
  publish_outputs(std::move(coded), item.generation, false);
}

// A surface buffer is read through the device manager when the client gave
// one; any other buffer (and a surface without a manager) through Lock.
HRESULT EncoderTransform::read_frame(WorkItem& item) {
  const Com<IMFSample> sample = std::move(item.sample);
  DWORD buffer_count = 0;
  HRESULT hr = sample->GetBufferCount(&buffer_count);
  if (FAILED(hr)) return hr;
  if (buffer_count == 0) return E_INVALIDARG;
  Com<IMFMediaBuffer> buffer;
  hr = buffer_count == 1 ? sample->GetBufferByIndex(0, buffer.put())
                         : sample->ConvertToContiguousBuffer(buffer.put());
  if (FAILED(hr)) return hr;
  if (!buffer) return E_UNEXPECTED;

  const std::uint32_t width = item.settings.width;
  const std::uint32_t height = item.settings.height;
  if (item.manager) {
    Com<IMFDXGIBuffer> surface;
    if (SUCCEEDED(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), surface.put_void())) && surface) {
      return texture_reader_.read(item.manager.get(), surface.get(), item.format, width, height,
                                  &frame_bytes_);
    }
  }
  const std::uint64_t needed =
      frame_bytes(item.format, height, packed_row_bytes(item.format, width));
  BufferLock lock(buffer.get());
  if (FAILED(hr = lock.lock())) return hr;
  if (lock.data() == nullptr || lock.current_length() < needed) return MF_E_BUFFERTOOSMALL;
  frame_bytes_.assign(lock.data(), lock.data() + needed);
  return S_OK;
}

// Opens x264 at the first frame with the settings of that frame; later
// frames bring changed rates and quantizers along.
bool EncoderTransform::prepare_encoder(const X264Settings& settings) {
  if (!encoder_.is_open()) {
    frames_in_encoder_.clear();
    return encoder_.open(settings);
  }
  if (!(settings == encoder_.settings())) (void)encoder_.reconfigure(settings);
  return true;
}

void EncoderTransform::publish_outputs(std::vector<EncodedPicture> coded, std::uint64_t generation,
                                       bool announce_all) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  queue_outputs(std::move(coded), &held_outputs_);
  while (!held_outputs_.empty() && (announce_all || held_outputs_.size() >= pipeline_depth_)) {
    pending_outputs_.push_back(std::move(held_outputs_.front()));
    held_outputs_.pop_front();
    queue_event(METransformHaveOutput, S_OK, kStreamId);
  }
}

// The documentation: output for everything taken in, one
// METransformHaveOutput each, then METransformDrainComplete.
void EncoderTransform::run_drain(const WorkItem& item) {
  std::vector<EncodedPicture> coded;
  if (encoder_.is_open()) (void)encoder_.flush(&coded);
  frames_in_encoder_.clear();
  publish_outputs(std::move(coded), item.generation, true);
  std::lock_guard lock(mutex_);
  if (item.generation != generation_) return;
  draining_ = false;
  started_ = false;
  queue_event(METransformDrainComplete, S_OK, kStreamId);
}

// The documentation: as much output as the input allows, then
// METransformMarker after every METransformHaveOutput.
void EncoderTransform::run_marker(const WorkItem& item) {
  publish_outputs({}, item.generation, true);
  std::lock_guard lock(mutex_);
  if (item.generation != generation_) return;
  queue_event(METransformMarker, S_OK, item.marker);
}

}  // namespace x264_mft
