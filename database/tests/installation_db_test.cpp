// The installation database: its layout, installations with their keys,
// the single login record and its sealed password.
#include "database/installation_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "database/db_check.h"
#include "database/path_table.h"
#include "database/tests/engine_support.h"
#include "database/tests/history_support.h"
#include "foundation/password.h"
#include "platform/byte_codec.h"

namespace qv::testing {
namespace {

using RecPtr = std::unique_ptr<DBREC, DbRecDeleter>;

class InstallationDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = IDB_New(dir_path(home_.sub("idb")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(consume(DB_Create(db_)), 0u);
    // Creation leaves the lock held, so the tests can write without calling DB_Lock; reopen has to
    // take it itself.
    ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
  }
  void TearDown() override {
    // db_ is null when IDB_New failed in SetUp; TearDown still runs then.
    if (db_) {
      EXPECT_EQ(consume(DB_Close(db_)), 0u);
      EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
      DB_Free(db_);
    }
  }
  DBINST* inst() {
    auto* rec = new DBINST;
    DBINST_Init(rec, db_, IDB_KEY_INDEX);
    // records_ owns the record; the caller must not delete it.
    records_.emplace_back(rec);
    return rec;
  }
  DBFILERIGHTS* rights() {
    auto* rec = new DBFILERIGHTS;
    DBFILERIGHTS_Init(rec, db_, IDB_KEY_RIGHTS);
    records_.emplace_back(rec);
    return rec;
  }
  void reopen() {
    ASSERT_EQ(consume(DB_Close(db_)), 0u);
    ASSERT_EQ(consume(DB_Unlock(db_)), 0u);
    DB_Free(db_);
    // The records were made for the database object just freed, so they go too. Pointers obtained
    // from inst() and rights() before reopen are stale afterwards.
    records_.clear();
    db_ = IDB_New(dir_path(home_.sub("idb")), "2.0a", -1, ".KVB");
    ASSERT_EQ(consume(db_->Verify()), 0u);  // any expected version verifies
    ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
    ASSERT_EQ(consume(DB_Lock(db_)), 0u);
  }

  ScopedHome home_;
  IDB* db_ = nullptr;
  std::vector<RecPtr> records_;
};

TEST_F(InstallationDb, LayoutAndKeysAsDeclared) {
  const DBFILEDEF* l = db_->Layout();
  EXPECT_STREQ(l[0].stem, "ENTRNDX");
  EXPECT_EQ(l[0].relativeNumber, 60);
  EXPECT_EQ(l[0].length, 4);
  EXPECT_EQ(l[0].memberCount, 1);
  EXPECT_EQ(l[0].members[0].keyLength, 4);
  EXPECT_EQ(l[0].members[0].duplicates, 0);
  EXPECT_STREQ(l[1].stem, "ENTRDAT");
  EXPECT_EQ(l[1].relativeNumber, 59);
  EXPECT_EQ(l[1].length, 136);
  EXPECT_EQ(l[1].mode, 0x17);
  EXPECT_EQ(l[2].stem, nullptr);
  // Reverses the four bytes. Index keys hold the number big-endian, in which comparing bytes gives
  // numeric order.
  EXPECT_EQ(IDB_SwapBytes32(0x01020304u), 0x04030201u);
}

TEST_F(InstallationDb, SeveralInstallationsAndAnAutoLogin) {
  const char* names[] = {"MAIN", "BRANCH", "TEST"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    DBINST* rec = inst();
    DBINST_SetIndex(rec, i);  // index 0 is indexed too
    DBINST_SetState(rec, 2);
    DBINST_SetName(rec, names[i]);
    DBINST_SetLocation(rec, (std::string("SRV/SYS:\\QV\\") + names[i]).c_str());
    ASSERT_EQ(consume(DBREC_Write(rec)), 0u);
  }
  DBFILERIGHTS* login = rights();
  ASSERT_EQ(consume(DBFILERIGHTS_SetLogin(login, "operator", "s3cret!")), 0u);
  ASSERT_EQ(consume(DBREC_Write(login)), 0u);
  // The password is stored sealed, never as its text.
  const std::uint8_t* d = login->current->data;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), "operator");
  // The user name takes the first 257 bytes, 256 characters and a closing zero, so the password
  // field starts at byte 257.
  EXPECT_EQ(d[257], 0x01);
  // Searches the whole record, not just the password field, for the first six characters of the
  // text.
  EXPECT_EQ(memmem(d, DBFILERIGHTS_SIZE, "s3cret", 6), nullptr);

  reopen();
  // The login record isn't in this index, so the count is 3 and not 4; it also shows that index 0
  // was stored.
  EXPECT_EQ(count_keys(db_, IDB_KEY_INDEX, 4), 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    DBINST* rec = inst();
    DBINST_SetIndex(rec, i);
    ASSERT_EQ(consume(DBREC_Search(rec, DBKEY_Find, nullptr)), 0u);
    EXPECT_STREQ(DBINST_GetFileName(rec), names[i]);
    EXPECT_EQ(DBINST_GetState(rec), 2);
    EXPECT_EQ(std::string(DBINST_GetLocation(rec)), std::string("SRV/SYS:\\QV\\") + names[i]);
    // The key is the index big-endian.
    DBKEY* key = DBREC_Key(rec, IDB_KEY_INDEX);
    EXPECT_EQ(get_be32(key->data), i);
  }
  DBFILERIGHTS* again = rights();
  // No search value is set: the rights key finds the one login record there can be.
  ASSERT_EQ(consume(DBREC_Search(again, DBKEY_Find, nullptr)), 0u);
  char user[257];
  char password[129];
  ASSERT_EQ(consume(DBFILERIGHTS_GetLogin(again, user, password)), 0u);
  EXPECT_STREQ(user, "operator");
  EXPECT_STREQ(password, "s3cret!");
  const std::string dump = dbrec_capture([&](std::FILE* out) { again->Dump(out); });
  EXPECT_EQ(dump, "\n  User Name :  operator\n  Password  :  *******\n");

  // A second login record is refused; rewriting the one there succeeds.
  DBFILERIGHTS* second = rights();
  ASSERT_EQ(consume(DBFILERIGHTS_SetLogin(second, "other", "pw")), 0u);
  EXPECT_NE(consume(DBREC_Write(second)), 0u);
  // A null user keeps the stored name. again was filled by a search, so its write replaces that
  // record, while second is new and collides with it.
  ASSERT_EQ(consume(DBFILERIGHTS_SetLogin(again, nullptr, "changed")), 0u);
  ASSERT_EQ(consume(DBREC_Write(again)), 0u);
  // A fresh record object, so the values compared come from the database and not from again's
  // buffer.
  DBFILERIGHTS* third = rights();
  ASSERT_EQ(consume(DBREC_Search(third, DBKEY_Find, nullptr)), 0u);
  ASSERT_EQ(consume(DBFILERIGHTS_GetLogin(third, user, password)), 0u);
  EXPECT_STREQ(user, "operator");
  EXPECT_STREQ(password, "changed");
}

TEST_F(InstallationDb, AccessorsOfNullAndLongTexts) {
  EXPECT_EQ(DBINST_GetIndex(nullptr), 0u);
  // A null record gives state 4, while the index gives 0 and the texts null.
  EXPECT_EQ(DBINST_GetState(nullptr), 4);
  EXPECT_EQ(DBINST_GetFileName(nullptr), nullptr);
  EXPECT_EQ(DBINST_GetLocation(nullptr), nullptr);
  DBINST_SetName(nullptr, "x");
  DBINST_Init(nullptr, db_, IDB_KEY_INDEX);
  DBFILERIGHTS_Init(nullptr, db_, IDB_KEY_RIGHTS);

  DBINST* rec = inst();
  DBINST_SetLocation(rec, std::string(1000, 'L').c_str());
  // The fixed part of 136 bytes, the length declared in the layout, plus 1000 letters and a
  // closing zero make 1137.
  EXPECT_EQ(rec->current->length, 1137);
  DBINST_SetLocation(rec, nullptr);
  // A null location is ignored and keeps the earlier text.
  EXPECT_EQ(rec->current->length, 1137);
  DBINST_SetLocation(rec, std::string(2000, 'L').c_str());
  // The same sum gives 2137 for 2000 letters; the length is held at DBINST_SIZE instead.
  EXPECT_EQ(rec->current->length, DBINST_SIZE);
  DBINST_SetName(rec, std::string(300, 'N').c_str());
  EXPECT_EQ(std::strlen(DBINST_GetFileName(rec)), DBINST_NAME_SIZE - 1);
  DBINST_SetIndex(rec, 7);
  ASSERT_EQ(consume(DBREC_Write(rec)), 0u);
  const std::string dump = dbrec_capture([&](std::FILE* out) { rec->Dump(out); });
  // rfind with position 0 tests just the start, since the long name and location follow.
  EXPECT_EQ(dump.rfind("\n  Index        :  7\n  File Name    :  NNN", 0), 0u);

  // A password the store cannot seal changes nothing.
  DBFILERIGHTS* login = rights();
  ASSERT_EQ(consume(DBFILERIGHTS_SetLogin(login, "u", "p")), 0u);
  // A 200-character password fails to seal. The name "v" would fit but must not be stored either,
  // so the old pair stays whole.
  EXPECT_EQ(consume(DBFILERIGHTS_SetLogin(login, "v", std::string(200, 'x').c_str())),
            PWD_ERR_TOO_LONG);
  char user[257];
  char password[129];
  ASSERT_EQ(consume(DBFILERIGHTS_GetLogin(login, user, password)), 0u);
  EXPECT_STREQ(user, "u");
  EXPECT_STREQ(password, "p");
}

}  // namespace
}  // namespace qv::testing
