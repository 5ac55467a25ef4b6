/*
 * Implements the platform's IMFCollection as a vector of raw IUnknown pointers under one mutex,
 * created through MFCreateCollection. The collection owns one reference to each non-null element.
 * AddElement and InsertElementAt take that reference, GetElement hands the caller a further one,
 * and RemoveElement passes the collection's own reference to the caller. RemoveAllElements and the
 * destructor both empty the vector through take_all and call Release only after mutex_ is dropped.
 */
#include <mutex>
#include <vector>

#include "winapi/com/com_object.hpp"
#include "winapi/mf/mf_api.hpp"

namespace winapi::mf {
namespace {

// Elements may be null, as the published collection allows.
class Collection final : public ComObject<IMFCollection> {
 public:
  // Releases every element still held, through the same path as RemoveAllElements.
  ~Collection() override { release(take_all()); }

  HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) override {
    WINAPI_ENTER("IMFCollection::GetElementCount");
    if (pcElements == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pcElements = static_cast<DWORD>(elements_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex, IUnknown** ppUnkElement) override {
    WINAPI_ENTER_CREATE("IMFCollection::GetElement", ppUnkElement);
    if (ppUnkElement == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppUnkElement = nullptr;
    // An index equal to the size is already out of range. *ppUnkElement was cleared first, so a
    // failed call leaves it null.
    if (dwElementIndex >= elements_.size()) return E_INVALIDARG;
    *ppUnkElement = elements_[dwElementIndex];
    // The caller gets a reference of its own, and the collection keeps its own. A null element
    // comes back as null with S_OK.
    if (*ppUnkElement != nullptr) (*ppUnkElement)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) override {
    WINAPI_ENTER("IMFCollection::AddElement");
    if (pUnkElement != nullptr) pUnkElement->AddRef();
    std::lock_guard lock(mutex_);
    elements_.push_back(pUnkElement);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex, IUnknown** ppUnkElement) override {
    WINAPI_ENTER("IMFCollection::RemoveElement");
    if (ppUnkElement == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppUnkElement = nullptr;
    if (dwElementIndex >= elements_.size()) return E_INVALIDARG;
    *ppUnkElement = elements_[dwElementIndex];  // the collection's reference passes on
    // No Release is needed here, because ownership of the reference moved to *ppUnkElement.
    elements_.erase(elements_.begin() + dwElementIndex);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex, IUnknown* pUnknown) override {
    WINAPI_ENTER("IMFCollection::InsertElementAt");
    std::lock_guard lock(mutex_);
    // dwIndex may equal the size, which appends: with 2 elements, index 2 inserts at the end and
    // index 3 fails. AddRef comes after this check, so a refused insert holds no reference.
    if (dwIndex > elements_.size()) return E_INVALIDARG;
    if (pUnknown != nullptr) pUnknown->AddRef();
    elements_.insert(elements_.begin() + dwIndex, pUnknown);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllElements() override {
    WINAPI_ENTER("IMFCollection::RemoveAllElements");
    // take_all empties the vector under the lock, and Release runs after the lock is dropped. An
    // element whose Release calls back into this collection therefore does not deadlock on the
    // non-recursive mutex_.
    release(take_all());
    return S_OK;
  }

 private:
  std::vector<IUnknown*> take_all() {
    std::vector<IUnknown*> taken;
    std::lock_guard lock(mutex_);
    taken.swap(elements_);
    return taken;
  }
  static void release(const std::vector<IUnknown*>& elements) {
    for (IUnknown* element : elements) {
      if (element != nullptr) element->Release();
    }
  }

  std::mutex mutex_;
  // Null entries are kept as they are and skipped by release.
  std::vector<IUnknown*> elements_;  // one reference each
};

}  // namespace
}  // namespace winapi::mf

HRESULT MFCreateCollection(IMFCollection** ppIMFCollection) {
  WINAPI_ENTER_CREATE("MFCreateCollection", ppIMFCollection);
  // On a null out pointer the call fails before any object is created.
  if (ppIMFCollection == nullptr) return E_POINTER;
  *ppIMFCollection = winapi::make_com_object<winapi::mf::Collection>();
  return S_OK;
}
