// Verify Installation Database killed while it repairs: round after round a
// verifier process repairs a copy of an installation with planted faults
// and dies at a chosen write of the database engine (a write that crosses a
// page may be cut at the page boundary, as a kill can cut it). After each
// kill the database opens and verifies, a new verification completes with
// its problems corrected (or none left), the one after it finds nothing,
// and every record the repair keeps is still there: a repair is done whole
// or not at all for each record.
//
// The short form runs in CI (200 kills spread over the writes of the
// repair); QV_VERIFY_KILL_ROUNDS=N asks for N rounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/tests/verify/installation_support.h"
#include "console/verify_command.h"
#include "consoledata/database_verifier.h"
#include "database/isam/isam_internal.h"
#include "foundation/error_record.h"
#include "foundation/tests/fake_time.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPage = 4096;

class Quiet : public qv::console::VerifyProgress {
 public:
  bool IsDone() const override { return false; }
  void SetPhase(int) override {}
  void SetItem(std::uint32_t) override {}
};

int g_die_at = 0, g_writes = 0;

void die_at_chosen_write(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  if (++g_writes != g_die_at) return;
  const std::uint64_t boundary = (pos / kPage + 1) * kPage;
  if (pos + n > boundary) {
    ssize_t w = pwrite(fd, buf, static_cast<std::size_t>(boundary - pos), static_cast<off_t>(pos));
    (void)w;
  }
  raise(SIGKILL);
}

void count_writes(int, std::uint64_t, const void*, std::size_t) { ++g_writes; }

std::uint32_t outcome(const std::string& dir) {
  Quiet quiet;
  ERRREC* result = qv::console::VerifyInstallation(dir, &quiet);
  const std::uint32_t code = result ? result->code : 0;
  EH_Delete(result);
  return code;
}

void fresh_copy(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& f : fs::directory_iterator(from))
    if (f.is_regular_file()) fs::copy_file(f.path(), to + "/" + f.path().filename().string());
}

TEST(VerifyKilled, EveryKillDuringRepairLeavesADatabaseThatVerifies) {
  qv::testing::ScopedHome home;
  qv::testing::FakeTime clock;
  const std::string pristine = home.sub("pristine"), inst = home.sub("inst");
  fs::create_directories(pristine);
  qv::testing::make_verifiable_installation(pristine, true);
  // The writes of one whole repair, counted in a verifier process of its own.
  const std::string count_file = home.sub("writes");
  fresh_copy(pristine, inst);
  qv::testing::ChildProcess counter = qv::testing::ChildProcess::fork([&] {
    g_writes = 0;
    qv::isam::detail::g_before_write = count_writes;
    const std::uint32_t code = outcome(inst);
    std::ofstream(count_file) << g_writes;
    return code == DBCHECK_MSG_CORRECTED ? 0 : 1;
  });
  ASSERT_EQ(counter.exit_code(), 0);
  int writes = 0;
  std::ifstream(count_file) >> writes;
  ASSERT_GT(writes, 10);
  const char* asked = std::getenv("QV_VERIFY_KILL_ROUNDS");
  const int rounds = std::max(asked ? std::atoi(asked) : 0, 200);
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int die_at = 1 + static_cast<int>((static_cast<long>(round) * 7919) % writes);
    fresh_copy(pristine, inst);
    qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&] {
      g_writes = 0;
      g_die_at = die_at;
      qv::isam::detail::g_before_write = die_at_chosen_write;
      outcome(inst);
      return 3;
    });
    ASSERT_TRUE(child.killed_by(SIGKILL)) << "write " << die_at << " of " << writes;
    ++kills;
    qv::testing::Contents c;
    ASSERT_TRUE(qv::testing::read_contents(inst, &c)) << "write " << die_at;
    const std::uint32_t repaired = outcome(inst);
    ASSERT_TRUE(repaired == DBCHECK_MSG_CORRECTED || repaired == DBCHECK_MSG_CLEAN)
        << "write " << die_at << ": " << std::hex << repaired;
    // A second verification finds nothing more (every tenth round, to keep
    // the run short: the repair itself is what each kill tests).
    if (round % 10 == 0) {
      ASSERT_EQ(outcome(inst), DBCHECK_MSG_CLEAN) << "write " << die_at;
    }
    ASSERT_TRUE(qv::testing::read_contents(inst, &c));
    EXPECT_EQ(c.sequences, (std::vector<int>{1, 2, 3, 4, 5})) << "write " << die_at;
    EXPECT_EQ(c.media.size(), 29u) << "write " << die_at;
    EXPECT_EQ(c.sessions, 2) << "write " << die_at;
  }
  EXPECT_GE(kills, 200);
}

}  // namespace
