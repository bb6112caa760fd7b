// CL: the general-purpose indexed sequence of the system.
//
// A collection keeps fixed-size elements in a doubly linked chain of blocks,
// so that it grows and shrinks without ever moving its whole contents. It
// either stores elements by value (each element a copy of elementSize bytes)
// or is a pointer collection (each element one pointer-sized value whose
// target the collection does not own).
//
// Element passing: where an operation takes an element, a by-value
// collection receives a pointer to the element's bytes and a pointer
// collection the pointer value itself. Where an operation gives an element
// out, it copies elementSize bytes into the caller's buffer (in a pointer
// collection: the stored pointer, so the buffer is a void*). The comparator
// always receives pointers to element storage (in a pointer collection:
// pointers to the stored pointers). Visiting callbacks receive, in a
// by-value collection, a pointer to a copy of the element and, in a pointer
// collection, the stored value.
//
// Block rules: a block is never empty; its occupied slots are 0..lastIndex
// without gaps; blocks of one collection may hold different numbers of
// elements. Insertion uses free room in the neighbouring blocks before it
// makes a new block, and CL_Append fills the first block with room (so after
// removals an appended element may land before later elements; insertion at
// index count always adds at the true end).
//
// The paged form (paged_collection.h) keeps only some blocks' data in memory
// and replaces NewBlock/Release of the collection and Destroy/Touch of its
// blocks; every access to a block's data goes through Touch.
//
// Objects: CL_New, CL_NewPtr and CL_NewPaged make heap objects that
// CL_Delete ends. CL_Init and CL_InitPtr reset a constructed CL in place (a
// member or a variable); it is ended by its Release (or its destructor).
//
// Threads: a collection has no lock; it belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"

// Error codes of module CL (26). Every record is made without arguments.
inline constexpr std::uint32_t CL_ERR_EMPTY = 0x1A0001;      // CL-1
inline constexpr std::uint32_t CL_ERR_FULL = 0x1A0002;       // CL-2
inline constexpr std::uint32_t CL_ERR_BROKEN = 0x1A0003;     // CL-3
inline constexpr std::uint32_t CL_ERR_RANGE = 0x1A0005;      // CL-5
inline constexpr std::uint32_t CL_ERR_NO_BUFFER = 0x1A0006;  // CL-6 (paged form)
inline constexpr std::uint32_t CL_ERR_NOT_FOUND = 0x1A0007;  // CL-7
inline constexpr std::uint32_t CL_ERR_PREV_FULL = 0x1A000A;  // CL-10 (internal)
inline constexpr std::uint32_t CL_ERR_NO_VICTIM = 0x1A000B;  // CL-11 (paged form)

// "No limit" as callers pass it.
inline constexpr std::uint32_t CL_NO_LIMIT = 0xFFFFFFFFu;

using CL_COMPARE = int (*)(const void* a, const void* b);
using CL_VISIT = void (*)(void* element);
using CL_VISIT_DATA = void (*)(void* element, void* data);
using CL_VISIT_ERR = ERRREC* (*)(void* element, void* data);
using CL_VISIT_ERR2 = ERRREC* (*)(void* element, void* a, void* b);
using CL_PREDICATE = int (*)(void* element);
using CL_PREDICATE_DATA = int (*)(void* element, void* data);
using CL_SCAN = ERRREC* (*)(void* element, int* stop, void* data);

struct CL;

// One block of the chain. The plain form holds its data in the same
// allocation, just behind the header.
struct CLBLOCK {
  CLBLOCK* next = nullptr;
  CLBLOCK* previous = nullptr;
  CL* owner = nullptr;
  std::uint32_t capacity = 0;
  std::int32_t elementSize = 0;
  std::uint32_t lastIndex = 0;  // number of elements in the block minus one
  std::uint8_t* data = nullptr;

  // Unlinks the block from its neighbours and frees it.
  virtual void Destroy();
  // Makes the data addressable before it is read (0) or changed (1).
  [[nodiscard]] virtual ERRREC* Touch(int forWriting);

  std::uint32_t Used() const { return lastIndex + 1; }
  bool HasRoom() const { return lastIndex + 1 < capacity; }
  std::uint8_t* Slot(std::uint32_t i) const {
    return data + static_cast<std::uintptr_t>(i) * static_cast<std::uint32_t>(elementSize);
  }

 protected:
  virtual ~CLBLOCK() = default;
  void Unlink();
};

struct CL {
  std::uint32_t limit = 0;
  std::uint32_t cursor = 0;
  std::uint32_t count = 0;
  std::int32_t elementSize = 0;
  std::uint32_t byValue = 1;
  CL_COMPARE compare = nullptr;
  std::uint32_t blockCapacity = 0;
  CLBLOCK* first = nullptr;

  // Places kept between calls, so that a walk in index order and a run of
  // appends cost one step each instead of a walk from the first block:
  // the block an index was last found in and the index of its first
  // element, and a block before which every block is full (where an
  // append's search for room starts) with its first index. Either is none
  // when unknown; every change that could make one wrong forgets it.
  CLBLOCK* place = nullptr;
  std::uint32_t placeFirst = 0;
  CLBLOCK* roomFrom = nullptr;
  std::uint32_t roomFromFirst = 0;

  CL() = default;
  CL(const CL&) = delete;
  CL& operator=(const CL&) = delete;
  virtual ~CL();

  // Returns a new block that already holds the given first element (pointer
  // to its storage), or none with *error set.
  [[nodiscard]] virtual CLBLOCK* NewBlock(std::uint32_t capacity, std::int32_t elementSize,
                                          const void* firstElement, ERRREC** error);
  // Frees everything the collection holds; the collection stays usable.
  virtual void Release();

  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

// Creation and destruction.
CL* CL_New(std::uint32_t limit, std::uint32_t expected, std::int32_t elementSize);
void CL_Init(CL* cl, std::uint32_t limit, std::uint32_t expected, std::int32_t elementSize);
CL* CL_NewPtr(std::uint32_t limit, std::uint32_t expected);
void CL_InitPtr(CL* cl, std::uint32_t limit, std::uint32_t expected);
void CL_Delete(CL* cl);
void CL_RemoveAll(CL* cl);
void CL_SetCompare(CL* cl, CL_COMPARE compare);

// The block capacity initialisation gives for a limit and an expected count.
std::uint32_t CL_BlockCapacityFor(std::uint32_t limit, std::uint32_t expected);

// Adding and changing.
[[nodiscard]] ERRREC* CL_Append(CL* cl, const void* element);
[[nodiscard]] ERRREC* CL_Insert(CL* cl, std::uint32_t index, const void* element);
[[nodiscard]] ERRREC* CL_InsertSorted(CL* cl, const void* element);
[[nodiscard]] ERRREC* CL_Replace(CL* cl, std::uint32_t index, const void* element);

// Reading.
[[nodiscard]] ERRREC* CL_Get(CL* cl, std::uint32_t index, void* buffer);
[[nodiscard]] ERRREC* CL_Next(CL* cl, void* buffer);
[[nodiscard]] ERRREC* CL_Prev(CL* cl, void* buffer);
[[nodiscard]] ERRREC* CL_Remove(CL* cl, std::uint32_t index, void* buffer);
[[nodiscard]] ERRREC* CL_RemoveCurrent(CL* cl, void* buffer);
[[nodiscard]] ERRREC* CL_TestState(const CL* cl);

// Searching and counting.
[[nodiscard]] ERRREC* CL_Find(CL* cl, const void* element, std::uint32_t* index);
std::uint32_t CL_CountMatches(CL* cl, const void* element);
[[nodiscard]] ERRREC* CL_Sort(CL* cl);

// Visiting.
void CL_ForEach(CL* cl, CL_VISIT fn);
void CL_ForEachData(CL* cl, CL_VISIT_DATA fn, void* data);
[[nodiscard]] ERRREC* CL_ForEachErr(CL* cl, CL_VISIT_ERR fn, void* data);
[[nodiscard]] ERRREC* CL_ForEachErr2(CL* cl, CL_VISIT_ERR2 fn, void* a, void* b);
int CL_FindIf(CL* cl, CL_PREDICATE pred, std::uint32_t* index, void* buffer);
int CL_FindIfWithData(CL* cl, CL_PREDICATE_DATA pred, void* data, std::uint32_t* index,
                      void* buffer);
[[nodiscard]] ERRREC* CL_Scan(CL* cl, CL_SCAN fn, int* stop, void* data, std::uint32_t* index,
                              void* buffer);

// The graphical programs' owning handle of a collection.
class ZQCollection {
 public:
  ZQCollection();
  ZQCollection(CL* cl, int owns);
  ZQCollection(int limit, int expected, int elementSize);
  ZQCollection(int limit, int expected);
  virtual ~ZQCollection();
  ZQCollection(const ZQCollection&) = delete;
  ZQCollection& operator=(const ZQCollection&) = delete;

  void Attach(CL* cl, int owns);
  CL* GetCL() const { return cl_; }
  void SetOwns(int owns) { owns_ = owns; }
  int GetOwns() const { return owns_; }

  [[nodiscard]] ERRREC* Append(const void* element) { return CL_Append(cl_, element); }
  [[nodiscard]] ERRREC* Insert(std::uint32_t index, const void* element) {
    return CL_Insert(cl_, index, element);
  }
  [[nodiscard]] ERRREC* AddHead(const void* element) { return CL_Insert(cl_, 0, element); }
  [[nodiscard]] ERRREC* AddTail(const void* element) { return CL_Insert(cl_, cl_->count, element); }
  [[nodiscard]] ERRREC* Push(const void* element) { return AddTail(element); }
  [[nodiscard]] ERRREC* InsertSorted(const void* element) { return CL_InsertSorted(cl_, element); }
  [[nodiscard]] ERRREC* Replace(std::uint32_t index, const void* element) {
    return CL_Replace(cl_, index, element);
  }
  [[nodiscard]] ERRREC* Get(std::uint32_t index, void* buffer) {
    return CL_Get(cl_, index, buffer);
  }
  std::uint32_t GetCount() const { return cl_ ? cl_->count : 0; }
  bool IsEmpty() const { return cl_->count == 0; }
  bool IsFull() const { return cl_->count == cl_->limit; }
  [[nodiscard]] ERRREC* TestState() const { return CL_TestState(cl_); }
  [[nodiscard]] ERRREC* Next(void* buffer) { return CL_Next(cl_, buffer); }
  [[nodiscard]] ERRREC* Prev(void* buffer) { return CL_Prev(cl_, buffer); }
  void Rewind() { cl_->cursor = 0; }
  std::uint32_t SeekEnd() { return cl_->cursor = cl_->count; }
  [[nodiscard]] ERRREC* Remove(std::uint32_t index, void* buffer) {
    return CL_Remove(cl_, index, buffer);
  }
  [[nodiscard]] ERRREC* RemoveFirst(void* buffer) { return CL_Remove(cl_, 0, buffer); }
  [[nodiscard]] ERRREC* RemoveLast(void* buffer) { return CL_Remove(cl_, cl_->count - 1, buffer); }
  [[nodiscard]] ERRREC* Pop(void* buffer) { return RemoveLast(buffer); }
  [[nodiscard]] ERRREC* RemoveCurrent(void* buffer) { return CL_RemoveCurrent(cl_, buffer); }
  void RemoveAll() {
    if (cl_) CL_RemoveAll(cl_);
  }
  [[nodiscard]] ERRREC* Find(const void* element, std::uint32_t* index) {
    return CL_Find(cl_, element, index);
  }
  std::uint32_t CountMatches(const void* element) { return CL_CountMatches(cl_, element); }
  int FindIf(CL_PREDICATE pred, std::uint32_t* index, void* buffer) {
    return CL_FindIf(cl_, pred, index, buffer);
  }
  int FindIfWithData(CL_PREDICATE_DATA pred, void* data, std::uint32_t* index, void* buffer) {
    return CL_FindIfWithData(cl_, pred, data, index, buffer);
  }
  [[nodiscard]] ERRREC* Scan(CL_SCAN fn, int* stop, void* data, std::uint32_t* index,
                             void* buffer) {
    return CL_Scan(cl_, fn, stop, data, index, buffer);
  }
  void ForEach(CL_VISIT fn) { CL_ForEach(cl_, fn); }
  void ForEachData(CL_VISIT_DATA fn, void* data) { CL_ForEachData(cl_, fn, data); }
  [[nodiscard]] ERRREC* ForEachErr(CL_VISIT_ERR fn, void* data) {
    return CL_ForEachErr(cl_, fn, data);
  }
  [[nodiscard]] ERRREC* ForEachErr2(CL_VISIT_ERR2 fn, void* a, void* b) {
    return CL_ForEachErr2(cl_, fn, a, b);
  }
  void SetCompare(CL_COMPARE compare) { CL_SetCompare(cl_, compare); }
  CL_COMPARE GetCompare() const { return cl_->compare; }
  [[nodiscard]] ERRREC* Sort() { return CL_Sort(cl_); }
  std::uint32_t SetBlockSize(std::uint32_t capacity) { return cl_->blockCapacity = capacity; }

 private:
  int owns_ = 1;
  CL* cl_ = nullptr;
};
