// The scheduled jobs of an installation (DBJOB): what to run, when, its
// priority and state, and the job it was queued as. Variable records of up
// to 1108 bytes in KWJB, little-endian; key 19 (KWJN) is the identifier,
// big-endian, unique. A record is written with the length of its buffer.
//
// | offset | width | field |
// |---|---|---|
// | 0 | u32 | identifier (key 19) |
// | 4 | 32 | label (at most 31 characters and the zero) |
// | 36 | 8 | queue job: JOBID (number, FAT date-time), zero when none |
// | 44 | u32 | previous job in a chain, 0 when none |
// | 48 | u32 | next job in a chain, 0 when none |
// | 52 | u32 | last time |
// | 56 | u32 | next time |
// | 60 | u32 | time interval, seconds |
// | 64 | i32 | service type: 1 BACKUP, 2 RESTORE, 3 UTILITY |
// | 68 | u16 | operation code (/OP=) of a job that waits |
// | 70 | 2 | reserved |
// | 72 | u32 | repeat times |
// | 76 | i16 | priority, negated: -1 highest, -10 lowest, 0 none |
// | 78 | u16 | days: 0x01 Sunday ... 0x40 Saturday |
// | 80 | u8 | is automatic |
// | 81 | u8 | state: 0 INACTIVE, 1 IDLE, 2 SUBMITTED, 3 DONE |
// | 82 | u8 | period: 0 NONE, 1 TIMED, 2 MONTHLY, 3 QUARTERLY, 4 YEARLY |
// | 83 | u8 | bad days: bits as days |
// | 84 | 1024 | command file path |
//
// Identifiers: DBJOB_Prepare gives the highest stored identifier + 1. It
// never gives 0 (an all-zero key is not stored, so such a job could not be
// found): when the largest identifier is in use it refuses (DB-112). It reads
// without the lock; two writers that prepare at once may pick the same
// identifier, and the second write is refused by the unique key 19, so
// writers prepare and write under one DB_Lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/db_record.h"

struct ERRREC;

namespace dbjob {
constexpr std::size_t kSize = 1108;
constexpr std::size_t kMinimum = 84;
constexpr std::size_t kId = 0, kLabel = 4, kQueueJob = 36, kPrevious = 44, kNext = 48,
                      kLastTime = 52, kNextTime = 56, kInterval = 60, kServiceType = 64,
                      kOperation = 68, kRepeat = 72, kPriority = 76, kDays = 78, kAutomatic = 80,
                      kState = 81, kPeriod = 82, kBadDays = 83, kCommandFile = 84;
constexpr std::size_t kLabelSize = 32, kCommandFileSize = 1024;
}  // namespace dbjob

struct DBJOB : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};

void DBJOB_Init(DBJOB* record, DATABASE* database, int key_number);
[[nodiscard]] DBJOB* DBJOB_New(DATABASE* database, int key_number);
// Fills the current record as a new job (see the header); does not write.
// A label of more than 31 characters is refused (DB-111) and changes
// nothing; so does a used-up identifier range (DB-112).
[[nodiscard]] ERRREC* DBJOB_Prepare(DBJOB* record, const char* label, std::int32_t service_type);
// Sets the label; refused as in DBJOB_Prepare.
[[nodiscard]] ERRREC* DBJOB_SetLabel(DBJOB* record, const char* label);
// The scan callback of DBJOB_Prepare: args[0] is a std::uint32_t* maximum.
ERRREC* DBJOB_MaxIdCallback(DBREC* record, void* const* args);

namespace qv {
// The priority text of a stored priority.
const char* dbjob_priority_text(std::int16_t stored);
}  // namespace qv
