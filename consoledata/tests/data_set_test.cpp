// The data-set record of a file history database: its layout, key and
// dump, its full path, and the check that repairs its history chains
// against the sessions of the System Control Database.
#include "consoledata/data_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consoledata/console_records.h"
#include "database/db_buffer.h"
#include "database/db_check.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "database/tests/engine_support.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace f = dbdata_set;
namespace h = dbhistory;
using qv::get_le16;
using qv::get_le32;
using qv::put_le16;
using qv::put_le32;
using RecPtr = std::unique_ptr<DBREC, qv::DbRecDeleter>;
using qv::testing::consume;

std::vector<std::uint32_t> g_told;
// The code is copied before the chain is deleted. Returning null lets the calling operation go on,
// which is why the checks below end with 0 although they reported a broken chain.
ERRREC* tell(void*, ERRREC* chain, DBREC*, DBKEY*) {
  g_told.push_back(chain->code);
  EH_Delete(chain);
  return nullptr;
}

std::vector<std::uint16_t> g_marked;
// Records each session number it is given, in the order of the calls, so a test can see which
// entries were kept and in what order they were visited.
ERRREC* mark(void*, std::uint16_t session) {
  g_marked.push_back(session);
  return nullptr;
}

// Two databases are open at once: the file history database hdb_ holds the data sets and their
// chains, and the System Control Database cdb_ holds the sessions the chains are checked against.
class DataSets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.sub("inst"));
    cdb_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_EQ(consume(CDB_Create(cdb_)), 0u);
    ASSERT_EQ(consume(cdb_->OpenTables()), 0u);
    // The history checks are given only a data-set record, so the database with the sessions has
    // to be made the current one beforehand.
    CDB_SetCurrent(cdb_);
    hdb_ = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
    ASSERT_EQ(consume(DB_Create(hdb_)), 0u);
    ASSERT_EQ(consume(DB_OpenTables(hdb_)), 0u);
    g_told.clear();
    g_marked.clear();
    // DBDATA_SET_CheckHistory is given a marker as an argument, but Check has no such parameter
    // and relies on this one.
    qv::dbdata_set_session_marker(mark, nullptr);
  }
  void TearDown() override {
    // The marker and the current database outlast a test object, so both are reset before the
    // databases they refer to are freed.
    qv::dbdata_set_session_marker(nullptr, nullptr);
    CDB_SetCurrent(nullptr);
    EH_Delete(DB_Unlock(hdb_));
    EH_Delete(DB_Close(hdb_));
    DB_Free(hdb_);
    EH_Delete(DB_Unlock(cdb_));
    EH_Delete(DB_Close(cdb_));
    DB_Free(cdb_);
  }
  void session(std::uint16_t media, std::uint16_t id, std::uint32_t rotation_bit) {
    qv::CdbRecordPtr s(DBSESSION_New(cdb_, CDB_KEY_SESSION));
    std::memset(s->current->data, 0, dbsession::kSize);
    put_le16(s->current->data + dbsession::kId, id);
    put_le16(s->current->data + dbsession::kMediaId, media);
    put_le32(s->current->data + dbsession::kRotationBit, rotation_bit);
    ASSERT_EQ(consume(DBREC_Write(s.get())), 0u);
  }
  // A history entry in data file 22; its position.
  std::uint32_t entry(std::uint16_t session, std::uint16_t media, std::uint32_t time,
                      std::uint32_t value, std::uint32_t next) {
    // Each entry links to an older one by its position in the file, so a test must write a chain
    // from its oldest entry to its newest.
    DBBUF* b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
    put_le16(b->data + h::kSession, session);
    put_le16(b->data + h::kMediaId, media);
    put_le32(b->data + h::kTime, time);
    put_le32(b->data + h::kValue, value);
    put_le32(b->data + h::kNext, next);
    b->length = h::kSize;
    EXPECT_EQ(consume(DBBUF_Write(b)), 0u);
    // The position is known only after the write and must be taken before the buffer is freed.
    const std::uint32_t position = b->position;
    DBBUF_Free(b);
    return position;
  }
  // The chain from a head: (session, time) of each entry.
  std::vector<std::pair<int, int>> chain(std::uint32_t head) {
    std::vector<std::pair<int, int>> out;
    DBBUF* b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
    // Position 0 ends a chain. The limit of 20 keeps a chain that loops from hanging the test; it
    // would then fail the comparison instead.
    while (head != 0 && out.size() < 20) {
      EXPECT_EQ(consume(DBBUF_Read(b, head)), 0u);
      out.emplace_back(get_le16(b->data + h::kSession), get_le32(b->data + h::kTime));
      head = get_le32(b->data + h::kNext);
    }
    DBBUF_Free(b);
    return out;
  }
  // A data set in the directory \dir\sub.
  DBDATA_SET* data_set(const char* name) {
    RecPtr dir(DBPATH_New(hdb_, HDB_KEY_PATH));
    PATH* p = PATH_New(1024);
    PATH_SetPath(p, "\\dir\\sub");
    // The directory is looked up before it is added, so later calls in the same test reuse the
    // first one's index.
    EXPECT_EQ(consume(DBPATH_FindOrAdd(static_cast<DBPATH*>(dir.get()), p)), 0u);
    PATH_Delete(p);
    // The vector owns the record and the caller gets a plain pointer. It stays valid when the
    // vector grows, because only the owning pointers move and not the records.
    records_.emplace_back(DBDATA_SET_New(hdb_, HDB_KEY_DATA_SET));
    auto* rec = static_cast<DBDATA_SET*>(records_.back().get());
    // The path index is part of the key, so it has to be in place before the record is added.
    rec->SetPathIndex(static_cast<DBPATH*>(dir.get())->GetIndex());
    rec->SetName(name);
    // Adding a name that exists already also succeeds and leaves the record on the stored entry,
    // as the layout test shows with two spellings of one name.
    EXPECT_EQ(consume(DBREC_AddHashed(rec)), 0u);
    // The handler is attached only after the record has been added, so g_told holds nothing from
    // the setup.
    rec->changeHandler = tell;
    return rec;
  }
  void set_heads(DBDATA_SET* rec, std::uint32_t save, std::uint32_t ckpt) {
    put_le32(rec->current->data + f::kFirstSave, save);
    put_le32(rec->current->data + f::kFirstCkpt, ckpt);
    // The whole current buffer is written, so fields a test has changed before this call, such as
    // a time or a flag, are stored with the heads.
    ASSERT_EQ(consume(DBREC_Write(rec)), 0u);
  }

  qv::testing::ScopedHome home_;
  CDB* cdb_ = nullptr;
  HDB* hdb_ = nullptr;
  std::vector<RecPtr> records_;
};

TEST_F(DataSets, LayoutKeyPathAndDump) {
  const struct {
    const char* name;
    std::size_t offset;
  } fields[] = {{"path index", f::kPathIndex},
                {"name index", f::kNameIndex},
                {"flags", f::kFlags},
                {"save rotation", f::kSaveRotation},
                {"migrate day", f::kMigrateDay},
                {"save time", f::kSaveTime},
                {"ckpt time", f::kCkptTime},
                {"first save", f::kFirstSave},
                {"first ckpt", f::kFirstCkpt},
                {"name", f::kName}};
  const std::size_t expected[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(fields[i].offset, expected[i]) << fields[i].name;
  }
  // The name is the last field: it starts at 36 and takes the remaining 256 of the 292 bytes.
  EXPECT_EQ(f::kName + f::kNameSize, f::kSize);
  EXPECT_EQ(f::kSize, 292u);

  DBDATA_SET* a = data_set("Report.doc");
  DBDATA_SET* b = data_set("report.DOC");  // one name without regard to case
  // Equal indexes and an equal stored position prove that the second spelling found the first
  // record and added none.
  EXPECT_EQ(a->GetIndex(), b->GetIndex());
  EXPECT_EQ(a->stored->position, b->stored->position);
  EXPECT_EQ(a->current->length, 292);
  DBKEY* key = DBREC_Key(a, HDB_KEY_DATA_SET);
  a->ExtractKey(key, a->current);
  // The key is the first 8 bytes of the record as they stand: the path index at 0 and the name
  // index at 4.
  EXPECT_EQ(std::memcmp(key->data, a->current->data, 8), 0);

  PATH* path = PATH_New(1024);
  // The path starts as the root. The directory part of the result comes from the record's path
  // index and the last part from its name.
  PATH_SetRoot(path);
  ASSERT_EQ(consume(DBDATA_SET_SetPathName(a, path)), 0u);
  EXPECT_STREQ(PATH_GetPathText(path), "\\dir\\sub\\Report.doc");
  PATH_SetRoot(path);
  // A backslash separates the parts of a path, so a name containing one cannot be appended and
  // gives DB_ERR_BAD_NAME.
  a->SetName("bad\\name");
  EXPECT_EQ(consume(DBDATA_SET_SetPathName(a, path)), DB_ERR_BAD_NAME);
  PATH_Delete(path);

  // A good name is put back for the dump. The changes from here on stay in the buffer and are not
  // written, and the dump shows them all the same.
  a->SetName("Report.doc");
  a->SetFlag(f::kDeleted, true);
  put_le32(a->current->data + f::kFirstSave, 518);
  const std::string dump = qv::dbrec_capture([&](std::FILE* out) { a->Dump(out); });
  EXPECT_NE(dump.find("\n  Name           :  Report.doc\n  Is Deleted     :  TRUE"
                      "\n  Was Migrated   :  FALSE"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\n  First save     :  518"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n  Rehashed       :  FALSE"), std::string::npos) << dump;
}

TEST_F(DataSets, EntriesOfMissingSessionsAreRemovedAndTheChainRelinked) {
  session(1, 10, 0x1);
  session(1, 30, 0x4);
  session(1, 31, 0x8);  // not named by the chain
  const std::uint32_t e100 = entry(10, 1, 100, 0, 0);
  const std::uint32_t e200 = entry(20, 1, 200, 0, e100);           // session 20 is gone
  const std::uint32_t e300 = entry(30, 1 | 0x8000, 300, 0, e200);  // bit 15 ignored
  DBDATA_SET* rec = data_set("a.txt");
  put_le32(rec->current->data + f::kSaveTime, 300);
  set_heads(rec, e300, 0);
  // The chain runs 300, 200, 100. Session 20 has no record, so its entry is taken out and the
  // entry of time 300 now links straight to the one of time 100.
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(rec, true, mark, nullptr)), 0u);
  EXPECT_EQ(chain(get_le32(rec->current->data + f::kFirstSave)),
            (std::vector<std::pair<int, int>>{{30, 300}, {10, 100}}));
  // The marker is called for the entries that stay, newest first, and not for the removed session
  // 20.
  EXPECT_EQ(g_marked, (std::vector<std::uint16_t>{30, 10}));
  // Rotation bits: the sessions of the newest time only.
  EXPECT_EQ(get_le32(rec->stored->data + f::kSaveRotation), 0x4u);
  EXPECT_EQ(get_le32(rec->stored->data + f::kSaveTime), 300u);
}

TEST_F(DataSets, AnOnlyEntryOfAGoneSessionLeavesTheTimeAsItWas) {
  const std::uint32_t only = entry(5, 2, 500, 0, 0);
  DBDATA_SET* rec = data_set("b.txt");
  set_heads(rec, only, 0);
  // Null is accepted in place of a marker.
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(rec, true, nullptr, nullptr)), 0u);
  EXPECT_EQ(get_le32(rec->stored->data + f::kFirstSave), 0u);
  // The test never set a save time in the record, so 500 was taken from the entry before it was
  // removed. The head is 0 now, but the time of the last save is kept.
  EXPECT_EQ(get_le32(rec->stored->data + f::kSaveTime), 500u);
}

TEST_F(DataSets, TwoEmptyEntriesInARowBecomeOne) {
  session(3, 7, 0);
  const std::uint32_t last = entry(7, 3, 100, 0, 0);
  // Session 0 makes an entry empty. It names no session, so it is not removed as an entry of a
  // missing one.
  const std::uint32_t empty2 = entry(0, 3, 200, 0, last);
  const std::uint32_t empty1 = entry(0, 3, 300, 0, empty2);
  DBDATA_SET* rec = data_set("c.txt");
  set_heads(rec, 0, empty1);
  // The second argument picks the chain: true for saves, false for checkpoints.
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(rec, false, nullptr, nullptr)), 0u);
  // Of the two empty entries the newer one stays, with time 300, and is linked past the other to
  // the entry of session 7. Being the newest, it also supplies the checkpoint time.
  EXPECT_EQ(chain(get_le32(rec->stored->data + f::kFirstCkpt)),
            (std::vector<std::pair<int, int>>{{0, 300}, {7, 100}}));
  EXPECT_EQ(get_le32(rec->stored->data + f::kCkptTime), 300u);
}

TEST_F(DataSets, BrokenLinksCutTheChainAndAreReported) {
  session(4, 9, 0);
  // A link to a deleted entry ends the chain at the entry before it.
  const std::uint32_t gone = entry(9, 4, 50, 0, 0);
  const std::uint32_t head = entry(9, 4, 100, 0, gone);
  DBBUF* b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
  // The entry is deleted only after the newer one was linked to it, which leaves a link to a
  // position without a record.
  ASSERT_EQ(consume(DBBUF_Read(b, gone)), 0u);
  ASSERT_EQ(consume(DBBUF_Delete(b)), 0u);
  DBBUF_Free(b);
  DBDATA_SET* rec = data_set("d.txt");
  set_heads(rec, head, 0);
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(rec, true, nullptr, nullptr)), 0u);
  EXPECT_EQ(chain(get_le32(rec->stored->data + f::kFirstSave)),
            (std::vector<std::pair<int, int>>{{9, 100}}));
  EXPECT_EQ(g_told, std::vector<std::uint32_t>{DB_ERR_BROKEN_HISTORY});

  // A head that names no record clears the chain's fields.
  DBDATA_SET* other = data_set("e.txt");
  // The time is set to 77 so that the 0 expected below shows it was cleared. Unlike a removed
  // entry, which leaves its time behind, an unreadable head leaves nothing to rely on.
  put_le32(other->current->data + f::kCkptTime, 77);
  set_heads(other, 0, gone);
  // Emptying the list makes the next comparison count the reports of this check alone.
  g_told.clear();
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(other, false, nullptr, nullptr)), 0u);
  EXPECT_EQ(get_le32(other->stored->data + f::kFirstCkpt), 0u);
  EXPECT_EQ(get_le32(other->stored->data + f::kCkptTime), 0u);
  EXPECT_EQ(g_told, std::vector<std::uint32_t>{DB_ERR_BROKEN_HISTORY});

  // A chain that leads back into itself is cut where it turns back.
  const std::uint32_t second = entry(9, 4, 80, 0, 0);
  // A loop cannot be written in one pass, because each entry needs the position of the other. The
  // older one is stored with no link first, then read again and changed to point at the newer one.
  const std::uint32_t first = entry(9, 4, 90, 0, second);
  b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
  ASSERT_EQ(consume(DBBUF_Read(b, second)), 0u);
  put_le32(b->data + h::kNext, first);
  ASSERT_EQ(consume(DBBUF_Write(b)), 0u);
  DBBUF_Free(b);
  DBDATA_SET* looped = data_set("g.txt");
  set_heads(looped, first, 0);
  g_told.clear();
  ASSERT_EQ(consume(DBDATA_SET_CheckHistory(looped, true, nullptr, nullptr)), 0u);
  // Both entries stay and only the link from 80 back to 90 is cut. Had it remained, the helper
  // would have run to its limit of 20 entries.
  EXPECT_EQ(chain(get_le32(looped->stored->data + f::kFirstSave)),
            (std::vector<std::pair<int, int>>{{9, 90}, {9, 80}}));
  EXPECT_EQ(g_told, std::vector<std::uint32_t>{DB_ERR_BROKEN_HISTORY});
}

TEST_F(DataSets, ADeletedDataSetGetsAnEmptyCheckpointOnTop) {
  session(6, 12, 0x2);
  const std::uint32_t ckpt = entry(12, 6 | 0x8000, 400, 5, 0);
  DBDATA_SET* rec = data_set("f.txt");
  rec->SetFlag(f::kDeleted, true);
  // This flag is set so that the end of the test can show the check clearing it.
  rec->SetFlag(f::kPhantom, true);
  set_heads(rec, 0, ckpt);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  DBCHECK* report = DBCHECK_New(hdb_, out);
  // A start value of 1 makes sure that the 0 afterwards was set by Check: the data set is repaired
  // and not removed.
  int removed = 1;
  ASSERT_EQ(consume(rec->Check(report, &removed)), 0u);
  EXPECT_EQ(removed, 0);
  // The missing empty entry counts as one problem, and adding it as one correction.
  EXPECT_EQ(report->problems, 1);
  EXPECT_EQ(report->corrected, 1);
  EXPECT_EQ(DBCHECK_KindAt(report, 0), 18);
  const auto entries = chain(get_le32(rec->stored->data + f::kFirstCkpt));
  ASSERT_EQ(entries.size(), 2u);
  // The new head has session 0 and links to the old checkpoint, which is unchanged. A deleted data
  // set thus shows the deletion as its latest state.
  EXPECT_EQ(entries[0].first, 0);
  EXPECT_EQ(entries[1], (std::pair<int, int>{12, 400}));
  // The new entry's time is not known beforehand, so the test only requires that the record and
  // its head agree.
  EXPECT_EQ(get_le32(rec->stored->data + f::kCkptTime),
            static_cast<std::uint32_t>(entries[0].second));
  EXPECT_EQ(get_le16(rec->stored->data + f::kFlags) & f::kPhantom, 0);
  // The new head is empty, so a second check changes nothing.
  ASSERT_EQ(consume(rec->Check(report, &removed)), 0u);
  // The report adds up over several checks, so a total that is still 1 means the second pass found
  // nothing.
  EXPECT_EQ(report->problems, 1);
  EXPECT_EQ(chain(get_le32(rec->stored->data + f::kFirstCkpt)).size(), 2u);
  DBCHECK_Free(report);
  std::fclose(out);
  std::free(text);
}

struct Visit {
  std::vector<std::pair<int, int>> seen;  // (chain, time)
  // The default is larger than any chain in these tests, so a walk runs to its end unless a test
  // sets a lower number.
  std::size_t stop_after = 100;
};
// The entry is stored before the stop is decided, so stop_after counts the entry that triggers it:
// with 2, exactly two are seen. Chain 0 is the save chain and 1 the checkpoint chain.
ERRREC* visit(void* argument, const std::uint8_t* e, std::uint32_t, int chain, bool* stop) {
  auto* v = static_cast<Visit*>(argument);
  v->seen.emplace_back(chain, static_cast<int>(get_le32(e + h::kTime)));
  *stop = v->seen.size() >= v->stop_after;
  return nullptr;
}

TEST_F(DataSets, TwoChainsAreWalkedNewestFirstAndABrokenOneIsCut) {
  // No sessions are written to the System Control Database here, and each entry is visited all the
  // same: the walk does not ask whether a session exists.
  const std::uint32_t s100 = entry(1, 1, 100, 0, 0);
  const std::uint32_t s300 = entry(1, 1, 300, 0, s100);
  const std::uint32_t c50 = entry(2, 1, 50, 0, 0);
  const std::uint32_t c250 = entry(2, 1, 250, 0, c50);
  DBDATA_SET* rec = data_set("h.txt");
  Visit all;
  ASSERT_EQ(consume(DBDATA_SET_WalkHistory(rec, s300, c250, visit, &all)), 0u);
  // The walk merges both chains by time, taking the newer of the two next entries: 300, 250, 100,
  // 50.
  EXPECT_EQ(all.seen, (std::vector<std::pair<int, int>>{{0, 300}, {1, 250}, {0, 100}, {1, 50}}));
  Visit two;
  two.stop_after = 2;
  ASSERT_EQ(consume(DBDATA_SET_WalkHistory(rec, s300, c250, visit, &two)), 0u);
  EXPECT_EQ(two.seen.size(), 2u);
  Visit one;
  // A head of 0 is an empty chain. The other one keeps its number 1 even when it is walked alone.
  ASSERT_EQ(consume(DBDATA_SET_WalkHistory(rec, 0, c250, visit, &one)), 0u);
  EXPECT_EQ(one.seen, (std::vector<std::pair<int, int>>{{1, 250}, {1, 50}}));

  // The older save entry is gone: the walk reports it and cuts after 300.
  DBBUF* b = DBBUF_New(hdb_, 0, HDB_HISTORY_FILE, h::kSize);
  ASSERT_EQ(consume(DBBUF_Read(b, s100)), 0u);
  ASSERT_EQ(consume(DBBUF_Delete(b)), 0u);
  DBBUF_Free(b);
  Visit cut;
  ASSERT_EQ(consume(DBDATA_SET_WalkHistory(rec, s300, c250, visit, &cut)), 0u);
  // The break ends the save chain only, and the checkpoint chain goes on to its last entry.
  EXPECT_EQ(cut.seen, (std::vector<std::pair<int, int>>{{0, 300}, {1, 250}, {1, 50}}));
  // The list was not emptied since SetUp, so a single code also shows that the three earlier walks
  // reported nothing.
  EXPECT_EQ(g_told, std::vector<std::uint32_t>{DB_ERR_BROKEN_HISTORY});
  // The cut is stored in the file: the entry of time 300 no longer links to the deleted position,
  // so reading the chain again meets no error.
  EXPECT_EQ(chain(s300), (std::vector<std::pair<int, int>>{{1, 300}}));
}

}  // namespace
