// The restore's own layer over the storage-management client: scanning an
// existing data set of the target, walking the names of a packed name list,
// the placeholder test, deleting a data set, creating the missing
// directories of the restore-to path, writing a directory stamp, and the
// SIDF headers those writes send. Every SMS code becomes an error chain that
// names the call (XJSM_MakeError).
//
// Headers written (sync = the id with the value 0x5AA5; end = the id with
// size 0):
// | header | fields in order |
// |---|---|
// | resource root | sync 0x81EFFC, end 0x81EFFC, sync 0x10, field 1 (u32: name-list length - 4),
// name fields, end 0x10, sync 0x81EFFB, end 0x81EFFB | | directory | sync 0x0C, end 0x0C, sync
// 0x10, field 1 (u32: name-list length - 2), field 0x50 (1), name fields, end 0x10, sync 0x13,
// field 1 (24), field 0x62 (DOS date-time), field 0x64 (16-byte time), field 0x14 (flag form 0xC1),
// end 0x13, sync 0x0D, end 0x0D | | directory stamp | sync 0x0E, end 0x0E, sync 0x10, field 1
// (bytes of the 0x10 section, back-patched), field 0x50 (1), name fields, end 0x10, sync 0x13,
// field 1 (5), field 0x74 (16-byte time), end 0x13, sync 0x0F, end 0x0F | Name fields, per name of
// the list: 17 (u32 name-space type), 39 (the name positions), 40 (the separator positions), 18
// (the text).
//
// A directory stamp carries no data and the time of day 01:23:44; a later
// restore that finds an empty data set with that time (or whose DOS
// date-time has the seconds field 31) takes it for a placeholder.
//
// Threads: as the resource connection's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "jobnet/sms_resource.h"

inline constexpr std::uint16_t XJSMR_MODULE = 38;
// No such data set on the target (appended to the scan's SMS error).
inline constexpr std::uint32_t RTSA_ERR_NO_DATA_SET = 0x260003;
inline constexpr std::uint32_t RTSA_ERR_DELETE = 0x260096;         // "%s%s"
inline constexpr std::uint32_t RTSA_ERR_DELETE_GUARD1 = 0x260097;  // "%s%s"
inline constexpr std::uint32_t RTSA_ERR_DELETE_GUARD2 = 0x260098;  // "%s%s"
inline constexpr std::uint32_t RTSA_END_OF_NAMES = 0x270001;
inline constexpr std::uint32_t RTSA_ERR_NAME = 0x270003;

struct RTSA_SCANNED;

// The restore's target: one open resource connection of the job's SMS
// session, with its mode flag (1: a file system) and registry flag.
struct RTSA_TARGET {
  SMTSCONN* resource = nullptr;
  std::int32_t modeFlag = 1;
  std::int32_t registryFlag = 0;
  RTSA_SCANNED* scan = nullptr;  // the open scan, at most one
};

struct RTSA_SCANNED {
  RTSA_TARGET* target = nullptr;
  std::uint8_t* scanInfo = nullptr;  // the agent's record: size at 6, DOS date-time at 40
  SMNAMELIST* names = nullptr;
  std::uint32_t sequence = 0;
  std::int32_t guard1 = 0;
  std::int32_t guard2 = 0;
  PTM time{};
  std::int32_t timeCached = 0;
};

SMTSA* RTSA_Tsa(const RTSA_TARGET* target);

// Begins a scan of the data set at path (the resource root: the resource's
// own name list); an open scan is returned as it is.
[[nodiscard]] ERRREC* RTSA_ScanDataSetBegin(RTSA_TARGET* target, PATH* path,
                                            RTSA_SCANNED** scanned);
[[nodiscard]] ERRREC* RTSA_ScanDataSetEnd(RTSA_TARGET* target);
std::uint64_t RTSA_DataSetSize(const RTSA_SCANNED* scanned);
// 1 with the time when the data set has one.
int RTSA_DataSetTime(RTSA_SCANNED* scanned, PTM* time);
bool RTSA_IsPlaceholder(RTSA_SCANNED* scanned);
[[nodiscard]] ERRREC* RTSA_DeleteDataSet(RTSA_SCANNED* scanned);

// Names of a packed name list: the first, the next (RTSA_END_OF_NAMES after
// the last; the path is freed and the handle closed then and on failure),
// the end.
struct RTSA_NAMES {
  SMNAMELIST* list = nullptr;
  SMNAMEHANDLE* handle = nullptr;
};
[[nodiscard]] ERRREC* RTSA_GetFirstName(RTSA_NAMES* holder, std::uint32_t* name_space, PATH** path);
[[nodiscard]] ERRREC* RTSA_GetNextName(RTSA_NAMES* holder, std::uint32_t* name_space, PATH** path);
void RTSA_EndNames(RTSA_NAMES* holder, PATH** path);

[[nodiscard]] ERRREC* RTSA_CreatePath(RTSA_TARGET* target, PATH* path);
[[nodiscard]] ERRREC* RTSA_CreateDirectory(RTSA_TARGET* target, PATH* path);
[[nodiscard]] ERRREC* RTSA_WriteDirectoryStamp(RTSA_TARGET* target, PATH* path, const PTM* time);

// The first two headers of the table; the bytes written, 0 when they do
// not fit.
std::size_t RTSA_PutRootHeader(std::uint8_t** cursor, std::size_t* remaining,
                               const SMNAMELIST* names);
std::size_t RTSA_PutDirectoryHeader(std::uint8_t** cursor, std::size_t* remaining,
                                    const SMNAMELIST* names);
std::size_t RTSA_PutStampHeader(std::uint8_t** cursor, std::size_t* remaining,
                                const SMNAMELIST* names, const PTM* time);

// An SMS code of a target call as an error chain naming the call.
[[nodiscard]] ERRREC* RTSA_Error(const RTSA_TARGET* target, std::int32_t code,
                                 const char* operation);
