// Bytes in and out of Media Foundation samples: a buffer lock that holds
// for one scope, the access units waiting to be collected, and the output
// sample that carries one of them.
#pragma once

#include <cstdint>
#include <optional>

#include "winapi/windows_api.hpp"
#include "x264_mft/x264_frame_encoder.hpp"

namespace x264_mft {

// Locks a media buffer; unlocks it on every path.
class BufferLock {
 public:
  explicit BufferLock(IMFMediaBuffer* buffer) : buffer_(buffer) {}
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;
  ~BufferLock() {
    if (data_ != nullptr) (void)buffer_->Unlock();
  }
  HRESULT lock() { return buffer_->Lock(&data_, &max_length_, &current_length_); }
  BYTE* data() const { return data_; }
  DWORD max_length() const { return max_length_; }          // bytes
  DWORD current_length() const { return current_length_; }  // bytes

 private:
  IMFMediaBuffer* buffer_;
  BYTE* data_ = nullptr;
  DWORD max_length_ = 0;
  DWORD current_length_ = 0;
};

// Times of a frame, carried from its input sample to its access unit.
struct FrameTimes {
  std::int64_t index = 0;            // numbers the frames for x264
  std::optional<LONGLONG> time;      // 100-ns units
  std::optional<LONGLONG> duration;  // 100-ns units
};

// One access unit waiting for ProcessOutput, with the times of the frame it codes.
struct PendingOutput {
  EncodedPicture picture;
  std::optional<LONGLONG> time;      // 100-ns units
  std::optional<LONGLONG> duration;  // 100-ns units
};

// Copies the access unit into the first buffer of `sample` and stamps the
// sample with the frame's times and whether it is a key frame
// (MFSampleExtension_CleanPoint). MF_E_BUFFERTOOSMALL when it does not fit.
HRESULT write_access_unit(const PendingOutput& pending, IMFSample* sample);

// A new sample with one memory buffer holding the access unit, stamped as
// write_access_unit does (one reference, owned by the caller).
HRESULT make_output_sample(const PendingOutput& pending, IMFSample** out);

}  // namespace x264_mft
