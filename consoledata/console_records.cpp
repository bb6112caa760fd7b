/*
 * Defines the record classes for library entries, mail volumes, access records and sessions, and
 * the filters that narrow scans over sessions, media and volumes. Each class works on a raw byte
 * image with little-endian numbers: ExtractKey builds the index key from it, with numbers turned
 * big-endian, and Dump prints it. An Init function creates the keys and ties the object to its
 * data file; the New functions allocate and then call it. Sessions have a data file of their own,
 * while the other classes share one and differ in their keys. DBSESSION also has a check against
 * its medium.
 */
#include "consoledata/console_records.h"

#include <cstring>
#include <string>

#include "database/db_check.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/text_util.h"
#include "jobnet/operation_names.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

using qv::cdb_print;
using qv::cdb_text;

const char* crc_level(std::uint8_t level) {
  static const char* const kWords[] = {"None", "Calculate", "Verify"};
  return level < 3 ? kWords[level] : "Unknown";
}

const char* overwrite_level(std::uint8_t level) {
  static const char* const kWords[] = {"Never", "Always", "Older", "Prompt", "Rename"};
  return level < 5 ? kWords[level] : "Unknown";
}

// Hours are not wrapped into days: 3661 seconds give 01:01:01 and 360000 give 100:00:00.
std::string duration(std::uint32_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string byte_count(double value) {
  char text[17];
  NUM_FormatByteCount(&value, text, sizeof text);
  return text;
}

// A value outside the table prints as a signed number, so 0xFFFFFFFF becomes Unknown -1.
std::string name_space(std::uint32_t value) {
  static const char* const kWords[] = {"DOS", "MAC", "NFS", "FTAM", "OS/2"};
  if (value < 5) return kWords[value];
  return "Unknown " + std::to_string(static_cast<long>(static_cast<std::int32_t>(value)));
}

// The criteria are the two little-endian bytes that add_u16_filter stores, so both sides are read
// the same way.
bool volume_filter(DBREC* record, const void* criteria) {
  return qv::get_le16(record->current->data + dbsession::kVolumeId) ==
         qv::get_le16(static_cast<const std::uint8_t*>(criteria));
}

bool retired_filter(DBREC* record, const void*) {
  return record->current->data[dbmedia::kRetired] != 0;
}

bool media_set_filter(DBREC* record, const void* criteria) {
  return qv::get_le16(record->current->data + dbmedia::kSetId) ==
         qv::get_le16(static_cast<const std::uint8_t*>(criteria));
}

bool active_filter(DBREC* record, const void*) {
  return record->current->data[dbvolume::kIsActive] != 0;
}

// An inactive volume fails whatever work it has; an active one needs a maintenance flag or a
// nonzero automatic operation.
bool active_with_work_filter(DBREC* record, const void*) {
  const std::uint8_t* r = record->current->data;
  return r[dbvolume::kIsActive] != 0 && ((r[dbvolume::kFlags] & dbvolume::kAnyMaintenance) != 0 ||
                                         qv::get_le16(r + dbvolume::kCurrentAutoOp) != 0);
}

}  // namespace

// --- DBBACKUP -----------------------------------------------------------------

void DBBACKUP::TypeName(std::FILE* out) { std::fputs("DBBACKUP", out); }

void DBBACKUP::Dump(std::FILE* out) {
  namespace f = dbbackup;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n\n  Library name          :  %s", cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Use compression       :  %s", qv::cdb_bool(r[f::kCompression]));
  cdb_print(out, "\n  Clear archive bit     :  %s", qv::cdb_bool(r[f::kClearArchive]));
  // Both the word and the number are printed, so that an unknown level can still be read off.
  cdb_print(out, "\n  CRC verification level:  %s (%d)", crc_level(r[f::kCrcLevel]),
            r[f::kCrcLevel]);
}

// DBBACKUP and DBRESTORE share one index. The type passed here and the prefix set in DBBACKUP_Init
// must agree, or records would be filed where their own cursor does not look.
void DBBACKUP::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_BACKUP, image->data + dbbackup::kName);
  qv::cdb_key_from_image(key, image);
}

DBREC* DBBACKUP::NewInstance() const { return new DBBACKUP; }

void DBBACKUP_Init(DBBACKUP* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_BACKUP);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbbackup::kSize, key_number);
}

// The caller owns the object, which still needs its key fields filled in before a search or a
// write.
DBBACKUP* DBBACKUP_New(DATABASE* db, int key_number) {
  auto* record = new DBBACKUP;
  DBBACKUP_Init(record, db, key_number);
  return record;
}

// --- DBRESTORE ----------------------------------------------------------------

void DBRESTORE::TypeName(std::FILE* out) { std::fputs("DBRESTORE", out); }

void DBRESTORE::Dump(std::FILE* out) {
  namespace f = dbrestore;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n\n  Library name          :  %s", cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Use crc verification  :  %s", qv::cdb_bool(r[f::kUseCrc]));
  cdb_print(out, "\n  Overwrite level       :  %s (%d)", overwrite_level(r[f::kOverwrite]),
            r[f::kOverwrite]);
}

// Differs from the DBBACKUP key in the type, so a backup and a restore library may bear the same
// name.
void DBRESTORE::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_RESTORE, image->data + dbrestore::kName);
  qv::cdb_key_from_image(key, image);
}

DBREC* DBRESTORE::NewInstance() const { return new DBRESTORE; }

void DBRESTORE_Init(DBRESTORE* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_RESTORE);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbrestore::kSize, key_number);
}

DBRESTORE* DBRESTORE_New(DATABASE* db, int key_number) {
  auto* record = new DBRESTORE;
  DBRESTORE_Init(record, db, key_number);
  return record;
}

// --- DBMAIL_VOLUME ------------------------------------------------------------

void DBMAIL_VOLUME::TypeName(std::FILE* out) { std::fputs("DBMAIL_VOLUME", out); }

void DBMAIL_VOLUME::Dump(std::FILE* out) {
  cdb_print(out, "\n  Volume path    :  %s",
            cdb_text(current->data, dbmailvolume::kPath, dbmailvolume::kSize).c_str());
}

// The key never changes: it is added for a new record only.
ERRREC* DBMAIL_VOLUME::UpdateKeys(DBKEY* key) {
  // The stored image is looked at, not the current one, since it tells whether the record came
  // from the database.
  if (stored->loaded) return nullptr;
  return DBREC_UpdateKeyPattern(this, key);
}

// The key is the type alone, with no path in it: all mail volumes share one key value, and a
// change of the path leaves it valid.
void DBMAIL_VOLUME::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be16(key->data, static_cast<std::uint16_t>(CDB_TYPE_MAIL_VOLUME));
  qv::cdb_key_from_image(key, image);
}

DBREC* DBMAIL_VOLUME::NewInstance() const { return new DBMAIL_VOLUME; }

void DBMAIL_VOLUME_Init(DBMAIL_VOLUME* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_TYPED, 2, false, false);
  DBKEY_SetTypePrefix(key, CDB_TYPE_MAIL_VOLUME);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbmailvolume::kSize, key_number);
}

DBMAIL_VOLUME* DBMAIL_VOLUME_New(DATABASE* db, int key_number) {
  auto* record = new DBMAIL_VOLUME;
  DBMAIL_VOLUME_Init(record, db, key_number);
  return record;
}

// --- DBACCESS -----------------------------------------------------------------

void DBACCESS::TypeName(std::FILE* out) { std::fputs("DBACCESS", out); }

void DBACCESS::Dump(std::FILE* out) {
  namespace f = dbaccess;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n\n  Identifier     :  %d", qv::get_le16(r + f::kId));
  cdb_print(out, "\n  Name           :  %s", cdb_text(r, f::kName, f::kNameSize).c_str());
  if (r[f::kType] == 1) {
    cdb_print(out, "\n  Type            :  User");
  } else if (r[f::kType] == 2) {
    cdb_print(out, "\n  Type            :  Group");
  } else {
    cdb_print(out, "\n  Type            :  Unknown <Value = %d>", r[f::kType]);
  }
  cdb_print(out, "\n  Access Mode    :  %d", r[f::kMode]);
}

// The identifier takes the place of the type in this index. It is turned from little-endian to
// big-endian: 10001 is stored as 11 27 and gives the key 27 11, so that comparing bytes orders by
// number.
void DBACCESS::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be16(key->data, qv::get_le16(image->data + dbaccess::kId));
  qv::cdb_key_from_image(key, image);
}

DBREC* DBACCESS::NewInstance() const { return new DBACCESS; }

void DBACCESS_Init(DBACCESS* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_TYPED, 2, false, false);
  // Identifiers above 10000, as signed 16-bit types of key 13.
  DBKEY_SetTypeRange(key, dbaccess::kFirstId, dbaccess::kLastId);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbaccess::kSize, key_number);
}

DBACCESS* DBACCESS_New(DATABASE* db, int key_number) {
  auto* record = new DBACCESS;
  DBACCESS_Init(record, db, key_number);
  return record;
}

// --- DBSESSION ----------------------------------------------------------------

void DBSESSION::TypeName(std::FILE* out) { std::fputs("DBSESSION", out); }

void DBSESSION::Dump(std::FILE* out) {
  namespace f = dbsession;
  const std::uint8_t* r = current->data;
  // All statistics offsets below count from the start of this block, not of the record.
  const std::uint8_t* s = r + f::kStats;
  OPID opid = qv::OPID_Decode(r + f::kOperation);
  char opid_text[OPID_TEXT_MAX_SIZE];
  OPID_Format(&opid, opid_text, sizeof opid_text);
  const std::uint16_t op = qv::get_le16(r + f::kOpCode);
  const std::uint32_t name_id = JOBOP_GetNameId(op);
  // Null when the catalog gives no text for the operation; a text received has to be freed here.
  char* name = qv::rsc_text(RSC_TYPE_TEXT, name_id);
  cdb_print(out, "\n  Identifier        :  %d", qv::get_le16(r + f::kId));
  cdb_print(out, "\n  Media ID          :  %d", qv::get_le16(r + f::kMediaId));
  // Printed as signed, unlike the media id: 0xFFFF shows as -1.
  cdb_print(out, "\n  Volume ID         :  %d",
            static_cast<std::int16_t>(qv::get_le16(r + f::kVolumeId)));
  cdb_print(out, "\n  Label             :  %s", cdb_text(r, f::kLabel, f::kLabelSize).c_str());
  cdb_print(out, "\n  Operation ID      :  %s", opid_text);
  cdb_print(out, "\n  Op Code           :  %d  (Rsc Id = %d)  (%s)", op, static_cast<int>(name_id),
            name ? name : "UNKNOWN");
  MEM_Free(name);
  cdb_print(out, "\n  Rotation Bit      :  %d",
            static_cast<int>(qv::get_le32(r + f::kRotationBit)));
  // The file count is a 32-bit integer and the size below a double; both pass through the same
  // formatter.
  cdb_print(out, "\n  Files             :  %s", byte_count(qv::get_le32(r + f::kFiles)).c_str());
  cdb_print(out, "\n  Size              :  %s",
            byte_count(qv::get_le_double(r + f::kBytes)).c_str());
  cdb_print(out, "\n  StartTime         :  %s",
            qv::cdb_time_text(qv::get_le32(r + f::kStart)).c_str());
  cdb_print(out, "\n  EndTime           :  %s",
            qv::cdb_time_text(qv::get_le32(r + f::kEnd)).c_str());
  cdb_print(out, "\n  Tracking NameSpace:  %s",
            name_space(qv::get_le32(r + f::kNameSpace)).c_str());
  cdb_print(out, "\n  IsTrapped         :  %s", qv::cdb_bool(r[f::kTrapped]));
  // The lines do not follow the layout: the value at offset 0 is the elapsed write time and comes
  // near the end. The fields differ in width and type, so each needs the matching reader.
  cdb_print(out, "\n  Statistics:");
  cdb_print(out, "\n    Bytes Written                     :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 4)));
  cdb_print(out, "\n    Compressed Bytes Written          :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 8)));
  cdb_print(out, "\n    Bytes Read Last Access            :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 20)));
  cdb_print(out, "\n    Total Bytes Read                  :  %.0lf", qv::get_le_double(s + 32));
  cdb_print(out, "\n    Units Written                     :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 44)));
  cdb_print(out, "\n    Corrected Write Errors            :  %d", qv::get_le16(s + 48));
  cdb_print(out, "\n    Units Read Last Access            :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 52)));
  cdb_print(out, "\n    Corrected Read Errors Last Access :  %d", qv::get_le16(s + 56));
  cdb_print(out, "\n    Total Units Read                  :  %.0lf", qv::get_le_double(s + 64));
  cdb_print(out, "\n    Total Corrected Read Errors       :  %lu",
            static_cast<unsigned long>(qv::get_le32(s + 72)));
  cdb_print(out, "\n    Total Hard Errors                 :  %d", qv::get_le16(s + 76));
  cdb_print(out, "\n    Read Accesses                     :  %ld",
            static_cast<long>(static_cast<std::int32_t>(qv::get_le32(s + 12))));
  cdb_print(out, "\n    Total Verifies                    :  %d", qv::get_le16(s + 16));
  cdb_print(out, "\n    Elapsed Write Time                :  %s",
            duration(qv::get_le32(s)).c_str());
  cdb_print(out, "\n    Elapsed Time Last Read            :  %s",
            duration(qv::get_le32(s + 24)).c_str());
  cdb_print(out, "\n    Total Elapsed Read Time           :  %s",
            duration(qv::get_le32(s + 40)).c_str());
  cdb_print(out, "\n");
}

void DBSESSION::ExtractKey(DBKEY* key, const DBBUF* image) {
  const std::uint8_t* r = image->data;
  // The session key is medium then session id; the second key is the session id alone. Medium 5
  // with session 258 gives 00 05 01 02 and 01 02. Big-endian order keeps the sessions of a medium
  // together and rising, which the scan in DBMEDIA_Retire needs to stop at the right place.
  if (key->keyNumber == CDB_KEY_SESSION) {
    qv::put_be16(key->data, qv::get_le16(r + dbsession::kMediaId));
    qv::put_be16(key->data + 2, qv::get_le16(r + dbsession::kId));
  } else {
    qv::put_be16(key->data, qv::get_le16(r + dbsession::kId));
  }
  qv::cdb_key_from_image(key, image);
}

DBREC* DBSESSION::NewInstance() const { return new DBSESSION; }

// The lengths match what ExtractKey writes: four bytes for medium and session id, two for the
// session id alone. A change of one needs the other.
void DBSESSION_Init(DBSESSION* record, DATABASE* db, int key_number) {
  qv::cdb_init_record(record, db,
                      {DBKEY_New(db, CDB_KEY_SESSION, 4, false, false),
                       DBKEY_New(db, CDB_KEY_SESSION_2, 2, false, false)},
                      CDB_FILE_SESSIONS, dbsession::kSize, key_number);
}

DBSESSION* DBSESSION_New(DATABASE* db, int key_number) {
  auto* record = new DBSESSION;
  DBSESSION_Init(record, db, key_number);
  return record;
}

// The id is compared as raw 16 bits, so a negative one works: -1 becomes 0xFFFF, the same bits as
// in the record.
void DBSESSION_AddVolumeFilter(DBSESSION* record, std::int16_t volume_id) {
  qv::add_u16_filter(record, 10, volume_filter, static_cast<std::uint16_t>(volume_id));
}

ERRREC* DBSESSION::Check(DBCHECK* report, int* removed) {
  return DBSESSION_Check(this, report, removed);
}

// Runs the general record check first, then holds the session against its medium: a session whose
// medium is missing is deleted and reported, and one whose medium is retired loses its rotation
// bit.
ERRREC* DBSESSION_Check(DBSESSION* record, DBCHECK* report, int* removed) {
  if (ERRREC* err = DBREC_Check(record, report, removed)) return err;
  std::uint8_t* s = record->current->data;
  const std::uint16_t media_id = qv::get_le16(s + dbsession::kMediaId);
  qv::CdbRecordPtr medium(DBMEDIA_New(record->current->database, CDB_KEY_MEDIA_ID));
  qv::put_le16(medium->current->data + dbmedia::kId, media_id);
  ERRREC* err = DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next);
  // Only "not found" proves the medium missing. Any other error is returned further down and
  // leaves the session alone, so that a failed read does not delete data.
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    // Copied out before the deletion, since the report still names the label.
    const std::string label = cdb_text(s, dbsession::kLabel, dbsession::kLabelSize);
    if ((err = DBREC_Delete(record)) != nullptr) return err;
    if (removed) *removed = 1;
    return DBCHECK_ReportCorrected(
        report, 11, DBCHECK_TEXT_SESSION_REMOVED,
        {{qv::FormatArg(label), qv::FormatArg(static_cast<int>(media_id))}});
  }
  if (err) return err;
  // The same rule DBMEDIA_Retire applies: a retired medium has no session in rotation. The record
  // is written only when the bit was still set.
  if (medium->current->data[dbmedia::kRetired] != 0 &&
      qv::get_le32(s + dbsession::kRotationBit) != 0) {
    qv::put_le32(s + dbsession::kRotationBit, 0);
    return DBREC_Write(record);
  }
  return nullptr;
}

// Meant for DBMEDIA records, as the predicate reads at an offset of that layout without checking
// the record's class.
void DBMEDIA_AddRetiredFilter(DBREC* record) {
  DBREC_AddFilter(record, DBFILTER_New(20, retired_filter, nullptr, 0));
}

void DBMEDIA_AddMediaSetFilter(DBREC* record, std::uint16_t set_id) {
  qv::add_u16_filter(record, 30, media_set_filter, set_id);
}

// Passes the value as two little-endian bytes, the form the predicate must read back with
// get_le16: 258 becomes 02 01.
void qv::add_u16_filter(DBREC* record, std::uint8_t priority, DBFILTER_PREDICATE predicate,
                        std::uint16_t value) {
  std::uint8_t v[2];
  qv::put_le16(v, value);
  DBREC_AddFilter(record, DBFILTER_New(priority, predicate, v, 2));
}

// Expects DBVOLUME records, since the predicate reads at a fixed offset of that layout.
void DBVOLUME_AddActiveFilter(DBREC* record) {
  DBREC_AddFilter(record, DBFILTER_New(10, active_filter, nullptr, 0));
}

// The predicate tests for active volumes itself, so DBVOLUME_AddActiveFilter is not needed beside
// it.
void DBVOLUME_AddActiveWithWorkFilter(DBREC* record) {
  DBREC_AddFilter(record, DBFILTER_New(40, active_with_work_filter, nullptr, 0));
}
