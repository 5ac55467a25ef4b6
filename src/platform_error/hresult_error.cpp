#include "platform_error/hresult_error.hpp"

#include "platform_error/utf16.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace platform_error {
namespace {

// The bit that marks an NTSTATUS carried inside an HRESULT; such codes find
// their text in ntdll's message table, looked up without the bit.
constexpr std::uint32_t kNtStatusBit = 0x10000000u;

// Media Foundation's own codes (MF_E_*) carry facility 0xD; their texts are
// not in the system table but in mferror.dll.
constexpr std::uint32_t kFacilityMediaFoundation = 0xD;
constexpr std::uint32_t kFacilityShift = 16;
constexpr std::uint32_t kFacilityMask = 0x1FFF;

// Only the module's message table is read: no code of it runs, and only
// the system directory's copy is taken.
constexpr DWORD kMessageModuleLoadFlags =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_SEARCH_SYSTEM32;

// What the empty error says. Code 0 is the system's "success", and its
// system message would make a failed step read as if it had worked.
constexpr const char* kNoObjectMessage = "no object returned";

constexpr DWORD kMessageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// WCHAR is wchar_t on Windows and char16_t elsewhere: work on the 16-bit
// unit values.
std::uint16_t unit_at(const WCHAR* text, std::size_t i) {
  return static_cast<std::uint16_t>(text[i]);
}

bool is_trailing_space(std::uint16_t unit) {
  return unit == 9 || unit == 10 || unit == 11 || unit == 12 || unit == 13 || unit == 32;
}

std::size_t trimmed_length(const WCHAR* text, std::size_t length) {
  while (length > 0 && is_trailing_space(unit_at(text, length - 1))) --length;
  return length;
}

std::string trimmed_utf8(const WCHAR* text, std::size_t length) {
  if (text == nullptr) return {};
  return *utf16_to_utf8(text, trimmed_length(text, length), UnpairedSurrogates::kReplace);
}

// Owns one BSTR and frees it exactly once.
class OwnedBstr {
 public:
  OwnedBstr() = default;
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { reset(); }

  BSTR* put() {
    reset();
    return &text_;
  }
  BSTR get() const { return text_; }
  bool empty() const { return text_ == nullptr || SysStringLen(text_) == 0; }
  void reset() { SysFreeString(std::exchange(text_, nullptr)); }
  void swap(OwnedBstr& other) { std::swap(text_, other.text_); }

 private:
  BSTR text_ = nullptr;
};

std::uint32_t facility_of(std::uint32_t code) { return (code >> kFacilityShift) & kFacilityMask; }

// Loaded for one lookup and freed after it: error texts are rare, and a
// module kept for the process's life would be a loose end.
class MessageModule {
 public:
  explicit MessageModule(const char* name)
      : module_(LoadLibraryExA(name, nullptr, kMessageModuleLoadFlags)) {}
  MessageModule(const MessageModule&) = delete;
  MessageModule& operator=(const MessageModule&) = delete;
  ~MessageModule() {
    if (module_ != nullptr) (void)FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// FormatMessageW's own buffer, freed with LocalFree as documented.
class FormattedMessage {
 public:
  FormattedMessage() = default;
  FormattedMessage(const FormattedMessage&) = delete;
  FormattedMessage& operator=(const FormattedMessage&) = delete;
  ~FormattedMessage() {
    if (buffer_ != nullptr) (void)LocalFree(buffer_);
  }
  // Where FormatMessageW stores the buffer's address.
  LPWSTR put() { return reinterpret_cast<LPWSTR>(&buffer_); }
  const WCHAR* get() const { return buffer_; }

 private:
  WCHAR* buffer_ = nullptr;
};

// Message text carried by error information: the restricted description when
// there is one, otherwise the description.
std::string info_message(IErrorInfo* info) {
  OwnedBstr kept;
  ComPtr<IRestrictedErrorInfo> restricted;
  // Only whether an interface came back matters, not the query's code.
  (void)info->QueryInterface(__uuidof(IRestrictedErrorInfo), restricted.put_void());
  if (restricted) {
    OwnedBstr description;
    OwnedBstr restricted_description;
    OwnedBstr capability_sid;
    HRESULT ignored = S_OK;
    (void)restricted->GetErrorDetails(description.put(), &ignored, restricted_description.put(),
                                      capability_sid.put());
    capability_sid.reset();
    if (!restricted_description.empty()) {
      kept.swap(restricted_description);
    } else {
      kept.swap(description);
    }
    restricted.reset();
  }
  if (kept.empty()) (void)info->GetDescription(kept.put());
  if (kept.get() == nullptr) return {};
  return trimmed_utf8(kept.get(), SysStringLen(kept.get()));
}

}  // namespace

HresultError HresultError::from_hresult(HRESULT hr) {
  ComPtr<IErrorInfo> info;
  // Taking the information clears it on the thread, whatever the call says.
  (void)GetErrorInfo(0, info.put());
  return HresultError(hr, std::move(info));
}

HresultError HresultError::empty_error() { return HresultError(0, nullptr); }

std::string HresultError::message() const {
  // Error information decides the text even when it has none to give.
  if (info_) return info_message(info_.get());
  if (code_ == 0) return kNoObjectMessage;
  return hresult_message(code_);
}

std::string HresultError::display() const {
  const std::string text = message();
  if (text.empty()) return hresult_display(code_);
  return text + " (" + hresult_display(code_) + ")";
}

std::string HresultError::debug() const {
  return "Error { code: " + hresult_debug(code_) + ", message: " + quote_escaped(message()) + " }";
}

std::string hresult_display(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return text;
}

std::string hresult_debug(HRESULT code) { return "HRESULT(" + hresult_display(code) + ")"; }

std::string hresult_message(HRESULT code) {
  DWORD flags = kMessageFlags;
  LPCVOID source = nullptr;
  auto id = static_cast<DWORD>(static_cast<std::uint32_t>(code));
  std::optional<MessageModule> mf_messages;
  if ((id & kNtStatusBit) != 0) {
    // Never freed; a failed load leaves the source empty and the lookup
    // goes ahead.
    source = LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
    id &= ~kNtStatusBit;
  } else if (facility_of(id) == kFacilityMediaFoundation) {
    // Without the module the system table is asked, which has nothing: the
    // code then shows alone.
    mf_messages.emplace("mferror.dll");
    if (mf_messages->get() != nullptr) {
      source = mf_messages->get();
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  FormattedMessage buffer;
  const DWORD length = FormatMessageW(flags, source, id, 0, buffer.put(), 0, nullptr);
  if (buffer.get() == nullptr || length == 0) return {};
  return trimmed_utf8(buffer.get(), length);
}

std::string quote_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    unsigned control = 0;
    bool is_control = false;
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
      is_control = true;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      // The C1 controls U+0080..U+009F are two bytes in UTF-8.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        is_control = true;
        ++i;
      }
    }
    if (!is_control) {
      out += static_cast<char>(byte);
      continue;
    }
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", control);
    out += escape;
  }
  out += '"';
  return out;
}

ErrorText with_context(std::string_view context, const HresultError& error) {
  std::string text(context);
  text += ": ";
  text += error.display();
  return text;
}

ErrorText failure_text(std::string_view context, HRESULT hr) {
  return with_context(context, HresultError::from_hresult(hr));
}

HrResult check_hresult(HRESULT hr) {
  if (FAILED(hr)) return unexpected(HresultError::from_hresult(hr));
  return {};
}

HRESULT forget_error_info(HRESULT hr) {
  if (FAILED(hr)) (void)SetErrorInfo(0, nullptr);
  return hr;
}

}  // namespace platform_error
