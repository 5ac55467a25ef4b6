/*
 * Puts one encoded access unit into a Media Foundation sample. write_access_unit fills the first
 * buffer of a sample the caller supplies, then sets its times and key-frame flag.
 * make_output_sample builds a one-buffer sample sized to the access unit and fills it through
 * write_access_unit.
 */
#include "x264_mft/sample_io.hpp"

#include <cstring>

#include "platform_error/com_ptr.hpp"

namespace x264_mft {

namespace {

template <class T>
using Com = platform_error::ComPtr<T>;

}  // namespace

HRESULT write_access_unit(const PendingOutput& pending, IMFSample* sample) {
  DWORD buffer_count = 0;
  HRESULT hr = sample->GetBufferCount(&buffer_count);
  if (FAILED(hr)) return hr;
  if (buffer_count == 0) return E_INVALIDARG;
  Com<IMFMediaBuffer> buffer;
  hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return hr;
  if (!buffer) return E_UNEXPECTED;

  const std::vector<std::uint8_t>& bytes = pending.picture.bytes;
  {
    BufferLock lock(buffer.get());
    if (FAILED(hr = lock.lock())) return hr;
    if (lock.data() == nullptr || lock.max_length() < bytes.size()) return MF_E_BUFFERTOOSMALL;
    std::memcpy(lock.data(), bytes.data(), bytes.size());
  }
  if (FAILED(hr = buffer->SetCurrentLength(static_cast<DWORD>(bytes.size())))) return hr;
  // Times are set only when the input frame carried them.
  if (pending.time && FAILED(hr = sample->SetSampleTime(*pending.time))) return hr;
  if (pending.duration && FAILED(hr = sample->SetSampleDuration(*pending.duration))) return hr;
  // The flag is written both ways, so a reused sample never keeps an earlier clean-point value.
  return sample->SetUINT32(MFSampleExtension_CleanPoint, pending.picture.idr ? 1 : 0);
}

HRESULT make_output_sample(const PendingOutput& pending, IMFSample** out) {
  Com<IMFSample> sample;
  HRESULT hr = MFCreateSample(sample.put());
  if (FAILED(hr)) return hr;
  if (!sample) return E_UNEXPECTED;
  Com<IMFMediaBuffer> buffer;
  // The buffer's capacity equals the access unit's size, so the size check in write_access_unit
  // passes.
  hr = MFCreateMemoryBuffer(static_cast<DWORD>(pending.picture.bytes.size()), buffer.put());
  if (FAILED(hr)) return hr;
  if (!buffer) return E_UNEXPECTED;
  if (FAILED(hr = sample->AddBuffer(buffer.get()))) return hr;
  if (FAILED(hr = write_access_unit(pending, sample.get()))) return hr;
  *out = sample.detach();
  return S_OK;
}

}  // namespace x264_mft
