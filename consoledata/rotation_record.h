// The rotation plan of a media library (DBROTATION): its record type, its
// day lists and the operation an automatic run takes from a list. Its
// rotation days are read and set through console_helpers.h.
//
// DBROTATION: one record per media library, variable, 116 bytes in KWDB,
// key 16 with type 1 (u16 BE type, 17-byte library name, 0; 20 bytes).
// Little-endian:
//
// | offset | width | field (dump label) |
// |---|---|---|
// | 0 | 17 | Library name (key) |
// | 17 | u8 | Media sets on site |
// | 18 | u8 | Planned media sets |
// | 19 | 1 | not used |
// | 20 | u32 | Vault lead time(sec) |
// | 24 | u32 | Backup days kept (seconds) |
// | 28 | u8 | Change media daily |
// | 29 | u8 | Rotation days: bit 0 Sunday .. bit 6 Saturday |
// | 30 | u8 | rotation hour 0-23 |
// | 31 | u8 | rotation minute 0-59 |
// | 32 | u16 | Rotation window, minutes |
// | 34 | 8 x 8 | operation lists Sunday .. Saturday, then the rotation list |
// | 98 | u8 | Number of weeks |
// | 99 | u8 | Number of months |
// | 100 | u8 | Monthly backup day (0 = last day) |
// | 101 | 1 | not used |
// | 102 | u8 | Quarterly backup month |
// | 103 | u8 | Number of quarters |
// | 104 | u8 | Quarterly backup day (0 = last day) |
// | 105 | 1 | not used |
// | 106 | u16 | Yearly backup day from 1 (366 and above = last day) |
// | 108 | u8 | Number of years |
// | 109 | 1 | not used |
// | 110 | u8 | Retire monthly backups |
// | 111 | u8 | Retire weekly backups |
// | 112 | u8 | Retire quarter backups |
// | 113 | u8 | Retire yearly backups |
// | 114 | 2 | not used |
//
// An operation list (8 bytes): perform archiving, perform migration, backup
// fully protected, backup when archived, confirm on disk, eject media (u8
// flags each), operation code (u16).
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/db_record.h"

struct DATABASE;
struct ERRREC;

namespace dbrotation {
constexpr std::size_t kSize = 116;
constexpr std::size_t kName = 0, kOnSite = 17, kPlanned = 18, kVaultLead = 20, kDaysKept = 24,
                      kChangeDaily = 28, kDays = 29, kHour = 30, kMinute = 31, kWindow = 32,
                      kLists = 34, kWeeks = 98, kMonths = 99, kMonthlyDay = 100,
                      kQuarterMonth = 102, kQuarters = 103, kQuarterDay = 104, kYearlyDay = 106,
                      kYears = 108, kRetireMonthly = 110, kRetireWeekly = 111,
                      kRetireQuarterly = 112, kRetireYearly = 113;
constexpr std::size_t kListSize = 8;
constexpr int kRotationList = 7;
// Offsets inside an operation list.
constexpr std::size_t kArchive = 0, kMigrate = 1, kFullyProtected = 2, kWhenArchived = 3,
                      kConfirm = 4, kEject = 5, kOperation = 6;
constexpr std::uint8_t kAllDays = 0x7F;
}  // namespace dbrotation

struct DBROTATION : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};

void DBROTATION_Init(DBROTATION* record, DATABASE* database, int key_number);
[[nodiscard]] DBROTATION* DBROTATION_New(DATABASE* database, int key_number);
// The 8-byte operation list of weekday 0 (Sunday) .. 6, the rotation list
// for 7, null for anything else. Points into the current image.
std::uint8_t* DBROTATION_DayList(DBREC* record, int weekday);
// The operation an automatic run takes from a list: archiving 0x1102 when
// its first flag is set, migration 0x1104 when its second is, else its code.
std::uint16_t DBROTATION_ListOperation(const std::uint8_t* list);
