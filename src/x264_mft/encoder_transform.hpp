// The transform object behind create_h264_encoder_transform. Its state is
// guarded by one mutex, so that callers may use it from any thread as the
// platform's objects are used; in asynchronous mode a worker thread encodes
// and takes the same mutex only to take work and hand results out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/codec_properties.hpp"
#include "x264_mft/com_base.hpp"
#include "x264_mft/frame_conversion.hpp"
#include "x264_mft/h264_encoder_transform.hpp"
#include "x264_mft/media_type_rules.hpp"
#include "x264_mft/sample_io.hpp"
#include "x264_mft/texture_reader.hpp"
#include "x264_mft/x264_frame_encoder.hpp"

namespace x264_mft {

template <class T>
using Com = platform_error::ComPtr<T>;

// Work for the asynchronous mode's thread, in submission order.
struct WorkItem {
  enum class Kind { kFrame, kDrain, kMarker, kResetEncoder };
  Kind kind = Kind::kFrame;
  Com<IMFSample> sample;              // kFrame: released once read
  Com<IMFDXGIDeviceManager> manager;  // kFrame: the device manager at submission, if any
  InputFormat format = InputFormat::kNv12;
  X264Settings settings;  // kFrame: types and properties at submission
  bool force_idr = false;
  FrameTimes times;
  ULONG_PTR marker = 0;          // kMarker: the message's parameter
  std::uint64_t generation = 0;  // flushes before this item
};

// Resource release and reacquisition and in-band event notifications (by
// their published values: older SDK headers lack the names) change nothing
// here and are acknowledged, as a transform may for messages it ignores.
bool is_acknowledged_notification(MFT_MESSAGE_TYPE message);

class EncoderTransform final
    : public ComBase<IMFTransform, ICodecAPI, IMFMediaEventGenerator, IMFShutdown> {
 public:
  explicit EncoderTransform(const TransformOptions& options);
  HRESULT initialize();

  // --- IMFTransform ---
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                            DWORD* pdwOutputMinimum,
                                            DWORD* pdwOutputMaximum) override;
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs,
                                         DWORD dwOutputIDArraySize, DWORD* pdwOutputIDs) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamID,
                                               MFT_INPUT_STREAM_INFO* pStreamInfo) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                MFT_OUTPUT_STREAM_INFO* pStreamInfo) override;
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** pAttributes) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD dwInputStreamID,
                                                     IMFAttributes** pAttributes) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                                      IMFAttributes** pAttributes) override;
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD dwStreamID) override;
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) override;
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                  IMFMediaType** ppType) override;
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                   IMFMediaType** ppType) override;
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamID, IMFMediaType* pType,
                                         DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                          DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamID,
                                                IMFMediaType** ppType) override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamID,
                                                 IMFMediaType** ppType) override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override;
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* pdwFlags) override;
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG hnsLowerBound,
                                            LONGLONG hnsUpperBound) override;
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override;
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                         DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                          MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                          DWORD* pdwStatus) override;

  // --- ICodecAPI ---
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* Api) override;
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* Api) override;
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID* Api, VARIANT* ValueMin, VARIANT* ValueMax,
                                              VARIANT* SteppingDelta) override;
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID* Api, VARIANT** Values,
                                               ULONG* ValuesCount) override;
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID* Api, VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* Api, VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* Api, VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID* Api, LONG_PTR userData) override;
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID* Api) override;
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override;
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID* Api, VARIANT* Value, GUID** ChangedParam,
                                               ULONG* ChangedParamCount) override;
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID** ChangedParam,
                                                     ULONG* ChangedParamCount) override;
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream* pStream) override;
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream* pStream) override;
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream* pStream, GUID** ChangedParam,
                                                     ULONG* ChangedParamCount) override;

  // --- IMFMediaEventGenerator (asynchronous mode) ---
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) override;

  // --- IMFShutdown (asynchronous mode) ---
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) override;

 protected:
  bool exposes(REFIID riid) const override;

 private:
  ~EncoderTransform() override;

  bool hardware_mode() const { return options_.asynchronous; }
  bool types_set() const { return output_type_ && input_type_; }
  // MF_E_TRANSFORM_ASYNC_LOCKED until the client set MF_TRANSFORM_ASYNC_UNLOCK,
  // MF_E_SHUTDOWN after Shutdown; S_OK otherwise (and always for a
  // synchronous transform).
  HRESULT usable() const;
  X264Settings current_settings() const;
  // Frames inside the transform that a type change would lose.
  bool busy() const;
  HRESULT set_sequence_header(IMFMediaType* type, const X264Settings& settings);
  void clear_input_type();

  // Synchronous data path (encoder_transform.cpp).
  HRESULT sync_process_message(MFT_MESSAGE_TYPE message);
  HRESULT sync_process_input(IMFSample* sample);
  HRESULT sync_process_output(MFT_OUTPUT_DATA_BUFFER& output);
  HRESULT open_encoder();
  void close_encoder();
  HRESULT drain_encoder();
  void queue_outputs(std::vector<EncodedPicture> coded, std::deque<PendingOutput>* into);

  // Asynchronous data path (async_pipeline.cpp).
  HRESULT async_process_message(MFT_MESSAGE_TYPE message, ULONG_PTR param,
                                std::unique_lock<std::mutex>& lock);
  HRESULT async_process_input(IMFSample* sample);
  HRESULT async_process_output(MFT_OUTPUT_DATA_BUFFER& output);
  void start_worker();
  void stop_worker(std::unique_lock<std::mutex>& lock);
  void flush_pipeline(std::unique_lock<std::mutex>& lock);
  void worker_loop();
  void run_frame(WorkItem& item);
  void run_drain(const WorkItem& item);
  void run_marker(const WorkItem& item);
  HRESULT read_frame(WorkItem& item);
  bool prepare_encoder(const X264Settings& settings);
  void publish_outputs(std::vector<EncodedPicture> coded, std::uint64_t generation,
                       bool announce_all);
  void request_input_if_ready();
  void queue_event(MediaEventType type, HRESULT status, std::uint64_t value);

  const TransformOptions options_;
  Com<IMFAttributes> attributes_;   // the transform's own store
  Com<IMFMediaEventQueue> events_;  // asynchronous mode only

  mutable std::mutex mutex_;
  Com<IMFMediaType> output_type_;  // a copy of the type the caller set
  OutputFormat output_;            // what output_type_ says
  X264Settings header_settings_;   // what its MF_MT_MPEG_SEQUENCE_HEADER was made for
  Com<IMFMediaType> input_type_;   // a copy of the type the caller set
  InputFormat input_format_ = InputFormat::kNv12;
  CodecProperties properties_;
  std::deque<PendingOutput> pending_outputs_;  // coded, announced, not yet collected
  bool shut_down_ = false;

  // Synchronous mode: the encoder runs on the caller's thread, under mutex_.
  // Asynchronous mode: only the worker thread touches these four.
  X264FrameEncoder encoder_;
  std::deque<FrameTimes> frames_in_encoder_;  // taken in, not yet coded
  std::vector<std::uint8_t> scratch_;         // converted pictures
  std::int64_t next_frame_index_ = 0;

  // Asynchronous mode, under mutex_.
  Com<IMFDXGIDeviceManager> device_manager_;
  std::uint32_t pipeline_depth_ = kDefaultPipelineDepth;
  bool started_ = false;                    // START_OF_STREAM seen, no end, flush or drain since
  bool draining_ = false;                   // a drain is running
  std::uint32_t input_requests_ = 0;        // METransformNeedInput not yet answered
  std::uint32_t unread_inputs_ = 0;         // samples taken, not yet read by the worker
  std::deque<PendingOutput> held_outputs_;  // coded, held back by the pipeline depth
  std::uint64_t generation_ = 0;            // flushes so far
  std::deque<WorkItem> work_;
  bool worker_busy_ = false;
  bool worker_stopping_ = false;
  std::condition_variable work_ready_;
  std::condition_variable worker_idle_;
  std::thread worker_;

  // Asynchronous mode, worker thread only.
  TextureReader texture_reader_;
  std::vector<std::uint8_t> frame_bytes_;  // the frame as read, packed rows
};

}  // namespace x264_mft
