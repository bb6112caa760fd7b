// Several processes on the same files: readers search and step while a
// writer inserts keys, splits nodes and extends the files.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>

#include "database/isam/tests/isam_fixture.h"
#include "platform/os/share_file.h"

namespace {

constexpr int kKeys = 10000;
constexpr unsigned kReaders = 4;
constexpr int kRounds = 8;
constexpr int kIndex = 0, kMember = 1, kData = 2;
constexpr std::uint32_t kRecord = 16;

struct Shared {
  std::atomic<int> committed;  // keys of the order fully inserted
  std::atomic<int> writer_open;
  std::atomic<int> done;
};

std::vector<std::uint32_t> insert_order() {
  std::vector<std::uint32_t> v(kKeys);
  std::iota(v.begin(), v.end(), 1u);
  std::shuffle(v.begin(), v.end(), std::mt19937(5));
  return v;
}

// Key of value v: 8 bytes big-endian of v * 7 (so that gaps exist).
struct Key8 {
  std::uint8_t b[8];
};
Key8 make(std::uint32_t v) {
  Key8 k{};
  qv::put_be32(k.b + 4, v * 7);
  return k;
}
std::uint32_t value_of(const std::uint8_t* k) { return qv::get_be32(k + 4) / 7; }
std::uint32_t raw_of(const std::uint8_t* k) { return qv::get_be32(k + 4); }
// A ghost key 7v + 1 lives only while the writer inserts its batch.
bool is_ghost(const std::uint8_t* k) { return raw_of(k) % 7 != 0; }
Key8 ghost(std::uint32_t v) {
  Key8 k{};
  qv::put_be32(k.b + 4, v * 7 + 1);
  return k;
}
constexpr int kBatch = 50;

#define CHECK(cond, ...)                                  \
  do {                                                    \
    if (!(cond)) {                                        \
      std::fprintf(stderr, __VA_ARGS__);                  \
      std::fprintf(stderr, " (CT_Errno %d)\n", CT_Errno); \
      _exit(1);                                           \
    }                                                     \
  } while (0)

class IsamShare : public IsamTest {
 protected:
  void SetUp() override {
    IsamTest::SetUp();
    void* p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    shared_ = static_cast<Shared*>(p);
  }
  // Empty files and a fresh shared state for one round.
  void start_round() {
    std::remove(path("s.idx").c_str());
    std::remove(path("s.dat").c_str());
    ASSERT_EQ(CT_CreateIndexFile(kIndex, path("s.idx").c_str(), 8, 0, 0, 1, 1048, 0x13), 0);
    ASSERT_EQ(CT_CreateMember(kIndex, 12, 1, 1, 1), 0);
    ASSERT_EQ(CT_CreateDataFile(kData, path("s.dat").c_str(), kRecord, 1048, 0x13), 0);
    ASSERT_EQ(CT_CloseFile(kIndex), 0);
    ASSERT_EQ(CT_CloseFile(kData), 0);
    shared_ = new (shared_) Shared{};
  }
  void TearDown() override {
    munmap(shared_, sizeof(Shared));
    IsamTest::TearDown();
  }

  // The writer, per batch of values: a ghost key for each, then record, index
  // key and member key for each, then the ghosts deleted again (leaves empty
  // out while readers step through them).
  [[noreturn]] void writer() {
    alarm(120);
    CT_CloseAll();
    CHECK(CT_OpenFile(kIndex, path("s.idx").c_str(), 0x102) == 0, "writer open index");
    CHECK(CT_OpenFile(kData, path("s.dat").c_str(), 0x102) == 0, "writer open data");
    shared_->writer_open = 1;
    int n = 0;
    const auto order = insert_order();
    for (std::size_t at = 0; at < order.size(); ++at) {
      const std::uint32_t v = order[at];
      if (at % kBatch == 0) {
        for (std::size_t g = at; g < std::min(order.size(), at + kBatch); ++g)
          CHECK(CT_AddKey(kIndex, ghost(order[g]).b, 1, 0) == 0, "add ghost");
      }
      std::uint32_t pos = CT_NewRecord(kData);
      CHECK(pos != 0, "new record");
      std::uint8_t rec[kRecord] = {};
      qv::put_le32(rec, v);
      CHECK(CT_WriteRecord(kData, pos, rec) == 0, "write record");
      Key8 k = make(v);
      CHECK(CT_AddKey(kIndex, k.b, pos, 0) == 0, "add key %u", v);
      std::uint8_t mk[12] = {};
      qv::put_le32(mk, v % 97);
      CHECK(CT_AddKey(kMember, mk, pos, 0) == 0, "add member key %u", v);
      shared_->committed = ++n;
      if (at % kBatch == kBatch - 1 || at + 1 == order.size()) {
        for (std::size_t g = at + 1 - (at % kBatch); g <= at; ++g)
          CHECK(CT_DeleteKey(kIndex, ghost(order[g]).b) == 1, "delete ghost");
      }
    }
    CHECK(CT_CloseFile(kIndex) == 0 && CT_CloseFile(kData) == 0, "writer close");
    shared_->done = 1;
    _exit(0);
  }

  // Checks that a record position holds the value.
  static void check_record(std::uint32_t pos, std::uint32_t v) {
    std::uint8_t rec[kRecord];
    CHECK(CT_ReadRecord(kData, pos, rec) == 0, "read record at %u", pos);
    CHECK(qv::get_le32(rec) == v, "record at %u holds %u, key says %u", pos, qv::get_le32(rec), v);
  }

  // One full scan in either direction: keys strictly ordered, every record
  // right, and every key committed before the scan began present.
  void scan(const std::vector<std::uint32_t>& order, bool forward) {
    int before = shared_->committed;
    std::vector<char> seen(kKeys + 1, 0);
    std::uint8_t out[8];
    std::uint32_t last = forward ? 0 : 0xFFFFFFFF;
    std::uint32_t pos = forward ? CT_FirstKey(kIndex, out) : CT_LastKey(kIndex, out);
    int count = 0;
    while (pos) {
      std::uint32_t raw = raw_of(out), v = value_of(out);
      CHECK(forward ? raw > last : raw < last, "scan order %u after %u", raw, last);
      CHECK(v >= 1 && v <= kKeys, "scan value %u", v);
      if (!is_ghost(out)) {
        check_record(pos, v);
        seen[v] = 1;
      }
      last = raw;
      CHECK(++count <= 2 * kKeys, "scan too long");
      pos = forward ? CT_NextKey(kIndex, out) : CT_PrevKey(kIndex, out);
    }
    CHECK(CT_Errno == 0, "scan ended with an error");
    for (int i = 0; i < before; ++i)
      CHECK(seen[order[static_cast<std::size_t>(i)]], "committed key %u missing",
            order[static_cast<std::size_t>(i)]);
  }

  [[noreturn]] void reader(unsigned seed) {
    alarm(120);
    CT_CloseAll();
    while (!shared_->writer_open) usleep(100);
    // The writer holds the files deny-write: a second writer is refused with
    // the sharing violation, a reader is let in.
    CHECK(CT_OpenFile(kIndex, path("s.idx").c_str(), 0x102) == CT_OPEN_FAILED &&
              CT_SysErrno == qv::os::kSharingViolation,
          "second writer not refused");
    CHECK(CT_OpenFile(kIndex, path("s.idx").c_str(), 0x13) == 0, "reader open index");
    CHECK(CT_OpenFile(kData, path("s.dat").c_str(), 0x13) == 0, "reader open data");
    const auto order = insert_order();
    std::mt19937 rng(seed);
    int scans = 0;
    for (;;) {
      bool last_round = shared_->done;
      int committed = shared_->committed;
      for (int i = 0; i < 50; ++i) {
        if (committed == 0) break;
        std::uint32_t v = order[rng() % static_cast<std::size_t>(committed)];
        Key8 k = make(v);
        std::uint32_t pos = CT_FindKey(kIndex, k.b);
        CHECK(pos != 0, "committed key %u not found", v);
        check_record(pos, v);
        // Steps from the found key are the neighbours among present keys.
        std::uint8_t out[8];
        std::uint32_t np = CT_NextKey(kIndex, out);
        if (np) {
          CHECK(raw_of(out) > v * 7, "next %u after %u", raw_of(out), v * 7);
          if (!is_ghost(out)) check_record(np, value_of(out));
        }
        Key8 between = ghost(v);  // the last key below it is v, ghost or not
        std::uint32_t gp = CT_FindKeyLT(kIndex, between.b, out);
        CHECK(gp == pos && value_of(out) == v, "LT of %u+ gives %u", v, value_of(out));
      }
      scan(order, scans % 2 == 0);
      ++scans;
      if (last_round) break;
    }
    std::uint8_t mk[12];
    int members = 0;
    for (std::uint32_t p = CT_FirstKey(kMember, mk); p; p = CT_NextKey(kMember, mk)) ++members;
    CHECK(members == kKeys, "member keys %d", members);
    _exit(scans >= 2 ? 0 : 2);
  }

  Shared* shared_ = nullptr;
};

// A reader that copies a node while the writer is in the middle of writing
// it is caught only now and then in one round: several rounds run.
TEST_F(IsamShare, ReadersSeeEveryCommittedKeyWhileTheWriterSplits) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start_round();
    pid_t w = fork();
    ASSERT_GE(w, 0);
    if (w == 0) writer();
    std::vector<pid_t> readers;
    for (unsigned s = 1; s <= kReaders; ++s) {
      pid_t r = fork();
      ASSERT_GE(r, 0);
      if (r == 0) reader(s + 100 * static_cast<unsigned>(round));
      readers.push_back(r);
    }
    for (pid_t p : readers) {
      int status = 0;
      ASSERT_EQ(waitpid(p, &status, 0), p);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
    }
    int status = 0;
    ASSERT_EQ(waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    // Once the writer is gone the files open for writing again.
    ASSERT_EQ(CT_OpenFile(kIndex, path("s.idx").c_str(), 0x102), 0);
    EXPECT_EQ(CT_CloseFile(kIndex), 0);
    if (HasFailure()) break;
  }
}

}  // namespace
