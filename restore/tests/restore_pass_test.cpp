// The media pass and the restore writer over a medium held in memory and
// the file-system agent in process: a tree with its times, every overwrite
// mode against a pre-filled target, a crafted medium, an item cut off by
// the end of the medium, a full target, a cancel, the installation's own
// databases, the report lines and the dispatch table.
#include "restore/restore_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm_kinds.h"
#include "jobproc/job_app.h"
#include "platform/sms/file_tsa.h"
#include "restore/list_restore.h"
#include "restore/restore_codes.h"
#include "restore/tests/restore_test_support.h"

namespace {

using namespace qv::restore_testing;

CL* spec_list(std::initializer_list<const char*> paths) {
  CL* list = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  for (const char* p : paths) {
    JOBPARM_FILESPEC spec{};
    std::snprintf(spec.path, sizeof spec.path, "%s", p);
    spec.wildcard = std::strchr(p, '*') ? 1 : 0;
    EXPECT_EQ(CL_Append(list, &spec), nullptr);
  }
  return list;
}

// A list restore of everything on HOME into restore_to (redirected).
std::unique_ptr<ListRestore> list_operation(Target* target, const char* restore_to,
                                            std::int32_t mode) {
  auto op = std::make_unique<ListRestore>();
  op->operationCode = RESTORE_OP_RF;
  op->includes = spec_list({"\\*"});
  op->sourceResource = RESNAME_New();
  RESNAME_Parse(op->sourceResource, "[TESTHOST.QVTSA]TESTHOST/HOME");
  op->restoreResource = RESNAME_Clone(op->sourceResource);
  op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(op->restorePath, 2);
  PATH_SetPath(op->restorePath, restore_to);
  op->redirected = 1;
  op->nameSpace = 2;
  op->overwriteMode = mode;
  op->controlDirectory = target->home().path();  // the list's scratch lies there
  return op;
}

class Pass : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = std::make_shared<MemoryDataSet>();
    set_->text = "SV1";
    set_->sessionNumber = 1;
    media_.medium.name = "TAPE-1";
    media_.medium.sets.push_back(set_);
  }
  std::unique_ptr<ListRestore> operation(const char* restore_to = "/restored",
                                         std::int32_t mode = RESTORE_OVERWRITE_ALWAYS) {
    return list_operation(&target_, restore_to, mode);
  }

  ERRREC* run(RestoreOperation* op) {
    run_.media = &media_;
    run_.progress = &progress_;
    run_.report = report_;
    run_.connectTarget = [this](RestoreOperation* o) {
      o->target = target_.target();
      return static_cast<ERRREC*>(nullptr);
    };
    return RestoreJob_MediaPass(&run_, op);
  }

  void add(const std::string& name, const std::string& data, std::time_t mtime, bool cut = false) {
    Item item;
    item.name = "HOME:" + name;
    item.directory = !name.empty() && name.back() == '/';
    item.data = data;
    item.mtime = mtime;
    item.cut = cut;
    set_->items.push_back(item);
  }

  qv::testing::ScopedTz tz_{"Europe/Berlin"};
  Target target_;
  MemoryMedia media_;
  std::shared_ptr<MemoryDataSet> set_;
  RecordingProgress progress_;
  RESTORE_RUN run_;
  std::FILE* report_ = nullptr;
};

TEST_F(Pass, RestoresATreeWithContentsAndTimes) {
  const std::time_t t1 = local_time(2023, 7, 1, 10, 20, 30);
  const std::time_t t2 = local_time(2021, 1, 2, 3, 4, 6);
  const std::time_t t3 = local_time(2020, 12, 24, 18, 0, 0);
  add("docs/", "", t3);
  add("docs/a.txt", "alpha", t1);
  add("docs/sub/", "", t2);
  add("docs/sub/b.bin", std::string(70000, 'b'), t2);
  add("docs/empty.txt", "", t1);
  add("top.txt", "top", t1);
  auto op = operation();
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string r = target_.root() + "/restored";
  EXPECT_EQ(read_file(r + "/docs/a.txt"), "alpha");
  EXPECT_EQ(read_file(r + "/docs/sub/b.bin"), std::string(70000, 'b'));
  EXPECT_TRUE(exists(r + "/docs/empty.txt"));
  EXPECT_EQ(mtime_of(r + "/docs/a.txt"), t1);
  EXPECT_EQ(mtime_of(r + "/docs/sub/b.bin"), t2);
  EXPECT_EQ(mtime_of(r + "/docs/sub"), t2) << "a directory's time is set after its contents";
  EXPECT_EQ(mtime_of(r + "/docs"), t3);
  EXPECT_EQ(run_.totals.items.restoredCount, 6);
  EXPECT_EQ(run_.totals.dataSetsRestored, 1u);
  EXPECT_EQ(set_->restoredMarks, 1);
}

TEST_F(Pass, ItemsLandInTheirOwnDirectoryWhateverDirectoriesTheWriterHoldsOpen) {
  // The writer makes an item through the directory it holds open only when
  // that is the item's own directory: here "c" is not on the medium, and
  // "a" is open while "c/f" comes, "a/b" while "a/b2/g" does. The target
  // has those two directories already.
  std::filesystem::create_directories(target_.root() + "/restored/a/b2");
  std::filesystem::create_directories(target_.root() + "/restored/c");
  const std::time_t t = local_time(2023, 7, 1, 10, 20, 30);
  add("a/", "", t);
  add("a/b/", "", t);
  add("a/b/in-b", "1", t);
  add("a/b2/g", "2", t);
  add("c/x/", "", t);
  add("c/f", "3", t);
  add("a/after", "4", t);
  add("top", "5", t);
  auto op = operation();
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string r = target_.root() + "/restored";
  const std::pair<const char*, const char*> files[] = {
      {"a/b/in-b", "1"}, {"a/b2/g", "2"}, {"c/f", "3"}, {"a/after", "4"}, {"top", "5"}};
  for (const auto& [name, data] : files) EXPECT_EQ(read_file(r + "/" + name), data) << name;
  for (const char* stray : {"a/f", "a/g", "a/b/g", "c/x/f", "a/b/after", "c/after"})
    EXPECT_FALSE(exists(r + "/" + stray)) << stray;
  EXPECT_EQ(run_.totals.items.restoredCount, 8);
  EXPECT_EQ(run_.totals.items.failed, 0);
}

// A medium TAPE-1 with one backup session, SV1: its data set.
std::shared_ptr<MemoryDataSet> one_session(MemoryMedia* media) {
  media->medium.name = "TAPE-1";
  auto set = std::make_shared<MemoryDataSet>();
  set->text = "SV1";
  set->sessionNumber = 1;
  media->medium.sets.push_back(set);
  return set;
}

// An item of HOME at the end of the data set (a directory ends with "/").
void add_item(MemoryDataSet* set, const std::string& name, const std::string& data,
              std::time_t mtime) {
  Item item;
  item.name = "HOME:" + name;
  item.directory = name.back() == '/';
  item.data = data;
  item.mtime = mtime;
  set->items.push_back(item);
}

// The tree below r, sorted: per entry its name, "dir" or its contents,
// (with_mode) its mode, and its time.
std::vector<std::string> tree_of(const std::string& r, bool with_mode) {
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(r)) {
    const std::string path = f.path().string();
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    files.push_back(path.substr(r.size()) + " " + (f.is_directory() ? "dir" : read_file(path)) +
                    (with_mode ? " " + std::to_string(st.st_mode) : std::string()) + " " +
                    std::to_string(mtime_of(path)));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One media pass of op from media into target, with a report file: the
// report's text.
std::string pass_with_report(Target* target, MemoryMedia* media, RestoreOperation* op,
                             RecordingProgress* progress, RESTORE_RUN* run) {
  const std::string report_path = target->home().sub("report.txt");
  run->media = media;
  run->progress = progress;
  run->report = std::fopen(report_path.c_str(), "w+");
  run->connectTarget = [target](RestoreOperation* o) {
    o->target = target->target();
    return static_cast<ERRREC*>(nullptr);
  };
  EXPECT_EQ(RestoreJob_MediaPass(run, op), nullptr);
  std::fclose(run->report);
  run->report = nullptr;
  return read_file(report_path);
}

// The same medium into a target that answers each close at once and into
// one that answers closes late (after the next items were written): the
// same files, times, counts, missing names and report, item by item.
TEST(LateAnswers, EveryItemIsCountedAndReportedByItsOwnAnswer) {
  qv::testing::ScopedTz tz{"Europe/Berlin"};
  const std::time_t backup = local_time(2022, 5, 5, 12, 0, 0);
  const std::time_t newer = backup + 86400, older = backup - 86400;
  struct Outcome {
    RESTORE_WRITER_COUNTS counts;
    std::vector<std::string> missing;
    std::string report;
    std::vector<std::string> files;  // name, contents and time
  };
  const auto restore_into = [&](bool late) {
    Target target(late);
    const std::string r = target.root() + "/restored";
    write_file(r + "/d/kept", "old", newer);
    write_file(r + "/d/replaced", "old", older);
    write_file(r + "/e/kept", "old", newer);
    write_file(r + "/top-kept", "old", newer);
    MemoryMedia media;
    auto set = one_session(&media);
    const auto add = [&](const std::string& name, const std::string& data) {
      add_item(set.get(), name, data, backup);
    };
    add("d/", "");
    for (int i = 0; i < 7; ++i) add("d/new-" + std::to_string(i), "n" + std::to_string(i));
    add("d/kept", "new");
    add("d/replaced", "new");
    add("e/", "");
    add("e/kept", "new");
    add("e/sub/", "");
    add("e/sub/x", "x");
    add("top-kept", "new");
    add("top-new", "t");
    auto op = list_operation(&target, "/restored", RESTORE_OVERWRITE_OLDER);
    RecordingProgress progress;
    RESTORE_RUN run;
    Outcome out;
    out.report = pass_with_report(&target, &media, op.get(), &progress, &run);
    out.counts = run.totals.items;
    out.missing = run.totals.missing;
    out.files = tree_of(r, false);
    return out;
  };
  const Outcome now = restore_into(false);
  const Outcome late = restore_into(true);
  EXPECT_EQ(now.counts.restoredCount, 13);
  EXPECT_EQ(now.counts.skipped, 3u);
  EXPECT_EQ(late.counts.restoredCount, now.counts.restoredCount);
  EXPECT_EQ(late.counts.skipped, now.counts.skipped);
  EXPECT_EQ(late.counts.failed, now.counts.failed);
  EXPECT_EQ(late.missing, now.missing);
  EXPECT_EQ(late.report, now.report);
  EXPECT_EQ(late.files, now.files);
  EXPECT_NE(now.report.find("Skipped-> kept"), std::string::npos) << now.report;
  EXPECT_NE(
      std::find(now.files.begin(), now.files.end(), "/d/replaced new " + std::to_string(backup)),
      now.files.end());
  EXPECT_NE(std::find(now.files.begin(), now.files.end(), "/d dir " + std::to_string(backup)),
            now.files.end())
      << "a directory's time is set after its contents";
}

// A directory whose close the target refuses (its times are not set) is a
// failed item, whether its close comes on the way or at the end of the
// walk and whether its answer comes at once or later: counted, named among
// the missing and reported, so that the job ends short.
TEST(LateAnswers, ARefusedDirectoryCloseFailsTheDirectory) {
  struct Case {
    const char* refused;  // the directory whose close is refused
    bool late;
  };
  for (const Case c :
       {Case{"/d/", false}, Case{"/d/", true}, Case{"/e/", false}, Case{"/e/", true}}) {
    SCOPED_TRACE(std::string(c.refused) + (c.late ? " late" : " at once"));
    Target target(c.late, c.refused);
    MemoryMedia media;
    media.medium.name = "TAPE-1";
    auto set = add_data_set(
        &media.medium, "SV1", "HOME",
        {{"d/", ""}, {"d/a", "a"}, {"d/b", "b"}, {"top", "t"}, {"e/", ""}, {"e/c", "c"}});
    auto op = list_operation(&target, "/restored", RESTORE_OVERWRITE_ALWAYS);
    RecordingProgress progress;
    RESTORE_RUN run;
    const std::string report = pass_with_report(&target, &media, op.get(), &progress, &run);
    const std::string dir = std::string("/restored") + std::string(c.refused).substr(0, 2);
    EXPECT_EQ(run.totals.items.failed, 1u);
    EXPECT_EQ(run.totals.items.restoredCount, 5);
    EXPECT_EQ(run.totals.missing, std::vector<std::string>{dir});
    EXPECT_TRUE(RestoreJob_ShortOf(run.totals));
    EXPECT_TRUE(progress.Saw(RW_ERR_RESTORE));
    EXPECT_NE(report.find("Failed-> " + std::string(c.refused).substr(1, 1)), std::string::npos)
        << report;
    // Its contents are there.
    EXPECT_TRUE(exists(target.root() + "/restored/d/b"));
    EXPECT_TRUE(exists(target.root() + "/restored/e/c"));
  }
}

// A directory that cannot be made (a file in its place) comes in the
// report before its contents, though items before it still wait for their
// answers.
TEST(LateAnswers, ADirectoryThatCannotBeMadeComesBeforeItsContents) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "at once");
    Target target(late);
    write_file(target.root() + "/restored/blocked", "a file where a directory is to go",
               local_time(2022, 5, 4, 12, 0, 0));
    MemoryMedia media;
    media.medium.name = "TAPE-1";
    auto set =
        add_data_set(&media.medium, "SV1", "HOME",
                     {{"a", "a"}, {"b", "b"}, {"blocked/", ""}, {"blocked/y", "y"}, {"c", "c"}});
    auto op = list_operation(&target, "/restored", RESTORE_OVERWRITE_ALWAYS);
    RecordingProgress progress;
    RESTORE_RUN run;
    const std::string report = pass_with_report(&target, &media, op.get(), &progress, &run);
    EXPECT_EQ(run.totals.items.skipped, 1u);
    EXPECT_EQ(run.totals.items.failed, 1u);
    EXPECT_EQ(run.totals.items.restoredCount, 3);
    const std::size_t directory = report.find("Skipped-> blocked");
    ASSERT_NE(directory, std::string::npos) << report;
    EXPECT_LT(directory, report.find("Failed-> y")) << report;
  }
}

// The agent's writes, refusing the data of a file that begins "REFUSE" (as
// a file system refuses a file part-way).
ssize_t refusing_write(int fd, const void* data, std::size_t count) {
  if (count >= 6 && std::memcmp(data, "REFUSE", 6) == 0) {
    errno = EACCES;
    return -1;
  }
  return ::write(fd, data, count);
}

// The same medium into the agent that makes each file on the caller's
// thread and into one that makes files on threads of its own, several at
// once: the same tree, times, counts, missing names, reports and report
// file. The medium holds more files than may wait at once, small ones and
// ones larger than wait with their sets, empty ones, a file replacing one
// of the target's (the next files then take temporary names), a file
// where the target has a directory, a directory that cannot be made (a
// file in its place) with its contents, files refused part-way, the same
// name twice (the later one stays), nested directories whose times
// are set after their contents, and, while files before them still wait
// for their answers, items refused before they are written (an unsafe name,
// an item the operation cannot decide on, the installation's own database,
// a directory whose path is too long, with a file in it): their report
// lines come in their turn.
TEST(AgentThreads, TheSameMediumGivesTheSameRestore) {
  qv::testing::ScopedTz tz{"Europe/Berlin"};
  // The items without modes of their own are made as the umask gives them:
  // the modes below are those of the usual umask.
  struct Umask {
    mode_t before = ::umask(022);
    ~Umask() { ::umask(before); }
  } umask_022;
  const std::time_t backup = local_time(2022, 5, 5, 12, 0, 0);
  const std::time_t older = backup - 86400;
  using Outcome = RestoreOutcome;  // files: name, contents, mode and time
  const auto restore_into = [&](unsigned workers) {
    const unsigned old_workers = qv::sms::set_tsa_file_workers(workers);
    const auto old_write = qv::sms::set_tsa_write_function(refusing_write);
    Outcome out;
    {
      Target target;
      const std::string r = target.root() + "/restored";
      write_file(r + "/a/old", "old", older);
      std::filesystem::create_directories(r + "/a/isdir");
      struct timespec times[2] = {{older, 0}, {older, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, (r + "/a/isdir").c_str(), times, 0), 0);
      write_file(r + "/blocked", "a file where a directory is to go", older);
      write_file(r + "/inst/QVSYS.KVB", "live", older);
      MemoryMedia media;
      auto set = one_session(&media);
      int n = 0;
      const auto add = [&](const std::string& name, const std::string& data) {
        add_item(set.get(), name, data, backup - 60 * (n++));
      };
      add("a/", "");
      add("a/old", "replaced");
      for (int i = 0; i < 150; ++i) {
        const std::string name = "a/f" + std::to_string(i);
        if (i % 37 == 5)
          add(name, "REFUSE this one");
        else if (i % 41 == 7)
          add(name, std::string(100 * 1024 + i, static_cast<char>('a' + i % 26)));
        else if (i % 13 == 0)
          add(name, "");
        else
          add(name, "data of " + name);
      }
      add("../evil", "x");
      std::string deep;  // deeper than the list resolver decides on
      for (int i = 0; i < 130; ++i) deep += "z/";
      add(deep + "f", "z");
      add("inst/QVSYS.KVB", "stale copy");
      const std::string long_dir = "long/" + std::string(250, 'L') + "/" + std::string(250, 'M') +
                                   "/" + std::string(250, 'N') + "/" + std::string(250, 'O') + "/";
      add(long_dir, "");
      add(long_dir + "in-it", "i");
      add("a/isdir", "a file where the target has a directory");
      add("a/dup", "first");
      add("a/dup", "second");
      add("a/big-refused", "REFUSE" + std::string(200 * 1024, 'r'));
      add("a/sub/", "");
      for (int i = 0; i < 20; ++i) add("a/sub/s" + std::to_string(i), std::to_string(i));
      add("a/sub/deeper/", "");
      add("a/sub/deeper/x", "x");
      add("blocked/", "");
      add("blocked/y", "y");
      add("top", "t");
      auto op = list_operation(&target, "/restored", RESTORE_OVERWRITE_ALWAYS);
      op->controlDirectory = r + "/inst";
      op->targetRoot = target.root();
      RecordingProgress progress;
      RESTORE_RUN run;
      out.report = pass_with_report(&target, &media, op.get(), &progress, &run);
      out.counts = run.totals.items;
      out.missing = run.totals.missing;
      out.reported = progress.reported;
      out.files = tree_of(r, true);
      // The list restore's scratch comes and goes in the installation's
      // directory: its time is the run's.
      std::erase_if(out.files, [](const std::string& f) { return f.rfind("/inst dir ", 0) == 0; });
    }
    qv::sms::set_tsa_write_function(old_write);
    qv::sms::set_tsa_file_workers(old_workers);
    return out;
  };
  const Outcome direct = restore_into(0);
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    expect_same_restore(restore_into(workers), direct);
  }
  // What the medium asks of the agent.
  // Refused part-way, blocked/y, the undecided item and the two of too long
  // a path.
  EXPECT_EQ(direct.counts.failed, 9u) << direct.report;
  EXPECT_EQ(direct.counts.skipped, 2u) << direct.report;  // a/isdir, blocked
  EXPECT_EQ(direct.counts.refused, 1u) << direct.report;
  EXPECT_EQ(direct.counts.excluded, 1u) << direct.report;
  const auto has = [&](const std::string& line) {
    return std::find(direct.files.begin(), direct.files.end(), line) != direct.files.end();
  };
  EXPECT_TRUE(has("/a/old replaced 33188 " + std::to_string(backup - 60)));
  EXPECT_TRUE(has("/a/dup second 33188 " + std::to_string(backup - 60 * 159)));
  EXPECT_TRUE(has("/a dir 16877 " + std::to_string(backup))) << "a directory's time last";
  // The file refused part-way never gets its name, whole or not.
  EXPECT_TRUE(std::none_of(direct.files.begin(), direct.files.end(), [](const std::string& f) {
    return f.rfind("/a/f5 ", 0) == 0;
  })) << "a refused file was named";
}

TEST_F(Pass, IncludeAndExcludeSpecificationsChooseTheItems) {
  add("docs/", "", 0);
  add("docs/a.txt", "a", 0);
  add("docs/b.log", "b", 0);
  add("other/", "", 0);
  add("other/c.txt", "c", 0);
  auto op = operation();
  CL_Delete(op->includes);
  op->includes = spec_list({"\\docs\\*"});
  op->excludes = spec_list({"\\docs\\*.log"});
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string r = target_.root() + "/restored";
  EXPECT_TRUE(exists(r + "/docs/a.txt"));
  EXPECT_FALSE(exists(r + "/docs/b.log"));
  EXPECT_FALSE(exists(r + "/other"));
}

struct OverwriteCase {
  const char* name;
  std::int32_t mode;
  bool existingNewer;
  bool quiet;
  std::vector<int> replies;
  bool replaced;
  bool asked;
};

class Overwrite : public Pass, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(Overwrite, AgainstAPreFilledTarget) {
  const OverwriteCase& c = GetParam();
  const std::time_t backup = local_time(2022, 5, 5, 12, 0, 0);
  const std::time_t existing = c.existingNewer ? backup + 86400 : backup - 86400;
  write_file(target_.root() + "/restored/x.txt", "old", existing);
  add("x.txt", "new", backup);
  auto op = operation("/restored", c.mode);
  progress_.quiet = c.quiet;
  progress_.replies = c.replies;
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/restored/x.txt"), c.replaced ? "new" : "old");
  EXPECT_EQ(mtime_of(target_.root() + "/restored/x.txt"), c.replaced ? backup : existing);
  EXPECT_EQ(run_.totals.items.skipped, c.replaced ? 0u : 1u) << "a kept file is reported skipped";
  EXPECT_EQ(!progress_.questions.empty(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Overwrite,
    ::testing::Values(OverwriteCase{"always", 1, true, true, {}, true, false},
                      OverwriteCase{"older_replaces_older", 3, false, true, {}, true, false},
                      OverwriteCase{"older_keeps_newer", 3, true, true, {}, false, false},
                      OverwriteCase{"never", 4, false, true, {}, false, false},
                      OverwriteCase{"none_keeps", 0, false, true, {}, false, false},
                      OverwriteCase{"prompt_yes", 2, true, false, {3}, true, true},
                      OverwriteCase{"prompt_no", 2, false, false, {5}, false, true},
                      OverwriteCase{"prompt_quiet_keeps", 2, false, true, {}, false, true},
                      OverwriteCase{"prompt_new_mode_older", 2, true, false, {4, 14}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pass, PromptWithNothingThereAsksNothing) {
  add("fresh.txt", "f", local_time(2022, 1, 1, 0, 0, 0));
  auto op = operation("/restored", RESTORE_OVERWRITE_PROMPT);
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/restored/fresh.txt"), "f");
  EXPECT_TRUE(progress_.questions.empty());
}

TEST_F(Pass, NamesThatLeaveTheRestorePathAreRefusedAndCounted) {
  const std::string outside = target_.home().sub("evil");
  add("../evil", "x", 0);
  add("/etc-evil", "x", 0);
  add("a\\b", "x", 0);
  add("ok/../../evil", "x", 0);
  add("./dot", "x", 0);
  add("ok.txt", "fine", 0);
  auto op = operation();
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/restored/ok.txt"), "fine");
  EXPECT_EQ(run_.totals.items.refused, 5u);
  EXPECT_TRUE(progress_.Saw(RW_ERR_UNSAFE_NAME));
  // Each refusal names the item as the medium gives it.
  std::vector<std::string> named;
  for (const auto& [code, first] : progress_.firstArguments)
    if (code == RW_ERR_UNSAFE_NAME) named.push_back(first);
  EXPECT_EQ(named, (std::vector<std::string>{"HOME:../evil", "HOME:/etc-evil", "HOME:a\\b",
                                             "HOME:ok/../../evil", "HOME:./dot"}));
  EXPECT_FALSE(exists(outside));
  EXPECT_FALSE(exists(target_.root() + "/evil"));
  EXPECT_FALSE(exists(target_.root() + "/etc-evil"));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(target_.root())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "only restored/ and restored/ok.txt";
}

TEST_F(Pass, AnItemCutOffByTheEndOfTheMediumIsNotRestored) {
  write_file(target_.root() + "/restored/b.txt", "original", local_time(2020, 1, 1, 0, 0, 0));
  add("a.txt", "whole", 0);
  add("b.txt", "cut off in the middle", 0, true);
  auto op = operation();
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/restored/a.txt"), "whole");
  EXPECT_EQ(read_file(target_.root() + "/restored/b.txt"), "original");
  EXPECT_EQ(run_.totals.items.pending, 1u);
  EXPECT_EQ(run_.totals.items.restoredCount, 1);
  EXPECT_EQ(set_->restoredMarks, 0) << "the data set stays pending";
  EXPECT_TRUE(progress_.Saw(RW_ERR_END_OF_MEDIUM));
  for (auto& e : std::filesystem::directory_iterator(target_.root() + "/restored"))
    EXPECT_EQ(e.path().filename().string().find(".qvtsa-"), std::string::npos);
}

ssize_t full_disk(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(Pass, AFullTargetEndsThePassAndKeepsWhatWasThere) {
  write_file(target_.root() + "/restored/a.txt", "precious", 0);
  add("a.txt", "replacement", 0);
  add("b.txt", "second", 0);
  auto op = operation();
  auto old = qv::sms::set_tsa_write_function(full_disk);
  ERRREC* e = run(op.get());
  qv::sms::set_tsa_write_function(old);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, RW_ERR_WRITE));
  EH_Delete(e);
  EXPECT_EQ(read_file(target_.root() + "/restored/a.txt"), "precious");
  EXPECT_FALSE(exists(target_.root() + "/restored/b.txt"));
  EXPECT_EQ(set_->restoredMarks, 0);
}

TEST_F(Pass, CancelDuringThePassEndsIt) {
  for (int i = 0; i < 5; ++i) add("f" + std::to_string(i), "x", 0);
  progress_.cancelAfter = 2;
  auto op = operation();
  ERRREC* e = run(op.get());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQ_ERR_OPERATOR_CANCEL));
  EH_Delete(e);
  EXPECT_TRUE(exists(target_.root() + "/restored/f0"));
  EXPECT_FALSE(exists(target_.root() + "/restored/f4"));
  EXPECT_EQ(set_->restoredMarks, 0);
}

TEST_F(Pass, TheInstallationsOwnDatabasesAreNeverRestored) {
  const std::string inst = target_.root() + "/restored/inst";
  write_file(inst + "/QVSYS.KVB", "live", 0);
  add("inst/", "", 0);
  add("inst/QVSYS.KVB", "stale copy", 0);
  add("inst/notes.txt", "n", 0);
  auto op = operation();
  op->controlDirectory = inst;
  op->targetRoot = target_.root();
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(inst + "/QVSYS.KVB"), "live");
  EXPECT_EQ(read_file(inst + "/notes.txt"), "n");
  EXPECT_EQ(run_.totals.items.excluded, 1u);
  EXPECT_TRUE(progress_.Saw(RW_SKIPPED_EXCLUDED));
}

class FailingSet : public MemoryDataSet {
 public:
  ERRREC* OpenStream(std::unique_ptr<RestoreStream>*) override {
    return EH_New(0x290001, nullptr, nullptr);
  }
};

TEST_F(Pass, AFailedDataSetIsReportedAndTheNextOneRestored) {
  auto bad = std::make_shared<FailingSet>();
  bad->text = "SV0";
  media_.medium.sets.insert(media_.medium.sets.begin(), bad);
  add("good.txt", "g", 0);
  auto op = operation();
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_TRUE(progress_.Saw(VQRS_ERR_DATA_SET));
  EXPECT_EQ(read_file(target_.root() + "/restored/good.txt"), "g");
  EXPECT_EQ(run_.totals.dataSets, 2u);
}

TEST_F(Pass, ReportLinesGroupByDirectoryAndWrapBeforeColumn80) {
  std::string path = target_.home().sub("report.txt");
  report_ = std::fopen(path.c_str(), "w+");
  ASSERT_NE(report_, nullptr);
  write_file(target_.root() + "/restored/d/kept.txt", "k", 0);
  add("d/", "", 0);
  for (int i = 0; i < 12; ++i) add("d/file-number-" + std::to_string(i) + ".txt", "x", 0);
  add("d/kept.txt", "new", 0);
  auto op = operation("/restored", RESTORE_OVERWRITE_NEVER);
  ASSERT_EQ(run(op.get()), nullptr);
  std::fclose(report_);
  report_ = nullptr;
  std::string text = read_file(path);
  EXPECT_NE(text.find("\nSV1:\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n/restored/d\nRestored-> file-number-0.txt, file-number-1.txt"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\nSkipped-> kept.txt"), std::string::npos) << text;
  std::istringstream lines(text);
  std::string line;
  int continued = 0;
  while (std::getline(lines, line)) {
    EXPECT_LT(line.size(), 80u) << line;
    if (line.rfind("          ", 0) == 0) ++continued;
  }
  EXPECT_GT(continued, 0);
}

struct NameCase {
  const char* text;
  bool ok;
  std::size_t components;
};

TEST(ItemNames, OnlyNamesBelowTheirResourcePass) {
  const NameCase cases[] = {
      {"HOME:a/b/c", true, 3}, {"HOME:a/b/", true, 2},       {"HOME:", true, 0},
      {"HOME:../x", false, 0}, {"HOME:a/../../x", false, 0}, {"HOME:/abs", false, 0},
      {"/abs", false, 0},      {"HOME:a\\b", false, 0},      {"HOME:a//b", false, 0},
      {"HOME:./a", false, 0},  {"C:\\WINDOWS", false, 0},    {"HOME:a/b:c", false, 0},
  };
  for (const NameCase& c : cases) {
    std::vector<std::string> comps;
    bool dir = false;
    std::string reason;
    EXPECT_EQ(RestoreOp_SplitItemName(c.text, &comps, &dir, &reason), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(comps.size(), c.components) << c.text;
    } else {
      EXPECT_FALSE(reason.empty()) << c.text;
    }
  }
}

TEST(Dispatch, OperationCodesChooseTheClassOrSayWhatIsNotBuilt) {
  struct Case {
    std::uint16_t code;
    bool description;
    std::uint32_t error;
  };
  const Case cases[] = {
      {RESTORE_OP_RF, true, 0},
      {RESTORE_OP_RL, true, 0},
      {RESTORE_OP_RF, false, 0},
      {RESTORE_OP_RO, false, 0},
      {RESTORE_OP_RC, false, 0},
      {RESTORE_OP_RH, false, 0},
      {RESTORE_OP_RD, false, 0},
      {RESTORE_OP_RQ, false, 0},
      {RESTORE_OP_RRA, false, 0},
      {RESTORE_OP_RRD, false, 0},
      {RESTORE_OP_RRF, false, 0},
      {0x1203, false, VQRS_ERR_NO_OPERATION},
      {0x1100, false, VQRS_ERR_NO_OPERATION},
  };
  for (const Case& c : cases) {
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    if (c.description) {
      set->dGiven = 1;
      std::snprintf(set->description, sizeof set->description, "%s", "nightly");
    }
    std::unique_ptr<RestoreOperation> op;
    ERRREC* e = RestoreOp_New(set, c.code, &op);
    EXPECT_EQ(e ? e->code : 0u, c.error) << std::hex << c.code;
    EXPECT_EQ(op != nullptr, c.error == 0);
    EH_Delete(e);
    CMD_FreeRestoreParams(set);
  }
}

TEST_F(Pass, TheSetsLabelIsTheWantedMediumOfEveryWait) {
  add("a.txt", "alpha", local_time(2023, 7, 1, 10, 20, 30));
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  ASSERT_EQ(set->ParseArgument("/L{SIDNA}TUESDAY"), 1);
  set->iGiven = 1;
  std::unique_ptr<RestoreOperation> op;
  ASSERT_EQ(RestoreOp_New(set, RESTORE_OP_RF, &op), nullptr);
  CMD_FreeRestoreParams(set);
  EXPECT_EQ(op->labelGiven, 1);
  auto list = operation();
  list->useHistory = op->useHistory;
  list->labelGiven = op->labelGiven;
  list->labelTag = op->labelTag;
  list->labelName = op->labelName;
  ASSERT_EQ(run(list.get()), nullptr);
  EXPECT_EQ(media_.wanted,
            (std::vector<std::string>{std::to_string(RESTORE_OP_RF) + " {SIDNA} TUESDAY"}));
  EXPECT_EQ(read_file(target_.root() + "/restored/a.txt"), "alpha");
}

TEST_F(Pass, WithoutALabelAnyMediumIsWanted) {
  add("a.txt", "alpha", local_time(2023, 7, 1, 10, 20, 30));
  auto op = operation();
  op->useHistory = 0;  // the list restore
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(media_.wanted, (std::vector<std::string>{std::to_string(RESTORE_OP_RF) + "  "}));
}

}  // namespace
