/*
 * Turns uncompressed frames into 4:2:0 picture views for the encoder. Planar NV12, I420 and YV12
 * frames are described in place by planar_view. Packed YUY2 and BGRA frames are first converted
 * into a caller-owned scratch vector, then described as tightly packed I420 or NV12. picture_of is
 * the entry point: it sizes the scratch before the converters write into it, and the view it
 * returns points into either the caller's data or that scratch, so either must outlive the view.
 * packed_row_bytes and frame_bytes give the sizes that media_type_rules advertises for each
 * layout.
 */
#include "x264_mft/frame_conversion.hpp"

namespace x264_mft {

namespace {

constexpr std::uint32_t kYuy2BytesPerPixel = 2;
constexpr std::uint32_t kBgraBytesPerPixel = 4;

// BT.601 limited range in 8.8 fixed point: Y in 16..235, Cb and Cr in 16..240.
constexpr int kFixedRound = 128;
constexpr int kFixedShift = 8;
constexpr int kLumaOffset = 16;
constexpr int kChromaOffset = 128;

// BT.601 weights scaled by 256, rounded by adding 128 before the shift. White (255, 255, 255)
// gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, the top of the limited range.
std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + kFixedRound) >> kFixedShift) +
                                   kLumaOffset);
}

// The weights sum to zero, so any gray gives (0 + 128) >> 8 = 0 and chroma 128. Pure blue gives
// (112 * 255 + 128) >> 8 = 112, plus 128 = 240.
std::uint8_t chroma_blue(int r, int g, int b) {
  return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + kFixedRound) >> kFixedShift) +
                                   kChromaOffset);
}

// Same scheme as chroma_blue with the red weight at 112, so pure red reaches 240 and gray stays at
// 128.
std::uint8_t chroma_red(int r, int g, int b) {
  return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + kFixedRound) >> kFixedShift) +
                                   kChromaOffset);
}

}  // namespace

std::uint64_t packed_row_bytes(InputFormat format, std::uint32_t width) {
  switch (format) {
    case InputFormat::kYuy2: return std::uint64_t{width} * kYuy2BytesPerPixel;
    case InputFormat::kArgb32: return std::uint64_t{width} * kBgraBytesPerPixel;
    // The planar layouts store one luma byte per pixel, so a row of the first plane is the width
    // in bytes.
    default: return width;
  }
}

std::uint64_t frame_bytes(InputFormat format, std::uint32_t height, std::uint64_t row_pitch) {
  const std::uint64_t first_plane = row_pitch * height;
  // The 4:2:0 chroma adds half the luma plane. Pitch 640 and height 480 give 307200 + 153600 =
  // 460800 bytes. Packed layouts have a single plane.
  return is_planar_420(format) ? first_plane + first_plane / 2 : first_plane;
}

bool is_planar_420(InputFormat format) {
  return format == InputFormat::kNv12 || format == InputFormat::kI420 ||
         format == InputFormat::kYv12;
}

PictureView planar_view(InputFormat format, const std::uint8_t* data, std::uint32_t height,
                        std::uint32_t row_pitch) {
  PictureView view;
  const std::size_t luma_bytes = std::size_t{row_pitch} * height;
  view.planes[0] = data;
  view.strides[0] = row_pitch;
  if (format == InputFormat::kNv12) {
    view.layout = PictureLayout::kNv12;
    view.planes[1] = data + luma_bytes;
    view.strides[1] = row_pitch;  // U and V interleaved at half width
    return view;
  }
  view.layout = PictureLayout::kI420;
  const std::uint8_t* first = data + luma_bytes;
  // U and V are each a quarter of the luma bytes. With pitch 640 and height 480, the first chroma
  // plane starts at 307200 and the second at 384000, both with stride 320.
  const std::uint8_t* second = first + luma_bytes / 4;
  // YV12 stores V before U.
  view.planes[1] = format == InputFormat::kYv12 ? second : first;
  view.planes[2] = format == InputFormat::kYv12 ? first : second;
  view.strides[1] = view.strides[2] = row_pitch / 2;
  return view;
}

void yuy2_to_i420(const std::uint8_t* source, std::uint32_t row_pitch, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* destination) {
  // The destination is packed without padding: width * height luma bytes, then (width / 2) *
  // (height / 2) bytes each of U and V.
  std::uint8_t* y_plane = destination;
  std::uint8_t* u_plane = y_plane + std::size_t{width} * height;
  std::uint8_t* v_plane = u_plane + std::size_t{width / 2} * (height / 2);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* line = source + std::size_t{row} * row_pitch;
    // YUY2 bytes run Y0 U Y1 V, so the luma of pixel x is byte 2x.
    for (std::uint32_t x = 0; x < width; ++x) y_plane[std::size_t{row} * width + x] = line[2 * x];
  }
  // Each 4-byte group carries one U (offset 1) and one V (offset 3) for two pixels. Two rows are
  // averaged with rounding, so 100 and 101 give (201 + 1) / 2 = 101. With an odd height, the last
  // row feeds only luma.
  for (std::uint32_t pair = 0; pair < height / 2; ++pair) {
    const std::uint8_t* top = source + std::size_t{2 * pair} * row_pitch;
    const std::uint8_t* bottom = top + row_pitch;
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      const std::size_t at = std::size_t{pair} * (width / 2) + x;
      u_plane[at] = static_cast<std::uint8_t>((top[4 * x + 1] + bottom[4 * x + 1] + 1) / 2);
      v_plane[at] = static_cast<std::uint8_t>((top[4 * x + 3] + bottom[4 * x + 3] + 1) / 2);
    }
  }
}

void bgra_to_nv12(const std::uint8_t* source, std::uint32_t row_pitch, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* destination) {
  std::uint8_t* y_plane = destination;
  std::uint8_t* uv_plane = y_plane + std::size_t{width} * height;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* line = source + std::size_t{row} * row_pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = line + std::size_t{x} * kBgraBytesPerPixel;
      // Bytes are B, G, R, A, so red is at offset 2. Alpha is ignored.
      y_plane[std::size_t{row} * width + x] = luma(pixel[2], pixel[1], pixel[0]);
    }
  }
  for (std::uint32_t pair = 0; pair < height / 2; ++pair) {
    const std::uint8_t* top = source + std::size_t{2 * pair} * row_pitch;
    const std::uint8_t* bottom = top + row_pitch;
    // Each NV12 chroma row holds width bytes: a U and V pair for every 2-pixel block.
    std::uint8_t* out = uv_plane + std::size_t{pair} * width;
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      const std::size_t left = std::size_t{2 * x} * kBgraBytesPerPixel;
      const std::size_t right = left + kBgraBytesPerPixel;
      int sum[3] = {0, 0, 0};  // B, G, R
      for (std::size_t channel = 0; channel < 3; ++channel) {
        sum[channel] = top[left + channel] + top[right + channel] + bottom[left + channel] +
                       bottom[right + channel];
      }
      // Rounded average of four samples. For example, 10, 11, 11 and 11 give (43 + 2) / 4 = 11.
      const int b = (sum[0] + 2) / 4;
      const int g = (sum[1] + 2) / 4;
      const int r = (sum[2] + 2) / 4;
      out[2 * x] = chroma_blue(r, g, b);
      out[2 * x + 1] = chroma_red(r, g, b);
    }
  }
}

PictureView picture_of(InputFormat format, const std::uint8_t* data, std::uint32_t width,
                       std::uint32_t height, std::uint32_t row_pitch,
                       std::vector<std::uint8_t>* scratch) {
  // Planar input is read in place with the caller's pitch. The packed paths need a non-null
  // scratch.
  if (is_planar_420(format)) return planar_view(format, data, height, row_pitch);
  scratch->resize(yuv420_frame_bytes(width, height));
  if (format == InputFormat::kYuy2) {
    yuy2_to_i420(data, row_pitch, width, height, scratch->data());
    // The converted frame has no row padding, so the width serves as its pitch.
    return planar_view(InputFormat::kI420, scratch->data(), height, width);
  }
  bgra_to_nv12(data, row_pitch, width, height, scratch->data());
  return planar_view(InputFormat::kNv12, scratch->data(), height, width);
}

}  // namespace x264_mft
