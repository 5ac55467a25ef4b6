// The uncompressed input layouts the transform accepts, and their conversion
// to the 4:2:0 pictures x264 reads. Pure: no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "x264_mft/x264_frame_encoder.hpp"

namespace x264_mft {

// Input layouts by their media subtype.
enum class InputFormat {
  kNv12,    // MFVideoFormat_NV12: Y plane, interleaved UV plane
  kI420,    // MFVideoFormat_I420 and MFVideoFormat_IYUV: Y, U, V planes
  kYv12,    // MFVideoFormat_YV12: Y, V, U planes
  kYuy2,    // MFVideoFormat_YUY2: packed 4:2:2, Y0 U Y1 V per two pixels
  kArgb32,  // MFVideoFormat_ARGB32: B, G, R, A bytes per pixel (DXGI B8G8R8A8)
};

// Bytes of one row of the first plane, without padding.
std::uint64_t packed_row_bytes(InputFormat format, std::uint32_t width);

// Bytes of one frame whose rows are `row_pitch` bytes of the first plane
// apart (the chroma planes of the planar layouts follow with the same
// relation to the luma pitch: NV12 rows of `row_pitch`, I420/YV12 rows of
// half of it).
std::uint64_t frame_bytes(InputFormat format, std::uint32_t height, std::uint64_t row_pitch);

// True for layouts x264 reads in place.
bool is_planar_420(InputFormat format);

// A view of a planar 4:2:0 frame laid out as frame_bytes describes.
PictureView planar_view(InputFormat format, const std::uint8_t* data, std::uint32_t height,
                        std::uint32_t row_pitch);

// Packed YUY2 to I420: chroma of each row pair averaged vertically.
void yuy2_to_i420(const std::uint8_t* source, std::uint32_t row_pitch, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* destination);

// BGRA (full-range RGB) to NV12 in BT.601 limited range: luma per pixel,
// chroma from the average of each 2 x 2 block. Width and height even.
void bgra_to_nv12(const std::uint8_t* source, std::uint32_t row_pitch, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* destination);

// A frame of any accepted layout made into a picture x264 reads: planar
// frames as they are, packed ones converted into `scratch`.
PictureView picture_of(InputFormat format, const std::uint8_t* data, std::uint32_t width,
                       std::uint32_t height, std::uint32_t row_pitch,
                       std::vector<std::uint8_t>* scratch);

}  // namespace x264_mft
