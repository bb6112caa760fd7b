// Test support for the record layer: a small database with a fixed data
// file, a variable data file and an index file whose host and members cover
// every kind of key (unique, duplicates, typed), created locked in a
// temporary home; and an engine table whose calls can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "database/database.h"
#include "database/db_engine.h"
#include "database/isam/isam.h"
#include "database/tests/engine_support.h"

namespace qv::testing {

// Relative file numbers of the test layout.
constexpr int kFixedFile = 1;  // fixed records of 16 bytes
constexpr int kVarFile = 2;    // variable records, minimum 24
constexpr int kUniqueKey = 3;  // host: 4 bytes, unique
constexpr int kDupKey = 4;     // member 1: 2 bytes + suffix
constexpr int kNameKey = 5;    // member 2: 8 bytes, unique
constexpr int kTypedKey = 6;   // member 3: u16 type + u16, unique
constexpr int kRecordLength = 16;

inline const DBMEMBERDEF kTestMembers[] = {
    {6, 0, 1, 1},
    {8, 0, 0, 2},
    {4, 0, 0, 3},
    {0, 0, 0, 0},
};

inline const DBFILEDEF kTestLayout[] = {
    {DBFILE_KIND_DATA, kFixedFile, "TSTFIX", kRecordLength, 1048, 0x13, 0, 0, 0, nullptr},
    {DBFILE_KIND_DATA, kVarFile, "TSTVAR", 24, 1048, 0x17, 0, 0, 0, nullptr},
    {DBFILE_KIND_INDEX, kUniqueKey, "TSTNDX", 4, 1048, 0x13, 0, 0, 3, kTestMembers},
    {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

struct TESTDB : DATABASE {
  const DBFILEDEF* Layout() override { return kTestLayout; }
};

// The database, created and open, locked once while the fixture lives.
class RecordDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = new TESTDB;
    ASSERT_TRUE(
        DB_Construct(db_, dir_path(home_.sub("db")), "4.0a", -1, ".KVB", "Test Database", "TMPTD"));
    ASSERT_EQ(consume(DB_Create(db_)), 0u);
    ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
  }
  void TearDown() override {
    qv::db_set_engine(nullptr);
    if (db_) {
      EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
      DB_Free(db_);
    }
  }

  ScopedHome home_;
  TESTDB* db_ = nullptr;
};

// A fault-injecting engine table: the real one with hooks that tests set.
// A hook returns true to fail the call with the number it stores in
// CT_Errno.
struct FaultyEngine {
  static inline std::function<int(const char* call, int file)> fail;  // 0: go on
  static inline int calls = 0;

  static bool failing(const char* call, int file) {
    ++calls;
    if (!fail) return false;
    const int number = fail(call, file);
    if (number == 0) return false;
    CT_Errno = number;
    return true;
  }

  static const DbEngine* table() {
    static DbEngine t = [] {
      DbEngine e = db_real_engine();
      e.findKey = [](int f, const void* k) -> std::uint32_t {
        return failing("findKey", f) ? 0 : CT_FindKey(f, k);
      };
      e.addKey = [](int f, const void* k, std::uint32_t p, int m) -> int {
        return failing("addKey", f) ? CT_Errno : CT_AddKey(f, k, p, m);
      };
      e.deleteKey = [](int f, const void* k) -> std::uint32_t {
        return failing("deleteKey", f) ? 0 : CT_DeleteKey(f, k);
      };
      e.deleteKeyAt = [](int f, const void* k, std::uint32_t p) -> int {
        return failing("deleteKeyAt", f) ? CT_Errno : CT_DeleteKeyAt(f, k, p);
      };
      e.newRecord = [](int f) -> std::uint32_t {
        return failing("newRecord", f) ? 0 : CT_NewRecord(f);
      };
      e.readRecord = [](int f, std::uint32_t p, void* b) -> int {
        return failing("readRecord", f) ? CT_Errno : CT_ReadRecord(f, p, b);
      };
      e.writeRecord = [](int f, std::uint32_t p, const void* b) -> int {
        return failing("writeRecord", f) ? CT_Errno : CT_WriteRecord(f, p, b);
      };
      e.freeRecord = [](int f, std::uint32_t p) -> int {
        return failing("freeRecord", f) ? CT_Errno : CT_FreeRecord(f, p);
      };
      e.varRecordLength = [](int f, std::uint32_t p) -> unsigned {
        return failing("varRecordLength", f) ? 0 : CT_VarRecordLength(f, p);
      };
      e.writeVarRecord = [](int f, std::uint32_t p, const void* b, unsigned n) -> int {
        return failing("writeVarRecord", f) ? CT_Errno : CT_WriteVarRecord(f, p, b, n);
      };
      e.lockRecord = [](int f, int l, std::uint32_t p) -> int {
        return failing(l ? "lockRecord" : "unlockRecord", f) ? CT_Errno : CT_LockRecord(f, l, p);
      };
      return e;
    }();
    return &t;
  }

  // Installs the table with a hook; Reset puts the real engine back.
  static void Install(std::function<int(const char*, int)> hook) {
    fail = std::move(hook);
    calls = 0;
    db_set_engine(table());
  }
  static void Reset() {
    fail = nullptr;
    db_set_engine(nullptr);
  }
};

}  // namespace qv::testing

#include <cstring>

#include "database/db_record.h"
#include "foundation/format.h"
#include "platform/byte_codec.h"

namespace qv::testing {

// A record type of 16 bytes over the test layout:
//
// | offset | width | field | key |
// |---|---|---|---|
// | 0 | u32 LE | id | kUniqueKey, u32 BE |
// | 4 | u16 LE | group | kDupKey, u16 BE (duplicates) |
// | 6 | 2 | not used | |
// | 8 | 8 | name | kNameKey, 8 bytes (an empty name is not stored) |
struct TESTREC : DBREC {
  explicit TESTREC(bool variable_file = false) : variable(variable_file) {}

  void TypeName(std::FILE* out) override { std::fputs("TESTREC", out); }
  void Dump(std::FILE* out) override {
    const std::uint8_t* d = current->data;
    std::string name(reinterpret_cast<const char*>(d + 8), 8);
    name = name.c_str();
    qv::format_print(out, "\n  Id    : %lu\n  Group : %hu\n  Name  : %s",
                     {{qv::FormatArg(qv::get_le32(d)), qv::FormatArg(qv::get_le16(d + 4)),
                       qv::FormatArg(name)}});
  }
  void ExtractKey(DBKEY* key, const DBBUF* image) override {
    const std::uint8_t* d = image->data;
    switch (key->keyNumber) {
      case kUniqueKey:
        qv::put_be32(key->data, qv::get_le32(d));
        break;
      case kDupKey:
        qv::put_be16(key->data, qv::get_le16(d + 4));
        break;
      case kNameKey:
        std::memcpy(key->data, d + 8, 8);
        break;
      default:
        break;
    }
    key->position = image->position;
    key->isInDb = image->loaded;
    DBKEY_AppendPosition(key);
  }
  DBREC* NewInstance() const override { return new TESTREC(variable); }

  bool variable;
};

inline TESTREC* new_testrec(DATABASE* db, bool variable = false, int key = kUniqueKey) {
  auto* rec = new TESTREC(variable);
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(db, kUniqueKey, 4, false, false),
                                DBKEY_New(db, kDupKey, 2, false, true),
                                DBKEY_New(db, kNameKey, 8, false, false)});
  DBBUF* buffer = variable ? DBBUF_New(db, 1, kVarFile, kRecordLength)
                           : DBBUF_New(db, 0, kFixedFile, kRecordLength);
  DBREC_Init(rec, keys, buffer, key);
  return rec;
}

// Fills the current image of a record object with a record.
inline void set_testrec(DBREC* rec, std::uint32_t id, std::uint16_t group, const char* name) {
  std::uint8_t* d = rec->current->data;
  std::memset(d, 0, kRecordLength);
  qv::put_le32(d, id);
  qv::put_le16(d + 4, group);
  std::strncpy(reinterpret_cast<char*>(d + 8), name, 8);
}

inline std::uint32_t testrec_id(const DBREC* rec) { return qv::get_le32(rec->current->data); }

}  // namespace qv::testing
