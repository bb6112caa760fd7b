/*
 * Builds a System Control Database record by record, optionally plants faults in it, and reads
 * back what a database holds after a repair. open_cdb makes the database object for both
 * directions. make_verifiable_installation then creates the tables and fills them through write
 * and library_record, while read_contents verifies, opens and walks them in key order.
 * PhaseCatalog makes a catalog current and add_phase_texts adds to whichever catalog is current,
 * so a catalog has to be set before that call.
 */
#include "console/tests/verify/installation_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/rotation_record.h"
#include "database/device_records.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace qv::testing {

namespace {

// The object comes back unopened: one caller goes on to create the database, the other to verify
// and open it. The caller releases it with DB_Free.
CDB* open_cdb(const std::string& dir) {
  PATH* p = PATH_New(1024);
  PATH_SetText(p, dir.c_str());
  return CDB_New(p, "4.0a", -1, ".KVB");
}

// T has to be named by the caller because it cannot be deduced; New and Edit are. edit fills the
// raw record buffer before the write. A failed assertion leaves only this helper, so the caller
// carries on with the test already marked as failed.
template <typename T, typename New, typename Edit>
void write(CDB* db, New make, int key, Edit edit) {
  qv::RecordPtr<T> r(make(db, key));
  edit(r->current->data);
  ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
}

// The name goes in first and edit runs after it, so edit only adds fields. Being a plain function
// pointer, edit accepts only lambdas without captures.
template <typename T, typename New>
void library_record(CDB* db, New make, void (*edit)(std::uint8_t*) = nullptr) {
  write<T>(db, make, CDB_KEY_LIBRARY, [edit](std::uint8_t* d) {
    std::memcpy(d, "LIB", 3);
    if (edit) edit(d);
  });
}

}  // namespace

// media should be at least 3: the sessions refer to media 1, 2 and 3, and with faults the last
// medium loses its record.
void make_verifiable_installation(const std::string& dir, bool faults, int media) {
  CDB* db = open_cdb(dir);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(EH_Consume(CDB_Create(db)), 0u);  // left locked once
  ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
  library_record<DBMEDIA_LIB>(db, DBMEDIA_LIB_New,
                              [](std::uint8_t* d) { d[dbmedia_lib::kIsActive] = 1; });
  library_record<DBROTATION>(db, DBROTATION_New);
  library_record<DBBACKUP>(db, DBBACKUP_New);
  library_record<DBARCHIVE>(db, DBARCHIVE_New);
  library_record<DBRESTORE>(db, DBRESTORE_New);
  library_record<DBHSM>(db, DBHSM_New);
  write<DBCENTRAL>(db, DBCENTRAL_New, CDB_KEY_TYPED,
                   [](std::uint8_t* d) { std::memcpy(d, "SYS:", 4); });
  write<DBJOB>(db, DBJOB_New, CDB_KEY_JOB_ID, [](std::uint8_t* d) { qv::put_le32(d, 1); });
  write<DBNOTIFY>(db, DBNOTIFY_New, CDB_KEY_TYPED, [](std::uint8_t* d) {
    std::memcpy(d, "ADMIN", 5);
    qv::put_le16(d + dbnotify::kKeyValue, 111);
  });
  write<DBSYSTEM>(db, DBSYSTEM_New, CDB_KEY_TYPED, [](std::uint8_t*) {});
  write<DBMEDIA_SET>(db, DBMEDIA_SET_New, CDB_KEY_SET_ID, [](std::uint8_t* d) {
    // The same 101 goes into each medium's kSetId below, which ties the media to this set.
    qv::put_le16(d + dbmedia_set::kId, 101);
    qv::put_le16(d + dbmedia_set::kSequence, 1);
  });
  for (int i = 1; i <= media; ++i) {
    write<DBMEDIA>(db, DBMEDIA_New, CDB_KEY_MEDIA_ID, [&](std::uint8_t* d) {
      qv::put_le16(d + dbmedia::kId, static_cast<std::uint16_t>(i));
      qv::put_le16(d + dbmedia::kSetId, 101);
      qv::put_record_text(d, dbmedia::kLabel, dbmedia::kLabelSize,
                          ("LIB:A:" + std::to_string(i)).c_str());
    });
  }
  // Identifiers run from 10 to 14 in both cases. With faults, 12, 13 and 14 carry 4, 5 and 8, so
  // closing the gaps has to turn them into 3, 4 and 5.
  const int good[] = {1, 2, 3, 4, 5}, bad[] = {1, 2, 4, 5, 8};
  for (int i = 0; i < 5; ++i) {
    write<DBVOLUME>(db, DBVOLUME_New, CDB_KEY_VOLUME_ID, [&](std::uint8_t* d) {
      qv::put_le16(d + dbvolume::kId, static_cast<std::uint16_t>(10 + i));
      qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(faults ? bad[i] : good[i]));
    });
  }
  for (int s = 1; s <= 3; ++s) {
    // With 30 media, session 3 names medium 80, which was never written; sessions 1 and 2 stay
    // valid.
    const int medium = faults && s == 3 ? media + 50 : s;
    write<DBSESSION>(db, DBSESSION_New, CDB_KEY_SESSION, [&](std::uint8_t* d) {
      qv::put_le16(d + dbsession::kId, static_cast<std::uint16_t>(s));
      qv::put_le16(d + dbsession::kMediaId, static_cast<std::uint16_t>(medium));
      qv::put_le16(d + dbsession::kVolumeId, 10);
      qv::put_record_text(d, dbsession::kLabel, dbsession::kLabelSize,
                          ("session " + std::to_string(s)).c_str());
    });
  }
  if (faults && media >= 2) {
    // The record of the last medium is freed behind its keys' back.
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
    // The wanted id goes into the record buffer as the search key; the search then makes that
    // record current, ready for the delete.
    qv::put_le16(m->current->data, static_cast<std::uint16_t>(media));
    ASSERT_EQ(EH_Consume(DBREC_Search(m.get(), DBKEY_Find, nullptr)), 0u);
    ASSERT_EQ(EH_Consume(DBBUF_Delete(m->current)), 0u);
  }
  // Gives back the lock that CDB_Create left.
  EXPECT_EQ(EH_Consume(DB_Unlock(db)), 0u);
  EXPECT_EQ(EH_Consume(db->Close()), 0u);
  DB_Free(db);
}

// The result is emptied first, so a failed open leaves no values from an earlier call.
bool read_contents(const std::string& dir, Contents* out) {
  *out = {};
  CDB* db = open_cdb(dir);
  if (!db) return false;
  bool ok = EH_Consume(DB_VerifyAndOpen(db)) == 0;
  if (ok) {
    qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    ERRREC* e = DBREC_Search(v.get(), DBKEY_First, nullptr);
    while (!e) {
      out->sequences.push_back(qv::get_le16(v->current->data + dbvolume::kSequence));
      e = DBREC_Search(v.get(), DBKEY_Next, nullptr);
    }
    // Running off the end also arrives as an error, so "not found" is the normal finish. A stale
    // key is accepted too, because a database not yet repaired may still have a key whose record
    // was freed.
    ok = EH_Contains(e, DB_ERR_NOT_FOUND) || DB_IsStaleKeyError(e);
    EH_Delete(e);
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
    e = DBREC_Search(m.get(), DBKEY_First, nullptr);
    while (!e) {
      out->media.push_back(qv::get_le16(m->current->data + dbmedia::kId));
      e = DBREC_Search(m.get(), DBKEY_Next, nullptr);
    }
    ok = ok && (EH_Contains(e, DB_ERR_NOT_FOUND) || DB_IsStaleKeyError(e));
    EH_Delete(e);
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db, CDB_KEY_SESSION));
    e = DBREC_Search(s.get(), DBKEY_First, nullptr);
    while (!e) {
      ++out->sessions;
      e = DBREC_Search(s.get(), DBKEY_Next, nullptr);
    }
    EH_Delete(e);
    EH_Delete(db->Close());
  }
  DB_Free(db);
  return ok;
}

void add_phase_texts() {
  static const char* const kPhases[] = {
      "Table files",     "Data sets",         "Directories",
      "Backup rules",    "Resource sessions", "Sessions",
      "Control records", "Finished",          "Finished, problems corrected",
      "Failed"};
  // The position in the table is the phase number: "Finished" is entry 7 and gets 0x210077. The
  // length counts the terminating null, so "Failed" is passed as 7.
  for (std::uint32_t i = 0; i < 10; ++i)
    RSC_AddFallback(RSC_GetCurrent(), RSC_TYPE_TEXT, 0x210070 + i, kPhases[i],
                    static_cast<std::uint16_t>(std::strlen(kPhases[i]) + 1));
}

PhaseCatalog::PhaseCatalog(const std::string& dir) {
  std::filesystem::create_directories(dir);
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  catalog_ = RSC_New(path, "4.0a");
  // Must come before add_phase_texts, which looks up the current catalog.
  RSC_SetCurrent(catalog_);
  add_phase_texts();
}

// The current catalog is cleared before it is deleted, so the global setting never points at freed
// memory. A catalog that was current earlier is not put back.
PhaseCatalog::~PhaseCatalog() {
  RSC_SetCurrent(nullptr);
  RSC_Delete(catalog_);
}

}  // namespace qv::testing
