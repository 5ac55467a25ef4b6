/*
 * Tests the automation helpers: how a BSTR is laid out with its byte-length prefix and terminator,
 * which values VariantClear frees or leaves alone, and how task memory is allocated, reallocated
 * and kept apart from heap memory. Each fixture test ends through LeakCheckedTest, and
 * live_objects counts every BSTR, object and block until it is freed.
 */
#include <cstdint>
#include <cstring>

#include "com_test_support.hpp"
#include "winapi/com/kernel_api.hpp"

namespace {

using com_test::text_of;
using winapi::seams::live_objects;

class AutomationTest : public com_test::LeakCheckedTest {};

// A BSTR points just past a 4-byte length prefix; this reads that prefix directly from the memory
// before the first unit.
std::uint32_t length_prefix(BSTR bstr) {
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(bstr) - sizeof prefix, sizeof prefix);
  return prefix;
}

TEST_F(AutomationTest, BstrKeepsItsByteLengthBeforeTheUnitsAndATerminatorAfter) {
  struct Case {
    const char16_t* units;  // nullptr: SysAllocStringLen leaves them zero
    UINT length;
  };
  // The cases cover ordinary text, an embedded zero that is kept because the length is given, a
  // null source that yields four zero units, and an empty string that is still allocated.
  const Case cases[] = {{u"probe", 5}, {u"a\0b", 3}, {nullptr, 4}, {u"", 0}};
  for (const Case& c : cases) {
    BSTR bstr = SysAllocStringLen(c.units, c.length);
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), c.length);
    EXPECT_EQ(SysStringByteLen(bstr), c.length * 2);
    // The prefix counts bytes, not units: "probe" has 5 units, so the prefix is 10.
    EXPECT_EQ(length_prefix(bstr), c.length * 2);
    EXPECT_EQ(bstr[c.length], 0);
    const std::u16string expected =
        c.units != nullptr ? std::u16string(c.units, c.length) : std::u16string(c.length, u'\0');
    EXPECT_EQ(text_of(bstr), expected);
    EXPECT_EQ(live_objects(), 1);
    SysFreeString(bstr);
  }
  // SysAllocString measures up to the first zero, so the text after it is not copied.
  BSTR copied = SysAllocString(u"stops at the first zero\0not here");
  EXPECT_EQ(text_of(copied), u"stops at the first zero");
  SysFreeString(copied);
}

TEST_F(AutomationTest, BstrNullAndOversizedInputs) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // 0xFFFFFFFF units would need twice that many bytes, which a 32-bit byte length cannot hold, so
  // the allocation fails with nullptr.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST_F(AutomationTest, VariantClearFreesWhatTheVariantOwns) {
  VARIANT text;
  VariantInit(&text);
  EXPECT_EQ(text.vt, VT_EMPTY);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"owned");

  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  object.punkVal = winapi::com::make_error_info(u"owned");
  EXPECT_EQ(live_objects(), 2);

  // Clearing frees the BSTR and releases the object, so the live count falls from 2 to 0 and each
  // type resets to VT_EMPTY.
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(VariantClear(&object), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(object.vt, VT_EMPTY);
  EXPECT_EQ(object.punkVal, nullptr);
  EXPECT_EQ(live_objects(), 0);
}

TEST_F(AutomationTest, VariantClearLeavesWhatItDoesNotOwnOrKnow) {
  BSTR shared = SysAllocString(u"shared");
  VARIANT by_reference;
  VariantInit(&by_reference);
  // A by-reference variant only points at the caller's BSTR; clearing resets vt and leaves that
  // string intact for the caller to free.
  by_reference.vt = VT_BYREF | VT_BSTR;
  by_reference.byref = &shared;
  EXPECT_EQ(VariantClear(&by_reference), S_OK);
  EXPECT_EQ(by_reference.vt, VT_EMPTY);
  EXPECT_EQ(text_of(shared), u"shared");

  VARIANT strange;
  VariantInit(&strange);
  // An unknown type is refused with DISP_E_BADVARTYPE, and vt is left as it was.
  strange.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&strange), DISP_E_BADVARTYPE);
  EXPECT_EQ(strange.vt, 0x0FFF);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  SysFreeString(shared);
}

TEST_F(AutomationTest, TaskMemoryCountsUntilFreedAndReallocKeepsTheContent) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(6));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "zarvk", 6);
  EXPECT_EQ(live_objects(), 1);
  // Reallocating keeps the six bytes written earlier, and the block still counts as one live
  // object.
  block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "zarvk");
  EXPECT_EQ(live_objects(), 1);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

TEST_F(AutomationTest, FreeingThroughTheWrongAllocatorIsRefused) {
  void* task = CoTaskMemAlloc(32);
  LPVOID heap = HeapAlloc(GetProcessHeap(), 0, 32);
  // Each allocator refuses a block it did not hand out: HeapFree fails with
  // ERROR_INVALID_PARAMETER and CoTaskMemFree leaves the heap block alone, so both blocks are
  // still live.
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, task));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CoTaskMemFree(heap);
  EXPECT_EQ(live_objects(), 2);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, heap));
  CoTaskMemFree(task);
}

}  // namespace
