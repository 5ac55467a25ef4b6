/*
 * Keeps Media Foundation attributes as an insertion-ordered list of GUID keys and typed values,
 * guarded by one mutex, and converts between those values and PROPVARIANT at the interface
 * boundary. Each lookup copies the value out under the lock and works on the copy, so PROPVARIANT
 * building, task-memory allocation and QueryInterface run without the lock held. A write replaces
 * a key's value in place or appends the key, and values that are replaced or deleted are destroyed
 * only after the lock is released. Comparisons read the other store through its IMFAttributes
 * methods into a temporary map, and MFCreateAttributes hands out a plain store built on this map.
 */
#include "winapi/mf/attribute_store.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "winapi/com/com_api.hpp"

namespace winapi::mf {
namespace {

// This is the PROPVARIANT tag for a counted byte array, the form in which blobs travel.
constexpr VARTYPE kByteVector = VT_VECTOR | VT_UI1;

// The case numbers follow the order of the Value variant's alternatives, as the get_if chain in
// to_propvariant shows. Reordering the variant means changing this switch too. Each MF_ATTRIBUTE_*
// value equals the matching VT tag, which lets to_propvariant cast it straight into vt.
MF_ATTRIBUTE_TYPE type_of(const AttributeMap::Value& value) {
  switch (value.index()) {
    case 0: return MF_ATTRIBUTE_UINT32;
    case 1: return MF_ATTRIBUTE_UINT64;
    case 2: return MF_ATTRIBUTE_DOUBLE;
    case 3: return MF_ATTRIBUTE_GUID;
    case 4: return MF_ATTRIBUTE_STRING;
    case 5: return MF_ATTRIBUTE_BLOB;
    default: return MF_ATTRIBUTE_IUNKNOWN;
  }
}

// Task memory holding `bytes` bytes of `source` (at least one byte is
// allocated, so an empty value still comes back as a block to free).
void* task_copy(const void* source, std::size_t bytes) {
  void* block = CoTaskMemAlloc(std::max<std::size_t>(bytes, 1));
  if (block != nullptr && bytes != 0) std::memcpy(block, source, bytes);
  return block;
}

// Allocates size + 1 UTF-16 units and adds the terminator. The caller frees the block with
// CoTaskMemFree.
LPWSTR task_string(const std::u16string& text) {
  auto* block = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (block == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), block);
  block[text.size()] = u'\0';
  return block;
}

// The value is built in a local and written to *out only on success, so a failed allocation leaves
// *out as it was. On success the caller owns any memory or reference and releases it with
// PropVariantClear.
HRESULT to_propvariant(const AttributeMap::Value& value, PROPVARIANT* out) {
  PROPVARIANT result;
  PropVariantInit(&result);
  result.vt = static_cast<VARTYPE>(type_of(value));
  if (auto* u32 = std::get_if<UINT32>(&value)) {
    result.ulVal = *u32;
  } else if (auto* u64 = std::get_if<UINT64>(&value)) {
    result.uhVal.QuadPart = *u64;
  } else if (auto* real = std::get_if<double>(&value)) {
    result.dblVal = *real;
  } else if (auto* guid = std::get_if<GUID>(&value)) {
    result.puuid = static_cast<CLSID*>(task_copy(guid, sizeof(GUID)));
    if (result.puuid == nullptr) return E_OUTOFMEMORY;
  } else if (auto* text = std::get_if<std::u16string>(&value)) {
    result.pwszVal = task_string(*text);
    if (result.pwszVal == nullptr) return E_OUTOFMEMORY;
  } else if (auto* blob = std::get_if<std::vector<UINT8>>(&value)) {
    result.caub.cElems = static_cast<ULONG>(blob->size());
    result.caub.pElems = static_cast<BYTE*>(task_copy(blob->data(), blob->size()));
    if (result.caub.pElems == nullptr) return E_OUTOFMEMORY;
  } else {
    result.punkVal = std::get<ComRef<IUnknown>>(value).get();
    // The PROPVARIANT gets its own reference, which PropVariantClear later gives back, while the
    // map keeps its own.
    result.punkVal->AddRef();
  }
  *out = result;
  return S_OK;
}

// Copies all pointed-to data, so the map never refers into the caller's PROPVARIANT. Tags it does
// not store, such as VT_I4, give MF_E_INVALIDTYPE. Null pointers are refused, except for an empty
// blob.
HRESULT from_propvariant(const PROPVARIANT& in, AttributeMap::Value* out) {
  switch (in.vt) {
    case VT_UI4: *out = UINT32{in.ulVal}; return S_OK;
    case VT_UI8: *out = UINT64{in.uhVal.QuadPart}; return S_OK;
    case VT_R8: *out = in.dblVal; return S_OK;
    case VT_CLSID:
      if (in.puuid == nullptr) return E_INVALIDARG;
      *out = *in.puuid;
      return S_OK;
    case VT_LPWSTR:
      if (in.pwszVal == nullptr) return E_INVALIDARG;
      *out = std::u16string(in.pwszVal);
      return S_OK;
    case kByteVector:
      // A null array is accepted only with zero elements, which yields an empty blob.
      if (in.caub.pElems == nullptr && in.caub.cElems != 0) return E_INVALIDARG;
      *out = std::vector<UINT8>(in.caub.pElems, in.caub.pElems + in.caub.cElems);
      return S_OK;
    case VT_UNKNOWN:
      if (in.punkVal == nullptr) return E_INVALIDARG;
      *out = ComRef<IUnknown>::copy_of(in.punkVal);
      return S_OK;
    default: return MF_E_INVALIDTYPE;
  }
}

// Whether `ours` holds every item of `items` with an equal value.
bool holds_all(const AttributeMap& ours,
               const std::vector<std::pair<GUID, AttributeMap::Value>>& items) {
  // A missing key or an unequal value stops the loop with false. An empty list is always held.
  for (const auto& [key, value] : items) {
    AttributeMap::Value mine = UINT32{0};
    if (FAILED(ours.find(key, &mine)) || !(mine == value)) return false;
  }
  return true;
}

// Reads through the public interface, so the other store can be any IMFAttributes. It stops at the
// first item that cannot be read or converted.
HRESULT read_all(IMFAttributes* store, std::vector<std::pair<GUID, AttributeMap::Value>>* items) {
  UINT32 count = 0;
  HRESULT hr = store->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < count; ++i) {
    GUID key = GUID_NULL;
    PROPVARIANT raw;
    PropVariantInit(&raw);
    hr = store->GetItemByIndex(i, &key, &raw);
    AttributeMap::Value value = UINT32{0};
    if (SUCCEEDED(hr)) hr = from_propvariant(raw, &value);
    // The PROPVARIANT is cleared before hr is checked, so memory filled in by GetItemByIndex is
    // released on every path.
    PropVariantClear(&raw);
    if (FAILED(hr)) return hr;
    items->emplace_back(key, std::move(value));
  }
  return S_OK;
}

// A typed read: the value of `key` if it holds a T.
template <class T>
HRESULT read(const AttributeMap& map, REFGUID key, T* out) {
  // There is no conversion between types. For example, a key holding a UINT32 read with get_uint64
  // gives MF_E_INVALIDTYPE.
  if (out == nullptr) return E_POINTER;
  AttributeMap::Value value = UINT32{0};
  HRESULT hr = map.find(key, &value);
  if (FAILED(hr)) return hr;
  const T* typed = std::get_if<T>(&value);
  if (typed == nullptr) return MF_E_INVALIDTYPE;
  *out = *typed;
  return S_OK;
}

}  // namespace

// A linear scan under the lock. It finds at most one entry because set never appends a key that is
// already present.
HRESULT AttributeMap::find(REFGUID key, Value* value) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.first == key) {
      *value = entry.second;
      return S_OK;
    }
  }
  return MF_E_ATTRIBUTENOTFOUND;
}

// Returns a snapshot copy, so callers can iterate it without holding the lock.
std::vector<std::pair<GUID, AttributeMap::Value>> AttributeMap::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// A key that is already present keeps its position in the list, so item indexes of other keys do
// not change.
HRESULT AttributeMap::set(REFGUID key, Value value) {
  // The value replaced is released after the store is let go: releasing
  // an interface may run code that uses this store.
  Value replaced = UINT32{0};
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.first == key) {
      replaced = std::exchange(entry.second, std::move(value));
      return S_OK;
    }
  }
  entries_.emplace_back(key, std::move(value));
  return S_OK;
}

HRESULT AttributeMap::get_item(REFGUID key, PROPVARIANT* value) const {
  Value found = UINT32{0};
  HRESULT hr = find(key, &found);
  // With a null PROPVARIANT this only tests whether the key exists, giving S_OK or
  // MF_E_ATTRIBUTENOTFOUND.
  if (FAILED(hr) || value == nullptr) return hr;
  return to_propvariant(found, value);
}

HRESULT AttributeMap::get_item_type(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
  if (type == nullptr) return E_POINTER;
  Value found = UINT32{0};
  HRESULT hr = find(key, &found);
  if (SUCCEEDED(hr)) *type = type_of(found);
  return hr;
}

HRESULT AttributeMap::compare_item(REFGUID key, REFPROPVARIANT value, BOOL* result) const {
  if (result == nullptr) return E_POINTER;
  *result = FALSE;
  Value theirs = UINT32{0};
  // A value whose type cannot be stored compares as unequal, with S_OK rather than an error. A
  // missing key also leaves FALSE.
  if (FAILED(from_propvariant(value, &theirs))) return S_OK;
  Value mine = UINT32{0};
  if (SUCCEEDED(find(key, &mine))) *result = mine == theirs ? TRUE : FALSE;
  return S_OK;
}

HRESULT AttributeMap::compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                              BOOL* result) const {
  if (theirs == nullptr || result == nullptr) return E_POINTER;
  *result = FALSE;
  std::vector<std::pair<GUID, Value>> their_items;
  HRESULT hr = read_all(theirs, &their_items);
  if (FAILED(hr)) return hr;
  const auto my_items = entries();

  AttributeMap their_map;
  // Putting their items into a map lets them be looked up with find.
  for (const auto& [key, value] : their_items) their_map.set(key, value);

  bool equal = false;
  switch (match) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS: equal = holds_all(their_map, my_items); break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: equal = holds_all(*this, their_items); break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
      // Equal counts plus every one of ours found in theirs with an equal value.
      equal = my_items.size() == their_items.size() && holds_all(their_map, my_items);
      break;
    // Only keys present in both stores are compared, so two stores with no common key match.
    case MF_ATTRIBUTES_MATCH_INTERSECTION: {
      equal = true;
      for (const auto& [key, value] : my_items) {
        Value other = UINT32{0};
        if (SUCCEEDED(their_map.find(key, &other)) && !(other == value)) equal = false;
      }
      break;
    }
    // The store with fewer items is checked against the other. When the counts are equal, ours is
    // the one checked.
    case MF_ATTRIBUTES_MATCH_SMALLER:
      equal = my_items.size() <= their_items.size() ? holds_all(their_map, my_items)
                                                    : holds_all(*this, their_items);
      break;
    // An unknown match type leaves *result FALSE.
    default: return E_INVALIDARG;
  }
  *result = equal ? TRUE : FALSE;
  return S_OK;
}

HRESULT AttributeMap::get_uint32(REFGUID key, UINT32* value) const {
  return read(*this, key, value);
}
HRESULT AttributeMap::get_uint64(REFGUID key, UINT64* value) const {
  return read(*this, key, value);
}
HRESULT AttributeMap::get_double(REFGUID key, double* value) const {
  return read(*this, key, value);
}
HRESULT AttributeMap::get_guid(REFGUID key, GUID* value) const { return read(*this, key, value); }

HRESULT AttributeMap::get_string_length(REFGUID key, UINT32* length) const {
  if (length == nullptr) return E_POINTER;
  std::u16string text;
  HRESULT hr = read(*this, key, &text);
  // The length counts UTF-16 units without the terminator.
  if (SUCCEEDED(hr)) *length = static_cast<UINT32>(text.size());
  return hr;
}

HRESULT AttributeMap::get_string(REFGUID key, LPWSTR buffer, UINT32 buffer_units,
                                 UINT32* length) const {
  if (buffer == nullptr) return E_POINTER;
  std::u16string text;
  HRESULT hr = read(*this, key, &text);
  if (FAILED(hr)) return hr;
  // Room is needed for the terminator. "abc" needs buffer_units of at least 4; with 3 this returns
  // E_NOT_SUFFICIENT_BUFFER.
  if (text.size() >= buffer_units) return E_NOT_SUFFICIENT_BUFFER;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  if (length != nullptr) *length = static_cast<UINT32>(text.size());
  return S_OK;
}

// The caller frees *value with CoTaskMemFree. Every failure leaves null and 0 in the outputs.
HRESULT AttributeMap::get_allocated_string(REFGUID key, LPWSTR* value, UINT32* length) const {
  if (value == nullptr || length == nullptr) return E_POINTER;
  *value = nullptr;
  *length = 0;
  std::u16string text;
  HRESULT hr = read(*this, key, &text);
  if (FAILED(hr)) return hr;
  *value = task_string(text);
  if (*value == nullptr) return E_OUTOFMEMORY;
  *length = static_cast<UINT32>(text.size());
  return S_OK;
}

HRESULT AttributeMap::get_blob_size(REFGUID key, UINT32* size) const {
  if (size == nullptr) return E_POINTER;
  std::vector<UINT8> blob;
  HRESULT hr = read(*this, key, &blob);
  if (SUCCEEDED(hr)) *size = static_cast<UINT32>(blob.size());
  return hr;
}

HRESULT AttributeMap::get_blob(REFGUID key, UINT8* buffer, UINT32 buffer_size, UINT32* size) const {
  if (buffer == nullptr) return E_POINTER;
  std::vector<UINT8> blob;
  HRESULT hr = read(*this, key, &blob);
  if (FAILED(hr)) return hr;
  // Blobs have no terminator, so a buffer of exactly the blob's size is enough.
  if (blob.size() > buffer_size) return E_NOT_SUFFICIENT_BUFFER;
  std::copy(blob.begin(), blob.end(), buffer);
  if (size != nullptr) *size = static_cast<UINT32>(blob.size());
  return S_OK;
}

HRESULT AttributeMap::get_allocated_blob(REFGUID key, UINT8** buffer, UINT32* size) const {
  if (buffer == nullptr || size == nullptr) return E_POINTER;
  *buffer = nullptr;
  *size = 0;
  std::vector<UINT8> blob;
  HRESULT hr = read(*this, key, &blob);
  if (FAILED(hr)) return hr;
  *buffer = static_cast<UINT8*>(task_copy(blob.data(), blob.size()));
  if (*buffer == nullptr) return E_OUTOFMEMORY;
  *size = static_cast<UINT32>(blob.size());
  return S_OK;
}

HRESULT AttributeMap::get_unknown(REFGUID key, REFIID riid, LPVOID* object) const {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Value found = UINT32{0};
  HRESULT hr = find(key, &found);
  if (FAILED(hr)) return hr;
  const auto* ref = std::get_if<ComRef<IUnknown>>(&found);
  if (ref == nullptr) return MF_E_INVALIDTYPE;
  // The stored object is asked for riid, so an interface it lacks fails with QueryInterface's own
  // error.
  return ref->get()->QueryInterface(riid, object);
}

HRESULT AttributeMap::set_item(REFGUID key, REFPROPVARIANT value) {
  Value converted = UINT32{0};
  HRESULT hr = from_propvariant(value, &converted);
  if (FAILED(hr)) return hr;
  return set(key, std::move(converted));
}

// Deleting a missing key still returns S_OK. The removed entry moves into a local declared before
// the lock, so it is destroyed after the unlock.
HRESULT AttributeMap::delete_item(REFGUID key) {
  std::vector<std::pair<GUID, Value>> removed;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& entry) { return entry.first == key; });
  if (it != entries_.end()) {
    removed.push_back(std::move(*it));
    entries_.erase(it);
  }
  return S_OK;
}

HRESULT AttributeMap::delete_all() {
  std::vector<std::pair<GUID, Value>> removed;
  std::lock_guard lock(mutex_);
  // Swapping empties the store in one step, and the old entries are destroyed once the lock is
  // gone.
  removed.swap(entries_);
  return S_OK;
}

HRESULT AttributeMap::set_string(REFGUID key, LPCWSTR value) {
  if (value == nullptr) return E_POINTER;
  // The text is copied up to its terminator, so the caller may free it after the call.
  return set(key, Value(std::u16string(value)));
}

HRESULT AttributeMap::set_blob(REFGUID key, const UINT8* buffer, UINT32 size) {
  if (buffer == nullptr && size != 0) return E_POINTER;
  // A null buffer with size 0 stores an empty blob.
  return set(key, Value(std::vector<UINT8>(buffer, buffer + size)));
}

HRESULT AttributeMap::set_unknown(REFGUID key, IUnknown* value) {
  if (value == nullptr) return E_POINTER;
  return set(key, Value(ComRef<IUnknown>::copy_of(value)));
}

// No-ops (see the class comment): every call takes the store's lock for
// itself, and nothing the system calls groups calls under LockStore.
HRESULT AttributeMap::lock_store() { return S_OK; }
HRESULT AttributeMap::unlock_store() { return S_OK; }

HRESULT AttributeMap::count(UINT32* items) const {
  if (items == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *items = static_cast<UINT32>(entries_.size());
  return S_OK;
}

// Indexes follow insertion order, and a deletion shifts later entries down. An index past the end
// gives E_INVALIDARG, and a null value pointer returns only the key.
HRESULT AttributeMap::item_by_index(UINT32 index, GUID* key, PROPVARIANT* value) const {
  if (key == nullptr) return E_POINTER;
  Value found = UINT32{0};
  {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) return E_INVALIDARG;
    *key = entries_[index].first;
    found = entries_[index].second;
  }
  return value == nullptr ? S_OK : to_propvariant(found, value);
}

HRESULT AttributeMap::copy_all_to(IMFAttributes* destination) const {
  if (destination == nullptr) return E_POINTER;
  // The snapshot is taken before DeleteAllItems, so copying a store onto itself keeps its items.
  const auto items = entries();
  HRESULT hr = destination->DeleteAllItems();
  for (const auto& [key, value] : items) {
    // Checking at the top of the loop means a failed DeleteAllItems skips every item and its error
    // is returned. A failure partway through leaves the destination with only the items copied so
    // far.
    if (FAILED(hr)) break;
    PROPVARIANT raw;
    PropVariantInit(&raw);
    hr = to_propvariant(value, &raw);
    if (SUCCEEDED(hr)) hr = destination->SetItem(key, raw);
    PropVariantClear(&raw);
  }
  return hr;
}

// --- Plain stores -----------------------------------------------------------------------

namespace {
// A plain store with nothing added to AttributesObject.
class AttributeStore final : public AttributesObject<IMFAttributes> {};
}  // namespace

IMFAttributes* make_attribute_store() { return make_com_object<AttributeStore>(); }

}  // namespace winapi::mf

// The initial size is ignored because the entry list grows as keys are set.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
  WINAPI_ENTER_CREATE("MFCreateAttributes", ppMFAttributes);
  if (ppMFAttributes == nullptr) return E_POINTER;
  *ppMFAttributes = winapi::mf::make_attribute_store();
  return S_OK;
}
