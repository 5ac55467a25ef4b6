// What the encoder relies on of every H.264 encoder transform it may drive:
// the asynchronous hardware transforms that Media Foundation lists and the
// platform's synchronous software transform. This header is the whole
// contract in one place; the units named in brackets make the calls.
//
//  Call                               Passed                                  Outcomes handled
//  ---------------------------------  --------------------------------------  ------------------------------------------
//  IMFActivate::GetAllocatedString    MFT_FRIENDLY_NAME_Attribute             UTF-16 name, or a failure (default name)
//                                                                             [transform_selection]
//  IMFActivate::ActivateObject        __uuidof(IMFTransform)                  the transform, or a failure [transform_selection]
//  IMFTransform::GetAttributes        -                                       a store where MF_TRANSFORM_ASYNC reads 1 for an
//                                                                             async transform, MF_TRANSFORM_ASYNC_UNLOCK
//                                                                             accepts 1, MF_LOW_LATENCY may accept 1
//  IMFTransform::ProcessMessage       MFT_MESSAGE_SET_D3D_MANAGER, the        success (required of hardware; ignored for
//                                     device manager's IUnknown               software) [transform_selection, construction]
//  IMFTransform::GetStreamIDs         one input and one output slot           two identifiers; any failure means 0 and 0
//  QueryInterface                     IMFMediaEventGenerator; ICodecAPI       the event queue (required of hardware); the
//                                                                             codec interface (optional) [construction]
//  ICodecAPI::SetValue                the tuning properties, the key-frame    success, or a refusal that changes nothing
//                                     request                                 else [codec_tuning]
//  IMFTransform::SetOutputType,       stream id, media type, flags 0          acceptance or refusal [media_types]
//    SetInputType
//  IMFTransform::GetInputAvailable-   stream id, index from 0                 offered types, then a failure past the end
//    Type, GetOutputAvailableType                                             (MF_E_NO_MORE_TYPES) [media_types]
//  IMFTransform::GetOutputStreamInfo  output stream id                        dwFlags (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES:
//                                                                             the transform allocates output samples) and
//                                                                             cbSize [streaming]
//  IMFTransform::ProcessMessage       start: NOTIFY_BEGIN_STREAMING, then     success at start; ignored at teardown
//                                     NOTIFY_START_OF_STREAM; teardown:       [streaming]
//                                     NOTIFY_END_OF_STREAM, then
//                                     NOTIFY_END_STREAMING; parameter 0
//  IMFTransform::ProcessInput         input stream id, a sample with time     acceptance; an async transform is offered a
//                                     and duration, flags 0                   sample only after it asked for one
//                                                                             [frame_submission]
//  IMFTransform::ProcessOutput        flags 0, one MFT_OUTPUT_DATA_BUFFER     success with a sample (dwStatus may carry
//                                     for the output stream                   MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE);
//                                                                             MF_E_TRANSFORM_NEED_MORE_INPUT;
//                                                                             MF_E_TRANSFORM_STREAM_CHANGE; any other
//                                                                             failure [output_draining]
//  IMFMediaEventGenerator::GetEvent   MF_EVENT_FLAG_NO_WAIT                   an event, or MF_E_NO_EVENTS_AVAILABLE when the
//                                                                             queue is empty; METransformNeedInput asks for
//                                                                             one input, METransformHaveOutput announces one
//                                                                             output, other types are ignored
//                                                                             [output_draining]
//
// An output sample holds H.264 either as an Annex B byte stream or as NAL
// units behind 4-byte big-endian lengths; to_annex_b (annex_b.hpp) turns
// both into Annex B.
#pragma once
