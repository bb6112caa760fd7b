// The console's record types in the System Control Database: layouts, keys,
// their accept rules and dumps.
#include "consoledata/console_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

// Each test gets its own newly created database with open tables, held in db_. The tests free the
// records they make before TearDown frees the database those records were made for.
class ConsoleRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session dump prints its start time as a calendar date, so the zone is fixed before any
    // dump. tzset makes the C library read the new TZ value.
    setenv("TZ", "UTC", 1);
    tzset();
    std::filesystem::create_directories(home_.sub("inst"));
    db_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);  // left locked once
    ASSERT_EQ(EH_Consume(db_->OpenTables()), 0u);
  }
  void TearDown() override {
    // This releases the lock that CDB_Create left, then closes, then frees. Errors here are
    // dropped, so a failed shutdown does not fail a test.
    EH_Delete(DB_Unlock(db_));
    EH_Delete(db_->Close());
    DB_Free(db_);
  }
  // Dump writes to a C stream. The capture turns that output into a string, so a test can compare
  // the exact text, leading newlines included.
  std::string dump(DBREC* r) {
    return qv::dbrec_capture([&](std::FILE* out) { r->Dump(out); });
  }
  qv::testing::ScopedHome home_;
  CDB* db_ = nullptr;
};

TEST_F(ConsoleRecords, LibrarySettingsLieAtTheirOffsetsAndDumpWithTheirWords) {
  DBBACKUP* b = DBBACKUP_New(db_, CDB_KEY_LIBRARY);
  std::uint8_t* r = b->current->data;
  // The name starts at 0 and the three one-byte settings lie at 17, 18 and 19, which gives 20
  // bytes.
  EXPECT_EQ(b->current->capacity, 20);
  // Only four letters are copied, without a terminator. The key check below compares five bytes,
  // so the byte after the name must already be zero in a new record.
  std::memcpy(r, "MAIN", 4);
  r[17] = 1;
  r[18] = 0;
  r[19] = 2;
  ASSERT_EQ(EH_Consume(DBREC_Write(b)), 0u);
  EXPECT_EQ(dump(b),
            "\n\n  Library name          :  MAIN"
            "\n  Use compression       :  TRUE"
            "\n  Clear archive bit     :  FALSE"
            "\n  CRC verification level:  Verify (2)");
  DBKEY* key = DBREC_Key(b, CDB_KEY_LIBRARY);
  b->ExtractKey(key, b->current);
  // The key opens with the number 2, high byte first (00 02), and the name follows at offset 2.
  // Comparing 5 bytes takes in the zero after MAIN.
  EXPECT_EQ(qv::get_be16(key->data), 2);
  EXPECT_EQ(std::memcmp(key->data + 2, "MAIN", 5), 0);
  EXPECT_EQ(key->data[19], 0);

  DBRESTORE* s = DBRESTORE_New(db_, CDB_KEY_LIBRARY);
  // This type has two settings after the name, at 17 and 18, so it is one byte shorter than
  // DBBACKUP.
  EXPECT_EQ(s->current->capacity, 19);
  std::memcpy(s->current->data, "MAIN", 4);
  s->current->data[17] = 1;
  // A level without a word of its own is still stored, and the dump shows it as Unknown with the
  // number.
  s->current->data[18] = 9;
  ASSERT_EQ(EH_Consume(DBREC_Write(s)), 0u);
  EXPECT_EQ(dump(s),
            "\n\n  Library name          :  MAIN"
            "\n  Use crc verification  :  TRUE"
            "\n  Overwrite level       :  Unknown (9)");
  // Each type finds only its own entry of the shared key.
  DBRESTORE* find = DBRESTORE_New(db_, CDB_KEY_LIBRARY);
  // Both records are now stored under the same name and key number. Byte 18 tells them apart: it
  // is 0 in the backup record and 9 in the restore record, so reading 9 proves that the search
  // passed over the other type's entry.
  std::memcpy(find->current->data, "MAIN", 4);
  ASSERT_EQ(EH_Consume(DBREC_Search(find, DBKEY_Find, nullptr)), 0u);
  EXPECT_EQ(find->current->data[18], 9);
  DBREC_Free(find);
  DBREC_Free(s);
  DBREC_Free(b);
}

TEST_F(ConsoleRecords, ThereIsOnlyOneMailVolume) {
  DBMAIL_VOLUME* first = DBMAIL_VOLUME_New(db_, CDB_KEY_TYPED);
  std::strcpy(reinterpret_cast<char*>(first->current->data), "SRV/SYS:MAIL");
  ASSERT_EQ(EH_Consume(DBREC_Write(first)), 0u);
  EXPECT_EQ(dump(first), "\n  Volume path    :  SRV/SYS:MAIL");
  // A rewrite keeps its key.
  std::strcpy(reinterpret_cast<char*>(first->current->data), "SRV/VOL1:MAIL");
  // The record object has been stored before, so this write replaces its entry although the path
  // has changed. A new object with another path is refused below.
  EXPECT_EQ(EH_Consume(DBREC_Write(first)), 0u);
  DBMAIL_VOLUME* second = DBMAIL_VOLUME_New(db_, CDB_KEY_TYPED);
  std::strcpy(reinterpret_cast<char*>(second->current->data), "OTHER");
  // OTHER differs from the stored path and still collides, so the path cannot be what makes the
  // key unique. The refused write hands its error chain to the caller, who must delete it.
  ERRREC* err = DBREC_Write(second);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(EH_Contains(err, 0x20002)) << "the engine's duplicate key";
  EH_Delete(err);
  DBMAIL_VOLUME* read = DBMAIL_VOLUME_New(db_, CDB_KEY_TYPED);
  // Nothing is filled in before this search, as the single entry needs no path to be found.
  // Reading SRV/VOL1:MAIL shows that the rewrite was stored and that the refused write left it
  // alone.
  ASSERT_EQ(EH_Consume(DBREC_Search(read, DBKEY_Find, nullptr)), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(read->current->data), "SRV/VOL1:MAIL");
  DBREC_Free(read);
  DBREC_Free(second);
  DBREC_Free(first);
}

TEST_F(ConsoleRecords, AccessEntriesAreFoundOnlyInTheirRange) {
  struct Case {
    std::uint16_t id;
    bool found;
  } cases[] = {{10000, false}, {10001, true}, {32767, true}, {32768, false}};
  // The four identifiers sit on both sides of each limit: 10001 and 32767 are the first and last
  // that are found, 10000 and 32768 the nearest that are not.
  for (const Case& c : cases) {
    DBACCESS* a = DBACCESS_New(db_, CDB_KEY_TYPED);
    qv::put_le16(a->current->data, c.id);
    a->current->data[2] = 1;
    std::strcpy(reinterpret_cast<char*>(a->current->data + 4), "OPERATOR");
    // The result of the write is ignored on purpose: the rule under test is what a search finds
    // afterwards, whether or not the write was accepted.
    EH_Delete(DBREC_Write(a));
    DBACCESS* find = DBACCESS_New(db_, CDB_KEY_TYPED);
    qv::put_le16(find->current->data, c.id);
    ERRREC* err = DBREC_Search(find, DBKEY_Find, nullptr);
    // A null chain means found. The same pointer then goes to EH_Delete, which is therefore also
    // called with null.
    EXPECT_EQ(err == nullptr, c.found) << c.id;
    EH_Delete(err);
    DBREC_Free(find);
    DBREC_Free(a);
  }
  DBACCESS* a = DBACCESS_New(db_, CDB_KEY_TYPED);
  // This entry was stored by the loop above. Only the identifier is filled in here, so the name in
  // the dump must come from the database.
  qv::put_le16(a->current->data, 10001);
  ASSERT_EQ(EH_Consume(DBREC_Search(a, DBKEY_Find, nullptr)), 0u);
  EXPECT_EQ(dump(a),
            "\n\n  Identifier     :  10001"
            "\n  Name           :  OPERATOR"
            "\n  Type            :  User"
            "\n  Access Mode    :  0");
  DBREC_Free(a);
}

TEST_F(ConsoleRecords, SessionsOfAMediumAreAdjacentInIdentifierOrder) {
  struct Session {
    std::uint16_t id, media;
    std::int16_t volume;
  } sessions[] = {{7, 2, 1}, {3, 2, 4}, {5, 1, 1}, {9, 2, 1}};
  // The sessions are written out of order on purpose, so that the order read back can only come
  // from the key.
  for (const Session& s : sessions) {
    DBSESSION* r = DBSESSION_New(db_, CDB_KEY_SESSION);
    EXPECT_EQ(r->current->capacity, 192);
    qv::put_le16(r->current->data + 0, s.id);
    qv::put_le16(r->current->data + 2, s.media);
    qv::put_le16(r->current->data + 4, static_cast<std::uint16_t>(s.volume));
    ASSERT_EQ(EH_Consume(DBREC_Write(r)), 0u);
    DBREC_Free(r);
  }
  DBSESSION* r = DBSESSION_New(db_, CDB_KEY_SESSION);
  std::vector<std::pair<int, int>> order;
  // The scan starts with DBKEY_First and goes on with DBKEY_Next. Its end arrives as an error
  // chain, just as a real failure would, so the full list compared below is what shows that the
  // scan did not stop early.
  ERRREC* step = DBREC_Search(r, DBKEY_First, DBKEY_Next);
  while (!step) {
    order.emplace_back(qv::get_le16(r->current->data + 2), qv::get_le16(r->current->data));
    step = DBREC_Search(r, DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(step);
  // The pairs are (medium, session). Written as 7, 3, 5, 9, they come back as session 5 of medium
  // 1, then 3, 7 and 9 of medium 2.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 5}, {2, 3}, {2, 7}, {2, 9}}));
  // The filters are cleared first so that the count depends on the volume alone. Sessions 7, 5 and
  // 9 are on volume 1 and session 3 is on volume 4, hence 3.
  DBREC_ClearFilters(r);
  DBSESSION_AddVolumeFilter(r, 1);
  int of_volume = 0;
  step = DBREC_Search(r, DBKEY_First, DBKEY_Next);
  while (!step) {
    ++of_volume;
    step = DBREC_Search(r, DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(step);
  EXPECT_EQ(of_volume, 3);
  DBREC_Free(r);
}

TEST_F(ConsoleRecords, ASessionDumpsEveryField) {
  // This record is never written: the dump works from the current buffer.
  DBSESSION* r = DBSESSION_New(db_, CDB_KEY_SESSION);
  std::uint8_t* d = r->current->data;
  qv::put_le16(d + 0, 3);
  qv::put_le16(d + 2, 2);
  qv::put_le16(d + 4, 0xFFFF);  // volume -1
  std::strcpy(reinterpret_cast<char*>(d + 6), "NIGHTLY");
  qv::put_le32(d + 68, 4);
  qv::put_le32(d + 72, 1234);
  qv::put_le_double(d + 80, 5000000.0);
  // Counted in seconds from 1970, 1000000000 is 9 September 2001, 01:46:40 in UTC.
  qv::put_le32(d + 88, 1000000000);
  qv::put_le32(d + 92, 1000003661);
  qv::put_le32(d + 96, 7);
  d[100] = 1;
  // An inner block of figures starts at 104, and its own offsets 0, 4 and 76 are added to that.
  // The dump indents it further; 3661 seconds appear there as 01:01:01.
  qv::put_le32(d + 104, 3661);      // elapsed write time
  qv::put_le32(d + 104 + 4, 4096);  // bytes written
  qv::put_le16(d + 104 + 76, 2);    // hard errors
  std::string text = dump(r);
  EXPECT_NE(text.find("\n  Identifier        :  3"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Volume ID         :  -1"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Label             :  NIGHTLY"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Rotation Bit      :  4"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Files             :  "), std::string::npos) << text;
  // The number is looked for apart from its heading, so the padding between them is left open, but
  // the thousands separator is required.
  EXPECT_NE(text.find("1,234"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  StartTime         :  09/09/01 01:46:40"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Tracking NameSpace:  Unknown 7"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  IsTrapped         :  TRUE"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    Bytes Written                     :  4096"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    Total Hard Errors                 :  2"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    Elapsed Write Time                :  01:01:01"), std::string::npos)
      << text;
  DBREC_Free(r);
}

}  // namespace
