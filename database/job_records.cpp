// DBJOB: scheduled jobs.
#include "database/job_records.h"

#include <cstring>
#include <ctime>
#include <string>

#include "database/system_control.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"

using qv::cdb_print;
using qv::get_le16;
using qv::get_le32;

namespace {

const char* service_name(std::int32_t type) {
  switch (type) {
    case 1:
      return "BACKUP";
    case 2:
      return "RESTORE";
    case 3:
      return "UTILITY";
    default:
      return "UNKNOWN";
  }
}
// The unsigned parameter leaves one bound to check; a state byte of 4 or more reads as UNKNOWN
// instead of indexing past the table.
const char* state_name(unsigned state) {
  static const char* const kNames[] = {"INACTIVE", "IDLE", "SUBMITTED", "DONE"};
  return state < 4 ? kNames[state] : "UNKNOWN";
}
const char* period_name(unsigned period) {
  static const char* const kNames[] = {"NONE", "TIMED", "MONTHLY", "QUARTERLY", "YEARLY"};
  return period < 5 ? kNames[period] : "UNKNOWN";
}
// Bit 0 stands for Sunday and bit 6 for Saturday, so 0x22 (bits 1 and 5) prints MON and FRI. NONE
// appears only for a zero word; a word with nothing but bits above 6 set prints no text.
void days(std::FILE* out, std::uint16_t word) {
  static const char* const kDays[] = {"SUN  ", "MON  ", "TUE  ", "WED  ",
                                      "THR  ", "FRI  ", "SAT  "};
  if (word == 0) {
    std::fputs("NONE", out);
    return;
  }
  for (int i = 0; i < 7; ++i) {
    if (word & (1u << i)) std::fputs(kDays[i], out);
  }
}

// Returns null when the label fits. One byte of the field is kept for the terminator, so a label
// of exactly kLabelSize characters is already too long, and the error reports its length next to
// the longest one allowed.
ERRREC* label_error(const char* label) {
  const std::size_t n = std::strlen(label);
  if (n < dbjob::kLabelSize) return nullptr;
  return EH_New(DB_ERR_LABEL_TOO_LONG, nullptr, "%lu%lu", static_cast<unsigned long>(n),
                static_cast<unsigned long>(dbjob::kLabelSize - 1));
}

}  // namespace

namespace qv {
// Priorities are stored negated: -3 selects entry 3 of the table. The range test comes before the
// negation, so the index stays within 0 to 10 and a positive stored value gives UNKNOWN.
const char* dbjob_priority_text(std::int16_t stored) {
  static const char* const kTexts[] = {
      "0  (1=HIGH, 10=LOW)", "1  (1=HIGH, 10=LOW)", "2  (1=HIGH, 10=LOW)", "3  (1=HIGH, 10=LOW)",
      "4  (1=HIGH, 10=LOW)", "5  (1=HIGH, 10=LOW)", "6  (1=HIGH, 10=LOW)", "7  (1=HIGH, 10=LOW)",
      "8  (1=HIGH, 10=LOW)", "9  (1=HIGH, 10=LOW)", "10 (1=HIGH, 10=LOW)"};
  if (stored > 0 || stored < -10) return "UNKNOWN";
  return kTexts[-stored];
}
}  // namespace qv

void DBJOB::TypeName(std::FILE* out) { std::fputs("DBJOB", out); }

// Decodes the current image field by field; the numbers in it are little-endian at fixed offsets,
// whatever the host order. Codes outside the name tables print as UNKNOWN, so a damaged record can
// still be dumped.
void DBJOB::Dump(std::FILE* out) {
  namespace f = dbjob;
  const std::uint8_t* r = current->data;
  JOBID job{get_le32(r + f::kQueueJob), get_le32(r + f::kQueueJob + 4)};
  char job_text[JOBID_TEXT_MAX_SIZE];
  JOBID_Format(&job, job_text, sizeof job_text);
  auto ul = [](std::uint32_t v) { return static_cast<unsigned long>(v); };
  cdb_print(out, "\n  Identifier       :  %lu", ul(get_le32(r + f::kId)));
  cdb_print(out, "\n  Label            :  %s", qv::cdb_text(r, f::kLabel, f::kLabelSize).c_str());
  cdb_print(out, "\n  Previous Job     :  %lu", ul(get_le32(r + f::kPrevious)));
  cdb_print(out, "\n  Next Job         :  %lu", ul(get_le32(r + f::kNext)));
  cdb_print(out, "\n  Queue Job        :  %s", job_text);
  cdb_print(out, "\n  State            :  %s", state_name(r[f::kState]));
  cdb_print(out, "\n  Period           :  %s", period_name(r[f::kPeriod]));
  std::fputs("\n  Days             :  ", out);
  days(out, get_le16(r + f::kDays));
  std::fputs("\n  Bad Days         :  ", out);
  days(out, r[f::kBadDays]);
  cdb_print(out, "\n  Repeat Times     :  %lu", ul(get_le32(r + f::kRepeat)));
  cdb_print(out, "\n  Last Time        :  %s",
            qv::cdb_time_text(get_le32(r + f::kLastTime)).c_str());
  cdb_print(out, "\n  Next Time        :  %s",
            qv::cdb_time_text(get_le32(r + f::kNextTime)).c_str());
  cdb_print(out, "\n  Time Interval    :  %lu (seconds)", ul(get_le32(r + f::kInterval)));
  // The same 16-bit field was printed above as a set of weekdays; here it appears as a plain
  // number, so 5 shows as SUN and TUE there and as 5 here.
  cdb_print(out, "\n  Day              :  %u", static_cast<unsigned>(get_le16(r + f::kDays)));
  cdb_print(out, "\n  Is Automatic     :  %s", qv::cdb_bool(r[f::kAutomatic]));
  cdb_print(out, "\n  Service Type     :  %s",
            service_name(static_cast<std::int32_t>(get_le32(r + f::kServiceType))));
  cdb_print(out, "\n  Priority         :  %s",
            qv::dbjob_priority_text(static_cast<std::int16_t>(get_le16(r + f::kPriority))));
  cdb_print(out, "\n  Command File     :  %s",
            qv::cdb_text(r, f::kCommandFile, f::kCommandFileSize).c_str());
  std::fputs("\n", out);
}

// The record holds the identifier little-endian, the key big-endian, so that comparing key bytes
// from the left gives numeric order: 256 becomes 00 00 01 00 and sorts after 1, which is 00 00 00
// 01.
void DBJOB::ExtractKey(DBKEY* key, const DBBUF* image) {
  qv::put_be32(key->data, get_le32(image->data + dbjob::kId));
  qv::cdb_key_from_image(key, image);
}
DBREC* DBJOB::NewInstance() const { return new DBJOB; }

// The key length of 4 must match the four bytes that ExtractKey writes.
void DBJOB_Init(DBJOB* record, DATABASE* db, int key_number) {
  DBKEY* key = DBKEY_New(db, CDB_KEY_JOB_ID, 4, false, false);
  qv::cdb_init_record(record, db, {key}, CDB_FILE_JOBS, dbjob::kSize, key_number);
}
DBJOB* DBJOB_New(DATABASE* db, int key_number) {
  auto* record = new DBJOB;
  DBJOB_Init(record, db, key_number);
  return record;
}

// args[0] points to the running maximum, which the caller must set before the scan. Comparing each
// identifier makes the result independent of the order in which records are visited.
ERRREC* DBJOB_MaxIdCallback(DBREC* record, void* const* args) {
  auto* highest = static_cast<std::uint32_t*>(args[0]);
  const std::uint32_t id = get_le32(record->current->data + dbjob::kId);
  if (id > *highest) *highest = id;
  return nullptr;
}

// A null label counts as empty. The length is checked before anything is written, so a label that
// is too long leaves the record unchanged.
ERRREC* DBJOB_SetLabel(DBJOB* record, const char* label) {
  if (!label) label = "";
  if (ERRREC* err = label_error(label)) return err;
  qv::cdb_put_text(record->current->data, dbjob::kLabel, dbjob::kLabelSize, label);
  return nullptr;
}

// Fills the record as a new job under the highest identifier found plus one. The label check and
// the identifier search come first, so both error returns happen before the record's fields are
// overwritten. Nothing is inserted into the database here.
ERRREC* DBJOB_Prepare(DBJOB* record, const char* label, std::int32_t service_type) {
  namespace f = dbjob;
  if (!label) label = "";
  if (ERRREC* err = label_error(label)) return err;
  // Starting from 0 gives the first job in an empty file identifier 1.
  std::uint32_t highest = 0;
  // The scan runs on a clone so that the record's own images stay as they
  // are; its errors are dropped, as a scan error only hides identifiers.
  DBREC* scan = DBREC_Clone(record);
  DBREC_SelectKey(scan, CDB_KEY_JOB_ID);
  EH_Consume(DBREC_ForEach(scan, DBREC_FROM_FIRST, DBJOB_MaxIdCallback, 1, &highest));
  DBREC_Free(scan);
  // At the largest 32-bit value, adding one would wrap round to 0, so this is reported as an
  // error.
  if (highest == UINT32_MAX) {
    return EH_New(DB_ERR_NO_JOB_ID, nullptr, "%s%s", record->current->database->name,
                  qv::cdb_directory_text(record->current->database).c_str());
  }
  DBREC_Release(record);
  std::uint8_t* r = record->current->data;
  record->current->length = static_cast<std::uint16_t>(f::kSize);
  qv::put_le32(r + f::kId, highest + 1);
  qv::cdb_put_text(r, f::kLabel, f::kLabelSize, label);
  qv::put_le32(r + f::kPrevious, 0);
  qv::put_le32(r + f::kNext, 0);
  qv::put_le32(r + f::kLastTime, 0);
  qv::put_le32(r + f::kInterval, 0);
  // The service type is stored unchecked; Dump casts it back to signed and shows values other than
  // 1 to 3 as UNKNOWN.
  qv::put_le32(r + f::kServiceType, static_cast<std::uint32_t>(service_type));
  qv::put_le32(r + f::kRepeat, 1);
  // In the negated form this is priority 1, the high end of the scale.
  qv::put_le16(r + f::kPriority, static_cast<std::uint16_t>(-1));
  qv::put_le16(r + f::kDays, 0);
  r[f::kAutomatic] = 0;
  // State 1 is IDLE in state_name, and period 0 below is NONE in period_name.
  r[f::kState] = 1;
  r[f::kPeriod] = 0;
  r[f::kBadDays] = 0;
  PTM now;
  PTM_Init(&now);
  // The clock gives milliseconds and the time record takes seconds. The next time is therefore the
  // moment of preparation, while the last time stays 0.
  PTM_SetTime(&now, static_cast<std::time_t>(qv::wall_ms() / 1000));
  qv::put_le32(r + f::kNextTime, now.time);
  PTM_Destroy(&now);
  std::memset(r + f::kQueueJob, 0, JOBID_SIZE);
  return nullptr;
}
