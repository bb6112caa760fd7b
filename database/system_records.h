// Record types of the System Control Database: media libraries (DBMEDIA_LIB),
// the system settings (DBSYSTEM), archive settings (DBARCHIVE) and the users
// to notify (DBNOTIFY). All are variable records of KWDB, little-endian.
//
// DBMEDIA_LIB, up to 60 bytes, key 16 type 0 (only active libraries pass):
//
// | offset | width | field |
// |---|---|---|
// | 0 | 17 | library name (key 16) |
// | 17 | u8 | rotation type: 1 Tower of Hanoi, 2 GFS |
// | 18 | u16 | first media set id |
// | 20 | u16 | last media set id |
// | 22 | u16 | current media set |
// | 24 | u8 | active media sets |
// | 25 | u8 | is active |
// | 26 | 2 | reserved |
// | 28 | u32 | current rotation state |
// | 32 | u32 | last rotation time |
// | 36 | u16 | last session id |
// | 38 | 2 | reserved |
// | 40 | 8 | auto job id (JOBID: number, FAT date-time) |
// | 48 | u8 | last automatic operation rotated |
// | 49 | u8 | last automatic operation completed |
// | 50 | u8 | last automatic operation failed |
// | 51 | 1 | reserved |
// | 52 | u32 | time created |
// | 56 | u32 | time deactivated |
//
// DBSYSTEM, up to 928 bytes, key 13 type 8 (one record):
//
// | offset | width | field |
// |---|---|---|
// | 0 | 4 | reserved |
// | 4 | 257 | default login user name |
// | 261 | 129 | default login password, sealed (foundation/password.h) |
// | 390 | u8 | max. processes |
// | 391 | u8 | distribute new HDBs |
// | 392 | u8 | exception DB lock time |
// | 393 | u8 | max. controllers |
// | 394 | u16 | max. exception age |
// | 396 | u16 | max. exceptions in DB |
// | 398 | 2 | reserved |
// | 400 | u32 | backup timeout, seconds |
// | 404 | u32 | restore timeout, seconds |
// | 408 | u32 | utility timeout, seconds |
// | 412 | u8 | disable text error log |
// | 413 | 1 | reserved |
// | 414 | 257 | NDS user name |
// | 671 | 129 | NDS password, sealed |
// | 800 | 128 | job queue description |
//
// DBARCHIVE, up to 24 bytes, key 16 type 3:
//
// | offset | width | field |
// |---|---|---|
// | 0 | 17 | library name (key 16) |
// | 17 | u8 | number of near line sets |
// | 18 | u8 | number of near line devices |
// | 19 | u8 | separate archives |
// | 20 | u8 | archive to all sets |
// | 21 | u8 | archive copies |
// | 22 | u8 | auto migration level, percent |
// | 23 | u8 | phantom file type: 0 None, 1 Zero byte |
//
// DBNOTIFY, up to 396 bytes, key 13 = identifier + 100 (100 to 1000; only
// identifiers above 10 pass the type's filter):
//
// | offset | width | field |
// |---|---|---|
// | 0 | 257 | user name |
// | 257 | 49 | server name |
// | 306 | 76 | e-mail name |
// | 382 | i16 | key value: identifier + 100 |
// | 384 | u8 | user type: 1 Admin, 2 Operator |
// | 385 | 1 | reserved |
// | 386 | u16 | network-message notification: 1 notes, 2 warnings, 4 errors |
// | 388 | u16 | e-mail notification: same bits |
// | 390 | 6 | reserved |
//
// Passwords are stored only sealed; dumps show one "*" per character and the
// opened text is wiped after use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/db_record.h"

struct ERRREC;

namespace dbmedia_lib {
constexpr std::size_t kSize = 60;
constexpr std::size_t kName = 0, kRotationType = 17, kFirstSet = 18, kLastSet = 20,
                      kCurrentSet = 22, kActiveSets = 24, kIsActive = 25, kRotationState = 28,
                      kLastRotation = 32, kLastSession = 36, kAutoJob = 40, kAutoRotated = 48,
                      kAutoCompleted = 49, kAutoFailed = 50, kCreated = 52, kDeactivated = 56;
}  // namespace dbmedia_lib

namespace dbsystem {
constexpr std::size_t kSize = 928;
constexpr std::size_t kUser = 4, kPassword = 261, kMaxProcesses = 390, kDistributeHdbs = 391,
                      kExceptionLockTime = 392, kMaxControllers = 393, kMaxExceptionAge = 394,
                      kMaxExceptions = 396, kBackupTimeout = 400, kRestoreTimeout = 404,
                      kUtilityTimeout = 408, kDisableTextLog = 412, kNdsUser = 414,
                      kNdsPassword = 671, kQueueDescription = 800;
constexpr std::size_t kUserSize = 257, kPasswordSize = 129, kDescriptionSize = 128;
}  // namespace dbsystem

namespace dbarchive {
constexpr std::size_t kSize = 24;
constexpr std::size_t kName = 0, kNearLineSets = 17, kNearLineDevices = 18, kSeparateArchives = 19,
                      kToAllSets = 20, kCopies = 21, kMigrationLevel = 22, kPhantomType = 23;
}  // namespace dbarchive

namespace dbnotify {
constexpr std::size_t kSize = 396;
constexpr std::size_t kUser = 0, kServer = 257, kEmail = 306, kKeyValue = 382, kUserType = 384,
                      kNetMask = 386, kEmailMask = 388;
constexpr std::size_t kUserSize = 257, kServerSize = 49, kEmailSize = 76;
constexpr std::int16_t kIdOffset = 100;
}  // namespace dbnotify

struct DBMEDIA_LIB : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBSYSTEM : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  ERRREC* UpdateKeys(DBKEY* key) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBARCHIVE : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBNOTIFY : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};

void DBMEDIA_LIB_Init(DBMEDIA_LIB* record, DATABASE* database, int key_number);
void DBSYSTEM_Init(DBSYSTEM* record, DATABASE* database, int key_number);
void DBARCHIVE_Init(DBARCHIVE* record, DATABASE* database, int key_number);
void DBNOTIFY_Init(DBNOTIFY* record, DATABASE* database, int key_number);
[[nodiscard]] DBMEDIA_LIB* DBMEDIA_LIB_New(DATABASE* database, int key_number);
[[nodiscard]] DBSYSTEM* DBSYSTEM_New(DATABASE* database, int key_number);
[[nodiscard]] DBARCHIVE* DBARCHIVE_New(DATABASE* database, int key_number);
[[nodiscard]] DBNOTIFY* DBNOTIFY_New(DATABASE* database, int key_number);

void DBMEDIA_LIB_AddActiveFilter(DBREC* record);
void DBNOTIFY_AddIdAbove10Filter(DBREC* record);

// Sealing and opening the two passwords of DBSYSTEM (which: kPassword or
// kNdsPassword). Open writes at most 129 bytes into out; the caller wipes it.
[[nodiscard]] ERRREC* DBSYSTEM_SetPassword(DBSYSTEM* record, std::size_t which, const char* plain);
[[nodiscard]] ERRREC* DBSYSTEM_GetPassword(DBSYSTEM* record, std::size_t which, char* out);

namespace qv {
// The dump's "*" line for a sealed password: one star per character, the
// opened text wiped; an unreadable block shows "<unreadable>".
std::string cdb_password_stars(const std::uint8_t* block);
// A step that ends an exact lookup when the record found is filtered out.
[[nodiscard]] ERRREC* cdb_no_next(DBKEY* key);
}  // namespace qv
