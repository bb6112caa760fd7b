// Writers of fixed and of variable files killed round after round on the same
// files, at seeded moments and at chosen writes (a write that crosses a page
// is cut at the page boundary, as a kill can cut it): every acknowledged
// change survives, every round's writer can go on inserting and deleting, and
// the independent inspector finds no damage beyond what one unfinished
// operation may leave.
//
// The short form runs in CI. The long form, at least 1,000 kills of writers
// of each kind:
//   QV_ISAM_KILL_ROUNDS=2000 build/ci/tests/system/isam/isam_system_kill_rounds_test
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "database/isam/isam.h"
#include "database/isam/isam_internal.h"
#include "platform/testing/scoped_home.h"
#include "tests/system/isam/engine_support.h"
#include "tools/isam-inspect/inspector.h"

namespace {

using namespace qv::isam_system;
namespace ins = qv::isam_inspect;

constexpr int kData = 0, kIndex = 1, kVarData = 3, kVarIndex = 4;
constexpr int kMode = CT_MODE_TABLE & ~CT_MODE_READONLY;
constexpr std::size_t kPage = 4096;

// What the writer reports on its pipe: an operation about to start, and its end.
struct Note {
  std::uint8_t done;  // 0 = about to start, 1 = finished
  std::uint8_t add;   // 1 = insert, 0 = delete
  std::uint32_t id;
  std::uint32_t pos;  // of an insert, when finished
};

// The model the parent keeps from the reports: live records by id, and ids
// whose last operation may have run partly (never looked at again).
struct Model {
  std::map<std::uint32_t, std::uint32_t> live;
  std::set<std::uint32_t> unknown;
  std::uint32_t next_id = 0;
};

int stop(const char* what, std::uint32_t id) {
  std::fprintf(stderr, "kill rounds: %s failed at id %u: CT-%d\n", what, id, CT_Errno);
  return 10;
}

// The write at which the writer of this round dies (0 = none) and the count.
int g_die_at = 0, g_writes = 0;

void die_at_chosen_write(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  if (++g_writes != g_die_at) return;
  // A write within a page is done whole or not at all; one that crosses a
  // page may stop at a page boundary.
  const std::uint64_t boundary = (pos / kPage + 1) * kPage;
  if (pos + n > boundary) {
    ssize_t w = pwrite(fd, buf, static_cast<std::size_t>(boundary - pos), static_cast<off_t>(pos));
    (void)w;
  }
  raise(SIGKILL);
}

bool open_files(const std::string& dir, bool variable, bool create) {
  const std::string d = dir + (variable ? "/v.dat" : "/f.dat");
  const std::string i = dir + (variable ? "/v.idx" : "/f.idx");
  const int data = variable ? kVarData : kData, index = variable ? kVarIndex : kIndex;
  const int dmode = kMode | (variable ? CT_MODE_VARIABLE : 0);
  if (create)
    return CT_CreateDataFile(data, d.c_str(), variable ? 10 : 248, 1048, dmode) == 0 &&
           CT_CreateIndexFile(index, i.c_str(), 4, 0, 0, 0, 1048, kMode) == 0;
  return CT_OpenFile(data, d.c_str(), dmode) == 0 && CT_OpenFile(index, i.c_str(), kMode) == 0;
}

// Every live record of the model is found by its key and holds its bytes;
// every id that is neither live nor unknown has no key.
int check_model(const Model& m, bool variable) {
  const int data = variable ? kVarData : kData, index = variable ? kVarIndex : kIndex;
  Bytes buf(1024);
  for (std::uint32_t id = 0; id < m.next_id; ++id) {
    if (m.unknown.count(id)) continue;
    std::uint32_t p = CT_FindKey(index, id_key(id).data());
    if (CT_Errno) return stop("find", id);
    auto it = m.live.find(id);
    if (it == m.live.end()) {
      if (p) return stop("a deleted key is back", id);
      continue;
    }
    if (p != it->second) return stop("an acknowledged key is lost", id);
    Bytes want = variable ? variable_record(id) : fixed_record(id);
    int rc = variable ? CT_ReadVarRecord(data, p, buf.data(), static_cast<unsigned>(buf.size()))
                      : CT_ReadRecord(data, p, buf.data());
    if (rc != 0 || !std::equal(want.begin(), want.end(), buf.begin()))
      return stop("an acknowledged record is lost", id);
  }
  return 0;
}

// The writer of one round: checks what the earlier rounds left, then inserts
// and deletes until it is killed, reporting each operation.
int writer(const std::string& dir, const Model& m, bool variable, bool create, unsigned seed,
           int fd) {
  if (CT_Init(3, 132, 4) != 0) return stop("init", 0);
  if (!open_files(dir, variable, create)) return stop("open", 0);
  if (int rc = check_model(m, variable)) return rc;
  const int data = variable ? kVarData : kData, index = variable ? kVarIndex : kIndex;
  qv::isam::detail::g_before_write = die_at_chosen_write;
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> live;
  for (const auto& [id, pos] : m.live) live.push_back(id);
  auto report = [&](Note n) { return write(fd, &n, sizeof n) == sizeof n; };
  for (std::uint32_t id = m.next_id;; ++id) {
    if (!report({0, 1, id, 0})) return stop("report", id);
    Bytes r = variable ? variable_record(id) : fixed_record(id);
    std::uint32_t p =
        variable ? CT_NewVarRecord(data, static_cast<unsigned>(r.size())) : CT_NewRecord(data);
    int rc = !p         ? CT_Errno
             : variable ? CT_WriteVarRecord(data, p, r.data(), static_cast<unsigned>(r.size()))
                        : CT_WriteRecord(data, p, r.data());
    if (rc != 0 || CT_AddKey(index, id_key(id).data(), p, 0) != 0) return stop("insert", id);
    if (!report({1, 1, id, p})) return stop("report", id);
    live.push_back(id);
    if (rng() % 3 == 0 && live.size() > 1) {
      std::size_t at = rng() % (live.size() - 1);
      std::uint32_t d = live[at];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      if (!report({0, 0, d, 0})) return stop("report", d);
      std::uint32_t dp = CT_DeleteKey(index, id_key(d).data());
      if (!dp || (variable ? CT_FreeVarRecord(data, dp) : CT_FreeRecord(data, dp)) != 0)
        return stop("delete", d);
      if (!report({1, 0, d, 0})) return stop("report", d);
    }
  }
}

void apply(Model& m, const Note& n, std::uint32_t* open_id, bool* open) {
  if (!n.done) {
    *open_id = n.id;
    *open = true;
    if (n.add) m.next_id = std::max(m.next_id, n.id + 1);
    return;
  }
  *open = false;
  if (n.add)
    m.live[n.id] = n.pos;
  else
    m.live.erase(n.id);
}

// Findings that one unfinished operation may leave: a split leaf whose right
// neighbour's left link was not yet updated, a root split not yet finished,
// and free space that the space index does not list.
void expect_only_crash_damage(const ins::Report& r, const std::string& what) {
  for (const ins::Finding& f : r.findings) {
    if (f.severity != ins::Severity::violation) continue;
    bool allowed = f.check == ins::Check::left_link || f.check == ins::Check::unfinished_split ||
                   f.check == ins::Check::free_block_unlisted || f.check == ins::Check::orphan_node;
    EXPECT_TRUE(allowed) << what << ": " << ins::check_name(f.check) << ": " << f.text;
  }
}

// Lengths of the records of the cut test: large, so that most writes of a
// record cross a page and a free block taken for one is mostly cut.
unsigned cut_length(std::uint32_t i, unsigned low, unsigned span) {
  return low + (i * 1543u) % span;
}
Bytes cut_record(std::uint32_t id, unsigned length) {
  Bytes r(length, static_cast<std::uint8_t>(id * 13 + 5));
  qv::put_be32(r.data(), id);
  return r;
}

// Inserts count records from id on (and frees every third one again);
// returns 0 when every step worked.
int cut_work(std::uint32_t id, int count, unsigned low, unsigned span) {
  for (int i = 0; i < count; ++i, ++id) {
    Bytes r = cut_record(id, cut_length(id, low, span));
    const unsigned n = static_cast<unsigned>(r.size());
    std::uint32_t p = CT_NewVarRecord(kVarData, n);
    if (!p || CT_WriteVarRecord(kVarData, p, r.data(), n) != 0 ||
        CT_AddKey(kVarIndex, id_key(id).data(), p, 0) != 0)
      return stop("insert", id);
    if (i % 3 == 2) {
      std::uint32_t dp = CT_DeleteKey(kVarIndex, id_key(id - 1).data());
      if (!dp || CT_FreeVarRecord(kVarData, dp) != 0) return stop("delete", id - 1);
    }
  }
  return 0;
}

// The records of the cut test's first writer that it keeps: every even id.
int check_kept(std::uint32_t count) {
  Bytes buf(8000);
  for (std::uint32_t id = 0; id < count; id += 2) {
    std::uint32_t p = CT_FindKey(kVarIndex, id_key(id).data());
    Bytes want = cut_record(id, cut_length(id, 3000, 3000));
    if (!p || CT_ReadVarRecord(kVarData, p, buf.data(), static_cast<unsigned>(buf.size())) != 0 ||
        !std::equal(want.begin(), want.end(), buf.begin()))
      return stop("a kept record is lost", id);
  }
  return 0;
}

int rounds() {
  const char* env = std::getenv("QV_ISAM_KILL_ROUNDS");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 60;
}

TEST(KillRounds, AcknowledgedChangesSurviveAndWritersGoOn) {
  qv::testing::ScopedHome home;
  std::mt19937 rng(4242);
  Model models[2];
  bool created[2] = {false, false};
  const int total = rounds();
  int kills[2] = {0, 0};
  for (int round = 0; round < total && !HasFailure(); ++round) {
    const bool variable = round % 2 == 1;
    Model& m = models[variable];
    // Half the rounds die at a chosen write, half at a seeded moment.
    const bool chosen = (round / 2) % 2 == 0;
    g_die_at = chosen ? std::uniform_int_distribution<int>(1, 400)(rng) : 0;
    g_writes = 0;
    const unsigned seed = static_cast<unsigned>(rng());
    int fds[2] = {-1, -1};
    qv::testing::ChildProcess child = start_reporting_child(
        [&](int fd) { return writer(home.path(), m, variable, !created[variable], seed, fd); }, 60,
        &fds[0]);
    ASSERT_TRUE(child.started());
    created[variable] = true;
    if (!chosen) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 80)(rng)));
      child.signal(SIGKILL);
    }
    ASSERT_TRUE(child.wait_for());
    const int st = child.status();
    Note n{};
    std::uint32_t open_id = 0;
    bool open = false;
    while (read(fds[0], &n, sizeof n) == sizeof n) apply(m, n, &open_id, &open);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
        << "round " << round << (variable ? " (variable)" : " (fixed)")
        << ": the writer stopped by itself, status " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    ++kills[variable];
    if (open) {
      m.unknown.insert(open_id);
      m.live.erase(open_id);
    }
    const char* names[] = {"f.dat", "f.idx", "v.dat", "v.idx"};
    for (int f = variable ? 2 : 0, e = f + 2; f < e; ++f) {
      ins::Report r = ins::inspect_file(home.sub(names[f]));
      expect_only_crash_damage(r, std::string(names[f]) + " after round " + std::to_string(round));
    }
  }
  // A last writer of each kind checks everything and works on.
  for (bool variable : {false, true}) {
    ChildOutcome o = run_child(
        [&] {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), variable, false)) return 2;
          return check_model(models[variable], variable);
        },
        120);
    EXPECT_TRUE(o.exited && o.status == 0) << (variable ? "variable: " : "fixed: ") << o.describe();
  }
  std::printf("kill rounds: %d writers of fixed files and %d of variable files killed\n", kills[0],
              kills[1]);
}

// A writer of a variable file killed at every one of its writes in turn
// (page-crossing writes cut at the page boundary) on the same starting files:
// taking free blocks and cutting them, merging freed blocks, splitting nodes
// of the space index. After each kill the inspector finds no damage beyond
// what one unfinished operation may leave, and the next writer works on.
TEST(KillRounds, AVariableWriterCutAtEveryWriteLeavesBlocksThatCanBeFollowed) {
  qv::testing::ScopedHome home;
  constexpr std::uint32_t kKept = 40;
  ChildOutcome made = run_child(
      [&] {
        if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, true)) return 2;
        // Large records, every odd one freed again: free blocks to take and cut.
        for (std::uint32_t id = 0; id < kKept; ++id) {
          Bytes r = cut_record(id, cut_length(id, 3000, 3000));
          const unsigned n = static_cast<unsigned>(r.size());
          std::uint32_t p = CT_NewVarRecord(kVarData, n);
          if (!p || CT_WriteVarRecord(kVarData, p, r.data(), n) != 0 ||
              CT_AddKey(kVarIndex, id_key(id).data(), p, 0) != 0)
            return stop("insert", id);
        }
        for (std::uint32_t id = 1; id < kKept; id += 2) {
          std::uint32_t p = CT_DeleteKey(kVarIndex, id_key(id).data());
          if (!p || CT_FreeVarRecord(kVarData, p) != 0) return stop("delete", id);
        }
        CT_CloseAll();
        return 0;
      },
      60);
  ASSERT_TRUE(made.exited && made.status == 0) << made.describe();
  const Bytes data0 = read_bytes(home.sub("v.dat")), index0 = read_bytes(home.sub("v.idx"));
  int killed = 0;
  for (int k = 1; k < 3000 && !HasFailure(); ++k) {
    write_bytes(home.sub("v.dat"), data0);
    write_bytes(home.sub("v.idx"), index0);
    ChildOutcome o = run_child(
        [&] {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, false)) return 2;
          g_die_at = k;
          g_writes = 0;
          qv::isam::detail::g_before_write = die_at_chosen_write;
          return cut_work(1000, 20, 200, 2800);
        },
        60);
    if (o.exited && o.status == 0) break;  // past the last write
    ASSERT_TRUE(!o.exited && o.signal == SIGKILL) << "write " << k << ": " << o.describe();
    ++killed;
    const std::string what = "killed at write " + std::to_string(k);
    expect_only_crash_damage(ins::inspect_file(home.sub("v.dat")), "v.dat " + what);
    expect_only_crash_damage(ins::inspect_file(home.sub("v.idx")), "v.idx " + what);
    ChildOutcome next = run_child(
        [&] {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, false)) return 2;
          if (int rc = check_kept(kKept)) return rc;
          return cut_work(2000, 6, 50, 3000);
        },
        60);
    EXPECT_TRUE(next.exited && next.status == 0) << "after " << what << ": " << next.describe();
    expect_only_crash_damage(ins::inspect_file(home.sub("v.dat")),
                             "v.dat, next writer after " + what);
  }
  EXPECT_GT(killed, 100);
}

// Dies at the first write longer than a block header that crosses a page,
// cut at the page boundary.
void die_at_first_cut(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  if (n <= 6 || pos / kPage == (pos + n - 1) / kPage) return;
  g_die_at = 1;
  g_writes = 0;
  die_at_chosen_write(fd, pos, buf, n);
}

// A record write that a kill cuts at a page boundary leaves a record that
// reads as damaged, never as part old, part new bytes: a new record from the
// end of the file or from a free block, a record rewritten in place whole or
// shorter (its block cut).
TEST(KillRounds, ARecordCutByAKillIsReadAsDamagedNeverAsData) {
  struct Case {
    const char* name;
    std::uint32_t id;  // record rewritten (0 = a new record)
    unsigned length;   // of the new bytes
  };
  const Case cases[] = {{"new record at the end", 0, 5000},
                        {"new record in a free block", 0, 2900},
                        {"record rewritten in place", 2, 3000},
                        {"record rewritten shorter", 2, 2800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::testing::ScopedHome home;
    ChildOutcome made = run_child(
        [&] {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, true)) return 2;
          // Records 1 to 3 cross page boundaries behind record 0.
          for (std::uint32_t id = 0; id <= 3; ++id) {
            const unsigned n = id ? 3000 : 2000;
            Bytes r = cut_record(id, n);
            std::uint32_t p = CT_NewVarRecord(kVarData, n);
            if (!p || CT_WriteVarRecord(kVarData, p, r.data(), n) != 0 ||
                CT_AddKey(kVarIndex, id_key(id).data(), p, 0) != 0)
              return stop("insert", id);
          }
          // The first record's block is free for the second case.
          std::uint32_t p = CT_DeleteKey(kVarIndex, id_key(1).data());
          return p && CT_FreeVarRecord(kVarData, p) == 0 ? 0 : stop("delete", 1);
        },
        60);
    ASSERT_TRUE(made.exited && made.status == 0) << made.describe();
    const Bytes fresh = cut_record(99, c.length);
    int fds[2] = {-1, -1};
    qv::testing::ChildProcess child = start_reporting_child(
        [&](int fd) {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, false)) return 2;
          std::uint32_t p = c.id ? CT_FindKey(kVarIndex, id_key(c.id).data())
                                 : CT_NewVarRecord(kVarData, c.length);
          if (!p || write(fd, &p, sizeof p) != sizeof p) return 3;
          qv::isam::detail::g_before_write = die_at_first_cut;
          CT_WriteVarRecord(kVarData, p, fresh.data(), c.length);
          return 4;
        },
        60, &fds[0]);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for());
    const int st = child.status();
    std::uint32_t pos = 0;
    ASSERT_EQ(read(fds[0], &pos, sizeof pos), static_cast<ssize_t>(sizeof pos));
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the write was not cut";
    expect_only_crash_damage(ins::inspect_file(home.sub("v.dat")), "v.dat");
    ChildOutcome read_back = run_child(
        [&] {
          if (CT_Init(3, 132, 4) != 0 || !open_files(home.path(), true, false)) return 2;
          Bytes got(8000);
          if (CT_ReadVarRecord(kVarData, pos, got.data(), static_cast<unsigned>(got.size())) != 0)
            return 0;  // damage reported
          const unsigned n = CT_VarRecordLength(kVarData, pos);
          got.resize(n);
          const Bytes old = cut_record(c.id, 3000);
          return got == fresh || (c.id && got == old) ? 0 : 5;
        },
        60);
    EXPECT_TRUE(read_back.exited && read_back.status == 0) << read_back.describe();
  }
}

}  // namespace
