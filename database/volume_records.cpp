// DBVOLUME, DBTS and DBMEDIA_SET.
#include "database/volume_records.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "database/db_check.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/resource_name.h"
#include "platform/byte_codec.h"

using qv::cdb_bool;
using qv::cdb_print;
using qv::cdb_text;
using qv::get_le16;
using qv::get_le32;

namespace {

// Reads and writes volumes, target services and media sets as byte images with little-endian
// numbers at fixed offsets. For each kind, New allocates an object and Init gives it its keys and
// record size, after which ExtractKey builds index keys from an image. A volume stores only the id
// of its target service, so its full resource name and its login are obtained by loading the
// matching DBTS record through find_ts. Errors travel as ERRREC chains, with null for success, and
// the search callbacks report a match through a stop flag instead.
int i16(const std::uint8_t* p) { return static_cast<std::int16_t>(get_le16(p)); }
// The cast to 32 bits comes before the widening to long. Without it, FFFFFFFF would print as
// 4294967295 where long has 64 bits, and not as -1.
long i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_le32(p)); }
// Stricter than a test for nonzero: a stored 2 or 255 prints FALSE.
const char* exactly_one(std::uint8_t v) { return v == 1 ? "TRUE" : "FALSE"; }

// The volume's DBTS on the current database, looked up by key 15.
ERRREC* find_ts(DBREC* volume, qv::CdbRecordPtr* ts) {
  CDB* db = CDB_GetCurrent();
  // Without a current control database the search falls back to the database the volume itself
  // belongs to.
  DATABASE* where = db ? static_cast<DATABASE*>(db) : volume->current->database;
  ts->reset(DBTS_New(where, CDB_KEY_TS_ID));
  // Only the id is filled in, because the search goes by key 15, which DBTS::ExtractKey builds
  // from this field alone.
  qv::put_le32((*ts)->current->data + dbts::kId, get_le32(volume->current->data + dbvolume::kTsId));
  return DBREC_Search(ts->get(), DBKEY_Find, qv::cdb_no_next);
}

std::string upper(std::string s) {
  for (char& c : s) {
    // Bytes from 0x80 up stay as they are, so accented letters match only in the same case. The
    // test also keeps negative char values away from toupper, for which they are undefined.
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(c));
  }
  return s;
}

}  // namespace

namespace qv {
// The size must be that of the whole allocation, or the tail is freed with its contents.
// explicit_bzero is used because a plain memset just before a free may be optimised away. Null is
// accepted and does nothing.
void cdb_free_secret(char* secret, std::size_t size) {
  if (!secret) return;
  explicit_bzero(secret, size);
  MEM_Free(secret);
}
}  // namespace qv

// DBVOLUME

void DBVOLUME::TypeName(std::FILE* out) { std::fputs("DBVOLUME", out); }

void DBVOLUME::Dump(std::FILE* out) {
  namespace f = dbvolume;
  const std::uint8_t* r = current->data;
  static const char* const kSpaces[] = {"DOS", "MAC", "NFS", "FTAM", "OS/2"};
  const std::uint8_t flags = r[f::kFlags];
  const long space = i32(r + f::kNameSpace);
  cdb_print(out, "\n  Resource Name     :  %s",
            cdb_text(r, f::kResourceName, f::kResourceNameSize).c_str());
  cdb_print(out, "\n  Identifier        :  %d", i16(r + f::kId));
  cdb_print(out, "\n  Sequence          :  %d", i16(r + f::kSequence));
  cdb_print(out, "\n  Needs Maintenance :  %s", cdb_bool(flags & f::kAnyMaintenance));
  cdb_print(out, "\n  Was Media Cleaned :  %s", cdb_bool(flags & f::kCleaned));
  cdb_print(out, "\n  Was Media Forgotten: %s", cdb_bool(flags & f::kForgotten));
  cdb_print(out, "\n  Was Media Retired :  %s", cdb_bool(flags & f::kRetired));
  cdb_print(out, "\n  Was Media Rotated :  %s", cdb_bool(flags & f::kRotated));
  cdb_print(out, "\n  Resource Size     :  %ld", i32(r + f::kResourceSize));
  cdb_print(out, "\n  Resouce is Volume :  %s ", cdb_bool(r[f::kIsVolume]));
  cdb_print(out, "\n  Is Resource Active:  %s", cdb_bool(r[f::kIsActive]));
  cdb_print(out, "\n  Target Service ID :  %ld", i32(r + f::kTsId));
  std::fputs("\n  TrackingNameSpace :  ", out);
  // The range check guards the index into the five names; a stored FFFFFFFF arrives as -1 and
  // prints as an unknown id.
  if (space >= 0 && space <= 4) {
    std::fputs(kSpaces[space], out);
  } else {
    cdb_print(out, "Unknown id %ld", space);
  }
  cdb_print(out, "\n  Case Sensitive TNS:  %s", exactly_one(r[f::kCaseSensitive]));
  cdb_print(out, "\n  HDB Location      :  %s",
            cdb_text(r, f::kHdbLocation, f::kHdbLocationSize).c_str());
  // The current and resume operations are read unsigned and Last Op signed, so the same bytes FF
  // FF print as 65535 here and as -1 there.
  cdb_print(out, "\n  Current Backup Op :  %d", get_le16(r + f::kCurrentBackupOp));
  cdb_print(out, "\n  Current Auto Op   :  %d", get_le16(r + f::kCurrentAutoOp));
  cdb_print(out, "\n  Resume Backup Op  :  %d", get_le16(r + f::kResumeBackupOp));
  cdb_print(out, "\n  Last Op           :  %d", i16(r + f::kLastOp));
  cdb_print(out, "\n  Last Op Time      :  %s",
            qv::cdb_time_text(get_le32(r + f::kLastOpTime)).c_str());
  cdb_print(out, "\n  Last HDB Avid     :  %d", i16(r + f::kLastHdbAvid));
  cdb_print(out, "\n  Last Dir Avid     :  %d", i16(r + f::kLastDirAvid));
  cdb_print(out, "\n  Maintenance Done  :  %s", cdb_bool(r[f::kMaintenanceDone]));
  std::fputs("\n\nHSM Settings", out);
  std::fputs("\n------------", out);
  cdb_print(out, "\n  Uses defaults     :  %s", exactly_one(r[f::kUsesDefaults]));
  cdb_print(out, "\n  Is monitored      :  %s", exactly_one(r[f::kMonitored]));
  cdb_print(out, "\n  Is migrate        :  %s", exactly_one(r[f::kMigrate]));
  cdb_print(out, "\n  Is demigrate      :  %s", exactly_one(r[f::kDemigrate]));
  cdb_print(out, "\n  Low water mark    :  %d", r[f::kLowWater]);
  cdb_print(out, "\n  High water mark   :  %d", r[f::kHighWater]);
  std::fputs("\n\nLast Auto Operation", out);
  std::fputs("\n-------------------", out);
  // The three groups below share one shape: a 16-bit operation at the start and a 32-bit result
  // kAutoResult bytes further on.
  cdb_print(out, "\n  Maintenance Op    :  %d", get_le16(r + f::kLastMaintenance));
  cdb_print(out, "\n  Maintenance Result:  %ld", i32(r + f::kLastMaintenance + f::kAutoResult));
  cdb_print(out, "\n  Archive Op        :  %d", get_le16(r + f::kLastArchive));
  cdb_print(out, "\n  Archive Result    :  %ld", i32(r + f::kLastArchive + f::kAutoResult));
  cdb_print(out, "\n  Backup Op         :  %d", get_le16(r + f::kLastBackup));
  cdb_print(out, "\n  Backup Result     :  %ld", i32(r + f::kLastBackup + f::kAutoResult));
  std::fputs("\n", out);
}

// The number is stored little-endian but goes into the key big-endian, so that comparing keys byte
// by byte gives numeric order. 255 becomes 00 FF and 256 becomes 01 00; in stored order they would
// be FF 00 and 00 01 and sort the wrong way round. Any key number other than the sequence key
// takes the id.
void DBVOLUME::ExtractKey(DBKEY* key, const DBBUF* image) {
  const std::size_t at =
      key->keyNumber == CDB_KEY_VOLUME_SEQUENCE ? dbvolume::kSequence : dbvolume::kId;
  qv::put_be16(key->data, get_le16(image->data + at));
  qv::cdb_key_from_image(key, image);
}
// Returns an object on which DBVOLUME_Init has not run, so unlike the result of DBVOLUME_New it
// still lacks its keys and buffer.
DBREC* DBVOLUME::NewInstance() const { return new DBVOLUME; }

// The key lengths must agree with ExtractKey, which writes two bytes for either key. key_number
// selects the key the record starts out with.
void DBVOLUME_Init(DBVOLUME* record, DATABASE* db, int key_number) {
  qv::cdb_init_record(record, db,
                      {DBKEY_New(db, CDB_KEY_VOLUME_ID, 2, false, false),
                       DBKEY_New(db, CDB_KEY_VOLUME_SEQUENCE, 2, false, false)},
                      CDB_FILE_RECORDS, dbvolume::kSize, key_number);
}
DBVOLUME* DBVOLUME_New(DATABASE* db, int key_number) {
  auto* r = new DBVOLUME;
  DBVOLUME_Init(r, db, key_number);
  return r;
}

namespace {
// Expects the stop flag in args[0] and the wanted name in args[1]. It returns null even on a
// match, so only the flag tells the caller that something was found.
ERRREC* same_resource(DBREC* record, void* const* args) {
  int* stop = static_cast<int*>(args[0]);
  const auto* wanted = static_cast<const RESNAME*>(args[1]);
  RESNAME name;
  // Needed for every record, because DBVOLUME_GetResourceName leaves the name untouched when the
  // target service cannot be found.
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record, &name);
  if (RESNAME_SameResource(&name, wanted)) *stop = 1;
  return nullptr;
}
}  // namespace

// Walks the volumes from the first one, since the full name is not stored in any key; each volume
// visited costs a further search for its target service. A null name skips the walk and gives the
// not-found error at once.
ERRREC* DBVOLUME_FindByResource(DBVOLUME* record, const RESNAME* name) {
  int stop = 0;
  if (name) {
    if (ERRREC* err = DBREC_ForEach(record, DBREC_FROM_FIRST_STOP, same_resource, 2, &stop,
                                    const_cast<RESNAME*>(name))) {
      return err;
    }
    if (stop) return nullptr;
  }
  return qv::dbkey_record(record->currentKey, DB_ERR_NOT_FOUND);
}

RESNAME* DBVOLUME_GetResourceName(DBREC* record, RESNAME* name) {
  qv::CdbRecordPtr ts;
  if (ERRREC* err = find_ts(record, &ts)) {
    // The error ends here: a caller sees a failed lookup only by the name being unchanged.
    EH_Consume(err);
    return name;
  }
  const std::uint8_t* t = ts->current->data;
  // The first two parts come from the target service record and the third from the volume itself.
  RESNAME_Set(
      name, cdb_text(t, dbts::kTsaName, dbts::kTsaNameSize).c_str(),
      cdb_text(t, dbts::kTsName, dbts::kTsNameSize).c_str(),
      cdb_text(record->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize).c_str(),
      6);
  return name;
}

// Changes the image in memory only; the caller still has to write the record. Bits outside the
// mask are kept: with flags 0x05 and bits 0x04, clearing gives 0x01 and setting leaves 0x05.
void DBVOLUME_SetFlag(DBREC* record, int set, std::uint8_t bits) {
  std::uint8_t& flags = record->current->data[dbvolume::kFlags];
  flags = set ? static_cast<std::uint8_t>(flags | bits) : static_cast<std::uint8_t>(flags & ~bits);
}

// On success either both pointers are set or both are null. Null pointers without an error mean
// that the service uses the default login or that its password could not be decoded, so callers
// must test the pointers too. Both texts come from MEM_Alloc and belong to the caller, who should
// release the password with cdb_free_secret and PWD_TEXT_SIZE.
ERRREC* DBVOLUME_GetTsaLogin(DBREC* record, char** user, char** password) {
  *user = nullptr;
  *password = nullptr;
  qv::CdbRecordPtr ts;
  if (ERRREC* err = find_ts(record, &ts)) return err;
  const std::uint8_t* t = ts->current->data;
  if (t[dbts::kUseDefault] != 0) return nullptr;
  auto* plain = static_cast<char*>(MEM_Alloc(PWD_TEXT_SIZE));
  // Decoding comes before the user name is allocated, so a failure has only this one buffer to
  // release.
  if (!PWD_Decode(t + dbts::kPassword, plain)) {
    qv::cdb_free_secret(plain, PWD_TEXT_SIZE);
    return nullptr;
  }
  *password = plain;
  auto* name = static_cast<char*>(MEM_Alloc(dbts::kUserSize));
  std::memset(name, 0, dbts::kUserSize);
  // At most kUserSize - 1 bytes are copied into the zeroed buffer, so the name stays terminated
  // even if the stored field is full.
  std::memcpy(name, t + dbts::kUser,
              strnlen(reinterpret_cast<const char*>(t + dbts::kUser), dbts::kUserSize - 1));
  *user = name;
  return nullptr;
}

// DBTS

void DBTS::TypeName(std::FILE* out) { std::fputs("DBTS", out); }

void DBTS::Dump(std::FILE* out) {
  namespace f = dbts;
  const std::uint8_t* r = current->data;
  // The cast makes ids from 80000000 hex upwards print as negative numbers.
  cdb_print(out, "\n  Identifier          :  %d", static_cast<int>(get_le32(r + f::kId)));
  cdb_print(out, "\n  TSA Name            :  %s",
            cdb_text(r, f::kTsaName, f::kTsaNameSize).c_str());
  cdb_print(out, "\n  TS Name             :  %s", cdb_text(r, f::kTsName, f::kTsNameSize).c_str());
  cdb_print(out, "\n  Password            :  %s", qv::cdb_password_stars(r + f::kPassword).c_str());
  cdb_print(out, "\n  Restrict Concurrency:  %s", cdb_bool(r[f::kRestrict]));
  cdb_print(out, "\n  Use Default Login   :  %s", cdb_bool(r[f::kUseDefault]));
  std::fputs("\n", out);
}

// Writes four bytes, matching the key length set in DBTS_Init. find_ts relies on this to turn the
// id it puts in the image into a search key.
void DBTS::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be32(key->data, get_le32(image->data + dbts::kId));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBTS::NewInstance() const { return new DBTS; }

void DBTS_Init(DBTS* record, DATABASE* db, int key_number) {
  qv::cdb_init_record(record, db, {DBKEY_New(db, CDB_KEY_TS_ID, 4, false, false)}, CDB_FILE_RECORDS,
                      dbts::kSize, key_number);
}
DBTS* DBTS_New(DATABASE* db, int key_number) {
  auto* r = new DBTS;
  DBTS_Init(r, db, key_number);
  return r;
}

// Encodes into a local block first, so a failed encoding leaves the old password in the image.
// Null counts as an empty password. The record still has to be written afterwards.
ERRREC* DBTS_SetPassword(DBREC* record, const char* plain) {
  std::uint8_t block[PWD_BLOCK_SIZE];
  if (ERRREC* err = qv::pwd_encode(plain ? plain : "", block)) return err;
  std::memcpy(record->current->data + dbts::kPassword, block, PWD_BLOCK_SIZE);
  return nullptr;
}

// A callback for a record walk: args holds the stop flag, the TSA name and the target service
// name, in that order. Both names must match, ignoring ASCII case, and neither may be null,
// because each is made into a string.
ERRREC* DBTS_MatchNames(DBREC* record, void* const* args) {
  int* stop = static_cast<int*>(args[0]);
  const std::uint8_t* r = record->current->data;
  if (upper(cdb_text(r, dbts::kTsaName, dbts::kTsaNameSize)) ==
          upper(static_cast<const char*>(args[1])) &&
      upper(cdb_text(r, dbts::kTsName, dbts::kTsNameSize)) ==
          upper(static_cast<const char*>(args[2]))) {
    *stop = 1;
  }
  return nullptr;
}

// Runs the general record check first and stops if that fails. It then derives the concurrency
// flag from the TSA name and corrects the record if the stored flag disagrees.
ERRREC* DBTS_Check(DBTS* record, DBCHECK* report, int* removed) {
  if (ERRREC* err = DBREC_Check(record, report, removed)) return err;
  std::uint8_t* r = record->current->data;
  const std::string tsa = upper(cdb_text(r, dbts::kTsaName, dbts::kTsaNameSize));
  // "DOS Workstation" gives true, while "Windows NT Workstation" contains both texts and gives
  // false. The name is already in upper case, so spelling in the record does not matter.
  const bool restrict =
      tsa.find("WORKSTATION") != std::string::npos && tsa.find("WINDOWS NT") == std::string::npos;
  const std::uint8_t want = restrict ? 1 : 0;
  // Compares truth values and not bytes, so a stored 2 counts as set and causes no write.
  if ((r[dbts::kRestrict] != 0) == restrict) return nullptr;
  r[dbts::kRestrict] = want;
  ERRREC* chain = DBREC_Write(record);
  // The correction is reported even if the write failed; appending keeps both errors in one chain,
  // the write error first.
  EH_Append(&chain, DBCHECK_RestrictConcurrency(
                        report, cdb_text(r, dbts::kTsName, dbts::kTsNameSize).c_str(),
                        cdb_text(r, dbts::kTsaName, dbts::kTsaNameSize).c_str()));
  return chain;
}
ERRREC* DBTS::Check(DBCHECK* report, int* removed) { return DBTS_Check(this, report, removed); }

// DBMEDIA_SET

void DBMEDIA_SET::TypeName(std::FILE* out) { std::fputs("DBMEDIA_SET", out); }

void DBMEDIA_SET::Dump(std::FILE* out) {
  namespace f = dbmedia_set;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n  Identifier           :  %d", get_le16(r + f::kId));
  cdb_print(out, "\n  Label                :  %s", cdb_text(r, f::kLabel, f::kLabelSize).c_str());
  cdb_print(out, "\n  Sequence             :  %d", i16(r + f::kSequence));
  cdb_print(out, "\n  Media Ever In Set    :  %d", i16(r + f::kEverInSet));
  cdb_print(out, "\n  Last Rotation Time   :  %s",
            qv::cdb_time_text(get_le32(r + f::kLastRotation)).c_str());
  cdb_print(out, "\n  Last Automatic Time  :  %s",
            qv::cdb_time_text(get_le32(r + f::kLastAutomatic)).c_str());
  std::fputs("\n", out);
}

// The id and the sequence are separate keys over the same image, and only CDB_KEY_SET_SEQUENCE
// selects the sequence.
void DBMEDIA_SET::ExtractKey(DBKEY* key, const DBBUF* image) {
  const std::size_t at =
      key->keyNumber == CDB_KEY_SET_SEQUENCE ? dbmedia_set::kSequence : dbmedia_set::kId;
  qv::put_be16(key->data, get_le16(image->data + at));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBMEDIA_SET::NewInstance() const { return new DBMEDIA_SET; }

// Media sets share CDB_FILE_RECORDS with volumes and target services; the key numbers are what
// leads a search to the right kind of record.
void DBMEDIA_SET_Init(DBMEDIA_SET* record, DATABASE* db, int key_number) {
  qv::cdb_init_record(record, db,
                      {DBKEY_New(db, CDB_KEY_SET_ID, 2, false, false),
                       DBKEY_New(db, CDB_KEY_SET_SEQUENCE, 2, false, false)},
                      CDB_FILE_RECORDS, dbmedia_set::kSize, key_number);
}
DBMEDIA_SET* DBMEDIA_SET_New(DATABASE* db, int key_number) {
  auto* r = new DBMEDIA_SET;
  DBMEDIA_SET_Init(r, db, key_number);
  return r;
}

// Cuts the label at its first colon, or drops its last two characters if it has none: "Daily:1"
// gives "Daily" and "SET01" gives "SET". A label of one character without a colon gives an empty
// text. The buffer needs room for 17 bytes.
char* DBMEDIA_SET_LabelBase(DBREC* record, char* buffer) {
  buffer[0] = '\0';
  const std::string label =
      cdb_text(record->current->data, dbmedia_set::kLabel, dbmedia_set::kLabelSize);
  const std::size_t colon = label.find(':');
  std::string base;
  if (colon != std::string::npos) {
    base = label.substr(0, colon);
  } else if (label.size() >= 2) {
    base = label.substr(0, label.size() - 2);
  }
  // A base of more than 16 characters is not shortened: the buffer keeps the empty text set at the
  // start. The extra byte copied is the terminator.
  if (base.size() <= 16) std::memcpy(buffer, base.c_str(), base.size() + 1);
  return buffer;
}
