// Drives the software H.264 encoder transform as its callers do: media types
// like the encoder's, NV12 samples in memory buffers, output collected into
// a caller-provided sample.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nal_units.hpp"
#include "platform_error/com_ptr.hpp"
#include "winapi/windows_api.hpp"

namespace codecs_test {

// Test code holds its platform references the way the system does.
template <class T>
using Owned = platform_error::ComPtr<T>;

struct VideoShape {
  UINT32 width = 160;        // pixels
  UINT32 height = 96;        // pixels
  UINT32 fps = 30;           // frames per second
  UINT32 bitrate = 500'000;  // bits per second
  UINT32 profile = eAVEncH264VProfile_Base;
};

// What both streams' types say, in the order the encoder sets it: a
// progressive video of the shape's size and rate with square pixels.
inline Owned<IMFMediaType> video_type(const VideoShape& shape, REFGUID subtype) {
  Owned<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, shape.width, shape.height);
  MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, shape.fps, 1);
  MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  return type;
}

// The H.264 output type as the encoder builds it.
inline Owned<IMFMediaType> output_type(const VideoShape& shape) {
  Owned<IMFMediaType> type = video_type(shape, MFVideoFormat_H264);
  type->SetUINT32(MF_MT_AVG_BITRATE, shape.bitrate);
  type->SetUINT32(MF_MT_COMPRESSED, 1);
  type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
  type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 0);
  type->SetUINT32(MF_MT_MPEG2_PROFILE, shape.profile);
  return type;
}

// The NV12 input type as the encoder builds it.
inline Owned<IMFMediaType> input_type(const VideoShape& shape) {
  Owned<IMFMediaType> type = video_type(shape, MFVideoFormat_NV12);
  type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
  type->SetUINT32(MF_MT_SAMPLE_SIZE, shape.width * shape.height * 3 / 2);
  type->SetUINT32(MF_MT_DEFAULT_STRIDE, shape.width);
  return type;
}

// A sample holding `bytes` in one memory buffer of `max_length` bytes (at
// least the bytes' length), stamped when times are given.
inline Owned<IMFSample> frame_sample(const std::vector<std::uint8_t>& bytes,
                                     std::optional<LONGLONG> time, std::optional<LONGLONG> duration,
                                     DWORD max_length = 0) {
  Owned<IMFMediaBuffer> buffer;
  const DWORD length = static_cast<DWORD>(bytes.size());
  EXPECT_EQ(MFCreateMemoryBuffer(max_length > length ? max_length : length, buffer.put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  std::copy(bytes.begin(), bytes.end(), data);
  buffer->Unlock();
  buffer->SetCurrentLength(length);
  Owned<IMFSample> sample;
  EXPECT_EQ(MFCreateSample(sample.put()), S_OK);
  sample->AddBuffer(buffer.get());
  if (time) sample->SetSampleTime(*time);
  if (duration) sample->SetSampleDuration(*duration);
  return sample;
}

// What one ProcessOutput call gave back.
struct Collected {
  HRESULT hr = E_FAIL;
  std::vector<std::uint8_t> bytes;
  std::optional<LONGLONG> time;
  std::optional<LONGLONG> duration;
  std::optional<UINT32> clean_point;
  DWORD buffer_status = 0xFFFFFFFF;  // MFT_OUTPUT_DATA_BUFFER::dwStatus
  DWORD status = 0xFFFFFFFF;         // ProcessOutput's *pdwStatus
};

// One ProcessOutput call with a fresh sample holding one memory buffer of
// `buffer_size` bytes (0: the size GetOutputStreamInfo asks for).
inline Collected collect(IMFTransform* transform, DWORD buffer_size = 0) {
  if (buffer_size == 0) {
    MFT_OUTPUT_STREAM_INFO info{};
    EXPECT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    buffer_size = info.cbSize;
  }
  Owned<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(buffer_size, buffer.put()), S_OK);
  Owned<IMFSample> sample;
  EXPECT_EQ(MFCreateSample(sample.put()), S_OK);
  sample->AddBuffer(buffer.get());

  MFT_OUTPUT_DATA_BUFFER output{};
  output.dwStreamID = 0;
  output.pSample = sample.get();
  Collected collected;
  collected.hr = transform->ProcessOutput(0, 1, &output, &collected.status);
  collected.buffer_status = output.dwStatus;
  if (collected.hr != S_OK) return collected;

  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  collected.bytes.assign(data, data + length);
  buffer->Unlock();
  LONGLONG value = 0;
  if (SUCCEEDED(sample->GetSampleTime(&value))) collected.time = value;
  if (SUCCEEDED(sample->GetSampleDuration(&value))) collected.duration = value;
  UINT32 clean_point = 0;
  if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean_point))) {
    collected.clean_point = clean_point;
  }
  return collected;
}

inline bool is_idr(const std::vector<std::uint8_t>& access_unit) {
  return contains(nal_unit_types(access_unit), 5);
}

}  // namespace codecs_test
