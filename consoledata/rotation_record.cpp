/*
 * Holds the rotation plan record of a media library: prints it, builds its key and gives out the
 * operation lists inside it. Fields are read straight from the stored little-endian image through
 * the offsets in dbrotation, so the layout there and the reads here must change together.
 * DBROTATION_Init gives the record its single key, and ExtractKey rebuilds that key from the
 * library name of an image. To learn what a day runs, a caller takes a list from
 * DBROTATION_DayList and passes it to DBROTATION_ListOperation; that pointer goes into the current
 * image and is good only while the image stays in place.
 */
#include "consoledata/rotation_record.h"

#include <string>

#include "database/system_control.h"
#include "foundation/memory.h"
#include "jobnet/operation_names.h"
#include "platform/byte_codec.h"

namespace {

using qv::cdb_bool;
using qv::cdb_print;

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Takes a pointer to the first of the list's 8 bytes. The text from JOBOP_GetName is released
// here, and a code without a name prints as an empty one.
void dump_list(std::FILE* out, const std::uint8_t* list) {
  namespace f = dbrotation;
  cdb_print(out, "\n       Perform archiving :  %s", cdb_bool(list[f::kArchive]));
  cdb_print(out, "\n       Perform migration :  %s", cdb_bool(list[f::kMigrate]));
  cdb_print(out, "\n       Bkup fully prot   :  %s", cdb_bool(list[f::kFullyProtected]));
  cdb_print(out, "\n       Bkup when archived:  %s", cdb_bool(list[f::kWhenArchived]));
  cdb_print(out, "\n       Confirm on disk   :  %s", cdb_bool(list[f::kConfirm]));
  cdb_print(out, "\n       Eject media       :  %s", cdb_bool(list[f::kEject]));
  char* name = JOBOP_GetName(qv::get_le16(list + f::kOperation));
  cdb_print(out, "\n       Operation         :  %s", name ? name : "");
  MEM_Free(name);
}

}  // namespace

void DBROTATION::TypeName(std::FILE* out) { std::fputs("DBROTATION", out); }

void DBROTATION::Dump(std::FILE* out) {
  namespace f = dbrotation;
  const std::uint8_t* r = current->data;
  cdb_print(out, "\n\n  Library name          :  %s", qv::cdb_text(r, f::kName, 17).c_str());
  cdb_print(out, "\n  Media sets on site    :  %u", r[f::kOnSite]);
  cdb_print(out, "\n  Planned media sets    :  %u", r[f::kPlanned]);
  cdb_print(out, "\n  Vault lead time(sec)  :  %lu",
            static_cast<unsigned long>(qv::get_le32(r + f::kVaultLead)));
  // Stored in seconds and also shown as whole days, the remainder dropped: 604800 prints as 7
  // days, 650000 as 7 days too.
  const std::uint32_t kept = qv::get_le32(r + f::kDaysKept);
  cdb_print(out, "\n  Backup days kept      :  %lu (%u days)", static_cast<unsigned long>(kept),
            kept / 86400);
  cdb_print(out, "\n  Change media daily    :  %s", cdb_bool(r[f::kChangeDaily]));
  cdb_print(out, "\n  Rotation days         :  <Value = 0x%x>", r[f::kDays]);
  // Bit 0 is Sunday, so a mask of 0x22 (bits 1 and 5) prints Monday and Friday.
  for (int day = 0; day < 7; ++day) {
    if (r[f::kDays] & (1u << day))
      cdb_print(out, "\n                           %s", kDayNames[day]);
  }
  const int hour = r[f::kHour];
  // Turns the 24-hour value into a 12-hour one: 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1
  // PM.
  const int shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  cdb_print(out, "\n  Rotation time         :  %2d:%02d %s", shown, r[f::kMinute],
            hour < 12 ? "AM" : "PM");
  cdb_print(out, "\n  Rotation window       :  %u (min)", qv::get_le16(r + f::kWindow));
  static const char* const kListTitles[] = {
      "\n  Sunday operations     :", "\n  Monday operations     :", "\n  Tuesday operations    :",
      "\n  Wednesday operations  :", "\n  Thursday operations   :", "\n  Friday operations     :",
      "\n  Saturday operations   :", "\n  Rotation operations   :"};
  // List 7 is the rotation list. It starts at 34 + 7 * 8 = 90 and ends at 97, just before the
  // number of weeks at 98.
  for (int list = 0; list < 8; ++list) {
    std::fputs(kListTitles[list], out);
    dump_list(out, r + f::kLists + list * f::kListSize);
  }
  cdb_print(out, "\n  Number of weeks       :  %u", r[f::kWeeks]);
  cdb_print(out, "\n  Retire weekly backups :  %s", cdb_bool(r[f::kRetireWeekly]));
  cdb_print(out, "\n  Number of months      :  %u", r[f::kMonths]);
  cdb_print(out, "\n  Monthly backup day    :  %u", r[f::kMonthlyDay]);
  cdb_print(out, "\n  Retire monthly backups:  %s", cdb_bool(r[f::kRetireMonthly]));
  cdb_print(out, "\n  Number of quarters    :  %u", r[f::kQuarters]);
  cdb_print(out, "\n  Quarterly backup month:  %u", r[f::kQuarterMonth]);
  cdb_print(out, "\n  Quarterly backup day  :  %u", r[f::kQuarterDay]);
  cdb_print(out, "\n  Retire quarter backups:  %s", cdb_bool(r[f::kRetireQuarterly]));
  cdb_print(out, "\n  Number of years       :  %u", r[f::kYears]);
  cdb_print(out, "\n  Yearly backup day     :  %u", qv::get_le16(r + f::kYearlyDay));
  cdb_print(out, "\n  Retire yearly backups :  %s", cdb_bool(r[f::kRetireYearly]));
}

// Works from the image passed in, which need not be the record's current one.
void DBROTATION::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_ROTATION, image->data + dbrotation::kName);
  qv::cdb_key_from_image(key, image);
}

DBREC* DBROTATION::NewInstance() const { return new DBROTATION; }

void DBROTATION_Init(DBROTATION* record, DATABASE* db, int key_number) {
  // The 20 bytes are a 2-byte type, the 17-byte library name and a closing zero.
  DBKEY* key = DBKEY_New(db, CDB_KEY_LIBRARY, 20, false, false);
  DBKEY_SetTypePrefix(key, CDB_LIB_ROTATION);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_RECORDS, dbrotation::kSize, key_number);
}

DBROTATION* DBROTATION_New(DATABASE* db, int key_number) {
  auto* record = new DBROTATION;
  DBROTATION_Init(record, db, key_number);
  return record;
}

std::uint8_t* DBROTATION_DayList(DBREC* record, int weekday) {
  // The upper bound is 7, not 6, because the rotation list follows Saturday's. Callers must expect
  // null outside 0 to 7.
  if (weekday < 0 || weekday > dbrotation::kRotationList) return nullptr;
  return record->current->data + dbrotation::kLists + weekday * dbrotation::kListSize;
}

std::uint16_t DBROTATION_ListOperation(const std::uint8_t* list) {
  // A null list gives 0, so the result of DBROTATION_DayList can be passed on unchecked.
  if (!list) return 0;
  // Archiving is tested first and wins when both flags are set; the stored code counts only when
  // both are clear.
  if (list[dbrotation::kArchive]) return 0x1102;
  if (list[dbrotation::kMigrate]) return 0x1104;
  return qv::get_le16(list + dbrotation::kOperation);
}
