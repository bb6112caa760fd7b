// The media buffer pool MX: the buffers that media data streams fill from a
// medium (read-ahead) or hand to a medium (writes).
//
// A pool allocates up to its maximum count of buffers of one size; fewer
// than the minimum is a failure (MX-1), more is not needed. Buffers move
// between two lists: the free list (ready to be filled) and the filled list
// (handed out, in the order taken). MX_TakeBuffer moves the last free buffer
// to the end of the filled list and resets it; MX_ReleaseBuffer moves it
// back. Buffer data comes from MEM_TryAlloc (a failure is the run time's
// ENOMEM record, NT-12), so the allocator seam of foundation/memory.h can
// limit how many buffers are obtainable; it starts on a 4096-byte boundary,
// so that a medium's whole blocks are read into it with aligned copies.
//
// Buffer record: capacity, length (what a fill may put in it), data, fill
// end (set by whoever fills it), read cursor, data end (data + length).
// Consumers read [cursor, fillEnd).
//
// Threads: the pool and its lists belong to one thread (the job's). A taken
// buffer may be filled on a worker thread; it comes back to the pool's
// thread through a task queue before it is released.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/error_record.h"

inline constexpr std::uint16_t MX_MODULE = 40;
// MX-1: fewer buffers than the minimum could be allocated.
inline constexpr std::uint32_t MX_ERR_TOO_FEW = EH_Code(MX_MODULE, 1);
// MX-2 "%lu%lu": the length to hand out is above a buffer's capacity
// (length, capacity).
inline constexpr std::uint32_t MX_ERR_LENGTH = EH_Code(MX_MODULE, 2);
// MX-3: no free buffer is left to take.
inline constexpr std::uint32_t MX_ERR_NO_FREE = EH_Code(MX_MODULE, 3);

// Where a buffer's data starts: on a multiple of this.
inline constexpr std::uint32_t MX_BUFFER_ALIGNMENT = 4096;

// The figure of available memory that bounds the pool's limit.
inline constexpr std::uint32_t MX_AVAILABLE_MEMORY = 0x0FFFFFFF;

// What the restore job creates once.
inline constexpr std::uint32_t MX_RESTORE_MINIMUM = 3;
inline constexpr std::uint32_t MX_RESTORE_MAXIMUM = 8;
inline constexpr std::uint32_t MX_RESTORE_BUFFER_SIZE = 0x10000;
inline constexpr std::uint32_t MX_RESTORE_LIMIT = 0x100000;

struct MX_BUFFER {
  std::uint32_t capacity = 0;
  std::uint32_t length = 0;
  std::uint8_t* data = nullptr;
  std::uint8_t* fillEnd = nullptr;
  std::uint8_t* cursor = nullptr;
  std::uint8_t* dataEnd = nullptr;
  void* block = nullptr;  // the allocation that holds data (freed with it)

  std::uint64_t Filled() const { return static_cast<std::uint64_t>(fillEnd - data); }
  std::uint64_t Unread() const { return static_cast<std::uint64_t>(fillEnd - cursor); }
};

struct MX {
  std::uint32_t minimum = 0;
  std::uint32_t maximum = 0;
  std::uint32_t bufferSize = 0;
  std::uint32_t length = 0;  // given to a buffer when it is taken
  std::uint32_t limit = 0;
  std::uint32_t allocated = 0;
  std::vector<MX_BUFFER*> freeList;
  std::vector<MX_BUFFER*> filledList;
  std::uint64_t taken = 0;
  std::uint64_t freeRanDry = 0;
  std::uint64_t filledWasEmpty = 0;
};

// A pool without buffers; MX_AllocBuffers gets them.
MX* MX_New(std::uint32_t minimum, std::uint32_t maximum, std::uint32_t buffer_size,
           std::uint32_t limit);
// Frees every buffer, then allocates up to the maximum count. Fewer than the
// minimum: everything is freed again and MX-1 (with the allocation's own
// record behind it) is returned.
[[nodiscard]] ERRREC* MX_AllocBuffers(MX* pool);
// Frees every buffer of both lists.
void MX_FreeBuffers(MX* pool);
void MX_Delete(MX* pool);
// The last free buffer, moved to the end of the filled list, with its
// cursor and fill end at its data and its length the pool's; MX-3 when no
// buffer is free, MX-2 when the pool's length is above its capacity.
[[nodiscard]] ERRREC* MX_TakeBuffer(MX* pool, MX_BUFFER** buffer);
// Moves a buffer from the filled list back to the free list; a buffer the
// pool does not know is freed.
void MX_ReleaseBuffer(MX* pool, MX_BUFFER* buffer);
// Buffers that can be taken now.
inline std::uint32_t MX_FreeCount(const MX* pool) {
  return static_cast<std::uint32_t>(pool->freeList.size());
}
// The buffer size becomes at least n (buffers already allocated are freed
// when it grows); a pool without buffers gets them.
[[nodiscard]] ERRREC* MX_EnsureBufferSize(MX* pool, std::uint32_t n);
