// copy from a compressed install disk: the shared files land in the suite's
// program directory (a newer one stays), the catalog files are expanded into
// the temporary directory, and the installer on the disk is started in the
// program directory with its option, after which copy ends by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"
#include "platform/version/version_record.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

class CopyDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = home_.sub("disk") + "/";
    fs::create_directories(disk_);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu", 1);
    setenv("LSAN_OPTIONS", "suppressions=" QV_LSAN_SUPPRESSIONS, 1);
  }
  void Compressed(const std::string& name, const std::string& data) {
    std::string plain = disk_ + name;
    Write(plain, data);
    ASSERT_EQ(qv::testing::run({"mscompress", plain}, home_.sub("mscompress.log")), 0)
        << "mscompress (Debian package mscompress) is needed";
    std::string at = plain;
    at.back() = '@';
    fs::rename(plain + "_", at);
    fs::remove(plain);
  }
  qv::testing::ScopedHome home_;
  std::string disk_;
};

TEST_F(CopyDisk, InstallsFromACompressedDiskAndStartsTheInstaller) {
  Compressed("MFC30.DLL", Read(QV_FIXTURE_2_10));
  Compressed("MSVCRT20.DLL", Read(QV_FIXTURE_2_10));
  Compressed("CTL3D32.DLL", Read(QV_FIXTURE_2_10));
  std::string catalog(20000, 'c'), index(9000, 'i');
  Compressed("welkdat.rsf", catalog);
  Compressed("welkndx.rsf", index);
  Compressed("dunvar.exe", std::string(300, 'd'));
  std::string record = home_.sub("installer.record");
  Write(disk_ + "brennock.EXE", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > '" + record +
                                    ".part'\n"
                                    "mv '" +
                                    record + ".part' '" + record + "'\n");
  ::chmod((disk_ + "brennock.EXE").c_str(), 0755);
  fs::copy_file(QV_COPY, disk_ + "copy");
  ::chmod((disk_ + "copy").c_str(), 0755);

  // A newer runtime installed already, and catalog files of an earlier run.
  std::string programs = home_.sub("programs");
  fs::create_directories(programs);
  fs::copy_file(QV_FIXTURE_4_0, programs + "/MSVCRT20.DLL");
  Write(home_.sub("tmp/welkdat.rsf"), "old");

  ASSERT_EQ(qv::testing::run({disk_ + "copy"}, home_.sub("copy.log")), 0)
      << Read(home_.sub("copy.log"));

  EXPECT_EQ(Read(programs + "/MFC30.DLL"), Read(QV_FIXTURE_2_10));
  EXPECT_EQ(Read(programs + "/CTL3D32.DLL"), Read(QV_FIXTURE_2_10));
  EXPECT_EQ(Read(programs + "/MSVCRT20.DLL"), Read(QV_FIXTURE_4_0)) << "the newer copy stays";
  EXPECT_EQ(Read(home_.sub("tmp/welkdat.rsf")), catalog);
  EXPECT_EQ(Read(home_.sub("tmp/welkndx.rsf")), index);

  // The installer runs on alone: wait (bounded) for what it recorded.
  for (int i = 0; i < 200 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Read(record), disk_ + "brennock.EXE\n/dunvar.exe\n" + programs + "\n");
}

// What copy judges on a real disk: the suite's own libraries and copy itself
// carry their version record.
TEST(SuiteVersions, TheSuitesFilesCarryTheirVersion) {
  for (const char* path : {QV_KESTRIN, QV_VENMARCH, QV_OSKELBY, QV_COPY}) {
    auto info = qv::version::ReadVersionRecord(path);
    ASSERT_TRUE(info) << path;
    EXPECT_EQ(info->file_version_ms, 0x00040000u) << path;
    EXPECT_EQ(info->file_version_ls, 0x00020000u) << path;
  }
  EXPECT_EQ(qv::version::ReadVersionRecord(QV_COPY)->file_type, qv::version::kFileTypeProgram);
  EXPECT_EQ(qv::version::ReadVersionRecord(QV_KESTRIN)->file_type, qv::version::kFileTypeLibrary);
}

}  // namespace
