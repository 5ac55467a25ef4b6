/*
 * Maps interface IDs to display names under one mutex. The map lives in a function-local static,
 * so it is built on first use.
 */
#include <map>
#include <mutex>

#include "winapi/com/com_object.hpp"
#include "winapi/com/guid_text.hpp"

namespace winapi::internal {
namespace {

struct Names {
  std::mutex mutex;
  std::map<GUID, const char*, GuidLess> by_iid;
};

Names& names() {
  static Names n;
  return n;
}

}  // namespace

bool register_interface_name(const GUID& iid, const char* name) {
  Names& n = names();
  std::lock_guard lock(n.mutex);
  // emplace keeps the first name when an IID is registered twice. The name pointer is stored as
  // given, not copied.
  n.by_iid.emplace(iid, name);
  return true;
}

const char* registered_interface_name(REFIID riid) {
  if (riid == IID_IUnknown) return "IUnknown";
  Names& n = names();
  std::lock_guard lock(n.mutex);
  auto it = n.by_iid.find(riid);
  return it != n.by_iid.end() ? it->second : "unknown interface";
}

}  // namespace winapi::internal
