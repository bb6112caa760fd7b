/*
 * Gives rotation tests a fresh database, a message catalog and an error manager, and the helpers
 * that fill the records and drive a schedule. A test writes a plan first, since the library state
 * can be set only on a library record that exists, then adds sets or media and loads the schedule.
 * The simulation repeats start, begin and record, and reads the chosen set back from the library
 * record. Errors shown by the manager reach the running test through a file-wide pointer.
 */
#include "consoledata/tests/rotation_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "consoledata/rotation_record.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/tests/scoped_tz.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace qv::testing {

namespace {

// The display hook has no argument for the fixture, so this points at the running test's reports_.
// SetUp sets it and TearDown clears it; it owns nothing.
std::vector<std::uint32_t>* g_reports = nullptr;

// Keeps just the code of the record it is handed, so a test compares reports_ with one code per
// displayed error.
void capture(EHMGR*, ERRREC* chain) {
  if (g_reports && chain) g_reports->push_back(chain->code);
}

// The words of the GFS labels.
const struct {
  // SetUp derives date-name ids from ranges of these ids, so the weekdays must stay consecutive
  // with Sunday first, and the months with January first.
  std::uint32_t id;
  const char* text;
} kWords[] = {{0x410001, "Sunday"},    {0x410002, "Monday"},   {0x410003, "Tuesday"},
              {0x410004, "Wednesday"}, {0x410005, "Thursday"}, {0x410006, "Friday"},
              {0x410007, "Saturday"},  {0x410008, "Week"},     {0x410009, "Month"},
              {0x41000A, "January"},   {0x41000B, "February"}, {0x41000C, "March"},
              {0x41000D, "April"},     {0x41000E, "May"},      {0x41000F, "June"},
              {0x410010, "July"},      {0x410011, "August"},   {0x410012, "September"},
              {0x410013, "October"},   {0x410014, "November"}, {0x410015, "December"},
              {0x410016, "Quarter"},   {0x410017, "Year"}};

// Positions the record on the stored record of the key that fill writes,
// or leaves a cleared image with that key for a new record.
template <typename Fill>
void find_or_clear(DBREC* record, Fill fill) {
  // Cleared before fill because a short key such as LIB writes just the first bytes of its field.
  // Callers fetch the data pointer before this call and use it afterwards, so the buffer has to
  // stay where it is.
  std::memset(record->current->data, 0, record->current->capacity);
  fill(record->current->data);
  // Any search error is taken as no such record and deleted here. When the record is found, fields
  // the caller does not set keep their stored values.
  if (ERRREC* err = DBREC_Search(record, DBKEY_Find, nullptr)) {
    EH_Delete(err);
    DBBUF_Release(record->stored);
    DBBUF_Release(record->current);
    std::memset(record->current->data, 0, record->current->capacity);
    fill(record->current->data);
  }
}

// Holds the database lock for a scope, also when an ASSERT returns early. Declare it before the
// records, so that they are destroyed while the lock is still held. EXPECT is used because a fatal
// assertion cannot return from a constructor or destructor.
struct Locked {
  DATABASE* db;
  explicit Locked(DATABASE* d) : db(d) { EXPECT_EQ(EH_Consume(DB_Lock(db)), 0u); }
  ~Locked() { EXPECT_EQ(EH_Consume(DB_Unlock(db)), 0u); }
};

}  // namespace

void RotationDb::SetUp() {
  std::filesystem::create_directories(home_.sub("inst"));
  std::filesystem::create_directories(home_.sub("catalog"));
  db_ = CDB_New(dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
  ASSERT_NE(db_, nullptr);
  ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);
  ASSERT_EQ(EH_Consume(db_->OpenTables()), 0u);
  // Leaves the database unlocked, as the writing helpers take their own lock through Locked.
  ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  CDB_SetCurrent(db_);
  catalog_ = RSC_New(dir_path(home_.sub("catalog")), "4.0a");
  for (const auto& w : kWords) {
    RSC_AddFallback(catalog_, RSC_TYPE_TEXT, w.id, w.text,
                    static_cast<std::uint16_t>(std::strlen(w.text) + 1));
    // The same words are the date formatter's month (0x690001 + month) and
    // weekday (0x690010 + day) names.
    const std::uint32_t date_id = w.id <= 0x410007 ? 0x690010 + (w.id - 0x410001)
                                  : w.id >= 0x41000A && w.id <= 0x410015
                                      ? 0x690001 + (w.id - 0x41000A)
                                      : 0;
    // Tuesday, 0x410003, gives 0x690010 + 2 = 0x690012, and March, 0x41000C, gives 0x690001 + 2 =
    // 0x690003. Week, Month, Quarter and Year are no date names and give 0.
    if (date_id)
      RSC_AddFallback(catalog_, RSC_TYPE_TEXT, date_id, w.text,
                      static_cast<std::uint16_t>(std::strlen(w.text) + 1));
  }
  RSC_SetCurrent(catalog_);
  manager_ = EHMGR_New(dir_path(home_.sub("inst")), nullptr, nullptr);
  manager_->displayEnabled = 1;
  manager_->displayHook = capture;
  manager_->printEnabled = 0;
  // Set before the manager is installed, so that the first displayed error is already recorded.
  g_reports = &reports_;
  EHMGR_Set(manager_);
}

// Each global is unset before its object is deleted, so nothing can reach a freed manager, catalog
// or database through it. A test may already have unset the catalog; it is still deleted here.
void RotationDb::TearDown() {
  EHMGR_Set(nullptr);
  g_reports = nullptr;
  EHMGR_Delete(manager_);
  RSC_SetCurrent(nullptr);
  RSC_Delete(catalog_);
  CDB_SetCurrent(nullptr);
  EH_Delete(db_->Close());
  DB_Free(db_);
}

// The zone applies to the whole process, and tzset makes the C library read it again. Call this
// before local(), which converts wall-clock times in the zone then in force.
void RotationDb::use_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Months count from 1: local(2027, 1, 4, 18, 0) reads back through text() as 01/04/2027 18:00.
PTM RotationDb::local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = local_tm(year, month, day, hour, minute, second);
  PTM t{};
  PTM_Init(&t);
  PTM_SetTm(&t, &tm);
  return t;
}

std::string RotationDb::text(const PTM& t) {
  char buffer[32];
  PTM_Format(&t, buffer, sizeof buffer, "%m/%d/%Y %H:%M");
  return buffer;
}

void RotationDb::write_plan(const Plan& plan) {
  Locked lock(db_);
  RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
  std::uint8_t* l = library->current->data;
  find_or_clear(library.get(), [](std::uint8_t* d) { std::memcpy(d, "LIB", 3); });
  l[dbmedia_lib::kRotationType] = plan.type;
  // Set number n has the id 100 + n, so the first set is 101, and four active sets make 104 the
  // last id.
  put_le16(l + dbmedia_lib::kFirstSet, 100);
  put_le16(l + dbmedia_lib::kLastSet, static_cast<std::uint16_t>(100 + plan.active_sets));
  l[dbmedia_lib::kActiveSets] = plan.active_sets;
  l[dbmedia_lib::kIsActive] = 1;
  // Marks the last automatic operation as completed; otherwise a start could find a pending set
  // and repeat it instead of rotating.
  l[dbmedia_lib::kAutoCompleted] = 1;
  ASSERT_EQ(EH_Consume(DBREC_Write(library.get())), 0u);

  RecordPtr<DBROTATION> rotation(DBROTATION_New(db_, CDB_KEY_LIBRARY));
  std::uint8_t* r = rotation->current->data;
  namespace f = dbrotation;
  find_or_clear(rotation.get(), [](std::uint8_t* d) { std::memcpy(d, "LIB", 3); });
  r[f::kOnSite] = plan.on_site;
  r[f::kPlanned] = plan.planned;
  put_le32(r + f::kVaultLead, plan.vault_lead);
  put_le32(r + f::kDaysKept, plan.days_kept);
  r[f::kChangeDaily] = plan.change_daily;
  // Bit 0 is Sunday: 0x2A sets bits 1, 3 and 5, for Monday, Wednesday and Friday.
  r[f::kDays] = plan.days;
  r[f::kHour] = plan.hour;
  r[f::kMinute] = plan.minute;
  // Every weekday backs up (0x1106); the rotation list too.
  for (int list = 0; list < 8; ++list) put_le16(r + f::kLists + list * 8 + 6, 0x1106);
  // In a grandfather-father-son plan these counts fix the set numbers: seven daily sets, then
  // weeks, months, quarters and years. Five weeks and three months put the first quarterly set at
  // 7 + 5 + 3 + 1 = 16.
  r[f::kWeeks] = plan.weeks;
  r[f::kMonths] = plan.months;
  r[f::kMonthlyDay] = plan.monthly_day;
  r[f::kQuarterMonth] = plan.quarter_month;
  r[f::kQuarters] = plan.quarters;
  r[f::kQuarterDay] = plan.quarter_day;
  put_le16(r + f::kYearlyDay, plan.yearly_day);
  r[f::kYears] = plan.years;
  ASSERT_EQ(EH_Consume(DBREC_Write(rotation.get())), 0u);
}

// A second call with the same number rewrites that set, which lets a test loop move its last
// rotation. The library's last set and active count are not touched.
void RotationDb::add_set(int number, std::uint32_t last_rotation, const char* label,
                         std::uint32_t last_automatic) {
  Locked lock(db_);
  RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(db_, CDB_KEY_SET_ID));
  std::uint8_t* r = set->current->data;
  find_or_clear(set.get(), [&](std::uint8_t* d) {
    put_le16(d + dbmedia_set::kId, static_cast<std::uint16_t>(100 + number));
  });
  put_le16(r + dbmedia_set::kSequence, static_cast<std::uint16_t>(number));
  put_le32(r + dbmedia_set::kLastRotation, last_rotation);
  put_le32(r + dbmedia_set::kLastAutomatic, last_automatic);
  put_record_text(r, dbmedia_set::kLabel, dbmedia_set::kLabelSize, label);
  ASSERT_EQ(EH_Consume(DBREC_Write(set.get())), 0u);
}

std::uint16_t RotationDb::add_medium(std::uint16_t id, std::uint16_t set_id, const char* label,
                                     const std::function<void(std::uint8_t*)>& edit) {
  Locked lock(db_);
  RecordPtr<DBMEDIA> medium(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  std::uint8_t* m = medium->current->data;
  put_le16(m + dbmedia::kId, id);
  put_le16(m + dbmedia::kSetId, set_id);
  put_le32(m + dbmedia::kOverwriteType, 2);
  // Adding the id gives media different times that rise with their ids.
  put_le32(m + dbmedia::kUpdateTime, 1000000000u + id);
  put_le_double(m + dbmedia::kTotalSpace, 1073741824.0);
  put_le_double(m + dbmedia::kFreeSpace, 104857600.0);
  put_record_text(m, dbmedia::kPrefix, dbmedia::kPrefixSize, "{SIDNA}");
  put_record_text(m, dbmedia::kLabel, dbmedia::kLabelSize, label);
  // Runs last, so a test can override any of the defaults above.
  if (edit) edit(m);
  EXPECT_EQ(EH_Consume(DBREC_Write(medium.get())), 0u);
  return id;
}

// State bit n - 1 stands for set n, so a caller passes matching values, such as 1u << 6 with set
// 107. completed 0 with rotated 1 leaves that set's operation pending.
void RotationDb::set_library(std::uint32_t state, std::uint16_t current,
                             std::uint32_t last_rotation, std::uint8_t completed,
                             std::uint8_t rotated) {
  Locked lock(db_);
  RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
  ASSERT_EQ(EH_Consume(DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)), 0u);
  std::uint8_t* l = library->current->data;
  put_le32(l + dbmedia_lib::kRotationState, state);
  put_le16(l + dbmedia_lib::kCurrentSet, current);
  put_le32(l + dbmedia_lib::kLastRotation, last_rotation);
  l[dbmedia_lib::kAutoCompleted] = completed;
  l[dbmedia_lib::kAutoRotated] = rotated;
  ASSERT_EQ(EH_Consume(DBREC_Write(library.get())), 0u);
}

// The caller frees the schedule with RM_Delete. The result is null without an error when the
// plan's rotation type is unknown.
RMSCHED* RotationDb::load() {
  RMSCHED* s = nullptr;
  EXPECT_EQ(EH_Consume(RM_Load(db_, &s)), 0u);
  return s;
}

// Starts at the reference or, when nothing is due there, at the next rotation time, which counts
// as passed at the exact minute. After a rotation on 4 January at 18:00, a daily plan started at
// that time moves on to 5 January at 18:00.
void RotationDb::start(RMSCHED* s, const PTM& reference) {
  EXPECT_EQ(EH_Consume(RM_Start(s, &reference, RM_OP_ROTATION, 0, 0, "")), 0u);
  if (s->rotationsDue == 0) {
    // Copied because RM_Start also receives the schedule that holds this field and may change it
    // while using the reference.
    const PTM next = s->nextRotationTime;
    EXPECT_EQ(EH_Consume(RM_Start(s, &next, RM_OP_ROTATION, 0, 0, "")), 0u);
  }
}

// Each step rotates, records success and starts again at the same time; with that rotation done,
// start() moves on to the next one. On return the schedule is already started for the step after
// the last one listed.
std::vector<std::pair<std::string, std::string>> RotationDb::simulate(RMSCHED* s,
                                                                      const PTM& reference,
                                                                      int count) {
  std::vector<std::pair<std::string, std::string>> steps;
  start(s, reference);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(EH_Consume(s->BeginOperation(nullptr, s->NextSet())), 0u);
    EXPECT_EQ(EH_Consume(RM_RecordAutoResult(s, 1)), 0u);
    const std::uint16_t current = get_le16(s->library->current->data + dbmedia_lib::kCurrentSet);
    steps.emplace_back(text(s->referenceTime), set_label(current));
    const PTM at = s->referenceTime;
    start(s, at);
  }
  return steps;
}

std::string RotationDb::set_label(std::uint16_t id) {
  RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(db_, CDB_KEY_SET_ID));
  put_le16(set->current->data + dbmedia_set::kId, id);
  if (ERRREC* err = DBREC_Search(set.get(), DBKEY_Find, nullptr)) {
    EH_Delete(err);
    // The id in the text makes a failed comparison show which set was missing.
    return "<none " + std::to_string(id) + ">";
  }
  return record_text(set->current->data, dbmedia_set::kLabel, dbmedia_set::kLabelSize);
}

// Labels a set in memory from its number alone, without searching or writing the database. A
// number beyond the plan, or a failed word lookup, leaves the label empty; error, when given,
// receives the code.
std::string RotationDb::label_of(RMSCHED* s, int number, std::uint32_t* error) {
  RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(db_, CDB_KEY_SET_ID));
  put_le16(set->current->data + dbmedia_set::kSequence, static_cast<std::uint16_t>(number));
  const std::uint32_t code = EH_Consume(s->LabelSet(set.get()));
  if (error) *error = code;
  return record_text(set->current->data, dbmedia_set::kLabel, dbmedia_set::kLabelSize);
}

}  // namespace qv::testing
