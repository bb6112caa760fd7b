// Paged collections (see paged_collection.h).
#include "foundation/paged_collection.h"

#include <cstring>
#include <new>

#include "foundation/memory.h"

namespace {

// Also the largest size that survives the 16-bit casts passed to VMEM_Write and VMEM_Read.
constexpr std::uint32_t kMaxBlob = 0xFFFF;

std::size_t block_bytes(const CLBLOCK* b) {
  return static_cast<std::size_t>(b->capacity) * static_cast<std::uint32_t>(b->elementSize);
}

// The block that gives up its buffer: the least recently touched block
// holding one, the first in chain order on a tie.
CLPAGEDBLOCK* victim(const CLPAGED* cl) {
  CLPAGEDBLOCK* best = nullptr;
  for (CLBLOCK* b = cl->first; b; b = b->next) {
    auto* pb = static_cast<CLPAGEDBLOCK*>(b);
    // The strict comparison keeps the earlier block when stamps are equal. Blocks without data are
    // swapped out and have nothing to give.
    if (pb->data && (!best || pb->useStamp < best->useStamp)) best = pb;
  }
  return best;
}

// Takes the buffer of the least recently used block, writing it out first.
ERRREC* steal_buffer(CLPAGED* cl, std::uint8_t** buffer) {
  CLPAGEDBLOCK* v = victim(cl);
  if (!v) return EH_New(CL_ERR_NO_VICTIM, nullptr, nullptr);
  // The write comes before the buffer is taken: if it fails, the victim still holds its data and
  // stays usable.
  if (v->flags & CL_PAGED_CHANGED) {
    if (ERRREC* e = VMEM_Write(cl->store, v->data, static_cast<std::uint16_t>(block_bytes(v)),
                               &v->swapHandle))
      return e;
  }
  *buffer = v->data;
  // The buffer only changes hands, so the collection's count stays the same.
  v->data = nullptr;
  return nullptr;
}

// A data buffer for a block of this collection.
ERRREC* obtain_buffer(CLPAGED* cl, std::size_t bytes, std::uint8_t** buffer) {
  // Below the limit a new buffer is tried with MEM_TryAlloc, so a shortage of memory leads to
  // reusing a buffer instead of calling the out-of-memory handler.
  if (cl->buffers < cl->maxBuffers) {
    if (void* p = MEM_TryAlloc(bytes ? bytes : 1)) {
      ++cl->buffers;
      *buffer = static_cast<std::uint8_t*>(p);
      return nullptr;
    }
  }
  ERRREC* e = steal_buffer(cl, buffer);
  if (e) EH_Append(&e, EH_New(CL_ERR_NO_BUFFER, nullptr, nullptr));
  return e;
}

void stamp(CLPAGEDBLOCK* b) { b->useStamp = b->Paged()->useClock++; }

}  // namespace

// The qualified call makes plain that this class's Release runs; virtual dispatch in a destructor
// would not reach a derived one.
CLPAGED::~CLPAGED() { CLPAGED::Release(); }

CLBLOCK* CLPAGED::NewBlock(std::uint32_t capacity, std::int32_t size, const void* firstElement,
                           ERRREC** error) {
  if (capacity == 0) capacity = 1;
  void* mem = MEM_Alloc(sizeof(CLPAGEDBLOCK));
  auto* b = new (mem) CLPAGEDBLOCK();
  b->owner = this;
  b->capacity = capacity;
  b->elementSize = size;
  // A new block has no swap blob yet (swapHandle 0), so it must count as changed or its first
  // eviction would lose the data.
  b->flags = CL_PAGED_CHANGED;
  // A block must fit one swap blob (its capacity may have been changed
  // since initialisation): a bigger one would be written out cut short.
  ERRREC* e = block_bytes(b) > kMaxBlob ? EH_New(CL_ERR_NO_BUFFER, nullptr, nullptr)
                                        : obtain_buffer(this, block_bytes(b), &b->data);
  if (e) {
    b->~CLPAGEDBLOCK();
    MEM_Free(mem);
    *error = e;
    return nullptr;
  }
  std::memcpy(b->data, firstElement, static_cast<std::uint32_t>(size));
  stamp(b);
  return b;
}

// The blocks go first because their Destroy returns swap blobs through store. Clearing store makes
// a repeated call harmless: each VMEM_Acquire is matched by one VMEM_Release.
void CLPAGED::Release() {
  CL_RemoveAll(this);
  if (store) {
    store = nullptr;
    VMEM_Release();
  }
}

// The block frees its own memory, so the caller must not use it afterwards. A failure to free the
// swap blob is dropped, as there is no way to report it from here.
void CLPAGEDBLOCK::Destroy() {
  Unlink();
  CLPAGED* cl = Paged();
  if (swapHandle != 0) {
    if (ERRREC* e = VMEM_Free(cl->store, &swapHandle)) EH_Delete(e);
  }
  if (data) {
    MEM_Free(data);
    data = nullptr;
    --cl->buffers;
  }
  this->~CLPAGEDBLOCK();
  MEM_Free(this);
}

// Loading may take the buffer of another block, so a data pointer kept from an earlier Touch may
// no longer belong to that block.
ERRREC* CLPAGEDBLOCK::Touch(int forWriting) {
  CLPAGED* cl = Paged();
  if (!data) {
    std::uint8_t* buf = nullptr;
    if (ERRREC* e = obtain_buffer(cl, block_bytes(this), &buf)) return e;
    if (ERRREC* e =
            VMEM_Read(cl->store, buf, static_cast<std::uint16_t>(block_bytes(this)), swapHandle)) {
      // The new buffer is given back and uncounted; data stays null, so a later Touch tries the
      // read again.
      MEM_Free(buf);
      --cl->buffers;
      return e;
    }
    data = buf;
  }
  if (forWriting) flags |= CL_PAGED_CHANGED;
  stamp(this);
  return nullptr;
}

int CL_InitPaged(CLPAGED* cl, std::uint32_t limit, std::uint32_t perBlock, std::int32_t elementSize,
                 std::uint32_t maxBuffers) {
  // Drops the blocks and store of an earlier use, so the collection must already be constructed.
  cl->Release();
  CL_Init(cl, limit, 0, elementSize);
  cl->blockCapacity = perBlock;
  cl->maxBuffers = maxBuffers < 2 ? 2 : maxBuffers;
  cl->buffers = 0;
  cl->useClock = 0;
  // Computed in 64 bits because 65,536 blocks' worth of 65,536 bytes would wrap to 0 in 32 bits
  // and pass the check. A perBlock of 0 counts as 1, as in NewBlock.
  std::uint64_t blob = static_cast<std::uint64_t>(perBlock ? perBlock : 1) *
                       static_cast<std::uint32_t>(elementSize < 0 ? 0 : elementSize);
  if (elementSize < 0 || blob > kMaxBlob) return 0;
  cl->store = VMEM_Acquire();
  return cl->store ? 1 : 0;
}

CL* CL_NewPaged(std::uint32_t limit, std::uint32_t perBlock, std::int32_t elementSize,
                std::uint32_t maxBuffers) {
  auto* cl = new CLPAGED();
  if (!CL_InitPaged(cl, limit, perBlock, elementSize, maxBuffers)) {
    delete cl;
    return nullptr;
  }
  return cl;
}
