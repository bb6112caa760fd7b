// Test and demo support: records of an installation's System Control
// Database as the console leaves them: a medium's record, and the removal
// of a media library (a database without a current media library is the
// one only a catalog recovery can serve).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "consoledata/console_records.h"
#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"

namespace qv::restore_testing {

namespace catalog_detail {

// Runs the change on the installation's database, locked; 0 or the code of
// the first failure.
template <typename Change>
std::uint32_t change_database(const std::string& installation, Change change) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, installation.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  if (!db) return DB_ERR_OPEN;
  std::uint32_t code = EH_Consume(db->Verify());
  if (!code) code = EH_Consume(db->OpenTables());
  if (!code) code = EH_Consume(DB_Lock(db));
  if (!code) {
    code = change(db);
    EH_Delete(DB_Unlock(db));
  }
  EH_Delete(db->Close());
  DB_Free(db);
  return code;
}

}  // namespace catalog_detail

// A medium's record: id, use count, last session, label class and name.
inline std::uint32_t write_medium_record(CDB* db, std::uint16_t id, const char* label_class,
                                         const char* label_name, std::uint16_t uses,
                                         std::uint16_t last_session) {
  CdbRecordPtr medium(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
  std::uint8_t* m = medium->current->data;
  std::memset(m, 0, dbmedia::kSize);
  put_le16(m + dbmedia::kId, id);
  put_le16(m + dbmedia::kUpdates, uses);
  put_le16(m + dbmedia::kLastFileSet, last_session);
  put_record_text(m, dbmedia::kPrefix, dbmedia::kPrefixSize, label_class);
  put_record_text(m, dbmedia::kLabel, dbmedia::kLabelSize, label_name);
  return EH_Consume(DBREC_Write(medium.get()));
}
inline std::uint32_t add_medium_record(const std::string& installation, std::uint16_t id,
                                       const char* label_class, const char* label_name,
                                       std::uint16_t uses, std::uint16_t last_session) {
  return catalog_detail::change_database(installation, [&](CDB* db) {
    return write_medium_record(db, id, label_class, label_name, uses, last_session);
  });
}

// A session of a volume on a medium (key: medium id and session number).
inline std::uint32_t write_session_record(CDB* db, std::uint16_t session, std::uint16_t medium_id,
                                          std::uint16_t volume_id, const char* text) {
  CdbRecordPtr record(DBSESSION_New(db, CDB_KEY_SESSION));
  std::uint8_t* s = record->current->data;
  std::memset(s, 0, dbsession::kSize);
  record->current->length = dbsession::kSize;
  put_le16(s + dbsession::kId, session);
  put_le16(s + dbsession::kMediaId, medium_id);
  put_le16(s + dbsession::kVolumeId, volume_id);
  put_record_text(s, dbsession::kLabel, 9, text);
  return EH_Consume(DBREC_Write(record.get()));
}

// The media the volume record (by its sequence) names: the medium of its
// last data set and of its newest history data set.
inline std::uint32_t write_volume_media(CDB* db, std::uint16_t sequence, std::uint16_t last,
                                        std::uint16_t history) {
  CdbRecordPtr volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  std::uint8_t* v = volume->current->data;
  std::memset(v, 0, dbvolume::kSize);
  put_le16(v + dbvolume::kSequence, sequence);
  std::uint32_t code = EH_Consume(DBREC_Search(volume.get(), DBKEY_Find, qv::cdb_no_next));
  if (code) return code;
  put_le16(v + dbvolume::kLastDirAvid, last);
  put_le16(v + dbvolume::kLastHdbAvid, history);
  return EH_Consume(DBREC_Write(volume.get()));
}

// Deletes the media library's record.
inline std::uint32_t remove_media_library(const std::string& installation,
                                          const char* name = "MAIN") {
  return catalog_detail::change_database(installation, [&](CDB* db) {
    CdbRecordPtr library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    std::memset(library->current->data, 0, dbmedia_lib::kSize);
    std::memcpy(library->current->data, name, std::strlen(name));
    std::uint32_t code = EH_Consume(DBREC_Search(library.get(), DBKEY_Find, qv::cdb_no_next));
    if (!code) code = EH_Consume(DBREC_Delete(library.get()));
    return code;
  });
}

}  // namespace qv::restore_testing
