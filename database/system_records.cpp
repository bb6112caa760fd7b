// DBMEDIA_LIB, DBSYSTEM, DBARCHIVE and DBNOTIFY.
#include "database/system_records.h"

#include <cstring>
#include <string>

#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/password.h"
#include "platform/byte_codec.h"

using qv::cdb_bool;
using qv::cdb_print;
using qv::cdb_text;
using qv::get_le16;
using qv::get_le32;

namespace {

// Defines four record types kept in the variable data file: media libraries, system settings,
// archive settings and users to notify. For each, an Init function creates the key, limits it to
// the type's own values, because several record types share keys 13 and 16, and attaches a buffer.
// ExtractKey rebuilds the key bytes from a record image, and Dump prints the current buffer as
// text. Libraries and users to notify also get a filter that hides some records from searches. The
// passwords in the system record are held encoded and go through the set and get functions.
std::string lib_time(std::uint32_t seconds) {
  return qv::cdb_time_text(seconds, "%H:%M:%S %m/%d/%y");
}

// Any value other than zero counts as active. The filter looks at the current buffer, so the
// record must have been read before it is called.
bool active_filter(DBREC* record, const void*) {
  return record->current->data[dbmedia_lib::kIsActive] != 0;
}
// Compares the stored key value, not the identifier that Dump prints: 110 is rejected and 111
// passes. The cast makes values from 0x8000 up negative, so they are rejected as well.
bool id_above_10_filter(DBREC* record, const void*) {
  return static_cast<std::int16_t>(get_le16(record->current->data + dbnotify::kKeyValue)) > 110;
}

// The bits are independent: 5 prints Note and Error. "None" appears only for a mask of 0, so a
// mask with only higher bits set, such as 8, prints nothing.
void notify_mask(std::FILE* out, std::uint16_t mask) {
  if (mask == 0) std::fputs("\n    None", out);
  if (mask & 1) std::fputs("\n    Note", out);
  if (mask & 2) std::fputs("\n    Warning", out);
  if (mask & 4) std::fputs("\n    Error", out);
}

}  // namespace

namespace qv {

// Gives one star for each character, so a password of 8 characters shows as 8 stars and an empty
// one as nothing. A block that cannot be decoded gives a fixed text instead of an error, so a dump
// can go on.
std::string cdb_password_stars(const std::uint8_t* block) {
  char plain[PWD_TEXT_SIZE];
  std::string stars;
  if (PWD_Decode(block, plain)) {
    stars.assign(strnlen(plain, sizeof plain), '*');
  } else {
    stars = "<unreadable>";
  }
  // Wipes the decoded text on both paths. A plain memset just before the buffer goes out of scope
  // could be optimised away.
  explicit_bzero(plain, sizeof plain);
  return stars;
}

// Takes the place of DBKEY_Next in a search for one exact key. It ends the search with "not found"
// where DBKEY_Next would step to the following key.
ERRREC* cdb_no_next(DBKEY* key) { return dbkey_record(key, DB_ERR_NOT_FOUND); }

}  // namespace qv

// DBMEDIA_LIB

void DBMEDIA_LIB::TypeName(std::FILE* out) { std::fputs("DBMEDIA_LIB", out); }

void DBMEDIA_LIB::Dump(std::FILE* out) {
  namespace f = dbmedia_lib;
  const std::uint8_t* r = current->data;
  const unsigned type = r[f::kRotationType];
  const char* type_name = type == 1 ? "Tower of Hanoi" : type == 2 ? "GFS" : "Unknown";
  // The job identifier is stored as two little-endian 32-bit words, one after the other.
  JOBID job{get_le32(r + f::kAutoJob), get_le32(r + f::kAutoJob + 4)};
  char job_text[JOBID_TEXT_MAX_SIZE];
  JOBID_Format(&job, job_text, sizeof job_text);
  // The three times are printed both as text and as the stored number. The text can be raised to
  // the time floor, so only the number shows what the record really holds, for example 0 for a
  // time that was not set.
  const std::uint32_t rotated = get_le32(r + f::kLastRotation);
  const std::uint32_t created = get_le32(r + f::kCreated);
  const std::uint32_t deactivated = get_le32(r + f::kDeactivated);
  cdb_print(out, "\n\n  Library name          :  %s", cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Is Active             :  %s", cdb_bool(r[f::kIsActive]));
  cdb_print(out, "\n  Rotation type         :  %s <Value = %d>", type_name, static_cast<int>(type));
  cdb_print(out, "\n  First media set id    :  %d", get_le16(r + f::kFirstSet));
  cdb_print(out, "\n  Last media set id     :  %d", get_le16(r + f::kLastSet));
  cdb_print(out, "\n  Active media sets     :  %d", r[f::kActiveSets]);
  cdb_print(out, "\n  Current rot state     :  0x%04x", get_le32(r + f::kRotationState));
  cdb_print(out, "\n  Current media set     :  %d", get_le16(r + f::kCurrentSet));
  cdb_print(out, "\n  Auto job id           :  %s", job_text);
  cdb_print(out, "\n  Last auto completed?  :  %s", cdb_bool(r[f::kAutoCompleted]));
  cdb_print(out, "\n  Did auto rotate?      :  %s", cdb_bool(r[f::kAutoRotated]));
  cdb_print(out, "\n  Last rotation time    :  %s (%lu)", lib_time(rotated).c_str(),
            static_cast<unsigned long>(rotated));
  cdb_print(out, "\n  Last session id       :  %d", get_le16(r + f::kLastSession));
  cdb_print(out, "\n  Last auto failed?     :  %s", cdb_bool(r[f::kAutoFailed]));
  cdb_print(out, "\n  Time created          :  %s (%lu)", lib_time(created).c_str(),
            static_cast<unsigned long>(created));
  cdb_print(out, "\n  Time deactivated      :  %s (%lu)", lib_time(deactivated).c_str(),
            static_cast<unsigned long>(deactivated));
}

// The key bytes come first, then the position and the in-database flag from the same image, so
// that key and record describe the same state.
void DBMEDIA_LIB::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_MEDIA_LIB, image->data + dbmedia_lib::kName);
  qv::cdb_key_from_image(key, image);
}
// Returns a bare object: the key, the buffer and the active filter are set up by DBMEDIA_LIB_Init,
// not here.
DBREC* DBMEDIA_LIB::NewInstance() const { return new DBMEDIA_LIB; }

void DBMEDIA_LIB_AddActiveFilter(DBREC* record) {
  DBREC_AddFilter(record, DBFILTER_New(10, active_filter, nullptr, 0));
}

// The type prefix keeps searches on key 16 to libraries, as the rotation, backup, archive and
// restore records use the same key with other types. The active filter is added last, once the
// record is set up; CDB_Open relies on it to find only active libraries.
void DBMEDIA_LIB_Init(DBMEDIA_LIB* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_MEDIA_LIB);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbmedia_lib::kSize, key_number);
  DBMEDIA_LIB_AddActiveFilter(record);
}
// The caller owns the result; CDB_Open holds it in a CdbRecordPtr.
DBMEDIA_LIB* DBMEDIA_LIB_New(DATABASE* db, int key_number) {
  auto* record = new DBMEDIA_LIB;
  DBMEDIA_LIB_Init(record, db, key_number);
  return record;
}

// DBSYSTEM

void DBSYSTEM::TypeName(std::FILE* out) { std::fputs("DBSYSTEM", out); }

void DBSYSTEM::Dump(std::FILE* out) {
  namespace f = dbsystem;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n  User name             :  %s", cdb_text(r, f::kUser, f::kUserSize).c_str());
  // Both passwords in this dump are printed as stars, so the output shows their length but not
  // their text.
  cdb_print(out, "\n  Password              :  %s",
            qv::cdb_password_stars(r + f::kPassword).c_str());
  cdb_print(out, "\n  Max. processes        :  %d", r[f::kMaxProcesses]);
  cdb_print(out, "\n  Distribute new HDBs   :  %s", cdb_bool(r[f::kDistributeHdbs]));
  cdb_print(out, "\n  Exception DB lock time:  %d", r[f::kExceptionLockTime]);
  cdb_print(out, "\n  Max. controllers      :  %d", r[f::kMaxControllers]);
  cdb_print(out, "\n  Max. exception age    :  %d", get_le16(r + f::kMaxExceptionAge));
  cdb_print(out, "\n  Max. exceptions in DB :  %d", get_le16(r + f::kMaxExceptions));
  cdb_print(out, "\n  Backup timeout (sec)  :  %lu",
            static_cast<unsigned long>(get_le32(r + f::kBackupTimeout)));
  cdb_print(out, "\n  Restore timeout (sec) :  %lu",
            static_cast<unsigned long>(get_le32(r + f::kRestoreTimeout)));
  cdb_print(out, "\n  Utility timeout (sec) :  %lu",
            static_cast<unsigned long>(get_le32(r + f::kUtilityTimeout)));
  cdb_print(out, "\n  Disable Text Error Log:  %s", cdb_bool(r[f::kDisableTextLog]));
  cdb_print(out, "\n  NDS user name         :  %s", cdb_text(r, f::kNdsUser, f::kUserSize).c_str());
  cdb_print(out, "\n  NDS password          :  %s",
            qv::cdb_password_stars(r + f::kNdsPassword).c_str());
  cdb_print(out, "\n  Job quene description :  %s",
            cdb_text(r, f::kQueueDescription, f::kDescriptionSize).c_str());
}

// Key 13 is added on the first write only; rewrites leave it alone.
ERRREC* DBSYSTEM::UpdateKeys(DBKEY* key) {
  // A loaded stored image means the record is already in the database with its key. That key is
  // the constant type and depends on no field, so a rewrite cannot change it.
  if (stored->loaded) return nullptr;
  return DBREC_UpdateKeyPattern(this, key);
}

// Nothing from the record goes into the key: it is 00 08 for every system record. Key 13 takes no
// duplicates, so the database can hold only one such record.
void DBSYSTEM::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be16(key->data, static_cast<std::uint16_t>(CDB_TYPE_SYSTEM));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBSYSTEM::NewInstance() const { return new DBSYSTEM; }

void DBSYSTEM_Init(DBSYSTEM* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_TYPED, 2, false, false);
  // The type fills the whole 2-byte key, so the prefix picks out exactly the system record among
  // the others on key 13.
  DBKEY_SetTypePrefix(key, CDB_TYPE_SYSTEM);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbsystem::kSize, key_number);
}
DBSYSTEM* DBSYSTEM_New(DATABASE* db, int key_number) {
  auto* record = new DBSYSTEM;
  DBSYSTEM_Init(record, db, key_number);
  return record;
}

ERRREC* DBSYSTEM_SetPassword(DBSYSTEM* record, std::size_t which, const char* plain) {
  // The argument is a byte offset into the record. Accepting only the two password offsets keeps
  // the copy below from overwriting other fields.
  if (which != dbsystem::kPassword && which != dbsystem::kNdsPassword) {
    return EH_New(EH_ERR_DEFAULT, nullptr, nullptr);
  }
  std::uint8_t block[PWD_BLOCK_SIZE];
  // Encodes into a local block first, so a failure leaves the record as it was. Null is stored as
  // an empty password. Only the current buffer changes, so the record must still be written for
  // the password to last.
  if (ERRREC* err = qv::pwd_encode(plain ? plain : "", block)) return err;
  std::memcpy(record->current->data + which, block, PWD_BLOCK_SIZE);
  return nullptr;
}

// The size of the output buffer is not passed, so the caller must provide enough room for the
// decoded text; cdb_password_stars uses PWD_TEXT_SIZE bytes for this.
ERRREC* DBSYSTEM_GetPassword(DBSYSTEM* record, std::size_t which, char* out) {
  if (which != dbsystem::kPassword && which != dbsystem::kNdsPassword) {
    return EH_New(EH_ERR_DEFAULT, nullptr, nullptr);
  }
  return qv::pwd_decode(record->current->data + which, out);
}

// DBARCHIVE

void DBARCHIVE::TypeName(std::FILE* out) { std::fputs("DBARCHIVE", out); }

void DBARCHIVE::Dump(std::FILE* out) {
  namespace f = dbarchive;
  const std::uint8_t* r = current->data;
  const unsigned phantom = r[f::kPhantomType];
  cdb_print(out, "\n\n  Library name               :  %s", cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Number of near line sets   :  %d", r[f::kNearLineSets]);
  cdb_print(out, "\n  Number of near line devices:  %d", r[f::kNearLineDevices]);
  cdb_print(out, "\n  Separate archives          :  %s", cdb_bool(r[f::kSeparateArchives]));
  cdb_print(out, "\n  Archive to all sets        :  %s", cdb_bool(r[f::kToAllSets]));
  cdb_print(out, "\n  Archive copies             :  %d", r[f::kCopies]);
  cdb_print(out, "\n  Auto migration level       :  %d %%", r[f::kMigrationLevel]);
  // The number is printed next to the name, so a value without a name can still be identified: 2
  // gives "Unknown <Value = 2>".
  cdb_print(out, "\n  Phantom file type          :  %s <Value = %d>",
            phantom == 0   ? "None"
            : phantom == 1 ? "Zero byte"
                           : "Unknown",
            static_cast<int>(phantom));
}

// Differs from the key of a media library only in the type, so both records of one library can
// stand side by side in key 16.
void DBARCHIVE::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_ARCHIVE, image->data + dbarchive::kName);
  qv::cdb_key_from_image(key, image);
}
DBREC* DBARCHIVE::NewInstance() const { return new DBARCHIVE; }

// Unlike DBMEDIA_LIB_Init this adds no active filter, so the archive settings of a deactivated
// library are found as well.
void DBARCHIVE_Init(DBARCHIVE* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_ARCHIVE);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbarchive::kSize, key_number);
}
DBARCHIVE* DBARCHIVE_New(DATABASE* db, int key_number) {
  auto* record = new DBARCHIVE;
  DBARCHIVE_Init(record, db, key_number);
  return record;
}

// DBNOTIFY

void DBNOTIFY::TypeName(std::FILE* out) { std::fputs("DBNOTIFY", out); }

void DBNOTIFY::Dump(std::FILE* out) {
  namespace f = dbnotify;
  const std::uint8_t* r = current->data;
  // The stored value serves as the key and is larger than the identifier by kIdOffset, so the
  // offset is taken off for display. A maintainer who looks up a printed identifier has to add it
  // again.
  const int id = static_cast<std::int16_t>(get_le16(r + f::kKeyValue)) - f::kIdOffset;
  cdb_print(out, "\n\n  Identifier     :  %d", id);
  cdb_print(out, "\n  User Name      :  %s", cdb_text(r, f::kUser, f::kUserSize).c_str());
  cdb_print(out, "\n  Server Name    :  %s", cdb_text(r, f::kServer, f::kServerSize).c_str());
  cdb_print(out, "\n  E-mail Name    :  %s", cdb_text(r, f::kEmail, f::kEmailSize).c_str());
  std::fputs("\n  User type      :  ", out);
  const unsigned type = r[f::kUserType];
  if (type == 1) {
    std::fputs("Admin", out);
  } else if (type == 2) {
    std::fputs("Operator", out);
  } else {
    cdb_print(out, "Unknown <Value = %d>", static_cast<int>(type));
  }
  std::fputs("\n  Notify by SEND messages on:", out);
  // The two channels have separate masks, so a user can get errors by e-mail and nothing by SEND
  // messages.
  notify_mask(out, get_le16(r + f::kNetMask));
  std::fputs("\n  Notify by E-mail on:", out);
  notify_mask(out, get_le16(r + f::kEmailMask));
}

void DBNOTIFY::ExtractKey(DBKEY* key, const DBBUF* image) {
  // Turns the little-endian field into a big-endian key so that byte order equals number order.
  // The value 300 is 2C 01 in the record and 01 2C in the key; left little-endian, 256 (00 01)
  // would sort before 1 (01 00).
  qv::put_be16(key->data, get_le16(image->data + dbnotify::kKeyValue));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBNOTIFY::NewInstance() const { return new DBNOTIFY; }

void DBNOTIFY_AddIdAbove10Filter(DBREC* record) {
  DBREC_AddFilter(record, DBFILTER_New(10, id_above_10_filter, nullptr, 0));
}

// Here the key value is both type and identifier, so a range is set instead of a single prefix. It
// leaves out types 6, 7 and 8, which share key 13. The filter then narrows the result further:
// values of 110 and below are in range but are skipped by searches on this record.
void DBNOTIFY_Init(DBNOTIFY* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_TYPED, 2, false, false);
  DBKEY_SetTypeRange(key, CDB_TYPE_NOTIFY_LOW, CDB_TYPE_NOTIFY_HIGH);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbnotify::kSize, key_number);
  DBNOTIFY_AddIdAbove10Filter(record);
}
DBNOTIFY* DBNOTIFY_New(DATABASE* db, int key_number) {
  auto* record = new DBNOTIFY;
  DBNOTIFY_Init(record, db, key_number);
  return record;
}
