/*
 * Allocates a set of equally sized, aligned buffers and passes them between a free and a filled
 * list. MX_New only records the settings, so MX_AllocBuffers or MX_EnsureBufferSize must run
 * before the first take. Taking and releasing move pointers without allocating data. Freeing or
 * reallocating the pool also destroys buffers that are handed out, so no caller may still be using
 * one then.
 */
#include "jobproc/media_buffer_pool.h"

#include <algorithm>
#include <cerrno>

#include "foundation/memory.h"

namespace {

void free_buffer(MX_BUFFER* buffer) {
  if (!buffer) return;
  // The data pointer was moved up for alignment, so the allocator must get its original block
  // back.
  MEM_Free(buffer->block ? buffer->block : buffer->data);
  delete buffer;
}

MX_BUFFER* new_buffer(std::uint32_t size, ERRREC** error) {
  void* block = MEM_TryAlloc(std::size_t{size} + MX_BUFFER_ALIGNMENT - 1);
  if (!block) {
    *error = EH_New(EH_ErrnoCode(ENOMEM), nullptr, "");
    return nullptr;
  }
  // Rounds up to the next boundary within the extra 4095 bytes: a block at 0x1010 gives 0x200F,
  // less the remainder 0xF, so data starts at 0x2000.
  const auto at = reinterpret_cast<std::uintptr_t>(block) + MX_BUFFER_ALIGNMENT - 1;
  auto* data = reinterpret_cast<std::uint8_t*>(at - at % MX_BUFFER_ALIGNMENT);
  auto* buffer = new MX_BUFFER;
  buffer->block = block;
  buffer->capacity = size;
  buffer->length = size;
  buffer->data = data;
  buffer->fillEnd = data;
  buffer->cursor = data;
  buffer->dataEnd = data + size;
  return buffer;
}

}  // namespace

MX* MX_New(std::uint32_t minimum, std::uint32_t maximum, std::uint32_t buffer_size,
           std::uint32_t limit) {
  auto* pool = new MX;
  pool->minimum = minimum;
  pool->maximum = maximum;
  pool->bufferSize = buffer_size;
  pool->length = buffer_size;
  pool->limit = limit;
  pool->freeList.reserve(maximum);
  pool->filledList.reserve(maximum);
  return pool;
}

ERRREC* MX_AllocBuffers(MX* pool) {
  MX_FreeBuffers(pool);
  ERRREC* failure = nullptr;
  while (pool->freeList.size() < pool->maximum) {
    ERRREC* error = nullptr;
    MX_BUFFER* buffer = nullptr;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (pool->bufferSize < MX_AVAILABLE_MEMORY &&
        pool->limit < MX_AVAILABLE_MEMORY - pool->bufferSize) {
      buffer = new_buffer(pool->bufferSize, &error);
    } else {
      error = EH_New(EH_ErrnoCode(ENOMEM), nullptr, "");
    }
    if (!buffer) {
      failure = error;
      break;
    }
    pool->freeList.push_back(buffer);
  }
  pool->allocated = static_cast<std::uint32_t>(pool->freeList.size());
  if (pool->allocated < pool->minimum) {
    MX_FreeBuffers(pool);
    ERRREC* chain = EH_New(MX_ERR_TOO_FEW, nullptr, "");
    EH_Append(&chain, failure);
    return chain;
  }
  // Enough buffers exist, so the error that stopped the loop is dropped: with minimum 3 and
  // maximum 8, a failure on the fifth leaves four and counts as success.
  EH_Delete(failure);
  return nullptr;
}

void MX_FreeBuffers(MX* pool) {
  for (MX_BUFFER* buffer : pool->freeList) free_buffer(buffer);
  for (MX_BUFFER* buffer : pool->filledList) free_buffer(buffer);
  pool->freeList.clear();
  pool->filledList.clear();
  pool->allocated = 0;
}

void MX_Delete(MX* pool) {
  if (!pool) return;
  MX_FreeBuffers(pool);
  delete pool;
}

ERRREC* MX_TakeBuffer(MX* pool, MX_BUFFER** out) {
  *out = nullptr;
  if (pool->freeList.empty()) return EH_New(MX_ERR_NO_FREE, nullptr, "");
  MX_BUFFER* buffer = pool->freeList.back();
  // Checked before either list changes, so a refused buffer stays free.
  if (pool->length > buffer->capacity) {
    return EH_New(MX_ERR_LENGTH, nullptr, "%lu%lu", pool->length, buffer->capacity);
  }
  if (pool->filledList.empty()) ++pool->filledWasEmpty;
  pool->freeList.pop_back();
  if (pool->freeList.empty()) ++pool->freeRanDry;
  pool->filledList.push_back(buffer);
  ++pool->taken;
  buffer->length = pool->length;
  buffer->cursor = buffer->data;
  buffer->fillEnd = buffer->data;
  buffer->dataEnd = buffer->data + buffer->length;
  *out = buffer;
  return nullptr;
}

void MX_ReleaseBuffer(MX* pool, MX_BUFFER* buffer) {
  if (!buffer) return;
  auto it = std::find(pool->filledList.begin(), pool->filledList.end(), buffer);
  if (it == pool->filledList.end()) {
    free_buffer(buffer);
    return;
  }
  pool->filledList.erase(it);
  // Goes to the back, where MX_TakeBuffer looks first, so the buffer released last is reused next.
  pool->freeList.push_back(buffer);
}

ERRREC* MX_EnsureBufferSize(MX* pool, std::uint32_t n) {
  if (pool->bufferSize < n) {
    pool->bufferSize = n;
    pool->length = n;
    MX_FreeBuffers(pool);
  }
  // True after growth, which emptied both lists, and after an earlier failed allocation. With
  // every buffer taken it is false, and success then does not mean one is free.
  if (pool->freeList.empty() && pool->filledList.empty()) return MX_AllocBuffers(pool);
  return nullptr;
}
