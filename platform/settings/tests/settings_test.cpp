/*
 * Checks the settings code from the INI format up to path resolution. The IniFile tests parse
 * literal texts, or save a document and load it again to see that both agree. The MachineSettings
 * tests store registry values and drive roots and read them back under differently cased names.
 * The Resolver fixture builds real directories and links, registers them as drives, a volume and a
 * share, and then runs a table of paths through resolve_path. Tests that store settings create
 * their ScopedHome before the first call that writes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"
#include "platform/settings/path_resolver.h"
#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;
using namespace qv::settings;

namespace {

// Must spell the same key that resolve_share queries, or the DATA share stored by the fixture
// would not be found.
constexpr const char* kShares = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// The text mixes both line endings, two comment signs and two malformed lines. "orphan" and
// "[broken" are passed over, so the section list at the end holds only the two proper headers.
TEST(IniFile, ParsesSectionsKeysListsAndComments) {
  IniFile doc = IniFile::parse(
      "; comment\n[Profile]\r\n  Name = Value with  blanks  \nPath=C:\\DIR\\F\n"
      "# other\n[shares]\nDATA[] = Path=D:\\SHARES\nDATA[]=Remark=x\nname=1\nNAME=2\n"
      "orphan\n[broken\n");
  // Blanks around the value are trimmed while the two inside it stay, and the lookup ignores the
  // case of section and key.
  EXPECT_EQ(doc.get("profile", "name"), "Value with  blanks");
  EXPECT_EQ(doc.get("PROFILE", "PATH"), "C:\\DIR\\F");
  EXPECT_EQ(doc.get_list("Shares", "data"),
            (std::vector<std::string>{"Path=D:\\SHARES", "Remark=x"}));
  EXPECT_TRUE(doc.is_list("Shares", "DATA"));
  // A list key gives nothing through get, although its items exist; they are reached through
  // get_list.
  EXPECT_FALSE(doc.get("Shares", "DATA"));
  EXPECT_EQ(doc.get("Shares", "name"), "2");  // a later line replaces
  // The list key is reported once and without its brackets, and NAME adds no second key: the first
  // spelling, "name", is kept.
  EXPECT_EQ(doc.keys("Shares"), (std::vector<std::string>{"DATA", "name"}));
  EXPECT_EQ(doc.sections(), (std::vector<std::string>{"Profile", "shares"}));
  EXPECT_FALSE(doc.get("Missing", "x"));
}

TEST(IniFile, KeysBeforeTheFirstSectionFormTheUnnamedOne) {
  IniFile doc = IniFile::parse("# net.conf\nbind = 127.0.0.1\nprotocols=SPX II\n[X]\nk=v\n");
  EXPECT_EQ(doc.get("", "bind"), "127.0.0.1");
  EXPECT_EQ(doc.get("", "PROTOCOLS"), "SPX II");
  EXPECT_EQ(doc.get("x", "k"), "v");
  // A named section does not fall back to the unnamed one for a key it lacks.
  EXPECT_FALSE(doc.get("x", "bind"));
  // Written back, the unnamed section stays ahead of every header.
  doc.set("", "late", "1");
  IniFile again = IniFile::parse(doc.text());
  EXPECT_EQ(again.get("", "late"), "1");
  EXPECT_EQ(again.get("X", "k"), "v");
  EXPECT_FALSE(again.get("X", "late"));
}

TEST(IniFile, SaveAndLoadKeepOrderAndValues) {
  qv::testing::ScopedHome home;
  IniFile doc;
  doc.set("B", "k1", "v1");
  doc.set("A", "k2", "C:\\X");
  doc.set_list("A", "multi", {"one", "two"});
  // Differs from the first entry only in case, so it must replace v1 and not add a second section
  // or key.
  doc.set("b", "K1", "v1b");
  std::string path = home.sub("t.ini");
  ASSERT_TRUE(doc.save(path));
  // The comparison is for equality, so an extra permission bit for the group or others fails it as
  // surely as a missing owner bit.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto back = IniFile::load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text(), doc.text());
  EXPECT_EQ(back->get("B", "k1"), "v1b");
  EXPECT_EQ(back->get_list("A", "multi"), (std::vector<std::string>{"one", "two"}));
  // A plain set over a list drops both items. get_list then still works on the single value and
  // returns it as a list of one.
  back->set("A", "multi", "plain");
  EXPECT_FALSE(back->is_list("A", "multi"));
  EXPECT_EQ(back->get_list("A", "multi"), (std::vector<std::string>{"plain"}));
  EXPECT_TRUE(back->remove("A", "k2"));
  EXPECT_TRUE(back->remove_section("b"));
  EXPECT_EQ(back->sections(), (std::vector<std::string>{"A"}));
  // A file that does not exist loads as an empty document and not as a failure.
  auto missing = IniFile::load(home.sub("none.ini"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->sections().empty());
}

// What the format cannot carry is refused, not written as other entries.
TEST(IniFile, SaveRefusesWhatWouldNotReadBack) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("r.ini");
  // Puts a good file in place first, so that the last check can show that the refused saves left
  // it untouched.
  ASSERT_TRUE(IniFile::parse("[S]\nk = v\n").save(path));
  struct Case {
    const char *section, *key, *value;
  };
  // Each entry would change meaning once written. For example, the line break in the first value
  // would start an entry of its own, "k[]" would read as a list and ";k" as a comment.
  const Case cases[] = {
      {"S", "k", "a\nInjected = 1"},
      {"S", "k", "a\rb"},
      {"S\n[T", "k", "v"},
      {"S]x", "k", "v"},
      {"S", "a=b", "v"},
      {"S", "k[]", "v"},
      {"S", ";k", "v"},
      {"S", "[k", "v"},
      {"S", " k", "v"},
  };
  for (const Case& c : cases) {
    IniFile doc;
    doc.set(c.section, c.key, c.value);
    // Cleared on each round so that EINVAL must come from this save and not from the one before.
    errno = 0;
    EXPECT_FALSE(doc.save(path)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(errno, EINVAL);
  }
  auto back = IniFile::load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text(), "[S]\nk = v\n");  // the file as it was
}

TEST(MachineSettings, NamesAreNormalisedAndConfined) {
  EXPECT_EQ(normalize_machine_name("srv-01"), "SRV-01");
  for (const char* bad : {"", "..", ".hidden", "a/b", "a\\b", "x y"})
    EXPECT_FALSE(normalize_machine_name(bad)) << bad;
  // The letters themselves are acceptable, so it is the length of 64 that gets this name refused.
  EXPECT_FALSE(normalize_machine_name(std::string(64, 'A')));
  std::string local = local_machine_name();
  EXPECT_FALSE(local.empty());
  EXPECT_LE(local.size(), 15u);
  for (char c : local) EXPECT_FALSE(c >= 'a' && c <= 'z');
  // A name that would step out of the directory yields an empty path, which callers have to check
  // for.
  EXPECT_EQ(profile_path("../x"), "");
  EXPECT_NE(profile_path("ZOR.INI").find("/config/ZOR.INI"), std::string::npos);
}

TEST(MachineSettings, RegistryValuesAndDrives) {
  qv::testing::ScopedHome home;
  EXPECT_FALSE(query_registry_value("SRV", "HKEY_LOCAL_MACHINE", kShares, "DATA"));
  EXPECT_FALSE(registry_value_names("SRV", "HKEY_LOCAL_MACHINE", kShares));
  RegistryValue multi{RegistryValue::Type::MultiString, {"Path=D:\\SHARES\\DATA", "Type=0"}};
  // Stored under "srv" and queried below as "Srv" and "data", so machine and value names must both
  // be matched without regard to case.
  ASSERT_TRUE(set_registry_value("srv", "HKEY_LOCAL_MACHINE", kShares, "DATA", multi));
  RegistryValue text{RegistryValue::Type::String, {"C:\\WINNT"}};
  ASSERT_TRUE(set_registry_value("SRV", "HKEY_LOCAL_MACHINE",
                                 "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                                 text));
  auto v = query_registry_value("Srv", "HKEY_LOCAL_MACHINE", kShares, "data");
  ASSERT_TRUE(v);
  // The explicit length is needed because the literal contains NULs. It is 19 characters and a
  // NUL, 6 characters and a NUL, then one more NUL that ends the list: 28 bytes.
  const std::string expect("Path=D:\\SHARES\\DATA\0Type=0\0\0", 28);
  const std::vector<std::uint8_t> bytes = v->bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expect);
  auto root = query_registry_value("SRV", "HKEY_LOCAL_MACHINE",
                                   "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes().size(), 9u);  // the text and one NUL
  // Here the key exists and only the value is absent; clearing errno first proves that the query
  // sets ENOENT.
  errno = 0;
  EXPECT_FALSE(query_registry_value("SRV", "HKEY_LOCAL_MACHINE", kShares, "OTHER"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(registry_value_names("SRV", "HKEY_LOCAL_MACHINE", kShares),
            (std::vector<std::string>{"DATA"}));

  // D is set before C and in lower case, yet fixed_drives must report upper-case letters in
  // alphabetical order.
  ASSERT_TRUE(set_drive_root("SRV", 'd', home.sub("d")));
  ASSERT_TRUE(set_drive_root("SRV", 'C', home.sub("c")));
  EXPECT_EQ(fixed_drives("SRV"), (std::vector<char>{'C', 'D'}));
  EXPECT_EQ(drive_root("srv", 'D'), home.sub("d"));
  EXPECT_FALSE(drive_root("SRV", 'E'));
  EXPECT_TRUE(fixed_drives("NOBODY").empty());
}

// Directory names on disk differ in case from the registered share path, so even reaching the
// share root needs the lookup that ignores case. gtest builds a new fixture object for each test,
// which gives every one its own home.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.sub("srv_d/SHARES/Data/Sub"));
    fs::create_directories(home.sub("local_c/Dir"));
    fs::create_directories(home.sub("vol/Public"));
    // OUT leads from drive C into the volume's directory and must be refused, while IN leads to a
    // directory below the same drive root and must be accepted.
    fs::create_directory_symlink(home.sub("vol"), home.sub("local_c/OUT"));
    fs::create_directory_symlink(home.sub("local_c/Dir"), home.sub("local_c/IN"));
    // Links whose targets do not exist (yet): creating the name would
    // create the target.
    fs::create_symlink(home.sub("outside/new.txt"), home.sub("local_c/GONE"));
    // A relative target counts from the link's own directory: two steps up from local_c/Dir is the
    // home directory, which is already outside the drive root.
    fs::create_symlink("../../outside/new.txt", home.sub("local_c/Dir/UPGONE"));
    fs::create_symlink("Dir/later.txt", home.sub("local_c/LATER"));
    // Points to itself, so canonical gives up after its limit of links and the resolver answers
    // EACCES.
    fs::create_symlink("LOOP", home.sub("local_c/LOOP"));
    ASSERT_TRUE(set_drive_root("SRV", 'D', home.sub("srv_d")));
    ASSERT_TRUE(set_drive_root(local_machine_name(), 'C', home.sub("local_c")));
    ASSERT_TRUE(set_volume_root("NWS", "SYS", home.sub("vol")));
    // Remark comes first so that the resolver has to pass over items that do not begin with
    // "Path=".
    RegistryValue share{RegistryValue::Type::MultiString, {"Remark=r", "Path=D:\\SHARES\\DATA"}};
    ASSERT_TRUE(set_registry_value("SRV", "HKEY_LOCAL_MACHINE", kShares, "DATA", share));
  }
  qv::testing::ScopedHome home;
};

TEST_F(Resolver, MapsEveryPrefixForm) {
  struct Case {
    std::string text;
    int err;
    std::string path;
  };
  // In the first case DIR is found as Dir, while new.txt matches nothing and is kept as written.
  // In the second, "dir\.." cancels out before any lookup. The IN case shows that the result keeps
  // the link's name and not its target, and "/SYS:\X" that a leading slash is tested before the
  // colon.
  const Case cases[] = {
      {"C:\\DIR\\new.txt", 0, home.sub("local_c/Dir/new.txt")},
      {"c:\\dir\\..\\Dir\\.\\x", 0, home.sub("local_c/Dir/x")},
      {"\\\\SRV\\D$\\shares\\data\\sub", 0, home.sub("srv_d/SHARES/Data/Sub")},
      {"\\\\srv\\D:\\SHARES", 0, home.sub("srv_d/SHARES")},
      {"\\\\SRV\\DATA\\SUB\\f", 0, home.sub("srv_d/SHARES/Data/Sub/f")},
      {"\\\\SRV\\DATA", 0, home.sub("srv_d/SHARES/Data")},
      {"NWS/SYS:\\PUBLIC\\x", 0, home.sub("vol/Public/x")},
      {"NWS/SYS:PUBLIC", 0, home.sub("vol/Public")},
      {"/tmp/a\\b", 0, "/tmp/a/b"},
      {"rel\\name", 0, "rel/name"},
      // Names from outside never leave their root.
      {"C:\\..\\etc\\passwd", EACCES, ""},
      {"\\\\SRV\\DATA\\..\\..\\x", EACCES, ""},
      {"NWS/SYS:\\PUBLIC\\..\\..", EACCES, ""},
      // Unknown machines, drives, shares and volumes.
      {"Q:\\X", ENOENT, ""},
      {"\\\\OTHER\\C$\\X", ENOENT, ""},
      {"\\\\SRV\\NOSHARE\\X", ENOENT, ""},
      {"\\\\..\\C$\\X", ENOENT, ""},
      {"NWS/VOL1:\\X", ENOENT, ""},
      {"\\\\SRV", EINVAL, ""},
      {"/SYS:\\X", 0, "/SYS:/X"},
      // A link inside the root cannot lead out of it.
      {"C:\\OUT\\x", EACCES, ""},
      {"C:\\IN\\x", 0, home.sub("local_c/IN/x")},
      {"C:\\GONE", EACCES, ""},
      {"C:\\DIR\\UPGONE", EACCES, ""},
      {"C:\\LATER", 0, home.sub("local_c/LATER")},
      {"C:\\LOOP\\x", EACCES, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(resolve_path(c.text, &out), c.err) << c.text;
    // On an error only the code is compared; the empty path in those rows is a filler.
    if (c.err == 0) {
      EXPECT_EQ(out, c.path) << c.text;
    }
  }
}

}  // namespace

// Lines are counted from 1, and a blank key is refused like a line without "=". Keys ahead of the
// first header are accepted, as in the lenient reader.
TEST(IniStrict, MalformedLinesAreRefusedWithTheirNumber) {
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  } cases[] = {
      {"; comment\n[a]\nk = v\n", nullptr},
      {"k = v\n[b]\n", nullptr},
      {"[a]\n[b\n", "line 2: unclosed section"},
      {"[a]\nk = v\njust words\n", "line 3: expected key = value"},
      {"[a]\n = v\n", "line 2: expected key = value"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<qv::settings::IniFile> doc = qv::settings::IniFile::parse_strict(c.text, &error);
    if (!c.error) {
      EXPECT_TRUE(doc.has_value()) << c.text << error;
    } else {
      // Each refused text must contain a good [a] header, because the lenient parse below is
      // expected to find a section.
      EXPECT_FALSE(doc.has_value()) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
      // The lenient reader passes over the same lines.
      EXPECT_FALSE(qv::settings::IniFile::parse(c.text).sections().empty()) << c.text;
    }
  }
}
