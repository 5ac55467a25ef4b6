// The IUnknown of this module's COM objects: an atomic reference count,
// QueryInterface over the interfaces an object lists, and the module-wide
// count of live objects and server locks that DllCanUnloadNow reads.
#pragma once

#include <atomic>

#include "winapi/windows_api.hpp"

namespace x264_mft {

// Objects alive plus IClassFactory::LockServer locks held.
long module_references();
void add_module_reference();
void release_module_reference();

// Keeps one module reference for the lifetime of the object holding it.
class ModuleReference {
 public:
  ModuleReference() { add_module_reference(); }
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
  ~ModuleReference() { release_module_reference(); }
};

// Base of a COM object implementing `Interfaces`, each derived directly from
// IUnknown. The object starts with one reference, owned by its creator.
template <class First, class... Rest>
class ComBase : public First, public Rest... {
 public:
  ComBase() = default;
  ComBase(const ComBase&) = delete;
  ComBase& operator=(const ComBase&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    void* found = nullptr;
    if (riid == __uuidof(IUnknown)) {
      found = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (riid == __uuidof(First) && exposes(riid)) {
      found = static_cast<First*>(this);
    }
    ((found = found != nullptr                            ? found
              : (riid == __uuidof(Rest) && exposes(riid)) ? static_cast<Rest*>(this)
                                                          : nullptr),
     ...);
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *ppvObject = found;
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComBase() = default;

  // Lets an object hide an interface it implements in some configurations
  // (a synchronous transform has no event generator).
  virtual bool exposes(REFIID /*riid*/) const { return true; }

 private:
  std::atomic<ULONG> refs_{1};
  ModuleReference module_reference_;
};

}  // namespace x264_mft
