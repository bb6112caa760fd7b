// The Status Database: an installation's system messages. Every error chain
// a process reports through its error manager is stored as DBSTATUS records,
// one per error record of the chain ("links"), and read back as an error
// chain by the console. Files that belong to a message (the extra-data
// dump, the debug file, an attached file) are copied into the attachment
// directory "ATTACH" beside the database and named in the record.
//
// Files: STNX (index: key 57 the link key, member 58 the header key) and
// STDT (variable records) with the extension ".KVB"; lock prefix "TMPSD". No
// version record. One header record (key 58 = bytes 02 00) counts the
// DBSTATUS records: u32 count and 10 zero bytes.
//
// DBSTATUS, variable, at most 1120 bytes, little-endian:
//
// | offset | width | field |
// |---|---|---|
// | 0 | 4 | chain time (the creation time of the chain's last record) |
// | 4 | 2 | chain id (1 or more; chains of one second) |
// | 6 | 1 | link value (0 the chain's last record, counting up to its first) |
// | 7 | 1 | format length n |
// | 8 | 2 | argument data length m |
// | 10 | 14 | application id |
// | 24 | 12 | operation id (its first 4 bytes the job number) |
// | 36 | 4 | status code |
// | 40 | 2 | type of status (the record's family) |
// | 42 | 2 | OS status (errno) |
// | 44 | 4 | time created |
// | 48 | 4 | address |
// | 52 | 2 | severity |
// | 54 | 13 | memory dump file name |
// | 67 | 13 | stack file name |
// | 80 | 13 | attached file name |
// | 93 | n + 1 | format text and its zero |
// | 94 + n | m | packed arguments: c 1 byte, d and h 2, l 4, g 8, s u16 length, text, zero |
//
// Key 57 (7 bytes): chain time and chain id big-endian, then the one's
// complement of the link value, so the links of a chain sort highest first.
//
// A record with argument data is 96 + n + m bytes; one without keeps no
// format text and is 96 bytes. The variable part holds at most 1024 bytes:
// the first argument that does not fit ends the packing.
//
// Reading is bounded: every length read from a record is checked against the
// record's own length, so a damaged record gives an error, never a read past
// its end.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>
#include <string>

#include "database/database.h"
#include "database/db_record.h"

struct EHMGR;
struct ERRREC;
struct PATH;

constexpr std::size_t DBSTATUS_MAX_SIZE = 1120;
constexpr std::size_t DBSTATUS_FIXED_SIZE = 96;
constexpr std::size_t DBSTATUS_VARIABLE_LIMIT = 1024;
constexpr int STATUSDB_DATA_FILE = 56;
constexpr int STATUSDB_KEY_LINK = 57;
constexpr int STATUSDB_KEY_HEADER = 58;

// The error manager's report of a Status Database kept aside as ".BAD".
constexpr std::uint32_t EHMGR_ERR_STATUS_RENAMED = 0x5A0010;  // "%s%s"
// Our own: a stored record whose lengths do not fit its bytes.
constexpr std::uint32_t STATUSDB_ERR_DAMAGED = 8u << 16 | 98;  // "%lu%s" position, directory

namespace dbstatus {
constexpr std::size_t kChainTime = 0, kChainId = 4, kLink = 6, kFormatLength = 7, kArgLength = 8,
                      kApplication = 10, kOperation = 24, kCode = 36, kFamily = 40, kOsStatus = 42,
                      kCreated = 44, kAddress = 48, kSeverity = 52, kDump = 54, kStack = 67,
                      kAttached = 80, kFormat = 93;
constexpr std::size_t kApplicationSize = 14, kNameSize = 13;
}  // namespace dbstatus

// One link of a system message.
struct DBSTATUS : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
void DBSTATUS_Init(DBSTATUS* record, DATABASE* database, int key_number);
[[nodiscard]] DBSTATUS* DBSTATUS_New(DATABASE* database, int key_number);
void DBSTATUS_GetKey(std::uint8_t key[7], const std::uint8_t* image);
void DBSTATUS_SetKey(DBSTATUS* record, const std::uint8_t key[7]);
// Stores the format and packs the error record's arguments; 0 when all fit,
// 1 when an argument was cut off. A null format, or a record not packed,
// clears the argument data.
int DBSTATUS_SetMessage(DBSTATUS* record, const ERRREC* error);
// Filters of the System Messages window.
void DBSTATUS_AddJobFilter(DBSTATUS* record, std::uint32_t job_number);
void DBSTATUS_AddModuleFilter(DBSTATUS* record, std::uint16_t module);
void DBSTATUS_AddApplicationFilter(DBSTATUS* record, const char* application);
void DBSTATUS_AddSeverityFilter(DBSTATUS* record, std::uint16_t severity);
void DBSTATUS_AddPrimaryFilter(DBSTATUS* record);

// The Status Database.
struct STATUSDB : DATABASE {
  PATH* attachDir = nullptr;  // owned: the database directory and "ATTACH"
  std::uint32_t recordCount = 0;
  bool headerChanged = false;

  const DBFILEDEF* Layout() override;
  ERRREC* Destroy() override;
  ERRREC* Close() override;
  ERRREC* OpenTables() override;
};
[[nodiscard]] STATUSDB* STATUSDB_New(PATH* directory, const char* expected_version,
                                     int base_file_number, const char* extension);
[[nodiscard]] ERRREC* STATUSDB_Create(STATUSDB* db);
[[nodiscard]] ERRREC* STATUSDB_ReadHeader(STATUSDB* db, std::uint8_t header[14]);
[[nodiscard]] ERRREC* STATUSDB_WriteHeader(STATUSDB* db, const std::uint8_t header[14]);
[[nodiscard]] ERRREC* STATUSDB_Lock(STATUSDB* db);    // lock, create when missing, read the count
[[nodiscard]] ERRREC* STATUSDB_Unlock(STATUSDB* db);  // write the count, unlock
[[nodiscard]] ERRREC* STATUSDB_WriteRecord(DBSTATUS* record);
[[nodiscard]] ERRREC* STATUSDB_DeleteRecord(DBSTATUS* record);
[[nodiscard]] ERRREC* STATUSDB_DeleteChain(DBSTATUS* record);
// The attachment name for an extension, or empty when all 100 are taken.
std::string STATUSDB_AttachName(DBSTATUS* record, const char* extension);

// The error manager's side: opens (creating, or keeping a damaged one aside
// as ".BAD") the Status Database of the installation and installs the hook
// that stores every reported chain. When the process has a current System
// Control Database, the limits come from its DBSYSTEM record first: the
// maximum number of messages (byte 396), their maximum age (394), the text
// log switch (412 is 0, and the manager has a log file) and the source text
// (the queue description at 800). When that record cannot be read, 200, 14
// and the database's directory text; without a System Control Database the
// manager's own values stand.
constexpr std::uint16_t EHMGR_DEFAULT_STATUS_RECORDS = 200;
constexpr std::uint16_t EHMGR_DEFAULT_STATUS_AGE = 14;
[[nodiscard]] ERRREC* EHMGR_OpenStatusDatabase(EHMGR* manager, const PATH* directory);
void EHMGR_CloseStatusDatabase(EHMGR* manager);
void STATUSDB_ReportHook(EHMGR* manager, ERRREC* chain);
[[nodiscard]] ERRREC* STATUSDB_WriteChain(EHMGR* manager, STATUSDB* db, ERRREC* chain);
[[nodiscard]] ERRREC* STATUSDB_MakeRoom(EHMGR* manager, STATUSDB* db, ERRREC* chain);
// Rebuilds the chain the record belongs to (first cause first).
[[nodiscard]] ERRREC* STATUSDB_ReadChain(STATUSDB* db, DBSTATUS* record, ERRREC** chain);
// Rebuilds one error record.
[[nodiscard]] ERRREC* STATUSDB_ReadRecord(STATUSDB* db, DBSTATUS* record, ERRREC** error);
