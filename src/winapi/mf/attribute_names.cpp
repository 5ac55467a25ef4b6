/*
 * Turns Media Foundation GUID keys and values into readable text for the call log. A fixed table
 * pairs each known GUID with the name it is spelled with in code, and attribute_name searches it
 * in order, falling back to the braced GUID text for anything not listed. describe_set and
 * describe_set_guid build "key=value" strings on top of it, unpacking the three attributes that
 * store two 32-bit numbers in one 64-bit value.
 */
#include "winapi/mf/attribute_names.hpp"

#include "winapi/com/guid_text.hpp"

namespace winapi::mf {
namespace {

struct NamedGuid {
  const GUID* guid;
  const char* name;
};

// The macro's # operator turns the identifier into its own spelling, so each name always matches
// the GUID it sits next to.
#define WINAPI_MF_NAMED(guid) \
  { &guid, #guid }
constexpr NamedGuid kNames[] = {
    WINAPI_MF_NAMED(MFMediaType_Video),
    WINAPI_MF_NAMED(MFMediaType_Audio),
    WINAPI_MF_NAMED(MFVideoFormat_H264),
    WINAPI_MF_NAMED(MFVideoFormat_NV12),
    WINAPI_MF_NAMED(MFVideoFormat_I420),
    WINAPI_MF_NAMED(MFVideoFormat_IYUV),
    WINAPI_MF_NAMED(MFVideoFormat_YUY2),
    WINAPI_MF_NAMED(MFVideoFormat_RGB32),
    WINAPI_MF_NAMED(MFVideoFormat_ARGB32),
    WINAPI_MF_NAMED(MF_MT_MAJOR_TYPE),
    WINAPI_MF_NAMED(MF_MT_SUBTYPE),
    WINAPI_MF_NAMED(MF_MT_ALL_SAMPLES_INDEPENDENT),
    WINAPI_MF_NAMED(MF_MT_FIXED_SIZE_SAMPLES),
    WINAPI_MF_NAMED(MF_MT_COMPRESSED),
    WINAPI_MF_NAMED(MF_MT_SAMPLE_SIZE),
    WINAPI_MF_NAMED(MF_MT_FRAME_SIZE),
    WINAPI_MF_NAMED(MF_MT_FRAME_RATE),
    WINAPI_MF_NAMED(MF_MT_PIXEL_ASPECT_RATIO),
    WINAPI_MF_NAMED(MF_MT_INTERLACE_MODE),
    WINAPI_MF_NAMED(MF_MT_AVG_BITRATE),
    WINAPI_MF_NAMED(MF_MT_MPEG2_PROFILE),
    WINAPI_MF_NAMED(MF_MT_MPEG2_LEVEL),
    WINAPI_MF_NAMED(MF_MT_DEFAULT_STRIDE),
    WINAPI_MF_NAMED(MF_TRANSFORM_ASYNC),
    WINAPI_MF_NAMED(MF_TRANSFORM_ASYNC_UNLOCK),
    WINAPI_MF_NAMED(MF_TRANSFORM_FLAGS_Attribute),
    WINAPI_MF_NAMED(MF_LOW_LATENCY),
    WINAPI_MF_NAMED(MF_SA_D3D11_AWARE),
    WINAPI_MF_NAMED(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE),
    WINAPI_MF_NAMED(MFT_FRIENDLY_NAME_Attribute),
    WINAPI_MF_NAMED(MFT_TRANSFORM_CLSID_Attribute),
    WINAPI_MF_NAMED(MFT_INPUT_TYPES_Attributes),
    WINAPI_MF_NAMED(MFT_OUTPUT_TYPES_Attributes),
    WINAPI_MF_NAMED(MFT_ENUM_HARDWARE_URL_Attribute),
    WINAPI_MF_NAMED(MFSampleExtension_CleanPoint),
    WINAPI_MF_NAMED(MFT_CATEGORY_VIDEO_ENCODER),
    WINAPI_MF_NAMED(MFT_CATEGORY_VIDEO_DECODER),
    WINAPI_MF_NAMED(MFT_CATEGORY_VIDEO_PROCESSOR),
};
#undef WINAPI_MF_NAMED

// These three keys pack two 32-bit numbers, with the high half first.
bool is_packed_pair(REFGUID key) {
  return key == MF_MT_FRAME_SIZE || key == MF_MT_FRAME_RATE || key == MF_MT_PIXEL_ASPECT_RATIO;
}

}  // namespace

// A linear search that returns the first match, so a GUID listed twice shows the earlier name.
std::string attribute_name(REFGUID key) {
  for (const NamedGuid& named : kNames) {
    if (*named.guid == key) return named.name;
  }
  return guid_text(key);
}

std::string describe_set(REFGUID key, UINT64 value) {
  std::string text = attribute_name(key) + "=";
  if (is_packed_pair(key)) {
    // Sizes read as width x height, rates and ratios as numerator / denominator.
    const char* separator = key == MF_MT_FRAME_SIZE ? "x" : "/";
    // For example, MF_MT_FRAME_SIZE with (640 << 32) | 480 gives "MF_MT_FRAME_SIZE=640x480", and
    // MF_MT_FRAME_RATE with (30 << 32) | 1 gives "MF_MT_FRAME_RATE=30/1".
    text += std::to_string(value >> 32) + separator + std::to_string(value & 0xFFFFFFFFu);
  } else {
    text += std::to_string(value);
  }
  return text;
}

// Both GUIDs go through the table. For example, MF_MT_SUBTYPE with NV12 reads
// "MF_MT_SUBTYPE=MFVideoFormat_NV12".
std::string describe_set_guid(REFGUID key, REFGUID value) {
  return attribute_name(key) + "=" + attribute_name(value);
}

}  // namespace winapi::mf
