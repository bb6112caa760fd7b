// A history database moved or renamed to another resource by a process that
// is killed (SIGKILL) round after round: at a chosen step of the copy, at a
// chosen write of the database engine, or after a random time. After every
// kill the directories are recovered as the program does before it looks at
// them, and the database is opened and counted: the place the record names
// holds the whole database, under the old name or the new one, and no
// directory holds a part of one.
//
// The short form runs in CI (at least 200 kills). More rounds:
//   QV_HISTORY_KILLS=2000 build/ci/resmgr/resmgr_history_history_kill_test
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "database/isam/isam_internal.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/history_store.h"
#include "resmgr/tests/history/history_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace qv::reshist_testing;
using qv::testing::ChildProcess;

constexpr int kFiles = 30;
long kPaths = 0;  // the entries of the path table: the files and their directories
const std::string kOld = "[NT]PC1/C:", kNew = "[NT]PC2/D:";

int g_events = 0, g_die_at = 0;
void event() {
  if (++g_events == g_die_at) raise(SIGKILL);
}
void on_write(int, std::uint64_t, const void*, std::size_t) { event(); }

// The record of the move: a file renamed into place, naming the directory.
void write_record(const std::string& file, const std::string& dir) {
  const std::string temp = file + ".tmp";
  std::ofstream(temp) << dir;
  fs::rename(temp, file);
}
std::string read_record(const std::string& file) {
  std::ifstream in(file);
  std::string dir;
  std::getline(in, dir);
  return dir;
}

enum class Work { translate, move };

// What the killed process does: the work, then 0; a failure exits 10.
int run(Work work, const std::string& a, const std::string& b, const std::string& record) {
  ERRREC* err = nullptr;
  if (work == Work::translate) {
    err = qv::reshist::CopyHistory(a, kOld, a, kNew);
  } else {
    err = qv::reshist::CopyHistory(a, kOld, b, "");
    if (!err) {
      write_record(record, b);
      err = qv::reshist::RemoveHistory(a, kOld);
    }
  }
  if (err) {
    std::fprintf(stderr, "history work failed: 0x%X\n", err->code);
    EH_Delete(err);
    return 10;
  }
  return 0;
}

int child(Work work, const std::string& a, const std::string& b, const std::string& record,
          int die_at, int ready_fd) {
  g_events = 0;
  g_die_at = die_at;
  qv::reshist::detail::g_step = event;
  qv::isam::detail::g_before_write = on_write;
  if (ready_fd >= 0) {
    const char c = 1;
    if (write(ready_fd, &c, 1) != 1) return 11;
  }
  return run(work, a, b, record);
}

class HistoryKills : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = home_.sub("template");
    ASSERT_EQ(make_history(template_, kOld, kFiles), 0u);
    kPaths = count_paths(template_, kOld);
    ASSERT_GT(kPaths, kFiles);
  }
  // A fresh round: the database in a, nothing in b, the record naming a.
  void Prepare(const std::string& round, std::string* a, std::string* b, std::string* record) {
    fs::remove_all(round);
    *a = round + "/one/DB/3";
    *b = round + "/two/DB/3";
    *record = round + "/record";
    fs::create_directories(*a);
    fs::create_directories(fs::path(*b).parent_path());
    for (const auto& entry : fs::directory_iterator(template_))
      if (entry.path().extension() != ".lck")
        fs::copy_file(entry.path(), fs::path(*a) / entry.path().filename());
    write_record(*record, *a);
  }
  // What a kill left, once recovered, is whole.
  void Check(Work work, const std::string& a, const std::string& b, const std::string& record,
             const std::string& what) {
    ASSERT_EQ(first_code(qv::reshist::RecoverHistoryDirectory(a)), 0u) << what;
    ASSERT_EQ(first_code(qv::reshist::RecoverHistoryDirectory(b)), 0u) << what;
    EXPECT_FALSE(fs::exists(qv::reshist::StagingDirectory(a))) << what;
    EXPECT_FALSE(fs::exists(qv::reshist::StagingDirectory(b))) << what;
    if (work == Work::translate) {
      const long old_count = count_paths(a, kOld), new_count = count_paths(a, kNew);
      EXPECT_TRUE((old_count == kPaths) != (new_count == kPaths))
          << what << ": old name " << old_count << ", new name " << new_count;
      return;
    }
    const std::string named = read_record(record);
    ASSERT_TRUE(named == a || named == b) << what << ": " << named;
    EXPECT_EQ(count_paths(named, kOld), kPaths) << what << ": the record names " << named;
    // The new place holds the whole copy or none of it.
    if (qv::reshist::HasHistoryFiles(b)) {
      EXPECT_EQ(count_paths(b, kOld), kPaths) << what << ": a part of a copy in the new place";
    }
  }

  qv::testing::ScopedHome home_;
  std::string template_;
};

TEST_F(HistoryKills, EveryKillLeavesTheOldOrTheNewDatabaseWhole) {
  const int wanted = [] {
    const char* e = std::getenv("QV_HISTORY_KILLS");
    return e ? std::max(200, std::atoi(e)) : 200;
  }();
  // How many kill points a whole run has, for each kind of work.
  int points[2] = {0, 0};
  for (Work work : {Work::translate, Work::move}) {
    std::string a, b, record;
    Prepare(home_.sub("count"), &a, &b, &record);
    ChildProcess p = ChildProcess::fork([&] {
      const int rc = child(work, a, b, record, 0, -1);
      return rc == 0 ? std::min(g_events, 250) : rc;
    });
    const int events = p.exit_code();
    std::printf("kill points of a whole %s: %d\n", work == Work::move ? "move" : "translation",
                events);
    ASSERT_GT(events, 5) << "a whole run";
    ASSERT_LT(events, 250);
    points[static_cast<int>(work)] = events;
    Check(work, a, b, record, "a whole run");
    EXPECT_EQ(count_paths(work == Work::move ? b : a, work == Work::move ? kOld : kNew), kPaths);
  }

  std::mt19937 rng(20261227);
  int kills = 0, rounds = 0, finished = 0;
  const auto started = std::chrono::steady_clock::now();
  while (kills < wanted && rounds < wanted * 3) {
    const Work work = rounds % 2 ? Work::move : Work::translate;
    const bool by_time = rounds % 4 >= 2;
    const std::string what = std::string(work == Work::move ? "move" : "translation") + " round " +
                             std::to_string(rounds);
    ++rounds;
    std::string a, b, record;
    Prepare(home_.sub("round"), &a, &b, &record);
    const int n = points[static_cast<int>(work)];
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int die_at = by_time ? 0 : 1 + static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    ChildProcess p = ChildProcess::fork([&] {
      close(ready[0]);
      return child(work, a, b, record, die_at, by_time ? ready[1] : -1);
    });
    close(ready[1]);
    ASSERT_TRUE(p.started());
    if (by_time) {
      // Killed after a random time once it runs (the time only picks the
      // point; nothing waits on it).
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1) << what;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      p.signal(SIGKILL);
    }
    close(ready[0]);
    ASSERT_TRUE(p.wait_for()) << what;
    if (WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == SIGKILL) {
      ++kills;
    } else {
      ASSERT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0)
          << what << ": wait status " << p.status();
      ++finished;
    }
    ASSERT_NO_FATAL_FAILURE(Check(work, a, b, record, what));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(kills, wanted) << rounds << " rounds, " << finished << " finished";
  std::printf("history kills: %d kills, %d finished runs, %d rounds, %.1f s\n", kills, finished,
              rounds,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
