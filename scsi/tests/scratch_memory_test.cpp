// The scratch memory: its block chain, the pads of devices, its bounds on a
// damaged chain, and two real processes adding and changing pads at once.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "scsi/scratch_memory.h"

extern char** environ;

namespace {

constexpr int kPadsPerPeer = 40;
constexpr int kIncrements = 200;

// Devices at adapter, target and LUN; none of them sends a command here.
struct Devices {
  SHA adapters[3];
  std::vector<SDEV*> made;
  Devices() {
    for (int i = 0; i < 3; ++i) adapters[i].number = static_cast<std::uint8_t>(i);
  }
  ~Devices() {
    for (SDEV* d : made) SDEV_Delete(d);
  }
  SDEV* at(int adapter, int target, int lun) {
    made.push_back(SDEV_New(target, lun, &adapters[adapter]));
    return made.back();
  }
};

// The chain as (key, length) pairs, checked to tile the memory.
std::vector<std::pair<int, int>> chain() {
  std::vector<std::pair<int, int>> blocks;
  SMEM_Lock();
  std::uint8_t* block = SMEM_Base();
  std::uint32_t covered = 0;
  while (block) {
    blocks.emplace_back(SMEM_BlockKey(block), SMEM_BlockLength(block));
    covered += SMEM_HEADER + static_cast<std::uint32_t>(SMEM_BlockLength(block));
    if (SMEM_BlockKey(block) == SMEM_FREE_KEY) break;
    block = SMEM_NextBlock(block);
  }
  SMEM_Unlock();
  EXPECT_LE(covered, SMEM_SIZE);
  return blocks;
}

class ScratchMemory : public ::testing::Test {
 protected:
  void TearDown() override { SMEM_Detach(); }
  qv::testing::ScopedHome home_;
  Devices devices_;
};

TEST_F(ScratchMemory, FirstUserSeesOneFreeBlockOfTheWholeMemory) {
  EXPECT_EQ(SMEM_Size(), 17521u);
  ASSERT_NE(SMEM_Base(), nullptr);
  EXPECT_EQ(chain(), (std::vector<std::pair<int, int>>{{-1, 17521 - 8}}));
  std::int32_t length = 77;
  EXPECT_EQ(SDEV_ScratchPad(devices_.at(0, 1, 0), &length), nullptr);
  EXPECT_EQ(length, 77);
}

TEST_F(ScratchMemory, KeysAndPadsOfDevices) {
  SDEV* a = devices_.at(1, 3, 2);
  EXPECT_EQ(SDEV_ScratchPadKey(a), 256 + 24 + 2);
  EXPECT_EQ(SDEV_ScratchPadKey(devices_.at(2, 7, 7)), 512 + 63);
  SDEV* lun0 = devices_.at(1, 3, 0);
  auto* pa = static_cast<std::uint8_t*>(SDEV_AddScratchPad(a, 100));
  auto* p0 = static_cast<std::uint8_t*>(SDEV_AddScratchPad(lun0, 50));
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(p0, nullptr);
  EXPECT_NE(pa, p0);
  EXPECT_EQ(pa[99], 0);
  pa[0] = 0x5A;
  // The same device as a new object (as in another job) finds its pad.
  std::int32_t length = 0;
  auto* again = static_cast<std::uint8_t*>(SDEV_ScratchPad(devices_.at(1, 3, 2), &length));
  EXPECT_EQ(again, pa);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(again[0], 0x5A);
  EXPECT_EQ(chain(),
            (std::vector<std::pair<int, int>>{{282, 100}, {280, 50}, {-1, 17513 - 108 - 58}}));
  // A pad keeps its first length.
  EXPECT_EQ(SDEV_MakeScratchPad(a, 200), pa);
  EXPECT_EQ(SDEV_ScratchPad(a, &length), pa);
  EXPECT_EQ(length, 100);
  SDEV_DeleteScratchPad(a, pa);
  EXPECT_EQ(SDEV_ScratchPad(a, &length), pa);
}

TEST_F(ScratchMemory, ExactRequestTakesTheWholeFreeBlock) {
  SDEV* a = devices_.at(0, 0, 0);
  ASSERT_NE(SDEV_AddScratchPad(a, 17513), nullptr);
  EXPECT_EQ(chain(), (std::vector<std::pair<int, int>>{{0, 17513}}));
  EXPECT_EQ(SDEV_AddScratchPad(devices_.at(0, 1, 0), 1), nullptr);
  EXPECT_EQ(SDEV_MakeScratchPad(devices_.at(0, 2, 0), 0), nullptr);
  std::int32_t length = 0;
  EXPECT_EQ(SDEV_ScratchPad(devices_.at(0, 5, 5), &length), nullptr);
}

TEST_F(ScratchMemory, RestTooShortForAHeaderStaysWithThePad) {
  SDEV* a = devices_.at(0, 0, 1);
  // 17513 - 17505 = 8: no room for a header and one byte.
  ASSERT_NE(SDEV_AddScratchPad(a, 17505), nullptr);
  EXPECT_EQ(chain(), (std::vector<std::pair<int, int>>{{1, 17513}}));
  SMEM_Detach();
  ASSERT_NE(SMEM_Base(), nullptr);  // the last user went: formatted afresh
  ASSERT_NE(SDEV_AddScratchPad(a, 17504), nullptr);
  EXPECT_EQ(chain(), (std::vector<std::pair<int, int>>{{1, 17504}, {-1, 1}}));
  EXPECT_EQ(SDEV_AddScratchPad(devices_.at(0, 1, 0), 2), nullptr);
  EXPECT_NE(SDEV_AddScratchPad(devices_.at(0, 1, 0), 1), nullptr);
  EXPECT_EQ(SDEV_AddScratchPad(a, -5), nullptr);
}

TEST_F(ScratchMemory, DamagedChainIsNeverFollowedOutside) {
  SDEV* a = devices_.at(0, 1, 0);
  ASSERT_NE(SDEV_AddScratchPad(a, 16), nullptr);
  std::uint8_t* base = SMEM_Base();
  struct Case {
    const char* what;
    std::uint32_t length;
  } cases[] = {
      {"negative length", 0xFFFFFFF0u},
      {"length past the end", 17521u},
      {"header past the end", 17521u - 24 - 8 + 1},
  };
  for (const Case& c : cases) {
    qv::put_le32(base + 4, c.length);  // the first pad's length
    std::int32_t length = 0;
    EXPECT_EQ(SDEV_ScratchPad(devices_.at(0, 2, 0), &length), nullptr) << c.what;
    EXPECT_EQ(SDEV_AddScratchPad(devices_.at(0, 2, 0), 1), nullptr) << c.what;
    EXPECT_EQ(SDEV_MakeScratchPad(devices_.at(0, 2, 0), 1), nullptr) << c.what;
  }
  // A free block whose length overruns the memory gives no pad either.
  qv::put_le32(base + 4, 16);
  qv::put_le32(base + 24 + 4, 17521);
  EXPECT_EQ(SDEV_AddScratchPad(devices_.at(0, 2, 0), 1), nullptr);
}

// ---- two processes -------------------------------------------------------

// Runs this test program again as a peer process in the same home.
pid_t spawn_peer(const std::string& role) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return -1;
  self.resize(static_cast<std::size_t>(n));
  setenv("QV_SCRATCH_PEER", role.c_str(), 1);
  std::string filter = "--gtest_filter=ScratchMemoryPeer.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
  unsetenv("QV_SCRATCH_PEER");
  return rc == 0 ? pid : -1;
}

int wait_peer(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The peer's part: role "add:<adapter>" adds kPadsPerPeer pads on that
// adapter and counts kIncrements into the shared device's pad under the
// lock; "crash" makes a pad and ends without detaching.
TEST(ScratchMemoryPeer, Run) {
  const char* role = std::getenv("QV_SCRATCH_PEER");
  if (!role) GTEST_SKIP() << "run as a peer process only";
  Devices devices;
  const std::string r = role;
  if (r == "crash") {
    ASSERT_NE(SDEV_AddScratchPad(devices.at(0, 1, 1), 10), nullptr);
    std::_Exit(0);
  }
  ASSERT_EQ(r.rfind("add:", 0), 0u);
  const int adapter = std::atoi(r.c_str() + 4);
  // The parent's pad, seen from this process.
  std::int32_t length = 0;
  auto* parents = static_cast<std::uint8_t*>(SDEV_ScratchPad(devices.at(0, 0, 0), &length));
  ASSERT_NE(parents, nullptr);
  EXPECT_EQ(std::memcmp(parents, "parent", 6), 0);
  SDEV* shared = devices.at(0, 7, 7);
  for (int i = 0; i < kPadsPerPeer; ++i) {
    auto* pad =
        static_cast<std::uint8_t*>(SDEV_AddScratchPad(devices.at(adapter, i / 8, i % 8), 20));
    ASSERT_NE(pad, nullptr);
    pad[0] = static_cast<std::uint8_t>(adapter);
    pad[1] = static_cast<std::uint8_t>(i);
    for (int k = 0; k < kIncrements / kPadsPerPeer; ++k) {
      auto* counter = static_cast<std::uint8_t*>(SDEV_MakeScratchPad(shared, 4));
      ASSERT_NE(counter, nullptr);
      SMEM_Lock();
      qv::put_le32(counter, qv::get_le32(counter) + 1);
      SMEM_Unlock();
    }
  }
  SMEM_Detach();
}

TEST_F(ScratchMemory, TwoProcessesAddPadsAtOnceAndKeepTheChainSound) {
  SDEV* mine = devices_.at(0, 0, 0);
  auto* pad = static_cast<std::uint8_t*>(SDEV_AddScratchPad(mine, 8));
  ASSERT_NE(pad, nullptr);
  std::memcpy(pad, "parent", 6);
  const pid_t one = spawn_peer("add:1");
  const pid_t two = spawn_peer("add:2");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  EXPECT_EQ(wait_peer(one), 0);
  EXPECT_EQ(wait_peer(two), 0);

  std::map<int, int> keys;
  for (const auto& [key, length] : chain()) ++keys[key];
  for (const auto& [key, count] : keys) EXPECT_EQ(count, 1) << "key " << key;
  EXPECT_EQ(keys.size(), 1u + 2 * kPadsPerPeer + 1 + 1);  // mine, peers', shared, free
  std::int32_t length = 0;
  for (int adapter : {1, 2}) {
    for (int i = 0; i < kPadsPerPeer; ++i) {
      auto* p =
          static_cast<std::uint8_t*>(SDEV_ScratchPad(devices_.at(adapter, i / 8, i % 8), &length));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(length, 20);
      EXPECT_EQ(p[0], adapter);
      EXPECT_EQ(p[1], i);
    }
  }
  auto* counter = static_cast<std::uint8_t*>(SDEV_ScratchPad(devices_.at(0, 7, 7), &length));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(qv::get_le32(counter), 2u * kIncrements);
}

TEST_F(ScratchMemory, MemoryOfAnEndedProcessGoesWithItsLastUser) {
  const pid_t peer = spawn_peer("crash");
  ASSERT_GT(peer, 0);
  EXPECT_EQ(wait_peer(peer), 0);
  // The peer ended without detaching and was the only user: this process
  // finds the memory formatted afresh.
  EXPECT_EQ(chain(), (std::vector<std::pair<int, int>>{{-1, 17513}}));
}

}  // namespace
