// A writer killed with SIGKILL at seeded moments: the files it leaves must
// open, hold every change it finished (the engine writes each one through at
// once), and show no damage beyond what the write order of one unfinished
// operation can leave, as judged by the independent inspector.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "database/isam/isam.h"
#include "platform/testing/scoped_home.h"
#include "tests/system/isam/engine_support.h"
#include "tools/isam-inspect/inspector.h"

namespace {

using namespace qv::isam_system;
namespace ins = qv::isam_inspect;

constexpr int kData = 0, kIndex = 1, kGroups = 2, kVarData = 3, kVarIndex = 4;
constexpr int kMode = CT_MODE_TABLE & ~CT_MODE_READONLY;

// Step i of the writer: insert record i in both data files; after an insert
// with i % 5 == 4, delete record i - 3 of the fixed file; after one with
// i % 3 == 2, free record i - 2 of the variable file.
bool fixed_live_after(std::uint32_t id, std::uint32_t done) {
  if (id >= done) return false;
  std::uint32_t killer = id + 3;  // the step that deletes it, if any
  return !(killer % 5 == 4 && killer < done);
}
bool variable_live_after(std::uint32_t id, std::uint32_t done) {
  if (id >= done) return false;
  std::uint32_t killer = id + 2;
  return !(killer % 3 == 2 && killer < done);
}

int fail(const char* what, std::uint32_t id) {
  std::fprintf(stderr, "writer: %s failed at step %u: CT-%d\n", what, id, CT_Errno);
  return 10;
}

// The writer: runs until killed, reporting each finished step on fd.
int writer(const std::string& dir, int fd) {
  if (CT_Init(3, 132, 4) != 0) return fail("init", 0);
  if (CT_CreateDataFile(kData, (dir + "/k.dat").c_str(), 248, 1048, kMode) != 0 ||
      CT_CreateIndexFile(kIndex, (dir + "/k.idx").c_str(), 4, 0, 0, 1, 1048, kMode) != 0 ||
      CT_CreateMember(kIndex, 33, 0, 1, 1) != 0 ||
      CT_CreateDataFile(kVarData, (dir + "/kv.dat").c_str(), 10, 1048, kMode | CT_MODE_VARIABLE) !=
          0 ||
      CT_CreateIndexFile(kVarIndex, (dir + "/kv.idx").c_str(), 4, 0, 0, 0, 1048, kMode) != 0)
    return fail("create", 0);
  std::vector<std::uint32_t> pos, vpos;
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t p = CT_NewRecord(kData);
    if (!p || CT_WriteRecord(kData, p, fixed_record(i).data()) != 0 ||
        CT_AddKey(kIndex, id_key(i).data(), p, 0) != 0 ||
        CT_AddKey(kGroups, group_key(i).data(), p, 0) != 0)
      return fail("fixed insert", i);
    pos.push_back(p);
    Bytes r = variable_record(i);
    std::uint32_t v = CT_NewVarRecord(kVarData, static_cast<unsigned>(r.size()));
    if (!v || CT_WriteVarRecord(kVarData, v, r.data(), static_cast<unsigned>(r.size())) != 0 ||
        CT_AddKey(kVarIndex, id_key(i).data(), v, 0) != 0)
      return fail("variable insert", i);
    vpos.push_back(v);
    if (i % 5 == 4) {
      std::uint32_t d = i - 3;
      if (CT_DeleteKeyAt(kIndex, id_key(d).data(), pos[d]) != 0 ||
          CT_DeleteKeyAt(kGroups, group_key(d).data(), pos[d]) != 0 ||
          CT_FreeRecord(kData, pos[d]) != 0)
        return fail("fixed delete", i);
    }
    if (i % 3 == 2) {
      std::uint32_t d = i - 2;
      if (CT_DeleteKeyAt(kVarIndex, id_key(d).data(), vpos[d]) != 0 ||
          CT_FreeVarRecord(kVarData, vpos[d]) != 0)
        return fail("variable free", i);
    }
    std::uint32_t done = i + 1;
    if (write(fd, &done, sizeof done) != sizeof done) return fail("report", i);
  }
}

// After the kill: every step reported finished is in the files.
int verify(const std::string& dir, std::uint32_t done) {
  if (CT_Init(3, 132, 4) != 0) return fail("init", 0);
  if (CT_OpenFile(kData, (dir + "/k.dat").c_str(), kMode) != 0) return fail("open k.dat", 0);
  if (CT_OpenFile(kIndex, (dir + "/k.idx").c_str(), kMode) != 0) return fail("open k.idx", 0);
  if (CT_OpenFile(kVarData, (dir + "/kv.dat").c_str(), kMode | CT_MODE_VARIABLE) != 0)
    return fail("open kv.dat", 0);
  if (CT_OpenFile(kVarIndex, (dir + "/kv.idx").c_str(), kMode) != 0) return fail("open kv.idx", 0);
  Bytes rec(248), buf(1024);
  // Step `done` may have run partly: records it inserts or deletes are not
  // checked.
  for (std::uint32_t id = 0; id < done; ++id) {
    bool in_flight_fixed = id == done || id + 3 == done;
    bool in_flight_var = id == done || id + 2 == done;
    std::uint32_t p = CT_FindKey(kIndex, id_key(id).data());
    if (!in_flight_fixed) {
      if (fixed_live_after(id, done) != (p != 0)) return fail("fixed key presence", id);
      if (p && (CT_ReadRecord(kData, p, rec.data()) != 0 || rec != fixed_record(id)))
        return fail("fixed record", id);
    }
    std::uint32_t v = CT_FindKey(kVarIndex, id_key(id).data());
    if (!in_flight_var) {
      if (variable_live_after(id, done) != (v != 0)) return fail("variable key presence", id);
      if (v) {
        Bytes want = variable_record(id);
        if (CT_ReadVarRecord(kVarData, v, buf.data(), static_cast<unsigned>(buf.size())) != 0 ||
            !std::equal(want.begin(), want.end(), buf.begin()))
          return fail("variable record", id);
      }
    }
  }
  // The files stay usable: more inserts after the crash.
  for (std::uint32_t id = 100000; id < 100050; ++id) {
    std::uint32_t p = CT_NewRecord(kData);
    if (!p || CT_WriteRecord(kData, p, fixed_record(id).data()) != 0 ||
        CT_AddKey(kIndex, id_key(id).data(), p, 0) != 0)
      return fail("insert after the crash", id);
  }
  CT_CloseFile(kVarIndex);
  CT_CloseFile(kVarData);
  CT_CloseFile(kIndex);
  CT_CloseFile(kData);
  return 0;
}

// Findings the write order of one unfinished operation can leave: a split
// leaf whose right neighbour's left link was not yet updated.
void expect_only_crash_damage(const ins::Report& r, const std::string& file) {
  for (const ins::Finding& f : r.findings) {
    if (f.severity != ins::Severity::violation) continue;
    EXPECT_TRUE(f.check == ins::Check::left_link)
        << file << ": " << ins::check_name(f.check) << ": " << f.text;
  }
}

TEST(KilledWriter, FinishedStepsSurviveAndDamageIsBounded) {
  std::mt19937 rng(777);
  for (int round = 0; round < 8; ++round) {
    qv::testing::ScopedHome home;
    int fds[2] = {-1, -1};
    qv::testing::ChildProcess child =
        start_reporting_child([&](int fd) { return writer(home.path(), fd); }, 120, &fds[0]);
    ASSERT_TRUE(child.started());
    std::uint32_t done = 0, value = 0;
    // The files are made before the first step: a kill while they are being
    // made leaves no database to judge, so the seeded while starts at the
    // first finished step (a busy machine may take long to get there).
    const auto made_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done == 0 && std::chrono::steady_clock::now() < made_by) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        if (read(fds[0], &value, sizeof value) != sizeof value) break;
        done = value;
      }
    }
    ASSERT_GT(done, 0u) << "the writer never finished its first step";
    // Let it run a seeded while, reading its reports, then kill it.
    auto stop = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng));
    while (std::chrono::steady_clock::now() < stop) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        if (read(fds[0], &value, sizeof value) != sizeof value) break;
        done = value;
      }
    }
    child.signal(SIGKILL);
    ASSERT_TRUE(child.wait_for());
    const int st = child.status();
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
        << "writer ended by itself: " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    while (read(fds[0], &value, sizeof value) == sizeof value) done = value;
    close(fds[0]);

    for (const char* f : {"k.dat", "k.idx", "kv.dat", "kv.idx"}) {
      ins::Report r = ins::inspect_file(home.sub(f));
      expect_only_crash_damage(r, std::string(f) + " (round " + std::to_string(round) + ")");
    }
    ChildOutcome o = run_child([&] { return verify(home.path(), done); }, 120);
    EXPECT_TRUE(o.exited && o.status == 0)
        << "round " << round << " after " << done << " steps: " << o.describe();
  }
}

}  // namespace
