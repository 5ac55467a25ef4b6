// Blocks that this layer hands across the API boundary (task memory, BSTRs,
// process-heap blocks, local memory). Each block carries a header naming its allocator, so
// that freeing it through the wrong function is refused instead of corrupting
// memory, and each live block counts in the seams' live-object count.
#pragma once

#include <cstddef>

namespace winapi::internal {

enum class BlockKind : unsigned {
  kTaskMemory = 1,  // CoTaskMemAlloc
  kBstr = 2,        // SysAllocString*
  kHeap = 3,        // HeapAlloc on the process heap
  kLocal = 4,       // local memory, LocalFree's (FormatMessageW's buffers)
};

// A block of `bytes` bytes (16-byte aligned), nullptr when memory runs out.
void* allocate_block(BlockKind kind, std::size_t bytes, bool zeroed);
// Resizes a block of the same kind; nullptr (the old block kept) on failure.
void* reallocate_block(BlockKind kind, void* block, std::size_t bytes);
// Frees a block; false, and nothing freed, when `block` is not of `kind`.
bool free_block(BlockKind kind, void* block);

}  // namespace winapi::internal
