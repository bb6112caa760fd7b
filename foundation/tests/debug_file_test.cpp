/*
 * Checks how error records reserve, keep and remove the files tied to them, on a real file system
 * below a scoped home directory. A record made by EH_NewWithDebugFile holds a path and an open
 * descriptor, and EH_Delete decides from the record's flags whether the file goes too. Other tests
 * steer the choice of directory through a hook and TMPDIR, and check the fallbacks when a
 * candidate is refused.
 */
#include "foundation/debug_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "foundation/files.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed
// conversion is reported and the string is still returned.
std::string file_of(const PATH* p) {
  std::string out;
  EXPECT_EQ(qv::path_to_linux(p, &out), 0);
  return out;
}

// Reserving creates the file at once, empty and open to its owner only. The number in the name
// rises while the earlier file exists.
TEST(DebugFile, ReservedInTheTemporaryDirectoryAndRemovedWithTheRecord) {
  qv::testing::ScopedHome home;
  ERRREC* r = EH_NewWithDebugFile(0x1A0003, nullptr, "%s", "detail");
  ASSERT_NE(r->debugFile, nullptr);
  EXPECT_EQ(r->keepDebugFile, 0);
  EXPECT_EQ(r->code, 0x1A0003u);
  std::string path = file_of(r->debugFile);
  EXPECT_EQ(path, home.sub("tmp/TMP00000"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ERRREC* second = EH_NewWithDebugFile(1, nullptr, nullptr);
  EXPECT_EQ(file_of(second->debugFile), home.sub("tmp/TMP00001"));
  // The second record now belongs to the chain, so the single delete below has to remove both
  // files.
  EH_Append(&r, second);
  EH_Delete(r);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home.sub("tmp/TMP00001")));
}

TEST(DebugFile, AFileAlreadyGoneOrKeptIsNoFailure) {
  qv::testing::ScopedHome home;
  ERRREC* gone = EH_NewWithDebugFile(2, nullptr, nullptr);
  fs::remove(file_of(gone->debugFile));
  EH_Delete(gone);

  ERRREC* kept = EH_NewWithDebugFile(3, nullptr, nullptr);
  std::string path = file_of(kept->debugFile);
  kept->keepDebugFile = 1;
  EH_Delete(kept);
  EXPECT_TRUE(fs::exists(path));
}

// Names a directory through the hook and expects it to win over the temporary directory.
TEST(DebugFile, TheErrorManagersDirectoryComesFirst) {
  qv::testing::ScopedHome home;
  // Static, because the lambda captures nothing and can reach only variables of static storage.
  static std::string where;
  where = home.sub("install");
  fs::create_directories(where);
  auto old = qv::eh_set_debug_directory_hook([](std::string* dir) {
    *dir = where;
    return true;
  });
  ERRREC* r = EH_NewWithDebugFile(4, nullptr, nullptr);
  EXPECT_EQ(file_of(r->debugFile), where + "/TMP00000");
  EH_Delete(r);
  // A hook that names the root or the working directory is not followed.
  for (const char* bad : {"/", "."}) {
    static const char* named;
    named = bad;
    qv::eh_set_debug_directory_hook([](std::string* dir) {
      *dir = named;
      return true;
    });
    EXPECT_EQ(qv::debug_file_directory(), home.sub("tmp")) << bad;
  }
  // The previous hook has to come back, as it is global and would otherwise affect later tests.
  qv::eh_set_debug_directory_hook(old);

  // A directory that cannot hold the file leaves the record without one.
  setenv("TMPDIR", home.sub("missing").c_str(), 1);
  // A missing directory must not cost the error itself: the record still arrives with its code,
  // only without a file.
  ERRREC* none = EH_NewWithDebugFile(5, nullptr, nullptr);
  EXPECT_EQ(none->debugFile, nullptr);
  EXPECT_EQ(none->code, 5u);
  EH_Delete(none);
}

// Each spelling leads to the root, one of them through a symbolic link, so comparing the text with
// "/" would not be enough.
TEST(DebugFile, TheRootDirectoryInAnySpellingIsRefused) {
  qv::testing::ScopedHome home;
  static std::string named;
  const std::string link = home.sub("to-root");
  fs::create_directory_symlink("/", link);
  auto old = qv::eh_set_debug_directory_hook([](std::string* dir) {
    *dir = named;
    return true;
  });
  for (const std::string& bad : {std::string("/."), std::string("/.."), std::string("/./"),
                                 std::string("/tmp/.."), std::string("//"), link}) {
    named = bad;
    EXPECT_FALSE(qv::is_private_directory(bad)) << bad;
    EXPECT_EQ(qv::debug_file_directory(), home.sub("tmp")) << bad;
    setenv("TMPDIR", bad.c_str(), 1);
    EXPECT_EQ(qv::temp_directory(), "/tmp") << bad;
    // The next round expects the fallback to home's tmp again, so TMPDIR must not keep the refused
    // value.
    setenv("TMPDIR", home.sub("tmp").c_str(), 1);
  }
  // The counterpart: a path with ".." that leads to the home directory is accepted, so the target
  // decides and not the spelling.
  EXPECT_TRUE(qv::is_private_directory(home.sub("tmp/..")));
  qv::eh_set_debug_directory_hook(old);
}

TEST(DebugFile, ReportsReadTheReservedFileNotWhatLaterTakesItsName) {
  qv::testing::ScopedHome home;
  ERRREC* r = EH_NewWithDebugFile(8, nullptr, nullptr);
  ASSERT_NE(r->debugFile, nullptr);
  ASSERT_GE(r->debugFd, 0);
  ASSERT_EQ(::write(r->debugFd, "mine", 4), 4);
  const std::string path = file_of(r->debugFile);
  fs::rename(path, path + ".moved");
  std::ofstream(path) << "planted";
  char buffer[16] = {};
  // The descriptor stays with the file it was opened on, even after the rename. pread starts at
  // offset 0, whereas a plain read would continue behind the four bytes just written.
  ASSERT_EQ(::pread(r->debugFd, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "mine");
  EH_Delete(r);
}

// The last argument of EH_AttachFile decides whether deleting the record deletes the file. A new
// record has the flag at 1, but without an attachment there is nothing to delete.
TEST(Attachment, DeletedOnlyWhenAsked) {
  qv::testing::ScopedHome home;
  std::string log = home.sub("job.log"), keep = home.sub("keep.log");
  std::ofstream(log) << "line\n";
  std::ofstream(keep) << "line\n";
  ERRREC* r = EH_New(6, nullptr, nullptr);
  EXPECT_EQ(r->attachment, nullptr);
  EXPECT_EQ(r->deleteAttachment, 1);
  ASSERT_EQ(EH_AttachFile(r, log.c_str(), 1), 0);
  EH_Delete(r);
  EXPECT_FALSE(fs::exists(log));

  r = EH_New(7, nullptr, nullptr);
  ASSERT_EQ(EH_AttachFile(r, keep.c_str(), 0), 0);
  EXPECT_EQ(file_of(r->attachment), keep);
  EH_Delete(r);
  EXPECT_TRUE(fs::exists(keep));
}

}  // namespace
