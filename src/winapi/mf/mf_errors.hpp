// Media Foundation's result codes (facility 0xD, the MF_E_* family), with
// their published values.
#pragma once

#include "winapi/com/base_types.hpp"

inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = hresult_from_bits(0xC00D36B0u);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = hresult_from_bits(0xC00D36B1u);
// MediaBufferBase::Unlock returns this when no Lock is outstanding.
inline constexpr HRESULT MF_E_INVALIDREQUEST = hresult_from_bits(0xC00D36B2u);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = hresult_from_bits(0xC00D36B3u);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = hresult_from_bits(0xC00D36B4u);
inline constexpr HRESULT MF_E_NOTACCEPTING = hresult_from_bits(0xC00D36B5u);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = hresult_from_bits(0xC00D36B6u);
// IMFMediaType::GetRepresentation and FreeRepresentation return this for every representation
// GUID.
inline constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = hresult_from_bits(0xC00D36B7u);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = hresult_from_bits(0xC00D36B9u);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = hresult_from_bits(0xC00D36BAu);
inline constexpr HRESULT MF_E_UNEXPECTED = hresult_from_bits(0xC00D36BBu);
inline constexpr HRESULT MF_E_INVALIDNAME = hresult_from_bits(0xC00D36BCu);
inline constexpr HRESULT MF_E_INVALIDTYPE = hresult_from_bits(0xC00D36BDu);
inline constexpr HRESULT MF_E_INVALIDINDEX = hresult_from_bits(0xC00D36BFu);
inline constexpr HRESULT MF_E_INVALID_TIMESTAMP = hresult_from_bits(0xC00D36C0u);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = hresult_from_bits(0xC00D36C8u);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = hresult_from_bits(0xC00D36C9u);
inline constexpr HRESULT MF_E_NOT_FOUND = hresult_from_bits(0xC00D36D5u);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = hresult_from_bits(0xC00D36E3u);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = hresult_from_bits(0xC00D36E6u);
// The event queue's GetEvent returns this when MF_EVENT_FLAG_NO_WAIT is set and the queue is
// empty.
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = hresult_from_bits(0xC00D3E80u);
inline constexpr HRESULT MF_E_MULTIPLE_BEGIN = hresult_from_bits(0xC00D36D9u);
// The event queue's GetEvent returns this while another GetEvent is blocked on the same queue.
inline constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = hresult_from_bits(0xC00D36DAu);
// Every event queue call made after Shutdown returns this, and so does a GetEvent that Shutdown
// woke.
inline constexpr HRESULT MF_E_SHUTDOWN = hresult_from_bits(0xC00D3E85u);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = hresult_from_bits(0xC00D6D60u);
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = hresult_from_bits(0xC00D6D61u);
inline constexpr HRESULT MF_E_TRANSFORM_INPUT_REMAINING = hresult_from_bits(0xC00D6D62u);
inline constexpr HRESULT MF_E_TRANSFORM_PROFILE_MISSING = hresult_from_bits(0xC00D6D63u);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = hresult_from_bits(0xC00D6D72u);
inline constexpr HRESULT MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_SPKR_CONFIG =
    hresult_from_bits(0xC00D6D73u);
inline constexpr HRESULT MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING =
    hresult_from_bits(0xC00D6D74u);
inline constexpr HRESULT MF_E_UNSUPPORTED_D3D_TYPE = hresult_from_bits(0xC00D6D76u);
inline constexpr HRESULT MF_E_TRANSFORM_ASYNC_LOCKED = hresult_from_bits(0xC00D6D77u);
inline constexpr HRESULT MF_E_DXGI_DEVICE_NOT_INITIALIZED = hresult_from_bits(0x80041000u);
inline constexpr HRESULT MF_E_DXGI_NEW_VIDEO_DEVICE = hresult_from_bits(0x80041001u);
inline constexpr HRESULT MF_E_DXGI_VIDEO_DEVICE_LOCKED = hresult_from_bits(0x80041002u);

// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER): what GetString and GetBlob
// answer for a buffer that is too small.
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = hresult_from_bits(0x8007007Au);
