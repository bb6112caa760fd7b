/*
 * Drives the file agent through its public calls and checks both the codes it answers and what is
 * then on disk. A restore case builds a name list and a data stream, passes them through open,
 * write and close, and reads the result back with plain file calls; scan cases collect entries
 * through scan_all. Several tests swap process-wide state (the time zone, the openat2 and
 * unnamed-file switches, the write function) that has to be put back before the next test runs.
 * The threaded cases queue closes under rising tickets and gather the answers with TakeClosed.
 */
#include "platform/sms/file_tsa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/confined_path.h"
#include "platform/sms/tests/tsa_test_support.h"
#include "platform/sms/tsa_errors.h"

namespace {

using namespace qv::sms;
using namespace qv::sms::testing;

// 2024-03-12 15:10:08 UTC.
constexpr std::int64_t kTime = 1710256208;

// Sets TZ for one scope and puts the old state back at its end, so DOS times, which are local,
// come out the same on any machine. In a POSIX zone string the sign is reversed: "CET-1" is one
// hour ahead of UTC.
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    // The value is copied because the setenv below may invalidate the pointer getenv returned.
    // had_ keeps an unset TZ apart from an empty one, so the destructor can remove the variable
    // again.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    // localtime_r is not bound to read TZ by itself, so tzset has to follow the change.
    tzset();
  }
  ~FixedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

struct ScanEntry {
  std::string name;
  bool parent;
  std::uint64_t size;
  std::uint32_t dos;
  std::uint32_t attributes;
};

// Reads the first name of a packed list by stepping over its variable parts: list[5] bytes after
// the six-byte start, then a count n at offset 8 of the entry and n four-byte values. With list[5]
// = 0 and n = 2 the entry starts at 6, the count is at 14, the text length at 23 and the text at
// 25.
std::string entry_name(const std::uint8_t* list) {
  std::size_t pos = 6 + list[5];
  unsigned n = list[pos + 8];
  pos += 9 + 4 * n;
  std::size_t len = qv::get_le16(list + pos);
  return std::string(reinterpret_cast<const char*>(list + pos + 2), len);
}

// Collects a whole scan in the order the agent gives it. At the entry named skip it calls
// ReturnToParent, and the next step then passes over that directory's contents. The scan must end
// with kTsaErrNoMoreDataSets, so a scan broken off by another error fails the test instead of
// returning a short list unnoticed.
std::vector<ScanEntry> scan_all(Tsa& tsa, const std::vector<std::uint8_t>& start,
                                const std::string& skip = "") {
  std::vector<ScanEntry> out;
  std::uint32_t seq = 0;
  std::uint8_t* info = nullptr;
  SMNAMELIST* names = nullptr;
  std::int32_t c = tsa.ScanDataSetBegin(start.data(), nullptr, nullptr, &seq, &info, &names);
  while (c == 0) {
    // The fields are copied out of info and names before the next call, which gets the same two
    // pointers to replace.
    ScanEntry e{entry_name(names), info[26] != 0, qv::get_le64(info + 6), qv::get_le32(info + 40),
                qv::get_le32(info + 2)};
    out.push_back(e);
    if (e.name == skip) {
      EXPECT_EQ(tsa.ReturnToParent(&seq), 0);
    }
    c = tsa.ScanNextDataSet(&seq, &info, &names);
  }
  EXPECT_EQ(c, kTsaErrNoMoreDataSets);
  EXPECT_EQ(tsa.ScanDataSetEnd(&seq, &info, &names), 0);
  return out;
}

// Packs a local time the DOS way, as a second reckoning to hold against the agent's. tm_year
// counts from 1900 and DOS from 1980, so 2024 is 124 - 80 = 44. Seconds are kept in units of two:
// 8 becomes 4, and 9 would too.
std::uint32_t expected_dos(std::int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
         (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

// The one case that succeeds stands last, because the calls after the loop need its login. It also
// shows that the target service is found when " (Linux)" follows its name, while an unknown
// service gets a code of its own, apart from that for a wrong user or secret.
TEST(FileTsaLogin, OnlyAConfiguredUserWithItsSecret) {
  AgentHome h;
  FileTsa tsa(h.config());
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(tsa.ListTSResources(&chain), kTsaErrNotLoggedIn) << "nothing before a login";
  struct Case {
    const char* ts;
    const char* user;
    std::string secret;
    std::int32_t code;
  } cases[] = {
      {"TESTHOST", kUser, "wrong", kTsaErrLoginFailed},
      {"TESTHOST", kUser, "", kTsaErrLoginFailed},
      {"TESTHOST", "nobody", kSecret, kTsaErrLoginFailed},
      {"TESTHOST", "", "", kTsaErrLoginFailed},
      {"OTHER", kUser, kSecret, kTsaErrNoTargetService},
      {"TESTHOST (Linux)", kUser, kSecret, 0},
  };
  for (const Case& c : cases) {
    auto pw = password_block(c.secret);
    EXPECT_EQ(tsa.ConnectToTargetService(c.ts, c.user, pw.data()), c.code) << c.user << c.secret;
  }
  ASSERT_EQ(tsa.ListTSResources(&chain), 0);
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->name, "HOME");
  // The chain came from malloc and has one node, for the single resource HOME, so freeing the name
  // and then the node releases it all.
  std::free(chain->name);
  std::free(chain);
}

TEST(FileTsaLogin, SettingsNeverHoldASecretInTheClear) {
  AgentHome h;
  ASSERT_EQ(set_tsa_resource("HOME", h.root()), 0);
  ASSERT_EQ(set_tsa_user("backup", kSecret, true), 0);
  std::string text = read_file(tsa_config_path());
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_NE(text.find("$argon2"), std::string::npos);
  // A clear-text entry written by hand is refused, not taken as a secret.
  write_file(tsa_config_path(), text + "\n[users]\nplain = " + kSecret + "\n");
  // Loading still succeeds with the bad entry in place: it is dropped and reported in problems,
  // and "backup" remains as the one user. The two logins below confirm it from outside, since
  // "plain" is refused even with the text that stands in the file.
  TsaConfig config;
  ASSERT_EQ(load_tsa_config(&config), 0);
  ASSERT_EQ(config.users.size(), 1u);
  EXPECT_EQ(config.problems.size(), 1u);
  FileTsa tsa(config);
  auto pw = password_block(kSecret);
  EXPECT_EQ(tsa.ConnectToTargetService(config.target_service.c_str(), "plain", pw.data()),
            kTsaErrLoginFailed);
  EXPECT_EQ(tsa.ConnectToTargetService(config.target_service.c_str(), "backup", pw.data()), 0);
}

// The expected list fixes the scan order: a directory comes before its contents, the contents
// before the next sibling, and siblings in name order. The time zone is set before the agent is
// made and holds for the whole test, as the DOS times checked below depend on it.
TEST(FileTsaScan, RealTreeWithSizesDosTimesAndParents) {
  FixedZone zone("CET-1");
  AgentHome h;
  std::filesystem::create_directories(h.path("a/deep"));
  write_file(h.path("a/f1"), "12345", kTime);
  write_file(h.path("a/deep/x"), "x", kTime);
  write_file(h.path("b.txt"), "0123456789", kTime + 60);
  chmod(h.path("b.txt").c_str(), 0444);
  symlink(h.outside().c_str(), h.path("link").c_str());
  auto tsa = h.agent();
  auto all = scan_all(*tsa, raw_name_list(kResourceNameSpace, "HOME"));
  std::vector<std::string> names;
  for (const auto& e : all) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME:", "HOME:a/", "HOME:a/deep/", "HOME:a/deep/x",
                                             "HOME:a/f1", "HOME:b.txt"}))
      << "the symbolic link is no data set";
  // Stops the test here if an entry is missing, because the checks below index up to all[5].
  ASSERT_EQ(all.size(), 6u);
  EXPECT_TRUE(all[0].parent);
  EXPECT_TRUE(all[1].parent);
  EXPECT_FALSE(all[4].parent);
  EXPECT_EQ(all[4].size, 5u);
  EXPECT_EQ(all[5].size, 10u);
  // 16:10:08 in CET.
  EXPECT_EQ(all[4].dos, (44u << 25) | (3u << 21) | (12u << 16) | (16u << 11) | (10u << 5) | 4u);
  EXPECT_EQ(all[5].dos, expected_dos(kTime + 60));
  EXPECT_EQ(all[5].attributes, 0x01u) << "no write bit: read-only";
  // One bit is masked out since a directory may carry other attributes besides it.
  EXPECT_EQ(all[1].attributes & 0x10u, 0x10u);

  // Leaving "HOME:a/" drops deep, x and f1 together, and the scan goes on with b.txt, the next
  // sibling.
  auto skipped = scan_all(*tsa, raw_name_list(kResourceNameSpace, "HOME"), "HOME:a/");
  names.clear();
  for (const auto& e : skipped) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME:", "HOME:a/", "HOME:b.txt"}));

  auto from = scan_all(*tsa, fs_name_list({"a"}, true));
  ASSERT_FALSE(from.empty());
  EXPECT_EQ(from[0].name, "HOME:a/") << "the start data set comes first";
  // The four are a/, a/deep/, a/deep/x and a/f1; b.txt lies outside the start data set.
  EXPECT_EQ(from.size(), 4u);
}

// A start that does not exist is refused by Begin itself, so there is no scan to end. Resource
// names match without regard to case ("home" finds HOME), and an unknown one gets
// kTsaErrNoResource. ns_seq carries the position between the two name-space calls: the first gives
// the one name space, the second reports the end.
TEST(FileTsaScan, MissingStartAndResourceInformation) {
  AgentHome h;
  auto tsa = h.agent();
  std::uint32_t seq;
  std::uint8_t* info;
  SMNAMELIST* names;
  auto missing = fs_name_list({"nope"}, false);
  EXPECT_EQ(tsa->ScanDataSetBegin(missing.data(), nullptr, nullptr, &seq, &info, &names),
            kTsaErrNoSuchDataSet);
  std::uint16_t bs = 0;
  std::uint32_t total = 0, free_blocks = 0, w[6];
  ASSERT_EQ(tsa->GetTargetResourceInfo("home", &bs, &total, &free_blocks, &w[0], &w[1], &w[2],
                                       &w[3], &w[4], &w[5]),
            0);
  EXPECT_GT(bs, 0u);
  EXPECT_LE(free_blocks, total);
  EXPECT_EQ(tsa->GetTargetResourceInfo("NONE", &bs, &total, &free_blocks, &w[0], &w[1], &w[2],
                                       &w[3], &w[4], &w[5]),
            kTsaErrNoResource);
  std::uint32_t ns_seq = 0, type = 0;
  char ns[48];
  ASSERT_EQ(tsa->ScanSupportedNameSpaces(&ns_seq, "HOME", &type, ns), 0);
  EXPECT_EQ(type, kFsNameSpace);
  EXPECT_EQ(tsa->ScanSupportedNameSpaces(&ns_seq, "HOME", &type, ns), kTsaErrNoMoreNameSpaces);
}

// Runs the same cases over both ways of walking a path, with openat2 and with openat alone, which
// must refuse the same names. The switch is process-wide, so TearDown sets it back to true
// whichever value the case used.
class Confinement : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { set_use_openat2(GetParam()); }
  void TearDown() override { set_use_openat2(true); }
};

// Each text reaches the agent by three ways: the name list at the open, the header inside the
// stream, and the start of a scan. All three must give the same code, so a check made on one way
// alone would show here. With a null name list the open has no name to judge, and the refusal
// comes from the write that delivers the header.
TEST_P(Confinement, EscapingNamesAreRefused) {
  AgentHome h;
  std::filesystem::create_directories(h.path("a"));
  auto tsa = h.agent();
  std::string many;
  // Gives 256 directories and a file, 257 parts in all. Every part is short, so it is the depth
  // that is refused here, while the case with 256 letters n has a single part that is too long.
  for (int i = 0; i < 256; ++i) many += "d/";
  many += "f";
  struct Case {
    std::string text;
    std::int32_t code;
  } cases[] = {
      {"HOME:../escape", kTsaErrBadName},
      {"HOME:a/../../escape", kTsaErrBadName},
      {"HOME:a//b", kTsaErrBadName},
      {"HOME:./b", kTsaErrBadName},
      {"HOME:/etc/passwd", kTsaErrBadName},
      {std::string("HOME:a\0b", 8), kTsaErrBadName},
      {"HOME:" + std::string(256, 'n'), kTsaErrNameTooLong},
      {"HOME:" + many, kTsaErrNameTooLong},
  };
  Item item{"", false, kTime, false, "payload"};
  for (const Case& c : cases) {
    auto names = raw_name_list(kFsNameSpace, c.text);
    std::uint32_t handle = 0;
    EXPECT_EQ(tsa->OpenDataSetForRestore(0, names.data(), 1, &handle), c.code) << c.text;
    // The same name in a data set's header.
    item.name = c.text;
    Outcome o = restore(*tsa, nullptr, 1, stream_of(item));
    EXPECT_EQ(o.write, c.code) << c.text;
    std::uint32_t seq;
    std::uint8_t* info;
    SMNAMELIST* out;
    EXPECT_EQ(tsa->ScanDataSetBegin(names.data(), nullptr, nullptr, &seq, &info, &out), c.code)
        << c.text;
  }
  // Refusing is not enough: neither the escaped file nor a temporary one may have been left
  // behind.
  EXPECT_FALSE(exists(h.home().sub("escape")));
  EXPECT_TRUE(temp_files(h.home().path()).empty());
}

// A link in the middle of a path is refused whether the file behind it exists ("target") or not
// ("new"), and the refusal is looked for at the close. A link as the last part is treated by use:
// a scan may not start at it, but a restore may put a new file in its place.
TEST_P(Confinement, PlantedSymbolicLinksAreNotFollowed) {
  AgentHome h;
  write_file(h.outside() + "/target", "outside");
  ASSERT_EQ(symlink(h.outside().c_str(), h.path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink((h.outside() + "/target").c_str(), h.path("filelink").c_str()), 0);
  auto tsa = h.agent();
  Item item{"", false, kTime, false, "evil"};
  auto through = fs_name_list({"dirlink", "target"}, false);
  Outcome o = restore(*tsa, &through, 1, stream_of(item));
  EXPECT_EQ(o.close, kTsaErrOutsideRoot);
  auto deep = fs_name_list({"dirlink", "new"}, false);
  o = restore(*tsa, &deep, 1, stream_of(item));
  EXPECT_EQ(o.close, kTsaErrOutsideRoot);
  EXPECT_FALSE(exists(h.outside() + "/new"));
  std::uint32_t seq;
  std::uint8_t* info;
  SMNAMELIST* out;
  auto link = fs_name_list({"filelink"}, false);
  EXPECT_EQ(tsa->ScanDataSetBegin(link.data(), nullptr, nullptr, &seq, &info, &out),
            kTsaErrOutsideRoot);
  // Replacing the link replaces the link itself, never the file it names.
  o = restore(*tsa, &link, 1, stream_of(item));
  EXPECT_EQ(o.close, 0);
  EXPECT_EQ(read_file(h.outside() + "/target"), "outside");
  EXPECT_EQ(read_file(h.path("filelink")), "evil");
}

// The agent keeps the directory of the last file open for the next one: a
// directory replaced or moved between two files must be walked again.
TEST_P(Confinement, DirectoriesReplacedBetweenTwoFilesAreWalkedAgain) {
  // outside gets a directory d of its own so that, once a is a link to outside, the path a/d/four
  // would resolve if the link were followed. Without it the walk would fail for want of d and the
  // test would prove nothing about the link.
  AgentHome h;
  std::filesystem::create_directories(h.path("a/d"));
  std::filesystem::create_directories(h.outside() + "/d");
  auto tsa = h.agent();
  Item item{"", false, kTime, false, "data"};
  const auto put = [&](const char* name) {
    auto names = fs_name_list({"a", "d", name}, false);
    return restore(*tsa, &names, 1, stream_of(item)).close;
  };
  ASSERT_EQ(put("one"), 0);
  // The directory itself moved away and a link to outside in its place.
  ASSERT_EQ(rename(h.path("a/d").c_str(), h.path("moved").c_str()), 0);
  ASSERT_EQ(symlink(h.outside().c_str(), h.path("a/d").c_str()), 0);
  // A kept descriptor would still lead to the old directory, now called moved, and the file would
  // land there; a walk that follows links would put it in outside.
  EXPECT_EQ(put("two"), kTsaErrOutsideRoot);
  // A directory made anew at the name takes the next file.
  ASSERT_EQ(unlink(h.path("a/d").c_str()), 0);
  std::filesystem::create_directories(h.path("a/d"));
  EXPECT_EQ(put("three"), 0);
  EXPECT_EQ(read_file(h.path("a/d/three")), "data");
  // An ancestor moved away and a link to outside in its place.
  ASSERT_EQ(rename(h.path("a").c_str(), h.path("moved-a").c_str()), 0);
  ASSERT_EQ(symlink(h.outside().c_str(), h.path("a").c_str()), 0);
  EXPECT_EQ(put("four"), kTsaErrOutsideRoot);
  // Removed: no longer there.
  ASSERT_EQ(unlink(h.path("a").c_str()), 0);
  std::filesystem::remove_all(h.path("moved-a"));
  // The agent does not make missing parent directories for a file: with a gone, the close reports
  // that the data set does not exist.
  EXPECT_EQ(put("five"), kTsaErrNoSuchDataSet);
  // Looks in the three places a wrong walk could have reached: the target of the link, its
  // directory d, and the directory that was moved away.
  for (const char* name : {"two", "four", "five"}) {
    EXPECT_FALSE(exists(h.outside() + "/" + name)) << name;
    EXPECT_FALSE(exists(h.outside() + "/d/" + name)) << name;
    EXPECT_FALSE(exists(h.path("moved/") + name)) << name;
  }
  EXPECT_TRUE(temp_files(h.root()).empty());
}

INSTANTIATE_TEST_SUITE_P(Walks, Confinement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "openat"; });

// One row of the open-mode table: what stands at the name before the restore, and what must stand
// there after it. With existing false, existing_time is not used.
struct ModeCase {
  std::uint32_t mode;
  bool existing;
  std::int64_t existing_time;  // relative to the item's time
  std::int32_t code;           // of open, write or close, whichever fails
  bool replaced;
};

class OpenModes : public ::testing::TestWithParam<ModeCase> {};
void check_mode(const ModeCase& c);

// Files are made unnamed where the system allows it, else under a
// temporary name: each case runs both ways (set_tsa_unnamed_files).

TEST_P(OpenModes, ReplaceOrKeep) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    const ScopedSeam<bool> way(set_tsa_unnamed_files, unnamed);
    check_mode(GetParam());
  }
}

// Restores one file over the state the row describes and compares the name's contents afterwards.
// Content and time are checked together for a replaced file, and a kept one must still read "old",
// so a refusal that had already touched the target would be noticed.
void check_mode(const ModeCase& c) {
  AgentHome h;
  if (c.existing) write_file(h.path("f"), "old", kTime + c.existing_time);
  auto tsa = h.agent();
  auto names = fs_name_list({"f"}, false);
  Item item{"", false, kTime, false, std::string(3000, 'n')};
  Outcome o = restore(*tsa, &names, c.mode | 0x80, stream_of(item), 100);
  // Takes the first call that failed. The step differs by mode: one that compares times cannot
  // decide at the open, since the item's time arrives later with the stream.
  std::int32_t code = o.open ? o.open : o.write ? o.write : o.close;
  EXPECT_EQ(code, c.code);
  if (c.replaced) {
    EXPECT_EQ(read_file(h.path("f")), item.data);
    EXPECT_EQ(mtime_of(h.path("f")), kTime);
  } else if (c.existing) {
    EXPECT_EQ(read_file(h.path("f")), "old");
  } else {
    EXPECT_FALSE(exists(h.path("f")));
  }
  EXPECT_TRUE(temp_files(h.root()).empty());
}

// Modes 1 and 3 replace whatever file is there, even one 100 seconds newer. Mode 2 only creates
// and refuses an existing file even if it is older. Mode 4 replaces an older file (-100) but keeps
// a newer one (+100), and equal times (0) count as not older.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenModes,
    ::testing::Values(ModeCase{1, false, 0, 0, true}, ModeCase{1, true, +100, 0, true},
                      ModeCase{2, false, 0, 0, true}, ModeCase{2, true, -100, kTsaErrExists, false},
                      ModeCase{3, false, 0, 0, true}, ModeCase{3, true, +100, 0, true},
                      ModeCase{4, false, 0, 0, true}, ModeCase{4, true, -100, 0, true},
                      ModeCase{4, true, +100, kTsaErrExists, false},
                      ModeCase{4, true, 0, kTsaErrExists, false}));

// A bad mode is refused at the open although no name was given. With a null name list the name
// comes from the header, and its volume SOURCEVOL is not looked for: the file lands under the
// agent's own resource. The directory has to exist beforehand. When the header has no name either,
// the close answers kTsaErrNoName.
TEST(OpenModes, UnknownModeAndNameFromTheHeader) {
  AgentHome h;
  auto tsa = h.agent();
  std::uint32_t handle;
  EXPECT_EQ(tsa->OpenDataSetForRestore(0, nullptr, 5, &handle), kTsaErrBadMode);
  Item item{"SOURCEVOL:from/header.txt", false, kTime, true, "body"};
  std::filesystem::create_directories(h.path("from"));
  Outcome o = restore(*tsa, nullptr, 1, stream_of(item), 3);
  EXPECT_EQ(o.close, 0);
  EXPECT_EQ(read_file(h.path("from/header.txt")), "body");
  struct stat st;
  ASSERT_EQ(stat(h.path("from/header.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only clears the write bits";
  EXPECT_EQ(restore(*tsa, nullptr, 1, stream_of(Item{"", false, 0, false, "x"})).close,
            kTsaErrNoName);
}

// Mode 2 makes the directory the first time and refuses it at the open the second time, with a
// code other than the one for files.
TEST(Directories, CreatedPresentAndStampedAfterChildren) {
  FixedZone zone("CET-1");
  AgentHome h;
  auto tsa = h.agent();
  auto dir = fs_name_list({"d"}, true);
  Item header{"", true, kTime, false, ""};
  Outcome o = restore(*tsa, &dir, 2, stream_of(header));
  EXPECT_EQ(o.close, 0);
  EXPECT_EQ(restore(*tsa, &dir, 2, stream_of(header)).open, kTsaErrDirectoryPresent);
  // A directory kept open while a child is written in it gets its time at
  // its own close.
  std::uint32_t dh = 0;
  ASSERT_EQ(tsa->OpenDataSetForRestore(0, dir.data(), 3, &dh), 0);
  auto s = stream_of(Item{"", true, kTime - 3600, false, ""});
  ASSERT_EQ(tsa->WriteDataSet(dh, static_cast<std::uint32_t>(s.size()), s.data()), 0);
  Item child{"VOL:d/child", false, kTime, false, "c"};
  // Making the child changes the modification time of d, so the time from the header, an hour
  // before kTime, survives only if the agent applies it at the close of dh, after the child.
  o = restore(*tsa, nullptr, 1, stream_of(child), 5, dh);
  EXPECT_EQ(o.close, 0);
  ASSERT_EQ(tsa->CloseDataSet(&dh), 0);
  EXPECT_EQ(read_file(h.path("d/child")), "c");
  EXPECT_EQ(mtime_of(h.path("d")), kTime - 3600);
  // DOS time only: taken in local time.
  o = restore(*tsa, &dir, 1, stream_of(Item{"", true, kTime + 2, false, "", true}));
  EXPECT_EQ(o.close, 0);
  EXPECT_EQ(mtime_of(h.path("d")), kTime + 2);
}

std::size_t budget = 0;
// Stands in for write on a disk with budget bytes left. The call that crosses the limit is cut
// short, and the one after it fails with ENOSPC: with 1000 left, a write of 5000 returns 1000 and
// the next returns -1. The agent thus meets a short write first and has to carry on from it to see
// the error.
ssize_t short_disk(int fd, const void* data, std::size_t count) {
  if (count > budget) {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    count = budget;
  }
  budget -= count;
  return ::write(fd, data, count);
}

TEST(DiskFull, WriteFailsAndTheTargetStays) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    const ScopedSeam<bool> way(set_tsa_unnamed_files, unnamed);
    AgentHome h;
    write_file(h.path("f"), "keep me", kTime);
    auto tsa = h.agent();
    WriteFunction old = set_tsa_write_function(&short_disk);
    for (const char* name : {"f", "new"}) {
      // The budget is used up by each file, so it is filled again for the next name.
      budget = 1000;
      auto names = fs_name_list({name}, false);
      Outcome o = restore(*tsa, &names, 1,
                          stream_of(Item{"", false, kTime, false, std::string(5000, 'z')}), 512);
      EXPECT_EQ(o.write, kTsaErrWriteFailed) << name;
      // The error belongs to the write; closing the failed set afterwards succeeds and throws its
      // data away, so the old file stays and no new one appears.
      EXPECT_EQ(o.close, 0) << name;
    }
    set_tsa_write_function(old);
    EXPECT_EQ(read_file(h.path("f")), "keep me");
    EXPECT_FALSE(exists(h.path("new"))) << "no partial file under the final name";
    EXPECT_TRUE(temp_files(h.root()).empty());
  }
}

// A file is made with its final mode when the attributes come before the
// data; attributes after the data still apply at the close.
TEST(OpenModes, ReadOnlyBeforeOrAfterTheData) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    const ScopedSeam<bool> way(set_tsa_unnamed_files, unnamed);
    AgentHome h;
    auto tsa = h.agent();
    auto before = fs_name_list({"before"}, false);
    EXPECT_EQ(restore(*tsa, &before, 1, stream_of(Item{"", false, kTime, true, "b"})).close, 0);
    // Builds a stream whose attribute field follows the data. Sixteen bytes of room are added, the
    // field is put there, and the unused rest is cut off: a field of 4 bytes leaves room at 12,
    // and the stream ends 4 bytes longer than before.
    std::vector<std::uint8_t> late = stream_of(Item{"", false, kTime, false, "a"});
    late.resize(late.size() + 16);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* cur = late.data() + late.size() - 16;
    std::size_t room = 16;
    std::uint8_t attr = 1;
    ASSERT_GT(SMDF_PutField(&cur, &room, 41, 0, &attr), 0u);
    late.resize(late.size() - room);
    auto after = fs_name_list({"after"}, false);
    EXPECT_EQ(restore(*tsa, &after, 1, late).close, 0);
    // The counterpart to the other two: without it an agent that cleared the write bits of every
    // file would pass.
    auto writable = fs_name_list({"writable"}, false);
    EXPECT_EQ(restore(*tsa, &writable, 1, stream_of(Item{"", false, kTime, false, "w"})).close, 0);
    struct stat st;
    for (const char* name : {"before", "after", "writable"}) {
      ASSERT_EQ(stat(h.path(name).c_str(), &st), 0) << name;
      if (std::string(name) == "writable") {
        // Only the owner's bit is asked for, as the umask may take away the others.
        EXPECT_NE(st.st_mode & 0200, 0u) << name;
      } else {
        EXPECT_EQ(st.st_mode & 0222, 0u) << name;
      }
      EXPECT_EQ(mtime_of(h.path(name)), kTime) << name;
    }
    EXPECT_EQ(read_file(h.path("after")), "a");
  }
}

}  // namespace

namespace {

// Opens a file in the directory dh, writes its stream and queues its close.
void write_later(Tsa& tsa, std::uint32_t dh, const std::string& name, const std::string& data,
                 std::int64_t mtime, std::uint64_t ticket) {
  // An ASSERT here ends this helper and not the test that called it, so a failed open shows up
  // later as a missing answer too.
  auto names = fs_name_list({"d", name}, false);
  std::uint32_t h = 0;
  ASSERT_EQ(tsa.OpenDataSetForRestore(dh, names.data(), 1, &h), 0);
  auto s = stream_of(Item{"", false, mtime, false, data});
  ASSERT_EQ(tsa.WriteDataSet(h, static_cast<std::uint32_t>(s.size()), s.data()), 0);
  tsa.CloseDataSetLater(&h, ticket);
  // The handle is given up as soon as the close is queued, possibly before the file exists; from
  // then on the ticket alone identifies it.
  EXPECT_EQ(h, 0u);
}

}  // namespace

// With threads of its own the agent makes several files at once: every
// close is answered under its ticket in order, a refusal by its own answer;
// a directory's time is set after its contents; the same name twice keeps
// the later file; a call that looks at the target sees what was queued
// before it.
TEST(AgentThreads, ClosesAreAnsweredInOrderAndSeenByTheNextCall) {
  // With 0 the agent has no threads of its own, and the results must be the same as with 1 or 3.
  for (unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    AgentHome h;
    std::filesystem::create_directories(h.path("d/f5"));  // a directory where a file goes
    auto tsa = h.agent();
    tsa->set_workers(workers);
    auto dir = fs_name_list({"d"}, true);
    std::uint32_t dh = 0;
    ASSERT_EQ(tsa->OpenDataSetForRestore(0, dir.data(), 3, &dh), 0);
    auto header = stream_of(Item{"", true, kTime - 3600, false, ""});
    ASSERT_EQ(tsa->WriteDataSet(dh, static_cast<std::uint32_t>(header.size()), header.data()), 0);
    std::uint64_t ticket = 0;
    for (int i = 0; i < 150; ++i) {
      // Files 3, 53 and 103 are ten bytes larger than kHeldFileBytes and the others far smaller,
      // so both sizes go through the same queue.
      const std::string data =
          i % 50 == 3 ? std::string(kHeldFileBytes + 10, 'L') : "file " + std::to_string(i);
      write_later(*tsa, dh, "f" + std::to_string(i), data, kTime - i, ++ticket);
    }
    // With several threads the second "dup" could be finished before the first; the later close
    // must still win.
    write_later(*tsa, dh, "dup", "first", kTime, ++ticket);
    write_later(*tsa, dh, "dup", "second", kTime, ++ticket);
    // A create-only open looks at the target: the files queued are there.
    auto f0 = fs_name_list({"d", "f0"}, false);
    std::uint32_t probe = 0;
    EXPECT_EQ(tsa->OpenDataSetForRestore(0, f0.data(), 2, &probe), kTsaErrExists);
    for (int i = 0; i < 40; ++i)
      write_later(*tsa, dh, "g" + std::to_string(i), "g", kTime, ++ticket);
    // The directory's close is queued like the files and takes the last ticket, 193 (150 + 2 + 40
    // + 1).
    tsa->CloseDataSetLater(&dh, ++ticket);
    std::vector<ClosedSet> answers;
    tsa->TakeClosed(true, &answers);
    ASSERT_EQ(answers.size(), ticket);
    for (std::uint64_t i = 0; i < ticket; ++i) {
      EXPECT_EQ(answers[i].ticket, i + 1);
      // Index 5 is ticket 6, the file f5, whose name is taken by a directory. Mode 1 replaces
      // files but not that, and the refusal must not disturb the answers around it.
      EXPECT_EQ(answers[i].code, i == 5 ? kTsaErrExists : 0) << "ticket " << i + 1;
    }
    EXPECT_EQ(read_file(h.path("d/f0")), "file 0");
    EXPECT_EQ(read_file(h.path("d/f3")), std::string(kHeldFileBytes + 10, 'L'));
    EXPECT_EQ(mtime_of(h.path("d/f149")), kTime - 149);
    EXPECT_EQ(read_file(h.path("d/dup")), "second");
    EXPECT_EQ(mtime_of(h.path("d")), kTime - 3600) << "the directory's time after its files";
    EXPECT_TRUE(temp_files(h.path("d")).empty());
  }
}

namespace {

// Opens the directory d of the resource and writes its header.
std::uint32_t open_d(Tsa& tsa) {
  // Mode 3 serves whether or not d already exists. The checks are EXPECTs because ASSERT cannot be
  // used in a function that returns a value. The caller has to close the handle.
  auto dir = fs_name_list({"d"}, true);
  std::uint32_t dh = 0;
  EXPECT_EQ(tsa.OpenDataSetForRestore(0, dir.data(), 3, &dh), 0);
  auto header = stream_of(Item{"", true, kTime - 3600, false, ""});
  EXPECT_EQ(tsa.WriteDataSet(dh, static_cast<std::uint32_t>(header.size()), header.data()), 0);
  return dh;
}

// Waits, with a bound, until the files are there; returns those that are
// not.
std::vector<std::string> missing_after_a_while(const std::vector<std::string>& paths) {
  // Polls the file system instead of asking the agent, since a call to the agent could itself set
  // the waiting work going. The files are checked before the time, so at least one look is taken,
  // and the list holds what the last look missed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> missing;
  for (;;) {
    missing.clear();
    for (const std::string& p : paths)
      if (!exists(p)) missing.push_back(p);
    if (missing.empty() || std::chrono::steady_clock::now() > end) return missing;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A file whose bytes begin "slow" is written once every close is queued,
// or at the latest after a while; one whose bytes begin "boom" runs out of
// memory.
std::mutex slow_mutex;
std::condition_variable slow_released;
bool all_queued = false;
bool queued_while_slow = false;
// Runs on the agent's threads, so the two flags are read and written under slow_mutex.
// queued_while_slow records how the wait ended: true if the test had queued everything, false if
// two seconds passed first.
ssize_t slow_or_failing_write(int fd, const void* data, std::size_t count) {
  const std::string_view bytes(static_cast<const char*>(data), count);
  if (bytes.starts_with("boom")) throw std::bad_alloc();
  if (bytes.starts_with("slow")) {
    std::unique_lock<std::mutex> lock(slow_mutex);
    slow_released.wait_for(lock, std::chrono::seconds(2), [] { return all_queued; });
    queued_while_slow = all_queued;
  }
  return ::write(fd, data, count);
}

}  // namespace

// Files queued while the threads sleep are made at once, though fewer than
// would wake them for a batch and though the caller makes no further call.
TEST(AgentThreads, FilesQueuedWhileTheThreadsSleepAreMadeWithoutAFurtherCall) {
  AgentHome h;
  auto tsa = h.agent();
  tsa->set_workers(3);
  std::uint32_t dh = open_d(*tsa);
  std::uint64_t ticket = 0;
  write_later(*tsa, dh, "first", "1", kTime, ++ticket);
  // Waiting for the first file lets the threads run out of work, which is the state the next five
  // files are to meet.
  ASSERT_TRUE(missing_after_a_while({h.path("d/first")}).empty());
  std::vector<std::string> later;
  for (int i = 0; i < 5; ++i) {
    write_later(*tsa, dh, "f" + std::to_string(i), "x", kTime, ++ticket);
    later.push_back(h.path("d/f" + std::to_string(i)));
  }
  EXPECT_EQ(missing_after_a_while(later), std::vector<std::string>{}) << "never made";
  tsa->CloseDataSetLater(&dh, ++ticket);
  std::vector<ClosedSet> answers;
  tsa->TakeClosed(true, &answers);
  ASSERT_EQ(answers.size(), ticket);
  for (const ClosedSet& a : answers) EXPECT_EQ(a.code, 0) << "ticket " << a.ticket;
}

// However quickly the files after it are made, the closes waiting for their
// answers behind one slow file are bounded: the caller waits for it.
TEST(AgentThreads, AnswersWaitingBehindASlowFileAreBounded) {
  // The flags are globals and keep their values from an earlier run in the same process, so they
  // start afresh here.
  all_queued = queued_while_slow = false;
  // Declared before the agent and therefore destroyed after it, so the agent is gone before the
  // write function is put back.
  const ScopedSeam<WriteFunction> seam(set_tsa_write_function, &slow_or_failing_write);
  AgentHome h;
  auto tsa = h.agent();
  tsa->set_workers(3);
  std::uint32_t dh = open_d(*tsa);
  std::uint64_t ticket = 0;
  write_later(*tsa, dh, "slow", "slow file", kTime, ++ticket);
  for (int i = 0; i < 600; ++i)
    write_later(*tsa, dh, "f" + std::to_string(i), "x", kTime, ++ticket);
  {
    // The flag is set under the mutex so that the waiting thread cannot miss the notification
    // between testing the flag and going to sleep.
    std::lock_guard<std::mutex> lock(slow_mutex);
    all_queued = true;
  }
  slow_released.notify_all();
  tsa->CloseDataSetLater(&dh, ++ticket);
  std::vector<ClosedSet> answers;
  tsa->TakeClosed(true, &answers);
  // Read after TakeClosed has returned the slow file's answer, when its write is over. False means
  // that the caller was still held up in queuing the 600 files when the two seconds ran out;
  // without a bound they would be queued long before that.
  EXPECT_FALSE(queued_while_slow) << "every close was taken while the oldest was not done";
  ASSERT_EQ(answers.size(), ticket);
  for (std::uint64_t i = 0; i < ticket; ++i) EXPECT_EQ(answers[i].ticket, i + 1);
  EXPECT_EQ(read_file(h.path("d/slow")), "slow file");
}

// A file that cannot be made for want of memory on one of the agent's
// threads is refused by its close; the process and the other files go on.
TEST(AgentThreads, OutOfMemoryOnAThreadRefusesThatFileOnly) {
  const ScopedSeam<WriteFunction> seam(set_tsa_write_function, &slow_or_failing_write);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    const ScopedSeam<bool> way(set_tsa_unnamed_files, unnamed);
    AgentHome h;
    auto tsa = h.agent();
    tsa->set_workers(3);
    std::uint32_t dh = open_d(*tsa);
    write_later(*tsa, dh, "a", "a", kTime, 1);
    // The bytes "boom" make the write function throw std::bad_alloc on a thread of the agent. It
    // must come back as kTsaErrIo under ticket 2, with the files before and after it and the
    // directory's own close unharmed.
    write_later(*tsa, dh, "b", "boom", kTime, 2);
    write_later(*tsa, dh, "c", "c", kTime, 3);
    tsa->CloseDataSetLater(&dh, 4);
    std::vector<ClosedSet> answers;
    tsa->TakeClosed(true, &answers);
    ASSERT_EQ(answers.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) {
      EXPECT_EQ(answers[i].ticket, i + 1);
      EXPECT_EQ(answers[i].code, i == 1 ? kTsaErrIo : 0) << "ticket " << i + 1;
    }
    EXPECT_FALSE(exists(h.path("d/b")));
    EXPECT_EQ(read_file(h.path("d/c")), "c");
    EXPECT_TRUE(temp_files(h.path("d")).empty());
  }
}

// Handles run out after about 4*10^9 opens and wrap: the one the link takes
// for "the set the last open made" (0xFFFFFFFF) and 0 are never given, nor a
// handle a set or a scan still holds.
TEST(FileTsaHandles, NumberingPassesOverTheLinksAliasAndHandlesInUse) {
  AgentHome h;
  auto tsa = h.agent();
  auto dir = fs_name_list({"d"}, true);
  std::uint32_t held = 0;  // held open across the wrap
  ASSERT_EQ(tsa->OpenDataSetForRestore(0, dir.data(), 3, &held), 0);
  std::uint32_t scan = 0;
  {
    auto root = fs_name_list({}, true);
    std::uint8_t* info = nullptr;
    SMNAMELIST* names = nullptr;
    ASSERT_EQ(tsa->ScanDataSetBegin(root.data(), nullptr, nullptr, &scan, &info, &names), 0);
  }
  // Moves the counter to just before the wrap. The first open gets 0xFFFFFFFE; the second passes
  // over 0xFFFFFFFF and 0, then over 1 (the open directory) and 2 (the scan), and gets 3; the
  // third gets 4. Sets and scans thus draw on one numbering.
  tsa->set_next_handle(0xFFFFFFFEu);
  auto file = fs_name_list({"f"}, false);
  std::vector<std::uint32_t> given;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t handle = 0;
    ASSERT_EQ(tsa->OpenDataSetForRestore(0, file.data(), 1, &handle), 0);
    given.push_back(handle);
  }
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(scan, 2u);
  EXPECT_EQ(given, (std::vector<std::uint32_t>{0xFFFFFFFEu, 3u, 4u}));
  // The loop variable is a copy, so CloseDataSet may change it without touching the list.
  for (std::uint32_t handle : given) EXPECT_EQ(tsa->CloseDataSet(&handle), 0);
  EXPECT_EQ(tsa->CloseDataSet(&held), 0);
}
