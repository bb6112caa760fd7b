/*
 * Allocates through one replaceable raw allocator and decides what a failure means. MEM_Alloc
 * loops over the raw call and the out-of-memory handler, MEM_TryAlloc passes the null on, and
 * MEM_AllocAdaptive shrinks its request before falling back to MEM_Alloc. The handler and raw
 * allocator are atomics shared by all threads.
 */
#include "foundation/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* default_raw(std::size_t size) { return std::malloc(size); }

std::atomic<MEM_OUT_OF_MEMORY_HANDLER> g_handler{nullptr};
std::atomic<qv::MemRawAllocator> g_raw{&default_raw};

// malloc(0) may answer null, which must not count as a failure.
void* raw_alloc(std::size_t size) { return g_raw.load()(size ? size : 1); }

// One round of the out-of-memory loop; does not return without a handler.
void out_of_memory(std::size_t size) {
  // Loaded once, so the pointer tested is the one called even if another thread removes the
  // handler in between.
  MEM_OUT_OF_MEMORY_HANDLER handler = g_handler.load();
  if (!handler) {
    std::fprintf(stderr, "Out of memory: %zu bytes could not be allocated.\n", size);
    std::abort();
  }
  handler();
}

}  // namespace

// A handler that returns must have freed something or the loop spins; one that can't help has to
// end the process or leave by other means.
void* MEM_Alloc(std::size_t size) {
  for (;;) {
    if (void* p = raw_alloc(size)) return p;
    out_of_memory(size);
  }
}

void* MEM_TryAlloc(std::size_t size) { return raw_alloc(size); }

void MEM_Free(void* block) {
  if (block) std::free(block);
}

MEM_OUT_OF_MEMORY_HANDLER MEM_SetOutOfMemoryHandler(MEM_OUT_OF_MEMORY_HANDLER handler) {
  return g_handler.exchange(handler);
}

void* MEM_AllocAdaptive(std::size_t wanted, std::size_t minimum, std::size_t step,
                        std::size_t* obtained) {
  std::size_t size = wanted;
  void* p = raw_alloc(size);
  // With wanted 1000, minimum 300 and step 400 the sizes tried are 1000, 600 and 300, as 200 is
  // raised to the minimum.
  while (!p && size > minimum) {
    if (step == 0)
      size /= 2;
    else if (step < size)
      size -= step;
    else
      size = minimum;
    if (size < minimum) size = minimum;
    p = raw_alloc(size);
  }
  if (!p) p = MEM_Alloc(size);
  if (obtained) *obtained = size;
  return p;
}

namespace qv {

MemRawAllocator mem_set_raw_allocator(MemRawAllocator allocator) {
  return g_raw.exchange(allocator ? allocator : &default_raw);
}

char* mem_try_strdup(const char* text) {
  if (!text) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MEM_TryAlloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

char* mem_strdup(const char* text) {
  if (!text) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MEM_Alloc(n));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace qv
