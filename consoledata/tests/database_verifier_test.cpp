// The database verifier over System Control Databases with planted
// problems: each kind it finds, what it repairs, its outcome and its log,
// compared whole.
#include "consoledata/database_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "consoledata/rotation_record.h"
#include "database/db_check.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/job_records.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/tests/scoped_tz.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

// The report's texts as the catalog gives them.
const struct {
  // SetUp registers each text under this id, and the expected logs below are these texts with
  // their arguments filled in. Whoever changes a text here must change the strings the tests
  // compare with too.
  std::uint32_t id;
  const char* text;
} kTexts[] = {
    {0x80060, "DATABASE CHECK REPORT\n"},
    {0x80061, "Database: %s\n"},
    {0x80063, "====\n\n"},
    {0x80064, "====\nSUMMARY\n"},
    {0x80065, "PROBLEM (type %hu):\n"},
    {0x80066, "\n"},
    {0x80067, "The record type is not known: "},
    {0x80068, "A record has been given the new number %hd."},
    {0x8006C, "The database could not be verified and opened."},
    {0x80078, "A record names the %s %ld, which does not exist."},
    {0x8006E, "An index entry of a %s record referred to no record. It has been removed."},
    {0x8006F, "Index entry:"},
    {0x80071, "Index entry:"},
    {0x80070, "An index entry of a %s record was missing. It has been added."},
    {0x80077, "The session %s of the medium %d was deleted: its medium does not exist."},
    {0x8007B, "Problems found: %ld. Problems corrected: %ld."},
    {0x8007C, " Some problems could not be corrected."},
    {0x8007D, "Types of problems found:"},
    {0x8007E, "\n  %2hu  "},
    {0x8007F, "Some problems remain.\n"},
    {0x80080, "Every problem found has been corrected.\n"},
    {0x80081, "End of the database check report.\n"},
    {0x80082, "record types"},
    {0x80083, "index entries to no record"},
    {0x80084, "renumbered records"},
    {0x80086, "missing index entries"},
    {0x80087, "databases that could not be opened"},
    {0x8008C, "sessions of missing media"},
    {0x8008F, "The session %s is referenced by no data set and was deleted."},
    {0x80090, "A damaged chain of deleted records has been cut (%d)."},
    {0x80091, "chains of deleted records"},
    {0x80096, "Restrict Concurrency of %s (%s) was corrected."},
    {0x80079, "The default rule %s %s (%s) was missing and has been added."},
    {0x8007A, "The default rule %s %s has other ages than %s: %s."},
    {0x4D0010, "%s/%s/%s"},
    {0x4D0011, "never"},
    {0x4D0012, "always kept"},
    {0x4D0013, "at once"},
    {0x4D0014, "kept"},
    {0x4D0015, "%s"},
    {0x4D0016, "-%s"},
    {0x80097, "Restrict Concurrency settings"},
};

// The poll callback of the cancelled run returns this code, and the test expects to meet it again
// at the head of the result.
constexpr std::uint32_t kCancel = 0x17000F;

// Fixture that plants a System Control Database through db_ and then lets a verifier loose on it.
// SetUp writes the required records except DBSYSTEM. A typical test calls system_record(), plants
// its fault with the helpers, calls close() and then verify(), which opens the same directory
// through a handle of its own and brings back codes, log and phases. Tests that drive single
// checks keep db_ open and handle its lock themselves.
class Verifier : public ::testing::Test {
 protected:
  // The order matters: the directories come before the handles that use them, the catalog is
  // current before the verifier needs a text, and the tables are open before the first record is
  // written. A failed assertion here skips the test body, but TearDown still runs, which is why it
  // checks db_ for null.
  void SetUp() override {
    std::filesystem::create_directories(home_.sub("inst"));
    std::filesystem::create_directories(home_.sub("catalog"));
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    for (const auto& t : kTexts) {
      // The length counts the terminating zero, hence the one added to strlen.
      RSC_AddFallback(catalog_, RSC_TYPE_TEXT, t.id, t.text,
                      static_cast<std::uint16_t>(std::strlen(t.text) + 1));
    }
    RSC_SetCurrent(catalog_);
    db_ = open_db();
    ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);  // left locked once
    ASSERT_EQ(EH_Consume(db_->OpenTables()), 0u);
    // Every required type has its record.
    library_record<DBMEDIA_LIB>(DBMEDIA_LIB_New,
                                [](std::uint8_t* d) { d[dbmedia_lib::kIsActive] = 1; });
    // These records get no edit function, so the helper sets just their library name.
    library_record<DBROTATION>(DBROTATION_New);
    library_record<DBBACKUP>(DBBACKUP_New);
    library_record<DBARCHIVE>(DBARCHIVE_New);
    library_record<DBRESTORE>(DBRESTORE_New);
    library_record<DBHSM>(DBHSM_New);
    // Unlike the library records, this one is written under the typed key and carries its own text
    // at the start of the data.
    write<DBCENTRAL>(DBCENTRAL_New, CDB_KEY_TYPED,
                     [](std::uint8_t* d) { std::memcpy(d, "SYS:", 4); });
    write<DBJOB>(DBJOB_New, CDB_KEY_JOB_ID, [](std::uint8_t* d) { qv::put_le32(d, 1); });
    write<DBNOTIFY>(DBNOTIFY_New, CDB_KEY_TYPED, [](std::uint8_t* d) {
      std::memcpy(d, "ADMIN", 5);
      qv::put_le16(d + dbnotify::kKeyValue, 111);
    });
  }
  // After close() db_ is null and the database part is skipped. Otherwise the unlock gives back
  // the one lock left by CDB_Create, so a test that unlocks db_ for a check must lock it again
  // before it ends.
  void TearDown() override {
    if (db_) {
      EH_Delete(DB_Unlock(db_));
      EH_Delete(db_->Close());
      DB_Free(db_);
    }
    // The catalog stops being the current one before it is deleted, so that nothing can look up a
    // text in freed memory.
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }
  // Makes a handle on the planted directory without opening any table. What happens next is up to
  // the caller: SetUp creates the database with it, verify() hands it to a verifier, and the
  // renumbering test opens it to read the results back.
  CDB* open_db(const char* version = "4.0a") {
    return CDB_New(qv::testing::dir_path(home_.sub("inst")), version, -1, ".KVB");
  }
  // Makes a record of type T on db_, lets edit fill its raw bytes and writes it; RecordPtr frees
  // it on the way out. The assertion returns from this helper alone, so after a failed write the
  // test is marked as failed but goes on.
  template <typename T, typename New, typename Edit>
  void write(New make, int key, Edit edit) {
    qv::RecordPtr<T> r(make(db_, key));
    edit(r->current->data);
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
  }
  // Writes a record whose data begins with the library name LIB. The optional edit runs after the
  // name is set and may therefore add to it, as SetUp does to mark the media library active.
  template <typename T, typename New>
  void library_record(New make, void (*edit)(std::uint8_t*) = nullptr) {
    write<T>(make, CDB_KEY_LIBRARY, [edit](std::uint8_t* d) {
      std::memcpy(d, "LIB", 3);
      if (edit) edit(d);
    });
  }
  // Kept out of SetUp so that a test can leave the DBSYSTEM record missing; without it the
  // verification ends as fatal.
  void system_record() {
    write<DBSYSTEM>(DBSYSTEM_New, CDB_KEY_TYPED, [](std::uint8_t*) {});
  }
  // The id is what the record is found by, and the sequence is the number that must run without
  // gaps. They are separate so that a test can plant gaps and still find each volume afterwards.
  void volume(std::int16_t id, std::int16_t sequence) {
    write<DBVOLUME>(DBVOLUME_New, CDB_KEY_VOLUME_ID, [&](std::uint8_t* d) {
      qv::put_le16(d + dbvolume::kId, static_cast<std::uint16_t>(id));
      qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(sequence));
    });
  }
  // A medium of media set 101 (planted with it).
  void medium(std::uint16_t id, const char* label) {
    // The flag makes sure that set 101 is planted once, before its first medium, however many
    // media a test adds. Its sequence is 1, so the set itself leaves no gap to be renumbered.
    if (!have_set_) {
      have_set_ = true;
      write<DBMEDIA_SET>(DBMEDIA_SET_New, CDB_KEY_SET_ID, [](std::uint8_t* d) {
        qv::put_le16(d + dbmedia_set::kId, 101);
        qv::put_le16(d + dbmedia_set::kSequence, 1);
      });
    }
    write<DBMEDIA>(DBMEDIA_New, CDB_KEY_MEDIA_ID, [&](std::uint8_t* d) {
      qv::put_le16(d + dbmedia::kId, id);
      qv::put_le16(d + dbmedia::kSetId, 101);
      qv::put_record_text(d, dbmedia::kLabel, dbmedia::kLabelSize, label);
    });
  }
  // Nothing here checks that media_id or volume_id exists. A test plants an orphan simply by
  // naming a medium it has not written.
  void session(std::uint16_t id, std::uint16_t media_id, std::int16_t volume_id,
               const char* label) {
    write<DBSESSION>(DBSESSION_New, CDB_KEY_SESSION, [&](std::uint8_t* d) {
      qv::put_le16(d + dbsession::kId, id);
      qv::put_le16(d + dbsession::kMediaId, media_id);
      qv::put_le16(d + dbsession::kVolumeId, static_cast<std::uint16_t>(volume_id));
      qv::put_record_text(d, dbsession::kLabel, dbsession::kLabelSize, label);
    });
  }
  // Closes the planting database; the verifier opens its own, as the
  // console does.
  void close() {
    // This matches the lock CDB_Create left in SetUp. A test that took a further lock must have
    // given it back before it comes here.
    EXPECT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
    EXPECT_EQ(EH_Consume(db_->Close()), 0u);
    DB_Free(db_);
    // The null tells TearDown that the handle is gone, which keeps it from closing and freeing it
    // a second time.
    db_ = nullptr;
  }
  // The resource's history (resource "[T]S/V:"), with one data set whose
  // save names session 1 of medium 7 when asked.
  void make_history(bool with_data_set) {
    std::filesystem::create_directories(home_.sub("hdb"));
    HDB* hdb = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(DB_Create(hdb)), 0u);
    ASSERT_EQ(EH_Consume(DB_OpenTables(hdb)), 0u);
    ASSERT_EQ(EH_Consume(HDB_WriteVersionHeader(hdb)), 0u);
    // The stored name is filled from the handle's own resource name first, because the next call
    // is the one that writes the name to the history.
    std::strcpy(hdb->storedResourceName, hdb->resourceName);
    ASSERT_EQ(EH_Consume(HDB_WriteResourceName(hdb)), 0u);
    if (with_data_set) {
      qv::RecordPtr<DBPATH> dir(DBPATH_New(hdb, HDB_KEY_PATH));
      qv::PathPtr p(PATH_New(1024));
      PATH_SetPath(p.get(), "\\dir");
      // This leaves dir standing on the record of the directory, so GetIndex below can give the
      // index under which the data set is filed.
      ASSERT_EQ(EH_Consume(DBPATH_FindOrAdd(dir.get(), p.get())), 0u);
      // The save is written first, as a bare buffer, since the data set needs its position. It
      // names session 1 and medium 7, the pair the history test plants as a session.
      DBBUF* entry = DBBUF_New(hdb, 0, HDB_HISTORY_FILE, dbhistory::kSize);
      qv::put_le16(entry->data + dbhistory::kSession, 1);
      qv::put_le16(entry->data + dbhistory::kMediaId, 7);
      qv::put_le32(entry->data + dbhistory::kTime, 1000000000);
      // The buffer's length is set by hand to the full record size before the write.
      entry->length = dbhistory::kSize;
      ASSERT_EQ(EH_Consume(DBBUF_Write(entry)), 0u);
      qv::RecordPtr<DBDATA_SET> file(DBDATA_SET_New(hdb, HDB_KEY_DATA_SET));
      file->SetPathIndex(dir->GetIndex());
      file->SetName("FILE.TXT");
      // The position is known once the entry is written, and it links the data set to its first
      // save. The entry may be freed only after this line.
      qv::put_le32(file->current->data + dbdata_set::kFirstSave, entry->position);
      qv::put_le32(file->current->data + dbdata_set::kSaveTime, 1000000000);
      DBBUF_Free(entry);
      ASSERT_EQ(EH_Consume(DBREC_AddHashed(file.get())), 0u);
    }
    EXPECT_EQ(EH_Consume(DB_Unlock(hdb)), 0u);
    EXPECT_EQ(EH_Consume(DB_Close(hdb)), 0u);
    DB_Free(hdb);
  }
  // Holds copies of all a run left behind, so that verify() can free the result, the verifier and
  // the handle before a test looks at it. The codes stand in the order of the error chain. The log
  // stays empty when the result has no attachment.
  struct Outcome {
    std::vector<std::uint32_t> codes;
    std::string log;
    std::vector<int> phases;
    bool attached = false;
  };
  // The verifier passes back phaseArgument as the first parameter; verify() points it at its
  // Outcome. The last parameter is not used.
  static void on_phase(void* a, int phase, int) {
    static_cast<Outcome*>(a)->phases.push_back(phase);
  }
  // Runs a whole check the way a console would: new handle, verifier, log, run. Without a poll
  // callback there is nothing that asks for a cancel.
  Outcome verify(const char* version = "4.0a", DBCHECK_POLL_CALLBACK poll = nullptr) {
    Outcome out;
    CDB* db = open_db(version);
    DBCHECK_VERIFIER* v = DBCHECK_New(DBCHECK_MODE_CONTROL, db, nullptr);
    // The callback and its argument are set before the run, so that the first phase is recorded as
    // well. The argument points to the local Outcome, which outlives the verifier.
    v->phase = on_phase;
    v->phaseArgument = &out;
    v->poll = poll;
    // The log is opened before the run, which then writes the report to it and hands it back as
    // the attachment of its result.
    EXPECT_EQ(EH_Consume(DBCHECK_OpenLog(v)), 0u);
    ERRREC* result = DBCHECK_Run(v);
    // A result can be a chain of several records: a cancelled run gives the cancel code and then
    // the failure code.
    for (ERRREC* r = result; r; r = r->next) out.codes.push_back(r->code);
    // The attachment is looked for on the first record of the chain alone.
    if (result && result->attachment) {
      out.attached = true;
      std::string path;
      EXPECT_EQ(qv::path_to_linux(result->attachment, &path), 0);
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      out.log = text.str();
    }
    // The result goes after its log is read, because the attachment's path is taken from it. The
    // verifier was made over db and is freed before it.
    EH_Delete(result);
    DBCHECK_Free(v);
    DB_Free(db);
    return out;
  }
  // Builds the opening of a report. The directory is that of the test's temporary home, so it has
  // to be put in at run time.
  std::string header() {
    return "DATABASE CHECK REPORT\nDatabase: " + home_.sub("inst") + "\n====\n\n";
  }
  // Builds the end of a report from the counts and the lines for the kinds. With 1 found and 0
  // corrected it says that some problems could not be corrected and later that some remain; with 2
  // and 2 it says that every problem has been corrected.
  static std::string footer(int found, int corrected, const std::vector<std::string>& kinds) {
    std::string s = "====\nSUMMARY\nProblems found: " + std::to_string(found) +
                    ". Problems corrected: " + std::to_string(corrected) + ".";
    if (found != corrected) s += " Some problems could not be corrected.";
    s += "\n\n";
    // A report without problems stops after its counts: it has no list of kinds, no verdict and no
    // closing line.
    if (kinds.empty()) return s;
    s += "Types of problems found:";
    for (const std::string& k : kinds) s += k;
    s += "\n\n";
    s += found == corrected ? "Every problem found has been corrected.\n"
                            : "Some problems remain.\n";
    return s + "End of the database check report.\n";
  }
  // The zone and the home are set up before SetUp runs and are undone after TearDown, in the
  // reverse order of these members. The database files are thus closed before their directory is
  // given up.
  qv::testing::ScopedTz zone_{"UTC"};
  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
  CDB* db_ = nullptr;
  bool have_set_ = false;
};

// The baseline for the other tests: the fixture's records and a DBSYSTEM record alone must raise
// no problem, so whatever another test finds comes from what it planted.
TEST_F(Verifier, ASoundDatabaseEndsWithNothingCorrected) {
  system_record();
  close();
  const Outcome out = verify();
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CLEAN});
  EXPECT_TRUE(out.attached);
  EXPECT_EQ(out.log, header() + footer(0, 0, {}));
  // The phases are expected in the order they are reported, which is not the order of their
  // numbers: 6 comes before 5.
  EXPECT_EQ(out.phases, (std::vector<int>{0, 6, 5, 7}));
}

TEST_F(Verifier, AMissingRequiredTypeIsFatalButAMissingDeviceIsNot) {
  // No DBSYSTEM record, and no DBDEVICE record either.
  close();
  const Outcome out = verify();
  // The outcome is the fatal code alone. The log names DBSYSTEM and counts one problem, so the
  // absent DBDEVICE record has left no trace in it.
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_ERR_FATAL});
  EXPECT_EQ(out.log, header() +
                         "PROBLEM (type 1):\nThe record type is not known: DBSYSTEM\n"
                         "\nFATAL ERROR. This type of error cannot be corrected.\n\n" +
                         footer(1, 0, {"\n   1  record types"}));
  // Just the last phase is fixed here, since the run breaks off and the phases before it are not
  // the point.
  EXPECT_EQ(out.phases.back(), DBCHECK_PHASE_FAILED);
}

TEST_F(Verifier, ResourcesAreRenumberedWithoutGaps) {
  system_record();
  // There are two gaps, after 2 and after 5. The log has one line for each, with the number that
  // was due there: 3 after 2, and 6 after 5. Read back at the end, the five volumes keep their
  // order and run from 1 to 5, so the planted 4, 5 and 8 have become 3, 4 and 5.
  const std::int16_t sequences[] = {1, 2, 4, 5, 8};
  for (std::int16_t i = 0; i < 5; ++i) volume(static_cast<std::int16_t>(10 + i), sequences[i]);
  close();
  const Outcome out = verify();
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  EXPECT_EQ(out.log, header() +
                         "PROBLEM (type 3):\nA record has been given the new number 3.\n\n"
                         "PROBLEM (type 3):\nA record has been given the new number 6.\n\n" +
                         footer(2, 2, {"\n   3  renumbered records"}));
  // The results are read through a fresh handle, which also shows that the corrected database
  // verifies and opens.
  CDB* db = open_db();
  ASSERT_EQ(EH_Consume(DB_VerifyAndOpen(db)), 0u);
  qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  for (std::int16_t i = 0; i < 5; ++i) {
    // The id is the search key. A successful find fills the same buffer with the stored record,
    // from which the new sequence is read.
    qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(10 + i));
    ASSERT_EQ(EH_Consume(DBREC_Search(v.get(), DBKEY_Find, nullptr)), 0u);
    EXPECT_EQ(qv::get_le16(v->current->data + dbvolume::kSequence), i + 1);
  }
  EH_Delete(db->Close());
  DB_Free(db);
}

TEST_F(Verifier, ASessionWithoutItsMediumIsDeletedAndCounted) {
  system_record();
  medium(7, "LIB:A:1");
  session(1, 7, 3, "kept");
  // Medium 9 is not planted, while medium 7 of the first session is. Both sessions name volume 3,
  // which has no record either, yet the medium is the one thing reported.
  session(2, 9, 3, "orphan");
  close();
  const Outcome out = verify();
  // The deletion is a correction: the outcome says so.
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  EXPECT_EQ(out.log,
            header() +
                "PROBLEM (type 11):\nThe session orphan of the medium 9 was deleted: its medium "
                "does not exist.\n\n" +
                footer(1, 1, {"\n  11  sessions of missing media"}));
}

TEST_F(Verifier, KeysOfAVanishedRecordAreRemoved) {
  system_record();
  medium(7, "LIB:A:1");
  medium(8, "LIB:A:2");
  {
    // The record of medium 8 is freed behind the keys' back.
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    // The id stands at the start of the record, so this fills the key for the search.
    qv::put_le16(m->current->data, 8);
    ASSERT_EQ(EH_Consume(DBREC_Search(m.get(), DBKEY_Find, nullptr)), 0u);
    // DBBUF_Delete works on the buffer of the record and leaves the index entries in place.
    // DBREC_Delete, which the next test uses, would not give this fault.
    ASSERT_EQ(EH_Consume(DBBUF_Delete(m->current)), 0u);
  }
  close();
  const Outcome out = verify();
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  // Key 9 and key 11 of the medium each pointed at the freed record.
  const std::string problem =
      "PROBLEM (type 2):\nAn index entry of a DBMEDIA record referred to no record. It has been "
      "removed.\nIndex entry:";
  std::size_t at = 0;
  int problems = 0;
  // Counts the matches by searching on from the end of the last one. The log is not compared
  // whole, because the text after each "Index entry:" is not fixed here.
  while ((at = out.log.find(problem, at)) != std::string::npos) {
    ++problems;
    at += problem.size();
  }
  EXPECT_EQ(problems, 2);
  EXPECT_NE(out.log.find(footer(2, 2, {"\n   2  index entries to no record"})), std::string::npos);
  // A second run finds nothing more.
  EXPECT_EQ(verify().codes, std::vector<std::uint32_t>{DBCHECK_MSG_CLEAN});
}

TEST_F(Verifier, ABrokenChainOfDeletedRecordsIsCut) {
  system_record();
  medium(7, "LIB:A:1");
  medium(8, "LIB:A:2");
  int file = 0;
  {
    // This lock comes on top of the one left by CDB_Create. It is given back at the end of the
    // block, and close() gives back the first.
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    qv::put_le16(m->current->data, 8);
    ASSERT_EQ(EH_Consume(DBREC_Search(m.get(), DBKEY_Find, nullptr)), 0u);
    // The position is taken while the record is still found, because the bytes on disk are changed
    // at this place after the deletion.
    const std::uint32_t position = m->stored->position;
    // This time the record is deleted in the regular way, keys included, so the index is sound and
    // the damage below touches nothing but the chain of deleted records.
    ASSERT_EQ(EH_Consume(DBREC_Delete(m.get())), 0u);
    // The deleted record loses its mark.
    file = DBBUF_FileNumber(m->current);
    std::uint8_t bytes[dbmedia::kSize] = {};
    // With 0 as its second argument the call reads the bytes at the position, and with 1, further
    // down, it writes them back. Going straight to the file gets round the record layer, which
    // would not leave such a mark behind.
    ASSERT_EQ(CT_FileIO(file, 0, position, bytes, 0), 0);
    // Makes sure that the position really holds a deleted record, marked by 0xFF in its first
    // byte, before that byte is overwritten.
    ASSERT_EQ(bytes[0], 0xFF);
    bytes[0] = 0x00;
    ASSERT_EQ(CT_FileIO(file, 1, position, bytes, 0), 0);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  close();
  const Outcome out = verify();
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  // The text is matched up to the bracket because the number inside it is not fixed by this test.
  EXPECT_NE(out.log.find("PROBLEM (type 16):\nA damaged chain of deleted records has been cut ("),
            std::string::npos);
  EXPECT_NE(out.log.find(footer(1, 1, {"\n  16  chains of deleted records"})), std::string::npos);
  EXPECT_EQ(verify().codes, std::vector<std::uint32_t>{DBCHECK_MSG_CLEAN});
}

TEST_F(Verifier, ADatabaseThatCannotBeOpenedIsFatal) {
  system_record();
  {
    // Without an active media library the database does not verify.
    qv::RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
    ASSERT_EQ(EH_Consume(DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)), 0u);
    // SetUp set this flag to 1. Clearing it leaves every required record in place, so the failure
    // comes from opening the database and is type 6, not the missing record of type 1.
    library->current->data[dbmedia_lib::kIsActive] = 0;
    ASSERT_EQ(EH_Consume(DBREC_Write(library.get())), 0u);
  }
  close();
  const Outcome out = verify();
  // An assertion that stops the test is needed, because back() on an empty vector is undefined.
  ASSERT_FALSE(out.codes.empty());
  // Other codes may stand before the fatal one, so the test looks at the end of the chain.
  EXPECT_EQ(out.codes.back(), DBCHECK_ERR_FATAL);
  EXPECT_NE(out.log.find("PROBLEM (type 6):\nThe database could not be verified and opened.\n"
                         "\nFATAL ERROR. This type of error cannot be corrected.\n"),
            std::string::npos);
}

TEST_F(Verifier, ACancelledVerificationCarriesTheCancelCode) {
  system_record();
  // The text made by to_string lives until the end of the full expression, so its c_str() is still
  // valid inside medium().
  for (std::uint16_t i = 1; i <= 30; ++i) medium(i, ("LIB:A:" + std::to_string(i)).c_str());
  close();
  const Outcome out =
      verify("4.0a", [](void*) -> ERRREC* { return EH_New(kCancel, nullptr, nullptr); });
  // The cancel code stays at the head and the general failure follows it, so a caller can tell a
  // cancelled check from a broken one by the first record.
  EXPECT_EQ(out.codes, (std::vector<std::uint32_t>{kCancel, DBCHECK_ERR_FAILED}));
  EXPECT_EQ(out.phases.back(), DBCHECK_PHASE_FAILED);
}

// Calls the session check directly, without a full run, to show its rule: a session of the
// verifier's volume that was not marked is deleted, and one of another volume is left alone.
TEST_F(Verifier, UnreferencedSessionsOfTheResourceAreDeletedAndCounted) {
  system_record();
  medium(7, "LIB:A:1");
  session(1, 7, 3, "used");
  session(2, 7, 3, "unused");
  session(3, 7, 4, "other resource");
  // The check is run with the fixture's lock given back. The lock is taken again in the last line,
  // since TearDown will release it.
  EXPECT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  DBCHECK_VERIFIER* v = DBCHECK_New(DBCHECK_MODE_CONTROL, db_, nullptr);
  // This limits the check to volume 3. Session 3 belongs to volume 4 and survives although nothing
  // marks it.
  v->volumeId = 3;
  // Stands in for what a history check does when it meets a data set whose save names session 1.
  DBCHECK_MarkSession(v, 1);
  ASSERT_EQ(EH_Consume(DBCHECK_CheckSessions(v)), 0u);
  EXPECT_EQ(v->report->corrected, 1);
  EXPECT_EQ(v->report->problems, 1);
  DBCHECK_Free(v);
  for (std::uint16_t id : {1, 2, 3}) {
    // Under this key a session is found by its id alone; no medium is filled in.
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db_, CDB_KEY_SESSION_2));
    qv::put_le16(s->current->data + dbsession::kId, id);
    // The search must succeed for 1 and 3 and fail for 2, so both sides of the comparison are
    // truth values.
    EXPECT_EQ(EH_Consume(DBREC_Search(s.get(), DBKEY_Find, nullptr)) == 0, id != 2) << id;
  }
  EXPECT_EQ(EH_Consume(DB_Lock(db_)), 0u);
}

TEST_F(Verifier, TheLogOfACheckedLoginHoldsNoPassword) {
  system_record();
  CDB_SetCurrent(db_);
  {
    qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
    std::uint8_t* t = ts->current->data;
    qv::put_le32(t + dbts::kId, 9);
    qv::put_record_text(t, dbts::kTsaName, dbts::kTsaNameSize, "NETWARE WORKSTATION TSA");
    qv::put_record_text(t, dbts::kTsName, dbts::kTsNameSize, "SRV1");
    qv::put_record_text(t, dbts::kUser, dbts::kUserSize, "admin");
    // The password goes in through its own function and not as plain record text like the user
    // above.
    ASSERT_EQ(EH_Consume(DBTS_SetPassword(ts.get(), "s3cret")), 0u);
    ASSERT_EQ(EH_Consume(DBREC_Write(ts.get())), 0u);
  }
  close();
  const Outcome out = verify();
  CDB_SetCurrent(nullptr);
  EXPECT_EQ(out.codes, std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  // The planted record has its names, user and password but no setting for Restrict Concurrency,
  // and that is the one thing corrected. Comparing the whole log shows which fields of the login
  // appear in it: the two names.
  EXPECT_EQ(out.log, header() +
                         "PROBLEM (type 19):\nRestrict Concurrency of SRV1 (NETWARE WORKSTATION "
                         "TSA) was corrected.\n\n" +
                         footer(1, 1, {"\n  19  Restrict Concurrency settings"}));
  // States the point of the test on its own, so that it still holds if the expected report above
  // is ever changed.
  EXPECT_EQ(out.log.find("s3cret"), std::string::npos);
}

// The resource of a history: not a volume.
struct NotAVolume : qv::HdbInstallation {
  ERRREC* DirectoryText(std::string* text) override {
    *text = "";
    return nullptr;
  }
  // The name is ignored, so each resource asked about counts as something other than a volume.
  // That decides which default rules are expected: here just one.
  ERRREC* FindVolume(const char*, bool* is_volume) override {
    *is_volume = false;
    return nullptr;
  }
};

// The classification patterns: none matches.
char* no_pattern(std::uint16_t, std::uint32_t) {
  // Each call returns a new block from MEM_Alloc; its 16 bytes hold the 11 characters and the
  // terminating zero.
  char* text = static_cast<char*>(MEM_Alloc(16));
  std::strcpy(text, "NO SUCH TSA");
  return text;
}

// Installs the installation and the patterns for a test's life.
struct Installed {
  // Swaps both hooks in and keeps the previous ones. The installation is held as a bare pointer,
  // so it must be declared before this object and outlive it.
  explicit Installed(qv::HdbInstallation* i)
      : old(qv::hdb_set_installation(i)), old_lookup(qv::hdb_set_text_lookup(no_pattern)) {}
  // Restoring in the destructor also covers a test that leaves early through a failed assertion,
  // so the next test does not see these hooks.
  ~Installed() {
    qv::hdb_set_installation(old);
    qv::hdb_set_text_lookup(old_lookup);
  }
  qv::HdbInstallation* old;
  qv::DbTextLookup old_lookup;
};

TEST_F(Verifier, AMissingDefaultRuleComesBackAndOtherAgesAreOnlyReported) {
  NotAVolume installation;
  Installed installed(&installation);
  // The history is created without any rule and closed again; the check below works through a new
  // handle.
  make_history(false);
  HDB* history = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
  DBCHECK_VERIFIER* v = DBCHECK_New(DBCHECK_MODE_HISTORY, db_, history);
  ASSERT_EQ(EH_Consume(DBCHECK_OpenLog(v)), 0u);
  // A resource that is not a volume has one default rule: \\* with the
  // checkpoint at once, the save kept for good and the migration always.
  ASSERT_EQ(EH_Consume(DBCHECK_CheckDefaultRules(v)), 0u);
  EXPECT_EQ(v->report->corrected, 1);
  // Running the check again on the same verifier shows that the rule was really stored: the count
  // stays at 1.
  ASSERT_EQ(EH_Consume(DBCHECK_CheckDefaultRules(v)), 0u);
  EXPECT_EQ(v->report->corrected, 1);  // there now
  {
    ASSERT_EQ(EH_Consume(DB_Lock(history)), 0u);
    qv::RecordPtr<DBBACKUP_RULE> rule(DBBACKUP_RULE_New(history, HDB_KEY_RULE));
    ASSERT_EQ(EH_Consume(DBREC_Search(rule.get(), DBKEY_First, DBKEY_Next)), 0u);
    EXPECT_STREQ(rule->NamePtr(), "*");
    EXPECT_TRUE(rule->GetDefaultRule());
    EXPECT_TRUE(rule->GetWildcard());
    // The middle age becomes 2 * 604800 = 1209600 seconds, which is two weeks and appears in the
    // log as 2w. The other two keep the values that the log shows as "at once" and "always kept",
    // so one age differs.
    rule->SetAges(0, 2 * 604800, 2147483645);
    ASSERT_EQ(EH_Consume(DBREC_Write(rule.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(history)), 0u);
  }
  ASSERT_EQ(EH_Consume(DBCHECK_CheckDefaultRules(v)), 0u);
  // The differing ages are logged but raise neither count: both stay at 1 from the rule that was
  // added. A rule someone has changed is left as it is.
  EXPECT_EQ(v->report->corrected, 1);
  EXPECT_EQ(v->report->problems, 1);
  // The verifier still has the log open, so what it has buffered must be written out before a
  // second stream reads the file.
  std::fflush(v->log);
  std::string path;
  ASSERT_EQ(qv::path_to_linux(v->logPath, &path), 0);
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str(),
            "PROBLEM (type 13):\nThe default rule \\ * (at once/kept/always kept) was missing "
            "and has been added.\n\n"
            "PROBLEM (type 14):\nThe default rule \\ * has other ages than at once/kept/always "
            "kept: at once/2w/always kept.\n\n");
  DBCHECK_Free(v);
  DB_Free(history);
}

// The text ids follow the phase numbers, 0x210070 plus the phase, for 0 to 9. Below and above that
// range the answer is 0, which a caller can take as no text.
TEST_F(Verifier, PhasesHaveTheirTexts) {
  EXPECT_EQ(DBCHECK_PhaseTextId(0), 0x210070u);
  EXPECT_EQ(DBCHECK_PhaseTextId(9), 0x210079u);
  EXPECT_EQ(DBCHECK_PhaseTextId(10), 0u);
  EXPECT_EQ(DBCHECK_PhaseTextId(-1), 0u);
}

TEST_F(Verifier, AHistoryCheckDeletesTheSessionsNoDataSetNames) {
  system_record();
  medium(7, "LIB:A:1");
  // The volume record ties the resource name of the history to id 3. That is how the check knows
  // which sessions belong to this history.
  write<DBVOLUME>(DBVOLUME_New, CDB_KEY_VOLUME_ID, [](std::uint8_t* d) {
    qv::put_le16(d + dbvolume::kId, 3);
    qv::put_le16(d + dbvolume::kSequence, 1);
    qv::put_record_text(d, dbvolume::kResourceName, dbvolume::kResourceNameSize, "[T]S/V:");
  });
  session(1, 7, 3, "named");
  session(2, 7, 3, "unused");
  session(3, 7, 4, "other resource");
  EXPECT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  CDB_SetCurrent(db_);
  NotAVolume installation;
  Installed installed(&installation);
  // The one data set names session 1 of medium 7, so session 1 is referenced and session 2 is not.
  make_history(true);

  HDB* history = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
  DBCHECK_VERIFIER* v = DBCHECK_New(DBCHECK_MODE_HISTORY, db_, history);
  // The name is already there after DBCHECK_New, before the log is opened or the run begins.
  EXPECT_EQ(v->resourceName, "[T]S/V:");
  ASSERT_EQ(EH_Consume(DBCHECK_OpenLog(v)), 0u);
  ERRREC* result = DBCHECK_Run(v);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->code, DBCHECK_MSG_CORRECTED);
  ASSERT_NE(result->attachment, nullptr);
  std::string path;
  ASSERT_EQ(qv::path_to_linux(result->attachment, &path), 0);
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("PROBLEM (type 15):\nThe session unused is referenced by no data set "
                           "and was deleted.\n"),
            std::string::npos)
      << log.str();
  // The missing default rule of the resource came back as well.
  EXPECT_NE(log.str().find("PROBLEM (type 13):"), std::string::npos);
  // The two are the unused session and the default rule that make_history() did not write. Session
  // 3 of volume 4 is not among them.
  EXPECT_NE(log.str().find("Problems found: 2. Problems corrected: 2."), std::string::npos);
  EH_Delete(result);
  DBCHECK_Free(v);
  DB_Free(history);
  CDB_SetCurrent(nullptr);
  // Looks the sessions up in the control database itself, since the report alone would not prove
  // that session 2 is gone and the others are not.
  for (std::uint16_t id : {1, 2, 3}) {
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db_, CDB_KEY_SESSION_2));
    qv::put_le16(s->current->data + dbsession::kId, id);
    EXPECT_EQ(EH_Consume(DBREC_Search(s.get(), DBKEY_Find, nullptr)) == 0, id != 2) << id;
  }
  // Takes back the lock given up before the check, for TearDown to release.
  EXPECT_EQ(EH_Consume(DB_Lock(db_)), 0u);
}

}  // namespace
