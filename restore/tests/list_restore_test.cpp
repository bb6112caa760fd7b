// The list restore: the Restore List over a scratch path table decides
// item by item; the scratch lies in the job's own directory and goes with
// the run.
#include "restore/list_restore.h"

#include "jobproc/job_scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "jobnet/file_spec.h"
#include "jobproc/job_app.h"
#include "restore/restore_history.h"
#include "restore/restore_operation.h"
#include "restore/tests/restore_test_support.h"

namespace {

using namespace qv::restore_testing;

// Three times, each one day or 86400 seconds after the one before.
constexpr std::uint32_t T1 = 1600000000u;
constexpr std::uint32_t T2 = 1600086400u;
constexpr std::uint32_t T3 = 1600172800u;

// Builds one entry of a list; a star in the path passes 1 instead of 0 to JOBPARM_InitFileSpec. A
// bound of 0 leaves the field as that call set it, which is how a test asks for no limit on that
// side.
JOBPARM_FILESPEC spec(const char* path, std::uint32_t from = 0, std::uint32_t to = 0) {
  JOBPARM_FILESPEC s{};
  JOBPARM_InitFileSpec(&s, std::strchr(path, '*') ? 1 : 0);
  std::snprintf(s.path, sizeof s.path, "%s", path);
  if (from) s.from.time = from;
  if (to) s.to.time = to;
  return s;
}

CL* specs(std::initializer_list<JOBPARM_FILESPEC> list) {
  CL* cl = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  for (const JOBPARM_FILESPEC& s : list) EXPECT_EQ(CL_Append(cl, &s), nullptr);
  return cl;
}

// The codes of a chain, for failure messages.
std::string codes(ERRREC* chain) {
  std::string out;
  char text[16];
  for (const ERRREC* e = chain; e; e = e->next) {
    std::snprintf(text, sizeof text, " %#x", static_cast<unsigned>(e->code));
    out += text;
  }
  // The chain is used up here, so the caller must not touch it again. A null chain yields no
  // codes, which is how the tests recognise success.
  EH_Delete(chain);
  return out;
}

// Both PTM_TIME_FLOOR and 0 mean that a bound is not set. With neither set every time fits; with a
// start alone the window is that one instant, so T1 fits and T1 - 2 does not.
TEST(ListWindow, AnItemTimeAgainstTheWindowOfAnEntry) {
  struct Case {
    std::uint32_t start, end, t;
    bool in;
  };
  const Case cases[] = {
      {PTM_TIME_FLOOR, PTM_TIME_FLOOR, T1, true},  // no window: every time
      {0, 0, T2, true},
      {T1, PTM_TIME_FLOOR, T1, true},  // only a start: exactly that time
      {T1, PTM_TIME_FLOOR, T2, false},
      {T1, 0, T1 - 2, false},
      {T1, T2, T1, true},  // both ends belong to the window
      {T1, T2, T2, true},
      {T1, T2, T3, false},
      {T2, T3, T1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RestoreList_InWindow(c.start, c.end, c.t), c.in)
        << c.start << " " << c.end << " " << c.t;
}

class ListRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = target_.home().sub("inst");
    std::filesystem::create_directories(inst_);
  }

  // The operation works from its lists, with useHistory at 0. The control directory is where its
  // scratch goes and the tag gives the scratch directory its name, so two operations alive in one
  // test need different tags.
  std::unique_ptr<ListRestore> operation(CL* includes, CL* excludes = nullptr,
                                         const char* tag = "000001:122626:201500:001") {
    auto op = std::make_unique<ListRestore>();
    set_home_source(op.get(), RESTORE_OP_RF, RESTORE_OVERWRITE_ALWAYS);
    op->useHistory = 0;
    op->includes = includes;
    op->excludes = excludes;
    op->controlDirectory = inst_;
    op->jobTag = tag;
    op->progress = &progress_;
    return op;
  }

  // The job directories in the installation's directory and the files in
  // each.
  std::vector<std::pair<std::string, std::set<std::string>>> scratch() const {
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    for (const auto& d : std::filesystem::directory_iterator(inst_)) {
      if (!d.is_directory()) continue;
      std::set<std::string> files;
      for (const auto& f : std::filesystem::directory_iterator(d.path()))
        files.insert(f.path().filename().string());
      out.emplace_back(d.path().filename().string(), files);
    }
    return out;
  }

  static bool holds_scratch_history(const std::set<std::string>& files) {
    // Asks for more than four characters, so a file named only .IMP does not count.
    for (const std::string& f : files)
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".IMP") == 0) return true;
    return false;
  }

  int wants(ListRestore* op, int is_file, const char* path, std::uint32_t t) {
    PTM time{};
    time.time = t;
    // Starts at -1, which is neither answer, so a call that leaves the result unset fails the
    // comparison.
    int wanted = -1;
    ERRREC* e = op->WantsItem(is_file, path, &time, &wanted);
    EXPECT_EQ(e, nullptr) << path;
    EH_Delete(e);
    return wanted;
  }

  Target target_;
  std::string inst_;
  RecordingProgress progress_;
};

TEST_F(ListRestoreTest, TheListDecidesEachItemAsItComes) {
  auto op =
      operation(specs({spec("\\docs\\*"), spec("\\top.txt", T1, T2), spec("\\pics\\*.jpg", T1)}),
                specs({spec("\\docs\\*.log")}));
  ASSERT_EQ(op->Prepare(), nullptr);
  ASSERT_EQ(codes(op->Start()), "");
  ASSERT_EQ(op->BeforeMediaPasses(), nullptr);
  struct Case {
    int isFile;
    const char* path;
    std::uint32_t time;
    int wanted;
  };
  const Case cases[] = {
      {0, "/docs", T1, 1},        // a specification leads into it
      {1, "/docs/a.txt", T3, 1},  // no window
      {1, "/docs/b.log", T1, 0},  // excluded
      {0, "/docs/sub", T1, 1},    // below an inherited inclusion
      {1, "/docs/sub/c.txt", T1, 1}, {1, "/docs/sub/d.log", T1, 0},
      {0, "/other", T1, 0},          {1, "/other/e.txt", T1, 0},
      {1, "/top.txt", T1, 1},      // a named file in its window
      {1, "/top.txt", T3, 0},      // after it
      {1, "/sub/top.txt", T1, 0},  // a named entry is not inherited
      {1, "/pics/x.jpg", T1, 1},   // only a start: exactly that time
      {1, "/pics/x.jpg", T2, 0},     {1, "/pics/x.png", T1, 0},
      {1, "/docs/f.txt", T2, 1},  // back in an earlier directory
  };
  for (const Case& c : cases)
    EXPECT_EQ(wants(op.get(), c.isFile, c.path, c.time), c.wanted) << c.path;
  ASSERT_EQ(op->Finish(), nullptr);
}

// Files come from SV1, which names the source's resource, and from SV4, which names none. The list
// still applies inside an accepted data set, so c.log of SV4 stays out.
TEST_F(ListRestoreTest, AMediumPassRestoresTheSourcesDataSetsAndLeavesNoScratchBehind) {
  MemoryMedia media;
  add_data_set(&media.medium, "SV1", "TESTHOST/HOME:", {{"docs/", ""}, {"docs/a.txt", "alpha"}});
  add_data_set(&media.medium, "SV2", "TESTHOST/OTHER:", {{"docs/", ""}, {"docs/x.txt", "other"}});
  add_data_set(&media.medium, "DH3", "TESTHOST/HOME:", {{"docs/h.txt", "history"}});
  add_data_set(&media.medium, "SV4", "", {{"docs/b.txt", "beta"}, {"docs/c.log", "log"}});
  auto op = operation(specs({spec("\\docs\\*")}), specs({spec("\\docs\\*.log")}));
  RESTORE_RUN run;
  ASSERT_EQ(codes(run_pass(&run, &media, &progress_, &target_, op.get())), "");
  const std::string r = target_.root();
  EXPECT_EQ(read_file(r + "/docs/a.txt"), "alpha");
  EXPECT_EQ(read_file(r + "/docs/b.txt"), "beta") << "a data set without a resource text is read";
  EXPECT_FALSE(exists(r + "/docs/x.txt")) << "another resource's data set is passed over";
  EXPECT_FALSE(exists(r + "/docs/h.txt")) << "a history data set is passed over";
  EXPECT_FALSE(exists(r + "/docs/c.log"));
  // The message is evaluated only when the check fails, and then there is at least one entry for
  // front to name.
  EXPECT_TRUE(scratch().empty()) << scratch().front().first;
}

// Runs a second restore from start to end within the life of the first. Both use the same
// installation directory, so the second one's Finish must remove its own directory and leave the
// first one's files as they were.
TEST_F(ListRestoreTest, TwoListRestoresOfOneInstallationKeepTheirOwnScratchHistories) {
  auto first = operation(specs({spec("\\docs\\*")}));
  ASSERT_EQ(first->Prepare(), nullptr);
  ASSERT_EQ(codes(first->Start()), "");
  ASSERT_EQ(first->BeforeMediaPasses(), nullptr);
  EXPECT_EQ(wants(first.get(), 1, "/docs/a.txt", T1), 1);
  auto before = scratch();
  ASSERT_EQ(before.size(), 1u);
  // The directory name is TMPRS, the tag without its colons, and a suffix:
  // 000001:122626:201500:001 becomes 000001122626201500001.
  EXPECT_EQ(before[0].first, "TMPRS000001122626201500001" + qv::job_scratch_suffix());
  EXPECT_TRUE(holds_scratch_history(before[0].second));

  // The second one has its own list of history databases, as another
  // process has.
  auto second = operation(specs({spec("\\pics\\*")}), nullptr, "000002:122626:201501:001");
  ASSERT_EQ(second->Prepare(), nullptr);
  ASSERT_EQ(codes(second->Start()), "");
  ASSERT_EQ(second->BeforeMediaPasses(), nullptr);
  EXPECT_EQ(scratch().size(), 2u);
  EXPECT_EQ(wants(second.get(), 1, "/pics/p.jpg", T1), 1);
  EXPECT_EQ(wants(second.get(), 1, "/docs/a.txt", T1), 0);
  ASSERT_EQ(second->Finish(), nullptr);
  second.reset();

  // The first one's scratch and list are all there and still decide.
  EXPECT_EQ(scratch(), before);
  // The second restore worked with its own list in between, so the first one's list and scratch
  // are made active again before it is asked.
  ASSERT_EQ(HDBLIST_Activate(first->historyList, first->Scratch()), nullptr);
  EXPECT_EQ(wants(first.get(), 1, "/docs/sub/b.txt", T1), 1);
  EXPECT_EQ(wants(first.get(), 1, "/pics/p.jpg", T1), 0);
  ASSERT_EQ(first->Finish(), nullptr);
  EXPECT_TRUE(scratch().empty());
}

// Prepare does not need the directory; Start does and gives the error. Finish must still succeed
// after the failed Start, when there is no scratch to remove.
TEST_F(ListRestoreTest, WithoutAnInstallationDirectoryThereIsNoScratchAndAClearError) {
  auto op = operation(specs({spec("\\docs\\*")}));
  op->controlDirectory.clear();
  ASSERT_EQ(op->Prepare(), nullptr);
  ERRREC* e = op->Start();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NO_DATABASE);
  EH_Delete(e);
  EXPECT_EQ(op->Finish(), nullptr);
}

}  // namespace
