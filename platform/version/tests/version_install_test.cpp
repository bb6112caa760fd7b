// Finding and installing shared files: the judgements of VerInstallFileA over
// stamped files, plain and compressed sources, files in use and read-only
// files; VerFindFileA's directories.
#include "platform/version/version_install.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/file_mapper.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for whole-file comparison. A file that cannot be opened reads
// as an empty string, so the judging test may call this when nothing is installed yet.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Plays an install from a source directory, disk_, into system_, both under the scoped home. gtest
// builds a new fixture object for every test, so SetUp runs again before each one.
class VersionInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = home_.sub("disk");
    system_ = home_.sub("system");
    fs::create_directories(disk_);
    fs::create_directories(system_);
  }
  // copy_file without an overwrite option throws when the name already exists, so a test that
  // stages the same source name twice must remove the first copy.
  void OnDisk(const std::string& name, const char* fixture) {
    fs::copy_file(fixture, disk_ + "/" + name);
  }
  // Overwriting is allowed here so that a test can swap the installed version midway.
  void Installed(const std::string& name, const char* fixture) {
    fs::copy_file(fixture, system_ + "/" + name, fs::copy_options::overwrite_existing);
  }
  // Passes system_ both as the destination and as the directory of the current copy. The output
  // for a temporary's name must stay empty whatever the result; that check is not fatal, so the
  // caller still gets the code to judge.
  std::uint32_t Install(const std::string& source, const std::string& target,
                        std::uint32_t flags = 0) {
    std::string temp;
    std::uint32_t r = VerInstallFileA(flags, source, target, disk_, system_, system_, &temp);
    EXPECT_TRUE(temp.empty());
    return r;
  }
  // Takes a leading dot as the mark of a leftover work file. directory_iterator skips the "." and
  // ".." entries, so an empty directory passes.
  bool NoTemporaries() const {
    for (const auto& e : fs::directory_iterator(system_))
      if (e.path().filename().string()[0] == '.') return false;
    return true;
  }
  qv::testing::ScopedHome home_;
  std::string disk_, system_;
};

// Versions must compare as numbers: 2.10 is newer than 2.9, though as text "2.10" sorts first.
// Results are bit sets compared whole, so the case with a program installed needs its three bits
// together and no others.
TEST_F(VersionInstall, JudgesTheInstalledCopy) {
  struct Case {
    const char* what;
    const char* installed;  // nullptr: none
    const char* source;
    std::uint32_t flags;
    std::uint32_t want;
    // True when the installed file must end up with the source's bytes, false when it must keep
    // what it had.
    bool replaced;
  } cases[] = {
      {"nothing installed", nullptr, QV_FIXTURE_2_10_0_0, 0, 0, true},
      {"older installed", QV_FIXTURE_2_9_0_0, QV_FIXTURE_2_10_0_0, 0, 0, true},
      {"same version installed", QV_FIXTURE_2_10_0_0, QV_FIXTURE_2_10_0_0, 0, 0, true},
      {"newer installed", QV_FIXTURE_4_0_2_0, QV_FIXTURE_2_10_0_0, 0, VIF_SRCOLD, false},
      {"newer installed, forced", QV_FIXTURE_4_0_2_0, QV_FIXTURE_2_10_0_0, VIFF_FORCEINSTALL, 0,
       true},
      {"a program installed", QV_FIXTURE_PROGRAM, QV_FIXTURE_2_10_0_0, 0,
       VIF_DIFFTYPE | VIF_MISMATCH | VIF_SRCOLD, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(system_);
    fs::create_directories(system_);
    // OnDisk refuses to overwrite, so the previous case's source has to go first.
    fs::remove(disk_ + "/MFC30.DLL");
    OnDisk("MFC30.DLL", c.source);
    if (c.installed) Installed("MFC30.DLL", c.installed);
    std::string before = Read(system_ + "/MFC30.DLL");
    EXPECT_EQ(Install("MFC30.DLL", "MFC30.DLL", c.flags), c.want) << c.what;
    EXPECT_EQ(Read(system_ + "/MFC30.DLL"), c.replaced ? Read(c.source) : before) << c.what;
    EXPECT_TRUE(NoTemporaries()) << c.what;
  }
}

TEST_F(VersionInstall, ExpandsACompressedSourceAndJudgesTheExpandedCopy) {
  std::string plain = disk_ + "/CTL3D32.DLL";
  fs::copy_file(QV_FIXTURE_2_10_0_0, plain);
  // run gives -1 when the program cannot be started or is still running after about 30 seconds, so
  // a missing tool stops the test here.
  ASSERT_EQ(qv::testing::run({"mscompress", plain}, home_.sub("mscompress.log")), 0)
      << "mscompress (Debian package mscompress) is needed";
  // The tool's output, CTL3D32.DLL_, takes the name the install is asked for. The plain file is
  // then removed, so the expanded bytes can come only from the compressed one.
  fs::rename(plain + "_", disk_ + "/CTL3D32.DL@");
  fs::remove(plain);
  Installed("CTL3D32.DLL", QV_FIXTURE_2_9_0_0);
  EXPECT_EQ(Install("CTL3D32.DL@", "CTL3D32.DLL"), 0u);
  EXPECT_EQ(Read(system_ + "/CTL3D32.DLL"), Read(QV_FIXTURE_2_10_0_0));
  // A newer one installed wins over the expanded copy.
  Installed("CTL3D32.DLL", QV_FIXTURE_4_0_2_0);
  EXPECT_EQ(Install("CTL3D32.DL@", "CTL3D32.DLL"), VIF_SRCOLD);
  // A compressed source cut short is an unreadable source; the installed copy stays.
  std::string whole = Read(disk_ + "/CTL3D32.DL@");
  // The whole file was read beforehand because opening the stream truncates it. The temporary
  // stream closes at the end of this statement, so the half file is on disk before the install
  // reads it.
  std::ofstream(disk_ + "/CTL3D32.DL@", std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_EQ(Install("CTL3D32.DL@", "CTL3D32.DLL", VIFF_FORCEINSTALL), VIF_CANNOTREADSRC);
  EXPECT_EQ(Read(system_ + "/CTL3D32.DLL"), Read(QV_FIXTURE_4_0_2_0));
  EXPECT_TRUE(NoTemporaries());
}

TEST_F(VersionInstall, InUseAndReadOnlyCopiesAreNotReplaced) {
  OnDisk("MSVCRT20.DLL", QV_FIXTURE_2_10_0_0);
  Installed("MSVCRT20.DLL", QV_FIXTURE_2_9_0_0);
  {
    // The child's mapping is needed only inside this block; the installs after it expect the file
    // to be free again.
    qv::testing::FileMapper child(system_ + "/MSVCRT20.DLL");
    ASSERT_TRUE(child.mapped());
    EXPECT_EQ(Install("MSVCRT20.DLL", "MSVCRT20.DLL"), VIF_FILEINUSE);
    // The child's mapping shows up with false and not with true, which leaves out other processes.
    // VerFindFileA below does not report it either.
    EXPECT_TRUE(qv::version::IsFileMapped(system_ + "/MSVCRT20.DLL", false));
    EXPECT_FALSE(qv::version::IsFileMapped(system_ + "/MSVCRT20.DLL", true));
    std::string cur, dest;
    EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MSVCRT20.DLL", system_, system_, &cur, &dest), 0u)
        << "another process's mapping is the install's to find";
  }
  EXPECT_EQ(Read(system_ + "/MSVCRT20.DLL"), Read(QV_FIXTURE_2_9_0_0));
  ::chmod((system_ + "/MSVCRT20.DLL").c_str(), 0444);
  // The source is 2.10 against an installed 2.9, so the version is no obstacle and the file's mode
  // alone decides. Once ClearReadOnly has run, the same call succeeds.
  EXPECT_EQ(Install("MSVCRT20.DLL", "MSVCRT20.DLL"), VIF_WRITEPROT);
  ASSERT_TRUE(qv::version::ClearReadOnly(system_ + "/MSVCRT20.DLL"));
  EXPECT_EQ(Install("MSVCRT20.DLL", "MSVCRT20.DLL"), 0u);
  EXPECT_EQ(Read(system_ + "/MSVCRT20.DLL"), Read(QV_FIXTURE_2_10_0_0));
  EXPECT_TRUE(NoTemporaries());
}

TEST_F(VersionInstall, SourceAndDestinationErrors) {
  EXPECT_EQ(Install("MISSING.DLL", "MISSING.DLL"), VIF_CANNOTREADSRC);
  OnDisk("MFC30.DLL", QV_FIXTURE_2_10_0_0);
  std::string temp;
  // Called directly because Install fixes the destination to system_, while this case needs a
  // directory that does not exist.
  EXPECT_EQ(VerInstallFileA(0, "MFC30.DLL", "MFC30.DLL", disk_, system_ + "/missing", "", &temp),
            VIF_CANNOTCREATE);
}

TEST_F(VersionInstall, FindsWhereAFileIsAndWhereItGoes) {
  std::string app = home_.sub("app");
  fs::create_directories(app);
  // Starts non-empty so that the check below proves the call clears it when the file is found
  // nowhere.
  std::string cur = "x", dest;
  EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MFC30.DLL", system_, app, &cur, &dest), 0u);
  EXPECT_EQ(cur, "");
  EXPECT_EQ(dest, system_);
  // Without the shared-file flag the destination is the application's directory instead of the
  // system one.
  EXPECT_EQ(VerFindFileA(0, "MFC30.DLL", system_, app, &cur, &dest), 0u);
  EXPECT_EQ(dest, app);
  fs::copy_file(QV_FIXTURE_2_9_0_0, app + "/MFC30.DLL");
  // The file is found in app, but a shared file belongs in system_, hence the flag for a current
  // copy outside its destination.
  EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MFC30.DLL", system_, app, &cur, &dest), VFF_CURNODEST);
  EXPECT_EQ(cur, app);
  Installed("MFC30.DLL", QV_FIXTURE_2_9_0_0);
  // Both directories now hold a copy and the system one is reported. The trailing slash passed in
  // must not appear in the result.
  EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MFC30.DLL", system_ + "/", app, &cur, &dest), 0u);
  EXPECT_EQ(cur, system_);
  // Masked because other result bits may be set along with this one.
  EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MFC30.DLL", std::string(300, 'd'), app, &cur, &dest) &
                VFF_BUFFTOOSMALL,
            VFF_BUFFTOOSMALL);
  // Mapped by the caller itself.
  int fd = ::open((system_ + "/MFC30.DLL").c_str(), O_RDONLY);
  // This mapping belongs to the test process itself, so VerFindFileA reports the file in use,
  // unlike the child's mapping in the earlier test.
  void* m = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(m, MAP_FAILED);
  EXPECT_EQ(VerFindFileA(VFFF_ISSHAREDFILE, "MFC30.DLL", system_, app, &cur, &dest), VFF_FILEINUSE);
  ::munmap(m, 4096);
  ::close(fd);
}

TEST_F(VersionInstall, VersionQueriesAndTheSystemDirectory) {
  EXPECT_EQ(GetFileVersionInfoSizeA(QV_FIXTURE_2_10_0_0), qv::version::kRecordSize);
  EXPECT_EQ(GetFileVersionInfoSizeA(home_.sub("nothing")), 0u);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(GetFileVersionInfoA(QV_FIXTURE_2_10_0_0, &data));
  qv::version::FixedFileInfo info;
  ASSERT_TRUE(VerQueryValueA(data, "\\", &info));
  // The major number sits in the high 16 bits and the minor in the low: 0x0002 is 2 and 0x000A is
  // 10, giving 2.10.
  EXPECT_EQ(info.file_version_ms, 0x0002000Au);
  EXPECT_FALSE(VerQueryValueA(data, "\\StringFileInfo", &info));

  EXPECT_EQ(qv::version::SystemDirectory(), home_.sub("programs"));
  fs::create_directories(home_.sub("config"));
  // Written after the first query, so the second must read the setting afresh. The expected path
  // also shows that the blanks around the equals sign and the trailing slash are dropped.
  std::ofstream(home_.sub("config/install.ini")) << "[Directories]\nPrograms = /opt/qv/bin/\n";
  EXPECT_EQ(qv::version::SystemDirectory(), "/opt/qv/bin");
}

}  // namespace
