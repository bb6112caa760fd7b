// The process's one allocator. MEM_Alloc never returns null: when the run
// time has no memory it calls the installed out-of-memory handler and asks
// again, without limit. MEM_TryAlloc is the plain allocation for the few
// places that tolerate a failure; MEM_AllocAdaptive settles for a smaller
// block when a large one cannot be had.
//
// Every block is freed with MEM_Free. Blocks are plain malloc memory, so a
// block from MEM_Alloc may be handed to code that frees with MEM_Free only.
//
// Without an installed handler, an allocation that cannot be satisfied ends
// the process (message on standard error, then abort): it must never go on
// with a null block.
//
// Threads: the allocation functions are thread-safe. The handler and the
// raw allocator are process-wide and meant to be set once at start-up (the
// raw allocator is a seam for tests and fault injection).
#pragma once

#include <cstddef>
#include <memory>

using MEM_OUT_OF_MEMORY_HANDLER = void (*)();

// A block of at least size bytes; never null.
[[nodiscard]] void* MEM_Alloc(std::size_t size);

// A block of at least size bytes, or null when there is no memory.
[[nodiscard]] void* MEM_TryAlloc(std::size_t size);

// Frees a block from MEM_Alloc, MEM_TryAlloc or MEM_AllocAdaptive; null is
// ignored.
void MEM_Free(void* block);

// Installs the out-of-memory handler (null removes it) and returns the one
// installed before (null at start).
MEM_OUT_OF_MEMORY_HANDLER MEM_SetOutOfMemoryHandler(MEM_OUT_OF_MEMORY_HANDLER handler);

// Asks for wanted bytes; while that fails and the size is above minimum, the
// size is halved (step 0), lowered by step (step smaller than the size) or
// set to minimum, never below minimum. When even minimum fails it goes on
// as MEM_Alloc at that size. Stores the size obtained; never null.
[[nodiscard]] void* MEM_AllocAdaptive(std::size_t wanted, std::size_t minimum, std::size_t step,
                                      std::size_t* obtained);

namespace qv {

// The run-time allocation under the functions above (malloc by default).
// Whatever it returns must be freeable with free(). Returns the previous one.
using MemRawAllocator = void* (*)(std::size_t size);
MemRawAllocator mem_set_raw_allocator(MemRawAllocator allocator);

// A MEM_TryAlloc copy of a zero-terminated text (null for a null text or
// when there is no memory), and the MEM_Alloc form that never fails.
[[nodiscard]] char* mem_try_strdup(const char* text);
[[nodiscard]] char* mem_strdup(const char* text);

// Owning pointer to a MEM_Alloc block (MEM_Free).
struct MemDeleter {
  void operator()(void* block) const { MEM_Free(block); }
};
template <class T>
using MemPtr = std::unique_ptr<T, MemDeleter>;

}  // namespace qv
