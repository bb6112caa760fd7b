// Record types first defined for the console and shared with the job
// programs, in the files of the System Control Database (little-endian
// records, big-endian keys).
//
// DBBACKUP, variable, 20 bytes, key 16 type 2 (library name):
//   | 0 | 17 | library name | 17 | u8 | use compression | 18 | u8 | clear archive bit |
//   | 19 | u8 | CRC verification level: 0 None, 1 Calculate, 2 Verify |
// DBRESTORE, variable, 19 bytes, key 16 type 4:
//   | 0 | 17 | library name | 17 | u8 | use CRC verification |
//   | 18 | u8 | overwrite level: 0 Never, 1 Always, 2 Older, 3 Prompt, 4 Rename |
// DBMAIL_VOLUME, variable, up to 1024 bytes, key 13 type 7 alone (one record
//   per installation): the volume path text from byte 0.
// DBACCESS, variable, up to 262 bytes, key 13 = its identifier 10001..32767:
//   | 0 | u16 | identifier | 2 | u8 | type: 1 User, 2 Group | 3 | u8 | access mode |
//   | 4 | 258 | name |
// DBSESSION, fixed, 192 bytes in the sessions file, key 10 (media id, session
// identifier) and key 18 (session identifier):
//   | 0 | u16 | identifier | 2 | u16 | media id | 4 | i16 | volume id | 6 | 46 | label |
//   | 52 | 12 | operation id | 64 | u16 | operation code | 68 | u32 | rotation bit |
//   | 72 | u32 | files | 80 | double | size | 88 | u32 | start time | 92 | u32 | end time |
//   | 96 | u32 | tracking name space | 100 | u8 | is trapped | 104 | 80 | statistics |
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>

#include "database/db_record.h"

namespace dbbackup {
constexpr std::size_t kName = 0, kCompression = 17, kClearArchive = 18, kCrcLevel = 19, kSize = 20;
}
namespace dbrestore {
constexpr std::size_t kName = 0, kUseCrc = 17, kOverwrite = 18, kSize = 19;
}
namespace dbmailvolume {
constexpr std::size_t kPath = 0, kSize = 1024;
}
namespace dbaccess {
constexpr std::size_t kId = 0, kType = 2, kMode = 3, kName = 4, kNameSize = 258, kSize = 262;
constexpr std::int16_t kFirstId = 10001, kLastId = 32767;
}  // namespace dbaccess
namespace dbsession {
constexpr std::size_t kId = 0, kMediaId = 2, kVolumeId = 4, kLabel = 6, kLabelSize = 46,
                      kOperation = 52, kOpCode = 64, kRotationBit = 68, kFiles = 72, kBytes = 80,
                      kStart = 88, kEnd = 92, kNameSpace = 96, kTrapped = 100, kStats = 104,
                      kSize = 192;
}

struct DBBACKUP : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBRESTORE : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBMAIL_VOLUME : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  ERRREC* UpdateKeys(DBKEY* key) override;  // the key of a new record only
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBACCESS : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
struct DBSESSION : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override;
};

void DBBACKUP_Init(DBBACKUP* record, DATABASE* database, int key_number);
void DBRESTORE_Init(DBRESTORE* record, DATABASE* database, int key_number);
void DBMAIL_VOLUME_Init(DBMAIL_VOLUME* record, DATABASE* database, int key_number);
void DBACCESS_Init(DBACCESS* record, DATABASE* database, int key_number);
void DBSESSION_Init(DBSESSION* record, DATABASE* database, int key_number);
[[nodiscard]] DBBACKUP* DBBACKUP_New(DATABASE* database, int key_number);
[[nodiscard]] DBRESTORE* DBRESTORE_New(DATABASE* database, int key_number);
[[nodiscard]] DBMAIL_VOLUME* DBMAIL_VOLUME_New(DATABASE* database, int key_number);
[[nodiscard]] DBACCESS* DBACCESS_New(DATABASE* database, int key_number);
[[nodiscard]] DBSESSION* DBSESSION_New(DATABASE* database, int key_number);
// Passes only the sessions of one resource.
void DBSESSION_AddVolumeFilter(DBSESSION* record, std::int16_t volume_id);
// The check of a session: the default record check, then its medium (key 9
// of the same database): a session whose medium is gone is deleted (kind
// 11, counted as corrected, *removed set); one on a retired medium loses
// its rotation bit.
[[nodiscard]] ERRREC* DBSESSION_Check(DBSESSION* record, DBCHECK* report, int* removed);

// The console's filters on records of the System Control Database.
// DBMEDIA, priority 20: retired media only (the opposite of the engine's
// not-retired filter).
void DBMEDIA_AddRetiredFilter(DBREC* record);
// DBMEDIA, priority 30: the media of one media set.
void DBMEDIA_AddMediaSetFilter(DBREC* record, std::uint16_t set_id);
// DBVOLUME, priority 10: active resources.
void DBVOLUME_AddActiveFilter(DBREC* record);
// DBVOLUME, priority 40: active resources with maintenance due or an
// automatic operation under way.
void DBVOLUME_AddActiveWithWorkFilter(DBREC* record);

namespace qv {
// Adds a filter whose criteria is one u16 (little-endian) value.
void add_u16_filter(DBREC* record, std::uint8_t priority, DBFILTER_PREDICATE predicate,
                    std::uint16_t value);
}  // namespace qv
