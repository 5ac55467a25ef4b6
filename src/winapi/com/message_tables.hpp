// The message tables behind FormatMessageW: the system table (HRESULTs and
// Win32 codes the system meets), ntdll's NTSTATUS table and mferror.dll's
// Media Foundation table. The wording is
// this layer's own.
#pragma once

#include <cstddef>

#include "winapi/com/base_types.hpp"

namespace winapi::internal {

struct MessageEntry {
  DWORD id;
  const char16_t* text;  // without the CR LF that FormatMessageW appends
};

struct MessageTable {
  const MessageEntry* entries;
  std::size_t count;
};

MessageTable system_messages();
MessageTable ntdll_messages();
MessageTable mferror_messages();

}  // namespace winapi::internal
