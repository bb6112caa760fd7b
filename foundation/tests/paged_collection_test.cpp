#include "foundation/paged_collection.h"

#include <gtest/gtest.h>

#include "foundation/tests/chain_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::Err;

// A 64-byte element whose every byte derives from one number.
struct Rec {
  std::uint8_t bytes[64];
};
Rec rec(int n) {
  Rec r;
  for (int i = 0; i < 64; ++i) r.bytes[i] = static_cast<std::uint8_t>(n * 7 + i);
  return r;
}
int num(const Rec& r) { return r.bytes[0] / 7; }  // for numbers below 37

std::uint32_t loaded_blocks(const CL* cl) {
  std::uint32_t n = 0;
  for (CLBLOCK* b = cl->first; b; b = b->next) n += b->data != nullptr;
  return n;
}

class Paged : public ::testing::Test {
 protected:
  void TearDown() override { VMEM_Shutdown(); }
  CLPAGED* make(std::uint32_t perBlock, std::uint32_t buffers) {
    CL* cl = CL_NewPaged(CL_NO_LIMIT, perBlock, sizeof(Rec), buffers);
    EXPECT_NE(cl, nullptr);
    return static_cast<CLPAGED*>(cl);
  }
  static void fill(CL* cl, int n) {
    for (int i = 0; i < n; ++i) {
      Rec r = rec(i);
      ASSERT_TRUE(Err(CL_Append(cl, &r)).ok());
    }
  }
  qv::testing::ScopedHome home;
};

TEST_F(Paged, ThreeBuffersAndOneReadPerBlockOnAWalk) {
  CLPAGED* cl = make(6, 3);
  fill(cl, 60);  // 10 full blocks
  EXPECT_EQ(cl->buffers, 3u);
  EXPECT_EQ(loaded_blocks(cl), 3u);
  VMEM* store = cl->store;
  std::uint32_t reads = store->reads;
  for (std::uint32_t i = 0; i < 60; ++i) {
    Rec r;
    ASSERT_TRUE(Err(CL_Get(cl, i, &r)).ok());
    Rec want = rec(static_cast<int>(i));
    ASSERT_EQ(std::memcmp(&r, &want, sizeof r), 0) << i;
    EXPECT_LE(cl->buffers, 3u);
  }
  // The three blocks left in memory by the appends are the first victims of
  // the walk, so each of the ten blocks is read exactly once.
  EXPECT_EQ(store->reads - reads, 10u);
  CL_Delete(cl);
}

TEST_F(Paged, EvictsTheLeastRecentlyTouchedBlock) {
  CLPAGED* cl = make(2, 3);
  fill(cl, 8);  // blocks A B C D; making D evicted A
  std::vector<CLBLOCK*> blocks;
  for (CLBLOCK* b = cl->first; b; b = b->next) blocks.push_back(b);
  ASSERT_EQ(blocks.size(), 4u);
  Rec r;
  // Loading A, B and C in turn evicts B, C and D (each the oldest then).
  for (std::uint32_t i : {0u, 2u, 4u}) ASSERT_TRUE(Err(CL_Get(cl, i, &r)).ok());
  EXPECT_EQ(blocks[3]->data, nullptr);
  ASSERT_TRUE(Err(CL_Get(cl, 0, &r)).ok());  // A is now the most recent
  ASSERT_TRUE(Err(CL_Get(cl, 6, &r)).ok());  // D comes in, B goes
  EXPECT_NE(blocks[0]->data, nullptr);
  EXPECT_EQ(blocks[1]->data, nullptr);
  EXPECT_NE(blocks[2]->data, nullptr);
  EXPECT_NE(blocks[3]->data, nullptr);
  EXPECT_EQ(num(r), 6);
  CL_Delete(cl);
}

TEST_F(Paged, ChangesSurviveEvictionAndReload) {
  CLPAGED* cl = make(3, 2);
  fill(cl, 12);
  Rec changed = rec(100);
  ASSERT_TRUE(Err(CL_Replace(cl, 1, &changed)).ok());
  Rec r;
  for (std::uint32_t i = 3; i < 12; ++i) ASSERT_TRUE(Err(CL_Get(cl, i, &r)).ok());
  EXPECT_EQ(cl->first->data, nullptr);
  ASSERT_TRUE(Err(CL_Get(cl, 1, &r)).ok());
  EXPECT_EQ(std::memcmp(&r, &changed, sizeof r), 0);
  auto* first = static_cast<CLPAGEDBLOCK*>(cl->first);
  std::uint16_t handle = first->swapHandle;
  EXPECT_NE(handle, 0);
  for (std::uint32_t i = 3; i < 12; ++i) ASSERT_TRUE(Err(CL_Get(cl, i, &r)).ok());
  ASSERT_TRUE(Err(CL_Get(cl, 0, &r)).ok());
  EXPECT_EQ(first->swapHandle, handle);  // written back in place
  CL_Delete(cl);
}

// Random operations against a vector with two buffers: every insertion
// step that holds two blocks at once must work with only two in memory.
TEST_F(Paged, RandomOperationsMatchAVector) {
  std::mt19937 rng(99);
  CLPAGED* cl = make(3, 2);
  std::vector<int> model;
  for (int step = 0; step < 1500; ++step) {
    int v = static_cast<int>(rng() % 30);
    Rec r = rec(v);
    if (rng() % 3 != 0 || model.empty()) {
      std::uint32_t at = static_cast<std::uint32_t>(rng() % (model.size() + 1));
      ASSERT_TRUE(Err(CL_Insert(cl, at, &r)).ok());
      model.insert(model.begin() + at, v);
    } else {
      std::uint32_t at = static_cast<std::uint32_t>(rng() % model.size());
      Rec out;
      ASSERT_TRUE(Err(CL_Remove(cl, at, &out)).ok());
      ASSERT_EQ(num(out), model[at]);
      model.erase(model.begin() + at);
    }
    ASSERT_LE(cl->buffers, 2u);
    if (step % 50 == 0) {
      for (std::uint32_t i = 0; i < model.size(); ++i) {
        Rec g;
        ASSERT_TRUE(Err(CL_Get(cl, i, &g)).ok());
        Rec want = rec(model[i]);
        ASSERT_EQ(std::memcmp(&g, &want, sizeof g), 0) << step << " " << i;
      }
    }
  }
  CL_Delete(cl);
}

TEST_F(Paged, FailedReadLeavesTheBlockSwappedOut) {
  CLPAGED* cl = make(2, 3);
  fill(cl, 8);  // A swapped out; B, C, D in memory
  Rec r;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Err(CL_Remove(cl, 6, &r)).ok());  // D goes
  ASSERT_EQ(cl->buffers, 2u);
  ASSERT_EQ(cl->first->data, nullptr);
  ASSERT_EQ(::ftruncate(cl->store->fd, 0), 0);  // A's blob is lost
  EXPECT_TRUE(Err(CL_Get(cl, 0, &r)).has(VMEM_ERR_READ));
  EXPECT_EQ(cl->first->data, nullptr);
  EXPECT_EQ(cl->buffers, 2u);
  ASSERT_TRUE(Err(CL_Get(cl, 2, &r)).ok());  // the blocks in memory still serve
  EXPECT_EQ(num(r), 2);
  CL_Delete(cl);
}

TEST_F(Paged, FailedWriteKeepsTheVictimInMemory) {
  CLPAGED* cl = make(2, 2);
  fill(cl, 6);  // A swapped out, B and C loaded
  VMEM* store = cl->store;
  int saved = ::dup(store->fd);
  int ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(::dup2(ro, store->fd), 0);
  ::close(ro);
  CLBLOCK* b = cl->first->next;
  Rec r;
  Err e(CL_Get(cl, 0, &r));
  EXPECT_TRUE(e.has(VMEM_ERR_WRITE));
  EXPECT_TRUE(e.has(CL_ERR_NO_BUFFER));
  EXPECT_NE(b->data, nullptr);
  ::dup2(saved, store->fd);
  ::close(saved);
  ASSERT_TRUE(Err(CL_Get(cl, 0, &r)).ok());
  EXPECT_EQ(num(r), 0);
  CL_Delete(cl);
}

TEST_F(Paged, DeletingFreesTheSwapEntries) {
  CLPAGED* a = make(2, 2);
  CLPAGED* b = make(2, 2);
  fill(a, 10);
  VMEM* store = a->store;
  std::uint32_t entries = store->entries->count;
  EXPECT_GT(entries, 0u);
  EXPECT_EQ(store->references, 2);
  CL_Delete(a);
  EXPECT_EQ(store->freedEntries, static_cast<int>(entries));
  fill(b, 10);
  EXPECT_EQ(store->entries->count, entries);  // b's blobs took a's space
  CL_Delete(b);
}

TEST_F(Paged, RefusesBlocksLargerThanABlob) {
  EXPECT_EQ(CL_NewPaged(CL_NO_LIMIT, 1024, 65, 3), nullptr);
  CL* ok = CL_NewPaged(CL_NO_LIMIT, 1023, 64, 3);
  EXPECT_NE(ok, nullptr);
  CL_Delete(ok);
  // Nor is a block made bigger later: its blob would be cut short.
  ZQCollection grown(CL_NewPaged(CL_NO_LIMIT, 4, 64, 3), 1);
  grown.SetBlockSize(2048);
  Rec r = rec(1);
  EXPECT_TRUE(Err(grown.Append(&r)).has(CL_ERR_NO_BUFFER));
  EXPECT_EQ(grown.GetCount(), 0u);
  EXPECT_EQ(grown.GetCL()->first, nullptr);
  // One buffer cannot serve the insertion steps; two are kept.
  CL* one = CL_NewPaged(CL_NO_LIMIT, 4, 8, 1);
  EXPECT_EQ(static_cast<CLPAGED*>(one)->maxBuffers, 2u);
  CL_Delete(one);
}

}  // namespace
