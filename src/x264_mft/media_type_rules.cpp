/*
 * Translates between IMFMediaType attributes and the transform's own formats. A table maps each
 * accepted input subtype to its layout and to the modes that take it. offered_input_subtypes and
 * input_format_of both read that table, so the offer order and the accepted set come from one
 * place. The output type must be parsed first into an OutputFormat. Input types are then checked
 * against it for size, rate and stride, or built from it by build_input_type. settings_for turns
 * the parsed output into the encoder's settings.
 */
#include "x264_mft/media_type_rules.hpp"

#include <limits>

#include "platform_error/com_ptr.hpp"

namespace x264_mft {

namespace {

template <class T>
using Com = platform_error::ComPtr<T>;

struct SubtypeLayout {
  const GUID* subtype;
  InputFormat format;
  bool software;  // accepted by the software mode
  bool hardware;  // accepted by the hardware mode
};

// Row order is the order GetInputAvailableType offers subtypes, so NV12 comes first. I420 and IYUV
// share the kI420 layout. A row with both flags false would be neither offered nor accepted.
const SubtypeLayout kSubtypes[] = {
    {&MFVideoFormat_NV12, InputFormat::kNv12, true, true},
    {&MFVideoFormat_I420, InputFormat::kI420, true, false},
    {&MFVideoFormat_IYUV, InputFormat::kI420, true, false},
    {&MFVideoFormat_YUY2, InputFormat::kYuy2, true, false},
    {&MFVideoFormat_YV12, InputFormat::kYv12, true, false},
    {&MFVideoFormat_ARGB32, InputFormat::kArgb32, false, true},
};

bool offered_by(const SubtypeLayout& layout, bool hardware_mode) {
  return hardware_mode ? layout.hardware : layout.software;
}

bool has_guid(IMFMediaType* type, REFGUID key, REFGUID expected) {
  GUID value{};
  // A missing key counts as a mismatch, the same as a wrong value.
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
    case eAVEncH264VProfile_Main: return H264Profile::kMain;
    case eAVEncH264VProfile_High: return H264Profile::kHigh;
    // Any other profile yields nullopt, which parse_output_type turns into MF_E_INVALIDMEDIATYPE.
    default: return std::nullopt;
  }
}

// MF_MT_SAMPLE_SIZE and MF_MT_DEFAULT_STRIDE are UINT32. A frame larger than that is reported as
// 0xFFFFFFFF rather than wrapping to a small size.
UINT32 saturate_to_uint32(UINT64 value) {
  return value > std::numeric_limits<UINT32>::max() ? std::numeric_limits<UINT32>::max()
                                                    : static_cast<UINT32>(value);
}

}  // namespace

std::vector<GUID> offered_input_subtypes(bool hardware_mode) {
  std::vector<GUID> subtypes;
  for (const SubtypeLayout& layout : kSubtypes) {
    if (offered_by(layout, hardware_mode)) subtypes.push_back(*layout.subtype);
  }
  return subtypes;
}

std::optional<InputFormat> input_format_of(const GUID& subtype, bool hardware_mode) {
  for (const SubtypeLayout& layout : kSubtypes) {
    if (*layout.subtype == subtype && offered_by(layout, hardware_mode)) return layout.format;
  }
  return std::nullopt;
}

HRESULT parse_output_type(IMFMediaType* type, OutputFormat* format) {
  if (!has_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video) ||
      !has_guid(type, MF_MT_SUBTYPE, MFVideoFormat_H264) || !is_progressive(type)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Filled in a local copy, so *format is left untouched whenever the function fails.
  OutputFormat parsed;
  if (FAILED(
          MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &parsed.video.width, &parsed.video.height)) ||
      FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &parsed.video.fps_numerator,
                                 &parsed.video.fps_denominator)) ||
      FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &parsed.bitrate)) || parsed.bitrate == 0) {
    return MF_E_INVALIDMEDIATYPE;
  }
  const std::optional<H264Profile> profile = profile_of(type);
  if (!profile) return MF_E_INVALIDMEDIATYPE;
  parsed.profile = *profile;
  *format = parsed;
  return S_OK;
}

HRESULT parse_input_type(IMFMediaType* type, const OutputFormat& output, bool hardware_mode,
                         InputFormat* format) {
  if (!has_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video) || !is_progressive(type)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  GUID subtype{};
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
  const std::optional<InputFormat> parsed = input_format_of(subtype, hardware_mode);
  if (!parsed) return MF_E_INVALIDMEDIATYPE;
  UINT32 width = 0;
  UINT32 height = 0;
  if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
      width != output.video.width || height != output.video.height) {
    return MF_E_INVALIDMEDIATYPE;
  }
  UINT32 numerator = 0;
  UINT32 denominator = 0;
  // A missing rate is accepted. Rates are compared by cross-multiplying in 64 bits, which cannot
  // overflow and treats equal fractions as equal: 60000/2000 matches 30/1 because 60000 * 1 == 30
  // * 2000.
  if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) &&
      UINT64{numerator} * output.video.fps_denominator !=
          UINT64{output.video.fps_numerator} * denominator) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Frames are read with rows of exactly the packed width, top row first (a
  // negative stride would be a bottom-up image).
  UINT32 stride = 0;
  // A missing stride is accepted. At width 1920 the expected stride is 1920 for the planar
  // layouts, 3840 for YUY2 and 7680 for ARGB32. A negative stride read as UINT32 becomes a huge
  // value and fails the comparison.
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
      stride != packed_row_bytes(*parsed, width)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  *format = *parsed;
  return S_OK;
}

HRESULT build_input_type(const OutputFormat& output, const GUID& subtype, IMFMediaType** out) {
  // The hardware table is tried first, then the software one, so any subtype in the table resolves
  // in either mode. An unknown subtype is sized as NV12.
  const std::optional<InputFormat> format = input_format_of(subtype, true);
  const InputFormat layout =
      format ? *format : input_format_of(subtype, false).value_or(InputFormat::kNv12);
  Com<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return hr;
  if (!type) return E_UNEXPECTED;
  const VideoFormat& video = output.video;
  // For NV12 at 1280 x 720 this gives a stride of 1280 and a sample size of 921600 + 460800 =
  // 1382400.
  const UINT64 row_bytes = packed_row_bytes(layout, video.width);
  if (FAILED(hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(hr = type->SetGUID(MF_MT_SUBTYPE, subtype)) ||
      FAILED(hr = MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, video.width, video.height)) ||
      FAILED(hr = MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, video.fps_numerator,
                                      video.fps_denominator)) ||
      FAILED(hr = MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1)) ||
      FAILED(hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)) ||
      FAILED(hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1)) ||
      FAILED(hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1)) ||
      FAILED(hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, saturate_to_uint32(frame_bytes(
                                                         layout, video.height, row_bytes)))) ||
      FAILED(hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, saturate_to_uint32(row_bytes)))) {
    return hr;
  }
  *out = type.detach();
  return S_OK;
}

HRESULT copy_media_type(IMFMediaType* source, IMFMediaType** copy) {
  Com<IMFMediaType> fresh;
  HRESULT hr = MFCreateMediaType(fresh.put());
  if (FAILED(hr)) return hr;
  if (!fresh) return E_UNEXPECTED;
  // Every attribute of the source is copied into the fresh type. Like build_input_type, *copy is
  // set only on success.
  hr = source->CopyAllItems(fresh.get());
  if (FAILED(hr)) return hr;
  *copy = fresh.detach();
  return S_OK;
}

X264Settings settings_for(const OutputFormat& output) {
  // Only the fields the media types fix are set. Every other X264Settings field keeps its default.
  X264Settings settings;
  settings.width = output.video.width;
  settings.height = output.video.height;
  settings.fps_numerator = output.video.fps_numerator;
  settings.fps_denominator = output.video.fps_denominator;
  settings.bitrate = output.bitrate;
  settings.profile = output.profile;
  return settings;
}

}  // namespace x264_mft
