// The layer's entry points in front of a transform that is written against
// the public API only (src/x264_mft builds as a Windows DLL too, so it has no
// seams of its own). On this platform such a transform is part of the
// platform, and its calls must be faultable, logged and counted like every
// other platform call.
#include <string>
#include <string_view>

#include "winapi/com/com_object.hpp"
#include "winapi/com/com_ref.hpp"
#include "winapi/mf/codec_api.hpp"
#include "winapi/mf/mf_extensions.hpp"

namespace winapi::mf {
namespace {

// Gives ProcessMessage a readable label for its log annotation. Each return is a view of a string
// literal, so the view stays valid after the function returns.
std::string_view message_name(MFT_MESSAGE_TYPE message) {
  switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH: return "COMMAND_FLUSH";
    case MFT_MESSAGE_COMMAND_DRAIN: return "COMMAND_DRAIN";
    case MFT_MESSAGE_SET_D3D_MANAGER: return "SET_D3D_MANAGER";
    case MFT_MESSAGE_DROP_SAMPLES: return "DROP_SAMPLES";
    case MFT_MESSAGE_COMMAND_TICK: return "COMMAND_TICK";
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return "NOTIFY_BEGIN_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_STREAMING: return "NOTIFY_END_STREAMING";
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return "NOTIFY_END_OF_STREAM";
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM: return "NOTIFY_START_OF_STREAM";
    case MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES: return "NOTIFY_RELEASE_RESOURCES";
    case MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES: return "NOTIFY_REACQUIRE_RESOURCES";
    case MFT_MESSAGE_NOTIFY_EVENT: return "NOTIFY_EVENT";
    case MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE: return "COMMAND_SET_OUTPUT_STREAM_STATE";
    case MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM: return "COMMAND_FLUSH_OUTPUT_STREAM";
    case MFT_MESSAGE_COMMAND_MARKER: return "COMMAND_MARKER";
  }
  // Any value the switch does not list, such as an integer cast to the enum type, gets this label
  // rather than an empty view.
  return "unknown message";
}

// Forwards every call to the wrapped transform after entering the seams.
// It answers exactly the interfaces the wrapped transform answers (a
// synchronous transform has no event generator), all on this one object,
// so that QueryInterface keeps COM's identity rules.
class SeamedTransform final
    : public ComObject<IMFTransform, ICodecAPI, IMFMediaEventGenerator, IMFShutdown> {
 public:
  // Takes over the caller's reference to the transform. The three optional queries run once, here,
  // and their results are ignored. A failed query leaves its ComRef null, which wrapped_answers
  // later reads to refuse that interface.
  explicit SeamedTransform(ComRef<IMFTransform> transform) : transform_(std::move(transform)) {
    (void)transform_.query(codec_);
    (void)transform_.query(events_);
    (void)transform_.query(shutdown_);
  }

  // After the base lookup, any optional interface the wrapped transform lacks is taken back. For a
  // synchronous transform asked for IMFShutdown, a base success is undone: its reference is
  // released, the pointer cleared and E_NOINTERFACE returned.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    const HRESULT hr = ComObject::QueryInterface(riid, ppvObject);
    // FAILED(hr) is tested first, so *ppvObject is read only after a success. A success with a
    // null pointer is passed on as is.
    if (FAILED(hr) || *ppvObject == nullptr || wrapped_answers(riid)) return hr;
    // Drops the reference the base's success added, so the refusal leaves the count where it was.
    static_cast<IUnknown*>(*ppvObject)->Release();
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  // --- IMFTransform ---
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                            DWORD* pdwOutputMinimum,
                                            DWORD* pdwOutputMaximum) override {
    // Every method enters the seams under its interface-qualified name before forwarding, and
    // returns the wrapped transform's HRESULT unchanged. This layer adds no argument checks of its
    // own here, so validating arguments, null pointers included, is left to the wrapped transform.
    WINAPI_ENTER("IMFTransform::GetStreamLimits");
    return transform_->GetStreamLimits(pdwInputMinimum, pdwInputMaximum, pdwOutputMinimum,
                                       pdwOutputMaximum);
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override {
    WINAPI_ENTER("IMFTransform::GetStreamCount");
    return transform_->GetStreamCount(pcInputStreams, pcOutputStreams);
  }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs,
                                         DWORD dwOutputIDArraySize, DWORD* pdwOutputIDs) override {
    WINAPI_ENTER("IMFTransform::GetStreamIDs");
    return transform_->GetStreamIDs(dwInputIDArraySize, pdwInputIDs, dwOutputIDArraySize,
                                    pdwOutputIDs);
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamID,
                                               MFT_INPUT_STREAM_INFO* pStreamInfo) override {
    WINAPI_ENTER("IMFTransform::GetInputStreamInfo");
    return transform_->GetInputStreamInfo(dwInputStreamID, pStreamInfo);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                MFT_OUTPUT_STREAM_INFO* pStreamInfo) override {
    WINAPI_ENTER("IMFTransform::GetOutputStreamInfo");
    return transform_->GetOutputStreamInfo(dwOutputStreamID, pStreamInfo);
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** pAttributes) override {
    // The _CREATE form of the entry macro is also given the out-pointer, and it is used on every
    // method that hands back an interface pointer. The object returned is the wrapped transform's
    // own, such as its attribute store, and not a seamed wrapper, so calls made on it do not pass
    // through this object.
    WINAPI_ENTER_CREATE("IMFTransform::GetAttributes", pAttributes);
    return transform_->GetAttributes(pAttributes);
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD dwInputStreamID,
                                                     IMFAttributes** pAttributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputStreamAttributes", pAttributes);
    return transform_->GetInputStreamAttributes(dwInputStreamID, pAttributes);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                                      IMFAttributes** pAttributes) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputStreamAttributes", pAttributes);
    return transform_->GetOutputStreamAttributes(dwOutputStreamID, pAttributes);
  }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD dwStreamID) override {
    WINAPI_ENTER("IMFTransform::DeleteInputStream");
    return transform_->DeleteInputStream(dwStreamID);
  }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) override {
    WINAPI_ENTER("IMFTransform::AddInputStreams");
    return transform_->AddInputStreams(cStreams, adwStreamIDs);
  }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                  IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputAvailableType", ppType);
    return transform_->GetInputAvailableType(dwInputStreamID, dwTypeIndex, ppType);
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                   IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputAvailableType", ppType);
    return transform_->GetOutputAvailableType(dwOutputStreamID, dwTypeIndex, ppType);
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamID, IMFMediaType* pType,
                                         DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::SetInputType");
    return transform_->SetInputType(dwInputStreamID, pType, dwFlags);
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                          DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::SetOutputType");
    return transform_->SetOutputType(dwOutputStreamID, pType, dwFlags);
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamID,
                                                IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetInputCurrentType", ppType);
    return transform_->GetInputCurrentType(dwInputStreamID, ppType);
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamID,
                                                 IMFMediaType** ppType) override {
    WINAPI_ENTER_CREATE("IMFTransform::GetOutputCurrentType", ppType);
    return transform_->GetOutputCurrentType(dwOutputStreamID, ppType);
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override {
    WINAPI_ENTER("IMFTransform::GetInputStatus");
    return transform_->GetInputStatus(dwInputStreamID, pdwFlags);
  }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* pdwFlags) override {
    WINAPI_ENTER("IMFTransform::GetOutputStatus");
    return transform_->GetOutputStatus(pdwFlags);
  }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG hnsLowerBound,
                                            LONGLONG hnsUpperBound) override {
    WINAPI_ENTER("IMFTransform::SetOutputBounds");
    return transform_->SetOutputBounds(hnsLowerBound, hnsUpperBound);
  }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override {
    WINAPI_ENTER("IMFTransform::ProcessEvent");
    return transform_->ProcessEvent(dwInputStreamID, pEvent);
  }
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override {
    WINAPI_ENTER("IMFTransform::ProcessMessage");
    // The message name is built only when logging is on. ulParam, whose meaning depends on the
    // message, is forwarded but not annotated.
    if (seams::logging()) seams::annotate(message_name(eMessage));
    return transform_->ProcessMessage(eMessage, ulParam);
  }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                         DWORD dwFlags) override {
    WINAPI_ENTER("IMFTransform::ProcessInput");
    // The sample is passed on exactly as given, with no wrapping here, so the wrapped transform
    // works on the caller's own sample object.
    return transform_->ProcessInput(dwInputStreamID, pSample, dwFlags);
  }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                          MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                          DWORD* pdwStatus) override {
    WINAPI_ENTER("IMFTransform::ProcessOutput");
    // The output array comes back exactly as the wrapped transform fills it. This layer neither
    // allocates the output samples nor looks at them.
    return transform_->ProcessOutput(dwFlags, cOutputBufferCount, pOutputSamples, pdwStatus);
  }

  // --- ICodecAPI ---
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* Api) override {
    // These methods are reached only through an ICodecAPI pointer, and QueryInterface hands one
    // out only when codec_ is set, so codec_ is not null here.
    WINAPI_ENTER("ICodecAPI::IsSupported");
    return codec_->IsSupported(Api);
  }
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* Api) override {
    WINAPI_ENTER("ICodecAPI::IsModifiable");
    return codec_->IsModifiable(Api);
  }
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID* Api, VARIANT* ValueMin, VARIANT* ValueMax,
                                              VARIANT* SteppingDelta) override {
    WINAPI_ENTER("ICodecAPI::GetParameterRange");
    return codec_->GetParameterRange(Api, ValueMin, ValueMax, SteppingDelta);
  }
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID* Api, VARIANT** Values,
                                               ULONG* ValuesCount) override {
    WINAPI_ENTER("ICodecAPI::GetParameterValues");
    return codec_->GetParameterValues(Api, Values, ValuesCount);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::GetDefaultValue");
    return codec_->GetDefaultValue(Api, Value);
  }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::GetValue");
    return codec_->GetValue(Api, Value);
  }
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* Api, VARIANT* Value) override {
    WINAPI_ENTER("ICodecAPI::SetValue");
    return codec_->SetValue(Api, Value);
  }
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID* Api, LONG_PTR userData) override {
    WINAPI_ENTER("ICodecAPI::RegisterForEvent");
    return codec_->RegisterForEvent(Api, userData);
  }
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID* Api) override {
    WINAPI_ENTER("ICodecAPI::UnregisterForEvent");
    return codec_->UnregisterForEvent(Api);
  }
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override {
    WINAPI_ENTER("ICodecAPI::SetAllDefaults");
    return codec_->SetAllDefaults();
  }
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID* Api, VARIANT* Value, GUID** ChangedParam,
                                               ULONG* ChangedParamCount) override {
    WINAPI_ENTER("ICodecAPI::SetValueWithNotify");
    return codec_->SetValueWithNotify(Api, Value, ChangedParam, ChangedParamCount);
  }
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID** ChangedParam,
                                                     ULONG* ChangedParamCount) override {
    WINAPI_ENTER("ICodecAPI::SetAllDefaultsWithNotify");
    return codec_->SetAllDefaultsWithNotify(ChangedParam, ChangedParamCount);
  }
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream* pStream) override {
    WINAPI_ENTER("ICodecAPI::GetAllSettings");
    return codec_->GetAllSettings(pStream);
  }
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream* pStream) override {
    WINAPI_ENTER("ICodecAPI::SetAllSettings");
    return codec_->SetAllSettings(pStream);
  }
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream* pStream, GUID** ChangedParam,
                                                     ULONG* ChangedParamCount) override {
    WINAPI_ENTER("ICodecAPI::SetAllSettingsWithNotify");
    return codec_->SetAllSettingsWithNotify(pStream, ChangedParam, ChangedParamCount);
  }

  // --- IMFMediaEventGenerator ---
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override {
    // In the same way, events_ is set whenever IMFMediaEventGenerator was handed out. For a
    // synchronous transform, where it is null, no caller holds that interface.
    WINAPI_ENTER_CREATE("IMFMediaEventGenerator::GetEvent", ppEvent);
    return events_->GetEvent(dwFlags, ppEvent);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override {
    WINAPI_ENTER("IMFMediaEventGenerator::BeginGetEvent");
    // The callback and state go straight to the wrapped generator, so the result later passed to
    // EndGetEvent is one that the wrapped generator made.
    return events_->BeginGetEvent(pCallback, punkState);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override {
    WINAPI_ENTER_CREATE("IMFMediaEventGenerator::EndGetEvent", ppEvent);
    return events_->EndGetEvent(pResult, ppEvent);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) override {
    WINAPI_ENTER("IMFMediaEventGenerator::QueueEvent");
    return events_->QueueEvent(met, guidExtendedType, hrStatus, pvValue);
  }

  // --- IMFShutdown ---
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    // shutdown_ follows the same rule as events_. Shutdown reaches only the wrapped transform;
    // this object keeps forwarding afterwards, and what those later calls return is up to the
    // wrapped transform.
    WINAPI_ENTER("IMFShutdown::Shutdown");
    return shutdown_->Shutdown();
  }
  HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) override {
    WINAPI_ENTER("IMFShutdown::GetShutdownStatus");
    return shutdown_->GetShutdownStatus(pStatus);
  }

 private:
  // Only the optional interfaces can be missing: IMFTransform is what this
  // object was made from, and IUnknown is every object's.
  bool wrapped_answers(REFIID riid) const {
    // Each optional interface is answered exactly when its ComRef was filled in the constructor.
    if (riid == __uuidof(ICodecAPI)) return static_cast<bool>(codec_);
    if (riid == __uuidof(IMFMediaEventGenerator)) return static_cast<bool>(events_);
    if (riid == __uuidof(IMFShutdown)) return static_cast<bool>(shutdown_);
    // Every other riid passes. IMFTransform and IUnknown always hold, and an interface the base
    // refused returns before this check is reached.
    return true;
  }

  // Set once in the constructor and const afterwards. It is the one reference this object keeps on
  // the wrapped transform for its whole life.
  const ComRef<IMFTransform> transform_;
  ComRef<ICodecAPI> codec_;                // null when the transform has none
  ComRef<IMFMediaEventGenerator> events_;  // null for a synchronous transform
  ComRef<IMFShutdown> shutdown_;           // null for a synchronous transform
};

}  // namespace

// Wraps any object that answers IMFTransform and returns the wrapper's riid interface. The wrapper
// takes its own reference on the transform, so the caller may release the one it passed in.
HRESULT make_seamed_transform(IUnknown* transform, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (transform == nullptr) return E_POINTER;
  ComRef<IMFTransform> wrapped;
  // The query adds the reference the wrapper keeps. An object without IMFTransform fails here with
  // the query's own error, and nothing is built.
  const HRESULT hr = transform->QueryInterface(__uuidof(IMFTransform), wrapped.put_void());
  if (FAILED(hr)) return hr;
  // adopt takes the reference make_com_object returns without adding another. When seamed goes out
  // of scope, the only reference left is the one QueryInterface gave the caller.
  auto seamed =
      ComRef<SeamedTransform>::adopt(make_com_object<SeamedTransform>(std::move(wrapped)));
  // If riid is refused, for example IMFMediaEventGenerator for a synchronous transform, *out stays
  // null. The wrapper is then destroyed when seamed goes out of scope, releasing the transform
  // reference it took.
  return seamed->QueryInterface(riid, out);
}

}  // namespace winapi::mf
