// IMFTransform, the interface of every Media Foundation transform (the
// H.264 encoders among them), with its structures, messages and flags.
#pragma once

#include "winapi/mf/mf_objects.hpp"

// Filled by GetInputStreamInfo; input samples should meet the size and alignment it gives.
struct MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;  // 100-ns units
  DWORD dwFlags;           // MFT_INPUT_STREAM_*
  DWORD cbSize;            // bytes of one input buffer, 0 if not fixed
  DWORD cbMaxLookahead;    // bytes
  DWORD cbAlignment;       // bytes
};

struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;      // MFT_OUTPUT_STREAM_*
  // Ignored when the transform provides its own output samples
  // (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES).
  DWORD cbSize;       // bytes an output buffer needs at least
  DWORD cbAlignment;  // bytes
};

// One entry per output stream in the array passed to ProcessOutput.
struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  // Null when the transform provides samples; the transform then fills it, and the caller releases
  // it.
  IMFSample* pSample;      // the caller's sample, or the one the transform provides
  DWORD dwStatus;          // MFT_OUTPUT_DATA_BUFFER_*
  IMFCollection* pEvents;  // events the transform hands out; the caller releases them
};
using PMFT_OUTPUT_DATA_BUFFER = MFT_OUTPUT_DATA_BUFFER*;

// A major type and subtype pair that identifies one media format.
struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

// Values with the 0x10000000 bit set are notifications; the others are commands whose argument
// travels in ProcessMessage's ulParam.
enum MFT_MESSAGE_TYPE {
  MFT_MESSAGE_COMMAND_FLUSH = 0x00000000,
  // The transform gives out all remaining output; an asynchronous one then sends
  // METransformDrainComplete.
  MFT_MESSAGE_COMMAND_DRAIN = 0x00000001,
  // ulParam carries an IUnknown pointer to the device manager, or 0 to go back to system memory.
  MFT_MESSAGE_SET_D3D_MANAGER = 0x00000002,
  MFT_MESSAGE_DROP_SAMPLES = 0x00000003,
  MFT_MESSAGE_COMMAND_TICK = 0x00000004,
  // Sent before the first input so the transform can allocate its resources.
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
  MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES = 0x10000004,
  MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES = 0x10000005,
  MFT_MESSAGE_NOTIFY_EVENT = 0x10000006,
  MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE = 0x10000007,
  MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM = 0x10000008,
  MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
};

// MFT_INPUT_STREAM_INFO::dwFlags
inline constexpr DWORD MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr DWORD MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr DWORD MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
inline constexpr DWORD MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8;
inline constexpr DWORD MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100;
inline constexpr DWORD MFT_INPUT_STREAM_REMOVABLE = 0x200;
inline constexpr DWORD MFT_INPUT_STREAM_OPTIONAL = 0x400;
inline constexpr DWORD MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800;

// MFT_OUTPUT_STREAM_INFO::dwFlags
inline constexpr DWORD MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr DWORD MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr DWORD MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
inline constexpr DWORD MFT_OUTPUT_STREAM_DISCARDABLE = 0x8;
inline constexpr DWORD MFT_OUTPUT_STREAM_OPTIONAL = 0x10;
// PROVIDES means the transform always allocates output samples; CAN_PROVIDE means it will when the
// caller passes a null pSample.
inline constexpr DWORD MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
inline constexpr DWORD MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200;
inline constexpr DWORD MFT_OUTPUT_STREAM_LAZY_READ = 0x400;
inline constexpr DWORD MFT_OUTPUT_STREAM_REMOVABLE = 0x800;

// MFT_OUTPUT_DATA_BUFFER::dwStatus
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x01000000;
// The output type changed; the caller reads the new type with GetOutputCurrentType before going
// on.
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100;
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200;
// 0x300 is 0x100 combined with 0x200, so a bitwise test for FORMAT_CHANGE or STREAM_END is also
// true for this value; it has to be compared whole.
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300;

// GetInputStatus / GetOutputStatus
inline constexpr DWORD MFT_INPUT_STATUS_ACCEPT_DATA = 0x1;
inline constexpr DWORD MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1;

// SetInputType / SetOutputType dwFlags
inline constexpr DWORD MFT_SET_TYPE_TEST_ONLY = 0x1;

// ProcessOutput dwFlags and *pdwStatus
inline constexpr DWORD MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;
inline constexpr DWORD MFT_PROCESS_OUTPUT_REGENERATE_LAST_OUTPUT = 0x2;
// The transform added output streams, and the caller has to query the streams again.
inline constexpr DWORD MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x100;

// A synchronous caller sets the types, sends MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, and then feeds
// ProcessInput until MF_E_NOTACCEPTING. It then drains ProcessOutput until
// MF_E_TRANSFORM_NEED_MORE_INPUT. Asynchronous transforms drive the same calls through the
// METransform events of their event generator instead.
struct IMFTransform : IUnknown {
  // The minimum and maximum counts of input and output streams; equal bounds mean fixed streams.
  virtual HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                                    DWORD* pdwOutputMinimum,
                                                    DWORD* pdwOutputMaximum) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams,
                                                   DWORD* pcOutputStreams) = 0;
  // E_NOTIMPL from a transform whose stream identifiers are 0, 1, ...
  virtual HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs,
                                                 DWORD dwOutputIDArraySize,
                                                 DWORD* pdwOutputIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamID,
                                                       MFT_INPUT_STREAM_INFO* pStreamInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                        MFT_OUTPUT_STREAM_INFO* pStreamInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** pAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD dwInputStreamID,
                                                             IMFAttributes** pAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                                              IMFAttributes** pAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD dwStreamID) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                          IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD dwOutputStreamID,
                                                           DWORD dwTypeIndex,
                                                           IMFMediaType** ppType) = 0;
  // A null pType clears the stream's type.
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamID, IMFMediaType* pType,
                                                 DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                                  DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamID,
                                                        IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamID,
                                                         IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* pdwFlags) = 0;
  // Bounds in 100-ns units.
  virtual HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG hnsLowerBound,
                                                    LONGLONG hnsUpperBound) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE eMessage,
                                                   ULONG_PTR ulParam) = 0;
  // Returns MF_E_NOTACCEPTING while output is still waiting to be collected.
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                                 DWORD dwFlags) = 0;
  // Fills one MFT_OUTPUT_DATA_BUFFER per output stream; *pdwStatus receives
  // MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS.
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                                  MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                                  DWORD* pdwStatus) = 0;
};
WINAPI_INTERFACE(IMFTransform, IUnknown, 0xBF94C121, 0x5B05, 0x4E6F, 0x80, 0x00, 0xBA, 0x59, 0x89,
                 0x61, 0x41, 0x4D)
