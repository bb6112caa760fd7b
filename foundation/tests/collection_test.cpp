/*
 * Exercises the CL block list through its C functions and then through the ZQCollection handle. A
 * layout written as nested braces becomes a real block chain in build; after an operation,
 * layout_of reads the chain back block by block, while contents reads the same elements by index
 * through CL_Get. Comparing both views catches an element that has the right order but sits in the
 * wrong block. expect_sound adds the link and count checks, and must turns a returned error into a
 * test failure. The model test near the end drives random operations against a std::vector.
 */
#include "foundation/collection.h"

#include <gtest/gtest.h>

#include "foundation/tests/chain_holder.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

using Layout = std::vector<std::vector<int>>;

using qv::testing::Err;

// ASSERT_TRUE returns from this helper only, which is why the helper is void: the calling test is
// marked as failed but carries on with its next statement.
void must(ERRREC* e) {
  Err err(e);
  ASSERT_TRUE(err.ok());
}

// Walks the chain directly instead of using CL_Get, so that block borders become visible.
// lastIndex is the last used slot and not a count, hence the inclusive loop: lastIndex 1 yields
// two elements, and a block without elements cannot be expressed. The elements must be ints.
Layout layout_of(const CL* cl) {
  Layout out;
  for (CLBLOCK* b = cl->first; b; b = b->next) {
    std::vector<int> blk;
    for (std::uint32_t i = 0; i <= b->lastIndex; ++i) {
      int v;
      std::memcpy(&v, b->Slot(i), sizeof v);
      blk.push_back(v);
    }
    out.push_back(blk);
  }
  return out;
}

// Locates each element by index up to count, so a chain shorter than its count shows up here as a
// failed must. The zero start value keeps the pushed value defined in that case.
std::vector<int> contents(CL* cl) {
  std::vector<int> out;
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    int v = 0;
    must(CL_Get(cl, i, &v));
    out.push_back(v);
  }
  return out;
}

// Checks the block invariants against the count.
void expect_sound(const CL* cl) {
  // An empty chain passes with sum 0 against count 0. Blocks of two and three elements have
  // lastIndex 1 and 2, which add up to 5.
  std::uint32_t sum = 0;
  const CLBLOCK* prev = nullptr;
  for (const CLBLOCK* b = cl->first; b; b = b->next) {
    // prev starts as null, so the first block must have no predecessor, and each later block must
    // point back at the one just walked. Following next alone would not reveal a stale back link.
    EXPECT_EQ(b->previous, prev);
    EXPECT_LT(b->lastIndex, b->capacity);
    sum += b->lastIndex + 1;
    prev = b;
  }
  EXPECT_EQ(sum, cl->count);
}

// Builds a collection of ints whose blocks hold exactly the given layout:
// every block is filled up to the capacity with a filler, then the fillers
// are removed, which leaves each block with just its own elements.
CL* build(const Layout& layout, std::uint32_t capacity) {
  // The filler marks the slots to be emptied again, so no layout may contain -1 itself. A layout
  // block longer than the capacity would lose its surplus, because the filling loop stops at the
  // capacity.
  constexpr int kFiller = -1;
  CL* cl = CL_New(CL_NO_LIMIT, 20, sizeof(int));
  // Replaces the capacity CL_New worked out. It has to happen before the first insert, while there
  // are no blocks yet, since each block carries a capacity of its own.
  cl->blockCapacity = capacity;
  for (const auto& blk : layout) {
    for (std::uint32_t i = 0; i < capacity; ++i) {
      int v = i < blk.size() ? blk[i] : kFiller;
      // Inserting at count goes to the true end, and a new block starts only once the last one is
      // full. With capacity 3, {{1, 2}, {3}} is first stored as 1, 2, -1 and 3, -1, -1.
      must(CL_Insert(cl, cl->count, &v));
    }
  }
  // Runs from the back because a removal shifts only the indices behind it. The test happens
  // before the decrement, so the unsigned index still reaches 0 and then stops. In the example
  // above, indices 5, 4 and 2 are removed.
  for (std::uint32_t i = cl->count; i-- > 0;) {
    int v;
    must(CL_Get(cl, i, &v));
    if (v == kFiller) must(CL_Remove(cl, i, &v));
  }
  return cl;
}

// The rows without a limit fit half the expected count, held between 10 and 50: 40 gives 20, 22
// gives 11, 19 gives 10 and 101 gives 50. Limits of 5 and 3 with small expected counts bring the
// result down to the limit, whereas limit 9 with 100 expected still gives 50.
TEST(CollectionCapacity, FromLimitAndExpectedCount) {
  struct Case {
    std::uint32_t limit, expected, capacity;
  };
  const Case cases[] = {
      {5, 4, 5},
      {100, 30, 15},
      {CL_NO_LIMIT, 1000, 50},
      {CL_NO_LIMIT, 40, 20},
      {CL_NO_LIMIT, 200, 50},
      {CL_NO_LIMIT, 5, 10},
      {3, 5, 3},
      {CL_NO_LIMIT, 20, 10},
      {CL_NO_LIMIT, 19, 10},
      {CL_NO_LIMIT, 101, 50},
      {CL_NO_LIMIT, 102, 50},
      {9, 100, 50},
      {CL_NO_LIMIT, 22, 11},
  };
  for (const Case& c : cases) {
    CL* cl = CL_New(c.limit, c.expected, 8);
    EXPECT_EQ(cl->blockCapacity, c.capacity) << c.limit << "/" << c.expected;
    CL_Delete(cl);
  }
}

// Both layouts are for blocks of capacity 3. The index counts elements across blocks, so in {1,
// 2}, {3, 4} index 3 is the place of the 4.
struct InsertCase {
  const char* name;
  Layout before;
  std::uint32_t index;
  Layout after;
};

// GoogleTest picks up this overload and shows the case name in its messages instead of the bytes
// of the struct.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class CollectionInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(CollectionInsert, PlacesElementByTheBlockRules) {
  const InsertCase& c = GetParam();
  CL* cl = build(c.before, 3);
  // Guards the setup: if build produced another layout, the result of the insert would say nothing
  // about the block rules.
  ASSERT_EQ(layout_of(cl), c.before);
  std::vector<int> expect = contents(cl);
  int v = 9;
  must(CL_Insert(cl, c.index, &v));
  // The plain vector gives the expected order independently of the blocks, so an element lost or
  // swapped while shifting between blocks is noticed here too.
  expect.insert(expect.begin() + c.index, 9);
  EXPECT_EQ(layout_of(cl), c.after);
  EXPECT_EQ(contents(cl), expect);
  expect_sound(cl);
  CL_Delete(cl);
}

// In PreviousFullTailToNext, index 4 is slot 1 of the full block {4, 5, 6}. The block before is
// full as well but the one behind has room, so 6 moves to the front of the next block, 5 moves up
// and 9 takes slot 1. The lambda supplies the test names, which GoogleTest requires to be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rules, CollectionInsert,
    ::testing::Values(
        // Slot 0 of a block: free room at the end of the previous block is used.
        InsertCase{"IntoPreviousAtSlot0", {{1, 2}, {3, 4, 5}}, 2, {{1, 2, 9}, {3, 4, 5}}},
        // The block has room: later slots move up.
        InsertCase{"WithinBlock", {{1, 2}, {3, 4}}, 3, {{1, 2}, {3, 9, 4}}},
        InsertCase{"Slot0PreviousFull", {{1, 2, 3}, {4, 5}}, 3, {{1, 2, 3}, {9, 4, 5}}},
        // Full block, room before: its head moves into the previous block.
        InsertCase{"ShiftHeadToPrevious", {{1, 2}, {3, 4, 5}}, 4, {{1, 2, 3}, {4, 9, 5}}},
        InsertCase{"ShiftTwoToPrevious", {{1}, {3, 4, 5}}, 3, {{1, 3}, {4, 9, 5}}},
        // Full block, no room before, room after: its tail moves on.
        InsertCase{"ShiftTailToNext", {{1, 2, 3}, {4, 5}}, 1, {{1, 9, 2}, {3, 4, 5}}},
        InsertCase{"PreviousFullTailToNext",
                   {{1, 2, 3}, {4, 5, 6}, {7}},
                   4,
                   {{1, 2, 3}, {4, 9, 5}, {6, 7}}},
        // No room anywhere near: the tail goes into a new block behind.
        InsertCase{"NewBlockBehind", {{1, 2, 3}, {4, 5, 6}}, 1, {{1, 9, 2}, {3}, {4, 5, 6}}},
        InsertCase{"HeadOfFullFirstBlock", {{1, 2, 3}}, 0, {{9, 1, 2}, {3}}},
        InsertCase{
            "HeadOfFullFirstBlockRoomBehind", {{1, 2, 3}, {4, 5}}, 0, {{9, 1, 2}, {3, 4, 5}}},
        // Index count: the true end, even when an earlier block has room.
        InsertCase{"AtCountEndOfLastBlock", {{1, 2}, {3}}, 3, {{1, 2}, {3, 9}}},
        InsertCase{"AtCountNewBlock", {{1}, {3, 4, 5}}, 4, {{1}, {3, 4, 5}, {9}}}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return info.param.name; });

// Append is not the same as inserting at count: it takes the first block with a free slot, so 9
// lands in front of the 3. Only when that block is full does 10 go to the second one, and with no
// room in the chain a new block is added.
TEST(CollectionAppend, FillsTheFirstBlockWithRoom) {
  CL* cl = build({{1, 2}, {3}}, 3);
  int v = 9;
  must(CL_Append(cl, &v));
  EXPECT_EQ(layout_of(cl), (Layout{{1, 2, 9}, {3}}));
  v = 10;
  must(CL_Append(cl, &v));
  EXPECT_EQ(layout_of(cl), (Layout{{1, 2, 9}, {3, 10}}));
  CL_Delete(cl);

  cl = build({{1, 2, 3}}, 3);
  must(CL_Append(cl, &v));
  EXPECT_EQ(layout_of(cl), (Layout{{1, 2, 3}, {10}}));
  CL_Delete(cl);
}

TEST(CollectionAppend, AfterInnerRemovalLandsInTheGap) {
  CL* cl = CL_New(CL_NO_LIMIT, 20, sizeof(int));
  // The positions below rely on blocks of ten: 30 elements fill exactly three, and removing index
  // 3 leaves one free slot in the first, at index 9, which is where the append puts 100.
  ASSERT_EQ(cl->blockCapacity, 10u);
  for (int i = 0; i < 30; ++i) must(CL_Append(cl, &i));
  int out;
  must(CL_Remove(cl, 3, &out));
  EXPECT_EQ(out, 3);
  int a = 100, b = 200;
  must(CL_Append(cl, &a));
  // The append has filled the gap, so all three blocks are full again. Index 29 is the last slot
  // of the third block, and the old element there has to move on to a new block.
  must(CL_Insert(cl, 29, &b));
  must(CL_Get(cl, 9, &out));
  EXPECT_EQ(out, 100);
  must(CL_Get(cl, 29, &out));
  EXPECT_EQ(out, 200);
  EXPECT_EQ(cl->count, 31u);
  expect_sound(cl);
  CL_Delete(cl);
}

// Emptying a block unlinks it, whether it stands in the middle, at the front or alone. Index 2 is
// the only element of the second block; the two removals at index 0 then use up the first.
TEST(CollectionRemove, LastElementOfABlockFreesIt) {
  CL* cl = build({{1, 2}, {3}, {4, 5}}, 3);
  int out;
  must(CL_Remove(cl, 2, &out));
  EXPECT_EQ(out, 3);
  EXPECT_EQ(layout_of(cl), (Layout{{1, 2}, {4, 5}}));
  must(CL_Remove(cl, 0, &out));
  must(CL_Remove(cl, 0, &out));
  EXPECT_EQ(layout_of(cl), (Layout{{4, 5}}));
  // The block that has moved up to the front must lose its link to the freed one.
  EXPECT_EQ(cl->first->previous, nullptr);
  must(CL_Remove(cl, 1, &out));
  must(CL_Remove(cl, 0, &out));
  EXPECT_EQ(cl->first, nullptr);
  EXPECT_EQ(cl->count, 0u);
  CL_Delete(cl);
}

// With limit 3, the same collection is checked while empty, while full and in between. On an empty
// one, calls with an index report a range error, while the search, the removal at the cursor and
// the state check report that it is empty.
TEST(CollectionErrors, CodesOfTheBoundaries) {
  CL* cl = CL_New(3, 4, sizeof(int));
  int v = 1, out = 0;
  std::uint32_t idx = 77;
  EXPECT_TRUE(Err(CL_Find(cl, &v, &idx)).has(CL_ERR_EMPTY));
  EXPECT_TRUE(Err(CL_Remove(cl, 0, &out)).has(CL_ERR_RANGE));
  EXPECT_TRUE(Err(CL_RemoveCurrent(cl, &out)).has(CL_ERR_EMPTY));
  EXPECT_TRUE(Err(CL_Replace(cl, 0, &v)).has(CL_ERR_RANGE));
  EXPECT_TRUE(Err(CL_TestState(cl)).has(CL_ERR_EMPTY));
  EXPECT_TRUE(Err(CL_Insert(cl, 1, &v)).has(CL_ERR_RANGE));
  for (int i = 0; i < 3; ++i) must(CL_Append(cl, &i));
  EXPECT_TRUE(Err(CL_Append(cl, &v)).has(CL_ERR_FULL));
  EXPECT_TRUE(Err(CL_Insert(cl, 0, &v)).has(CL_ERR_FULL));
  EXPECT_TRUE(Err(CL_InsertSorted(cl, &v)).has(CL_ERR_FULL));
  EXPECT_TRUE(Err(CL_TestState(cl)).has(CL_ERR_FULL));
  EXPECT_EQ(cl->count, 3u);
  EXPECT_TRUE(Err(CL_Get(cl, 3, &out)).has(CL_ERR_RANGE));
  v = 42;
  EXPECT_TRUE(Err(CL_Find(cl, &v, &idx)).has(CL_ERR_NOT_FOUND));
  // A failed search leaves the index at count, here 3, and not at its old value.
  EXPECT_EQ(idx, 3u);
  v = 2;
  must(CL_Find(cl, &v, &idx));
  EXPECT_EQ(idx, 2u);
  must(CL_Remove(cl, 0, &out));
  // Two of three places are used, so the collection is neither empty nor full, and only then does
  // the state check return no error.
  must(CL_TestState(cl));
  CL_Delete(cl);
}

// A count the block chain does not reach is a broken collection (CL-3)
// for every operation that locates an index.
TEST(CollectionErrors, ChainShorterThanTheCount) {
  CL* cl = build({{1, 2}, {3}}, 3);
  // Indices 3 and 4 now pass a check against the count, but the chain ends after three elements,
  // so the failure has to come from the walk. The checks after the calls make sure that neither
  // the count nor the chain was altered.
  cl->count = 5;
  int v = 9, out = 0;
  EXPECT_TRUE(Err(CL_Get(cl, 4, &out)).has(CL_ERR_BROKEN));
  EXPECT_TRUE(Err(CL_Insert(cl, 4, &v)).has(CL_ERR_BROKEN));
  EXPECT_TRUE(Err(CL_Remove(cl, 3, &out)).has(CL_ERR_BROKEN));
  EXPECT_TRUE(Err(CL_Replace(cl, 3, &v)).has(CL_ERR_BROKEN));
  EXPECT_EQ(cl->count, 5u);
  EXPECT_EQ(layout_of(cl), (Layout{{1, 2}, {3}}));
  // Puts the true count back so that the collection is consistent again before it is deleted.
  cl->count = 3;
  CL_Delete(cl);
}

// The cursor stands between elements: Next reads at the cursor and then advances, Prev steps back
// first and then reads. That is why Prev right after the failed Next gives the last element, 2.
TEST(CollectionCursor, NextPrevAndRemoveCurrent) {
  CL* cl = CL_New(CL_NO_LIMIT, 20, sizeof(int));
  int out = -5;
  EXPECT_TRUE(Err(CL_Prev(cl, &out)).has(CL_ERR_RANGE));
  for (int i = 0; i < 3; ++i) must(CL_Append(cl, &i));
  for (int i = 0; i < 3; ++i) {
    must(CL_Next(cl, &out));
    EXPECT_EQ(out, i);
  }
  EXPECT_TRUE(Err(CL_Next(cl, &out)).has(CL_ERR_RANGE));
  // The refused Next leaves the cursor at count instead of moving it further.
  EXPECT_EQ(cl->cursor, 3u);
  must(CL_Prev(cl, &out));
  EXPECT_EQ(out, 2);
  cl->cursor = 1;
  must(CL_RemoveCurrent(cl, &out));
  EXPECT_EQ(out, 1);
  // The cursor keeps its index after the removal, so the following element slides under it and the
  // next call to Next returns 2 without skipping anything.
  EXPECT_EQ(cl->cursor, 1u);
  must(CL_Next(cl, &out));
  EXPECT_EQ(out, 2);
  // A cursor past count steps back without copying.
  cl->cursor = 5;
  out = -5;
  must(CL_Prev(cl, &out));
  EXPECT_EQ(out, -5);
  EXPECT_EQ(cl->cursor, 4u);
  CL_Delete(cl);
}

// The tag tells elements with equal keys apart, so a test can see which of them came first.
struct Keyed {
  int key;
  int tag;
};

// Ignores the tag on purpose. The result is a plain difference, so the keys have to be small
// enough for it to fit an int.
int by_key(const void* a, const void* b) {
  return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

std::vector<std::pair<int, int>> keyed_contents(CL* cl) {
  std::vector<std::pair<int, int>> out;
  for (std::uint32_t i = 0; i < cl->count; ++i) {
    Keyed k{};
    must(CL_Get(cl, i, &k));
    out.emplace_back(k.key, k.tag);
  }
  return out;
}

// The second element with key 2 carries tag 1 and must end up before the one with tag 0, so equal
// elements come out in reverse order of insertion.
TEST(CollectionSorted, InsertGoesInFrontOfEqualElements) {
  CL* cl = CL_New(CL_NO_LIMIT, 8, sizeof(Keyed));
  CL_SetCompare(cl, by_key);
  for (Keyed k : {Keyed{3, 0}, Keyed{1, 0}, Keyed{2, 0}, Keyed{2, 1}, Keyed{5, 0}})
    must(CL_InsertSorted(cl, &k));
  EXPECT_EQ(keyed_contents(cl),
            (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {2, 0}, {3, 0}, {5, 0}}));
  CL_Delete(cl);
}

// The sort is not stable, and the exact order of equal elements is part of what is checked.
// Sorting the empty collection first must succeed too.
TEST(CollectionSorted, SelectionSortPicksTheLastOfEqualMinima) {
  CL* cl = CL_New(CL_NO_LIMIT, 8, sizeof(Keyed));
  CL_SetCompare(cl, by_key);
  must(CL_Sort(cl));
  for (Keyed k : {Keyed{3, 0}, Keyed{1, 0}, Keyed{2, 0}}) must(CL_Append(cl, &k));
  must(CL_Sort(cl));
  EXPECT_EQ(keyed_contents(cl), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
  // Empties the collection for the second round without setting the comparator again.
  CL_RemoveAll(cl);
  for (Keyed k : {Keyed{1, 0}, Keyed{1, 1}, Keyed{1, 2}}) must(CL_Append(cl, &k));
  must(CL_Sort(cl));
  // Pass 0 chooses tag 2 (furthest back) and swaps it with tag 0; pass 1
  // swaps tags 1 and 0.
  EXPECT_EQ(keyed_contents(cl), (std::vector<std::pair<int, int>>{{1, 2}, {1, 0}, {1, 1}}));
  CL_Delete(cl);
}

// In a pointer collection the address handed to Append is itself the element, so the targets have
// to outlive their use. Get writes that pointer into out.
TEST(CollectionPointer, HoldsRealPointersAndComparesStorage) {
  static int targets[4] = {40, 10, 30, 20};
  CL* cl = CL_NewPtr(CL_NO_LIMIT, 8);
  EXPECT_EQ(cl->elementSize, static_cast<std::int32_t>(sizeof(void*)));
  EXPECT_EQ(cl->byValue, 0u);
  for (int& t : targets) must(CL_Append(cl, &t));
  void* out = nullptr;
  must(CL_Get(cl, 2, &out));
  EXPECT_EQ(out, &targets[2]);
  std::uint32_t idx = 0;
  must(CL_Find(cl, &targets[3], &idx));
  EXPECT_EQ(idx, 3u);
  int other = 10;
  // other has the same value as targets[1] but another address, so without a comparator it is not
  // found. Once the comparator looks through the pointers, the same search yields index 1.
  EXPECT_TRUE(Err(CL_Find(cl, &other, &idx)).has(CL_ERR_NOT_FOUND));
  // The comparator sees pointers to the stored pointers.
  CL_SetCompare(cl, [](const void* a, const void* b) {
    return **static_cast<int* const*>(a) - **static_cast<int* const*>(b);
  });
  must(CL_Find(cl, &other, &idx));
  EXPECT_EQ(idx, 1u);
  must(CL_Sort(cl));
  std::vector<int> seen;
  // Unlike the comparator, the visiting callback receives the stored pointer itself, so a single
  // dereference reaches the int.
  CL_ForEachData(
      cl,
      [](void* el, void* data) {
        static_cast<std::vector<int>*>(data)->push_back(*static_cast<int*>(el));
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40}));
  CL_Delete(cl);
}

// Writing through the callback argument must leave the stored elements alone, so the zeros vanish
// and 1 to 4 remain.
TEST(CollectionVisit, ByValueCallbacksSeeCopies) {
  CL* cl = CL_New(CL_NO_LIMIT, 8, sizeof(int));
  for (int i = 1; i <= 4; ++i) must(CL_Append(cl, &i));
  CL_ForEach(cl, [](void* el) { *static_cast<int*>(el) = 0; });
  EXPECT_EQ(contents(cl), (std::vector<int>{1, 2, 3, 4}));

  int visits = 0;
  must(CL_ForEachErr(
      cl, [](void*, void* d) -> ERRREC* { return ++*static_cast<int*>(d), nullptr; }, &visits));
  EXPECT_EQ(visits, 4);

  // A callback failure ends the walk and is returned, whatever it holds.
  visits = 0;
  Err failed(CL_ForEachErr(
      cl,
      [](void* el, void* d) -> ERRREC* {
        ++*static_cast<int*>(d);
        // The elements are 1 to 4, so the second call returns the error and the counter stays at
        // 2.
        return *static_cast<int*>(el) == 2 ? EH_New(CL_ERR_RANGE, nullptr, nullptr) : nullptr;
      },
      &visits));
  EXPECT_TRUE(failed.has(CL_ERR_RANGE));
  EXPECT_EQ(visits, 2);

  int sum = 0;
  int mult = 10;
  // Both data pointers reach the callback in the order given: 10 times 1 + 2 + 3 + 4 makes 100.
  must(CL_ForEachErr2(
      cl,
      [](void* el, void* a, void* b) -> ERRREC* {
        *static_cast<int*>(a) += *static_cast<int*>(el) * *static_cast<int*>(b);
        return nullptr;
      },
      &sum, &mult));
  EXPECT_EQ(sum, 100);
  CL_Delete(cl);
}

// The index is both input and output: the search starts there and leaves the position of the
// match, or count if there was none. In 5, 7, 5, 9 a start at 1 skips the first 5 and finds the
// one at index 2.
TEST(CollectionVisit, FindIfStartsAtTheGivenIndex) {
  CL* cl = CL_New(CL_NO_LIMIT, 8, sizeof(int));
  for (int i : {5, 7, 5, 9}) must(CL_Append(cl, &i));
  auto is5 = [](void* el) { return *static_cast<int*>(el) == 5 ? 1 : 0; };
  std::uint32_t idx = 0;
  int buf = 0;
  EXPECT_EQ(CL_FindIf(cl, is5, &idx, &buf), 1);
  EXPECT_EQ(idx, 0u);
  idx = 1;
  EXPECT_EQ(CL_FindIf(cl, is5, &idx, &buf), 1);
  EXPECT_EQ(idx, 2u);
  EXPECT_EQ(buf, 5);
  idx = 3;
  EXPECT_EQ(CL_FindIf(cl, is5, &idx, &buf), 0);
  EXPECT_EQ(idx, 4u);
  // The index is already at count, so no element is left to visit and the result is 0.
  EXPECT_EQ(CL_FindIf(cl, is5, &idx, &buf), 0);
  // Only 1 stops the search; the last value returned is the result.
  auto equal_or_2 = [](void* el, void* d) {
    return *static_cast<int*>(el) == *static_cast<int*>(d) ? 1 : 2;
  };
  struct Case {
    int target, result;
    std::uint32_t index;
  };
  for (Case c : {Case{9, 1, 3}, Case{4, 2, 4}}) {
    idx = 0;
    // For target 9 the callback returns 2 three times and then 1 at index 3. For target 4 it
    // returns 2 throughout, so the result is 2 and the index ends at count.
    EXPECT_EQ(CL_FindIfWithData(cl, equal_or_2, &c.target, &idx, &buf), c.result);
    EXPECT_EQ(idx, c.index);
  }
  CL_Delete(cl);
}

// The stop flag starts at 7 and later at a leftover 1, and neither may end a scan early; a scan
// that runs through leaves it at 0.
TEST(CollectionVisit, ScanStopsOnTheElementThatSetStop) {
  CL* cl = CL_New(CL_NO_LIMIT, 8, sizeof(int));
  for (int i : {1, 2, 3, 4}) must(CL_Append(cl, &i));
  auto stop_at_3 = [](void* el, int* stop, void* d) -> ERRREC* {
    ++*static_cast<int*>(d);
    if (*static_cast<int*>(el) == 3) *stop = 1;
    return nullptr;
  };
  int calls = 0, stop = 7, buf = 0;
  std::uint32_t idx = 0;
  must(CL_Scan(cl, stop_at_3, &stop, &calls, &idx, &buf));
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(idx, 2u);
  EXPECT_EQ(calls, 3);
  idx = 3;
  must(CL_Scan(cl, stop_at_3, &stop, &calls, &idx, &buf));
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(idx, 4u);
  auto fail_at_2 = [](void* el, int*, void*) -> ERRREC* {
    return *static_cast<int*>(el) == 2 ? EH_New(CL_ERR_NOT_FOUND, nullptr, nullptr) : nullptr;
  };
  idx = 0;
  EXPECT_TRUE(Err(CL_Scan(cl, fail_at_2, &stop, nullptr, &idx, &buf)).has(CL_ERR_NOT_FOUND));
  // The failing element is at index 1, yet the index ends one past it, unlike a stop, which leaves
  // the index on the element itself.
  EXPECT_EQ(idx, 2u);
  CL_Delete(cl);
}

// Random operations against a vector model; the chain must keep its
// invariants and its order through every step.
TEST(CollectionModel, RandomOperationsMatchAVector) {
  // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  // Capacity 1 is the extreme case, where each block is full as soon as it exists and no insert
  // can shift within a block.
  for (std::uint32_t cap : {1u, 2u, 3u, 7u}) {
    CL* cl = CL_New(CL_NO_LIMIT, 20, sizeof(int));
    cl->blockCapacity = cap;
    std::vector<int> model;
    for (int step = 0; step < 2000; ++step) {
      int v = static_cast<int>(rng() % 1000);
      // Two of the four values remove, which balances append and insert. The collection therefore
      // tends to stay small and passes through empty often.
      switch (rng() % 4) {
        case 0:
          must(CL_Append(cl, &v));
          model = contents(cl);  // append may land before later elements
          break;
        case 1: {
          // One more than the size, so that inserting at count is drawn as well.
          std::uint32_t at = static_cast<std::uint32_t>(rng() % (model.size() + 1));
          must(CL_Insert(cl, at, &v));
          model.insert(model.begin() + at, v);
          break;
        }
        default:
          if (!model.empty()) {
            std::uint32_t at = static_cast<std::uint32_t>(rng() % model.size());
            int out;
            must(CL_Remove(cl, at, &out));
            EXPECT_EQ(out, model[at]);
            model.erase(model.begin() + at);
          }
      }
      // Stops at the first difference, because later steps take their indices from the model and
      // would only add follow-up failures.
      ASSERT_EQ(contents(cl), model);
      expect_sound(cl);
    }
    CL_Delete(cl);
  }
}

// A handle without a collection must answer with count 0 and accept RemoveAll. The other one goes
// from 2, 3 to 1, 2, 3 through AddHead, and Pop and RemoveFirst then take both ends, leaving the
// 2. After Attach it owns the shared collection, so the test does not delete that itself.
TEST(CollectionHandle, ForwardsAndOwns) {
  ZQCollection none;
  EXPECT_EQ(none.GetCount(), 0u);
  none.RemoveAll();

  ZQCollection h(100, 10, sizeof(int));
  EXPECT_EQ(h.GetOwns(), 1);
  for (int i : {2, 3}) must(h.Push(&i));
  int one = 1, out = 0;
  must(h.AddHead(&one));
  EXPECT_EQ(h.GetCount(), 3u);
  must(h.Pop(&out));
  EXPECT_EQ(out, 3);
  must(h.RemoveFirst(&out));
  EXPECT_EQ(out, 1);
  h.Rewind();
  must(h.Next(&out));
  EXPECT_EQ(out, 2);
  EXPECT_EQ(h.SeekEnd(), 1u);
  EXPECT_FALSE(h.IsEmpty());
  EXPECT_FALSE(h.IsFull());
  EXPECT_EQ(h.SetBlockSize(4), 4u);

  CL* shared = CL_NewPtr(10, 2);
  {
    ZQCollection borrowed(shared, 0);
    must(borrowed.Append(&one));
  }
  EXPECT_EQ(shared->count, 1u);  // not deleted by the handle that did not own it
  h.Attach(shared, 1);           // the old owned collection is deleted here
  EXPECT_EQ(h.GetCL(), shared);
  EXPECT_EQ(h.GetCount(), 1u);
}

}  // namespace
