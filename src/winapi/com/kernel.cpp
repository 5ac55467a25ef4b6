// Kernel services: message texts, module handles, the process heap, local
// memory and the last-error value.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "winapi/com/kernel_api.hpp"
#include "winapi/com/message_tables.hpp"
#include "winapi/com/tagged_memory.hpp"
#include "winapi/seams/seams.hpp"

// A module handle of this layer: a module that carries a message table.
struct HINSTANCE__ {
  const char* name;
  winapi::internal::MessageTable (*messages)();
};

namespace {

using winapi::internal::MessageTable;

HINSTANCE__ g_ntdll{"ntdll.dll", &winapi::internal::ntdll_messages};
HINSTANCE__ g_mferror{"mferror.dll", &winapi::internal::mferror_messages};

// Loads of mferror.dll not yet freed. ntdll.dll needs no count: it is
// mapped into every process from the start.
std::atomic<long> g_mferror_loads{0};

// Documented: a module loaded as a data file has bit 0 of its handle set,
// one loaded as an image resource bit 1; the handle then only serves for
// resources (message tables) and FreeLibrary.
constexpr std::uintptr_t kDataFileBit = 1;
constexpr std::uintptr_t kImageResourceBit = 2;
constexpr std::uintptr_t kMappingBits = kDataFileBit | kImageResourceBit;

// Stands for the process heap; only its address matters.
struct ProcessHeap {
} g_process_heap;

thread_local DWORD t_last_error = ERROR_SUCCESS;

// Message languages the tables are written in: neutral (the default search
// order) and English.
constexpr DWORD kPrimaryLanguageMask = 0x3FF;
constexpr DWORD kLangNeutral = 0x00;
constexpr DWORD kLangEnglish = 0x09;

struct SystemOverrides {
  std::mutex mutex;
  std::map<DWORD, std::optional<std::u16string>> by_id;
};

SystemOverrides& overrides() {
  static SystemOverrides o;
  return o;
}

std::optional<std::u16string> find_in(MessageTable table, DWORD id) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (table.entries[i].id == id) return std::u16string(table.entries[i].text) + u"\r\n";
  }
  return std::nullopt;
}

std::optional<std::u16string> find_system_message(DWORD id) {
  {
    SystemOverrides& o = overrides();
    std::lock_guard lock(o.mutex);
    auto it = o.by_id.find(id);
    if (it != o.by_id.end()) return it->second;
  }
  return find_in(winapi::internal::system_messages(), id);
}

bool has_insert(std::u16string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') return true;
  }
  return false;
}

DWORD fail(DWORD error) {
  t_last_error = error;
  return 0;
}

// The module behind a handle of LoadLibraryEx*, mapping bits ignored; null
// for anything else, a freed mferror.dll included.
HINSTANCE__* module_of(LPCVOID handle) {
  const auto address = reinterpret_cast<std::uintptr_t>(handle) & ~kMappingBits;
  if (address == reinterpret_cast<std::uintptr_t>(&g_ntdll)) return &g_ntdll;
  if (address == reinterpret_cast<std::uintptr_t>(&g_mferror) && g_mferror_loads.load() > 0) {
    return &g_mferror;
  }
  return nullptr;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  // No seam here: error texts must read the same while a test injects faults.
  const bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (allocate && lpBuffer != nullptr) {
    LPWSTR none = nullptr;
    std::memcpy(lpBuffer, &none, sizeof none);
  }
  // Message texts given as a string are not carried by this layer.
  if ((dwFlags & FORMAT_MESSAGE_FROM_STRING) != 0) return fail(ERROR_INVALID_PARAMETER);
  if ((dwFlags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) == 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD primary_language = dwLanguageId & kPrimaryLanguageMask;
  if (primary_language != kLangNeutral && primary_language != kLangEnglish) {
    return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  }

  std::optional<std::u16string> text;
  if ((dwFlags & FORMAT_MESSAGE_FROM_HMODULE) != 0 && lpSource != nullptr) {
    HINSTANCE__* module = module_of(lpSource);
    if (module == nullptr) return fail(ERROR_INVALID_HANDLE);
    text = find_in(module->messages(), dwMessageId);
  }
  if (!text && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) != 0) text = find_system_message(dwMessageId);
  if (!text) return fail(ERROR_MR_MID_NOT_FOUND);
  // Inserts are not expanded; a text that needs them cannot be formatted
  // without arguments.
  if ((dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && Arguments == nullptr && has_insert(*text)) {
    return fail(ERROR_INVALID_PARAMETER);
  }

  const std::size_t length = text->size();
  const std::size_t units = length + 1;
  if (allocate) {
    if (lpBuffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const std::size_t capacity = std::max<std::size_t>(units, nSize);
    // Documented: the buffer is the caller's to free with LocalFree.
    auto* block = static_cast<LPWSTR>(winapi::internal::allocate_block(
        winapi::internal::BlockKind::kLocal, capacity * sizeof(WCHAR), true));
    if (block == nullptr) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(block, text->c_str(), units * sizeof(WCHAR));
    std::memcpy(lpBuffer, &block, sizeof block);
  } else {
    if (lpBuffer == nullptr || nSize < units) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, text->c_str(), units * sizeof(WCHAR));
  }
  return static_cast<DWORD>(length);
}

namespace {

// LoadLibraryExA and LoadLibraryExW after their names are read. A handle,
// not an HRESULT: an armed fault of either kind fails the way the loader
// does, with no module and the reason in the last error.
HMODULE load_module(const char* op, std::string_view name, HANDLE hFile, DWORD dwFlags) {
  if (winapi::seams::fault_armed(op)) {
    t_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  if (winapi::seams::logging()) winapi::seams::annotate(name);
  if (hFile != nullptr) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  HINSTANCE__* module = nullptr;
  if (equals_ignoring_case(name, "ntdll.dll") || equals_ignoring_case(name, "ntdll")) {
    module = &g_ntdll;
  } else if (equals_ignoring_case(name, "mferror.dll") || equals_ignoring_case(name, "mferror")) {
    module = &g_mferror;
    g_mferror_loads.fetch_add(1);
    winapi::seams::internal::count_live(+1);
  } else {
    t_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  std::uintptr_t bits = 0;
  if ((dwFlags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) != 0) {
    bits = kImageResourceBit;
  } else if ((dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) != 0) {
    bits = kDataFileBit;
  }
  return reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(module) | bits);
}

}  // namespace

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (lpLibFileName == nullptr) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  return load_module("LoadLibraryExA", lpLibFileName, hFile, dwFlags);
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (lpLibFileName == nullptr) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // The modules here have ASCII names; any other character names none.
  std::string name;
  for (const WCHAR* unit = lpLibFileName; *unit != 0; ++unit) {
    name += *unit < 0x80 ? static_cast<char>(*unit) : '?';
  }
  return load_module("LoadLibraryExW", name, hFile, dwFlags);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  HINSTANCE__* module = module_of(hLibModule);
  if (module == nullptr) {
    t_last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (module == &g_mferror) {
    g_mferror_loads.fetch_sub(1);
    winapi::seams::internal::count_live(-1);
  }
  return TRUE;
}

HANDLE GetProcessHeap() { return &g_process_heap; }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (hHeap != &g_process_heap) return nullptr;
  return winapi::internal::allocate_block(winapi::internal::BlockKind::kHeap, dwBytes,
                                          (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  if (hHeap != &g_process_heap) {
    t_last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (lpMem == nullptr ||
      !winapi::internal::free_block(winapi::internal::BlockKind::kHeap, lpMem)) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

HLOCAL LocalFree(HLOCAL hMem) {
  if (hMem == nullptr) return nullptr;
  if (!winapi::internal::free_block(winapi::internal::BlockKind::kLocal, hMem)) {
    t_last_error = ERROR_INVALID_HANDLE;
    return hMem;
  }
  return nullptr;
}

namespace winapi::kernel {

ScopedSystemMessage::ScopedSystemMessage(DWORD id, std::optional<std::u16string> text) : id_(id) {
  SystemOverrides& o = overrides();
  std::lock_guard lock(o.mutex);
  auto it = o.by_id.find(id);
  if (it != o.by_id.end()) previous_ = it->second;
  o.by_id[id] = std::move(text);
}

ScopedSystemMessage::~ScopedSystemMessage() {
  SystemOverrides& o = overrides();
  std::lock_guard lock(o.mutex);
  if (previous_) {
    o.by_id[id_] = std::move(*previous_);
  } else {
    o.by_id.erase(id_);
  }
}

}  // namespace winapi::kernel
