/*
 * Checks the platform layer's Win32 kernel calls. It covers FormatMessageW lookups in the system
 * table and in mferror.dll and ntdll.dll loaded as data, how the buffers it allocates must be
 * freed, and the errors it sets when it refuses. It also checks that the performance counter moves
 * forward. Most lookups go through a local helper that lets FormatMessageW allocate the text,
 * copies it into a u16string and releases the buffer with LocalFree. The tests use live_objects()
 * to show that each loaded module or message buffer counts as one live object until it is
 * released.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "com_test_support.hpp"
#include "winapi/windows_api.hpp"

namespace {

using winapi::seams::live_objects;

// Adds nothing to LeakCheckedTest, so every test here inherits its leak checking unchanged.
class KernelTest : public com_test::LeakCheckedTest {};

// Has FormatMessageW allocate the text, read the system table and leave %n inserts as they are.
// Tests OR in FORMAT_MESSAGE_FROM_HMODULE to search a module's table as well.
constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// FormatMessageW into a buffer of its own; nullopt when it finds nothing.
std::optional<std::u16string> format(DWORD flags, LPCVOID source, DWORD id) {
  WCHAR* buffer = nullptr;
  // With ALLOCATE_BUFFER, lpBuffer really receives a WCHAR*, hence the cast of &buffer; nSize 0
  // asks for no minimum size.
  const DWORD length =
      FormatMessageW(flags, source, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) {
    // A failed lookup must leave the pointer null, so there is nothing to free.
    EXPECT_EQ(buffer, nullptr);
    return std::nullopt;
  }
  EXPECT_NE(buffer, nullptr);
  // The returned length counts characters without the terminator, so the next check looks for the
  // 0 just past the text.
  std::u16string text(buffer, length);
  EXPECT_EQ(buffer[length], 0);
  // LocalFree returns null on success; a buffer left unfreed would still count as a live object
  // for the leak check.
  EXPECT_EQ(LocalFree(buffer), nullptr);
  return text;
}

// One message each, ending in CR LF: from the system table, or for Media
// Foundation's own codes (facility 0xD) from mferror.dll's table only.
TEST_F(KernelTest, EveryCodeTheSystemMeetsHasOneMessageEndingInCrLf) {
  // Codes that the system table alone must have a text for.
  const HRESULT system_codes[] = {
      E_NOTIMPL,
      E_NOINTERFACE,
      E_POINTER,
      E_ABORT,
      E_FAIL,
      E_UNEXPECTED,
      E_ACCESSDENIED,
      E_HANDLE,
      E_OUTOFMEMORY,
      E_INVALIDARG,
      RPC_E_CHANGED_MODE,
      REGDB_E_CLASSNOTREG,
      CLASS_E_NOAGGREGATION,
      CO_E_NOTINITIALIZED,
      DISP_E_BADVARTYPE,
      DXGI_ERROR_UNSUPPORTED,
      DXGI_ERROR_DEVICE_REMOVED,
      DXGI_ERROR_SDK_COMPONENT_MISSING,
  };
  // Codes the system table must not know, so their text can come only from mferror.dll.
  const HRESULT media_foundation_codes[] = {
      MF_E_NO_EVENTS_AVAILABLE,
      MF_E_TRANSFORM_NEED_MORE_INPUT,
      MF_E_TRANSFORM_STREAM_CHANGE,
      MF_E_NOTACCEPTING,
      MF_E_TRANSFORM_TYPE_NOT_SET,
      MF_E_INVALIDMEDIATYPE,
      MF_E_NO_MORE_TYPES,
      MF_E_INVALIDSTREAMNUMBER,
      MF_E_ATTRIBUTENOTFOUND,
      MF_E_INVALIDTYPE,
      MF_E_BUFFERTOOSMALL,
      MF_E_UNSUPPORTED_D3D_TYPE,
      MF_E_SHUTDOWN,
      MF_E_PLATFORM_NOT_INITIALIZED,
      MF_E_TRANSFORM_ASYNC_LOCKED,
  };
  // A failed ASSERT returns only from this lambda, so one missing text ends that code's checks
  // without stopping the loop.
  auto expect_one_message = [](const std::optional<std::u16string>& text, HRESULT code) {
    ASSERT_TRUE(text.has_value()) << std::hex << code;
    ASSERT_GT(text->size(), 2u);
    EXPECT_EQ(text->substr(text->size() - 2), u"\r\n") << std::hex << code;
    // The first CR LF must be the final one, so the text is a single line: for "Invalid
    // pointer\r\n", size 17, find gives 15, which equals 17 - 2.
    EXPECT_EQ(text->find(u"\r\n"), text->size() - 2) << std::hex << code;
  };
  for (HRESULT code : system_codes) {
    expect_one_message(format(kSystemFlags, nullptr, static_cast<DWORD>(code)), code);
  }
  HMODULE mferror = LoadLibraryExA("mferror.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(mferror, nullptr);
  for (HRESULT code : media_foundation_codes) {
    const auto id = static_cast<DWORD>(code);
    // First proves the system table alone has nothing for the code, then reads it with the
    // module's table added.
    EXPECT_EQ(format(kSystemFlags, nullptr, id), std::nullopt) << std::hex << code;
    expect_one_message(format(kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, mferror, id), code);
  }
  EXPECT_TRUE(FreeLibrary(mferror));
  EXPECT_EQ(format(kSystemFlags, nullptr, static_cast<DWORD>(E_POINTER)), u"Invalid pointer\r\n");
  // Id 0 also has a system text.
  EXPECT_EQ(format(kSystemFlags, nullptr, 0), u"The operation completed successfully.\r\n");
}

// Loaded only to read its messages, as a data file or image resource: the
// handle's low bits say how, and the module is there until FreeLibrary.
TEST_F(KernelTest, MediaFoundationTextsComeFromMferrorLoadedAsData) {
  // load is a captureless lambda turned into a function pointer, so each case can pick the A or W
  // entry point and its own path. low_bits is the value handle & 3 must have.
  struct Case {
    const char* name;
    HMODULE (*load)(DWORD flags);
    DWORD flags;
    std::uintptr_t low_bits;
  };
  // Data-file loads expect low bits 1, an image-resource load expects 2, whether the name is bare
  // or a full System32 path.
  const Case cases[] = {
      {"A, data file", [](DWORD f) { return LoadLibraryExA("mferror.dll", nullptr, f); },
       LOAD_LIBRARY_AS_DATAFILE, 1},
      {"A, image resource",
       [](DWORD f) { return LoadLibraryExA("C:\\Windows\\System32\\MFERROR.DLL", nullptr, f); },
       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_SEARCH_SYSTEM32, 2},
      {"W, data file", [](DWORD f) { return LoadLibraryExW(u"mferror.dll", nullptr, f); },
       LOAD_LIBRARY_AS_DATAFILE, 1},
  };
  const auto id = static_cast<DWORD>(MF_E_NOTACCEPTING);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE module = c.load(c.flags);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module) & 3u, c.low_bits);
    // The loaded module is the test's only live object until FreeLibrary.
    EXPECT_EQ(live_objects(), 1);
    EXPECT_EQ(format(kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, module, id),
              u"The object does not accept input right now.\r\n");
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(live_objects(), 0);
    // Freed, the handle names nothing any more.
    EXPECT_EQ(format(kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, module, id), std::nullopt);
    // After the module is freed, the lookup fails with ERROR_INVALID_HANDLE instead of returning
    // text.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A second FreeLibrary on the same handle fails instead of releasing anything again.
    EXPECT_FALSE(FreeLibrary(module));
  }
}

TEST_F(KernelTest, MessageBuffersAreLocalMemory) {
  WCHAR* buffer = nullptr;
  ASSERT_NE(FormatMessageW(kSystemFlags, nullptr, static_cast<DWORD>(E_POINTER), 0,
                           reinterpret_cast<LPWSTR>(&buffer), 0, nullptr),
            0u);
  // HeapFree does not accept a FormatMessageW buffer, and the buffer stays live.
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, buffer));
  EXPECT_EQ(live_objects(), 1);
  EXPECT_EQ(LocalFree(buffer), nullptr);
  EXPECT_EQ(live_objects(), 0);

  // The reverse also fails: LocalFree hands a heap block back unfreed with ERROR_INVALID_HANDLE,
  // so HeapFree must release it.
  void* heap_block = HeapAlloc(GetProcessHeap(), 0, 16);
  EXPECT_EQ(LocalFree(heap_block), heap_block);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, heap_block));
  // LocalFree of null succeeds and returns null.
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST_F(KernelTest, UnknownCodeGivesNoMessage) {
  // An id with no entry in the table gives no text and sets ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(format(kSystemFlags, nullptr, 0x80001234u), std::nullopt);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST_F(KernelTest, CallersBufferMustHoldTheTextAndItsTerminator) {
  const std::u16string expected = u"Invalid pointer\r\n";
  WCHAR buffer[32] = {};
  const auto id = static_cast<DWORD>(E_POINTER);
  // Without ALLOCATE_BUFFER, nSize counts WCHARs including the terminator: the 17-character text
  // needs 18, so 17 fails with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, 0, buffer, 17, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, 0, buffer, 18, nullptr), 17u);
  EXPECT_EQ(std::u16string(buffer), expected);
}

TEST_F(KernelTest, NtStatusTextsLiveInNtdllOnly) {
  HMODULE ntdll = LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(ntdll, nullptr);
  // ntdll's table holds the text for this code. rfind at position 0 checks that the text starts
  // with the given prefix.
  const auto access_denied = format(kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, ntdll, 0xC0000022u);
  ASSERT_TRUE(access_denied.has_value());
  EXPECT_EQ(access_denied->rfind(u"{Access Denied}\r\n", 0), 0u);
  EXPECT_EQ(format(kSystemFlags, nullptr, 0xC0000022u), std::nullopt);
  // Codes the module lacks fall through to the system table.
  EXPECT_EQ(
      format(kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, ntdll, static_cast<DWORD>(E_POINTER)),
      u"Invalid pointer\r\n");

  // A module that cannot be found gives null and ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(LoadLibraryExA("nosuch.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(KernelTest, RefusesWhatItCannotFormat) {
  // While it lives, the id used below has a text with a %1 insert.
  winapi::kernel::ScopedSystemMessage needs_insert(0x80001234u, u"Needs %1\r\n");
  int not_a_module = 0;
  struct Case {
    const char* name;
    DWORD flags;
    LPCVOID source;
    DWORD language;
    DWORD expected_error;
  };
  // Cases, in order: an insert with neither IGNORE_INSERTS nor arguments; no source flag at all;
  // FROM_STRING combined with FROM_SYSTEM; the address of an int given as a module; a language id
  // other than the default.
  const Case cases[] = {
      {"insert without arguments", FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
       nullptr, 0, ERROR_INVALID_PARAMETER},
      {"no table named", FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0,
       ERROR_INVALID_PARAMETER},
      {"from a string", kSystemFlags | FORMAT_MESSAGE_FROM_STRING, u"text", 0,
       ERROR_INVALID_PARAMETER},
      {"not a module", kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE, &not_a_module, 0,
       ERROR_INVALID_HANDLE},
      {"German", kSystemFlags, nullptr, 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},
  };
  for (const Case& c : cases) {
    int sentinel = 0;
    // Seeds the out pointer with a non-null address, so the null check below shows that each
    // refused call writes null back.
    WCHAR* buffer = reinterpret_cast<WCHAR*>(&sentinel);
    EXPECT_EQ(FormatMessageW(c.flags, c.source, 0x80001234u, c.language,
                             reinterpret_cast<LPWSTR>(&buffer), 0, nullptr),
              0u)
        << c.name;
    EXPECT_EQ(GetLastError(), c.expected_error) << c.name;
    EXPECT_EQ(buffer, nullptr) << c.name;
  }
  // Told to ignore inserts, the text comes back as it is.
  EXPECT_EQ(format(kSystemFlags, nullptr, 0x80001234u), u"Needs %1\r\n");
}

TEST_F(KernelTest, PerformanceCounterRunsForward) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  // Sleeping between the two reads means the counter must have strictly increased, not merely
  // stayed the same.
  Sleep(1);
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GT(second.QuadPart, first.QuadPart);
}

}  // namespace
