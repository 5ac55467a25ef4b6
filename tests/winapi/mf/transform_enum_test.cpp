// MFTEnumEx over the registry of activation objects: which entries each
// query lists, who owns the array, and what an activation object answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/d3d11/adapter.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

// Type pairs for the queries below. kAnyVideo's GUID_NULL subtype matches any video subtype, as
// the third hardware query shows.
const MFT_REGISTER_TYPE_INFO kNv12{MFMediaType_Video, MFVideoFormat_NV12};
const MFT_REGISTER_TYPE_INFO kI420{MFMediaType_Video, MFVideoFormat_I420};
const MFT_REGISTER_TYPE_INFO kH264{MFMediaType_Video, MFVideoFormat_H264};
const MFT_REGISTER_TYPE_INFO kAnyVideo{MFMediaType_Video, GUID_NULL};

// Tests register their own entries, and TearDown clears the registry so that none of them carry
// over into the next test.
class TransformEnumTest : public test_support::PlatformTest {
 protected:
  void TearDown() override {
    winapi::mf::clear_registered_transforms();
    PlatformTest::TearDown();
  }

  // Registers an activation object named `name`; the registry keeps it.
  void add(const std::u16string& name, REFGUID category, bool hardware,
           std::vector<MFT_REGISTER_TYPE_INFO> inputs,
           std::vector<MFT_REGISTER_TYPE_INFO> outputs) {
    // The factory always fails; tests that use add() read only names and attributes and never
    // activate.
    ComPtr<IMFActivate> activate = ComPtr<IMFActivate>::adopt(
        winapi::mf::make_activate(name, [](REFIID, void**) { return E_NOTIMPL; }));
    // An entry registered with empty type lists, like "any" below, matches every type query.
    winapi::mf::register_transform_activate(category, activate.get(), hardware, std::move(inputs),
                                            std::move(outputs));
  }

  // The friendly names MFTEnumEx lists, releasing everything it handed out.
  static std::vector<std::u16string> names(UINT32 flags, const MFT_REGISTER_TYPE_INFO* in,
                                           const MFT_REGISTER_TYPE_INFO* out,
                                           REFGUID category = MFT_CATEGORY_VIDEO_ENCODER) {
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    // Returns the names in the order MFTEnumEx lists them. The caller owns both the objects and
    // the array, so each object is released and the array is freed with CoTaskMemFree.
    EXPECT_EQ(MFTEnumEx(category, flags, in, out, &activates, &count), S_OK);
    std::vector<std::u16string> found;
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      UINT32 length = 0;
      EXPECT_EQ(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length),
                S_OK);
      // The name is built from the pointer and the returned length, so nothing past that length is
      // read.
      found.emplace_back(name, length);
      CoTaskMemFree(name);
      activates[i]->Release();
    }
    // With no matches the array pointer stays null, and CoTaskMemFree does nothing with null.
    if (count == 0) {
      EXPECT_EQ(activates, nullptr);
    }
    CoTaskMemFree(activates);
    return found;
  }
};

TEST_F(TransformEnumTest, ListsEntriesByCategoryKindAndTypes) {
  add(u"hw", MFT_CATEGORY_VIDEO_ENCODER, true, {kNv12}, {kH264});
  add(u"sw", MFT_CATEGORY_VIDEO_ENCODER, false, {kNv12, kI420}, {kH264});
  add(u"any", MFT_CATEGORY_VIDEO_ENCODER, true, {}, {});
  add(u"decoder", MFT_CATEGORY_VIDEO_DECODER, true, {kH264}, {kNv12});

  using Names = std::vector<std::u16string>;
  const UINT32 hardware = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;
  // hw and any match NV12 to H264 among the hardware entries. sw is software, and decoder is in
  // another category.
  EXPECT_EQ(names(hardware, &kNv12, &kH264), (Names{u"hw", u"any"}));
  // Only any accepts I420, because hw lists NV12 alone.
  EXPECT_EQ(names(hardware, &kI420, &kH264), (Names{u"any"}));
  EXPECT_EQ(names(hardware, &kAnyVideo, nullptr), (Names{u"hw", u"any"}));
  // sw is the only synchronous entry, and flags of 0 list the same as MFT_ENUM_FLAG_SYNCMFT.
  EXPECT_EQ(names(MFT_ENUM_FLAG_SYNCMFT, &kI420, &kH264), (Names{u"sw"}));
  EXPECT_EQ(names(0, nullptr, nullptr), (Names{u"sw"})) << "no flags: synchronous transforms";
  // MFT_ENUM_FLAG_ALL lists every encoder in the order it was registered; the decoder stays out.
  EXPECT_EQ(names(MFT_ENUM_FLAG_ALL, nullptr, nullptr), (Names{u"hw", u"sw", u"any"}));
  EXPECT_EQ(names(hardware, &kH264, &kNv12, MFT_CATEGORY_VIDEO_DECODER), (Names{u"decoder"}));
  // Nothing is registered under the processor category, so nothing is listed.
  EXPECT_EQ(names(hardware, &kNv12, &kH264, MFT_CATEGORY_VIDEO_PROCESSOR), Names{});
}

TEST_F(TransformEnumTest, NothingIsListedUntilATestRegistersIt) {
  EXPECT_TRUE(names(MFT_ENUM_FLAG_HARDWARE, &kNv12, &kH264).empty());
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  // A null array pointer or a null count pointer is refused with E_POINTER.
  EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0, nullptr, nullptr, nullptr, &count), E_POINTER);
  EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0, nullptr, nullptr, &activates, nullptr),
            E_POINTER);
}

TEST_F(TransformEnumTest, ActivationNamesKeepUnpairedSurrogatesAndObjectsComeFromTheFactory) {
  int made = 0;
  // \xDC00 is a lone low surrogate, not valid UTF-16, yet the name must come back unchanged.
  const std::u16string name = u"GPU \xDC00 encoder";
  ComPtr<IMFActivate> activate =
      ComPtr<IMFActivate>::adopt(winapi::mf::make_activate(name, [&made](REFIID riid, void** out) {
        ++made;
        ComPtr<IMFAttributes> object;
        HRESULT hr = MFCreateAttributes(object.put(), 0);
        return SUCCEEDED(hr) ? object->QueryInterface(riid, out) : hr;
      }));

  LPWSTR text = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length), S_OK);
  EXPECT_EQ(std::u16string(text, length), name);
  CoTaskMemFree(text);

  ComPtr<IMFAttributes> first, second;
  ASSERT_EQ(activate->ActivateObject(IID_IMFAttributes, first.put_void()), S_OK);
  ASSERT_EQ(activate->ActivateObject(IID_IMFAttributes, second.put_void()), S_OK);
  // Two activations give two distinct objects and two factory calls, so nothing is cached between
  // them.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(made, 2);
  ComPtr<IMFTransform> wrong;
  // The attribute store has no IMFTransform, so its E_NOINTERFACE is passed on by ActivateObject.
  EXPECT_EQ(activate->ActivateObject(IID_IMFTransform, wrong.put_void()), E_NOINTERFACE);
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
}

// Hardware transforms name the adapter they belong to; here the machine's
// one, unless the activation object already names another.
TEST_F(TransformEnumTest, HardwareActivationObjectsNameTheirAdapter) {
  add(u"hw", MFT_CATEGORY_VIDEO_ENCODER, true, {kNv12}, {kH264});
  add(u"sw", MFT_CATEGORY_VIDEO_ENCODER, false, {kNv12}, {kH264});
  ComPtr<IMFActivate> elsewhere = ComPtr<IMFActivate>::adopt(
      winapi::mf::make_activate(u"other", [](REFIID, void**) { return E_NOTIMPL; }));
  // An adapter id set before registration is kept as given rather than replaced by the machine's.
  ASSERT_EQ(elsewhere->SetUINT64(MFT_ENUM_ADAPTER_LUID, 0x0000000700000001), S_OK);
  winapi::mf::register_transform_activate(MFT_CATEGORY_VIDEO_ENCODER, elsewhere.get(), true);

  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(
      MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, &kNv12, &kH264, &activates, &count),
      S_OK);
  // All three entries match NV12 to H264 and come back in registration order: hw, sw, then
  // elsewhere.
  ASSERT_EQ(count, 3u);
  const LUID machine = winapi::d3d11::machine_adapter_luid();
  LUID named{};
  UINT32 size = 0;
  // The machine adapter's LUID is stored as a blob exactly the size of a LUID and read straight
  // into `named`.
  EXPECT_EQ(activates[0]->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&named),
                                  sizeof named, &size),
            S_OK);
  EXPECT_EQ(size, sizeof named);
  EXPECT_EQ(named.LowPart, machine.LowPart);
  EXPECT_EQ(named.HighPart, machine.HighPart);
  MF_ATTRIBUTE_TYPE type{};
  EXPECT_EQ(activates[1]->GetItemType(MFT_ENUM_ADAPTER_LUID, &type),
            MF_E_ATTRIBUTENOTFOUND);  // software
  UINT64 kept = 0;
  // The id set as a UINT64 reads back as a UINT64 with the same value.
  EXPECT_EQ(activates[2]->GetUINT64(MFT_ENUM_ADAPTER_LUID, &kept), S_OK);
  EXPECT_EQ(kept, 0x0000000700000001u);
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
}

TEST_F(TransformEnumTest, AFailingEnumerationHandsOutNothing) {
  add(u"hw", MFT_CATEGORY_VIDEO_ENCODER, true, {kNv12}, {kH264});
  winapi::seams::inject_fault("MFTEnumEx", E_OUTOFMEMORY);
  IMFActivate** activates = nullptr;
  // count is preset to 7 and activates to null; the failure must hand out no array.
  UINT32 count = 7;
  EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE, &kNv12, &kH264,
                      &activates, &count),
            E_OUTOFMEMORY);
  EXPECT_EQ(activates, nullptr);
}

}  // namespace
