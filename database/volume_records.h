// Record types of the System Control Database: protected resources
// (DBVOLUME), target services with their logins (DBTS) and media sets
// (DBMEDIA_SET). Variable records of KWDB, little-endian.
//
// DBVOLUME, up to 552 bytes; keys 5 = identifier, 6 = sequence:
//
// | offset | width | field |
// |---|---|---|
// | 0 | i16 | sequence (key 6) |
// | 2 | i16 | identifier (key 5) |
// | 4 | i32 | resource size |
// | 8 | u8 | maintenance flags: 0x08 cleaned, 0x02 forgotten, 0x10 retired, 0x04 rotated, 0x01 |
// | 9 | 1 | reserved |
// | 10 | i16 | last HDB avid |
// | 12 | u32 | last op time |
// | 16 | u8 | low water mark |
// | 17 | u8 | high water mark |
// | 18 | u8 | is monitored |
// | 19 | u8 | is migrate |
// | 20 | u8 | is demigrate |
// | 21 | u8 | uses the HSM defaults |
// | 22 | u8 | tracking name space is case-sensitive |
// | 23 | 1 | reserved |
// | 24 | i16 | last dir avid |
// | 26 | i16 | last op |
// | 28 | 348 | HDB location |
// | 376 | i32 | tracking name space: 0 DOS, 1 MAC, 2 NFS, 3 FTAM, 4 OS/2 |
// | 380 | 31 | resource name |
// | 411 | u8 | resource is a volume |
// | 412 | i32 | target service id (DBTS) |
// | 416 | u8 | is resource active |
// | 417 | 1 | reserved |
// | 418 | u16 | current auto op |
// | 420 | u16 | current backup op |
// | 422 | u16 | resume backup op |
// | 424 | u8 | maintenance done |
// | 425 | 7 | reserved |
// | 432 | 40 | last automatic maintenance: u16 op at 432, i32 result at 436 |
// | 472 | 40 | last automatic archive: u16 op at 472, i32 result at 476 |
// | 512 | 40 | last automatic backup: u16 op at 512, i32 result at 516 |
//
// DBTS, up to 544 bytes; key 15 = identifier:
//
// | offset | width | field |
// |---|---|---|
// | 0 | u32 | identifier (key 15) |
// | 4 | 100 | TSA name |
// | 104 | 49 | TS name |
// | 153 | 257 | login user name |
// | 410 | 129 | login password, sealed (foundation/password.h) |
// | 539 | u8 | restrict concurrency |
// | 540 | u8 | use default login |
// | 541 | 3 | reserved |
//
// DBMEDIA_SET, up to 52 bytes; keys 8 = identifier, 7 = sequence:
//
// | offset | width | field |
// |---|---|---|
// | 0 | u16 | identifier (key 8) |
// | 2 | i16 | sequence (key 7) |
// | 4 | i16 | media ever in set |
// | 6 | 2 | reserved |
// | 8 | u32 | last rotation time |
// | 12 | u32 | last automatic time |
// | 16 | 36 | label |
//
// Logins: DBVOLUME_GetTsaLogin hands out new buffers (MEM_Alloc) that the
// caller wipes and frees with qv::cdb_free_secret.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/db_record.h"

struct DBCHECK;
struct ERRREC;
struct RESNAME;

namespace dbvolume {
constexpr std::size_t kSize = 552;
constexpr std::size_t kSequence = 0, kId = 2, kResourceSize = 4, kFlags = 8, kLastHdbAvid = 10,
                      kLastOpTime = 12, kLowWater = 16, kHighWater = 17, kMonitored = 18,
                      kMigrate = 19, kDemigrate = 20, kUsesDefaults = 21, kCaseSensitive = 22,
                      kLastDirAvid = 24, kLastOp = 26, kHdbLocation = 28, kNameSpace = 376,
                      kResourceName = 380, kIsVolume = 411, kTsId = 412, kIsActive = 416,
                      kCurrentAutoOp = 418, kCurrentBackupOp = 420, kResumeBackupOp = 422,
                      kMaintenanceDone = 424, kLastMaintenance = 432, kLastArchive = 472,
                      kLastBackup = 512;
constexpr std::size_t kHdbLocationSize = 348, kResourceNameSize = 31, kAutoEntrySize = 40,
                      kAutoResult = 4;
constexpr std::uint8_t kCleaned = 0x08, kForgotten = 0x02, kRetired = 0x10, kRotated = 0x04,
                       kOther = 0x01, kAnyMaintenance = 0x1F;
}  // namespace dbvolume

namespace dbts {
constexpr std::size_t kSize = 544;
constexpr std::size_t kId = 0, kTsaName = 4, kTsName = 104, kUser = 153, kPassword = 410,
                      kRestrict = 539, kUseDefault = 540;
constexpr std::size_t kTsaNameSize = 100, kTsNameSize = 49, kUserSize = 257, kPasswordSize = 129;
}  // namespace dbts

namespace dbmedia_set {
constexpr std::size_t kSize = 52;
constexpr std::size_t kId = 0, kSequence = 2, kEverInSet = 4, kLastRotation = 8,
                      kLastAutomatic = 12, kLabel = 16;
constexpr std::size_t kLabelSize = 36;
}  // namespace dbmedia_set

struct DBVOLUME : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBTS : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override;
};
struct DBMEDIA_SET : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};

void DBVOLUME_Init(DBVOLUME* record, DATABASE* database, int key_number);
void DBTS_Init(DBTS* record, DATABASE* database, int key_number);
void DBMEDIA_SET_Init(DBMEDIA_SET* record, DATABASE* database, int key_number);
[[nodiscard]] DBVOLUME* DBVOLUME_New(DATABASE* database, int key_number);
[[nodiscard]] DBTS* DBTS_New(DATABASE* database, int key_number);
[[nodiscard]] DBMEDIA_SET* DBMEDIA_SET_New(DATABASE* database, int key_number);

[[nodiscard]] ERRREC* DBVOLUME_FindByResource(DBVOLUME* record, const RESNAME* name);
RESNAME* DBVOLUME_GetResourceName(DBREC* record, RESNAME* name);
void DBVOLUME_SetFlag(DBREC* record, int set, std::uint8_t bits);
[[nodiscard]] ERRREC* DBVOLUME_GetTsaLogin(DBREC* record, char** user, char** password);
// Scan callback: args[0] the int* stop flag, args[1] the TSA name, args[2]
// the TS name.
ERRREC* DBTS_MatchNames(DBREC* record, void* const* args);
[[nodiscard]] ERRREC* DBTS_Check(DBTS* record, DBCHECK* report, int* removed);
// Seals a password into the current record (refused when too long or
// without the installation key; the record is then unchanged).
[[nodiscard]] ERRREC* DBTS_SetPassword(DBREC* record, const char* plain);
// At most 16 characters and the zero.
char* DBMEDIA_SET_LabelBase(DBREC* record, char* buffer);

namespace qv {
// Wipes a zero-terminated secret of a given buffer size and frees it.
void cdb_free_secret(char* secret, std::size_t size);
}  // namespace qv
