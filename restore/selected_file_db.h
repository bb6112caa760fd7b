// The Selected File Database: the temporary database in which a selection
// restore keeps, while it reads media, the versions it chose from the file
// history, which of them are already restored, and for every copy (medium,
// session) how many chosen versions still need it. From it come the order
// in which media are asked for, the filter of the data sets, the decision
// per item and the list of versions left over.
//
// Database "Selected File Database", lock prefix "TMPSF", version "4.0a",
// extension ".KVB". Files:
//
// | file | name | kind | record or key |
// |---|---|---|---|
// | 36 | "TMPF" | fixed data, 16 bytes, extension 1048 | copy record |
// | 37 | "TMPX" | index, 16 bytes, unique | pending key |
// | 38 | member of 37 | 8 bytes, unique | copy key |
// | 39 | member of 37 | 4 bytes | reserved, holds no keys |
// | 40 | member of 37 | 12 bytes, duplicates | link key |
// | 41 | member of 37 | 16 bytes, unique | restored key |
//
// Keys and records are u32 fields, big-endian:
// - pending and restored key {reserved (0), path index, name index, backup
//   time}; the key's position is the entry id (no data record behind it);
// - copy key {medium id, session} -> copy record;
// - link key {entry id, medium serial, 0} -> copy record, one per copy of
//   the entry's version (the position suffix tells the copies apart);
// - copy record {medium id, session, medium serial, count}: all copies of
//   one medium share its serial; count = the links that still refer to it.
//
// A version selected a second time (a plain name that a wildcard entry of
// its directory covers too) keeps its entry id, and a copy that already has
// its link is not linked (nor counted) again.
//
// The database is created locked and stays locked (the restore's own
// writes) until it is closed.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/db_record.h"

struct CL;
struct PATH;

inline constexpr std::uint32_t SF_ERR_NO_ENTRY = 0xB0003;
inline constexpr std::uint32_t SF_ERR_NOT_PENDING = 0xB0006;
inline constexpr std::uint32_t SF_ERR_EMPTY = 0xB0008;
inline constexpr std::uint32_t SF_ERR_CANCELLED = 0xB0009;
inline constexpr std::size_t SF_MAX_COPIES = 9;

struct SF_COPY {
  std::uint16_t mediumId = 0;
  std::uint16_t session = 0;  // 0 ends a list
};

struct MEDIA_ORDER_ITEM {
  std::uint16_t mediumId = 0;
  std::uint32_t selected = 0;   // entries with a copy on this medium
  std::uint32_t exclusive = 0;  // entries whose only copy is on it
};

struct SFDB : DATABASE {
  const DBFILEDEF* Layout() override;
  std::uint32_t nextEntryId = 1;
  std::uint32_t nextSerial = 1;
};

// Removes any old files in the directory, creates the database there and
// opens it (locked); *out owns it (SF_Close).
[[nodiscard]] ERRREC* SF_Create(const PATH* directory, SFDB** out);
// Unlocks, closes and, with remove, deletes its files; frees the object.
[[nodiscard]] ERRREC* SF_Close(SFDB* db, bool remove);

[[nodiscard]] ERRREC* SF_AddVersion(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                                    std::uint32_t name_index, std::uint32_t time,
                                    const SF_COPY* copies);
[[nodiscard]] ERRREC* SF_AddCopy(SFDB* db, std::uint32_t entry_id, std::uint16_t medium_id,
                                 std::uint16_t session);
[[nodiscard]] ERRREC* SF_IsSelected(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                                    std::uint32_t name_index, std::uint32_t time, int* selected);
[[nodiscard]] ERRREC* SF_MarkRestored(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                                      std::uint32_t name_index, std::uint32_t time);
[[nodiscard]] ERRREC* SF_HasPending(SFDB* db, int* pending);
[[nodiscard]] ERRREC* SF_MediaCount(SFDB* db, std::uint32_t* count);
[[nodiscard]] ERRREC* SF_HasCopy(SFDB* db, std::uint16_t medium_id, std::uint16_t session,
                                 int* has);
[[nodiscard]] ERRREC* SF_DropMedium(SFDB* db, std::uint16_t medium_id);
// After a data set was restored. May recreate the database (*db changes
// then only in its contents; the object stays).
[[nodiscard]] ERRREC* SF_DataSetDone(SFDB* db, std::uint16_t medium_id, std::uint16_t session);
[[nodiscard]] ERRREC* SF_ReleaseEntry(SFDB* db, std::uint32_t entry_id);
// The media in the order to ask for them.
[[nodiscard]] ERRREC* SF_BuildMediaList(SFDB* db, std::vector<MEDIA_ORDER_ITEM>* items);

// One pending version as SF_ListPending hands it on.
struct SF_PENDING {
  std::uint32_t pathIndex = 0;
  std::uint32_t nameIndex = 0;
  std::uint32_t time = 0;
};
// Walks the pending keys in key order; for each, the visitor gets the
// version; the cancel test after each entry stops the walk with
// SF_ERR_CANCELLED when it answers true.
[[nodiscard]] ERRREC* SF_ListPending(SFDB* db,
                                     const std::function<ERRREC*(const SF_PENDING&)>& visit,
                                     const std::function<bool()>& cancelled, std::uint32_t* count);
