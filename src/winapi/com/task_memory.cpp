/*
 * Implements the tagged allocator behind the kinds named in BlockKind. Each allocation puts a
 * 16-byte header, holding a kind tag and the byte count, in front of the payload and returns the
 * address just past it. Resizing and freeing step back to that header and refuse a block whose tag
 * names another kind. Allocating and freeing move the seams' live count. Resizing an existing
 * block leaves the count unchanged.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "winapi/com/com_api.hpp"
#include "winapi/com/tagged_memory.hpp"
#include "winapi/seams/seams.hpp"

namespace winapi::internal {
namespace {

// Marks a block as ours; the low byte holds the BlockKind.
constexpr std::uint64_t kBlockMagic = 0x7A61726B00000000u;
constexpr std::uint64_t kFreedMagic = 0x6672656500000000u;

// 16 bytes keep the payload as aligned as malloc's own blocks.
struct alignas(16) BlockHeader {
  std::uint64_t tag;
  std::uint64_t bytes;
};

std::uint64_t tag_of(BlockKind kind) { return kBlockMagic | static_cast<std::uint64_t>(kind); }

BlockHeader* header_of(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

// Rejects sizes where adding the 16-byte header would wrap size_t. For example, SIZE_MAX minus 8
// would overflow.
bool too_large(std::size_t bytes) {
  return bytes > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader);
}

}  // namespace

void* allocate_block(BlockKind kind, std::size_t bytes, bool zeroed) {
  if (too_large(bytes)) return nullptr;
  const std::size_t total = sizeof(BlockHeader) + bytes;
  void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->tag = tag_of(kind);
  header->bytes = bytes;
  seams::internal::count_live(+1);
  return header + 1;
}

void* reallocate_block(BlockKind kind, void* block, std::size_t bytes) {
  if (block == nullptr) return allocate_block(kind, bytes, false);
  BlockHeader* header = header_of(block);
  if (header->tag != tag_of(kind) || too_large(bytes)) return nullptr;
  void* raw = std::realloc(header, sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  header = static_cast<BlockHeader*>(raw);
  header->bytes = bytes;
  return header + 1;
}

bool free_block(BlockKind kind, void* block) {
  if (block == nullptr) return false;
  BlockHeader* header = header_of(block);
  if (header->tag != tag_of(kind)) return false;
  header->tag = kFreedMagic;
  std::free(header);
  seams::internal::count_live(-1);
  return true;
}

}  // namespace winapi::internal

using winapi::internal::BlockKind;

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  return winapi::internal::allocate_block(BlockKind::kTaskMemory, cb, false);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  // A zero-size resize of an existing block frees it and returns null. A null pv instead falls
  // through to a fresh allocation of cb bytes.
  if (pv != nullptr && cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  return winapi::internal::reallocate_block(BlockKind::kTaskMemory, pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
  // A block of another allocator is left alone (and so stays counted).
  if (pv != nullptr) (void)winapi::internal::free_block(BlockKind::kTaskMemory, pv);
}
