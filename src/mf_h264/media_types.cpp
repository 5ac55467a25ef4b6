/*
 * Builds the Media Foundation media types the encoder sets on its transform and negotiates them
 * when the transform refuses them. Each builder starts from new_video_type, which shares the
 * encode size, frame rate, progressive scan and square pixels, then adds format attributes and
 * calls SetInputType or SetOutputType. If a built input type is refused, the transform's own
 * offers of the same pixel format are walked, patched with our size and rate, and tried in turn.
 * All state read or written lives in the caller's EncoderState, whose transform and stream
 * identifiers must already be set.
 */
#include "mf_h264/media_types.hpp"

#include <string>

#include "mf_h264/hr_check.hpp"
#include "mf_h264/size_arithmetic.hpp"

namespace mf_h264 {
namespace {

using platform_error::failure_text;
using platform_error::forget_error_info;
using platform_error::unexpected;

// Used both for built types and for patching offered ones, so both carry the same encode size.
std::uint64_t packed_frame_size(const EncoderState& encoder) {
  return pack_pair(encoder.encode_width, encoder.encode_height);
}

// The denominator is always 1, so 30 fps becomes the ratio 30/1.
std::uint64_t packed_frame_rate(std::uint8_t fps) { return pack_pair(effective_fps(fps), 1); }

// A new media type of `subtype` at the encode size and rate: what the output
// and the input type share.
Result<ComPtr<IMFMediaType>> new_video_type(const EncoderState& encoder, const GUID& subtype) {
  // require_call turns a success that leaves `created` empty into an error, so `type` is never
  // null below.
  ComPtr<IMFMediaType> created;
  const HRESULT hr = MFCreateMediaType(created.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaType> type,
                           require_call("MFCreateMediaType", hr, std::move(created)));
  // Only one of these attributes differs between the output type and the two input types: the
  // subtype.
  MF_H264_TRY(set_common_video_attributes(type.get(), encoder.encode_width, encoder.encode_height,
                                          encoder.fps));
  MF_H264_TRY(check_call("SetGUID(SUBTYPE)", type->SetGUID(MF_MT_SUBTYPE, subtype)));
  return type;
}

// A type whose subtype cannot be read counts as not NV12, so its offer is skipped rather than
// failing the search.
bool is_nv12(IMFMediaType* type) {
  GUID subtype = GUID_NULL;
  return SUCCEEDED(forget_error_info(type->GetGUID(MF_MT_SUBTYPE, &subtype))) &&
         subtype == MFVideoFormat_NV12;
}

// The transform refused the built NV12 type: walk its offered input types
// until one NV12 offer, adapted to our size and rate, is accepted.
Status set_offered_nv12_input(EncoderState& encoder) {
  // Empty until an NV12 offer is refused; afterwards it holds the most recent refusal.
  ErrorText stored;
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> offered;
    const HRESULT hr =
        encoder.transform->GetInputAvailableType(encoder.input_stream_id, index, offered.put());
    // The enumeration is over, either by a failing code or by a success that returned no type.
    if (FAILED(hr) || !offered) {
      // A refused NV12 offer explains the failure better than the code that ended the list, so
      // that refusal wins.
      if (!stored.empty()) {
        (void)forget_error_info(hr);
        return unexpected(std::move(stored));
      }
      // No NV12 offer was seen at all; a success without an object yields the empty error.
      auto end = require_call("SetInputType rejected and no NV12 input type available", hr,
                              std::move(offered));
      return unexpected(std::move(end).error());
    }
    // Non-NV12 offers are never patched or tried.
    if (!is_nv12(offered.get())) continue;
    // Only size and rate are ours; the rest of the offer stays as offered.
    (void)forget_error_info(offered->SetUINT64(MF_MT_FRAME_SIZE, packed_frame_size(encoder)));
    (void)forget_error_info(offered->SetUINT64(MF_MT_FRAME_RATE, packed_frame_rate(encoder.fps)));
    // A refusal does not stop the walk: the next offer is tried.
    const HRESULT set = encoder.transform->SetInputType(encoder.input_stream_id, offered.get(), 0);
    if (SUCCEEDED(set)) return {};
    stored = failure_text("SetInputType (available NV12)", set);
  }
}

// BGRA in memory is ARGB32 (alpha in the high byte of each little-endian
// pixel); RGB32 is the same layout with the alpha byte unused.
bool is_bgra(IMFMediaType* type) {
  GUID subtype = GUID_NULL;
  return SUCCEEDED(forget_error_info(type->GetGUID(MF_MT_SUBTYPE, &subtype))) &&
         (subtype == MFVideoFormat_ARGB32 || subtype == MFVideoFormat_RGB32);
}

// The transform refused the built ARGB32 type: one of its own BGRA offers,
// adapted to our size and rate, or none.
bool set_offered_bgra_input(EncoderState& encoder) {
  // Same walk as set_offered_nv12_input, but every failure is dropped and only true or false comes
  // back.
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> offered;
    const HRESULT hr =
        encoder.transform->GetInputAvailableType(encoder.input_stream_id, index, offered.put());
    // End of the offers, or a failing enumeration: no BGRA type was accepted.
    if (FAILED(forget_error_info(hr)) || !offered) return false;
    if (!is_bgra(offered.get())) continue;
    (void)forget_error_info(offered->SetUINT64(MF_MT_FRAME_SIZE, packed_frame_size(encoder)));
    (void)forget_error_info(offered->SetUINT64(MF_MT_FRAME_RATE, packed_frame_rate(encoder.fps)));
    const HRESULT set = encoder.transform->SetInputType(encoder.input_stream_id, offered.get(), 0);
    if (SUCCEEDED(forget_error_info(set))) return true;
  }
}

}  // namespace

// Attributes are set in order and the first failing setter ends the call with its own error text.
Status set_common_video_attributes(IMFMediaType* type, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t fps) {
  MF_H264_TRY(
      check_call("SetGUID(MAJOR_TYPE)", type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)));
  MF_H264_TRY(check_call("SetUINT32(INTERLACE_MODE)",
                         type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)));
  MF_H264_TRY(check_call("SetUINT64(FRAME_SIZE)",
                         type->SetUINT64(MF_MT_FRAME_SIZE, pack_pair(width, height))));
  MF_H264_TRY(check_call("SetUINT64(FRAME_RATE)",
                         type->SetUINT64(MF_MT_FRAME_RATE, packed_frame_rate(fps))));
  MF_H264_TRY(check_call("SetUINT64(PIXEL_ASPECT_RATIO)",
                         type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack_pair(1, 1))));
  return {};
}

// The type is built first and set on the transform only at the end, so a failed attribute leaves
// the transform's output type untouched.
Status apply_output_type(EncoderState& encoder) {
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaType> type, new_video_type(encoder, MFVideoFormat_H264));
  MF_H264_TRY(
      check_call("SetUINT32(AVG_BITRATE)", type->SetUINT32(MF_MT_AVG_BITRATE, encoder.bitrate)));
  MF_H264_TRY(check_call("SetUINT32(COMPRESSED)", type->SetUINT32(MF_MT_COMPRESSED, 1)));
  // Compressed samples vary in size, so the type declares them not fixed-size; samples are not all
  // independent, since P-frames refer to earlier frames.
  MF_H264_TRY(
      check_call("SetUINT32(FIXED_SIZE_SAMPLES)", type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0)));
  MF_H264_TRY(check_call("SetUINT32(ALL_SAMPLES_INDEPENDENT)",
                         type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 0)));
  MF_H264_TRY(check_call("SetUINT32(MPEG2_PROFILE)",
                         type->SetUINT32(MF_MT_MPEG2_PROFILE, kBaselineProfile)));
  return check_call("SetOutputType",
                    encoder.transform->SetOutputType(encoder.output_stream_id, type.get(), 0));
}

// Unlike apply_output_type, a refused input type is not an error yet: the offered NV12 types are
// tried.
Status apply_input_type(EncoderState& encoder) {
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaType> type, new_video_type(encoder, MFVideoFormat_NV12));
  MF_H264_TRY(
      check_call("SetUINT32(FIXED_SIZE_SAMPLES)", type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1)));
  MF_H264_TRY(
      check_call("SetUINT32(SAMPLE_SIZE)",
                 type->SetUINT32(MF_MT_SAMPLE_SIZE,
                                 nv12_sample_size(encoder.encode_width, encoder.encode_height))));
  // NV12's luma rows are one byte per pixel.
  MF_H264_TRY(check_call("SetUINT32(DEFAULT_STRIDE)",
                         type->SetUINT32(MF_MT_DEFAULT_STRIDE, encoder.encode_width)));
  // The refusal itself is not reported: only the search's outcome is.
  if (SUCCEEDED(forget_error_info(
          encoder.transform->SetInputType(encoder.input_stream_id, type.get(), 0)))) {
    return {};
  }
  return set_offered_nv12_input(encoder);
}

Status apply_bgra_input_type(EncoderState& encoder, std::string_view scaler_reason) {
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFMediaType> type,
                           new_video_type(encoder, MFVideoFormat_ARGB32));
  MF_H264_TRY(
      check_call("SetUINT32(FIXED_SIZE_SAMPLES)", type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1)));
  MF_H264_TRY(
      check_call("SetUINT32(SAMPLE_SIZE)",
                 type->SetUINT32(MF_MT_SAMPLE_SIZE,
                                 bgra_frame_bytes(encoder.encode_width, encoder.encode_height))));
  // The row stride counts four bytes per pixel: an encode width of 1920 gives 7680.
  MF_H264_TRY(
      check_call("SetUINT32(DEFAULT_STRIDE)",
                 type->SetUINT32(MF_MT_DEFAULT_STRIDE,
                                 saturating_mul(encoder.encode_width, kBgraBytesPerPixel))));
  if (SUCCEEDED(forget_error_info(
          encoder.transform->SetInputType(encoder.input_stream_id, type.get(), 0)))) {
    return {};
  }
  // Neither the built ARGB32 type nor any ARGB32 or RGB32 offer was taken.
  if (set_offered_bgra_input(encoder)) return {};
  // Feeding BGRA bytes under an NV12 label would encode a wrong picture.
  return unexpected("GPU video scaler unavailable and the H.264 encoder takes no BGRA input: " +
                    std::string(scaler_reason));
}

// The first offer (index 0) is used as it stands, with no size, rate or profile patched in.
Status renegotiate_output_type(EncoderState& encoder) {
  ComPtr<IMFMediaType> offered;
  const HRESULT hr =
      encoder.transform->GetOutputAvailableType(encoder.output_stream_id, 0, offered.put());
  // A transform that offers nothing gets the configured Baseline type back, through the same path
  // as the first negotiation.
  if (FAILED(forget_error_info(hr)) || !offered) return apply_output_type(encoder);
  return check_call("Unable to renegotiate H.264 output type",
                    encoder.transform->SetOutputType(encoder.output_stream_id, offered.get(), 0));
}

}  // namespace mf_h264
