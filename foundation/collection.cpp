// CL: block-chained collections (see collection.h for the rules).
#include "foundation/collection.h"

#include <cstring>
#include <new>

#include "foundation/debug_file.h"
#include "foundation/memory.h"

namespace {

ERRREC* cl_error(std::uint32_t code) { return EH_New(code, nullptr, nullptr); }

std::size_t element_bytes(const CL* cl) { return static_cast<std::uint32_t>(cl->elementSize); }

// Where the bytes of an element argument are: a by-value collection is given
// a pointer to them, a pointer collection the value itself (held by the
// caller's parameter, whose address is passed in).
const void* storage_of(const CL* cl, const void* const& element) {
  return cl->byValue ? element : static_cast<const void*>(&element);
}

// What a visiting callback receives for an element copied into buf.
void* visit_arg(const CL* cl, void* buf) {
  if (cl->byValue) return buf;
  void* value;
  std::memcpy(&value, buf, sizeof value);
  return value;
}

int compare_storage(const CL* cl, const void* a, const void* b) {
  if (cl->compare) return cl->compare(a, b);
  return std::memcmp(a, b, element_bytes(cl));
}

// A scratch buffer of one element, on the stack for small elements.
class Scratch {
 public:
  explicit Scratch(const CL* cl) {
    std::size_t n = element_bytes(cl);
    p_ = n <= sizeof small_ ? small_ : static_cast<std::uint8_t*>(MEM_Alloc(n));
  }
  ~Scratch() {
    if (p_ != small_) MEM_Free(p_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::uint8_t* get() { return p_; }

 private:
  alignas(std::max_align_t) std::uint8_t small_[64];
  std::uint8_t* p_;
};

// Forgets the places kept between calls (collection.h): after a change
// that may have moved elements between blocks or freed a block.
void forget_places(CL* cl) {
  cl->place = nullptr;
  cl->roomFrom = nullptr;
}

// Finds the block and slot of index i, and keeps that block as the place
// the next look-up starts from: a walk in index order takes one step per
// element. CL-3 when the chain ends first.
ERRREC* locate(CL* cl, std::uint32_t i, CLBLOCK** block, std::uint32_t* slot) {
  CLBLOCK* b = cl->first;
  if (!b) return cl_error(CL_ERR_BROKEN);
  std::uint64_t first = 0;  // index of b's first element
  if (cl->place && i >= cl->placeFirst) {
    b = cl->place;
    first = cl->placeFirst;
  } else if (cl->place && cl->placeFirst - i < i) {
    // Nearer the kept place than the first block: walk back.
    b = cl->place;
    first = cl->placeFirst;
    while (first > i) {
      b = b->previous;
      if (!b || b->Used() > first) return cl_error(CL_ERR_BROKEN);
      first -= b->Used();
    }
  }
  while (first + b->Used() <= i) {
    first += b->Used();
    b = b->next;
    if (!b) return cl_error(CL_ERR_BROKEN);
  }
  cl->place = b;
  cl->placeFirst = static_cast<std::uint32_t>(first);
  *block = b;
  *slot = static_cast<std::uint32_t>(i - first);
  return nullptr;
}

// Makes a block holding the element and links it directly behind `after`
// (or as the first block when after is none).
ERRREC* add_block_after(CL* cl, CLBLOCK* after, const void* storage) {
  ERRREC* err = nullptr;
  CLBLOCK* nb = cl->NewBlock(cl->blockCapacity, cl->elementSize, storage, &err);
  if (!nb) return err ? err : cl_error(CL_ERR_NO_BUFFER);
  if (!after) {
    nb->next = cl->first;
    if (cl->first) cl->first->previous = nb;
    cl->first = nb;
  } else {
    nb->next = after->next;
    if (after->next) after->next->previous = nb;
    after->next = nb;
    nb->previous = after;
  }
  return nullptr;
}

// Puts the element behind the chosen block's last element, or into a new
// block linked behind it.
ERRREC* add_at_end_of(CL* cl, CLBLOCK* chosen, const void* storage) {
  if (chosen && chosen->HasRoom()) {
    if (ERRREC* e = chosen->Touch(1)) return e;
    std::memcpy(chosen->Slot(chosen->lastIndex + 1), storage, element_bytes(cl));
    ++chosen->lastIndex;
    return nullptr;
  }
  return add_block_after(cl, chosen, storage);
}

// Step 2 of insertion: B has a free slot.
ERRREC* insert_into_room(CL* cl, CLBLOCK* b, std::uint32_t o, const void* storage) {
  if (ERRREC* e = b->Touch(1)) return e;
  std::size_t n = element_bytes(cl);
  std::memmove(b->Slot(o + 1), b->Slot(o), (b->lastIndex - o + 1) * n);
  std::memcpy(b->Slot(o), storage, n);
  ++b->lastIndex;
  return nullptr;
}

// Step 3 of insertion: B is full; shift B's head into the previous block.
ERRREC* insert_via_previous(CL* cl, CLBLOCK* b, std::uint32_t o, const void* storage) {
  CLBLOCK* p = b->previous;
  if (!p) return cl_error(CL_ERR_BROKEN);
  if (!p->HasRoom()) return cl_error(CL_ERR_PREV_FULL);
  if (ERRREC* e = b->Touch(1)) return e;
  if (ERRREC* e = p->Touch(1)) return e;
  std::size_t n = element_bytes(cl);
  std::memcpy(p->Slot(p->lastIndex + 1), b->Slot(0), n);
  ++p->lastIndex;
  std::memmove(b->Slot(0), b->Slot(1), (o - 1) * n);
  std::memcpy(b->Slot(o - 1), storage, n);
  return nullptr;
}

// Insertion before the element at slot o of block b.
ERRREC* insert_before(CL* cl, CLBLOCK* b, std::uint32_t o, const void* storage) {
  std::size_t n = element_bytes(cl);
  CLBLOCK* p = b->previous;
  if (o == 0 && p && p->HasRoom()) {
    if (ERRREC* e = p->Touch(1)) return e;
    std::memcpy(p->Slot(p->lastIndex + 1), storage, n);
    ++p->lastIndex;
    return nullptr;
  }
  if (b->HasRoom()) return insert_into_room(cl, b, o, storage);
  if (o > 0) {
    ERRREC* e = insert_via_previous(cl, b, o, storage);
    if (!e) return nullptr;
    if (!EH_Contains(e, CL_ERR_BROKEN) && !EH_Contains(e, CL_ERR_PREV_FULL)) return e;
    EH_Delete(e);
  }
  CLBLOCK* next = b->next;
  if (next && next->HasRoom()) {
    if (ERRREC* e = b->Touch(1)) return e;
    if (ERRREC* e = next->Touch(1)) return e;
    std::memmove(next->Slot(1), next->Slot(0), next->Used() * n);
    std::memcpy(next->Slot(0), b->Slot(b->lastIndex), n);
    ++next->lastIndex;
    --b->lastIndex;
    return insert_into_room(cl, b, o, storage);
  }
  if (ERRREC* e = b->Touch(0)) return e;
  Scratch last(cl);
  std::memcpy(last.get(), b->Slot(b->lastIndex), n);
  if (ERRREC* e = add_block_after(cl, b, last.get())) return e;
  --b->lastIndex;
  return insert_into_room(cl, b, o, storage);
}

// The last block and the index of its first element, walked to from the
// kept place when there is one.
CLBLOCK* last_block(const CL* cl, std::uint32_t* first) {
  CLBLOCK* b = cl->first;
  std::uint32_t at = 0;
  if (cl->place) {
    b = cl->place;
    at = cl->placeFirst;
  }
  while (b && b->next) {
    at += b->Used();
    b = b->next;
  }
  *first = at;
  return b;
}

ERRREC* insert_storage(CL* cl, std::uint32_t index, const void* storage) {
  if (cl->count >= cl->limit) return cl_error(CL_ERR_FULL);
  if (index > cl->count) return cl_error(CL_ERR_RANGE);
  if (index == cl->count) {
    // Adding behind the last element moves no element and frees no block:
    // the kept places stay true, and the last block becomes the place.
    std::uint32_t lastFirst = 0;
    CLBLOCK* last = last_block(cl, &lastFirst);
    if (ERRREC* e = add_at_end_of(cl, last, storage)) return e;
    if (last) {
      cl->place = last;
      cl->placeFirst = lastFirst;
    }
    ++cl->count;
    return nullptr;
  }
  CLBLOCK* b;
  std::uint32_t o;
  if (ERRREC* e = locate(cl, index, &b, &o)) return e;
  ERRREC* e = insert_before(cl, b, o, storage);
  forget_places(cl);  // elements may have moved to a neighbour or a new block
  if (e) return e;
  ++cl->count;
  return nullptr;
}

ERRREC* replace_storage(CL* cl, std::uint32_t index, const void* storage) {
  if (!cl->first || index >= cl->count) return cl_error(CL_ERR_RANGE);
  CLBLOCK* b;
  std::uint32_t o;
  if (ERRREC* e = locate(cl, index, &b, &o)) return e;
  if (ERRREC* e = b->Touch(1)) return e;
  std::memcpy(b->Slot(o), storage, element_bytes(cl));
  return nullptr;
}

std::uint32_t clamp_capacity(std::uint32_t c) { return c ? c : 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Blocks and the plain operations table.

void CLBLOCK::Unlink() {
  if (next) next->previous = previous;
  if (previous) previous->next = next;
  next = previous = nullptr;
}

void CLBLOCK::Destroy() {
  Unlink();
  this->~CLBLOCK();
  MEM_Free(this);
}

ERRREC* CLBLOCK::Touch(int) { return nullptr; }

CL::~CL() { CL_RemoveAll(this); }

CLBLOCK* CL::NewBlock(std::uint32_t capacity, std::int32_t size, const void* firstElement,
                      ERRREC**) {
  capacity = clamp_capacity(capacity);
  std::size_t bytes = static_cast<std::size_t>(capacity) * static_cast<std::uint32_t>(size);
  void* mem = MEM_Alloc(sizeof(CLBLOCK) + bytes);
  auto* b = new (mem) CLBLOCK();
  b->owner = this;
  b->capacity = capacity;
  b->elementSize = size;
  b->lastIndex = 0;
  b->data = static_cast<std::uint8_t*>(mem) + sizeof(CLBLOCK);
  std::memcpy(b->data, firstElement, static_cast<std::uint32_t>(size));
  return b;
}

void CL::Release() { CL_RemoveAll(this); }

void* CL::operator new(std::size_t size) { return MEM_Alloc(size); }
void CL::operator delete(void* p) { MEM_Free(p); }

// ---------------------------------------------------------------------------
// Creation and destruction.

std::uint32_t CL_BlockCapacityFor(std::uint32_t limit, std::uint32_t expected) {
  std::uint32_t c = expected / 2;
  if (c < 10) return limit < 10 ? limit : 10;
  if (c > 50) return 50;
  return c;
}

void CL_Init(CL* cl, std::uint32_t limit, std::uint32_t expected, std::int32_t elementSize) {
  CL_RemoveAll(cl);
  cl->limit = limit;
  cl->cursor = 0;
  cl->count = 0;
  cl->elementSize = elementSize;
  cl->byValue = 1;
  cl->compare = nullptr;
  cl->blockCapacity = CL_BlockCapacityFor(limit, expected);
  cl->first = nullptr;
  forget_places(cl);
}

CL* CL_New(std::uint32_t limit, std::uint32_t expected, std::int32_t elementSize) {
  CL* cl = new CL();
  CL_Init(cl, limit, expected, elementSize);
  return cl;
}

void CL_InitPtr(CL* cl, std::uint32_t limit, std::uint32_t expected) {
  CL_Init(cl, limit, expected, static_cast<std::int32_t>(sizeof(void*)));
  cl->byValue = 0;
}

CL* CL_NewPtr(std::uint32_t limit, std::uint32_t expected) {
  CL* cl = new CL();
  CL_InitPtr(cl, limit, expected);
  return cl;
}

void CL_Delete(CL* cl) {
  if (!cl) return;
  cl->Release();
  delete cl;
}

void CL_RemoveAll(CL* cl) {
  CLBLOCK* b = cl->first;
  while (b) {
    CLBLOCK* next = b->next;
    b->Destroy();
    b = next;
  }
  cl->first = nullptr;
  cl->count = 0;
  forget_places(cl);
}

void CL_SetCompare(CL* cl, CL_COMPARE compare) { cl->compare = compare; }

// ---------------------------------------------------------------------------
// Adding and changing.

ERRREC* CL_Append(CL* cl, const void* element) {
  if (cl->count >= cl->limit) return cl_error(CL_ERR_FULL);
  const void* storage = storage_of(cl, element);
  // The search for the first block with room starts where the last one
  // ended: every block before roomFrom is full.
  CLBLOCK* chosen = cl->first;
  std::uint32_t chosenFirst = 0;
  if (cl->roomFrom) {
    chosen = cl->roomFrom;
    chosenFirst = cl->roomFromFirst;
  }
  while (chosen && !chosen->HasRoom() && chosen->next) {
    chosenFirst += chosen->Used();
    chosen = chosen->next;
  }
  const bool into = chosen && chosen->HasRoom();
  if (ERRREC* e = add_at_end_of(cl, chosen, storage)) return e;
  if (into) {
    // The chosen block grew: the blocks behind it begin one later.
    if (cl->place && cl->placeFirst > chosenFirst) ++cl->placeFirst;
    cl->roomFrom = chosen;
    cl->roomFromFirst = chosenFirst;
  } else if (chosen) {
    // A new last block behind the full last one; nothing else moved.
    cl->roomFrom = chosen->next;
    cl->roomFromFirst = chosenFirst + chosen->Used();
  } else {
    cl->roomFrom = cl->first;  // the first block of an empty collection
    cl->roomFromFirst = 0;
  }
  ++cl->count;
  return nullptr;
}

ERRREC* CL_Insert(CL* cl, std::uint32_t index, const void* element) {
  return insert_storage(cl, index, storage_of(cl, element));
}

ERRREC* CL_InsertSorted(CL* cl, const void* element) {
  if (cl->count >= cl->limit) return cl_error(CL_ERR_FULL);
  const void* storage = storage_of(cl, element);
  Scratch buf(cl);
  std::uint32_t i = 0;
  for (; i < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) return e;
    if (compare_storage(cl, buf.get(), storage) >= 0) break;
  }
  return insert_storage(cl, i, storage);
}

ERRREC* CL_Replace(CL* cl, std::uint32_t index, const void* element) {
  return replace_storage(cl, index, storage_of(cl, element));
}

// ---------------------------------------------------------------------------
// Reading.

ERRREC* CL_Get(CL* cl, std::uint32_t index, void* buffer) {
  if (index >= cl->count) return cl_error(CL_ERR_RANGE);
  CLBLOCK* b;
  std::uint32_t o;
  if (ERRREC* e = locate(cl, index, &b, &o)) return e;
  if (o > b->lastIndex) return EH_NewWithDebugFile(CL_ERR_BROKEN, nullptr, nullptr);
  if (ERRREC* e = b->Touch(0)) return e;
  std::memcpy(buffer, b->Slot(o), element_bytes(cl));
  return nullptr;
}

ERRREC* CL_Next(CL* cl, void* buffer) {
  if (cl->cursor >= cl->count) return cl_error(CL_ERR_RANGE);
  ERRREC* e = CL_Get(cl, cl->cursor, buffer);
  ++cl->cursor;
  return e;
}

ERRREC* CL_Prev(CL* cl, void* buffer) {
  if (cl->cursor == 0) return cl_error(CL_ERR_RANGE);
  --cl->cursor;
  if (cl->cursor < cl->count) return CL_Get(cl, cl->cursor, buffer);
  return nullptr;
}

ERRREC* CL_Remove(CL* cl, std::uint32_t index, void* buffer) {
  if (!cl->first || index >= cl->count) return cl_error(CL_ERR_RANGE);
  CLBLOCK* b;
  std::uint32_t o;
  if (ERRREC* e = locate(cl, index, &b, &o)) return e;
  if (ERRREC* e = b->Touch(0)) return e;
  std::size_t n = element_bytes(cl);
  if (buffer) std::memcpy(buffer, b->Slot(o), n);
  // locate kept b as the place, with its first index.
  const std::uint32_t bFirst = cl->placeFirst;
  if (b->lastIndex > 0) {
    if (ERRREC* e = b->Touch(1)) return e;
    std::memmove(b->Slot(o), b->Slot(o + 1), (b->lastIndex - o) * n);
    --b->lastIndex;
    // b now has room: an append's search must not start behind it.
    if (cl->roomFrom && cl->roomFromFirst > bFirst) {
      cl->roomFrom = b;
      cl->roomFromFirst = bFirst;
    }
  } else {
    if (b == cl->first) cl->first = b->next;
    b->Destroy();
    cl->place = nullptr;
    if (cl->roomFrom && cl->roomFromFirst >= bFirst) cl->roomFrom = nullptr;
  }
  --cl->count;
  return nullptr;
}

ERRREC* CL_RemoveCurrent(CL* cl, void* buffer) {
  if (cl->count == 0) return cl_error(CL_ERR_EMPTY);
  return CL_Remove(cl, cl->cursor, buffer);
}

ERRREC* CL_TestState(const CL* cl) {
  if (cl->count == 0) return cl_error(CL_ERR_EMPTY);
  if (cl->count == cl->limit) return cl_error(CL_ERR_FULL);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Searching and counting.

ERRREC* CL_Find(CL* cl, const void* element, std::uint32_t* index) {
  if (cl->count == 0) return cl_error(CL_ERR_EMPTY);
  const void* storage = storage_of(cl, element);
  Scratch buf(cl);
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) return e;
    if (compare_storage(cl, buf.get(), storage) == 0) {
      *index = i;
      return nullptr;
    }
  }
  *index = cl->count;
  return cl_error(CL_ERR_NOT_FOUND);
}

std::uint32_t CL_CountMatches(CL* cl, const void* element) {
  const void* storage = storage_of(cl, element);
  Scratch buf(cl);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) {
      EH_Delete(e);
      break;
    }
    if (compare_storage(cl, buf.get(), storage) == 0) ++n;
  }
  return n;
}

ERRREC* CL_Sort(CL* cl) {
  if (cl->count < 2) return nullptr;
  Scratch candidate(cl), other(cl);
  std::size_t n = element_bytes(cl);
  for (std::uint32_t i = 0; i + 1 < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, candidate.get())) return e;
    bool chosen = false;
    std::uint32_t at = 0;
    for (std::uint32_t j = i + 1; j < cl->count; ++j) {
      if (ERRREC* e = CL_Get(cl, j, other.get())) return e;
      if (compare_storage(cl, candidate.get(), other.get()) >= 0) {
        std::memcpy(candidate.get(), other.get(), n);
        chosen = true;
        at = j;
      }
    }
    if (!chosen) continue;
    if (ERRREC* e = CL_Get(cl, i, other.get())) return e;
    if (ERRREC* e = replace_storage(cl, i, candidate.get())) return e;
    if (ERRREC* e = replace_storage(cl, at, other.get())) return e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Visiting.

void CL_ForEach(CL* cl, CL_VISIT fn) {
  Scratch buf(cl);
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) {
      EH_Delete(e);
      return;
    }
    fn(visit_arg(cl, buf.get()));
  }
}

void CL_ForEachData(CL* cl, CL_VISIT_DATA fn, void* data) {
  Scratch buf(cl);
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) {
      EH_Delete(e);
      return;
    }
    fn(visit_arg(cl, buf.get()), data);
  }
}

namespace {

// Visits every element until the callback fails or a get runs past the end
// (which is how the walk ends, not an error). Only the get's own CL-5 counts
// as the end: a callback's failure is returned whatever codes it holds.
template <class Fn>
ERRREC* for_each_err(CL* cl, Fn&& fn) {
  Scratch buf(cl);
  for (std::uint32_t i = 0;; ++i) {
    if (ERRREC* e = CL_Get(cl, i, buf.get())) {
      if (EH_Contains(e, CL_ERR_RANGE)) {
        EH_Delete(e);
        return nullptr;
      }
      return e;
    }
    if (ERRREC* e = fn(visit_arg(cl, buf.get()))) return e;
  }
}

}  // namespace

ERRREC* CL_ForEachErr(CL* cl, CL_VISIT_ERR fn, void* data) {
  return for_each_err(cl, [&](void* el) { return fn(el, data); });
}

ERRREC* CL_ForEachErr2(CL* cl, CL_VISIT_ERR2 fn, void* a, void* b) {
  return for_each_err(cl, [&](void* el) { return fn(el, a, b); });
}

namespace {

template <class Pred>
int find_if(CL* cl, Pred&& pred, std::uint32_t* index, void* buffer) {
  int r = 0;
  while (*index < cl->count) {
    if (ERRREC* e = CL_Get(cl, *index, buffer)) {
      EH_Delete(e);
      return 0;
    }
    r = pred(visit_arg(cl, buffer));
    if (r == 1) return r;
    ++*index;
  }
  return r;
}

}  // namespace

int CL_FindIf(CL* cl, CL_PREDICATE pred, std::uint32_t* index, void* buffer) {
  return find_if(
      cl, [&](void* el) { return pred(el); }, index, buffer);
}

int CL_FindIfWithData(CL* cl, CL_PREDICATE_DATA pred, void* data, std::uint32_t* index,
                      void* buffer) {
  return find_if(
      cl, [&](void* el) { return pred(el, data); }, index, buffer);
}

ERRREC* CL_Scan(CL* cl, CL_SCAN fn, int* stop, void* data, std::uint32_t* index, void* buffer) {
  *stop = 0;
  while (*index < cl->count) {
    if (ERRREC* e = CL_Get(cl, *index, buffer)) {
      if (EH_Contains(e, CL_ERR_RANGE)) {
        EH_Delete(e);
        return nullptr;
      }
      return e;
    }
    ERRREC* e = fn(visit_arg(cl, buffer), stop, data);
    if (*stop) return e;
    ++*index;
    if (e) return e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// ZQCollection.

ZQCollection::ZQCollection() = default;

ZQCollection::ZQCollection(CL* cl, int owns) : owns_(owns), cl_(cl) {}

ZQCollection::ZQCollection(int limit, int expected, int elementSize)
    : owns_(1),
      cl_(CL_New(static_cast<std::uint32_t>(limit), static_cast<std::uint32_t>(expected),
                 elementSize)) {}

ZQCollection::ZQCollection(int limit, int expected)
    : owns_(1),
      cl_(CL_NewPtr(static_cast<std::uint32_t>(limit), static_cast<std::uint32_t>(expected))) {}

ZQCollection::~ZQCollection() {
  if (owns_ && cl_) CL_Delete(cl_);
}

void ZQCollection::Attach(CL* cl, int owns) {
  if (owns_ && cl_ && cl_ != cl) CL_Delete(cl_);
  cl_ = cl;
  owns_ = owns;
}
