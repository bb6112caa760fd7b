// The change counter that lets a reader of a shared file take one copy of a
// node or header instead of two: every write is seen, a writer killed in the
// middle of a write makes readers compare two copies again until a writer
// repairs the counter, and the counter's segment lives while the file is open.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "database/isam/isam_internal.h"
#include "database/isam/tests/isam_fixture.h"
#include "platform/testing/child_process.h"

namespace {

using qv::isam::detail::g;

constexpr int kShared = CT_MODE_SHARED | CT_MODE_PERMANENT;  // read-write, deny none
constexpr int kReader = kShared | CT_MODE_READONLY;
constexpr int kIdx = 0, kIdx2 = 1;
constexpr int kKeys = 400;  // enough for a tree of two levels

class IsamChanges : public IsamTest {
 protected:
  void make_index() {
    ASSERT_EQ(CT_CreateIndexFile(kIdx, path("c.idx").c_str(), 4, 0, 0, 0, 1048, kShared), 0);
    for (std::uint32_t v = 1; v <= kKeys; ++v) ASSERT_EQ(add(kIdx, v), 0);
  }
  static int add(int file, std::uint32_t v) {
    return CT_AddKey(file, be_key(v, 4).data(), 1000 + v, 0);
  }
  // Finds every key through `file`; gives the second copies the reads took.
  static long find_all(int file, std::uint32_t keys) {
    const long before = g.second_copies;
    for (std::uint32_t v = 1; v <= keys; ++v) {
      EXPECT_EQ(CT_FindKey(file, be_key(v, 4).data()), 1000 + v) << v;
    }
    return g.second_copies - before;
  }
  std::string segment(const std::string& file = "c.idx") const {
    return qv::isam::detail::segment_path(path(file).c_str());
  }
  static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
};

// A write killed in its middle (a forked child that raises the count of
// writes in progress and dies), then the repair: by a write of the one
// writer left, or by a writer's open.
TEST_F(IsamChanges, AKilledWriteMakesReadersCompareUntilAWriterRepairs) {
  for (bool repair_by_open : {false, true}) {
    SCOPED_TRACE(repair_by_open ? "repaired by an open" : "repaired by a write");
    make_index();
    EXPECT_EQ(find_all(kIdx, kKeys), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      qv::isam::detail::g_before_write = [](int, std::uint64_t, const void*, std::size_t) {
        _exit(0);
      };
      add(kIdx, kKeys + 1);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing of the killed write reached the file; readers still find
    // every key, comparing two copies of every node.
    EXPECT_GT(find_all(kIdx, kKeys), kKeys);
    if (repair_by_open) {
      ASSERT_EQ(CT_CloseFile(kIdx), 0);
      ASSERT_EQ(CT_OpenFile(kIdx, path("c.idx").c_str(), kShared), 0);
    } else {
      ASSERT_EQ(add(kIdx, kKeys + 1), 0);
    }
    EXPECT_EQ(find_all(kIdx, kKeys), 0);
    ASSERT_EQ(CT_CloseFile(kIdx), 0);
    std::remove(path("c.idx").c_str());
  }
}

// A reader of the file in the same process: the writes through the other
// file number are seen at once, one segment serves both, and the last
// writable open removes it when it closes.
TEST_F(IsamChanges, TheSegmentLivesWhileTheFileIsOpen) {
  ASSERT_EQ(CT_CreateIndexFile(kIdx, path("c.idx").c_str(), 4, 0, 0, 0, 1048, kShared), 0);
  const std::string seg = segment();
  EXPECT_TRUE(exists(seg)) << seg;
  ASSERT_EQ(CT_CloseFile(kIdx), 0);
  EXPECT_FALSE(exists(seg));
  ASSERT_EQ(CT_OpenFile(kIdx2, path("c.idx").c_str(), kReader), 0);
  ASSERT_EQ(CT_OpenFile(kIdx, path("c.idx").c_str(), kShared), 0);
  for (std::uint32_t v = 1; v <= kKeys; ++v) {
    ASSERT_EQ(add(kIdx, v), 0);
    ASSERT_EQ(CT_FindKey(kIdx2, be_key(v, 4).data()), 1000 + v) << v;
  }
  EXPECT_EQ(find_all(kIdx2, kKeys), 0);
  ASSERT_EQ(CT_CloseFile(kIdx2), 0);
  EXPECT_TRUE(exists(seg));
  EXPECT_EQ(find_all(kIdx, kKeys), 0);
  ASSERT_EQ(CT_CloseFile(kIdx), 0);
  EXPECT_FALSE(exists(seg));
}

// A writer that cannot map the counter cannot open the file for writing;
// a reader then reads as before, with two copies.
TEST_F(IsamChanges, AWriterWithoutTheCounterIsRefused) {
  make_index();
  const std::string seg = segment();
  ASSERT_EQ(CT_CloseFile(kIdx), 0);
  // Something in the segment's place that no process can map.
  ASSERT_EQ(mkdir(seg.c_str(), 0700), 0);
  EXPECT_EQ(CT_OpenFile(kIdx, path("c.idx").c_str(), kShared), CT_OPEN_FAILED);
  EXPECT_NE(CT_SysErrno, 0);
  ASSERT_EQ(CT_OpenFile(kIdx, path("c.idx").c_str(), kReader), 0);
  EXPECT_GT(find_all(kIdx, kKeys), kKeys);
  ASSERT_EQ(CT_CloseFile(kIdx), 0);
  rmdir(seg.c_str());
}

// Segments do not pile up: one left by a process that died with the file
// open, or of a file that is gone, is removed by the next process that makes
// a segment (at its first), and by a process that finds one left behind;
// one a live process maps stays.
TEST_F(IsamChanges, SegmentsNobodyMapsAreRemovedWhenOneIsMade) {
  // A segment of no file, as a killed process leaves it (named with this
  // test's prefix, as all of its segments are).
  const std::string stale = "/" + qv::isam::detail::segment_prefix() + "0-1";
  auto leave_stale = [&] {
    int fd = shm_open(stale.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    close(fd);
  };
  leave_stale();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Holds a file of its own open until it is killed (also when the test
  // fails before).
  qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&]() -> int {
    close(ready[0]);
    if (CT_CreateIndexFile(kIdx2, path("d.idx").c_str(), 4, 0, 0, 0, 1048, kShared) != 0) return 1;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 1;
    pause();
    return 0;
  });
  ASSERT_TRUE(child.started());
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The child's new segment took the stale one away; a new one here leaves
  // the child's.
  const std::string held = segment("d.idx");
  EXPECT_FALSE(exists("/dev/shm" + stale));
  ASSERT_TRUE(exists(held)) << held;
  make_index();
  EXPECT_TRUE(exists(held));
  ASSERT_EQ(CT_CloseFile(kIdx), 0);
  child.signal(SIGKILL);
  ASSERT_TRUE(child.killed_by(SIGKILL));
  EXPECT_TRUE(exists(held));  // died with the file open
  // A process that starts later removes it at its first segment.
  {
    qv::testing::ChildProcess later = qv::testing::ChildProcess::fork([&]() -> int {
      if (CT_CreateIndexFile(kIdx, path("e.idx").c_str(), 4, 0, 0, 0, 1048, kShared) != 0) return 1;
      return exists(held) ? 2 : CT_CloseFile(kIdx) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(later.started());
    EXPECT_EQ(later.exit_code(), 0);
  }
  EXPECT_FALSE(exists(held));
  // One that finds a segment left behind (of the file it opens, which it
  // takes over until its close) removes the others.
  {
    // Ends with the file open.
    qv::testing::ChildProcess dies = qv::testing::ChildProcess::fork(
        [&] { return CT_OpenFile(kIdx2, path("d.idx").c_str(), kShared) == 0 ? 0 : 1; });
    ASSERT_TRUE(dies.started());
    ASSERT_EQ(dies.exit_code(), 0);
  }
  ASSERT_TRUE(exists(held));
  leave_stale();
  ASSERT_EQ(CT_OpenFile(kIdx2, path("d.idx").c_str(), kShared), 0);
  EXPECT_FALSE(exists("/dev/shm" + stale));
  EXPECT_TRUE(exists(held));
  ASSERT_EQ(CT_CloseFile(kIdx2), 0);
  EXPECT_FALSE(exists(held));
}

// Waits for a child for a bounded time; kills it when it overruns.
bool reaped(pid_t child, int* status) {
  for (int i = 0; i < 30000; ++i) {
    if (waitpid(child, status, WNOHANG) == child) return true;
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

// A step takes the leaf it stands in from what the tree kept only while no
// write of the file has begun since that leaf was read; a write between two
// steps (here, through another open, in another process, or one killed in
// its middle) makes the next step read the leaf again and see the key the
// write put behind the current one.
TEST_F(IsamChanges, AKeptLeafServesStepsOnlyUntilAWriteBegins) {
  enum class Between { Nothing, OtherOpen, OtherProcess, KilledWrite };
  for (Between between :
       {Between::Nothing, Between::OtherOpen, Between::OtherProcess, Between::KilledWrite}) {
    SCOPED_TRACE(static_cast<int>(between));
    ASSERT_EQ(CT_CreateIndexFile(kIdx, path("c.idx").c_str(), 4, 0, 0, 0, 1048, kShared), 0);
    for (std::uint32_t v = 2; v <= 2 * kKeys; v += 2) ASSERT_EQ(add(kIdx, v), 0);
    std::vector<std::uint8_t> key(4);
    // 100 and 102 lie in one leaf: the step from 100 reads it, the next
    // one finds it kept.
    ASSERT_EQ(CT_FindKeyGE(kIdx, be_key(100, 4).data(), key.data()), 1100u);
    ASSERT_EQ(CT_NextKey(kIdx, key.data()), 1102u);
    const long kept = g.kept_leaves;
    switch (between) {
      case Between::Nothing:
        break;
      case Between::OtherOpen:
        ASSERT_EQ(CT_OpenFile(kIdx2, path("c.idx").c_str(), kShared), 0);
        ASSERT_EQ(add(kIdx2, 103), 0);
        ASSERT_EQ(CT_CloseFile(kIdx2), 0);
        break;
      case Between::OtherProcess:
      case Between::KilledWrite: {
        const bool killed = between == Between::KilledWrite;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          if (killed) {
            qv::isam::detail::g_before_write = [](int, std::uint64_t, const void*, std::size_t) {
              _exit(0);
            };
          }
          _exit(add(kIdx, 103) == 0 && !killed ? 0 : 1);
        }
        int status = 0;
        ASSERT_TRUE(reaped(child, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        break;
      }
    }
    const bool written = between == Between::OtherOpen || between == Between::OtherProcess;
    EXPECT_EQ(CT_NextKey(kIdx, key.data()), written ? 1103u : 1104u);
    EXPECT_EQ(key, be_key(written ? 103 : 104, 4));
    EXPECT_EQ(g.kept_leaves - kept, between == Between::Nothing ? 1 : 0);
    // The walk goes on through the rest of the keys in order.
    std::uint32_t last = written ? 103 : 104, seen = 0;
    while (std::uint32_t pos = CT_NextKey(kIdx, key.data())) {
      EXPECT_EQ(pos, 1000 + last + (last % 2 ? 1 : 2));
      last = pos - 1000;
      ++seen;
    }
    EXPECT_EQ(CT_Errno, 0);
    EXPECT_EQ(seen, kKeys - 52u + (written ? 1 : 0));
    ASSERT_EQ(CT_CloseFile(kIdx), 0);
    std::remove(path("c.idx").c_str());
  }
}

// A segment left by a process that died never makes a reader trust a stale
// leaf: the reader that opens the file next takes that segment over, and a
// process that then sweeps the segments nobody maps (at its first segment)
// and opens the file and writes counts its write in the same one, so the
// reader's next step reads the leaf again and sees the key it added. The
// writer is started before the reader opens the file: it maps nothing the
// reader maps until it opens the file itself.
TEST_F(IsamChanges, ASegmentLeftByADeadProcessCountsTheWritesOfOthers) {
  enum class Left { Nothing, DiedWithTheFileOpen, DiedInAWrite };
  for (Left left : {Left::Nothing, Left::DiedWithTheFileOpen, Left::DiedInAWrite}) {
    SCOPED_TRACE(static_cast<int>(left));
    ASSERT_EQ(CT_CreateIndexFile(kIdx, path("c.idx").c_str(), 4, 0, 0, 0, 1048, kShared), 0);
    for (std::uint32_t v = 2; v <= 2 * kKeys; v += 2) ASSERT_EQ(add(kIdx, v), 0);
    ASSERT_EQ(CT_CloseFile(kIdx), 0);
    const std::string seg = segment();
    ASSERT_FALSE(exists(seg));
    if (left != Left::Nothing) {
      qv::testing::ChildProcess dies = qv::testing::ChildProcess::fork([&]() -> int {
        if (CT_OpenFile(kIdx, path("c.idx").c_str(), kShared) != 0) return 1;
        if (add(kIdx, 1) != 0) return 2;  // the word moves on from 0
        if (left == Left::DiedInAWrite) {
          qv::isam::detail::g_before_write = [](int, std::uint64_t, const void*, std::size_t) {
            _exit(0);
          };
          add(kIdx, 3);
          return 3;
        }
        return 0;  // ends with the file open
      });
      ASSERT_TRUE(dies.started());
      ASSERT_EQ(dies.exit_code(), 0);
      ASSERT_TRUE(exists(seg));
    }
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    qv::testing::ChildProcess writer = qv::testing::ChildProcess::fork([&]() -> int {
      close(go[1]);
      char c = 0;
      if (read(go[0], &c, 1) != 1) return 1;
      if (CT_CreateIndexFile(kIdx2, path("w.idx").c_str(), 4, 0, 0, 0, 1048, kShared) != 0)
        return 2;
      if (CT_OpenFile(kIdx, path("c.idx").c_str(), kShared) != 0) return 3;
      if (add(kIdx, 103) != 0) return 4;
      return CT_CloseFile(kIdx) == 0 && CT_CloseFile(kIdx2) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(writer.started());
    close(go[0]);
    ASSERT_EQ(CT_OpenFile(kIdx, path("c.idx").c_str(), kReader), 0);
    std::vector<std::uint8_t> key(4);
    ASSERT_EQ(CT_FindKeyGE(kIdx, be_key(100, 4).data(), key.data()), 1100u);
    const long before = g.kept_leaves;
    ASSERT_EQ(CT_NextKey(kIdx, key.data()), 1102u);
    // A killed write's count leaves nothing to trust until a writer repairs it.
    EXPECT_EQ(g.kept_leaves - before, left == Left::DiedInAWrite ? 0 : 1);
    ASSERT_EQ(write(go[1], "w", 1), 1);
    close(go[1]);
    ASSERT_EQ(writer.exit_code(), 0);
    const long kept = g.kept_leaves;
    EXPECT_EQ(CT_NextKey(kIdx, key.data()), 1103u);
    EXPECT_EQ(key, be_key(103, 4));
    EXPECT_EQ(g.kept_leaves, kept);
    EXPECT_EQ(CT_NextKey(kIdx, key.data()), 1104u);
    ASSERT_EQ(CT_CloseFile(kIdx), 0);
    // The reader was the last to map it: the segment goes with its close.
    EXPECT_FALSE(exists(seg));
    std::remove(path("c.idx").c_str());
    std::remove(path("w.idx").c_str());
  }
}

// A read of a variable record takes the block header the length call just
// read only while no write of the file has begun since: a record made
// longer, or freed, between the two calls (through another open, or by
// another process) is read as it is now; a write killed before it wrote
// anything leaves the record as it was.
TEST_F(IsamChanges, ARecordLengthServesTheReadOnlyUntilAWriteBegins) {
  enum class Between {
    Nothing,
    LongerOtherOpen,
    LongerOtherProcess,
    FreedOtherProcess,
    KilledWrite
  };
  struct Case {
    Between between;
    int rc;  // of the read with room for the length given before
  };
  constexpr int kVar = 2, kVar2 = 3;
  constexpr int kVarShared = kShared | CT_MODE_VARIABLE;
  for (const Case& c :
       {Case{Between::Nothing, 0}, Case{Between::LongerOtherOpen, CT_BUFFER_TOO_SMALL},
        Case{Between::LongerOtherProcess, CT_BUFFER_TOO_SMALL},
        Case{Between::FreedOtherProcess, CT_RECORD_LENGTH_ZERO}, Case{Between::KilledWrite, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.between));
    ASSERT_EQ(CT_CreateDataFile(kVar, path("c.dat").c_str(), 24, 1048, kVarShared), 0);
    // A block of 100 bytes holding 60 (the 40 left are too few to cut off).
    const std::uint32_t pos = CT_NewVarRecord(kVar, 100);
    ASSERT_NE(pos, 0u);
    const std::vector<std::uint8_t> shorter(60, 0x11), longer(100, 0x22);
    ASSERT_EQ(CT_WriteVarRecord(kVar, pos, shorter.data(), 60), 0);
    ASSERT_EQ(CT_VarRecordLength(kVar, pos), 60u);
    auto longer_by = [&](int file) {
      return CT_WriteVarRecord(file, pos, longer.data(), 100) == 0 ? 0 : 1;
    };
    switch (c.between) {
      case Between::Nothing:
        break;
      case Between::LongerOtherOpen:
        ASSERT_EQ(CT_OpenFile(kVar2, path("c.dat").c_str(), kVarShared), 0);
        ASSERT_EQ(longer_by(kVar2), 0);
        ASSERT_EQ(CT_CloseFile(kVar2), 0);
        break;
      case Between::LongerOtherProcess:
      case Between::FreedOtherProcess:
      case Between::KilledWrite: {
        qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&]() -> int {
          if (c.between == Between::FreedOtherProcess)
            return CT_FreeVarRecord(kVar, pos) == 0 ? 0 : 1;
          if (c.between == Between::KilledWrite) {
            qv::isam::detail::g_before_write = [](int, std::uint64_t, const void*, std::size_t) {
              _exit(0);
            };
          }
          return longer_by(kVar) == 0 && c.between != Between::KilledWrite ? 0 : 1;
        });
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.exit_code(), 0);
        break;
      }
    }
    std::vector<std::uint8_t> got(60, 0);
    EXPECT_EQ(CT_ReadVarRecord(kVar, pos, got.data(), 60), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(got, shorter);
    }
    ASSERT_EQ(CT_CloseFile(kVar), 0);
    std::remove(path("c.dat").c_str());
  }
}

}  // namespace
