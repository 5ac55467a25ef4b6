// Attribute stores and media types: typed values, their errors, strings
// (UTF-16 kept unit for unit), interfaces held by reference, copies and
// comparisons.
#include <gtest/gtest.h>

#include <string>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

// The two keys differ only in their last byte; tests write kKey and read kOtherKey to reach a key
// that was never set.
WINAPI_GUID(kKey, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55)
WINAPI_GUID(kOtherKey, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56)

class AttributesTest : public test_support::PlatformTest {
 protected:
  // EXPECT_EQ rather than ASSERT_EQ, because gtest's ASSERT macros can only be used in functions
  // that return void; the 0 is the initial size hint.
  ComPtr<IMFAttributes> make_store() {
    ComPtr<IMFAttributes> store;
    EXPECT_EQ(MFCreateAttributes(store.put(), 0), S_OK);
    return store;
  }
};

TEST_F(AttributesTest, EachTypedReadAnswersOnlyItsOwnType) {
  auto store = make_store();
  // The value packs 5 into the high 32 bits and 7 into the low 32 bits, which MFGetAttributeSize
  // splits apart below.
  ASSERT_EQ(store->SetUINT64(kKey, 0x0000000500000007ull), S_OK);

  UINT32 u32 = 99;
  // A UINT64 item is refused by the UINT32, GUID, string and interface getters alike.
  EXPECT_EQ(store->GetUINT32(kKey, &u32), MF_E_INVALIDTYPE);
  EXPECT_EQ(u32, 99u) << "a refused read leaves the output alone";
  GUID guid{};
  EXPECT_EQ(store->GetGUID(kKey, &guid), MF_E_INVALIDTYPE);
  UINT32 length = 0;
  EXPECT_EQ(store->GetStringLength(kKey, &length), MF_E_INVALIDTYPE);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(store->GetUnknown(kKey, IID_IUnknown, unknown.put_void()), MF_E_INVALIDTYPE);

  UINT64 u64 = 0;
  EXPECT_EQ(store->GetUINT64(kKey, &u64), S_OK);
  EXPECT_EQ(u64, 0x0000000500000007ull);
  UINT32 high = 0, low = 0;
  // MFGetAttributeSize reads the same UINT64 item and returns its high half first (5) and its low
  // half second (7).
  EXPECT_EQ(MFGetAttributeSize(store.get(), kKey, &high, &low), S_OK);
  EXPECT_EQ(high, 5u);
  EXPECT_EQ(low, 7u);

  MF_ATTRIBUTE_TYPE type{};
  EXPECT_EQ(store->GetItemType(kKey, &type), S_OK);
  EXPECT_EQ(type, MF_ATTRIBUTE_UINT64);
}

TEST_F(AttributesTest, MissingKeysAndNullOutputsAreReportedNotDereferenced) {
  auto store = make_store();
  UINT32 u32 = 0;
  EXPECT_EQ(store->GetUINT32(kKey, &u32), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->GetItem(kKey, nullptr), MF_E_ATTRIBUTENOTFOUND);
  // For a missing key, MFGetAttributeUINT32 returns the caller's default, here 42, instead of an
  // error code.
  EXPECT_EQ(MFGetAttributeUINT32(store.get(), kKey, 42), 42u);

  ASSERT_EQ(store->SetUINT32(kKey, 1), S_OK);
  EXPECT_EQ(store->GetItem(kKey, nullptr), S_OK) << "a null value asks only whether the key exists";
  // Once the key exists, a typed getter with a null output reports E_POINTER instead of writing
  // through it.
  EXPECT_EQ(store->GetUINT32(kKey, nullptr), E_POINTER);
  EXPECT_EQ(store->SetString(kKey, nullptr), E_POINTER);
  EXPECT_EQ(store->SetUnknown(kKey, nullptr), E_POINTER);
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u) << "refused writes change nothing";

  EXPECT_EQ(store->DeleteItem(kKey), S_OK);
  EXPECT_EQ(store->GetUINT32(kKey, &u32), MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(AttributesTest, StringsKeepEveryUnitAndRefuseShortBuffers) {
  auto store = make_store();
  // The string is 10 UTF-16 units long: "Enc", the lone surrogate, "oder", a space and U+00E9.
  const std::u16string name = u"Enc\xD800oder \x00E9";  // an unpaired high surrogate inside
  ASSERT_EQ(store->SetString(kKey, name.c_str()), S_OK);

  UINT32 length = 0;
  ASSERT_EQ(store->GetStringLength(kKey, &length), S_OK);
  EXPECT_EQ(length, name.size());

  WCHAR exact[16] = {};
  // A buffer of 10 units is rejected and one of 11 is accepted, because the terminator needs a
  // unit of its own.
  EXPECT_EQ(store->GetString(kKey, exact, static_cast<UINT32>(name.size()), nullptr),
            E_NOT_SUFFICIENT_BUFFER)
      << "the size must leave room for the terminating 0";
  UINT32 copied = 0;
  ASSERT_EQ(store->GetString(kKey, exact, static_cast<UINT32>(name.size() + 1), &copied), S_OK);
  EXPECT_EQ(std::u16string(exact), name);
  EXPECT_EQ(copied, name.size());

  LPWSTR allocated = nullptr;
  // The returned length leaves out the terminator, yet the buffer still ends in 0, and it must be
  // freed with CoTaskMemFree.
  ASSERT_EQ(store->GetAllocatedString(kKey, &allocated, &length), S_OK);
  EXPECT_EQ(std::u16string(allocated, length), name);
  EXPECT_EQ(allocated[length], u'\0');
  CoTaskMemFree(allocated);
  // allocated still holds the address freed above, so the null check shows that a failed call
  // overwrites the output.
  EXPECT_EQ(store->GetAllocatedString(kOtherKey, &allocated, &length), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(allocated, nullptr);
}

TEST_F(AttributesTest, InterfaceValuesAreHeldUntilReplaced) {
  auto store = make_store();
  // live_objects is read before the sample exists, so any later difference counts only the sample.
  const long before = winapi::seams::live_objects();
  {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
    ASSERT_EQ(store->SetUnknown(kKey, sample.get()), S_OK);
  }
  // The local ComPtr has released its reference at the closing brace, so only the store's
  // reference keeps the sample alive here.
  EXPECT_EQ(winapi::seams::live_objects(), before + 1) << "the store keeps the sample alive";

  ComPtr<IMFSample> back;
  ASSERT_EQ(store->GetUnknown(kKey, IID_IMFSample, back.put_void()), S_OK);
  ComPtr<IMFMediaBuffer> wrong;
  // The stored sample does not expose IMFMediaBuffer, so this read fails even though the key
  // exists.
  EXPECT_EQ(store->GetUnknown(kKey, IID_IMFMediaBuffer, wrong.put_void()), E_NOINTERFACE);
  // Dropping this reference leaves the store as the only holder, so replacing the value can bring
  // the count back to the baseline.
  back.reset();

  ASSERT_EQ(store->SetUINT32(kKey, 3), S_OK);
  EXPECT_EQ(winapi::seams::live_objects(), before) << "replacing the value releases the sample";
}

TEST_F(AttributesTest, CopyAllItemsAndCompareSeeTheSameValues) {
  auto source = make_store();
  ASSERT_EQ(source->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
  ASSERT_EQ(source->SetDouble(kKey, 2.5), S_OK);
  const UINT8 blob[] = {1, 2, 3};
  ASSERT_EQ(source->SetBlob(kOtherKey, blob, sizeof blob), S_OK);

  auto copy = make_store();
  // CopyAllItems clears the destination before copying, so this bitrate is gone afterwards and the
  // full comparison still finds the two stores equal.
  ASSERT_EQ(copy->SetUINT32(MF_MT_AVG_BITRATE, 5), S_OK);  // dropped by the copy
  ASSERT_EQ(source->CopyAllItems(copy.get()), S_OK);

  BOOL equal = FALSE;
  ASSERT_EQ(source->Compare(copy.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal), S_OK);
  EXPECT_TRUE(equal);
  UINT8 read[3] = {};
  UINT32 size = 0;
  ASSERT_EQ(copy->GetBlob(kOtherKey, read, sizeof read, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(read[2], 3);
  // A 2-byte buffer cannot hold the 3-byte blob.
  EXPECT_EQ(copy->GetBlob(kOtherKey, read, 2, &size), E_NOT_SUFFICIENT_BUFFER);

  ASSERT_EQ(copy->SetDouble(kKey, 3.0), S_OK);
  ASSERT_EQ(source->Compare(copy.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal), S_OK);
  EXPECT_FALSE(equal);
  ASSERT_EQ(copy->DeleteItem(kKey), S_OK);
  // Once kKey is deleted from the copy, it holds a subset of the source: matching on their items
  // succeeds, and matching on our items fails because the source still has kKey.
  ASSERT_EQ(source->Compare(copy.get(), MF_ATTRIBUTES_MATCH_THEIR_ITEMS, &equal), S_OK);
  EXPECT_TRUE(equal) << "every item of the copy is in the source";
  ASSERT_EQ(source->Compare(copy.get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &equal), S_OK);
  EXPECT_FALSE(equal);
}

TEST_F(AttributesTest, ItemsTravelAsPropvariants) {
  auto store = make_store();
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_CLSID;
  GUID subtype = MFVideoFormat_H264;
  value.puuid = &subtype;  // borrowed: SetItem copies
  ASSERT_EQ(store->SetItem(MF_MT_SUBTYPE, value), S_OK);

  PROPVARIANT read;
  PropVariantInit(&read);
  ASSERT_EQ(store->GetItem(MF_MT_SUBTYPE, &read), S_OK);
  ASSERT_EQ(read.vt, VT_CLSID);
  EXPECT_EQ(*read.puuid, MFVideoFormat_H264);
  // GetItem allocated its own GUID for read.puuid, and PropVariantClear frees it.
  EXPECT_EQ(PropVariantClear(&read), S_OK);

  PROPVARIANT unsupported;
  PropVariantInit(&unsupported);
  unsupported.vt = VT_I4;
  // VT_I4 is not one of the variant types that attributes accept, so the write is rejected by
  // type.
  EXPECT_EQ(store->SetItem(kKey, unsupported), MF_E_INVALIDTYPE);
}

TEST_F(AttributesTest, MediaTypesCompareByMajorTypeSubtypeAndData) {
  ComPtr<IMFMediaType> a, b;
  ASSERT_EQ(MFCreateMediaType(a.put()), S_OK);
  ASSERT_EQ(MFCreateMediaType(b.put()), S_OK);
  GUID major{};
  // A newly created media type has no major type until one is set.
  EXPECT_EQ(a->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
  for (IMFMediaType* type : {a.get(), b.get()}) {
    ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    ASSERT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
    ASSERT_EQ(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 1280, 720), S_OK);
  }
  ASSERT_EQ(a->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);

  DWORD flags = 0;
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_OK);
  ASSERT_EQ(MFSetAttributeSize(b.get(), MF_MT_FRAME_SIZE, 640, 360), S_OK);
  // Only the frame size differs, so IsEqual returns S_FALSE and sets the major-type and
  // format-type flags but not the format-data flag.
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_FALSE);
  EXPECT_EQ(flags & (MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                     MF_MEDIATYPE_EQUAL_FORMAT_DATA),
            MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES);

  BOOL compressed = TRUE;
  // NV12 is an uncompressed format, so the flag comes back FALSE.
  ASSERT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_FALSE(compressed);
}

TEST_F(AttributesTest, SetCallsNameTheirKeyInTheCallLog) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.put()), S_OK);
  // Logging starts after the media type is created, so the log holds exactly the three set calls.
  winapi::seams::start_call_log();
  ASSERT_EQ(MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, 1280, 720), S_OK);
  ASSERT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), S_OK);
  ASSERT_EQ(type->SetUINT32(MF_MT_AVG_BITRATE, 4000000), S_OK);
  const auto log = winapi::seams::call_log();
  ASSERT_EQ(log.size(), 3u);
  // MFSetAttributeSize shows up as a SetUINT64 call, with the packed pair written as width x
  // height.
  EXPECT_EQ(log[0], "IMFAttributes::SetUINT64(MF_MT_FRAME_SIZE=1280x720)");
  EXPECT_EQ(log[1], "IMFAttributes::SetGUID(MF_MT_SUBTYPE=MFVideoFormat_H264)");
  EXPECT_EQ(log[2], "IMFAttributes::SetUINT32(MF_MT_AVG_BITRATE=4000000)");
}

}  // namespace
