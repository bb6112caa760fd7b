// The file history databases of a restore run: a list of the databases the
// run opened, with exactly one of them current (tables open); the others
// are kept with their tables shut. Opening another resource's database
// shuts the current one's tables; closing the current one makes the next
// in the list current again; a failed open leaves the previous current one
// current and open. A scratch database (the list restore's ".IMP") is made
// fresh, its old files removed.
//
// Where a resource's database lies comes from its protected-resource record
// (DBVOLUME: its identifier and the database location); the lookup is a
// hook so that tests and programs without an installation give their own.
//
// Threads: the job's main thread; the current database is process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/file_history.h"
#include "foundation/error_record.h"
#include "foundation/path.h"

inline constexpr std::uint32_t HDBLIST_ERR_NO_VOLUME = 0x9000B;  // "%s" resource name
inline constexpr std::uint32_t HDBLIST_ERR_NOT_LISTED = 0x90004;
inline constexpr std::size_t HDBLIST_LIMIT = 64;

struct HDB_LIST_ENTRY {
  HDB* db = nullptr;
  std::uint16_t volumeId = 0;
  using CloseFn = ERRREC* (*)(DATABASE*);
  CloseFn close = nullptr;
  std::string scratchDirectory;  // a scratch database's own directory, removed with it
};

struct HDB_LIST {
  std::int32_t flag = 1;
  std::vector<HDB_LIST_ENTRY> open;  // front: activated last
  PATH* directory = nullptr;         // owned
  std::string extension;
};

// The protected resource's database location (a directory text) and
// volume identifier; found false when the installation has no record.
using HDBLIST_VOLUME_LOOKUP = ERRREC* (*)(const char* resource, std::string* location,
                                          std::uint16_t* volume_id, bool* found);
HDBLIST_VOLUME_LOOKUP HDBLIST_SetVolumeLookup(HDBLIST_VOLUME_LOOKUP lookup);

using HDBLIST_OPERATION = ERRREC* (*)(DATABASE*);
// The restore's open operation: verify, then open the tables.
[[nodiscard]] ERRREC* HDBLIST_VerifyAndOpen(DATABASE* db);

// Takes the directory over.
HDB_LIST* HDBLIST_New(PATH* directory, const char* extension);
void HDBLIST_Free(HDB_LIST* list);
HDB* HDBLIST_First(HDB_LIST* list);
HDB* HDBLIST_Current();
std::uint16_t HDBLIST_VolumeId(HDB_LIST* list, HDB* db);
[[nodiscard]] ERRREC* HDBLIST_Open(HDB_LIST* list, const char* resource, HDBLIST_OPERATION open,
                                   HDBLIST_OPERATION close);
[[nodiscard]] ERRREC* HDBLIST_Close(HDB_LIST* list, HDB* db);
[[nodiscard]] ERRREC* HDBLIST_Remove(HDB_LIST* list, HDB* db);
[[nodiscard]] ERRREC* HDBLIST_Activate(HDB_LIST* list, HDB* db);
[[nodiscard]] ERRREC* HDBLIST_Deactivate(HDB_LIST* list);
// A fresh database with an empty resource name in the directory; its name
// carries the job's identity (tag) so that two restores of one installation
// never share it.
[[nodiscard]] ERRREC* HDBLIST_CreateScratch(HDB_LIST* list, PATH* directory, const char* extension,
                                            const char* tag);

struct JOBAPP;
// The restore program's list of open history databases over the
// installation's database directory: VQ-8 without a System Control
// Database; else the database is opened, the list made over its directory
// with the given extension, kept in the job application and as the
// process's current list, its end registered with the clean-up list, and
// the database closed again (the first error is returned). A list already
// there is kept.
[[nodiscard]] ERRREC* VQ_OpenHistoryList(JOBAPP* app, const char* name);
// Frees the job application's list, when it has one.
void VQ_CloseHistoryList(JOBAPP* app);
// The list VQ_OpenHistoryList made last (null: none).
HDB_LIST* VQ_CurrentHistoryList();
