// The history builder: the session record it enters, the name records and
// version chains it builds from a data set's items, and the description
// blocks it stores at the end.
#include "restore/history_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace f = dbdata_set;
namespace h = dbhistory;
using qv::get_le16;
using qv::get_le32;
using qv::put_le16;
using RecPtr = std::unique_ptr<DBREC, qv::DbRecDeleter>;

constexpr std::uint16_t kMedium = 12;
constexpr std::uint16_t kVolume = 3;

PTM at(std::uint32_t seconds) {
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, seconds);
  return t;
}

// One link of a version chain in a form that can be compared; size is the record's kValue field.
// The equality operator lets whole chains be checked against a literal list.
struct Version {
  int session;
  int media;
  std::uint32_t time;
  std::uint32_t size;
  bool operator==(const Version&) const = default;
};

// Holds an installation database and the history database of one resource, with the volume, medium
// and device records that every builder is given. The same three cursors serve all feeds of a
// test, so a change made to volume_ in memory reaches the next builder without being written.
class Builder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.sub("inst"));
    cdb_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(CDB_Create(cdb_)), 0u);
    ASSERT_EQ(EH_Consume(cdb_->OpenTables()), 0u);
    CDB_SetCurrent(cdb_);
    hdb_ = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(DB_Create(hdb_)), 0u);
    ASSERT_EQ(EH_Consume(DB_OpenTables(hdb_)), 0u);

    volume_.reset(DBVOLUME_New(cdb_, CDB_KEY_VOLUME_SEQUENCE));
    std::uint8_t* v = volume_->current->data;
    std::memset(v, 0, dbvolume::kSize);
    put_le16(v + dbvolume::kSequence, 1);
    put_le16(v + dbvolume::kId, kVolume);
    qv::put_le32(v + dbvolume::kNameSpace, 4);
    std::strcpy(reinterpret_cast<char*>(v + dbvolume::kResourceName), "S/V:");
    ASSERT_EQ(EH_Consume(DBREC_Write(volume_.get())), 0u);

    medium_.reset(DBMEDIA_New(cdb_, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* m = medium_->current->data;
    std::memset(m, 0, dbmedia::kSize);
    put_le16(m + dbmedia::kId, kMedium);
    std::strcpy(reinterpret_cast<char*>(m + dbmedia::kLabel), "TAPE1");
    ASSERT_EQ(EH_Consume(DBREC_Write(medium_.get())), 0u);

    device_.reset(DBDEVICE_New(cdb_, CDB_KEY_DEVICE_NAME));
    std::uint8_t* d = device_->current->data;
    std::memset(d, 0, dbdevice::kSize);
    std::strcpy(reinterpret_cast<char*>(d + dbdevice::kLogicalName), "DRIVE0");
    ASSERT_EQ(EH_Consume(DBREC_Write(device_.get())), 0u);
  }
  void TearDown() override {
    // The cursors go before the databases they belong to, and the current database is unset before
    // it is freed. The results of unlock and close are dropped, so the cleanup runs to its end
    // whatever state a failed test left.
    volume_.reset();
    medium_.reset();
    device_.reset();
    CDB_SetCurrent(nullptr);
    EH_Delete(DB_Unlock(hdb_));
    EH_Delete(DB_Close(hdb_));
    DB_Free(hdb_);
    EH_Delete(DB_Unlock(cdb_));
    EH_Delete(DB_Close(cdb_));
    DB_Free(cdb_);
  }

  // One data set fed: start, the items (path, size, time, directory), finish.
  struct Entry {
    const char* path;
    std::uint32_t size;
    std::uint32_t time;
    bool directory;
  };
  // Takes one data set through a builder's whole life: attach the history database, start, record
  // the items in order, finish. Returns 0 or the first error code; after an error the remaining
  // items and Finish are left out, but the builder is deleted in either case.
  std::uint32_t feed(const char* text, std::uint32_t time, const std::vector<Entry>& entries) {
    PTM t = at(time);
    HistoryBuilder* b = HistoryBuilder_New(volume_.get(), medium_.get(), device_.get(), text, &t);
    HistoryBuilder_Attach(b, hdb_);
    std::uint32_t code = EH_Consume(HistoryBuilder_Start(b));
    for (const Entry& e : entries) {
      if (code) break;
      qv::PathPtr p(PATH_New(1024));
      PATH_SetPath(p.get(), e.path);
      PTM item = at(e.time);
      code = EH_Consume(HistoryBuilder_RecordItem(b, p.get(), e.size, &item, false, e.directory));
    }
    std::uint8_t ds[HISTORY_DATA_SET_BLOCK], md[HISTORY_MEDIUM_BLOCK], dr[HISTORY_DRIVE_BLOCK];
    // Each block has its own fill byte, so a test can see that the data set's block lands in the
    // session record, the medium's in the medium record and the drive's in the device record.
    std::memset(ds, 0xD5, sizeof ds);
    std::memset(md, 0x3E, sizeof md);
    std::memset(dr, 0x7A, sizeof dr);
    if (!code) code = EH_Consume(HistoryBuilder_Finish(b, 1, 5000.0, ds, md, dr));
    HistoryBuilder_Delete(b);
    return code;
  }

  // The name record of a path, loaded, or null.
  RecPtr name_record(const char* directory, const char* name) {
    RecPtr dir(DBPATH_New(hdb_, HDB_KEY_PATH));
    qv::PathPtr p(PATH_New(1024));
    PATH_SetPath(p.get(), directory);
    // Enters the directory if it is missing, so a null result comes from the name lookup below and
    // says nothing about the directory.
    EXPECT_EQ(EH_Consume(DBPATH_FindOrAdd(static_cast<DBPATH*>(dir.get()), p.get())), 0u);
    RecPtr rec(DBDATA_SET_New(hdb_, HDB_KEY_DATA_SET));
    auto* n = static_cast<DBDATA_SET*>(rec.get());
    n->SetPathIndex(static_cast<DBPATH*>(dir.get())->GetIndex());
    n->SetName(name);
    if (EH_Consume(DBREC_HashLocate(n, false)) != 0) return nullptr;
    return rec;
  }
  // Collects the versions from the given head, kFirstSave or kFirstCkpt, in the order of the
  // links. Position 0 ends a chain, so an unused head gives an empty list. The limit of ten stops
  // the loop if the links run in a circle.
  std::vector<Version> chain(DBREC* rec, std::size_t head_field) {
    std::vector<Version> out;
    std::uint32_t position = get_le32(rec->current->data + head_field);
    DBBUF* b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
    while (position != 0 && out.size() < 10) {
      EXPECT_EQ(EH_Consume(DBBUF_Read(b, position)), 0u);
      out.push_back({get_le16(b->data + h::kSession), get_le16(b->data + h::kMediaId),
                     get_le32(b->data + h::kTime), get_le32(b->data + h::kValue)});
      position = get_le32(b->data + h::kNext);
    }
    DBBUF_Free(b);
    return out;
  }
  // The session record, loaded, or null.
  RecPtr session(std::uint16_t id) {
    RecPtr s(DBSESSION_New(cdb_, CDB_KEY_SESSION));
    // The key is the session id together with the medium id, so both go into a cleared record
    // before the search.
    std::memset(s->current->data, 0, dbsession::kSize);
    put_le16(s->current->data + dbsession::kId, id);
    put_le16(s->current->data + dbsession::kMediaId, kMedium);
    if (EH_Consume(DBREC_Search(s.get(), DBKEY_Find, qv::cdb_no_next)) != 0) return nullptr;
    return s;
  }
  // The stored record of a cursor, read again.
  RecPtr reread(DBREC* cursor) {
    // Searches with a copy, so the cursor keeps what it has in memory and the checks are made on
    // what was stored.
    RecPtr copy(DBREC_Clone(cursor));
    EXPECT_EQ(EH_Consume(DBREC_Search(copy.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
    return copy;
  }

  qv::testing::ScopedHome home_;
  CDB* cdb_ = nullptr;
  HDB* hdb_ = nullptr;
  RecPtr volume_, medium_, device_;
};

// The item times differ from the data set's start of 900000000, so the test tells the two apart:
// the versions and kSaveTime take the item's time, the session record takes the start.
TEST_F(Builder, ASaveDataSetLinksEveryFileIntoTheSaveChainsAndEntersItsSession) {
  ASSERT_EQ(feed("SV7", 900000000,
                 {{"\\dir\\a.txt", 10, 800000000, false},
                  {"\\dir\\b.txt", 20, 800000100, false},
                  {"\\dir\\sub\\c.txt", 30, 800000200, false}}),
            0u);
  const struct {
    const char* directory;
    const char* name;
    Version version;
  } files[] = {{"\\dir", "a.txt", {7, kMedium, 800000000, 10}},
               {"\\dir", "b.txt", {7, kMedium, 800000100, 20}},
               {"\\dir\\sub", "c.txt", {7, kMedium, 800000200, 30}}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    RecPtr rec = name_record(file.directory, file.name);
    ASSERT_TRUE(rec);
    EXPECT_EQ(chain(rec.get(), f::kFirstSave), std::vector<Version>{file.version});
    EXPECT_EQ(chain(rec.get(), f::kFirstCkpt), std::vector<Version>{});
    EXPECT_EQ(get_le32(rec->current->data + f::kSaveTime), file.version.time);
  }
  RecPtr s = session(7);
  ASSERT_TRUE(s);
  const std::uint8_t* r = s->current->data;
  EXPECT_EQ(get_le16(r + dbsession::kOpCode), 10);
  EXPECT_EQ(get_le16(r + dbsession::kVolumeId), kVolume);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + dbsession::kLabel), "SV7");
  EXPECT_EQ(get_le32(r + dbsession::kStart), 900000000u);
  EXPECT_EQ(get_le32(r + dbsession::kNameSpace), 4u);
  // The end of the data set: kind, size and the three description blocks.
  EXPECT_EQ(get_le32(r + dbsession::kFiles), 1u);
  EXPECT_EQ(qv::get_le_double(r + dbsession::kBytes), 5000.0);
  EXPECT_EQ(r[dbsession::kStats], 0xD5);
  EXPECT_EQ(r[dbsession::kStats + HISTORY_DATA_SET_BLOCK - 1], 0xD5);
  RecPtr m = reread(medium_.get());
  // The first and the last byte are checked to cover the block's whole length, and the id shows
  // that the block did not overwrite the record's key data.
  EXPECT_EQ(m->current->data[dbmedia::kOpens], 0x3E);
  EXPECT_EQ(m->current->data[dbmedia::kOpens + HISTORY_MEDIUM_BLOCK - 1], 0x3E);
  EXPECT_EQ(get_le16(m->current->data + dbmedia::kId), kMedium);
  RecPtr d = reread(device_.get());
  EXPECT_EQ(d->current->data[dbdevice::kElapsed], 0x7A);
  EXPECT_EQ(d->current->data[dbdevice::kElapsed + HISTORY_DRIVE_BLOCK - 1], 0x7A);
  EXPECT_STREQ(reinterpret_cast<const char*>(d->current->data + dbdevice::kLogicalName), "DRIVE0");
}

// The state of a file that was deleted and migrated is written by hand between two feeds: three
// flags, a migrate day of 33 and a rotation of 5. The second feed must clear all of them and put
// session 8 in front of session 7.
TEST_F(Builder, ALaterDataSetHeadsTheChainAndClearsTheDeletedFlag) {
  ASSERT_EQ(feed("SV7", 900000000, {{"\\dir\\a.txt", 10, 800000000, false}}), 0u);
  {
    RecPtr rec = name_record("\\dir", "a.txt");
    ASSERT_TRUE(rec);
    auto* n = static_cast<DBDATA_SET*>(rec.get());
    n->SetFlag(f::kDeleted | f::kMigrated | f::kPhantom, true);
    put_le16(rec->current->data + f::kMigrateDay, 33);
    qv::put_le32(rec->current->data + f::kSaveRotation, 5);
    ASSERT_EQ(EH_Consume(DBREC_Write(rec.get())), 0u);
  }
  ASSERT_EQ(feed("SV8", 900100000, {{"\\dir\\a.txt", 11, 800500000, false}}), 0u);
  RecPtr rec = name_record("\\dir", "a.txt");
  ASSERT_TRUE(rec);
  EXPECT_EQ(chain(rec.get(), f::kFirstSave),
            (std::vector<Version>{{8, kMedium, 800500000, 11}, {7, kMedium, 800000000, 10}}));
  const std::uint8_t* r = rec->current->data;
  EXPECT_EQ(get_le16(r + f::kFlags) & (f::kDeleted | f::kMigrated | f::kPhantom), 0);
  EXPECT_EQ(get_le16(r + f::kMigrateDay), 0);
  EXPECT_EQ(get_le32(r + f::kSaveRotation), 0u);  // a new save time
  EXPECT_EQ(get_le32(r + f::kSaveTime), 800500000u);
}

// Both feeds have session number 7 on the same medium and so the same key. The second start time,
// 911111111, must not replace the first, and the count shows that no second record was added.
TEST_F(Builder, FeedingADataSetTwiceKeepsItsFirstSessionRecord) {
  ASSERT_EQ(feed("SV7", 900000000, {{"\\dir\\a.txt", 10, 800000000, false}}), 0u);
  ASSERT_EQ(feed("SV7", 911111111, {{"\\dir\\a.txt", 10, 800000000, false}}), 0u);
  RecPtr s = session(7);
  ASSERT_TRUE(s);
  EXPECT_EQ(get_le32(s->current->data + dbsession::kStart), 900000000u);
  std::uint32_t count = 0;
  RecPtr all(DBSESSION_New(cdb_, CDB_KEY_SESSION));
  ASSERT_EQ(EH_Consume(DBREC_ForEach(all.get(), 0, DB_CountRecordsCallback, 1, &count)), 0u);
  EXPECT_EQ(count, 1u);
}

// SV links into the save chain and CP into the checkpoint chain, which also sets kModified; XX
// links into neither but still records the name and the session. For CP the operation follows the
// volume's last one: 0x1107 and 5 are kept, 0x2001 becomes 6. For SV and XX it is 10.
TEST_F(Builder, TheDataSetKindDecidesTheChainAndTheSessionOperation) {
  const struct {
    const char* text;
    std::uint16_t lastOperation;
    std::uint16_t opCode;
    std::size_t saves;
    std::size_t checkpoints;
    bool modified;
  } cases[] = {
      {"SV3", 0x1107, 10, 1, 0, false}, {"CP3", 0x1107, 0x1107, 0, 1, true},
      {"CP3", 5, 5, 0, 1, true},        {"CP3", 0x2001, 6, 0, 1, true},
      {"XX3", 0x1107, 10, 0, 0, false},
  };
  // The digit in the table's text is replaced by this running number: the second case feeds CP4
  // with f4.txt. Each case thus has its own session and file, free of the chains of the one
  // before.
  std::uint16_t number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " after " + std::to_string(c.lastOperation));
    const std::string text = std::string(c.text, 2) + std::to_string(number);
    const std::string name = "f" + std::to_string(number) + ".txt";
    const std::string path = "\\" + name;
    put_le16(volume_->current->data + dbvolume::kLastOp, c.lastOperation);
    ASSERT_EQ(feed(text.c_str(), 900000000, {{path.c_str(), 10, 800000000, false}}), 0u);
    RecPtr rec = name_record("\\", name.c_str());
    ASSERT_TRUE(rec);  // every kind records the name
    EXPECT_EQ(chain(rec.get(), f::kFirstSave).size(), c.saves);
    EXPECT_EQ(chain(rec.get(), f::kFirstCkpt).size(), c.checkpoints);
    EXPECT_EQ((get_le16(rec->current->data + f::kFlags) & f::kModified) != 0, c.modified);
    RecPtr s = session(number);
    ASSERT_TRUE(s);
    EXPECT_EQ(get_le16(s->current->data + dbsession::kOpCode), c.opCode);
    ++number;
  }
}

// The first round records the directory other as a name; the second, with kIsVolume set, must
// leave vol out. The file f inside is recorded in both, so only the directory entry itself is
// skipped.
TEST_F(Builder, DirectoryEntriesOfAVolumeAreNotRecorded) {
  for (std::uint8_t is_volume : {0, 1}) {
    SCOPED_TRACE(is_volume);
    volume_->current->data[dbvolume::kIsVolume] = is_volume;
    const std::string text = "SV" + std::to_string(5 + is_volume);
    ASSERT_EQ(feed(text.c_str(), 900000000,
                   {{is_volume ? "\\vol" : "\\other", 0, 800000000, true},
                    {is_volume ? "\\vol\\f" : "\\other\\f", 4, 800000000, false}}),
              0u);
    EXPECT_EQ(name_record("\\", is_volume ? "vol" : "other") != nullptr, is_volume == 0);
    EXPECT_TRUE(name_record(is_volume ? "\\vol" : "\\other", "f"));
  }
}

TEST_F(Builder, ANameTooLongForItsRecordIsRefused) {
  const std::string path = "\\dir\\" + std::string(256, 'n');
  EXPECT_EQ(feed("SV7", 900000000, {{path.c_str(), 1, 800000000, false}}), DB_ERR_PATH_TOO_LONG);
  // Looks for the name cut to 255 characters: a refusal must not leave a shortened record behind.
  EXPECT_FALSE(name_record("\\dir", std::string(255, 'n').c_str()));
}

}  // namespace
