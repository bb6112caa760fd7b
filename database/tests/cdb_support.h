// Test support for the System Control Database: a fresh database created in
// a temporary home, open and unlocked; helpers to write records under the
// lock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "database/system_control.h"
#include "database/tests/engine_support.h"
#include "platform/testing/scoped_home.h"

namespace qv::testing {

class ControlDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    db_ = CDB_New(dir_path(dir_), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(consume(CDB_Create(db_)), 0u);
    ASSERT_EQ(consume(DB_Unlock(db_)), 0u);
    ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_EQ(consume(DB_Close(db_)), 0u);
      DB_Free(db_);
    }
  }
  // Writes the record object's current image under the database lock.
  unsigned write(DBREC* rec) {
    unsigned code = consume(DB_Lock(db_));
    if (code) return code;
    code = consume(DBREC_Write(rec));
    EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
    return code;
  }

  ScopedHome home_;
  std::string dir_;
  CDB* db_ = nullptr;
};

// A field of a layout table: name, offset, width.
struct FieldRow {
  const char* name;
  std::size_t offset;
  std::size_t width;
};

// Checks that the rows follow each other without gap or overlap (reserved
// bytes are rows of their own) and end at the record size.
inline void expect_contiguous(const FieldRow* rows, std::size_t count, std::size_t size) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].offset, at) << rows[i].name;
    at = rows[i].offset + rows[i].width;
  }
  EXPECT_EQ(at, size);
}

}  // namespace qv::testing
