// The file history database: layouts, header records, version detection
// (also of older layouts), the resource-name check, the name-space case
// flag, creation with classification and the default rule tables.
#include "database/file_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/path_table.h"
#include "database/tests/engine_support.h"
#include "database/tests/history_support.h"
#include "foundation/local_shares.h"
#include "foundation/memory.h"
#include "foundation/semaphore.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"

namespace qv::testing {
namespace {

using RecPtr = std::unique_ptr<DBREC, DbRecDeleter>;

struct HdbDeleter {
  void operator()(HDB* db) const { DB_Free(db); }
};
using HdbPtr = std::unique_ptr<HDB, HdbDeleter>;

// The rule tables as the system's table gives them, in its notation:
// doubled backslashes, "(base)" for a path below the base directory.
struct Row {
  const char* kind;
  const char* flags;
  const char* path;
  const char* name;
  const char* ages;
};
// Row i is compared with HDB_DefaultRules[i], so a rule added, dropped or moved in the code's
// table has to change here at the same position.
const Row kPartTable[] = {
    {"0x1", "0x1", "\\\\", "*", "0 3628800 7257600"},
    {"0x2", "0x1", "\\\\", "*", "0 2147483647 2147483645"},
    {"0x4", "0x5", "(base)", "kh*.kvb", "2147483645 2147483645 2147483645"},
    {"0x4", "0x5", "(base)", "tmp*", "2147483645 2147483645 2147483645"},
    {"0x4", "0x6", "(base)", "commands", "2147483645 2147483645 2147483645"},
    {"0x10", "0x2", "\\\\", "config.sys", "0 3628800 2147483645"},
    {"0x10", "0x2", "\\\\", "command.com", "0 3628800 2147483645"},
    {"0x10", "0x2", "\\\\", "autoexec.bat", "0 3628800 2147483645"},
    {"0x10", "0x1", "\\\\", "*.sys", "0 3628800 2147483645"},
    {"0x10", "0x1", "\\\\", "ibm*.com", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "config.sys", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "ea data. sf", "2147483645 2147483645 2147483645"},
    {"0x20", "0x2", "\\\\", "wp root. sf", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "startup.cmd", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "os2ldr", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "os2ldr.msg", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "os2krnl", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "os2boot", "0 3628800 2147483645"},
    {"0x20", "0x2", "\\\\", "net.cfg", "0 3628800 2147483645"},
    {"0x20", "0x1", "\\\\", "swapper.dat", "2147483645 2147483645 2147483645"},
    {"0x20", "0x2", "\\\\os2", "cmd.exe", "0 3628800 2147483645"},
    {"0x20", "0x1", "\\\\os2", "*.ini", "0 3628800 2147483645"},
    {"0x8", "0x5", "(base)", "*.exe", "0 3628800 2147483645"},
    {"0x8", "0x5", "(base)", "*.hlp", "0 3628800 2147483645"},
    {"0x8", "0x5", "(base)", "*.rsf", "2147483645 2147483645 2147483645"},
    {"0x8", "0x5", "(base)", "KW??.*", "2147483645 2147483645 2147483645"},
    {"0x8", "0x5", "(base)", "st??.kvb", "2147483645 2147483645 2147483645"},
    {"0x8", "0x5", "(base)", "JQ??.*", "2147483645 2147483645 2147483645"},
    {"0x8", "0x5", "(base) \\\\tmpdb", "*", "2147483645 2147483645 2147483645"},
    {"0x40", "0x2", "\\\\", "dirstamp.sys", "2147483645 2147483645 2147483645"},
    {"0x40", "0x1", "\\\\", "trash can usage map", "2147483645 2147483645 2147483645"},
    {"0x80", "0x1", "\\\\system", "*", "0 604800 2147483647"},
    {"0x80", "0x1", "\\\\", "*.q", "2147483645 2147483645 2147483645"},
    {"0x80", "0x1", "\\\\", "q_*", "2147483645 2147483645 2147483645"},
    {"0x80", "0x1", "\\\\", "q$*", "2147483645 2147483645 2147483645"},
    {"0x80", "0x2", "\\\\system", "sys$log.err", "0 604800 2147483647"},
    {"0x80", "0x1", "\\\\system\\\\tsa", "*.der", "2147483645 2147483645 2147483645"},
    {"0x80", "0x2", "\\\\", "backout.tts", "2147483645 2147483645 2147483645"},
    {"0x80", "0x1", "\\\\public", "*", "0 604800 2147483647"},
    {"0x80", "0x1", "\\\\login", "*", "0 3628800 2147483647"},
    {"0x80", "0x1", "\\\\mail", "*", "0 3628800 2147483647"},
    {"0x100", "0x5", "(base) *", "*", "0 604800 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "default",
     "2147483645 2147483645 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "SYSTEM", "2147483645 2147483645 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "SOFTWARE",
     "2147483645 2147483645 2147483645"},
    {"0x100", "0x5", "(base) \\\\system32\\\\config", "*.LOG", "2147483645 2147483645 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "SECURITY",
     "2147483645 2147483645 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "SYSTEM.ALT",
     "2147483645 2147483645 2147483645"},
    {"0x100", "0x4", "(base) \\\\system32\\\\config", "SAM", "2147483645 2147483645 2147483645"},
    {"0x200", "0x5", "(base) *", "*", "0 604800 2147483645"},
    {"0x200", "0x2", "\\\\", "system.dat", "2147483645 2147483645 2147483645"},
    {"0x200", "0x2", "\\\\", "user.dat", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\Config", "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\Enum", "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\Hardware", "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion",
     "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1",
     "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\CurrentControlSet\\\\Control\\\\IDConfigDB", "*",
     "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\CurrentControlSet\\\\Services\\\\Class",
     "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\CurrentControlSet\\\\Services\\\\Vxd",
     "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\CurrentControlSet\\\\Services\\\\MSNP32",
     "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\CurrentControlSet\\\\Services\\\\NWNP32",
     "*", "2147483645 2147483645 2147483645"},
    {"0x400", "0x1", "\\\\HKEY_LOCAL_MACHINE\\\\System\\\\Network", "*",
     "2147483645 2147483645 2147483645"},
};

// The table's notation for a row of the code's table.
std::string notation_path(const HDB_DEFAULT_RULE& r) {
  // Each single backslash of the stored path becomes two, and a rule with HDB_RULE_BASE gets the
  // "(base)" prefix: the stored \system32\config reads (base) \\system32\\config.
  std::string path;
  for (const char* p = r.path; *p; ++p) path += *p == '\\' ? "\\\\" : std::string(1, *p);
  if (!(r.flags & HDB_RULE_BASE)) return path;
  return path.empty() ? "(base)" : "(base) " + path;
}
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

TEST(DefaultRules, EveryRowAsTheTableGivesIt) {
  std::size_t n = 0;
  while (HDB_DefaultRules[n].kind != 0) ++n;
  // This has to stop the test when the counts differ: the loop runs to n and would read past the
  // end of a shorter kPartTable.
  ASSERT_EQ(n, std::size(kPartTable));
  for (std::size_t i = 0; i < n; ++i) {
    const HDB_DEFAULT_RULE& r = HDB_DefaultRules[i];
    const Row& e = kPartTable[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(hex(r.kind), e.kind);
    EXPECT_EQ(hex(r.flags), e.flags);
    EXPECT_EQ(notation_path(r), e.path);
    EXPECT_STREQ(r.name, e.name);
    EXPECT_EQ(std::to_string(r.checkpointAge) + " " + std::to_string(r.saveAge) + " " +
                  std::to_string(r.migrateAge),
              e.ages);
  }
  // The kinds stand in the order in which they first occur in the rule table, so 0x8 follows 0x20.
  // memcmp compares the 44 bytes of these eleven 32-bit values and says nothing about what follows
  // them.
  const std::uint32_t order[] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x8, 0x40, 0x80, 0x100, 0x200, 0x400};
  EXPECT_EQ(std::memcmp(HDB_KindOrder, order, sizeof order), 0);
}

// The System Control Database as file history creation sees it.
struct FakeInstallation : HdbInstallation {
  std::string directory = "SRV/SYS:\\QV";
  std::map<std::string, bool> volumes;  // resource name -> resource-is-a-volume
  ERRREC* DirectoryText(std::string* text) override {
    *text = directory;
    return nullptr;
  }
  ERRREC* FindVolume(const char* name, bool* is_volume) override {
    auto it = volumes.find(name);
    // An unregistered name gives an error and leaves *is_volume alone. Classification takes this
    // error as "no kinds" and not as a failure: the first case of ClassificationOfEveryKind
    // expects mask 0 and code 0.
    if (it == volumes.end()) return EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", 5, "SCDB", "");
    *is_volume = it->second;
    return nullptr;
  }
};

char* patterns(std::uint16_t type, std::uint32_t id) {
  // Classification matches resource names with these wildcards. In *OS?2* the question mark takes
  // one character, so "[OS/2 TSA]PC/C:" matches it.
  static const std::map<std::uint32_t, const char*> texts = {
      {HDB_PATTERN_OS2, "*OS?2*"},          {HDB_PATTERN_DOS, "*DOS*"},
      {HDB_PATTERN_NETWARE, "*NetWare*"},   {HDB_PATTERN_SERVER, "*Windows NT*"},
      {HDB_PATTERN_REGISTRY, "*Registry*"},
  };
  auto it = texts.find(id);
  if (type != 1 || it == texts.end()) return nullptr;
  char* copy = static_cast<char*>(MEM_Alloc(std::strlen(it->second) + 1));
  std::strcpy(copy, it->second);
  return copy;
}

class FileHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    old_installation_ = hdb_set_installation(&installation_);
    old_lookup_ = hdb_set_text_lookup(patterns);
  }
  void TearDown() override {
    // installation_ dies with the fixture, so a hook left pointing to it would dangle in the next
    // test. Tests that set a hook to null themselves also rely on this.
    hdb_set_installation(old_installation_);
    hdb_set_text_lookup(old_lookup_);
  }
  HdbPtr make(const char* resource, const char* version = "4.0a", const char* dir = "hdb") {
    // The files lie under home_ in the subdirectory dir, so a second call with the same dir opens
    // what an earlier object created. The result is null when HDB_New doesn't know the version, as
    // with "5.0a".
    return HdbPtr(HDB_New(dir_path(home_.sub(dir)), resource, version, -1, ".KVB"));
  }
  // Key 29 entries: the rules stored.
  static int count_rules(HDB* db) { return count_keys(db, HDB_KEY_RULE, 8); }
  static int rows_of(std::uint32_t mask) {
    int n = 0;
    // Rows count when their kind bit is in the mask: 0x1 | 0x4 gives 1 + 3 = 4, and mask 0 gives
    // 0. The loop relies on the closing row of kind 0.
    for (const HDB_DEFAULT_RULE* r = HDB_DefaultRules; r->kind; ++r) n += (mask & r->kind) != 0;
    return n;
  }
  // Creates, then counts the rules with the tables open.
  int create_and_count(HDB* db) {
    // The checks here are EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(consume(HDB_Create(db)), 0u);
    EXPECT_EQ(consume(DB_OpenTables(db)), 0u);
    const int n = count_rules(db);
    EXPECT_EQ(consume(DB_Close(db)), 0u);
    // Gives back the lock that creation leaves held, after the tables are closed; no DB_Lock is
    // called on this path.
    EXPECT_EQ(consume(DB_Unlock(db)), 0u);
    return n;
  }

  ScopedHome home_;
  FakeInstallation installation_;
  HdbInstallation* old_installation_ = nullptr;
  DbTextLookup old_lookup_ = nullptr;
};

TEST_F(FileHistory, LayoutsOfEveryVersion) {
  const char* versions[] = {"4.0a", "3.0s", "3.0a", "2.0d", "2.0c", "2.0b", "2.0a", "1.8a", "0.0a"};
  // The counts go with the versions by position. "3.0s" has 8 files and "3.0a" has 7, so the
  // letter after the number matters when a layout is chosen.
  const std::size_t rows[] = {6, 8, 7, 7, 7, 7, 7, 6, 6};
  for (std::size_t i = 0; i < std::size(versions); ++i) {
    HdbPtr db = make("[T]S/V:", versions[i]);
    ASSERT_NE(db, nullptr) << versions[i];
    std::size_t n = 0;
    for (const DBFILEDEF* d = db->Layout(); d->stem; ++d) ++n;
    EXPECT_EQ(n, rows[i]) << versions[i];
    EXPECT_STREQ(db->Layout()[0].stem, "KHNX");
  }
  EXPECT_EQ(make("[T]S/V:", "5.0a"), nullptr);
  // The temporary database is freed at the end of this statement while l is used below, so
  // Layout() has to return a table that outlives the object.
  const DBFILEDEF* l = make("[T]S/V:")->Layout();
  EXPECT_STREQ(l[2].stem, "KHDB");
  EXPECT_EQ(l[2].relativeNumber, 26);
  EXPECT_EQ(l[5].length, 16);
  EXPECT_EQ(l[5].mode, 0x13);
  EXPECT_EQ(l[1].mode, 0x17);
}

TEST_F(FileHistory, NewDatabaseHasVersionAndResourceHeaders) {
  // The fake has no volume of this name, so classification yields no kinds and creation writes no
  // rules but still succeeds.
  HdbPtr db = make("[NW]SRV/VOL:");
  ASSERT_EQ(consume(HDB_Create(db.get())), 0u);
  ASSERT_EQ(consume(DB_OpenTables(db.get())), 0u);
  DBKEY* key = DBKEY_New(db.get(), HDB_KEY_HEADER, 2, true, false);
  std::vector<std::pair<int, int>> headers;
  // The cursor has no end flag: First and Next return an error chain when no further entry is
  // found, and that last chain has to be deleted after the loop. A read error would end the loop
  // the same way.
  ERRREC* chain = DBKEY_First(key);
  while (!chain) {
    // The header type is a 16-bit little-endian key, so data[0] is the low byte: type 4 is stored
    // as 4, 0.
    headers.emplace_back(key->data[0], key->data[1]);
    chain = DBKEY_Next(key);
  }
  EH_Delete(chain);
  DBKEY_Free(key);
  EXPECT_EQ(headers, (std::vector<std::pair<int, int>>{{4, 0}, {5, 0}}));
  ASSERT_EQ(consume(DB_Close(db.get())), 0u);
  ASSERT_EQ(consume(DB_Unlock(db.get())), 0u);

  // Read back through the version header, then checked by resource name.
  HdbPtr again = make("[nw]srv/vol:");
  // The name is given in lower case and still matches, so the comparison ignores case. The stored
  // name keeps the spelling used at creation.
  EXPECT_EQ(consume(again->Verify()), 0u);
  EXPECT_STREQ(again->storedVersion, "4.0a");
  EXPECT_STREQ(again->storedResourceName, "[NW]SRV/VOL:");
  HdbPtr other = make("[NW]SRV/VOL2:");
  EXPECT_EQ(consume(other->Verify()), DB_ERR_OTHER_RESOURCE);
  EXPECT_FALSE(other->verified);
  // A semaphore given to the database is its own: destroyed with it (the
  // leak check would see it otherwise).
  ERRREC* sema_error = nullptr;
  other->semaphore = SEMA_New(1, &sema_error);
  EXPECT_EQ(consume(sema_error), 0u);
}

// A resource name longer than the 112 bytes of its field keeps its first 112
// bytes, in the object and in the header record, and reads back whole.
TEST_F(FileHistory, ALongResourceNameKeepsItsFirst112Bytes) {
  // The lengths lie one below, at and one above the field size, and far beyond it. At 112 the text
  // fills the field and leaves no byte in it for a closing zero.
  struct Case {
    std::size_t length;
    std::size_t kept;
  } cases[] = {{111, 111}, {112, 112}, {113, 112}, {300, 112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name = "[NW]SRV/VOL:";
    // Neighbouring letters differ, so a name shifted by a byte fails the comparison. The prefix
    // has 12 characters, so the first filler is 'A' + 12, an M.
    for (std::size_t i = name.size(); i < c.length; ++i) name += static_cast<char>('A' + i % 26);
    const std::string dir = "hdb" + std::to_string(c.length);
    HdbPtr db = make(name.c_str(), "4.0a", dir.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(std::string(db->resourceName), name.substr(0, c.kept));
    ASSERT_EQ(consume(HDB_Create(db.get())), 0u);
    ASSERT_EQ(consume(DB_Close(db.get())), 0u);
    ASSERT_EQ(consume(DB_Unlock(db.get())), 0u);
    HdbPtr again = make(name.c_str(), "4.0a", dir.c_str());
    // The object is given the full name again. For 300 characters both sides are cut to the same
    // 112, so Verify still finds them equal.
    EXPECT_EQ(consume(again->Verify()), 0u);
    EXPECT_EQ(std::string(again->storedResourceName), name.substr(0, c.kept));
  }
}

TEST_F(FileHistory, MissingThirdFileReadsAsTheOldestVersion) {
  HdbPtr db = make("[NW]SRV/VOL:");
  ASSERT_EQ(consume(HDB_Create(db.get())), 0u);
  ASSERT_EQ(consume(DB_Unlock(db.get())), 0u);
  ASSERT_EQ(std::remove(home_.sub("hdb/KHDB.KVB").c_str()), 0);
  HdbPtr again = make("[NW]SRV/VOL:");
  // The absent file is reported as a version mismatch and not as a file error, and storedVersion
  // is filled in all the same.
  EXPECT_EQ(consume(again->Verify()), DB_ERR_VERSION);
  EXPECT_STREQ(again->storedVersion, "0.0a");
}

// A database with an identity record in the path file, as older versions
// wrote it: under header type 2, or (reached only by the marker search)
// under another header type. The older layouts' index declares a key of 268
// bytes, more than this engine's keys hold, so the identity is tried in the
// current layout's files.
struct OldHdb : HDB {
  std::uint16_t header = HDB_HEADER_IDENTITY;
  const char* identityVersion = "2.0a";
  // Takes the place of the current version record during DB_Create, so the new files carry the old
  // identity. The record is written first and then a header key is added that points to it; an
  // error from either step goes back to the caller.
  ERRREC* WriteVersion() override {
    DBBUF* buffer = DBBUF_New(this, 1, HDB_PATH_FILE, 258);
    std::memset(buffer->data, 0, 258);
    // Type 2 records carry the identity from byte 2; the marker search
    // takes the first 20 bytes of a record that starts with the marker.
    std::uint8_t* id = buffer->data + (header == HDB_HEADER_IDENTITY ? 2 : 0);
    std::memcpy(id, HDB_IDENTITY_MARKER, sizeof HDB_IDENTITY_MARKER);
    // The packed version is at bytes 14 and 15 of the identity: bytes 16 and 17 of a type 2
    // record, or 14 and 15 of one that starts with the marker.
    put_le16(id + 14, DB_PackVersion(this, identityVersion));
    // 40 of the 258 bytes are written, which covers the 20-byte identity at either offset: 2 + 20
    // = 22.
    buffer->length = 40;
    ERRREC* chain = DBBUF_Write(buffer);
    if (!chain) {
      DBKEY* key = DBKEY_New(this, HDB_KEY_HEADER, 2, true, false);
      put_le16(key->data, header);
      // The position has to be read after DBBUF_Write, which places the record; a key added
      // earlier would point elsewhere.
      key->position = buffer->position;
      chain = DBKEY_Add(key);
      DBKEY_Free(key);
    }
    DBBUF_Free(buffer);
    return chain;
  }
};

TEST_F(FileHistory, OlderVersionsAreRecognisedByTheirIdentity) {
  // The last case uses type 7, which is no identity header, so its version has to be found by the
  // marker search.
  struct Case {
    std::uint16_t header;
    const char* version;
  } cases[] = {{HDB_HEADER_IDENTITY, "2.0a"}, {HDB_HEADER_IDENTITY, "3.0s"}, {7, "1.8a"}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string dir = "old" + std::to_string(i++);
    // Made with new and DB_Construct because HDB_New would create a plain HDB without the
    // override. DB_Free below releases it.
    auto* old = new OldHdb;
    old->header = c.header;
    old->identityVersion = c.version;
    ASSERT_TRUE(DB_Construct(old, dir_path(home_.sub(dir)), "4.0a", -1, ".KVB",
                             "File History Database", "TMPHD"));
    ASSERT_EQ(consume(DB_Create(old)), 0u);
    ASSERT_EQ(consume(DB_Unlock(old)), 0u);
    DB_Free(old);
    HdbPtr db = make("[NW]SRV/VOL:", "4.0a", dir.c_str());
    EXPECT_EQ(consume(db->Verify()), DB_ERR_VERSION);
    // The version is filled in although Verify fails, so a caller can tell which old version it
    // met.
    EXPECT_STREQ(db->storedVersion, c.version);
  }
}

// A token that is compared and not followed; it points to no object.
RSC* const kCatalog = reinterpret_cast<RSC*>(0x1);
ERRREC* name_spaces(RSC* catalog, std::int32_t id, std::int32_t* flag) {
  if (catalog != kCatalog || id == 99) {
    return EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", 11, "catalog", "");
  }
  *flag = id == 5 ? 1 : 0;
  return nullptr;
}
int g_reports = 0;
void count_report(ERRREC* chain) {
  ++g_reports;
  EH_Delete(chain);
}

TEST_F(FileHistory, NameSpaceSetsTheCaseFlag) {
  HdbNameSpaceLookup old = hdb_set_name_space_lookup(name_spaces);
  DbReport old_report = db_set_report_hook(count_report);
  HdbPtr db = make("[T]S/V:");
  HDB_SetNameSpace(db.get(), kCatalog, 5);
  EXPECT_EQ(db->nameSpace, 5);
  EXPECT_EQ(db->nameCase, 1u);
  HDB_SetNameSpace(db.get(), kCatalog, 4);
  EXPECT_EQ(db->nameCase, 0u);
  // Sets the flag to 1 again, so that the 0 after the failing lookup proves a reset and not a
  // value left from id 4.
  HDB_SetNameSpace(db.get(), kCatalog, 5);
  g_reports = 0;
  HDB_SetNameSpace(db.get(), kCatalog, 99);
  // The id is kept even though its lookup failed; the flag falls to 0 and the error goes to the
  // report hook.
  EXPECT_EQ(db->nameSpace, 99);
  EXPECT_EQ(db->nameCase, 0u);
  EXPECT_EQ(g_reports, 1);
  hdb_set_name_space_lookup(nullptr);
  HDB_SetNameSpace(db.get(), kCatalog, 5);  // no catalog lookup installed
  EXPECT_EQ(db->nameCase, 0u);
  hdb_set_name_space_lookup(old);
  db_set_report_hook(old_report);
}

TEST_F(FileHistory, ClassificationOfEveryKind) {
  // A volume gets 0x1 and its name adds the rest; a resource that isn't a volume gets 0x2.
  // "Registry" in the brackets isn't enough for 0x400: the case with it after the colon gets the
  // bit, the one without doesn't.
  struct Case {
    const char* resource;
    int volume;  // -1: no DBVOLUME
    std::uint32_t mask;
  } cases[] = {
      {"[NetWare FS]SRV/DATA:", -1, 0},
      {"[NetWare FS]SRV/DATA:", 0, 0x2},
      {"[Win95 Registry]PC/REG:Registry", 0, 0x2 | 0x400},
      {"[Win95 Registry]PC/REG:", 0, 0x2},
      {"[NetWare FS]SRV/SYS:", 1, 0x1 | 0x4 | 0x8 | 0x40 | 0x80},
      {"[NetWare FS]SRV/DATA:", 1, 0x1 | 0x4 | 0x40},
      {"[Windows NT FS]NTSRV/C:", 1, 0x1 | 0x4},
      {"[DOS TSA]PC/C:", 1, 0x1 | 0x10},
      {"[OS/2 TSA]PC/C:", 1, 0x1 | 0x20},
      {"[Other]PC/C:", 1, 0x1},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    installation_.volumes.clear();
    if (c.volume >= 0) installation_.volumes[c.resource] = c.volume == 1;
    HdbPtr db = make(c.resource, "4.0a", ("k" + std::to_string(i++)).c_str());
    // Classification reads the stored name, which the test has to fill in because the database
    // hasn't been created yet.
    std::strcpy(db->storedResourceName, c.resource);
    std::uint32_t mask = 0xFFFF;
    EXPECT_EQ(consume(HDB_ClassifyResource(db.get(), &mask)), 0u);
    EXPECT_EQ(mask, c.mask);
    // Creation writes the rules of exactly those kinds.
    EXPECT_EQ(create_and_count(db.get()), rows_of(c.mask));
  }
}

TEST_F(FileHistory, WithoutCatalogPatternsTheErrorIsReturned) {
  hdb_set_text_lookup(nullptr);
  installation_.volumes["[X]S/V:"] = false;
  HdbPtr db = make("[X]S/V:");
  std::strcpy(db->storedResourceName, "[X]S/V:");
  std::uint32_t mask = 0;
  EXPECT_EQ(consume(HDB_ClassifyResource(db.get(), &mask)), DB_ERR_NOT_FOUND);
  // The 0x2 for a non-volume is set before the patterns are fetched, so it stays in the mask when
  // that fails.
  EXPECT_EQ(mask, 0x2u);
  // The failed creation leaves nothing behind.
  EXPECT_NE(consume(HDB_Create(db.get())), 0u);
  EXPECT_FALSE(db->verified);
  std::FILE* f = std::fopen(home_.sub("hdb/KHNX.KVB").c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

TEST_F(FileHistory, NoInstallationIsAClearError) {
  hdb_set_installation(nullptr);
  HdbPtr db = make("[X]S/V:");
  EXPECT_EQ(consume(HDB_Create(db.get())), DB_ERR_NO_INSTALLATION);
}

TEST_F(FileHistory, RulesAreStoredWithTheirFlags) {
  // As a volume this name brings in kinds 0x4 and 0x80, whose rows "commands" and \system are
  // looked up below.
  installation_.volumes["[NetWare FS]SRV/SYS:"] = true;
  HdbPtr db = make("[NetWare FS]SRV/SYS:");
  ASSERT_EQ(consume(HDB_Create(db.get())), 0u);
  ASSERT_EQ(consume(DB_OpenTables(db.get())), 0u);
  // "commands" below the base directory: Wildcard and Inherited 0.
  RecPtr owner(DBBACKUP_RULE_New(db.get(), HDB_KEY_RULE));
  auto* rule = static_cast<DBBACKUP_RULE*>(owner.get());
  PathPtr p(PATH_New(1024));
  // This is the base directory's \QV and the rule name. Rules keep directory and name apart, so
  // PATH_CutLast takes "commands" off and leaves \QV for the path record.
  ASSERT_EQ(PATH_SetPath(p.get(), "\\QV\\commands"), 0);
  char name[256];
  PATH_CutLast(p.get(), name);
  RecPtr dir_owner(DBPATH_New(db.get(), HDB_KEY_PATH));
  auto* dir = static_cast<DBPATH*>(dir_owner.get());
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  ASSERT_EQ(consume(DBPATH_EncodePath(p.get(), encoded)), 0u);
  dir->SetEncoded(encoded);
  // The path record has to be found first, because the rule refers to its directory by that
  // record's index.
  ASSERT_EQ(consume(DBREC_HashLocate(dir, false)), 0u);
  rule->SetPathIndex(dir->GetIndex());
  rule->SetName("commands");
  ASSERT_EQ(consume(DBREC_HashLocate(rule, false)), 0u);
  // The row has flags 0x6, without the 0x1 bit. The \system row below has 0x1 and gives true for
  // both.
  EXPECT_FALSE(rule->GetWildcard());
  EXPECT_FALSE(rule->GetInherited());
  EXPECT_EQ(rule->GetPrecedence(), 256);
  EXPECT_TRUE(rule->GetDefaultRule());
  EXPECT_FALSE(rule->GetDeletable());
  EXPECT_EQ(rule->GetSaveAge(), 2147483645);
  // "\system\*": Wildcard and Inherited 1, precedence 0.
  rule->SetPathIndex(0);
  // This row has no HDB_RULE_BASE, so its path starts at the root of the volume and not below \QV.
  ASSERT_EQ(PATH_SetPath(p.get(), "\\system"), 0);
  ASSERT_EQ(consume(DBPATH_EncodePath(p.get(), encoded)), 0u);
  dir->SetEncoded(encoded);
  ASSERT_EQ(consume(DBREC_HashLocate(dir, false)), 0u);
  rule->SetPathIndex(dir->GetIndex());
  rule->SetName("*");
  ASSERT_EQ(consume(DBREC_HashLocate(rule, false)), 0u);
  EXPECT_TRUE(rule->GetWildcard());
  EXPECT_TRUE(rule->GetInherited());
  EXPECT_EQ(rule->GetPrecedence(), 0);
  EXPECT_EQ(rule->GetSaveAge(), 604800);
  EXPECT_EQ(rule->GetMigrateAge(), 2147483647);
  ASSERT_EQ(consume(DB_Close(db.get())), 0u);
  ASSERT_EQ(consume(DB_Unlock(db.get())), 0u);
}

TEST_F(FileHistory, SystemRootFromTheMachinesRegistry) {
  settings::RegistryValue value;
  value.items = {"C:\\WINNT"};
  ASSERT_TRUE(settings::set_registry_value("NTSRV", HKEY_LOCAL_MACHINE,
                                           "Software\\Microsoft\\Windows NT\\CurrentVersion",
                                           "SystemRoot", value));
  // An earlier test may have asked for NTSRV when the value wasn't set; a remembered answer would
  // hide the one just stored.
  remote_value_cache_clear();
  PathPtr unc(PATH_New(1024));
  ASSERT_EQ(PATH_SetText(unc.get(), "\\\\NTSRV\\C:"), 0);
  PathPtr out(PATH_New(1024));
  ASSERT_EQ(consume(HDB_FindSystemRoot(unc.get(), out.get())), 0u);
  // The value is C:\WINNT; the path text drops the drive, which appears in the resource part
  // \\NTSRV\C: instead.
  EXPECT_STREQ(PATH_GetPathText(out.get()), "\\WINNT");
  char prefix[128] = {};
  PATH_GetResourceText(out.get(), prefix, sizeof prefix);
  EXPECT_STREQ(prefix, "\\\\NTSRV\\C:");

  // A machine without the value: the empty path.
  PathPtr none(PATH_New(1024));
  ASSERT_EQ(PATH_SetText(unc.get(), "\\\\OTHER\\C:"), 0);
  ASSERT_EQ(consume(HDB_FindSystemRoot(unc.get(), none.get())), 0u);
  EXPECT_STREQ(PATH_GetPathText(none.get()), "");

  // An NT volume gets the system directory's rules.
  installation_.volumes["[Windows NT FS]NTSRV/C:"] = true;
  HdbPtr db = make("[Windows NT FS]NTSRV/C:");
  // ClassificationOfEveryKind expects 0x1 | 0x4 for this same name, as no SystemRoot is set there.
  // With it 0x100 joins in, and the count is 1 + 3 + 8 = 12.
  EXPECT_EQ(create_and_count(db.get()), rows_of(0x1 | 0x4 | 0x100));
  // Drops the remembered \WINNT answer so that later tests in the process don't see it.
  remote_value_cache_clear();
}

}  // namespace
}  // namespace qv::testing
