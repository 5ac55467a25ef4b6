/*
 * Implements a synchronous Media Foundation transform with one input and one output stream that
 * encodes uncompressed NV12 or I420 frames to H.264 through X264FrameEncoder, and answers
 * ICodecAPI for the encoder's properties. The output type must be set first; the input type is
 * then checked against its size and rate, and any accepted type change closes the encoder so that
 * it reopens with the new settings. ProcessInput copies one frame into x264, records its sample
 * times in frames_in_encoder_ under a running index, and queues the coded access units with those
 * times in pending_outputs_. ProcessOutput hands them out one per call into caller-provided
 * samples, and no new input is taken until that queue is empty. Draining flushes the frames x264
 * still holds into the same queue.
 */
#include "winapi/codecs/software_h264_encoder.hpp"

#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/codecs/codec_properties.hpp"
#include "winapi/codecs/x264_frame_encoder.hpp"
#include "winapi/com/com_api.hpp"
#include "winapi/com/com_object.hpp"
#include "winapi/com/com_ref.hpp"
#include "winapi/mf/codec_api.hpp"
#include "winapi/mf/mf_api.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::codecs {

namespace {

// The one input and the one output stream.
constexpr DWORD kStreamId = 0;
// Input types offered by GetInputAvailableType, in order of preference.
constexpr DWORD kInputTypeCount = 2;
// The transform's own attribute store holds nothing at first.
constexpr UINT32 kAttributeStoreSize = 4;

// Size and rate shared by both streams.
struct VideoFormat {
  UINT32 width = 0;           // pixels
  UINT32 height = 0;          // pixels
  UINT32 fps_numerator = 0;   // frames per second = numerator / denominator
  UINT32 fps_denominator = 0;
};

// The parsed output type: what settings_for turns into x264 settings together with the input
// layout and the codec properties.
struct OutputFormat {
  VideoFormat video;
  UINT32 bitrate = 0;  // bits per second
  H264Profile profile = H264Profile::kBaseline;
};

// Names a message for the seams log; the final return also covers values outside the listed
// enumerators.
std::string_view message_name(MFT_MESSAGE_TYPE message) {
  switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH: return "COMMAND_FLUSH";
    case MFT_MESSAGE_COMMAND_DRAIN: return "COMMAND_DRAIN";
    case MFT_MESSAGE_SET_D3D_MANAGER: return "SET_D3D_MANAGER";
    case MFT_MESSAGE_DROP_SAMPLES: return "DROP_SAMPLES";
    case MFT_MESSAGE_COMMAND_TICK: return "COMMAND_TICK";
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return "NOTIFY_BEGIN_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_STREAMING: return "NOTIFY_END_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return "NOTIFY_END_OF_STREAM";
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM: return "NOTIFY_START_OF_STREAM";
    case MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES: return "NOTIFY_RELEASE_RESOURCES";
    case MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES: return "NOTIFY_REACQUIRE_RESOURCES";
    case MFT_MESSAGE_NOTIFY_EVENT: return "NOTIFY_EVENT";
    case MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE: return "COMMAND_SET_OUTPUT_STREAM_STATE";
    case MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM: return "COMMAND_FLUSH_OUTPUT_STREAM";
    case MFT_MESSAGE_COMMAND_MARKER: return "COMMAND_MARKER";
  }
  return "unknown message";
}

// Maps the six property GUIDs the transform knows onto CodecProperty; nullopt for any other lets
// the ICodecAPI methods answer E_NOTIMPL.
std::optional<CodecProperty> codec_property(const GUID& api) {
  if (api == CODECAPI_AVLowLatencyMode) return CodecProperty::kLowLatencyMode;
  if (api == CODECAPI_AVEncCommonLowLatency) return CodecProperty::kCommonLowLatency;
  if (api == CODECAPI_AVEncCommonRateControlMode) return CodecProperty::kRateControlMode;
  if (api == CODECAPI_AVEncMPVDefaultBPictureCount) return CodecProperty::kDefaultBPictureCount;
  if (api == CODECAPI_AVEncMPVGOPSize) return CodecProperty::kGopSize;
  if (api == CODECAPI_AVEncVideoForceKeyFrame) return CodecProperty::kForceKeyFrame;
  return std::nullopt;
}

// False when the key is missing or holds another attribute type, as well as when it holds a
// different GUID, so absence counts as a mismatch.
bool has_guid(IMFMediaType* type, const GUID& key, const GUID& expected) {
  GUID value{};
  return SUCCEEDED(type->GetGUID(key, &value)) && value == expected;
}

// An interlace mode other than progressive is refused; none at all is taken
// as progressive.
bool is_progressive(IMFMediaType* type) {
  UINT32 mode = 0;
  return FAILED(type->GetUINT32(MF_MT_INTERLACE_MODE, &mode)) ||
         mode == MFVideoInterlace_Progressive;
}

std::optional<H264Profile> profile_of(IMFMediaType* type) {
  UINT32 profile = 0;
  // An output type without a profile is encoded as Baseline.
  if (FAILED(type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile))) return H264Profile::kBaseline;
  switch (profile) {
    case eAVEncH264VProfile_Base:
    case eAVEncH264VProfile_ConstrainedBase:  // what x264's Baseline is
      return H264Profile::kBaseline;
    case eAVEncH264VProfile_Main:
      return H264Profile::kMain;
    case eAVEncH264VProfile_High:
      return H264Profile::kHigh;
    // Any other profile value makes the type unacceptable rather than falling back to Baseline.
    default:
      return std::nullopt;
  }
}

// The same function serves the type check and the real open, so parse_output_type judges a type
// with the codec properties as they are at that moment, assuming the NV12 layout.
X264Settings settings_for(const OutputFormat& output, FrameLayout layout,
                          const CodecProperties& properties) {
  X264Settings settings;
  settings.width = output.video.width;
  settings.height = output.video.height;
  settings.fps_numerator = output.video.fps_numerator;
  settings.fps_denominator = output.video.fps_denominator;
  settings.bitrate = output.bitrate;
  settings.profile = output.profile;
  settings.rate_control = properties.rate_control;
  settings.gop_size = properties.gop_size;
  settings.b_frames = properties.b_picture_count;
  settings.layout = layout;
  return settings;
}

// Reads and checks an H.264 output type: MF_E_INVALIDMEDIATYPE for anything
// x264 cannot encode as asked.
HRESULT parse_output_type(IMFMediaType* type, const CodecProperties& properties,
                          OutputFormat* format) {
  // Major type, subtype and interlace mode are checked before the numbers, so the wrong kind of
  // type fails without reading them.
  if (!has_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video) ||
      !has_guid(type, MF_MT_SUBTYPE, MFVideoFormat_H264) || !is_progressive(type)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Parsed into a local so that format is written only once every check has passed; a failure
  // leaves the caller's value untouched.
  OutputFormat parsed;
  // Frame size, frame rate and a nonzero average bitrate are all required; any one missing makes
  // the whole type invalid.
  if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &parsed.video.width,
                                &parsed.video.height)) ||
      FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &parsed.video.fps_numerator,
                                 &parsed.video.fps_denominator)) ||
      FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &parsed.bitrate)) || parsed.bitrate == 0) {
    return MF_E_INVALIDMEDIATYPE;
  }
  const std::optional<H264Profile> profile = profile_of(type);
  if (!profile) return MF_E_INVALIDMEDIATYPE;
  parsed.profile = *profile;
  // Size and rate as x264 takes them: even, within the largest level, nonzero.
  if (!can_encode(settings_for(parsed, FrameLayout::kNv12, properties))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  *format = parsed;
  return S_OK;
}

// Reads and checks an uncompressed input type against the output type: the
// same size and (when given) the same rate, rows without padding.
HRESULT parse_input_type(IMFMediaType* type, const OutputFormat& output, FrameLayout* layout) {
  if (!has_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video) || !is_progressive(type)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  GUID subtype{};
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
  FrameLayout parsed_layout;
  // I420 and IYUV are both taken as the same planar layout; every other subtype, e.g. YUY2, is
  // refused.
  if (subtype == MFVideoFormat_NV12) {
    parsed_layout = FrameLayout::kNv12;
  } else if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) {
    parsed_layout = FrameLayout::kI420;
  } else {
    return MF_E_INVALIDMEDIATYPE;
  }
  UINT32 width = 0;
  UINT32 height = 0;
  // The size must match the output exactly; there is no scaling.
  if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
      width != output.video.width || height != output.video.height) {
    return MF_E_INVALIDMEDIATYPE;
  }
  UINT32 numerator = 0;
  UINT32 denominator = 0;
  // Rates are compared by cross-multiplying in 64 bits, so 60/2 matches 30/1 (60*1 == 30*2) and no
  // product of two 32-bit values overflows; an input without a rate is accepted.
  if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) &&
      UINT64{numerator} * output.video.fps_denominator !=
          UINT64{output.video.fps_numerator} * denominator) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Frames are read with rows of exactly `width` bytes, top row first.
  UINT32 stride = 0;
  // A missing stride is accepted; a negative (bottom-up) stride read as UINT32 never equals width,
  // so it is refused as well.
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && stride != width) {
    return MF_E_INVALIDMEDIATYPE;
  }
  *layout = parsed_layout;
  return S_OK;
}

// Hands out an independent copy, so later changes to the source or the copy do not reach each
// other; copy is written only on success.
HRESULT copy_media_type(IMFMediaType* source, IMFMediaType** copy) {
  ComRef<IMFMediaType> fresh;
  HRESULT hr = MFCreateMediaType(fresh.put());
  if (FAILED(hr)) return hr;
  // A success without an object is reported as E_UNEXPECTED rather than handed on as a null type.
  if (!fresh) return E_UNEXPECTED;
  hr = source->CopyAllItems(fresh.get());
  if (FAILED(hr)) return hr;
  *copy = fresh.detach();
  return S_OK;
}

// Clamps a 64-bit byte count into the DWORD fields of stream info and media types; e.g.
// 0x100000000 becomes 0xFFFFFFFF.
DWORD saturate_to_dword(UINT64 value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

// One access unit waiting for ProcessOutput, with the times of the frame it codes.
struct PendingOutput {
  EncodedPicture picture;
  std::optional<LONGLONG> time;      // 100-ns units
  std::optional<LONGLONG> duration;  // 100-ns units
};

// Times of a frame x264 holds, found again by its index when it comes out.
struct FrameTimes {
  // Matched against EncodedPicture::frame_index in queue_outputs.
  std::int64_t index = 0;
  std::optional<LONGLONG> time;      // 100-ns units
  std::optional<LONGLONG> duration;  // 100-ns units
};

class SoftwareH264Encoder final : public ComObject<IMFTransform, ICodecAPI> {
 public:
  // Must succeed before the object is handed out: GetAttributes uses attributes_ without checking
  // it.
  HRESULT initialize() {
    HRESULT hr = MFCreateAttributes(attributes_.put(), kAttributeStoreSize);
    if (FAILED(hr)) return hr;
    return attributes_ ? S_OK : E_UNEXPECTED;
  }

  // --- IMFTransform: streams -------------------------------------------------

  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                            DWORD* pdwOutputMinimum,
                                            DWORD* pdwOutputMaximum) override {
    WINAPI_ENTER("IMFTransform::GetStreamLimits");
    // Exactly one input and one output stream, so each minimum and maximum is 1.
    if (pdwInputMinimum == nullptr || pdwInputMaximum == nullptr || pdwOutputMinimum == nullptr ||
        pdwOutputMaximum == nullptr) {
      return E_POINTER;
    }
    *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams,
                                           DWORD* pcOutputStreams) override {
    WINAPI_ENTER("IMFTransform::GetStreamCount");
    if (pcInputStreams == nullptr || pcOutputStreams == nullptr) return E_POINTER;
    *pcInputStreams = *pcOutputStreams = 1;
    return S_OK;
  }

  // Fixed streams, numbered from 0.
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
    WINAPI_ENTER("IMFTransform::GetStreamIDs");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamID,
                                               MFT_INPUT_STREAM_INFO* pStreamInfo) override {
    WINAPI_ENTER("IMFTransform::GetInputStreamInfo");
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (pStreamInfo == nullptr) return E_POINTER;
    pStreamInfo->hnsMaxLatency = 0;
    // x264 copies the frame during ProcessInput; the sample is not kept.
    pStreamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES |
                           MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                           MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_INPUT_STREAM_DOES_NOT_ADDREF;
    // The input size is one whole frame at the output's size as yuv420_frame_bytes gives it, known
    // only once an input type is set; 0 before that.
    pStreamInfo->cbSize =
        input_type_ ? saturate_to_dword(yuv420_frame_bytes(output_.video.width,
                                                           output_.video.height))
                    : 0;
    pStreamInfo->cbMaxLookahead = 0;
    pStreamInfo->cbAlignment = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                MFT_OUTPUT_STREAM_INFO* pStreamInfo) override {
    WINAPI_ENTER("IMFTransform::GetOutputStreamInfo");
    if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (pStreamInfo == nullptr) return E_POINTER;
    // The caller provides the output samples: one access unit each.
    pStreamInfo->dwFlags =
        MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    // cbSize follows the current settings, so a property change after this call can change the
    // answer.
    pStreamInfo->cbSize = output_type_ ? max_access_unit_bytes(current_settings()) : 0;
    pStreamInfo->cbAlignment = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** pAttributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetAttributes", pAttributes);
    if (pAttributes == nullptr) return E_POINTER;
    // The caller gets its own reference to the transform's store, not a copy; what it writes there
    // is seen here too.
    attributes_->AddRef();
    *pAttributes = attributes_.get();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes** pAttributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputStreamAttributes", pAttributes);
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD,
                                                      IMFAttributes** pAttributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputStreamAttributes", pAttributes);
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override {
    WINAPI_ENTER("IMFTransform::DeleteInputStream");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override {
    WINAPI_ENTER("IMFTransform::AddInputStreams");
    return E_NOTIMPL;
  }

  // --- IMFTransform: media types -----------------------------------------------

  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                  IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputAvailableType", ppType);
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (ppType == nullptr) return E_POINTER;
    *ppType = nullptr;
    // The input follows the output's size and rate.
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Index 0 yields NV12 and index 1 I420; IYUV is accepted by SetInputType but never offered.
    if (dwTypeIndex >= kInputTypeCount) return MF_E_NO_MORE_TYPES;
    return build_input_type(dwTypeIndex == 0 ? MFVideoFormat_NV12 : MFVideoFormat_I420, ppType);
  }

  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                   IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputAvailableType", ppType);
    if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (ppType == nullptr) return E_POINTER;
    *ppType = nullptr;
    if (dwTypeIndex > 0) return MF_E_NO_MORE_TYPES;
    // Once set, the current output type is the only one offered, as a copy.
    if (output_type_) return copy_media_type(output_type_.get(), ppType);
    // Before the caller chose one: the kind of type to fill in.
    ComRef<IMFMediaType> type;
    // Only major type and subtype are filled in; size, rate and bitrate are left for the caller,
    // and SetOutputType refuses the type until they are added.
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

  HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamID, IMFMediaType* pType,
                                         DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::SetInputType");
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if ((dwFlags & ~MFT_SET_TYPE_TEST_ONLY) != 0) return E_INVALIDARG;
    const bool test_only = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
    // The input type is checked against the output type, so that comes first.
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // A null type clears the input type; with the test flag nothing changes.
    if (pType == nullptr) {
      if (test_only) return S_OK;
      // Checked only after the test-only return, so a test never fails for being busy.
      if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
      clear_input_type();
      return S_OK;
    }
    FrameLayout layout = FrameLayout::kNv12;
    HRESULT hr = parse_input_type(pType, output_, &layout);
    // A test stops after the checks, returning S_OK or the reason the type would be refused.
    if (FAILED(hr) || test_only) return hr;
    if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    ComRef<IMFMediaType> copy;
    hr = copy_media_type(pType, copy.put());
    if (FAILED(hr)) return hr;
    input_type_ = std::move(copy);
    input_layout_ = layout;
    // Closing discards the encoder; the next BEGIN_STREAMING message or ProcessInput opens a new
    // one with the new layout.
    close_encoder();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                          DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::SetOutputType");
    if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if ((dwFlags & ~MFT_SET_TYPE_TEST_ONLY) != 0) return E_INVALIDARG;
    const bool test_only = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
    if (pType == nullptr) {
      if (test_only) return S_OK;
      if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
      // Clearing the output type also clears the input type, which is only valid against an
      // output.
      clear_input_type();
      output_type_.reset();
      output_ = OutputFormat{};
      return S_OK;
    }
    OutputFormat format;
    // The check uses the codec properties as they are now; a later SetValue is not rechecked
    // against this type.
    HRESULT hr = parse_output_type(pType, properties_, &format);
    if (FAILED(hr) || test_only) return hr;
    if (busy()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    ComRef<IMFMediaType> copy;
    hr = copy_media_type(pType, copy.put());
    if (FAILED(hr)) return hr;
    output_type_ = std::move(copy);
    output_ = format;
    // An input type of another size or rate no longer fits.
    FrameLayout layout = FrameLayout::kNv12;
    // A kept input type is rechecked against the new size and rate; e.g. a 640x480 input is
    // dropped when the output becomes 1280x720, while an equal size and rate keeps it.
    if (input_type_ && FAILED(parse_input_type(input_type_.get(), output_, &layout))) {
      clear_input_type();
    }
    // The encoder reopens later with the new size, rate, bitrate and profile.
    close_encoder();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamID,
                                                IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputCurrentType", ppType);
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (ppType == nullptr) return E_POINTER;
    *ppType = nullptr;
    if (!input_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return copy_media_type(input_type_.get(), ppType);
  }

  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamID,
                                                 IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputCurrentType", ppType);
    if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (ppType == nullptr) return E_POINTER;
    *ppType = nullptr;
    if (!output_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return copy_media_type(output_type_.get(), ppType);
  }

  // --- IMFTransform: status and messages ------------------------------------------

  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override {
    WINAPI_ENTER("IMFTransform::GetInputStatus");
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (pdwFlags == nullptr) return E_POINTER;
    // Once both types are set, input is accepted only while no coded output waits, matching
    // ProcessInput's MF_E_NOTACCEPTING rule.
    if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *pdwFlags = pending_outputs_.empty() ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* pdwFlags) override {
    WINAPI_ENTER("IMFTransform::GetOutputStatus");
    if (pdwFlags == nullptr) return E_POINTER;
    if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *pdwFlags = pending_outputs_.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override {
    WINAPI_ENTER("IMFTransform::SetOutputBounds");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override {
    WINAPI_ENTER("IMFTransform::ProcessEvent");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR) override {
    WINAPI_ENTER("IMFTransform::ProcessMessage");
    if (seams::logging()) seams::annotate(message_name(eMessage));
    switch (eMessage) {
      case MFT_MESSAGE_COMMAND_FLUSH:
        pending_outputs_.clear();
        // x264 cannot drop the frames it holds; a fresh encoder starts clean.
        if (encoder_.delayed_frames() > 0) close_encoder();
        return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN:
        // Moves every frame x264 still holds into pending_outputs_, to be collected by
        // ProcessOutput calls until it reports MF_E_TRANSFORM_NEED_MORE_INPUT.
        return drain();
      case MFT_MESSAGE_SET_D3D_MANAGER:
        // Frames are read on the CPU through the buffers' Lock; the device
        // manager is not needed.
        return S_OK;
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        // Opening here is optional, as ProcessInput opens the encoder too, so BEGIN_STREAMING
        // before the types are set is not an error.
        return types_set() ? open_encoder() : S_OK;
      case MFT_MESSAGE_NOTIFY_END_STREAMING:
        // Frames x264 still holds are dropped with it; collected output stays.
        close_encoder();
        return S_OK;
      // These are acknowledged and change nothing.
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
      case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
      case MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES:
      case MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES:
      case MFT_MESSAGE_NOTIFY_EVENT:
        return S_OK;
      default:
        // Any other message, including markers and DROP_SAMPLES, is refused with E_NOTIMPL.
        return E_NOTIMPL;
    }
  }

  // --- IMFTransform: data -----------------------------------------------------------

  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                         DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::ProcessInput");
    if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    if (pSample == nullptr) return E_POINTER;
    // Any nonzero flag is refused.
    if (dwFlags != 0) return E_INVALIDARG;
    if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // One access unit at a time: it must be collected before the next frame.
    if (!pending_outputs_.empty()) return MF_E_NOTACCEPTING;
    // Opens on demand, so input works even without NOTIFY_BEGIN_STREAMING; an encoder already open
    // is reused.
    HRESULT hr = open_encoder();
    if (FAILED(hr)) return hr;

    ComRef<IMFMediaBuffer> buffer;
    // Gives one buffer even for a sample made of several, so the frame can be read as one span.
    hr = pSample->ConvertToContiguousBuffer(buffer.put());
    if (FAILED(hr)) return hr;
    if (!buffer) return E_UNEXPECTED;
    BYTE* data = nullptr;
    DWORD max_length = 0;
    DWORD current_length = 0;
    hr = buffer->Lock(&data, &max_length, &current_length);
    if (FAILED(hr)) return hr;
    const UINT64 frame_bytes = yuv420_frame_bytes(output_.video.width, output_.video.height);
    // Both the filled length and the capacity must cover a whole frame; the buffer is unlocked
    // before returning so that it is not left locked.
    if (data == nullptr || current_length < frame_bytes || max_length < frame_bytes) {
      (void)buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }

    FrameTimes times;
    // The index counts every frame taken in and is never reset by closing the encoder, so each
    // record in frames_in_encoder_ has a distinct one.
    times.index = next_frame_index_++;
    LONGLONG value = 0;
    if (SUCCEEDED(pSample->GetSampleTime(&value))) times.time = value;
    if (SUCCEEDED(pSample->GetSampleDuration(&value))) times.duration = value;
    // Recorded before encoding because the picture for this very frame may come out of this call;
    // a failed encode removes the record again.
    frames_in_encoder_.push_back(times);

    std::vector<EncodedPicture> coded;
    const bool encoded =
        encoder_.encode(std::span<const std::uint8_t>(data, static_cast<std::size_t>(frame_bytes)),
                        times.index, properties_.key_frame_requested, &coded);
    (void)buffer->Unlock();
    if (!encoded) {
      frames_in_encoder_.pop_back();
      return E_FAIL;
    }
    // The request is cleared only after an encode succeeded, so a failed frame leaves it for the
    // next one.
    properties_.key_frame_requested = false;
    // Coded pictures may belong to earlier frames when x264 delays them, and one call may yield
    // none; queue_outputs matches each to its times by index.
    queue_outputs(std::move(coded));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD cOutputBufferCount,
                                          MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                          DWORD* pdwStatus) override {
    WINAPI_ENTER("IMFTransform::ProcessOutput");
    if (pOutputSamples == nullptr || pdwStatus == nullptr) return E_POINTER;
    // Exactly one output buffer, for the one stream.
    if (cOutputBufferCount != 1) return E_INVALIDARG;
    *pdwStatus = 0;
    MFT_OUTPUT_DATA_BUFFER& output = pOutputSamples[0];
    if (output.dwStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    // Both statuses are reset before the remaining checks, so an early return never leaves a stale
    // status behind.
    output.dwStatus = 0;
    if (!types_set()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pending_outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    // This transform does not provide samples.
    if (output.pSample == nullptr) return E_INVALIDARG;

    HRESULT hr = write_output(pending_outputs_.front(), output.pSample);
    if (FAILED(hr)) return hr;  // the access unit stays for another try
    pending_outputs_.pop_front();
    // INCOMPLETE tells the caller that more access units wait; e.g. after a drain yielding three,
    // the first two calls set it and the third does not.
    if (!pending_outputs_.empty()) output.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
    return S_OK;
  }

  // --- ICodecAPI ----------------------------------------------------------------------

  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* Api) override {
    WINAPI_ENTER("ICodecAPI::IsSupported");
    if (Api == nullptr) return E_POINTER;
    return codec_property(*Api) ? S_OK : E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* Api) override {
    WINAPI_ENTER("ICodecAPI::IsModifiable");
    if (Api == nullptr) return E_POINTER;
    // Every known property is modifiable at any time, streaming or not.
    return codec_property(*Api) ? S_OK : E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
    WINAPI_ENTER("ICodecAPI::GetParameterRange");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override {
    WINAPI_ENTER("ICodecAPI::GetParameterValues");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::GetDefaultValue");
    if (Api == nullptr || Value == nullptr) return E_POINTER;
    const std::optional<CodecProperty> property = codec_property(*Api);
    if (!property) return E_NOTIMPL;
    // Defaults come from a fresh CodecProperties, not from the current values.
    get_property(CodecProperties{}, *property, Value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::GetValue");
    if (Api == nullptr || Value == nullptr) return E_POINTER;
    const std::optional<CodecProperty> property = codec_property(*Api);
    if (!property) return E_NOTIMPL;
    get_property(properties_, *property, Value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::SetValue");
    if (Api == nullptr || Value == nullptr) return E_POINTER;
    const std::optional<CodecProperty> property = codec_property(*Api);
    if (!property) return E_NOTIMPL;
    // A new value reaches x264 only through open_encoder, except the key-frame request, which the
    // next ProcessInput reads; an open encoder keeps its settings until a type change, a flush
    // with held frames or the end of streaming closes it.
    return set_property(properties_, *property, *Value);
  }

  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override {
    WINAPI_ENTER("ICodecAPI::RegisterForEvent");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override {
    WINAPI_ENTER("ICodecAPI::UnregisterForEvent");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE SetAllDefaults() override {
    WINAPI_ENTER("ICodecAPI::SetAllDefaults");
    // Resets every property, including a pending key-frame request; an open encoder keeps the
    // settings it was opened with.
    properties_ = CodecProperties{};
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
    WINAPI_ENTER("ICodecAPI::SetValueWithNotify");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override {
    WINAPI_ENTER("ICodecAPI::SetAllDefaultsWithNotify");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override {
    WINAPI_ENTER("ICodecAPI::GetAllSettings");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override {
    WINAPI_ENTER("ICodecAPI::SetAllSettings");
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override {
    WINAPI_ENTER("ICodecAPI::SetAllSettingsWithNotify");
    return E_NOTIMPL;
  }

 private:
  ~SoftwareH264Encoder() override {
    encoder_.close();
    seams::log_event("software H.264 transform released");
  }

  // Status, input and output need both types; either alone leaves the transform unready.
  bool types_set() const { return output_type_ && input_type_; }

  // Frames inside the transform that a type change would lose.
  bool busy() const { return !pending_outputs_.empty() || encoder_.delayed_frames() > 0; }

  // Rebuilt on each call, so GetOutputStreamInfo and open_encoder see the current properties.
  X264Settings current_settings() const {
    return settings_for(output_, input_layout_, properties_);
  }

  // Opens x264 with the types and the codec properties as they are now.
  HRESULT open_encoder() {
    // An open encoder is kept even if properties changed since; only close_encoder makes a reopen
    // pick them up.
    if (encoder_.is_open()) return S_OK;
    // Timing records left from an earlier encoder refer to frames it never returned, so they are
    // discarded before a new one starts.
    frames_in_encoder_.clear();
    // Settings x264 refuses surface as E_FAIL from BEGIN_STREAMING or ProcessInput.
    return encoder_.open(current_settings()) ? S_OK : E_FAIL;
  }

  // Frames x264 still held are lost with it, so their times go too; pending_outputs_ is kept and
  // can still be collected.
  void close_encoder() {
    encoder_.close();
    frames_in_encoder_.clear();
  }

  void clear_input_type() {
    input_type_.reset();
    input_layout_ = FrameLayout::kNv12;
    close_encoder();
  }

  HRESULT drain() {
    // Nothing to drain when no encoder is open, e.g. after END_STREAMING or a type change.
    if (!encoder_.is_open()) return S_OK;
    std::vector<EncodedPicture> coded;
    const bool flushed = encoder_.flush(&coded);
    // Output is queued even when the flush fails, so pictures coded before the failure are kept;
    // the times of frames still held are dropped either way.
    queue_outputs(std::move(coded));
    frames_in_encoder_.clear();
    return flushed ? S_OK : E_FAIL;
  }

  // Pairs each access unit with the times of the frame it codes.
  void queue_outputs(std::vector<EncodedPicture> coded) {
    for (EncodedPicture& picture : coded) {
      PendingOutput pending;
      // Linear search over the frames still inside x264; erasing the match uses each record once.
      for (auto it = frames_in_encoder_.begin(); it != frames_in_encoder_.end(); ++it) {
        if (it->index == picture.frame_index) {
          pending.time = it->time;
          pending.duration = it->duration;
          frames_in_encoder_.erase(it);
          break;
        }
      }
      // A picture whose index is not found still goes out, without times.
      pending.picture = std::move(picture);
      pending_outputs_.push_back(std::move(pending));
    }
  }

  // Copies one access unit into the first buffer of the caller's sample and
  // stamps the sample.
  static HRESULT write_output(const PendingOutput& pending, IMFSample* sample) {
    DWORD buffer_count = 0;
    HRESULT hr = sample->GetBufferCount(&buffer_count);
    if (FAILED(hr)) return hr;
    // The caller must supply a buffer in the sample; the transform does not add one.
    if (buffer_count == 0) return E_INVALIDARG;
    ComRef<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, buffer.put());
    if (FAILED(hr)) return hr;
    if (!buffer) return E_UNEXPECTED;

    const std::vector<std::uint8_t>& bytes = pending.picture.bytes;
    BYTE* data = nullptr;
    DWORD max_length = 0;
    // Only the capacity matters; the buffer's current length is overwritten below.
    hr = buffer->Lock(&data, &max_length, nullptr);
    if (FAILED(hr)) return hr;
    if (data == nullptr || max_length < bytes.size()) {
      (void)buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    (void)buffer->Unlock();
    // The cast cannot truncate, since bytes.size() was checked against the DWORD max_length; the
    // length tells the caller how many bytes hold the access unit.
    if (FAILED(hr = buffer->SetCurrentLength(static_cast<DWORD>(bytes.size())))) return hr;

    // Times are set only when the input sample had them; otherwise the sample keeps whatever it
    // carried.
    if (pending.time && FAILED(hr = sample->SetSampleTime(*pending.time))) return hr;
    if (pending.duration && FAILED(hr = sample->SetSampleDuration(*pending.duration))) return hr;
    // IDR pictures are marked as clean points where decoding can start; every other picture is
    // marked 0.
    return sample->SetUINT32(MFSampleExtension_CleanPoint, pending.picture.idr ? 1 : 0);
  }

  // Builds a complete input type from the output's size and rate, so SetInputType accepts it as
  // offered: the stride equals the width and the sample size is one frame.
  HRESULT build_input_type(const GUID& subtype, IMFMediaType** out) const {
    ComRef<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (FAILED(hr)) return hr;
    if (!type) return E_UNEXPECTED;
    const VideoFormat& video = output_.video;
    if (FAILED(hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
        FAILED(hr = type->SetGUID(MF_MT_SUBTYPE, subtype)) ||
        FAILED(hr = MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, video.width, video.height)) ||
        FAILED(hr = MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, video.fps_numerator,
                                        video.fps_denominator)) ||
        FAILED(hr = MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1)) ||
        FAILED(hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)) ||
        FAILED(hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1)) ||
        FAILED(hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1)) ||
        FAILED(hr = type->SetUINT32(
                   MF_MT_SAMPLE_SIZE,
                   saturate_to_dword(yuv420_frame_bytes(video.width, video.height)))) ||
        FAILED(hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, video.width))) {
      return hr;
    }
    *out = type.detach();
    return S_OK;
  }

  ComRef<IMFAttributes> attributes_;    // the transform's own store; MF_TRANSFORM_ASYNC absent
  ComRef<IMFMediaType> output_type_;    // a copy of the type the caller set
  OutputFormat output_;                 // what output_type_ says
  ComRef<IMFMediaType> input_type_;     // a copy of the type the caller set
  FrameLayout input_layout_ = FrameLayout::kNv12;
  CodecProperties properties_;
  // Open only between open_encoder and close_encoder; its settings are fixed while it is open.
  X264FrameEncoder encoder_;
  std::deque<FrameTimes> frames_in_encoder_;     // taken in, not yet coded
  std::deque<PendingOutput> pending_outputs_;    // coded, not yet collected
  std::int64_t next_frame_index_ = 0;            // numbers the frames for x264
};

}  // namespace

// Creates the transform and returns the requested interface; out stays null on any failure.
HRESULT create_software_h264_encoder(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  SoftwareH264Encoder* encoder = make_com_object<SoftwareH264Encoder>();
  HRESULT hr = encoder->initialize();
  // The cast picks one IUnknown path among the two interfaces, avoiding an ambiguous call.
  if (SUCCEEDED(hr)) hr = static_cast<IMFTransform*>(encoder)->QueryInterface(riid, out);
  // Releases the local reference whether or not the query succeeded, so the reference stored in
  // out is the only one this function leaves behind.
  static_cast<IMFTransform*>(encoder)->Release();
  return hr;
}

}  // namespace winapi::codecs
