/*
 * Keeps one process-wide list of transform activation objects and answers MFTEnumEx from that
 * list. Each entry holds a category, a hardware flag and the input and output types it offers.
 * make_activate wraps a factory in an IMFActivate that carries a friendly name.
 * register_hardware_transform adds a hardware URL, an optional adapter LUID and the hardware and
 * async flags, then files the activate through register_transform_activate. The list keeps one
 * reference per entry, taken at registration and given up in clear_registered_transforms;
 * MFTEnumEx adds one more reference for each activate it hands out, and one mutex guards the list.
 */
#include <mutex>
#include <utility>
#include <vector>

#include "winapi/com/com_api.hpp"
#include "winapi/d3d11/adapter.hpp"
#include "winapi/mf/attribute_store.hpp"

namespace winapi::mf {
namespace {

// Its attributes come from AttributesObject. ActivateObject runs the stored factory, and
// ShutdownObject and DetachObject only pass the seam check and return S_OK.
class Activate final : public AttributesObject<IMFActivate> {
 public:
  explicit Activate(ActivationFactory factory) : factory_(std::move(factory)) {}

  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) override {
    WINAPI_ENTER_CREATE("IMFActivate::ActivateObject", ppv);
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // *ppv was cleared above, so the caller sees null on E_FAIL and on any factory failure that
    // leaves it untouched.
    if (!factory_) return E_FAIL;
    return factory_(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    WINAPI_ENTER("IMFActivate::ShutdownObject");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DetachObject() override {
    WINAPI_ENTER("IMFActivate::DetachObject");
    return S_OK;
  }

 private:
  ActivationFactory factory_;
};

struct Registration {
  GUID category;
  IMFActivate* activate;  // one reference, the registry's
  bool hardware;
  std::vector<MFT_REGISTER_TYPE_INFO> input_types;
  std::vector<MFT_REGISTER_TYPE_INFO> output_types;
};

struct Registry {
  std::mutex mutex;
  std::vector<Registration> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

// GUID_NULL in the query's subtype matches every subtype of its major type.
bool accepts(const std::vector<MFT_REGISTER_TYPE_INFO>& offered,
             const MFT_REGISTER_TYPE_INFO* asked) {
  // A query with no type, or an entry that lists no types, matches anything. For example, asked
  // {Video, GUID_NULL} matches offered {Video, NV12}, while asked {Video, H264} does not.
  if (asked == nullptr || offered.empty()) return true;
  for (const MFT_REGISTER_TYPE_INFO& type : offered) {
    if (type.guidMajorType == asked->guidMajorType &&
        (asked->guidSubtype == GUID_NULL || type.guidSubtype == asked->guidSubtype)) {
      return true;
    }
  }
  return false;
}

// With Flags holding only MFT_ENUM_FLAG_ASYNCMFT, neither kind of entry is listed.
bool listed_for(const Registration& entry, UINT32 flags) {
  // Hardware transforms are asynchronous but only come with the hardware flag.
  return entry.hardware ? (flags & MFT_ENUM_FLAG_HARDWARE) != 0
                        : (flags & MFT_ENUM_FLAG_SYNCMFT) != 0;
}

}  // namespace

IMFActivate* make_activate(std::u16string friendly_name, ActivationFactory factory) {
  // The returned pointer carries a reference that the caller must release, as
  // register_hardware_transform does once the registry holds its own.
  auto* activate = make_com_object<Activate>(std::move(factory));
  (void)activate->SetString(MFT_FRIENDLY_NAME_Attribute, friendly_name.c_str());
  return activate;
}

void register_transform_activate(REFGUID category, IMFActivate* activate, bool hardware,
                                 std::vector<MFT_REGISTER_TYPE_INFO> input_types,
                                 std::vector<MFT_REGISTER_TYPE_INFO> output_types) {
  if (activate == nullptr) return;
  // A hardware transform belongs to one adapter, named by MFT_ENUM_ADAPTER_LUID
  // (a LUID, kept as its bytes); unless told otherwise, the machine's one.
  MF_ATTRIBUTE_TYPE luid_type = MF_ATTRIBUTE_BLOB;
  // GetItemType fails when the attribute is absent, so a LUID set beforehand is kept; only a
  // missing one gets the machine adapter's.
  if (hardware && FAILED(activate->GetItemType(MFT_ENUM_ADAPTER_LUID, &luid_type))) {
    const LUID luid = d3d11::machine_adapter_luid();
    (void)activate->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&luid),
                            sizeof luid);
  }
  // This is the registry's own reference, given back by clear_registered_transforms; the caller
  // still owns and releases its pointer.
  activate->AddRef();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back(
      {category, activate, hardware, std::move(input_types), std::move(output_types)});
}

void register_hardware_transform(REFGUID category, const HardwareTransformInfo& info,
                                 ActivationFactory factory,
                                 std::vector<MFT_REGISTER_TYPE_INFO> input_types,
                                 std::vector<MFT_REGISTER_TYPE_INFO> output_types) {
  IMFActivate* activate = make_activate(info.friendly_name, std::move(factory));
  (void)activate->SetString(MFT_ENUM_HARDWARE_URL_Attribute, info.hardware_url.c_str());
  // A LUID is stored as its 8 bytes: the low DWORD, then the high LONG. No
  // adapter is LUID 0: that leaves the machine's own to the registration.
  if (info.adapter_luid != 0) {
    // For example, adapter_luid 0x0000000100000002 gives the bytes 02 00 00 00 01 00 00 00: a low
    // part of 2 and a high part of 1.
    UINT8 luid[sizeof(UINT64)];
    for (std::size_t i = 0; i < sizeof luid; ++i) {
      luid[i] = static_cast<UINT8>(info.adapter_luid >> (8 * i));
    }
    (void)activate->SetBlob(MFT_ENUM_ADAPTER_LUID, luid, sizeof luid);
  }
  (void)activate->SetUINT32(MF_TRANSFORM_FLAGS_Attribute,
                            MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT);
  register_transform_activate(category, activate, true, std::move(input_types),
                              std::move(output_types));
  // Drops the reference from make_activate; the one the registry took keeps the activate alive.
  activate->Release();
}

void clear_registered_transforms() {
  // The entries are taken out under the lock and released after it, so the Releases, which may
  // destroy activates, never run while the registry mutex is held.
  std::vector<Registration> dropped;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    dropped.swap(r.entries);
  }
  for (Registration& entry : dropped) entry.activate->Release();
}

}  // namespace winapi::mf

// pppMFTActivate receives a CoTaskMemAlloc array of the matching activates in registration order,
// each one AddRef'd for the caller. The caller frees the array and releases every entry; no match
// gives S_OK, a null array and a count of zero.
HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                  UINT32* pnumMFTActivate) {
  WINAPI_ENTER_CREATE("MFTEnumEx", pppMFTActivate);
  if (pppMFTActivate == nullptr || pnumMFTActivate == nullptr) return E_POINTER;
  *pppMFTActivate = nullptr;
  *pnumMFTActivate = 0;
  // No enumeration flags at all means the published default.
  if ((Flags & MFT_ENUM_FLAG_ALL) == 0) {
    // For example, Flags 0 becomes SYNCMFT|LOCALMFT|SORTANDFILTER, which lists software entries
    // and no hardware ones; no sorting is done here.
    Flags |= MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
  }

  std::vector<IMFActivate*> found;
  {
    auto& r = winapi::mf::registry();
    std::lock_guard lock(r.mutex);
    for (const auto& entry : r.entries) {
      if (entry.category == guidCategory && winapi::mf::listed_for(entry, Flags) &&
          winapi::mf::accepts(entry.input_types, pInputType) &&
          winapi::mf::accepts(entry.output_types, pOutputType)) {
        // The reference is taken while the lock still keeps the entry registered, so a concurrent
        // clear cannot free it before the caller gets it.
        entry.activate->AddRef();
        found.push_back(entry.activate);
      }
    }
  }
  if (found.empty()) return S_OK;

  auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(found.size() * sizeof(IMFActivate*)));
  if (array == nullptr) {
    // Gives back the references just taken; the out parameters stay null and zero.
    for (IMFActivate* activate : found) activate->Release();
    return E_OUTOFMEMORY;
  }
  for (std::size_t i = 0; i < found.size(); ++i) array[i] = found[i];
  *pppMFTActivate = array;
  *pnumMFTActivate = static_cast<UINT32>(found.size());
  return S_OK;
}
