// The attribute store behind every Media Foundation object of this layer
// that is an IMFAttributes (media types, samples, events, activation
// objects, plain stores).
#pragma once

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "winapi/com/com_object.hpp"
#include "winapi/com/com_ref.hpp"
#include "winapi/mf/attribute_names.hpp"
#include "winapi/mf/mf_api.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::mf {

// The values of one store, in the order their keys were first set. Every
// method is safe to call from several threads: each takes the store's lock
// for itself. LockStore and UnlockStore succeed and do nothing; the
// platform's LockStore would hold the store for the calling thread until
// UnlockStore, but nothing the system calls relies on that.
class AttributeMap {
 public:
  using Value = std::variant<UINT32, UINT64, double, GUID, std::u16string, std::vector<UINT8>,
                             ComRef<IUnknown>>;

  AttributeMap() = default;
  // Copying is deleted because the entries hold COM references and a lock; values move between
  // stores through copy_all_to or entries() instead.
  AttributeMap(const AttributeMap&) = delete;
  AttributeMap& operator=(const AttributeMap&) = delete;

  // The getters are const yet still take the lock, which works because mutex_ is mutable; each
  // returns its result through the out-parameter and reports success or failure in the HRESULT.
  HRESULT get_item(REFGUID key, PROPVARIANT* value) const;
  HRESULT get_item_type(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
  HRESULT compare_item(REFGUID key, REFPROPVARIANT value, BOOL* result) const;
  // theirs is read only through its IMFAttributes interface, so it may be any implementation, not
  // only another AttributeMap.
  HRESULT compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result) const;
  HRESULT get_uint32(REFGUID key, UINT32* value) const;
  HRESULT get_uint64(REFGUID key, UINT64* value) const;
  HRESULT get_double(REFGUID key, double* value) const;
  HRESULT get_guid(REFGUID key, GUID* value) const;
  HRESULT get_string_length(REFGUID key, UINT32* length) const;
  HRESULT get_string(REFGUID key, LPWSTR buffer, UINT32 buffer_units, UINT32* length) const;
  HRESULT get_allocated_string(REFGUID key, LPWSTR* value, UINT32* length) const;
  HRESULT get_blob_size(REFGUID key, UINT32* size) const;
  HRESULT get_blob(REFGUID key, UINT8* buffer, UINT32 buffer_size, UINT32* size) const;
  HRESULT get_allocated_blob(REFGUID key, UINT8** buffer, UINT32* size) const;
  HRESULT get_unknown(REFGUID key, REFIID riid, LPVOID* object) const;

  HRESULT set_item(REFGUID key, REFPROPVARIANT value);
  HRESULT delete_item(REFGUID key);
  HRESULT delete_all();
  // The typed setters only wrap the argument in a Value and call set, so they follow its rule of
  // replacing in place or appending. The stored alternative follows the setter: set_uint32(k, 5)
  // stores a UINT32 and set_uint64(k, 5) stores a UINT64 under the same key.
  HRESULT set_uint32(REFGUID key, UINT32 value) { return set(key, Value(value)); }
  HRESULT set_uint64(REFGUID key, UINT64 value) { return set(key, Value(value)); }
  HRESULT set_double(REFGUID key, double value) { return set(key, Value(value)); }
  // REFGUID is a reference, but Value(value) holds its own GUID, so the caller's GUID may change
  // after the call without affecting the store.
  HRESULT set_guid(REFGUID key, REFGUID value) { return set(key, Value(value)); }
  HRESULT set_string(REFGUID key, LPCWSTR value);
  HRESULT set_blob(REFGUID key, const UINT8* buffer, UINT32 size);
  HRESULT set_unknown(REFGUID key, IUnknown* value);

  // Because these only succeed, a run of calls on one store is not atomic: another thread can
  // still change it between two calls.
  HRESULT lock_store();
  HRESULT unlock_store();
  HRESULT count(UINT32* items) const;
  // index counts from 0 in the same first-set order that entries() returns.
  HRESULT item_by_index(UINT32 index, GUID* key, PROPVARIANT* value) const;
  // destination is written only through its IMFAttributes methods, so any implementation can
  // receive the copy.
  HRESULT copy_all_to(IMFAttributes* destination) const;

  // Replaces the value of `key` (added at the end when new).
  HRESULT set(REFGUID key, Value value);
  // A copy of the value of `key`, or MF_E_ATTRIBUTENOTFOUND.
  HRESULT find(REFGUID key, Value* value) const;
  // Every entry, in order.
  std::vector<std::pair<GUID, Value>> entries() const;

 private:
  // mutable so that const methods can lock it, and recursive so that a thread already holding it
  // can lock it again without deadlocking.
  mutable std::recursive_mutex mutex_;
  // set keeps at most one entry per key: a known key is replaced where it stands and keeps its
  // position, while a new key is appended.
  std::vector<std::pair<GUID, Value>> entries_;
};

// IMFAttributes for any interface that extends it, over an AttributeMap.
// Each method enters the seams as "IMFAttributes::<method>".
template <class Interface, class... Others>
class AttributesObject : public ComObject<Interface, Others...> {
 public:
  // Every method forwards its arguments unchanged to store_, so argument checks and result codes
  // come from AttributeMap.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) override {
    WINAPI_ENTER("IMFAttributes::GetItem");
    return store_.get_item(guidKey, pValue);
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override {
    WINAPI_ENTER("IMFAttributes::GetItemType");
    return store_.get_item_type(guidKey, pType);
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value,
                                        BOOL* pbResult) override {
    WINAPI_ENTER("IMFAttributes::CompareItem");
    return store_.compare_item(guidKey, Value, pbResult);
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                    BOOL* pbResult) override {
    WINAPI_ENTER("IMFAttributes::Compare");
    return store_.compare(pTheirs, MatchType, pbResult);
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) override {
    WINAPI_ENTER("IMFAttributes::GetUINT32");
    return store_.get_uint32(guidKey, punValue);
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) override {
    WINAPI_ENTER("IMFAttributes::GetUINT64");
    return store_.get_uint64(guidKey, punValue);
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) override {
    WINAPI_ENTER("IMFAttributes::GetDouble");
    return store_.get_double(guidKey, pfValue);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) override {
    WINAPI_ENTER("IMFAttributes::GetGUID");
    return store_.get_guid(guidKey, pguidValue);
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) override {
    WINAPI_ENTER("IMFAttributes::GetStringLength");
    return store_.get_string_length(guidKey, pcchLength);
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                      UINT32* pcchLength) override {
    WINAPI_ENTER("IMFAttributes::GetString");
    return store_.get_string(guidKey, pwszValue, cchBufSize, pcchLength);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                               UINT32* pcchLength) override {
    WINAPI_ENTER("IMFAttributes::GetAllocatedString");
    return store_.get_allocated_string(guidKey, ppwszValue, pcchLength);
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override {
    WINAPI_ENTER("IMFAttributes::GetBlobSize");
    return store_.get_blob_size(guidKey, pcbBlobSize);
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                                    UINT32* pcbBlobSize) override {
    WINAPI_ENTER("IMFAttributes::GetBlob");
    return store_.get_blob(guidKey, pBuf, cbBufSize, pcbBlobSize);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf,
                                             UINT32* pcbSize) override {
    WINAPI_ENTER("IMFAttributes::GetAllocatedBlob");
    return store_.get_allocated_blob(guidKey, ppBuf, pcbSize);
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override {
    // GetUnknown is the only method here entered with WINAPI_ENTER_CREATE, which also receives the
    // out pointer ppv.
    WINAPI_ENTER_CREATE("IMFAttributes::GetUnknown", ppv);
    return store_.get_unknown(guidKey, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) override {
    WINAPI_ENTER("IMFAttributes::SetItem");
    return store_.set_item(guidKey, Value);
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override {
    WINAPI_ENTER("IMFAttributes::DeleteItem");
    return store_.delete_item(guidKey);
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    WINAPI_ENTER("IMFAttributes::DeleteAllItems");
    return store_.delete_all();
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) override {
    WINAPI_ENTER("IMFAttributes::SetUINT32");
    // describe_set is built only while seams::logging() is true. Only SetUINT32, SetUINT64 and
    // SetGUID annotate; the other setters log just their entry.
    if (seams::logging()) seams::annotate(describe_set(guidKey, unValue));
    return store_.set_uint32(guidKey, unValue);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) override {
    WINAPI_ENTER("IMFAttributes::SetUINT64");
    if (seams::logging()) seams::annotate(describe_set(guidKey, unValue));
    return store_.set_uint64(guidKey, unValue);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override {
    WINAPI_ENTER("IMFAttributes::SetDouble");
    return store_.set_double(guidKey, fValue);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) override {
    WINAPI_ENTER("IMFAttributes::SetGUID");
    if (seams::logging()) seams::annotate(describe_set_guid(guidKey, guidValue));
    return store_.set_guid(guidKey, guidValue);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) override {
    WINAPI_ENTER("IMFAttributes::SetString");
    return store_.set_string(guidKey, wszValue);
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override {
    WINAPI_ENTER("IMFAttributes::SetBlob");
    return store_.set_blob(guidKey, pBuf, cbBufSize);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override {
    WINAPI_ENTER("IMFAttributes::SetUnknown");
    return store_.set_unknown(guidKey, pUnknown);
  }
  // lock_store does nothing, so holding LockStore does not keep other threads out of the store.
  HRESULT STDMETHODCALLTYPE LockStore() override {
    WINAPI_ENTER("IMFAttributes::LockStore");
    return store_.lock_store();
  }
  HRESULT STDMETHODCALLTYPE UnlockStore() override {
    WINAPI_ENTER("IMFAttributes::UnlockStore");
    return store_.unlock_store();
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override {
    WINAPI_ENTER("IMFAttributes::GetCount");
    return store_.count(pcItems);
  }
  // unIndex follows the order in which keys were first set.
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey,
                                           PROPVARIANT* pValue) override {
    WINAPI_ENTER("IMFAttributes::GetItemByIndex");
    return store_.item_by_index(unIndex, pguidKey, pValue);
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override {
    WINAPI_ENTER("IMFAttributes::CopyAllItems");
    return store_.copy_all_to(pDest);
  }

 protected:
  // Derived objects can reach the map directly through store(); these calls do not enter the seams
  // the way the COM methods do.
  AttributeMap& store() { return store_; }
  const AttributeMap& store() const { return store_; }

 private:
  // One store per object, destroyed together with it.
  AttributeMap store_;
};

}  // namespace winapi::mf
