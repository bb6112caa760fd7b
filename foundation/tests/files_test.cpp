/*
 * Exercises the file helpers on real directories below a scoped home: temporary files, making and
 * removing directory paths, copying, and turning a relative path absolute. PathPtr supplies the
 * PATH objects, and the Files fixture supplies the directories. Besides the effect on disk, the
 * tests check what a call leaves in the caller's PATH, since some helpers change it on purpose and
 * others must put it back. Failures are checked through the order of codes in the returned error
 * chain.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>

#include "foundation/tests/chain_holder.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/path.h"
#include "platform/os/share_file.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;

namespace {

using qv::testing::Err;

// Holds a PATH for one scope and deletes it at the end. Text that starts with a slash needs the
// other name space, which is chosen before the text is set; drive paths such as "C:\DATA" keep the
// default. A failed set is reported with EXPECT_EQ because gtest's fatal assertions can't be used
// in a constructor.
struct PathPtr {
  PATH* p;
  explicit PathPtr(const std::string& text) : p(PATH_New(1024)) {
    if (!text.empty() && text.front() == '/') PATH_SetNameSpace(p, 2);
    EXPECT_EQ(PATH_SetText(p, text.c_str()), 0) << text;
  }
  ~PathPtr() { PATH_Delete(p); }
  std::string text() const { return qv::path_full_text(p); }
};

void touch(const std::string& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

// A file that can't be opened reads as an empty string, so comparisons against real content also
// prove that the file exists.
std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Files : public ::testing::Test {
 protected:
  // Creates missing parents as well, and may be called again for a directory that is already
  // there.
  std::string dir(const std::string& rel) {
    fs::create_directories(home.sub(rel));
    return home.sub(rel);
  }
  qv::testing::ScopedHome home;
};

// TMP00000 to TMP00004 are taken, so the first call must give 5. Success appends the new name to
// the caller's PATH, which is why each call starts from a fresh PathPtr.
TEST_F(Files, TempFileTakesTheFirstFreeNumber) {
  std::string d = dir("t");
  for (int i = 0; i < 5; ++i) touch(d + "/TMP0000" + std::to_string(i));
  PathPtr p(d);
  ASSERT_EQ(XJCLIB_CreateTempFile(p.p), 0);
  EXPECT_EQ(p.text(), d + "/TMP00005");
  struct stat st;
  ASSERT_EQ(::stat((d + "/TMP00005").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  PathPtr q(d);
  ASSERT_EQ(XJCLIB_CreateTempFileExt(q.p, "dat"), 0);
  // The extension is part of the name tested, so numbering starts at 0 again: TMP00000.dat is free
  // although TMP00000 is not.
  EXPECT_EQ(q.text(), d + "/TMP00000.dat");

  // An extension is taken whole, however long.
  const std::string ext(60, 'e');
  PathPtr x(d);
  ASSERT_EQ(XJCLIB_CreateTempFileExt(x.p, ext.c_str()), 0);
  EXPECT_EQ(x.text(), d + "/TMP00000." + ext);

  // The descriptor form hands over the file it created.
  PathPtr r(d);
  int fd = -1;
  // The caller owns the descriptor and must close it. The number is 6, because the first call of
  // this test took 5.
  ASSERT_EQ(qv::create_temp_file(r.p, nullptr, &fd), 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  EXPECT_EQ(read(d + "/TMP00006"), "abc");
}

// A plain file, a missing directory and an empty path all give -1; the directory is not created on
// demand.
TEST_F(Files, TempFileRefusesWhatIsNoDirectory) {
  std::string d = dir("t");
  touch(d + "/plain");
  for (const std::string& bad : {d + "/plain", d + "/missing"}) {
    PathPtr p(bad);
    EXPECT_EQ(XJCLIB_CreateTempFile(p.p), -1) << bad;
  }
  PATH* empty = PATH_New(1024);
  EXPECT_EQ(XJCLIB_CreateTempFile(empty), -1);
  PATH_Delete(empty);
}

TEST_F(Files, MakeDirectoryPath) {
  std::string base = dir("m");
  PathPtr deep(base + "/a/b");
  ASSERT_TRUE(Err(XJCLIB_MakeDirectoryPath(deep.p)).ok());
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_EQ(deep.text(), base + "/a/b");

  // A directory that already exists is an error with two codes, the general one first and the
  // reason second. A plain file in its place, below, gives the reason alone.
  Err again(XJCLIB_MakeDirectoryPath(deep.p));
  EXPECT_EQ(again.first(), XJCLIB_ERR_MAKE_DIR);
  EXPECT_EQ(again.second(), XJCLIB_ERR_EXISTS);

  touch(base + "/f");
  PathPtr file(base + "/f");
  Err on_file(XJCLIB_MakeDirectoryPath(file.p));
  EXPECT_EQ(on_file.first(), XJCLIB_ERR_EXISTS);
  EXPECT_EQ(on_file.second(), 0u);

  PathPtr blocked(base + "/f/x/y");
  Err fails(XJCLIB_MakeDirectoryPath(blocked.p));
  EXPECT_TRUE(fails.has(XJCLIB_ERR_MAKE_DIR));
  // The path reads the same after a failure, although the helper cuts components while it works.
  EXPECT_EQ(blocked.text(), base + "/f/x/y");
}

// The helpers restore only what they cut themselves: a component the caller
// had cut stays cut.
TEST_F(Files, CallersCutsStayCut) {
  std::string base = dir("k");
  PathPtr p(base + "/a/b/c");
  ASSERT_NE(PATH_CutLast(p.p, nullptr), nullptr);
  ASSERT_TRUE(Err(XJCLIB_MakeDirectoryPath(p.p)).ok());
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_FALSE(fs::exists(base + "/a/b/c"));
  EXPECT_EQ(p.text(), base + "/a/b");
  // Only the caller's own cut is left to undo, so one restore brings back "c" and nothing else.
  ASSERT_NE(PATH_RestoreNext(p.p), nullptr);
  EXPECT_EQ(p.text(), base + "/a/b/c");

  std::string src = base + "/src";
  touch(src);
  PathPtr s(src), t(base + "/none/x/y");
  ASSERT_NE(PATH_CutLast(t.p, nullptr), nullptr);
  Err e(XJCLIB_CopyFile(s.p, t.p));
  // With "y" cut off, the target is none/x, whose parent "none" does not exist.
  EXPECT_EQ(e.first(), XJCLIB_ERR_NO_TARGET_DIR);
  EXPECT_EQ(t.text(), base + "/none/x");
}

TEST_F(Files, MakeDirectoryPathOnADrive) {
  std::string root = dir("drive_c");
  // The drive letter must be mapped before the path is used; C:\DATA\LOGS then lands in DATA/LOGS
  // below that root.
  ASSERT_TRUE(qv::settings::set_drive_root(qv::settings::local_machine_name(), 'C', root));
  PathPtr p("C:\\DATA\\LOGS");
  ASSERT_TRUE(Err(XJCLIB_MakeDirectoryPath(p.p)).ok());
  EXPECT_TRUE(fs::is_directory(root + "/DATA/LOGS"));
  EXPECT_EQ(p.text(), "C:\\DATA\\LOGS");
}

// Directories go from the innermost outwards: c and b are removed, and a stays because it holds
// "keep". Unlike the making of a path, this leaves the PATH shortened, naming the directory that
// stayed.
TEST_F(Files, RemoveDirectoryPathStopsAtTheFirstThatStays) {
  std::string base = dir("r/a/b/c");
  touch(home.sub("r/a/keep"));
  PathPtr p(base);
  XJCLIB_RemoveDirectoryPath(p.p);
  EXPECT_FALSE(fs::exists(home.sub("r/a/b")));
  EXPECT_TRUE(fs::exists(home.sub("r/a/keep")));
  EXPECT_EQ(p.text(), home.sub("r/a"));
}

TEST_F(Files, CopyIntoADirectoryKeepsTheTargetPath) {
  std::string src = dir("src") + "/data.bin";
  touch(src, std::string(100000, 'q'));
  // The first entry is the access time and the second the modification time; the copy must carry
  // over the second.
  struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), old, 0), 0);
  std::string dst = dir("dst");
  PathPtr s(src), t(dst);
  ASSERT_TRUE(Err(XJCLIB_CopyFile(s.p, t.p)).ok());
  EXPECT_EQ(t.text(), dst);
  EXPECT_EQ(read(dst + "/data.bin"), std::string(100000, 'q'));
  struct stat st;
  ASSERT_EQ(::stat((dst + "/data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000000);

  // A target that does not exist but whose parent does is taken as the new file's name, not as a
  // directory.
  PathPtr named(dst + "/other.bin");
  ASSERT_TRUE(Err(XJCLIB_CopyFile(s.p, named.p)).ok());
  EXPECT_EQ(read(dst + "/other.bin").size(), 100000u);
}

TEST_F(Files, CopyFailuresNameTheFileAndLeaveNothing) {
  std::string src = dir("src") + "/a";
  touch(src, "content");
  PathPtr s(src);
  PathPtr no_parent(home.sub("none/x"));
  Err e1(XJCLIB_CopyFile(s.p, no_parent.p));
  EXPECT_EQ(e1.first(), XJCLIB_ERR_NO_TARGET_DIR);
  EXPECT_EQ(no_parent.text(), home.sub("none/x"));

  PathPtr missing(home.sub("src/nothing"));
  PathPtr t(dir("dst") + "/b");
  Err e2(XJCLIB_CopyFile(missing.p, t.p));
  // Here the system's error leads the chain and the step that failed comes second. The missing
  // source must not leave an empty target behind.
  EXPECT_EQ(e2.first(), EH_ErrnoCode(ENOENT));
  EXPECT_EQ(e2.second(), XJCLIB_ERR_OPEN_SOURCE);
  EXPECT_FALSE(fs::exists(home.sub("dst/b")));

  // A copy onto the source itself is refused and leaves it whole.
  PathPtr same(src);
  Err e3(XJCLIB_CopyFile(s.p, same.p));
  EXPECT_EQ(e3.second(), XJCLIB_ERR_CREATE_TARGET);
  EXPECT_EQ(read(src), "content");
}

TEST_F(Files, ACopyOntoAFileAnotherHoldsIsRefusedAndLeavesItWhole) {
  std::string src = dir("src") + "/a";
  touch(src, "new content");
  std::string dst = dir("dst") + "/a";
  touch(dst, "held content");
  qv::os::ShareFile holder;
  // Even a reader that denies nothing to others blocks the replacement of the file. The same copy
  // succeeds once the holder has closed, so the refusal comes from the open file alone.
  ASSERT_EQ(holder.open(dst, qv::os::ShareAccess::Read, qv::os::ShareMode::DenyNone), 0);
  PathPtr s(src);
  PathPtr t(dst);
  Err e(XJCLIB_CopyFile(s.p, t.p));
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(qv::eh_has_sharing_violation(e.e));
  EXPECT_EQ(e.second(), XJCLIB_ERR_CREATE_TARGET);
  EXPECT_EQ(read(dst), "held content");
  holder.close();
  ASSERT_TRUE(Err(XJCLIB_CopyFile(s.p, t.p)).ok());
  EXPECT_EQ(read(dst), "new content");
  // Nothing of the copy stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.sub("dst")), fs::directory_iterator()), 1);
}

// The current directory is joined to the relative name with a backslash, even though the directory
// itself contains forward slashes.
TEST_F(Files, MakeAbsolute) {
  PATH* p = PATH_New(1024);
  ASSERT_EQ(PATH_SetText(p, "rel"), 0);
  PATH_MakeAbsolute(p);
  char cwd[1025];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(PATH_GetPathText(p)), std::string(cwd) + "\\rel");
  PATH_Delete(p);
}

}  // namespace
