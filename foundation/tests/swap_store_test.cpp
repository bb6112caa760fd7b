/*
 * Exercises a store that keeps blobs in a swap file and names them by 16-bit handles. The fixture
 * acquires the store before a test and shuts it down afterwards, so handle numbers and file
 * offsets can be given as fixed values. The tests write, rewrite, read and free blobs, then
 * compare the results with the entry table, the counters and the size of the file. The file is
 * opened by the first write, so a change of directory has to come before that. Failing calls
 * return an error record, which the tests check through Err or free themselves.
 */
#include "foundation/swap_store.h"

#include <gtest/gtest.h>

#include "foundation/tests/chain_holder.h"

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "foundation/collection.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;

namespace {

using qv::testing::Err;

// The bytes count up from the seed and wrap at 256: blob(3, 254) holds 254, 255, 0. Two blobs of
// one length with different seeds therefore differ in every byte.
std::vector<std::uint8_t> blob(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i);
  return v;
}

// The index is a position in the table, not a handle: after reuse, handle 4 can sit at index 0.
VMEM_ENTRY entry_at(VMEM* s, std::uint32_t i) {
  VMEM_ENTRY e{};
  Err err(CL_Get(s->entries, i, &e));
  EXPECT_TRUE(err.ok());
  return e;
}

class SwapStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store = VMEM_Acquire();
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override { VMEM_Shutdown(); }
  // Handle 0 asks for a new blob, any other value rewrites that blob. The parameter is a copy, so
  // the caller learns the handle only from the return value. n is cut to 16 bits and must stay at
  // or below 65535.
  std::uint16_t write(std::size_t n, std::uint8_t seed, std::uint16_t handle = 0) {
    auto data = blob(n, seed);
    Err e(VMEM_Write(store, data.data(), static_cast<std::uint16_t>(n), &handle));
    EXPECT_TRUE(e.ok());
    return handle;
  }
  std::uintmax_t file_size() const { return fs::file_size(store->swapFilePath); }

  // Lives until the fixture is destroyed, which is after TearDown, so the store shuts down while
  // its home is still there.
  qv::testing::ScopedHome home;
  VMEM* store = nullptr;
};

TEST_F(SwapStore, HandlesCapacityAndLengths) {
  EXPECT_EQ(store->open, 0);
  std::uint16_t h = write(100, 1);
  EXPECT_EQ(h, 1);
  auto big = blob(120, 2);
  // The first write fixed the capacity of handle 1 at 100 bytes, so a rewrite with 120 is refused,
  // while 80 fits and keeps the handle.
  EXPECT_TRUE(Err(VMEM_Write(store, big.data(), 120, &h)).has(VMEM_ERR_TOO_LONG));
  auto small = blob(80, 3);
  ASSERT_TRUE(Err(VMEM_Write(store, small.data(), 80, &h)).ok());
  EXPECT_EQ(h, 1);
  std::vector<std::uint8_t> buf(100, 0xEE);
  ASSERT_TRUE(Err(VMEM_Read(store, buf.data(), 100, h)).ok());
  EXPECT_TRUE(std::equal(small.begin(), small.end(), buf.begin()));
  EXPECT_EQ(buf[80], 0xEE);  // only the 80 bytes of the blob
  EXPECT_EQ(file_size(), 100u);

  std::vector<std::uint8_t> tiny(50, 0xEE);
  // Going back to 100 bytes shows that the 80-byte rewrite lowered only the length, not the
  // capacity.
  ASSERT_TRUE(Err(VMEM_Write(store, blob(100, 4).data(), 100, &h)).ok());
  // The buffer size must cover the whole blob: 50 is less than 100, and the read fails before it
  // touches the buffer.
  EXPECT_TRUE(Err(VMEM_Read(store, tiny.data(), 50, h)).has(VMEM_ERR_TOO_LONG));
  EXPECT_EQ(tiny[0], 0xEE);
  // Handle 0 means "new" only when writing; for a read it is as bad as a handle that was never
  // given out.
  EXPECT_TRUE(Err(VMEM_Read(store, buf.data(), 100, 0)).has(VMEM_ERR_BAD_HANDLE));
  EXPECT_TRUE(Err(VMEM_Read(store, buf.data(), 100, 7)).has(VMEM_ERR_BAD_HANDLE));
  std::uint16_t unknown = 9;
  EXPECT_TRUE(Err(VMEM_Write(store, buf.data(), 10, &unknown)).has(VMEM_ERR_BAD_HANDLE));
  EXPECT_TRUE(Err(VMEM_Free(store, &unknown)).has(VMEM_ERR_BAD_HANDLE));
  EXPECT_EQ(unknown, 9);
}

TEST_F(SwapStore, FreedHandleSpaceGoesToTheNextWrite) {
  std::uint16_t h = write(100, 1);
  ASSERT_EQ(h, 1);
  ASSERT_TRUE(Err(VMEM_Free(store, &h)).ok());
  EXPECT_EQ(h, 0);
  // The space is used again but the handle is not: the counter moves on to 2 while the table still
  // has one entry.
  EXPECT_EQ(write(90, 2), 2);
  EXPECT_EQ(entry_at(store, 0).offset, 0u);
  EXPECT_EQ(store->entries->count, 1u);
  EXPECT_EQ(file_size(), 100u);
}

TEST_F(SwapStore, FreedSpaceIsReusedFirstFit) {
  std::uint16_t a = write(100, 1);
  std::uint16_t b = write(50, 2);
  std::uint16_t c = write(100, 3);
  // The layout is now a at 0, b at 100 and c at 150, ending at 250.
  EXPECT_EQ(file_size(), 250u);
  ASSERT_TRUE(Err(VMEM_Free(store, &a)).ok());
  EXPECT_EQ(a, 0);
  ASSERT_TRUE(Err(VMEM_Free(store, &b)).ok());
  EXPECT_EQ(store->freedEntries, 2);
  // 90 bytes do not fit the 50-byte space; the first entry that fits is a's.
  std::uint16_t d = write(90, 4);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(entry_at(store, 0).handle, 4);
  EXPECT_EQ(entry_at(store, 0).offset, 0u);
  // The entry keeps its full 100 bytes although 90 are used; the remaining 10 are not split off.
  EXPECT_EQ(entry_at(store, 0).capacity, 100);
  EXPECT_EQ(entry_at(store, 0).length, 90);
  EXPECT_EQ(store->freedEntries, 1);
  EXPECT_EQ(file_size(), 250u);
  // 60 bytes fit nowhere freed: the file grows.
  std::uint16_t e = write(60, 5);
  // Indexes 0 to 2 belong to the first three writes, so the new entry is index 3 and the file ends
  // at 250 + 60 = 310.
  EXPECT_EQ(entry_at(store, 3).offset, 250u);
  EXPECT_EQ(file_size(), 310u);
  // 40 bytes take b's space.
  std::uint16_t f = write(40, 6);
  EXPECT_EQ(entry_at(store, 1).handle, f);
  EXPECT_EQ(entry_at(store, 1).offset, 100u);
  // Reading all four blobs back at the end shows that no write into reused space ran over a
  // neighbour.
  for (auto [h, n, seed] : {std::tuple{d, 90, 4}, {c, 100, 3}, {e, 60, 5}, {f, 40, 6}}) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
    ASSERT_TRUE(Err(VMEM_Read(store, buf.data(), static_cast<std::uint16_t>(n), h)).ok());
    EXPECT_EQ(buf, blob(static_cast<std::size_t>(n), static_cast<std::uint8_t>(seed)));
  }
}

TEST_F(SwapStore, SwapFileIsPrivateAndGoesWithTheLastReference) {
  write(10, 1);
  std::string path = store->swapFilePath;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(home.sub("tmp")));
  EXPECT_EQ(fs::path(path).filename(), "TMP00000");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second acquire returns the same store and only raises the count, so it takes two releases to
  // remove the file.
  EXPECT_EQ(VMEM_Acquire(), store);
  EXPECT_EQ(store->references, 2);
  VMEM_Release();
  EXPECT_TRUE(fs::exists(path));
  VMEM_Release();
  EXPECT_FALSE(fs::exists(path));
  // The old pointer must not be used after the last release. The new store counts handles from the
  // start again.
  store = VMEM_Acquire();
  EXPECT_EQ(store->handleCounter, 0);
  EXPECT_EQ(store->open, 0);
  EXPECT_EQ(write(5, 1), 1);
}

TEST_F(SwapStore, DirectoryCanChangeOnlyBeforeTheFileIsOpen) {
  fs::create_directories(home.sub("swap"));
  PATH* dir = PATH_New(1024);
  PATH_SetNameSpace(dir, 2);
  ASSERT_EQ(PATH_SetText(dir, home.sub("swap").c_str()), 0);
  VMEM_SetDirectory(dir);
  // The store keeps this very PATH object, so the test does not delete it.
  EXPECT_EQ(store->directory.get(), dir);
  write(10, 1);
  EXPECT_EQ(fs::path(store->swapFilePath).parent_path(), fs::path(home.sub("swap")));
  PATH* other = PATH_New(1024);
  PATH_SetNameSpace(other, 2);
  ASSERT_EQ(PATH_SetText(other, home.sub("other").c_str()), 0);
  VMEM_SetDirectory(other);  // freed: the file is open already
  EXPECT_EQ(store->directory.get(), dir);
}

TEST_F(SwapStore, NeverInTheRootOrTheWorkingDirectory) {
  PATH* before = store->directory.get();
  for (const char* text : {"/", "\\", ".", "rel\\dir"}) {
    PATH* p = PATH_New(1024);
    ASSERT_EQ(PATH_SetText(p, text), 0) << text;
    VMEM_SetDirectory(p);
    // Comparing pointers shows that a refused path leaves the earlier directory object in place.
    EXPECT_EQ(store->directory.get(), before) << text;
  }
  write(4, 1);
  EXPECT_EQ(fs::path(store->swapFilePath).parent_path(), fs::path(home.sub("tmp")));
}

TEST_F(SwapStore, MissingDirectoryGivesOpenError) {
  PATH* dir = PATH_New(1024);
  PATH_SetNameSpace(dir, 2);
  ASSERT_EQ(PATH_SetText(dir, home.sub("nowhere").c_str()), 0);
  VMEM_SetDirectory(dir);
  std::uint16_t h = 0;
  std::uint8_t b[4] = {};
  // A missing directory shows up only when the first write tries to open the file, and the handle
  // stays 0.
  EXPECT_TRUE(Err(VMEM_Write(store, b, 4, &h)).has(VMEM_ERR_OPEN));
  EXPECT_EQ(h, 0);
}

TEST_F(SwapStore, HandlesComeRoundWithoutReusingLiveOnes) {
  std::uint16_t one = write(4, 1);
  ASSERT_EQ(one, 1);
  // The counter holds the last handle given out, so the next write gets 65535 and the one after it
  // has to wrap.
  store->handleCounter = 65534;
  EXPECT_EQ(write(4, 2), 65535);
  EXPECT_EQ(write(4, 3), 2);  // 0 is skipped, and 1 is still live
  // With the limit at the current count and no freed entry to reuse, a fourth blob has nowhere to
  // go.
  store->entries->limit = store->entries->count;
  std::uint16_t h = 0;
  std::uint8_t b[4] = {};
  EXPECT_TRUE(Err(VMEM_Write(store, b, 4, &h)).has(VMEM_ERR_TABLE_FULL));
}

// The lock serialises the store between threads: each thread's blobs come
// back as it wrote them while the others write, read and free.
TEST_F(SwapStore, ThreadsShareTheStore) {
  std::vector<std::thread> threads;
  // Each thread changes only its own element, and the vector is read after the joins, so it needs
  // no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int round = 0; round < 50; ++round) {
        // Seeds run from 0 to 199 without repeating across threads and rounds, so a blob mixed up
        // with another one is noticed.
        auto data =
            blob(64 + static_cast<std::size_t>(t), static_cast<std::uint8_t>(t * 50 + round));
        std::uint16_t h = 0;
        if (ERRREC* e =
                VMEM_Write(store, data.data(), static_cast<std::uint16_t>(data.size()), &h)) {
          EH_Delete(e);
          ++failures[static_cast<std::size_t>(t)];
          continue;
        }
        std::vector<std::uint8_t> back(data.size());
        if (ERRREC* e = VMEM_Read(store, back.data(), static_cast<std::uint16_t>(back.size()), h)) {
          EH_Delete(e);
          ++failures[static_cast<std::size_t>(t)];
        } else if (back != data) {
          ++failures[static_cast<std::size_t>(t)];
        }
        if (ERRREC* e = VMEM_Free(store, &h)) {
          EH_Delete(e);
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
