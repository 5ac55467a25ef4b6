// Kernel services: message texts, module handles, the process heap, the
// last-error value, the performance counter and sleeping.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
    if (lpSource != &g_ntdll) return fail(ERROR_INVALID_HANDLE);
    text = find_in(g_ntdll.messages(), dwMessageId);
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
    auto* block = static_cast<LPWSTR>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(WCHAR)));
    if (block == nullptr) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(block, text->c_str(), units * sizeof(WCHAR));
    std::memcpy(lpBuffer, &block, sizeof block);
  } else {
    if (lpBuffer == nullptr || nSize < units) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, text->c_str(), units * sizeof(WCHAR));
  }
  return static_cast<DWORD>(length);
}

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  (void)dwFlags;
  // A handle, not an HRESULT: an armed fault of either kind fails the way
  // the loader does, with no module and the reason in the last error.
  if (winapi::seams::fault_armed("LoadLibraryExA")) {
    t_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  if (winapi::seams::logging() && lpLibFileName != nullptr) {
    winapi::seams::annotate(lpLibFileName);
  }
  if (lpLibFileName == nullptr || hFile != nullptr) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string_view name(lpLibFileName);
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (equals_ignoring_case(name, "ntdll.dll") || equals_ignoring_case(name, "ntdll")) {
    return &g_ntdll;
  }
  t_last_error = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule != &g_ntdll) {
    t_last_error = ERROR_INVALID_HANDLE;
    return FALSE;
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

namespace {
// Nanosecond ticks of the steady clock.
constexpr LONGLONG kCounterFrequency = 1'000'000'000;
}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) return FALSE;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  lpPerformanceCount->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (lpFrequency == nullptr) return FALSE;
  lpFrequency->QuadPart = kCounterFrequency;
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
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
