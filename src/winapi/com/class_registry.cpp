// The class registry behind CoCreateInstance: the layer's built-in classes
// plus whatever tests register.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "winapi/com/builtin_classes.hpp"
#include "winapi/com/com_api.hpp"
#include "winapi/com/guid_text.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::com {
namespace {

// Every public method takes the lock and seeds first. An erase before any lookup must see the
// built-in classes, or a later seed would bring the erased class back.
class Registry {
 public:
  ClassFactory find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    seed();
    auto it = classes_.find(clsid);
    // It returns a copy, so the caller runs the factory after the lock is released.
    return it != classes_.end() ? it->second : ClassFactory();
  }

  void put(REFCLSID clsid, ClassFactory factory) {
    std::lock_guard lock(mutex_);
    seed();
    // operator[] replaces any factory already there, built-in ones included.
    classes_[clsid] = std::move(factory);
  }

  bool erase(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    seed();
    return classes_.erase(clsid) > 0;
  }

 private:
  // The built-in classes join on first use, so no static initialiser has
  // to run before the first CoCreateInstance.
  void seed() {
    if (seeded_) return;
    seeded_ = true;
    // The vector is a temporary returned by value, so its factories can be moved out. If a CLSID
    // appears twice, emplace keeps the first.
    for (auto& builtin : builtin_classes()) {
      classes_.emplace(builtin.clsid, std::move(builtin.factory));
    }
  }

  std::mutex mutex_;
  bool seeded_ = false;
  std::map<CLSID, ClassFactory, GuidLess> classes_;
};

// A function-local static is built on first call, and its initialisation is thread-safe.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// An empty factory means removal, which lets a scope restore "nothing registered".
void register_class(REFCLSID clsid, ClassFactory factory) {
  if (!factory) {
    (void)registry().erase(clsid);
    return;
  }
  registry().put(clsid, std::move(factory));
}

bool unregister_class(REFCLSID clsid) { return registry().erase(clsid); }

// previous_ is read before register_class replaces the entry. It is empty when the class was
// absent.
ScopedClassRegistration::ScopedClassRegistration(REFCLSID clsid, ClassFactory factory)
    : clsid_(clsid), previous_(registry().find(clsid)) {
  register_class(clsid, std::move(factory));
}

ScopedClassRegistration::~ScopedClassRegistration() {
  // Overlapping scopes for the same CLSID restore correctly only when they are destroyed in
  // reverse order.
  register_class(clsid_, std::move(previous_));
}

}  // namespace winapi::com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  const std::string text = winapi::guid_text(rguid);
  const int needed = static_cast<int>(text.size()) + 1;
  // Example: a 38-character text needs 39 units, so cchMax 38 returns 0 and writes nothing.
  if (lpsz == nullptr || cchMax < needed) return 0;
  // Each char is widened to one UTF-16 unit, which is exact for ASCII text.
  for (std::size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
  lpsz[text.size()] = 0;
  return needed;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  WINAPI_ENTER_CREATE("CoCreateInstance", ppv);
  if (winapi::seams::logging()) winapi::seams::annotate(winapi::guid_text(rclsid));
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // ppv is cleared before the remaining checks, so every later failure leaves it null.
  if (winapi::com::apartment_depth() == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  // Every class of this layer is an in-process server.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  // The factory runs outside the registry's non-recursive mutex. That lets it call
  // CoCreateInstance or register_class itself without deadlocking.
  const winapi::com::ClassFactory factory = winapi::com::registry().find(rclsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = factory(riid, ppv);
  // A failing factory may have written to *ppv, so it is nulled again here.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
