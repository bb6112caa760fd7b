// Helpers of the job programs over job parameter sets, the restore settings
// of a media library, and small record-walk callbacks.
//
// CMD_ParseOnce and CMD_ReadOptionLines are the job programs' names for the
// parameter set's own parsing (jobnet/job_parm.h): a set is parsed at most
// once, from its /C option file or from its argument words; an option file
// is read line by line with every refusal recorded in the set.
//
// The restore settings are two bytes: [0] CRC verification (0/1), [1] the
// overwrite mode of the restore options: 1 always (/PA), 2 prompt (/PP),
// 3 older (/PO), 4 never (/PN), 0 none. They come from the DBRESTORE record
// of the System Control Database's current media library and fill only the
// options that the set itself left open.
//
// Threads: one thread per set and per database, as the layers below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_record.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "platform/sms/sms_types.h"

struct CDB;
struct DBREC;
struct PATH;
struct RESNAME;

inline constexpr std::size_t VQ_RESTORE_SETTINGS_SIZE = 2;

// Parses the set once; the chain that resulted (kept by the set; null when
// every word was accepted). Later calls give the same chain.
ERRREC* CMD_ParseOnce(JOBPARM* set);
// Reads an option file into the set through its line parser: 1 when every
// line was accepted, else 0 with the reason (CMD-5, CMD-8, CMD-9, CMD-19...)
// in the set's chain. Lines accepted before a refused one stay applied.
int CMD_ReadOptionLines(JOBPARM* set, const char* name);
// With a name space given by /SN: its id in *id and 0; else -1.
int CMD_GetNameSpaceId(const JOBPARM_BASE* set, std::int32_t* id);

// Reads the DBRESTORE record of the open database's current media library
// into settings. A missing record (DB-1) or any other failure is returned;
// settings are then left as they were.
[[nodiscard]] ERRREC* VQ_ReadRestoreSettings(std::uint8_t settings[VQ_RESTORE_SETTINGS_SIZE],
                                             CDB* db);
// The overwrite mode of a stored overwrite level.
std::uint8_t VQ_OverwriteModeOfLevel(std::uint8_t level);
// Settings become the set's verification and overwrite choices where the
// set has none of its own.
void CMD_ApplyRestoreSettings(JOBPARM_RESTORE* set,
                              const std::uint8_t settings[VQ_RESTORE_SETTINGS_SIZE]);

struct VQ_JOBLOGINS;
inline constexpr std::size_t VQ_RESOURCE_LIST_LIMIT = 75;
// Whether the resource's volume is among the resource names of its
// server: a cached connection with the server's login lists them (at most
// VQ_RESOURCE_LIST_LIMIT, compared without regard to case, a final ":"
// of the volume dropped), then the connection is released. Not found, a
// failing login or a failing connection: *exists = 0 and no error.
[[nodiscard]] ERRREC* VQ_ResourceExists(VQ_JOBLOGINS* logins, const RESNAME* resource, int* exists);

// Record-walk callbacks (DBREC_ForEach visitors take their arguments
// through these).
// Adds one to *counter.
[[nodiscard]] ERRREC* VQ_CountRecord(DBREC* record, std::uint32_t* counter);
// The record's drive text: its letter followed by ":" when byte 8 is not
// 255, else the name that follows byte 8. *found = 1 when it equals name
// (letters compared without regard to case).
void VQ_MatchDevice(const DBREC* record, int* found, const char* name);
// Keys second with the first record's 16-bit identifier (bytes 0-1) and
// searches it with the second's current key. Not found: *found = 0 and no
// error. Found: *found = 1 and *byte = the second record's byte 2, or 0
// when the first record's byte 11 is set.
[[nodiscard]] ERRREC* VQ_LookupLinked(const DBREC* first, DBREC* second, std::uint8_t* byte,
                                      int* found);

// Compares a path's resource prefix with a resource name (0 when equal).
int VQ_ComparePrefixWithResource(const PATH* path, const RESNAME* name);
// The name-space type of the first name of a data set's name list; 0 for a
// list without names.
std::uint32_t XJSM_FirstNameSpaceType(SMNAMELIST* names);
