/*
 * Implements IMFMediaType on top of the attribute store inherited from AttributesObject. The major
 * type, compression and equality are all read from the stored attributes. Representations are
 * never supported, and MFCreateMediaType returns an empty type with one reference.
 */
#include "winapi/mf/attribute_store.hpp"

namespace winapi::mf {
namespace {

class MediaType final : public AttributesObject<IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
    WINAPI_ENTER("IMFMediaType::GetMajorType");
    if (pguidMajorType == nullptr) return E_POINTER;
    return store().get_guid(MF_MT_MAJOR_TYPE, pguidMajorType);
  }
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
    WINAPI_ENTER("IMFMediaType::IsCompressedFormat");
    if (pfCompressed == nullptr) return E_POINTER;
    UINT32 compressed = 0;
    *pfCompressed = SUCCEEDED(store().get_uint32(MF_MT_COMPRESSED, &compressed)) && compressed != 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override {
    WINAPI_ENTER("IMFMediaType::IsEqual");
    if (pIMediaType == nullptr || pdwFlags == nullptr) return E_POINTER;
    *pdwFlags = 0;
    // same_guid is false when either side lacks the key, so two types that both lack MF_MT_SUBTYPE
    // do not get MF_MEDIATYPE_EQUAL_FORMAT_TYPES.
    if (same_guid(pIMediaType, MF_MT_MAJOR_TYPE)) *pdwFlags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (same_guid(pIMediaType, MF_MT_SUBTYPE)) *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    BOOL all_equal = FALSE;
    // If the comparison fails or finds a difference, only MF_MEDIATYPE_EQUAL_FORMAT_DATA stays
    // unset; the other flags are kept.
    if (SUCCEEDED(store().compare(pIMediaType, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &all_equal)) &&
        all_equal) {
      *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    }
    // This layer keeps no user data apart from the attributes.
    *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                           MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // For example, the same major type and subtype with a different frame size gives every flag
    // except FORMAT_DATA, so the result is S_FALSE.
    return *pdwFlags == kAll ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID /*guidRepresentation*/,
                                              LPVOID* ppvRepresentation) override {
    WINAPI_ENTER("IMFMediaType::GetRepresentation");
    if (ppvRepresentation == nullptr) return E_POINTER;
    *ppvRepresentation = nullptr;
    return MF_E_UNSUPPORTED_REPRESENTATION;
  }
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID /*guidRepresentation*/,
                                               LPVOID /*pvRepresentation*/) override {
    WINAPI_ENTER("IMFMediaType::FreeRepresentation");
    return MF_E_UNSUPPORTED_REPRESENTATION;
  }

 private:
  // Reads the key from this type's store and through the other type's public GetGUID, so any
  // IMFMediaType can be compared.
  bool same_guid(IMFMediaType* other, REFGUID key) {
    GUID mine = GUID_NULL;
    GUID theirs = GUID_NULL;
    return SUCCEEDED(store().get_guid(key, &mine)) && SUCCEEDED(other->GetGUID(key, &theirs)) &&
           mine == theirs;
  }
};

}  // namespace
}  // namespace winapi::mf

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
  WINAPI_ENTER_CREATE("MFCreateMediaType", ppMFType);
  if (ppMFType == nullptr) return E_POINTER;
  *ppMFType = winapi::make_com_object<winapi::mf::MediaType>();
  return S_OK;
}
