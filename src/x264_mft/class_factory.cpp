// The class factory an in-process server hands out per class: one for the
// synchronous (software) transform, one for the asynchronous (hardware) one.
#include "x264_mft/com_base.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

#include <new>

namespace x264_mft {

namespace {

class ClassFactory final : public ComBase<IClassFactory> {
 public:
  explicit ClassFactory(const TransformOptions& options) : options_(options) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return create_h264_encoder_transform(options_, riid, ppvObject);
  }

  // Locks keep the module loaded (DllCanUnloadNow) without an object alive.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    if (fLock) {
      add_module_reference();
    } else {
      release_module_reference();
    }
    return S_OK;
  }

 private:
  ~ClassFactory() override = default;

  const TransformOptions options_;
};

}  // namespace

HRESULT create_class_factory(const TransformOptions& options, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* factory = new (std::nothrow) ClassFactory(options);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

}  // namespace x264_mft
