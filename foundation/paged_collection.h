// The paged form of CL: a by-value collection that keeps the data of at
// most maxBuffers blocks in memory and writes the others to the swap store
// (VMEM, swap_store.h), reading them back when they are touched.
//
// All operations of collection.h work unchanged; the paged form replaces
// only NewBlock/Release of the collection and Destroy/Touch of its blocks.
// Touch loads a swapped-out block and stamps it with the use clock; when no
// buffer is free, the least recently touched block that holds one (first in
// chain order on a tie) is written out and gives up its buffer. Every block
// is written out each time its buffer is taken (its changed flag is never
// cleared). A block's blob keeps its size, capacity x elementSize bytes,
// which must fit 65,535 bytes.
//
// At least two buffers are kept: the insertion steps hold two neighbouring
// blocks at once.
//
// Threads: like every CL, one thread at a time; the store has its own lock.
#pragma once

#include <cstdint>

#include "foundation/collection.h"
#include "foundation/swap_store.h"

inline constexpr std::uint32_t CL_PAGED_CHANGED = 1;

struct CLPAGED : CL {
  std::uint32_t maxBuffers = 0;
  std::uint32_t buffers = 0;
  std::uint32_t useClock = 0;
  VMEM* store = nullptr;

  ~CLPAGED() override;
  [[nodiscard]] CLBLOCK* NewBlock(std::uint32_t capacity, std::int32_t elementSize,
                                  const void* firstElement, ERRREC** error) override;
  void Release() override;
};

struct CLPAGEDBLOCK : CLBLOCK {
  std::uint16_t swapHandle = 0;
  std::uint32_t useStamp = 0;
  std::uint32_t flags = 0;

  void Destroy() override;
  [[nodiscard]] ERRREC* Touch(int forWriting) override;
  CLPAGED* Paged() const { return static_cast<CLPAGED*>(owner); }
};

// A new paged collection, or none when no swap store could be had or a
// block would not fit a swap blob.
CL* CL_NewPaged(std::uint32_t limit, std::uint32_t perBlock, std::int32_t elementSize,
                std::uint32_t maxBuffers);
// Initialises one in place; 1, or 0 as above.
int CL_InitPaged(CLPAGED* cl, std::uint32_t limit, std::uint32_t perBlock, std::int32_t elementSize,
                 std::uint32_t maxBuffers);
