#include "consoledata/rotation_record.h"

#include <cstring>
#include <string>

#include "consoledata/console_records.h"
#include "database/db_engine.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "jobnet/operation_names.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

namespace {

using qv::cdb_bool;
using qv::cdb_print;

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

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

bool media_set_filter(DBREC* record, const void* criteria) {
  return std::memcmp(record->current->data + dbmedia::kSetId, criteria, 2) == 0;
}

// The first key at or above the key built from the current image.
ERRREC* at_or_above(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyGE, qv::db_engine().findKeyGT);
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
  const std::uint32_t kept = qv::get_le32(r + f::kDaysKept);
  cdb_print(out, "\n  Backup days kept      :  %lu (%u days)", static_cast<unsigned long>(kept),
            kept / 86400);
  cdb_print(out, "\n  Change media daily    :  %s", cdb_bool(r[f::kChangeDaily]));
  cdb_print(out, "\n  Rotation days         :  <Value = 0x%x>", r[f::kDays]);
  for (int day = 0; day < 7; ++day) {
    if (r[f::kDays] & (1u << day))
      cdb_print(out, "\n                           %s", kDayNames[day]);
  }
  const int hour = r[f::kHour];
  const int shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  cdb_print(out, "\n  Rotation time         :  %2d:%02d %s", shown, r[f::kMinute],
            hour < 12 ? "AM" : "PM");
  cdb_print(out, "\n  Rotation window       :  %u (min)", qv::get_le16(r + f::kWindow));
  static const char* const kListTitles[] = {
      "\n  Sunday operations     :", "\n  Monday operations     :", "\n  Tuesday operations    :",
      "\n  Wednesday operations  :", "\n  Thursday operations   :", "\n  Friday operations     :",
      "\n  Saturday operations   :", "\n  Rotation operations   :"};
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

void DBROTATION::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::cdb_library_key(key->data, CDB_LIB_ROTATION, image->data + dbrotation::kName);
  qv::cdb_key_from_image(key, image);
}

DBREC* DBROTATION::NewInstance() const { return new DBROTATION; }

void DBROTATION_Init(DBROTATION* record, DATABASE* db, int key_number) {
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
  if (weekday < 0 || weekday > dbrotation::kRotationList) return nullptr;
  return record->current->data + dbrotation::kLists + weekday * dbrotation::kListSize;
}

std::uint16_t DBROTATION_ListOperation(const std::uint8_t* list) {
  if (!list) return 0;
  if (list[dbrotation::kArchive]) return 0x1102;
  if (list[dbrotation::kMigrate]) return 0x1104;
  return qv::get_le16(list + dbrotation::kOperation);
}

bool DBROTATION_IsRotationDay(DBREC* record, int weekday) {
  if (weekday < 0 || weekday > 6) return false;
  return (record->current->data[dbrotation::kDays] >> weekday) & 1u;
}

std::uint8_t DBROTATION_SetRotationDay(DBREC* record, int weekday, bool on) {
  std::uint8_t& days = record->current->data[dbrotation::kDays];
  if (weekday >= 0 && weekday <= 6) {
    const auto bit = static_cast<std::uint8_t>(1u << weekday);
    days = on ? static_cast<std::uint8_t>(days | bit) : static_cast<std::uint8_t>(days & ~bit);
  }
  return days;
}

ERRREC* CDB_Lock(DATABASE* db) { return DB_Lock(db); }
ERRREC* CDB_Unlock(DATABASE* db) { return DB_Unlock(db); }

void DBMEDIA_AddMediaSetFilter(DBREC* record, std::uint16_t set_id) {
  std::uint8_t v[2];
  qv::put_le16(v, set_id);
  DBREC_AddFilter(record, DBFILTER_New(30, media_set_filter, v, 2));
}

ERRREC* DBMEDIA_SET_FindNextByAutoTime(DBREC* record, void* const* args) {
  const std::uint32_t after = *static_cast<const std::uint32_t*>(args[0]);
  auto** kept = static_cast<DBREC**>(args[1]);
  const auto auto_time = [](DBREC* r) {
    return qv::get_le32(r->current->data + dbmedia_set::kLastAutomatic);
  };
  if (*kept && auto_time(*kept) <= after) {
    DBREC_Free(*kept);
    *kept = nullptr;
  }
  const std::uint32_t mine = auto_time(record);
  if (mine <= after) return nullptr;
  if (*kept && mine >= auto_time(*kept)) return nullptr;
  if (*kept) DBREC_Free(*kept);
  *kept = DBREC_Clone(record);
  return nullptr;
}

ERRREC* DBMEDIA_SET_WriteNew(DBREC* record) {
  DBBUF_Release(record->stored);
  record->current->loaded = false;
  record->current->position = 0;
  std::uint8_t* r = record->current->data;
  qv::put_le16(r + dbmedia_set::kEverInSet, 0);
  qv::put_le32(r + dbmedia_set::kLastRotation, 0);
  qv::put_le32(r + dbmedia_set::kLastAutomatic, 0);
  return DBREC_Write(record);
}

ERRREC* DBMEDIA_Retire(DBREC* record, void* const*) {
  std::uint8_t* m = record->current->data;
  if (m[dbmedia::kRetired]) return nullptr;
  m[dbmedia::kRetired] = 1;
  if (ERRREC* err = DBREC_Write(record)) return err;
  const std::string label = qv::record_text(m, dbmedia::kLabel, dbmedia::kLabelSize);
  EHMGR_ReportAndFree(EHMGR_Get(), EH_New(DB_MSG_MEDIA_RETIRED, nullptr, "%s", label.c_str()));

  DATABASE* db = record->currentKey->database;
  const std::uint16_t media_id = qv::get_le16(m + dbmedia::kId);
  qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, CDB_KEY_SESSION));
  std::uint8_t* s = session->current->data;
  qv::put_le16(s + dbsession::kMediaId, media_id);
  qv::put_le16(s + dbsession::kId, 0);
  ERRREC* err = DBREC_Search(session.get(), at_or_above, DBKEY_Next);
  while (!err && qv::get_le16(s + dbsession::kMediaId) == media_id) {
    qv::put_le32(s + dbsession::kRotationBit, 0);
    if ((err = DBREC_Write(session.get()))) return err;
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    qv::put_le16(volume->current->data + dbvolume::kId, qv::get_le16(s + dbsession::kVolumeId));
    if (ERRREC* missing = DBREC_Search(volume.get(), DBKEY_Find, nullptr)) {
      EH_Delete(missing);
    } else {
      DBVOLUME_SetFlag(volume.get(), 1, dbvolume::kRetired);
      EH_Delete(DBREC_Write(volume.get()));
    }
    err = DBREC_Search(session.get(), DBKEY_Next, DBKEY_Next);
  }
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    err = nullptr;
  }
  return err;
}
