// DBCENTRAL, DBDEVICE, DBHSM and DBMEDIA.
#include "database/device_records.h"

#include <cstring>
#include <memory>
#include <string>

#include "database/db_check.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

using qv::cdb_bool;
using qv::cdb_print;
using qv::cdb_text;
using qv::get_le16;
using qv::get_le32;
using qv::get_le_double;

namespace {

// The cast reads the stored 32 bits as signed, so the bytes FF FF FF FF come out as -1. The time
// comparison and the overwrite type in DBMEDIA::Dump use this signed reading.
int i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_le32(p)); }

// The label doubles as the format string and must consume exactly three ints: hours, minutes,
// seconds. 3725 seconds gives 1, 2 and 5, which "%02d:%02d:%02d" prints as 01:02:05. Hours are not
// wrapped into days, so 90000 seconds prints as 25:00:00.
void duration(std::FILE* out, const char* label, int seconds) {
  cdb_print(out, label, seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// The comparison stops at the field width, so a prefix that fills its field without a terminating
// zero is not read past its end. Case matters.
bool prefix_is(DBREC* record, const char* tag) {
  return std::strncmp(reinterpret_cast<const char*>(record->current->data + dbmedia::kPrefix), tag,
                      dbmedia::kPrefixSize) == 0;
}
bool sidxp_filter(DBREC* r, const void*) { return prefix_is(r, "{SIDXP}"); }
bool sidna_filter(DBREC* r, const void*) { return prefix_is(r, "{SIDNA}"); }
// A retired byte of any value but zero counts as retired, not just the 1 that DBMEDIA_Check
// writes.
bool not_retired_filter(DBREC* r, const void*) { return r->current->data[dbmedia::kRetired] == 0; }
bool labelled_filter(DBREC* r, const void*) { return r->current->data[dbmedia::kNeedsLabel] == 0; }
// The label base is not in the media record, so every record tested costs a search for its media
// set. When that search fails, base stays empty and the record is rejected for any non-empty
// criteria. The criteria must be zero-terminated, which DBMEDIA_AddSetLabelFilter ensures by
// copying the terminator too.
bool set_label_filter(DBREC* r, const void* criteria) {
  char base[64];
  DBMEDIA_SetLabelBase(r, base);
  return std::strcmp(base, static_cast<const char*>(criteria)) == 0;
}

}  // namespace

// DBCENTRAL

void DBCENTRAL::TypeName(std::FILE* out) { std::fputs("DBCENTRAL", out); }
void DBCENTRAL::Dump(std::FILE* out) {
  cdb_print(out, "\n  Volume Name    :  %s",
            cdb_text(current->data, dbcentral::kVolume, dbcentral::kSize).c_str());
}
// Key 13 is added on the first write only.
ERRREC* DBCENTRAL::UpdateKeys(DBKEY* key) {
  // A loaded stored image means a rewrite. The key value is just the type number, the same for
  // every DBCENTRAL image, and a rewrite keeps the record's position, so the index entry is
  // already right.
  if (stored->loaded) return nullptr;
  return DBREC_UpdateKeyPattern(this, key);
}
// Nothing in the record's data goes into the key; the image contributes only its position and
// loaded flag. A search therefore finds the record without any field being set first.
void DBCENTRAL::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be16(key->data, static_cast<std::uint16_t>(CDB_TYPE_CENTRAL));
  qv::cdb_key_from_image(key, image);
}
// The object returned has no keys and no images yet. It is meant for DBREC_Clone to fill; code
// that wants a usable record calls DBCENTRAL_New.
DBREC* DBCENTRAL::NewInstance() const { return new DBCENTRAL; }

// The type number set as prefix here is the one ExtractKey writes as the key's value, so the two
// have to stay the same. CDB_KEY_TYPED is the record's sole key and thus the only key_number that
// selects one.
void DBCENTRAL_Init(DBCENTRAL* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_TYPED, 2, false, false);
  DBKEY_SetTypePrefix(key, CDB_TYPE_CENTRAL);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbcentral::kSize, key_number);
}
DBCENTRAL* DBCENTRAL_New(DATABASE* db, int key_number) {
  auto* r = new DBCENTRAL;
  DBCENTRAL_Init(r, db, key_number);
  return r;
}

// DBDEVICE

void DBDEVICE::TypeName(std::FILE* out) { std::fputs("DBDEVICE", out); }

void DBDEVICE::Dump(std::FILE* out) {
  namespace f = dbdevice;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n  Logical Name   :  %s",
            cdb_text(r, f::kLogicalName, f::kLogicalNameSize).c_str());
  cdb_print(out, "\n  Mfr Description:  %s",
            cdb_text(r, f::kDescription, f::kDescriptionSize).c_str());
  std::fputs("\n  Device's SCSI Address:", out);
  cdb_print(out, "\n    Host Adapter :  %d", r[f::kAdapter]);
  cdb_print(out, "\n    LUN          :  %d", r[f::kLun]);
  cdb_print(out, "\n    Id           :  %d", r[f::kTarget]);
  // Sequential devices get no drive mapping line at all. For the others the line appears even when
  // the drive byte is zero, with nothing after the colon.
  if (r[f::kIsSequential] == 0) {
    std::fputs("\n  Drive Mapping  :  ", out);
    if (r[f::kDrive] != 0) cdb_print(out, "%c:", static_cast<char>(r[f::kDrive]));
  }
  cdb_print(out, "\n  Location       :  %s", cdb_text(r, f::kLocation, f::kLocationSize).c_str());
  std::fputs("\n  Priorities:", out);
  cdb_print(out, "\n    Archive      :  %d", r[f::kArchivePriority]);
  cdb_print(out, "\n    Backup       :  %d", r[f::kBackupPriority]);
  cdb_print(out, "\n    Restore      :  %d", r[f::kRestorePriority]);
  cdb_print(out, "\n  Is Sequential  :  %s", cdb_bool(r[f::kIsSequential]));
  cdb_print(out, "\n  Has Loader     :  %s", cdb_bool(r[f::kHasLoader]));
  // The loader's address and slot numbers are shown only when the loader flag is set, so whatever
  // those fields hold in a device without a loader stays out of the dump.
  if (r[f::kHasLoader]) {
    std::fputs("\n  Loader's SCSI Address:", out);
    cdb_print(out, "\n    Host Adapter :  %d", r[f::kLoaderAdapter]);
    cdb_print(out, "\n    LUN          :  %d", r[f::kLoaderLun]);
    cdb_print(out, "\n    Id           :  %d", r[f::kLoaderTarget]);
    cdb_print(out, "\n  Starting Slot  :  %d", get_le16(r + f::kStartSlot));
    cdb_print(out, "\n  Ending Slot    :  %d", get_le16(r + f::kEndSlot));
    cdb_print(out, "\n  Cleaning Slot  :  %d", get_le16(r + f::kCleanSlot));
    cdb_print(out, "\n  Total Slots    :  %d", get_le16(r + f::kTotalSlots));
  }
  cdb_print(out, "\n  Should Reserve :  %s", cdb_bool(r[f::kShouldReserve]));
  cdb_print(out, "\n  Is Set Restrict:  %s", cdb_bool(r[f::kSetRestrict]));
  std::fputs("\n  Statistics:", out);
  // Byte counts are kept as doubles, which hold whole numbers exactly up to 2 to the power 53;
  // "%.0lf" prints them without decimals.
  cdb_print(out, "\n    Bytes Written                 :  %.0lf",
            get_le_double(r + f::kBytesWritten));
  cdb_print(out, "\n    Compressed Bytes Written      :  %.0lf",
            get_le_double(r + f::kCompressedWritten));
  cdb_print(out, "\n    Bytes Written Since Last Clean:  %.0lf",
            get_le_double(r + f::kWrittenSinceClean));
  cdb_print(out, "\n    Bytes Read                    :  %.0lf", get_le_double(r + f::kBytesRead));
  cdb_print(out, "\n    Bytes Read Since Last Clean   :  %.0lf",
            get_le_double(r + f::kReadSinceClean));
  cdb_print(out, "\n    Total Cleanings               :  %d", get_le16(r + f::kCleanings));
  cdb_print(out, "\n    Total Hard Errors             :  %d", get_le16(r + f::kHardErrors));
  cdb_print(out, "\n    Total Loads                   :  %d", get_le16(r + f::kLoads));
  duration(out, "\n    Time Since Last Clean         :  %02d:%02d:%02d", i32(r + f::kSinceClean));
  cdb_print(out, "\n    Last Clean Time               :  %s",
            qv::cdb_time_text(get_le32(r + f::kLastClean)).c_str());
  duration(out, "\n    Elapsed Time                  :  %02d:%02d:%02d", i32(r + f::kElapsed));
  std::fputs("\n", out);
}

// The key is cleared first and only the text up to its zero is copied, so bytes left behind the
// terminator in the record cannot make two equal names differ as keys. A name that fills the whole
// field has no terminator, and strnlen then stops at the field width.
void DBDEVICE::ExtractKey(DBKEY* key, const DBBUF* image) {
  std::memset(key->data, 0, dbdevice::kLogicalNameSize);
  std::memcpy(key->data, image->data + dbdevice::kLogicalName,
              strnlen(reinterpret_cast<const char*>(image->data + dbdevice::kLogicalName),
                      dbdevice::kLogicalNameSize));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBDEVICE::NewInstance() const { return new DBDEVICE; }

// ExtractKey fills kLogicalNameSize bytes of this 32-byte key, so a change to either width has to
// be checked against the other.
void DBDEVICE_Init(DBDEVICE* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_DEVICE_NAME, 32, false, false);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbdevice::kSize, key_number);
}
DBDEVICE* DBDEVICE_New(DATABASE* db, int key_number) {
  auto* r = new DBDEVICE;
  DBDEVICE_Init(r, db, key_number);
  return r;
}

// DBHSM

void DBHSM::TypeName(std::FILE* out) { std::fputs("DBHSM", out); }

void DBHSM::Dump(std::FILE* out) {
  namespace f = dbhsm;
  const std::uint8_t* r = current->data;
  static const char* const kSort[] = {"Least recently used", "Size", "Length of eligibility"};
  static const char* const kStyle[] = {"Brief", "Full", "None"};
  // Both codes come straight from the record and index the tables above, so each is tested against
  // the table's three entries before use. A sort order of 1 prints "Size (1)", while 7 prints
  // "Unknown (7)" and keeps the raw value visible. A new table entry needs the limit raised as
  // well.
  const unsigned sort = r[f::kSortOrder];
  const unsigned style = r[f::kReportStyle];
  cdb_print(out, "\n\n  Library name          :  %s", cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Sleep Time            :  %d", get_le16(r + f::kSleep));
  cdb_print(out, "\n  Volume Throttle       :  %d", r[f::kVolumeThrottle]);
  cdb_print(out, "\n  Recall Throttle       :  %d", r[f::kRecallThrottle]);
  cdb_print(out, "\n  Monitoring enabled    :  %s", cdb_bool(r[f::kMonitoring]));
  cdb_print(out, "\n  Auto migrate enabled  :  %s", cdb_bool(r[f::kAutoMigrate]));
  cdb_print(out, "\n  Demigrate enabled     :  %s", cdb_bool(r[f::kDemigrate]));
  cdb_print(out, "\n  Sort order            :  %s (%d)", sort < 3 ? kSort[sort] : "Unknown",
            static_cast<int>(sort));
  cdb_print(out, "\n  Report style          :  %s (%d)", style < 3 ? kStyle[style] : "Unknown",
            static_cast<int>(style));
  cdb_print(out, "\n  Default low water mark:  %d %%", r[f::kLowWater]);
  cdb_print(out, "\n  Default high water mark: %d %%", r[f::kHighWater]);
  cdb_print(out, "\n  Default monitor       :  %d", r[f::kDefaultMonitor]);
  cdb_print(out, "\n  Default auto migrate  :  %d", r[f::kDefaultMigrate]);
  cdb_print(out, "\n  Default demigrate     :  %d", r[f::kDefaultDemigrate]);
}

// The library name alone does not make the key: the CDB_LIB_HSM tag goes in with it, because other
// record types use the CDB_KEY_LIBRARY index too, such as the DBARCHIVE that
// DBMEDIA_AllowsMixedUsage looks up. DBHSM_Init sets the same tag as the key's type prefix, and
// the two must agree.
void DBHSM::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_HSM, image->data + dbhsm::kName);
  qv::cdb_key_from_image(key, image);
}
DBREC* DBHSM::NewInstance() const { return new DBHSM; }

void DBHSM_Init(DBHSM* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_HSM);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbhsm::kSize, key_number);
}
DBHSM* DBHSM_New(DATABASE* db, int key_number) {
  auto* r = new DBHSM;
  DBHSM_Init(r, db, key_number);
  return r;
}

// DBMEDIA

void DBMEDIA::TypeName(std::FILE* out) { std::fputs("DBMEDIA", out); }

// This is more than formatting: DBMEDIA_AllowsMixedUsage may search the database for the archive
// record, so a dump can read other records. An error in that search does not show in the output.
void DBMEDIA::Dump(std::FILE* out) {
  namespace f = dbmedia;
  const std::uint8_t* r = current->data;
  static const char* const kOverwrite[] = {"WRITE ONCE", "APPEND ONLY", "OVERWRITE FOLLOWING",
                                           "OVERWRITE SELECTIVE"};
  const int overwrite = i32(r + f::kOverwriteType);
  const bool mixed = DBMEDIA_AllowsMixedUsage(this) != 0;
  const double save = get_le_double(r + f::kSaveSpace);
  const double ckpt = get_le_double(r + f::kCkptSpace);
  auto time = [r](std::size_t at) { return qv::cdb_time_text(get_le32(r + at)); };
  auto ul = [r](std::size_t at) { return static_cast<unsigned long>(get_le32(r + at)); };
  cdb_print(out, "\n  Identifier        :  %d", get_le16(r + f::kId));
  cdb_print(out, "\n  Prefix            :  %s", cdb_text(r, f::kPrefix, f::kPrefixSize).c_str());
  cdb_print(out, "\n  Label             :  %s", cdb_text(r, f::kLabel, f::kLabelSize).c_str());
  cdb_print(out, "\n  Media Set Id      :  %d", get_le16(r + f::kSetId));
  cdb_print(out, "\n  Media Type        :  %d", get_le16(r + f::kMediaType));
  cdb_print(out, "\n  Is Suspect        :  %s", cdb_bool(r[f::kSuspect]));
  cdb_print(out, "\n  Is Retired        :  %s", cdb_bool(r[f::kRetired]));
  cdb_print(out, "\n  Needs Ckpt Cleaned:  %s", cdb_bool(r[f::kNeedsCkptClean]));
  cdb_print(out, "\n  Needs Labelling   :  %s", cdb_bool(r[f::kNeedsLabel]));
  // Overwrite types count from 1 while the table counts from 0, so type 1 prints "WRITE ONCE" and
  // type 4 "OVERWRITE SELECTIVE". Zero, negative and larger values print "UNKNOWN".
  cdb_print(out, "\n  Overwrite Type    :  %s",
            overwrite >= 1 && overwrite <= 4 ? kOverwrite[overwrite - 1] : "UNKNOWN");
  cdb_print(out, "\n  Is Write Once     :  %s", cdb_bool(overwrite == 1));
  cdb_print(out, "\n  Is Append Only    :  %s", cdb_bool(overwrite == 2));
  // A volume needs copying when its last update is later than its last copy; equal times count as
  // copied.
  cdb_print(out, "\n  Needs Copying     :  %s",
            cdb_bool(i32(r + f::kCopyTime) < i32(r + f::kUpdateTime)));
  cdb_print(out, "\n  Allows Mixed Usage:  %s", cdb_bool(mixed));
  // Without mixed usage, the space already used decides what the volume may take. With save 0 and
  // ckpt 500 it allows checkpoints but not saves; with save 500 and ckpt 0 it is the other way
  // round. A volume with both at zero still allows either.
  cdb_print(out, "\n  Allows Saves      :  %s", cdb_bool(mixed || save != 0 || ckpt == 0));
  cdb_print(out, "\n  Allows Ckpts      :  %s", cdb_bool(mixed || save == 0));
  cdb_print(out, "\n  Save Space        :  %lf", save);
  cdb_print(out, "\n  Ckpt Space        :  %lf", ckpt);
  cdb_print(out, "\n  Free Space        :  %lf", get_le_double(r + f::kFreeSpace));
  cdb_print(out, "\n  Total Space       :  %lf", get_le_double(r + f::kTotalSpace));
  // The cast makes this counter signed, unlike the other 16-bit fields here: a stored FFFF prints
  // as -1, not 65535.
  cdb_print(out, "\n  # of Updates      :  %d",
            static_cast<std::int16_t>(get_le16(r + f::kUpdates)));
  cdb_print(out, "\n  Last File Set     :  %d", get_le16(r + f::kLastFileSet));
  cdb_print(out, "\n  Last Operation    :  %d", get_le16(r + f::kLastOperation));
  cdb_print(out, "\n  Last Format Time        :  %s", time(f::kFormatTime).c_str());
  cdb_print(out, "\n  Last Update Time        :  %s", time(f::kUpdateTime).c_str());
  cdb_print(out, "\n  Last Access Time        :  %s", time(f::kAccessTime).c_str());
  cdb_print(out, "\n  Last Clean Time         :  %s", time(f::kCleanTime).c_str());
  cdb_print(out, "\n  Last Copy Time          :  %s", time(f::kCopyTime).c_str());
  std::fputs("\n  Notes                   :", out);
  // The structure only borrows the notes inside the current image, so there is nothing to free.
  // The const_cast is needed because its data member is not a pointer to const.
  EH_EXTRA_DATA notes;
  notes.data = const_cast<std::uint8_t*>(r + f::kNotes);
  notes.length = static_cast<std::uint16_t>(f::kNotesSize);
  EH_DumpExtraData(&notes, out);
  cdb_print(out, "\n  Bar Code                :  %s",
            cdb_text(r, f::kBarCode, f::kBarCodeSize).c_str());
  std::fputs("\n  Statistics:", out);
  cdb_print(out, "\n    Bytes Written                    :  %.0lf",
            get_le_double(r + f::kBytesWritten));
  cdb_print(out, "\n    Compressed Bytes Written         :  %.0lf",
            get_le_double(r + f::kCompressedWritten));
  cdb_print(out, "\n    Bytes Read                       :  %.0lf",
            get_le_double(r + f::kBytesRead));
  cdb_print(out, "\n    Units Written                    :  %.0lf",
            get_le_double(r + f::kUnitsWritten));
  cdb_print(out, "\n    Corrected Write Errors           :  %lu", ul(f::kWriteErrors));
  // The limit is stored in hundredths of a percent: 250 prints as 2.50.
  cdb_print(out, "\n    Write Error Limit (percent)      :  %04.2lf",
            get_le16(r + f::kWriteLimit) / 100.0);
  cdb_print(out, "\n    Units Read                       :  %.0lf",
            get_le_double(r + f::kUnitsRead));
  cdb_print(out, "\n    Corrected Read Errors            :  %lu", ul(f::kReadErrors));
  cdb_print(out, "\n    Read Error Limit (percent)       :  %04.2lf",
            get_le16(r + f::kReadLimit) / 100.0);
  cdb_print(out, "\n    Hard Errors Since Last Overwrite :  %d", r[f::kHardSinceOverwrite]);
  cdb_print(out, "\n    Total Hard Errors                :  %d", get_le16(r + f::kHardErrors));
  cdb_print(out, "\n    Total Opens                      :  %d", i32(r + f::kOpens));
  cdb_print(out, "\n    Total Passes                     :  %d", i32(r + f::kPasses));
  cdb_print(out, "\n    Total Overwrites                 :  %lu", ul(f::kOverwrites));
  std::fputs("\n", out);
}

// One function serves all three keys and picks the source field by key number. A number without a
// case leaves the key's value as it was, yet its position and loaded flag are still taken from the
// image.
void DBMEDIA::ExtractKey(DBKEY* key, const DBBUF* image) {
  namespace f = dbmedia;
  const std::uint8_t* r = image->data;
  // Zero-fills the key over the field's width before copying the text, so equal labels give equal
  // keys whatever follows their terminator in the record.
  auto text = [key, r](std::size_t at, std::size_t width) {
    std::memset(key->data, 0, width);
    std::memcpy(key->data, r + at, strnlen(reinterpret_cast<const char*>(r + at), width));
  };
  switch (key->keyNumber) {
    case CDB_KEY_MEDIA_ID:
      // The record holds the identifier low byte first, the key high byte first, so that comparing
      // keys byte by byte follows numeric order. Identifier 258 is 02 01 in the record and 01 02
      // in the key.
      qv::put_be16(key->data, get_le16(r + f::kId));
      break;
    case CDB_KEY_MEDIA_LABEL:
      text(f::kLabel, f::kLabelSize);
      break;
    case CDB_KEY_BAR_CODE:
      text(f::kBarCode, f::kBarCodeSize);
      break;
    default:
      break;
  }
  qv::cdb_key_from_image(key, image);
}
DBREC* DBMEDIA::NewInstance() const { return new DBMEDIA; }

// Each key made here needs a case in DBMEDIA::ExtractKey, or its value is never filled from the
// record. Media live in a file of their own, CDB_FILE_MEDIA, unlike the other three types here.
void DBMEDIA_Init(DBMEDIA* record, DATABASE* db, int key_number) {
  qv::cdb_init_record(record, db,
                      {DBKEY_New(db, CDB_KEY_MEDIA_ID, 2, false, false),
                       DBKEY_New(db, CDB_KEY_MEDIA_LABEL, 36, false, false),
                       DBKEY_New(db, CDB_KEY_BAR_CODE, 33, false, true)},
                      CDB_FILE_MEDIA, dbmedia::kSize, key_number);
}
DBMEDIA* DBMEDIA_New(DATABASE* db, int key_number) {
  auto* r = new DBMEDIA;
  DBMEDIA_Init(r, db, key_number);
  return r;
}

// The filter chain is kept in descending priority, so the order of the Add calls does not matter
// between different priorities: the labelled test (50) stands first, then the set label (40), not
// retired (20) and the prefix tests (10).
void DBMEDIA_AddSidxpFilter(DBREC* r) {
  DBREC_AddFilter(r, DBFILTER_New(10, sidxp_filter, nullptr, 0));
}
void DBMEDIA_AddSidnaFilter(DBREC* r) {
  DBREC_AddFilter(r, DBFILTER_New(10, sidna_filter, nullptr, 0));
}
void DBMEDIA_AddNotRetiredFilter(DBREC* r) {
  DBREC_AddFilter(r, DBFILTER_New(20, not_retired_filter, nullptr, 0));
}
// The length includes the terminating zero because set_label_filter compares the node's copy with
// strcmp. The caller's text may go away after the call, since the node keeps its own copy.
void DBMEDIA_AddSetLabelFilter(DBREC* r, const char* text) {
  // strlen needs a valid pointer, so null is replaced before the length is taken.
  if (!text) text = "";
  DBREC_AddFilter(r, DBFILTER_New(40, set_label_filter, text,
                                  static_cast<std::uint16_t>(std::strlen(text) + 1)));
}
void DBMEDIA_AddLabelledFilter(DBREC* r) {
  DBREC_AddFilter(r, DBFILTER_New(50, labelled_filter, nullptr, 0));
}

// The buffer is made empty first, so every early return hands back a valid string. It must have
// room for what DBMEDIA_SET_LabelBase writes; set_label_filter passes 64 bytes. The set is looked
// up in the database from CDB_GetCurrent, not in the one the record belongs to.
char* DBMEDIA_SetLabelBase(DBREC* record, char* buffer) {
  buffer[0] = '\0';
  CDB* db = CDB_GetCurrent();
  if (!db) return buffer;
  qv::CdbRecordPtr set(DBMEDIA_SET_New(db, CDB_KEY_SET_ID));
  // DBREC_Search builds its key from the current image, so the wanted set number has to be in
  // place there before the search.
  qv::put_le16(set->current->data + dbmedia_set::kId,
               get_le16(record->current->data + dbmedia::kSetId));
  // The function returns only a string, so a failed search, a missing set included, goes to the
  // report hook, which takes the chain over.
  if (ERRREC* err = DBREC_Search(set.get(), DBKEY_Find, qv::cdb_no_next)) {
    qv::db_report(err);
    return buffer;
  }
  return DBMEDIA_SET_LabelBase(set.get(), buffer);
}

// Returns 1 or 0. Type 2, shown as "APPEND ONLY" by Dump, rules mixing out without a search.
// Otherwise the DBARCHIVE record of the current media library decides: mixing is allowed unless
// its kSeparateArchives flag is set. When that record cannot be consulted, the answer is 1.
int DBMEDIA_AllowsMixedUsage(DBREC* record) {
  if (i32(record->current->data + dbmedia::kOverwriteType) == 2) return 0;
  // The library name is a member of CDB, so a record attached to another kind of database has no
  // archive settings to consult.
  auto* db = dynamic_cast<CDB*>(record->current->database);
  if (!db) return 1;
  qv::CdbRecordPtr archive(DBARCHIVE_New(db, CDB_KEY_LIBRARY));
  // The whole image is cleared so that the library name copied next is the only content the search
  // key can be built from.
  std::memset(archive->current->data, 0, dbarchive::kSize);
  std::memcpy(archive->current->data + dbarchive::kName, db->currentMediaLibrary,
              CDB_LIBRARY_NAME_SIZE);
  // Any failure counts as "no restriction", a read error as much as a missing record, and the
  // chain is consumed here because the caller gets no error.
  if (ERRREC* err = DBREC_Search(archive.get(), DBKEY_Find, qv::cdb_no_next)) {
    EH_Consume(err);
    return 1;
  }
  return archive->current->data[dbarchive::kSeparateArchives] == 0 ? 1 : 0;
}

// Runs the general record check, then verifies that the media set the volume names exists. It can
// change the volume as well as inspect it, and DBREC_Write needs the database lock, so the caller
// must hold it.
ERRREC* DBMEDIA_Check(DBMEDIA* record, DBCHECK* report, int* removed) {
  if (ERRREC* err = DBREC_Check(record, report, removed)) return err;
  qv::CdbRecordPtr set(DBMEDIA_SET_New(record->current->database, CDB_KEY_SET_ID));
  // The set lookup can meet and repair a stale key of its own. Sharing the handler and its data
  // sends that news to the same place as repairs found through the media record.
  set->changeHandler = record->changeHandler;
  set->changeData = record->changeData;
  std::uint8_t* m = record->current->data;
  qv::put_le16(set->current->data + dbmedia_set::kId, get_le16(m + dbmedia::kSetId));
  ERRREC* err = DBREC_Search(set.get(), DBKEY_Find, qv::cdb_no_next);
  if (!err) {
    const std::uint8_t* s = set->current->data;
    // A volume still active in a set with an id below 0x8000 and sequence 0 is retired on the
    // spot. For set 5 with sequence 0 the flag is written as 1; the next check sees it set and
    // writes nothing. Sets from 0x8000 up are left out of this rule.
    if (get_le16(s + dbmedia_set::kId) < 0x8000 && get_le16(s + dbmedia_set::kSequence) == 0 &&
        m[dbmedia::kRetired] == 0) {
      m[dbmedia::kRetired] = 1;
      return DBREC_Write(record);
    }
    return nullptr;
  }
  // Only a missing set is a dangling reference to report. The chain is passed by address, so what
  // the report leaves in err becomes the result; any other error is returned unchanged.
  if (err->code == DB_ERR_NOT_FOUND) {
    DBCHECK_MissingReference(report, cdb_text(m, dbmedia::kLabel, dbmedia::kLabelSize).c_str(),
                             get_le16(m + dbmedia::kSetId), &err);
  }
  return err;
}
// Replaces the default check of DBREC without losing it, since DBMEDIA_Check calls DBREC_Check
// first.
ERRREC* DBMEDIA::Check(DBCHECK* report, int* removed) {
  return DBMEDIA_Check(this, report, removed);
}
