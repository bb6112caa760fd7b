// The copier's work over real install disks that each test builds: plain and
// compressed (with mscompress, an independent SZDD compressor), with stamped
// libraries of known versions, against the program's own string table. The
// host records the message boxes that the program would show.
#include "installer/install_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/gui/resource_module.h"
#include "platform/testing/file_mapper.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"

extern "C" {
// The resource module is linked in as a byte array with a separate size; the two together give the
// range that RecordingHost copies.
extern const std::uint8_t qv_resource_module[];
extern const std::uint32_t qv_resource_module_size;
}

namespace {

namespace fs = std::filesystem;
using namespace qv::installer;

// A file that cannot be opened reads as an empty string, so the tests ask fs::exists where the
// absence of a file matters.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream is a temporary, so the data is flushed and the file
// closed before the next statement, such as the compressor's run, looks at it.
void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct Box {
  std::string text, caption;
  unsigned flags;
};

// Answers string requests from the real resources but only records the message boxes, so no test
// waits for an operator and the boxes can be compared in the order they came.
class RecordingHost : public CopyHost {
 public:
  RecordingHost() {
    std::string error;
    // When the module cannot be read, module_ stays null and String answers nullopt for every id.
    module_ = qv::gui::ResourceModule::FromBlob(
        std::vector<std::uint8_t>(qv_resource_module, qv_resource_module + qv_resource_module_size),
        &error);
  }
  std::optional<std::string> String(std::uint16_t id) const override {
    return module_ ? module_->LoadString(id) : std::nullopt;
  }
  void Message(const std::string& text, const std::string& caption, unsigned flags) override {
    boxes.push_back({text, caption, flags});
  }
  std::vector<Box> boxes;

 private:
  std::unique_ptr<qv::gui::ResourceModule> module_;
};

// The catalog's texts: larger than mscompress's smallest input, and
// compressible, so that the copy really runs through the expansion.
std::string CatalogData(char seed) {
  // For 'a' this is 5000 times a, the word catalog and 300 times b, 5307 bytes in all. The two
  // catalog files get different seeds, so a mix-up between them would show.
  return std::string(5000, seed) + "catalog" + std::string(300, seed + 1);
}

class InstallSteps : public ::testing::Test {
 protected:
  // The slashes at the end are needed: file names are appended to these paths without a separator.
  void SetUp() override {
    disk_ = home_.sub("disk") + "/";
    system_ = home_.sub("programs") + "/";
    temp_ = home_.sub("tmp") + "/";
    fs::create_directories(disk_);
    fs::create_directories(system_);
  }
  // A disk with the three system files (version 2.10), the two catalog
  // files and, when asked, the installer's option file.
  void MakeDisk(bool compressed, bool option_file = true) {
    // The three libraries have the same contents; only their names tell them apart, and the
    // version on the disk is 2.10 throughout.
    Put("MFC30.DLL", Read(QV_FIXTURE_2_10), compressed);
    Put("MSVCRT20.DLL", Read(QV_FIXTURE_2_10), compressed);
    Put("CTL3D32.DLL", Read(QV_FIXTURE_2_10), compressed);
    Put("welkdat.rsf", CatalogData('a'), compressed);
    Put("welkndx.rsf", CatalogData('x'), compressed);
    if (option_file)
      Put("dunvar.exe", "the installer's helper " + std::string(100, 'h'), compressed);
  }
  // For a compressed disk, welkdat.rsf is written plain, compressed to welkdat.rsf_ and renamed to
  // welkdat.rs@. The plain file must then go, because the disk check prefers it when both forms
  // are there.
  void Put(const std::string& name, const std::string& data, bool compressed) {
    std::string plain = disk_ + name;
    Write(plain, data);
    if (!compressed) return;
    // A failed ASSERT leaves only this helper; the calling test runs on with the plain file still
    // on the disk.
    ASSERT_EQ(qv::testing::run({"mscompress", plain}, home_.sub("mscompress.log")), 0)
        << "mscompress (Debian package mscompress) is needed";
    fs::rename(plain + "_", CompressedName(plain));
    fs::remove(plain);
  }
  // Puts a library of a known version where an earlier installation would have left it.
  void Installed(const std::string& name, const char* fixture) {
    fs::copy_file(fixture, system_ + name, fs::copy_options::overwrite_existing);
  }
  // Needs a filled disk: on an empty one the check fails and leaves a box in host_.
  InstallDisk Disk() {
    InstallDisk disk;
    EXPECT_TRUE(CheckInstallDisk(host_, disk_, &disk));
    return disk;
  }
  qv::testing::ScopedHome home_;  // TMPDIR is its tmp/
  RecordingHost host_;
  std::string disk_, system_, temp_;
};

TEST_F(InstallSteps, TheStringTableIsTheProgramsOwn) {
  // The blank at the end belongs to the string. The installer's command line therefore has two
  // blanks before its option, while the program path has none.
  EXPECT_EQ(host_.String(ids::kInstallerName), "brennock.EXE ");
  EXPECT_EQ(FileList(host_, ids::kSystemFiles),
            (std::vector<std::string>{"MFC30.DLL", "MSVCRT20.DLL", "CTL3D32.DLL"}));
  EXPECT_EQ(FileList(host_, ids::kCatalogFiles),
            (std::vector<std::string>{"welkdat.rsf", "welkndx.rsf"}));
  // The text starts with a line break because it is joined to a message as its second line, as in
  // the boxes for files in use.
  EXPECT_EQ(FormatMessageText(*host_.String(ids::kFileAndCode), {"A.DLL", "80"}),
            "\nFile: A.DLL Error code = 80");
  EXPECT_EQ(DirectoryOfProgram("/media/disk/copy"), "/media/disk/");
  // A program path without a slash gives no directory at all.
  EXPECT_EQ(DirectoryOfProgram("copy"), "");
}

TEST_F(InstallSteps, TheDiskCheckDecidesTheFormOfEveryFile) {
  InstallDisk disk;
  EXPECT_FALSE(CheckInstallDisk(host_, disk_, &disk));
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].text, "Setup must be run from the Install disk.");

  // One byte is no valid compressed file, so the check goes by the name and does not open up the
  // contents.
  Write(disk_ + "welkdat.rs@", "x");
  EXPECT_TRUE(CheckInstallDisk(host_, disk_, &disk));
  EXPECT_TRUE(disk.compressed);
  // Both forms are on the disk now, and the plain one decides.
  Write(disk_ + "welkdat.rsf", "x");
  EXPECT_TRUE(CheckInstallDisk(host_, disk_, &disk));
  EXPECT_FALSE(disk.compressed);
}

TEST_F(InstallSteps, ACompressedDiskInstallsEveryFileExpanded) {
  MakeDisk(true);
  InstallDisk disk = Disk();
  ASSERT_TRUE(disk.compressed);
  EXPECT_EQ(InstallFiles(host_, disk, system_), 1);
  // The text after the check is evaluated only when the check fails, so an empty list is not
  // indexed.
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0].text;
  for (const char* name : {"MFC30.DLL", "MSVCRT20.DLL", "CTL3D32.DLL"})
    EXPECT_EQ(Read(system_ + name), Read(QV_FIXTURE_2_10)) << name;
  EXPECT_EQ(Read(temp_ + "welkdat.rsf"), CatalogData('a'));
  EXPECT_EQ(Read(temp_ + "welkndx.rsf"), CatalogData('x'));
}

// Each row sets up the program directory, runs one whole installation and compares the result, the
// boxes and the files. The 2.9 rows also guard the comparison of versions: by number 2.9 is older
// than 2.10, but compared as text it would be newer.
TEST_F(InstallSteps, InstalledFilesAreJudged) {
  struct Case {
    const char* what;
    // Null means that the file was not installed before.
    const char* installed_mfc;     // what MFC30.DLL was before
    const char* installed_msvcrt;  // what MSVCRT20.DLL was before
    // A file in use normally ends the run. MSVCRT20.DLL is the exception: in use at 2.10 it is
    // accepted, at 2.9 it is not.
    bool msvcrt_in_use, mfc_in_use, read_only;
    int want;
    std::vector<std::string> boxes;  // their texts
    // Files are copied in the order of the string table and are not taken back: when MSVCRT20.DLL
    // stops the run, MFC30.DLL is already the new one.
    const char* mfc_after;           // what MFC30.DLL is after
    // These come after the two libraries above, so they show whether the run went on or stopped.
    bool rest_installed;             // CTL3D32.DLL and the catalog files
  } cases[] = {
      {"a newer file stays",
       QV_FIXTURE_4_0,
       nullptr,
       false,
       false,
       false,
       1,
       {},
       QV_FIXTURE_4_0,
       true},
      {"an older file is replaced",
       QV_FIXTURE_2_9,
       nullptr,
       false,
       false,
       false,
       1,
       {},
       QV_FIXTURE_2_10,
       true},
      {"a read-only older file is made writable once",
       QV_FIXTURE_2_9,
       nullptr,
       false,
       false,
       true,
       1,
       {},
       QV_FIXTURE_2_10,
       true},
      {"the runtime in use at 2.10 is accepted",
       nullptr,
       QV_FIXTURE_2_10,
       true,
       false,
       false,
       1,
       {},
       QV_FIXTURE_2_10,
       true},
      {"the runtime in use at 2.9 is not",
       nullptr,
       QV_FIXTURE_2_9,
       true,
       false,
       false,
       0,
       {"File MSVCRT20.DLL is in use.  Please close all applications and rerun Setup.exe.\n"
        "File: MSVCRT20.DLL Error code = 80"},
       QV_FIXTURE_2_10,
       false},
      {"another file in use",
       QV_FIXTURE_2_9,
       nullptr,
       false,
       true,
       false,
       0,
       {"File MFC30.DLL is in use.  Please close all applications and rerun Setup.exe.\n"
        "File: MFC30.DLL Error code = 80"},
       QV_FIXTURE_2_9,
       false},
  };
  // Directories and boxes start afresh for each row, so no row depends on the one before.
  for (const auto& c : cases) {
    fs::remove_all(system_);
    fs::remove_all(disk_);
    fs::remove_all(temp_);
    fs::create_directories(system_);
    fs::create_directories(disk_);
    fs::create_directories(temp_);
    host_.boxes.clear();
    MakeDisk(false);
    if (c.installed_mfc) Installed("MFC30.DLL", c.installed_mfc);
    if (c.installed_msvcrt) Installed("MSVCRT20.DLL", c.installed_msvcrt);
    if (c.read_only) ::chmod((system_ + "MFC30.DLL").c_str(), 0444);
    // Declared inside the loop so that a mapping lasts through InstallFiles and the checks, and
    // ends before the next row clears the directories.
    std::optional<qv::testing::FileMapper> msvcrt, mfc;
    if (c.msvcrt_in_use) {
      msvcrt.emplace(system_ + "MSVCRT20.DLL");
      // Without the mapping the row would test a file that is not in use.
      ASSERT_TRUE(msvcrt->mapped());
    }
    if (c.mfc_in_use) {
      mfc.emplace(system_ + "MFC30.DLL");
      ASSERT_TRUE(mfc->mapped());
    }
    EXPECT_EQ(InstallFiles(host_, Disk(), system_), c.want) << c.what;
    std::vector<std::string> texts;
    for (const auto& b : host_.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, c.boxes) << c.what;
    EXPECT_EQ(Read(system_ + "MFC30.DLL"), Read(c.mfc_after)) << c.what;
    EXPECT_EQ(fs::exists(system_ + "CTL3D32.DLL"), c.rest_installed) << c.what;
    EXPECT_EQ(fs::exists(temp_ + "welkdat.rsf"), c.rest_installed) << c.what;
  }
}

TEST_F(InstallSteps, CatalogFilesLeftByAnEarlierRunAreCopiedAfresh) {
  MakeDisk(true);
  fs::create_directories(temp_);
  // Catalog files are not judged by version as the libraries are; whatever is there must be
  // replaced.
  Write(temp_ + "welkdat.rsf", "from an earlier run");
  Write(temp_ + "welkndx.rsf", "from an earlier run");
  EXPECT_EQ(InstallFiles(host_, Disk(), system_), 1);
  EXPECT_EQ(Read(temp_ + "welkdat.rsf"), CatalogData('a'));
  EXPECT_EQ(Read(temp_ + "welkndx.rsf"), CatalogData('x'));
}

TEST_F(InstallSteps, ADamagedCatalogFileIsACorruptFileError) {
  MakeDisk(true);
  std::string whole = Read(disk_ + "welkndx.rs@");
  // The cut is at the end, so the header of the compressed format stays whole and only data is
  // missing.
  Write(disk_ + "welkndx.rs@", whole.substr(0, whole.size() - 40));
  EXPECT_EQ(InstallFiles(host_, Disk(), system_), 0);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].text, "Corrupt file found.  Call Quorvandel Technical Support.");
  EXPECT_EQ(host_.boxes[0].caption, "ERROR");
  EXPECT_EQ(host_.boxes[0].flags, kBoxStop);
  // What was copied before stays; the damaged one leaves nothing under its name.
  EXPECT_EQ(Read(temp_ + "welkdat.rsf"), CatalogData('a'));
  EXPECT_FALSE(fs::exists(temp_ + "welkndx.rsf"));
  // A failed copy must not leave a dot file behind either.
  for (const auto& e : fs::directory_iterator(temp_))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(InstallSteps, AMissingCatalogFileIsASourceError) {
  MakeDisk(false);
  // The other catalog file is enough for the disk check, so the gap is found only while copying.
  fs::remove(disk_ + "welkndx.rsf");
  EXPECT_EQ(InstallFiles(host_, Disk(), system_), 0);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].text, "Setup failed to open a source file.");
}

// With no usable temporary directory the catalog files go to the current one.
TEST_F(InstallSteps, ATooLongTemporaryDirectoryMeansTheCurrentOne) {
  MakeDisk(false);
  // The path is 301 characters long, a slash and 300 letters.
  setenv("TMPDIR", ("/" + std::string(300, 't')).c_str(), 1);
  EXPECT_EQ(TemporaryDirectory(), "");
  std::string here = home_.sub("current");
  fs::create_directories(here);
  std::string before = fs::current_path();
  ASSERT_EQ(::chdir(here.c_str()), 0);
  int r = InstallFiles(host_, Disk(), system_);
  // Goes back before the results are checked, so that a failed expectation cannot leave the
  // process in the test's directory.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Read(here + "/welkdat.rsf"), CatalogData('a'));
  setenv("TMPDIR", temp_.c_str(), 1);
  EXPECT_EQ(TemporaryDirectory(), temp_);
}

TEST_F(InstallSteps, TheInstallersTwoOptionForms) {
  struct Case {
    bool option_file, compressed;
    const char* option;
  } cases[] = {
      {true, false, "/dunvar.exe"}, {true, true, "/dunvar.exe"}, {false, false, "/wexmoor.exe"}};
  // The helper's presence, plain or compressed, selects /dunvar.exe; without it the option is
  // /wexmoor.exe.
  for (const auto& c : cases) {
    fs::remove_all(disk_);
    fs::create_directories(disk_);
    MakeDisk(c.compressed, c.option_file);
    InstallerCommand cmd = BuildInstallerCommand(host_, Disk());
    EXPECT_EQ(cmd.program, disk_ + "brennock.EXE");
    EXPECT_EQ(cmd.arguments, std::vector<std::string>{c.option});
    EXPECT_EQ(cmd.line, disk_ + "brennock.EXE  " + c.option);
  }
}

TEST_F(InstallSteps, TheInstallerStartsFromTheDiskByItsPathOnly) {
  MakeDisk(false);
  std::string record = home_.sub("installer.args");
  Write(disk_ + "brennock.EXE",
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > '" + record + "'\n");
  ::chmod((disk_ + "brennock.EXE").c_str(), 0755);
  InstallerCommand cmd = BuildInstallerCommand(host_, Disk());
  pid_t pid = StartInstaller(cmd);
  ASSERT_GT(pid, 0);
  int status = -1;
  // Waits at most 400 times 25 ms, about 10 seconds. If the child has not ended by then, status is
  // still -1, which does not count as a normal exit, so the test fails instead of hanging.
  for (int i = 0; i < 400 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(25000);
  ASSERT_TRUE(WIFEXITED(status));
  // The last line shows that the installer inherits the caller's current directory and is not
  // moved to the disk.
  EXPECT_EQ(Read(record),
            disk_ + "brennock.EXE\n/dunvar.exe\n" + fs::current_path().string() + "\n");

  // Never a name to look up on the search path, nor a file that is not there.
  EXPECT_EQ(StartInstaller({"brennock.EXE", {"/dunvar.exe"}, ""}), -1);
  // The failure is the call's own result, not the exit status of a child that was started.
  EXPECT_EQ(StartInstaller({disk_ + "missing.EXE", {}, ""}), -1);
}

}  // namespace
