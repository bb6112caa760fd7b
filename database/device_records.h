// Record types of the System Control Database: the central volume
// (DBCENTRAL), storage devices (DBDEVICE), HSM settings of a media library
// (DBHSM) and media (DBMEDIA). Little-endian; texts zero-terminated within
// their width.
//
// DBCENTRAL, up to 181 bytes in KWDB, key 13 type 6 (one record):
//
// | offset | width | field |
// |---|---|---|
// | 0 | 181 | volume name |
//
// DBDEVICE, up to 184 bytes in KWDB, key 14 = logical name:
//
// | offset | width | field |
// |---|---|---|
// | 0 | u8 | archive priority |
// | 1 | u8 | backup priority |
// | 2 | 1 | reserved |
// | 3 | u8 | restore priority |
// | 4 | u8 | device host adapter |
// | 5 | u8 | device LUN |
// | 6 | u8 | device target id |
// | 7 | 1 | reserved |
// | 8 | char | drive letter of a non-sequential device, 0 when none |
// | 9 | 5 | location |
// | 14 | 32 | logical name (key 14) |
// | 46 | 40 | manufacturer's description |
// | 86 | u8 | has loader |
// | 87 | u8 | is sequential |
// | 88 | u8 | loader host adapter |
// | 89 | u8 | loader LUN |
// | 90 | u8 | loader target id |
// | 91 | 1 | reserved |
// | 92 | u16 | starting slot |
// | 94 | u16 | ending slot |
// | 96 | u16 | cleaning slot |
// | 98 | u16 | total slots |
// | 100 | u8 | should reserve |
// | 101 | u8 | is set restrict |
// | 102 | 10 | reserved |
// | 112 | i32 | elapsed time, seconds |
// | 116 | 4 | reserved |
// | 120 | f64 | bytes written |
// | 128 | f64 | compressed bytes written |
// | 136 | f64 | bytes read |
// | 144 | u32 | last clean time |
// | 148 | i32 | seconds since the last cleaning |
// | 152 | f64 | bytes written since last clean |
// | 160 | f64 | bytes read since last clean |
// | 168 | u16 | total cleanings |
// | 170 | u16 | total hard errors |
// | 172 | u16 | total loads |
// | 174 | 10 | reserved |
//
// DBHSM, up to 38 bytes in KWDB, key 16 type 5:
//
// | offset | width | field |
// |---|---|---|
// | 0 | 17 | library name (key 16) |
// | 17 | 1 | reserved |
// | 18 | u16 | sleep time |
// | 20 | u8 | monitoring enabled |
// | 21 | u8 | auto migrate enabled |
// | 22 | u8 | demigrate enabled |
// | 23 | u8 | sort order: 0 Least recently used, 1 Size, 2 Length of eligibility |
// | 24 | u8 | report style: 0 Brief, 1 Full, 2 None |
// | 25 | u8 | volume throttle |
// | 26 | u8 | recall throttle |
// | 27 | 5 | reserved |
// | 32 | u8 | default low water mark, percent |
// | 33 | u8 | default high water mark, percent |
// | 34 | u8 | default monitor |
// | 35 | u8 | default auto migrate |
// | 36 | u8 | default demigrate |
// | 37 | 1 | reserved |
//
// DBMEDIA, fixed records of 248 bytes in KWMD; keys 9 = identifier, 11 =
// label, 12 = bar code (duplicates):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u16 | identifier (key 9) |
// | 2 | u16 | media set id |
// | 4 | i16 | number of updates |
// | 6 | u16 | last file set |
// | 8 | u16 | last operation |
// | 10 | u8 | is suspect |
// | 11 | u8 | is retired |
// | 12 | u8 | needs labelling |
// | 13 | u8 | needs checkpoint cleaned |
// | 14 | u16 | media type |
// | 16 | i32 | overwrite type: 1 WRITE ONCE, 2 APPEND ONLY, 3 OVERWRITE FOLLOWING, 4 OVERWRITE
// SELECTIVE | | 20 | u32 | last format time | | 24 | u32 | last update time | | 28 | u32 | last
// access time | | 32 | u32 | last clean time | | 36 | u32 | last copy time | | 40 | f64 | total
// space | | 48 | f64 | save space | | 56 | f64 | checkpoint space | | 64 | f64 | free space | | 72
// | 8 | prefix, the label type tag ("{SIDNA}", "{SIDXP}") | | 80 | 36 | label (key 11) | | 116 | 12
// | notes, raw bytes | | 128 | 33 | bar code (key 12) | | 161 | 7 | reserved | | 168 | i32 | total
// opens | | 172 | i32 | total passes | | 176 | u32 | total overwrites | | 180 | 4 | reserved | |
// 184 | f64 | bytes written | | 192 | f64 | compressed bytes written | | 200 | f64 | bytes read |
// | 208 | f64 | units written |
// | 216 | u32 | corrected write errors |
// | 220 | 4 | reserved |
// | 224 | f64 | units read |
// | 232 | u32 | corrected read errors |
// | 236 | u16 | write error limit, hundredths of a percent |
// | 238 | u16 | read error limit, hundredths of a percent |
// | 240 | u16 | total hard errors |
// | 242 | u8 | hard errors since last overwrite |
// | 243 | 5 | reserved |
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/db_record.h"

struct DBCHECK;
struct ERRREC;

namespace dbcentral {
constexpr std::size_t kSize = 181;
constexpr std::size_t kVolume = 0;
}  // namespace dbcentral

namespace dbdevice {
constexpr std::size_t kSize = 184;
constexpr std::size_t kArchivePriority = 0, kBackupPriority = 1, kRestorePriority = 3, kAdapter = 4,
                      kLun = 5, kTarget = 6, kDrive = 8, kLocation = 9, kLogicalName = 14,
                      kDescription = 46, kHasLoader = 86, kIsSequential = 87, kLoaderAdapter = 88,
                      kLoaderLun = 89, kLoaderTarget = 90, kStartSlot = 92, kEndSlot = 94,
                      kCleanSlot = 96, kTotalSlots = 98, kShouldReserve = 100, kSetRestrict = 101,
                      kElapsed = 112, kBytesWritten = 120, kCompressedWritten = 128,
                      kBytesRead = 136, kLastClean = 144, kSinceClean = 148,
                      kWrittenSinceClean = 152, kReadSinceClean = 160, kCleanings = 168,
                      kHardErrors = 170, kLoads = 172;
constexpr std::size_t kLocationSize = 5, kLogicalNameSize = 32, kDescriptionSize = 40;
}  // namespace dbdevice

namespace dbhsm {
constexpr std::size_t kSize = 38;
constexpr std::size_t kName = 0, kSleep = 18, kMonitoring = 20, kAutoMigrate = 21, kDemigrate = 22,
                      kSortOrder = 23, kReportStyle = 24, kVolumeThrottle = 25,
                      kRecallThrottle = 26, kLowWater = 32, kHighWater = 33, kDefaultMonitor = 34,
                      kDefaultMigrate = 35, kDefaultDemigrate = 36;
}  // namespace dbhsm

namespace dbmedia {
constexpr std::size_t kSize = 248;
constexpr std::size_t kId = 0, kSetId = 2, kUpdates = 4, kLastFileSet = 6, kLastOperation = 8,
                      kSuspect = 10, kRetired = 11, kNeedsLabel = 12, kNeedsCkptClean = 13,
                      kMediaType = 14, kOverwriteType = 16, kFormatTime = 20, kUpdateTime = 24,
                      kAccessTime = 28, kCleanTime = 32, kCopyTime = 36, kTotalSpace = 40,
                      kSaveSpace = 48, kCkptSpace = 56, kFreeSpace = 64, kPrefix = 72, kLabel = 80,
                      kNotes = 116, kBarCode = 128, kOpens = 168, kPasses = 172, kOverwrites = 176,
                      kBytesWritten = 184, kCompressedWritten = 192, kBytesRead = 200,
                      kUnitsWritten = 208, kWriteErrors = 216, kUnitsRead = 224, kReadErrors = 232,
                      kWriteLimit = 236, kReadLimit = 238, kHardErrors = 240,
                      kHardSinceOverwrite = 242;
constexpr std::size_t kPrefixSize = 8, kLabelSize = 36, kNotesSize = 12, kBarCodeSize = 33;
}  // namespace dbmedia

struct DBCENTRAL : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  ERRREC* UpdateKeys(DBKEY* key) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBDEVICE : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBHSM : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBMEDIA : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override;
};

void DBCENTRAL_Init(DBCENTRAL* record, DATABASE* database, int key_number);
void DBDEVICE_Init(DBDEVICE* record, DATABASE* database, int key_number);
void DBHSM_Init(DBHSM* record, DATABASE* database, int key_number);
void DBMEDIA_Init(DBMEDIA* record, DATABASE* database, int key_number);
[[nodiscard]] DBCENTRAL* DBCENTRAL_New(DATABASE* database, int key_number);
[[nodiscard]] DBDEVICE* DBDEVICE_New(DATABASE* database, int key_number);
[[nodiscard]] DBHSM* DBHSM_New(DATABASE* database, int key_number);
[[nodiscard]] DBMEDIA* DBMEDIA_New(DATABASE* database, int key_number);

void DBMEDIA_AddSidxpFilter(DBREC* record);
void DBMEDIA_AddSidnaFilter(DBREC* record);
void DBMEDIA_AddNotRetiredFilter(DBREC* record);
void DBMEDIA_AddSetLabelFilter(DBREC* record, const char* text);
void DBMEDIA_AddLabelledFilter(DBREC* record);
// The label base of the medium's media set (empty when none); never fails.
char* DBMEDIA_SetLabelBase(DBREC* record, char* buffer);
int DBMEDIA_AllowsMixedUsage(DBREC* record);
[[nodiscard]] ERRREC* DBMEDIA_Check(DBMEDIA* record, DBCHECK* report, int* removed);
