// Where a history database may be placed, and its copies: whole, checked,
// renamed to another resource, and what a stopped copy leaves behind.
#include "resmgr/history_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "database/file_history.h"
#include "foundation/path_class.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/tests/history/history_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace qv::reshist_testing;
using qv::reshist::CopyHistory;
using qv::reshist::RecoverHistoryDirectory;
using qv::reshist::StagingDirectory;

// One row of the table. The three texts are parsed with ZQPath::SetText before the check, and
// allowed is compared for equality with what IsAllowedHistoryLocation returns, so a row has to
// hold exactly 1 or 0.
struct LocationCase {
  const char* location;
  const char* resource;  // the resource's own volume
  const char* history;   // the configured history volume
  int allowed;
};

TEST(HistoryLocation, OnlyTheResourcesVolumeOrTheHistoryVolume) {
  const LocationCase cases[] = {
      {"FS1/DATA:\\", "FS1/DATA:", "FS1/SYS:", 1},        // the resource's own volume
      {"FS1/SYS:\\QV", "FS1/DATA:", "FS1/SYS:", 1},       // the history volume
      {"fs1/sys:", "FS1/DATA:", "FS1/SYS:", 1},           // case does not count
      {"FS1/VOL2:\\", "FS1/DATA:", "FS1/SYS:", 0},        // another volume of the server
      {"FS2/DATA:\\", "FS1/DATA:", "FS1/SYS:", 0},        // the same volume name elsewhere
      {"C:\\HISTORY", "FS1/DATA:", "FS1/SYS:", 0},        // a local drive
      {"\\\\PC1\\C$\\QV", "\\\\PC1\\C$", "FS1/SYS:", 1},  // a workstation's drive
      {"\\\\PC1\\D$\\QV", "\\\\PC1\\C$", "FS1/SYS:", 0},  // its other drive
      {"FS1/DATA:\\", "FS1/DATA:", "", 1},                // no history volume set
      {"FS1/SYS:\\", "FS1/DATA:", "", 0},
  };
  // A text that does not parse ends the test, since a verdict on it would mean nothing; a wrong
  // verdict only marks its row, and the other rows still run.
  for (const LocationCase& c : cases) {
    ZQPath location, resource, history;
    ASSERT_EQ(location.SetText(c.location), 0) << c.location;
    ASSERT_EQ(resource.SetText(c.resource), 0) << c.resource;
    ASSERT_EQ(history.SetText(c.history), 0) << c.history;
    EXPECT_EQ(qv::reshist::IsAllowedHistoryLocation(location, resource, history), c.allowed)
        << c.location << " for " << c.resource << ", history volume " << c.history;
  }
}

class HistoryStore : public ::testing::Test {
 protected:
  qv::testing::ScopedHome home_;
};

TEST_F(HistoryStore, AMoveCopiesEverythingAndLeavesTheSourceAsItWas) {
  const std::string from = home_.sub("a/DB/3"), to = home_.sub("b/DB/3");
  ASSERT_EQ(make_history(from, "[NT]PC1/C:", 40), 0u);
  // The expected count is read from the source and not fixed at 40, because the path table also
  // holds directories: files 0 to 39 use 7 DIR names and 21 pairs of DIR and SUB. It is read
  // before the snapshot below, so whatever opening the database does to its files is already in
  // it.
  const long entries = count_paths(from, "[NT]PC1/C:");
  ASSERT_GT(entries, 40) << "the files and their directories";
  const auto before = contents(from);
  ASSERT_EQ(first_code(CopyHistory(from, "[NT]PC1/C:", to, "")), 0u);
  EXPECT_EQ(count_paths(to, "[NT]PC1/C:"), entries);
  // contents() reads lock files too, so this fails if the copy leaves a new .lck behind in the
  // source.
  EXPECT_EQ(contents(from), before) << "the source is not touched";
  const auto copied = contents(to);
  for (const auto& [name, bytes] : before) {
    // Lock files need not be in the copy. The size test comes first because size() - 4 would wrap
    // around on a shorter name.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".lck") continue;
    ASSERT_TRUE(copied.count(name)) << name;
    EXPECT_EQ(copied.at(name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(StagingDirectory(to)));
  EXPECT_FALSE(copied.count("COMPLETE"));
}

TEST_F(HistoryStore, ATranslationGivesTheDatabaseTheNewNameWhereItIs) {
  const std::string dir = home_.sub("DB/5");
  ASSERT_EQ(make_history(dir, "[NT]OLD/C:", 25), 0u);
  const long entries = count_paths(dir, "[NT]OLD/C:");
  std::ofstream(dir + "/notes.txt") << "not the database's";
  // Source and target are one directory, so the renamed database has to take the place of the old
  // one under the same file names. The text file beside it shows that only the database's files
  // are replaced, not the directory.
  ASSERT_EQ(first_code(CopyHistory(dir, "[NT]OLD/C:", dir, "[NT]NEW/D:")), 0u);
  EXPECT_EQ(count_paths(dir, "[NT]NEW/D:"), entries);
  // -1 means that the database did not verify under this name or could not be read; 0 would mean
  // an empty one still answering to it.
  EXPECT_EQ(count_paths(dir, "[NT]OLD/C:"), -1) << "the old name is gone";
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
  EXPECT_FALSE(fs::exists(StagingDirectory(dir)));
}

TEST_F(HistoryStore, NothingIsWrittenWhenTheSourceIsNotUsable) {
  const std::string from = home_.sub("a"), to = home_.sub("b");
  ASSERT_EQ(make_history(from, "[NT]PC1/C:", 3), 0u);
  // Another resource's name; then a table file missing.
  EXPECT_EQ(first_code(CopyHistory(from, "[NT]PC9/C:", to, "")), DB_ERR_OTHER_RESOURCE);
  // The wrong name was tried while the source was whole. The next call gives the right name, so
  // only the missing table is left to make it fail.
  fs::remove(from + "/KHFS.KVB");
  EXPECT_NE(first_code(CopyHistory(from, "[NT]PC1/C:", to, "")), 0u);
  EXPECT_FALSE(fs::exists(to + "/KHNX.KVB"));
  EXPECT_FALSE(fs::exists(StagingDirectory(to)));
}

struct RecoverCase {
  const char* what;
  bool marked;        // the staging copy was finished and marked
  // directory_iterator promises no order, so which files these are is not fixed; recovery has to
  // cope with any choice.
  int installed;      // files already renamed into the target
  const char* names;  // the name the target must verify under afterwards
};

TEST_F(HistoryStore, RecoveryFinishesAMarkedCopyAndDropsAnUnmarkedOne) {
  const RecoverCase cases[] = {
      {"a copy stopped before its mark", false, 0, "[NT]OLD/C:"},
      {"a marked copy not yet installed", true, 0, "[NT]NEW/C:"},
      {"a marked copy installed half way", true, 3, "[NT]NEW/C:"},
  };
  int n = 0;
  for (const RecoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = home_.sub("case" + std::to_string(n++));
    const std::string stage = StagingDirectory(dir);
    ASSERT_EQ(make_history(dir, "[NT]OLD/C:", 12), 0u);
    ASSERT_EQ(make_history(stage, "[NT]NEW/C:", 12), 0u);
    // Both databases hold the same 12 files, so this one count fits whichever survives. It has to
    // be taken before the renames below mix the two sets of files in dir.
    const long entries = count_paths(dir, "[NT]OLD/C:");
    for (const auto& entry : fs::directory_iterator(stage))
      if (entry.path().extension() == ".lck") fs::remove(entry.path());
    // Builds by hand what a stopped copy leaves: STAGING in each case, COMPLETE only where the
    // copy had been finished.
    std::ofstream(stage + "/STAGING").close();
    if (c.marked) std::ofstream(stage + "/COMPLETE").close();
    int moved = 0;
    for (const auto& entry : fs::directory_iterator(stage)) {
      // Tested before the rename, so installed == 0 moves nothing. COMPLETE is passed over, which
      // leaves the half-installed copy still marked in its stage.
      if (moved == c.installed) break;
      if (entry.path().filename() == "COMPLETE") continue;
      fs::rename(entry.path(), fs::path(dir) / entry.path().filename());
      ++moved;
    }
    ASSERT_EQ(first_code(RecoverHistoryDirectory(dir)), 0u);
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(count_paths(dir, c.names), entries);
    EXPECT_EQ(first_code(RecoverHistoryDirectory(dir)), 0u) << "nothing left to do";
  }
}

TEST_F(HistoryStore, ADirectoryOfTheStagingNameThatIsNotOursIsLeftAlone) {
  const std::string dir = home_.sub("DB/8");
  ASSERT_EQ(make_history(dir, "[NT]OLD/C:", 4), 0u);
  const std::string theirs = StagingDirectory(dir);
  fs::create_directories(theirs + "/inner");
  // This directory has a COMPLETE file but no STAGING file, so the mark alone must not make
  // recovery install it. Recovery reports success with nothing done, while the copy has to fail
  // because the name it needs for staging is taken.
  std::ofstream(theirs + "/COMPLETE") << "someone's file";
  std::ofstream(theirs + "/inner/keep.txt") << "keep";
  EXPECT_EQ(first_code(RecoverHistoryDirectory(dir)), 0u);
  EXPECT_NE(first_code(CopyHistory(dir, "[NT]OLD/C:", dir, "[NT]NEW/C:")), 0u) << "refused";
  EXPECT_TRUE(fs::exists(theirs + "/inner/keep.txt"));
  EXPECT_TRUE(fs::exists(theirs + "/COMPLETE"));
  EXPECT_GT(count_paths(dir, "[NT]OLD/C:"), 0) << "the database is as it was";
  EXPECT_FALSE(fs::exists(dir + "/inner"));
}

}  // namespace
