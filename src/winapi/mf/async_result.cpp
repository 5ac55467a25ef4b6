// The asynchronous result object: what a callback's Invoke receives.
#include <mutex>

#include "winapi/com/com_object.hpp"
#include "winapi/mf/mf_internal.hpp"

namespace winapi::mf {
namespace {

// Holds up to three interface references (object, callback, state) for the whole life of the
// result. The status is the only field that changes after construction, so it alone is guarded by
// the mutex.
class AsyncResult final : public ComObject<IMFAsyncResult> {
 public:
  // Each non-null argument gains one reference here, which the destructor gives back. Null
  // arguments are kept as null.
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
      : object_(object), callback_(callback), state_(state) {
    if (object_ != nullptr) object_->AddRef();
    if (callback_ != nullptr) callback_->AddRef();
    if (state_ != nullptr) state_->AddRef();
  }
  ~AsyncResult() override {
    if (object_ != nullptr) object_->Release();
    if (callback_ != nullptr) callback_->Release();
    if (state_ != nullptr) state_->Release();
  }

  // Both answer E_POINTER when there is nothing to hand out, as documented.
  HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override {
    WINAPI_ENTER_CREATE("IMFAsyncResult::GetState", ppunkState);
    // On success the caller receives its own reference to the state.
    return hand_out(state_, ppunkState);
  }
  HRESULT STDMETHODCALLTYPE GetStatus() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // A later SetStatus overwrites an earlier one. The status starts as S_OK.
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override {
    std::lock_guard lock(mutex_);
    status_ = hrStatus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override {
    WINAPI_ENTER_CREATE("IMFAsyncResult::GetObject", ppObject);
    return hand_out(object_, ppObject);
  }
  // No reference is added, so the pointer is valid only while this result is alive. It is null if
  // no state was given.
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_; }

 private:
  // *out is written even when nothing is held, so the caller sees null alongside E_POINTER.
  static HRESULT hand_out(IUnknown* held, IUnknown** out) {
    if (out == nullptr) return E_POINTER;
    *out = held;
    if (held == nullptr) return E_POINTER;
    held->AddRef();
    return S_OK;
  }

  IUnknown* const object_;            // one reference, or null
  IMFAsyncCallback* const callback_;  // one reference, or null
  IUnknown* const state_;             // one reference, or null
  std::mutex mutex_;
  HRESULT status_ = S_OK;
};

}  // namespace

IMFAsyncResult* internal::make_async_result(IUnknown* object, IMFAsyncCallback* callback,
                                            IUnknown* state) {
  return make_com_object<AsyncResult>(object, callback, state);
}

}  // namespace winapi::mf

HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult) {
  WINAPI_ENTER_CREATE("MFCreateAsyncResult", ppAsyncResult);
  if (ppAsyncResult == nullptr) return E_POINTER;
  *ppAsyncResult = winapi::mf::internal::make_async_result(punkObject, pCallback, punkState);
  return S_OK;
}
