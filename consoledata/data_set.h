// The data-set record of a File History Database: one protected file or
// directory entry, its name within its directory (a hashed record type like
// the path table's, found by the directory's Path Index and its own Name
// Index), its flags, and the heads of its save and checkpoint histories.
//
// DBDATA_SET, data file 23, variable, 292 bytes; key 30 = its first 8 bytes
// as stored (Path Index, Name Index, u32 LE each, not swapped):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u32 | Path Index of the directory (DBPATH) |
// | 4 | u32 | Name Index: the hash slot of the name in the directory |
// | 8 | u16 | flags: 0x1 unused, 0x2 rehashed, 0x4 deleted, 0x8 migrated, 0x10 phantom, 0x20
// modified | | 10 | 2 | reserved | | 12 | u32 | save rotation bits | | 16 | u16 | migrate day | |
// 18 | 2 | reserved | | 20 | u32 | save modification time (newest save entry) | | 24 | u32 |
// checkpoint modification time (newest checkpoint entry) | | 28 | i32 | first save: position of the
// newest save entry in data file 22 (0 none) | | 32 | i32 | first checkpoint: position of the
// newest checkpoint entry (0 none) | | 36 | 256 | name |
//
// History entry: fixed records of 16 bytes in data file 22, newest first:
//
// | offset | width | field |
// |---|---|---|
// | 0 | u16 | session identifier (0 in an empty entry) |
// | 2 | u16 | media id of the session (low 15 bits; bit 15 a flag) |
// | 4 | u32 | time of the save or checkpoint |
// | 8 | u32 | a value; with the session identifier 0 as well the entry is empty |
// | 12 | u32 | position of the next, older entry (0 ends the chain) |
//
// The check of a data set repairs its history chains: entries whose session
// is gone from the System Control Database (the process's current one) are
// removed, two empty entries in a row become one, a link to a position that
// holds no record cuts the chain there (reported as DB-64 through the
// record-changed handler), and the heads, modification times and rotation
// bits are brought in line.
//
// Writers hold the File History Database's lock. One thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "database/db_record.h"
#include "database/path_table.h"

struct DBCHECK;
struct PATH;

// A name or a directory component that holds the path's separator.
constexpr std::uint32_t DB_ERR_BAD_NAME = DB_MODULE << 16 | 43;
// A history chain of a data set was broken and has been cut ("%s" path).
constexpr std::uint32_t DB_ERR_BROKEN_HISTORY = DB_MODULE << 16 | 64;

constexpr int HDB_DATA_SET_FILE = 23;
constexpr int HDB_HISTORY_FILE = 22;
constexpr int HDB_KEY_DATA_SET = 30;

namespace dbdata_set {
constexpr std::size_t kPathIndex = 0, kNameIndex = 4, kFlags = 8, kSaveRotation = 12,
                      kMigrateDay = 16, kSaveTime = 20, kCkptTime = 24, kFirstSave = 28,
                      kFirstCkpt = 32, kName = 36, kNameSize = 256, kSize = 292;
constexpr std::uint16_t kUnused = 0x1, kRehashed = 0x2, kDeleted = 0x4, kMigrated = 0x8,
                        kPhantom = 0x10, kModified = 0x20;
}  // namespace dbdata_set

namespace dbhistory {
constexpr std::size_t kSession = 0, kMediaId = 2, kTime = 4, kValue = 8, kNext = 12, kSize = 16;
constexpr std::uint16_t kMediaMask = 0x7FFF;
}  // namespace dbhistory

struct DBDATA_SET : DBREC_HASHED {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override { return new DBDATA_SET; }
  void UpperName(char* buffer) override;
  const char* NamePtr() override;
  std::uint32_t GetIndex() override;
  void SetIndex(std::uint32_t number) override;
  bool GetUnused() override;
  void SetUnused(bool flag) override;
  bool GetRehashed() override;
  void SetRehashed(bool flag) override;

  std::uint32_t GetPathIndex();
  void SetPathIndex(std::uint32_t number);
  std::uint16_t GetFlags();
  void SetFlag(std::uint16_t flag, bool on);
  // Sets the name (at most 255 characters).
  void SetName(const char* name);
};

void DBDATA_SET_Init(DBDATA_SET* record, DATABASE* database, int key_number);
[[nodiscard]] DBDATA_SET* DBDATA_SET_New(DATABASE* database, int key_number);

// Appends the directory's stored components to the path; DB-43 for one the
// path rejects.
[[nodiscard]] ERRREC* DBPATH_AppendToPath(DBPATH* record, PATH* path);
// The data set's full path: its directory (DBPATH by key 27) and its name.
[[nodiscard]] ERRREC* DBDATA_SET_SetPathName(DBDATA_SET* record, PATH* path);
// Writes a 16-byte entry as the new head of the chain whose head field is
// at the offset (dbdata_set::kFirstSave or kFirstCkpt), then rewrites the
// data set.
[[nodiscard]] ERRREC* DBDATA_SET_PrependHistory(DBDATA_SET* record, std::size_t head_field,
                                                std::uint8_t* entry);
// The name record of a name in a directory (its Path Index), found by
// hashing or added as a new, empty record; the record object then holds it.
// DB-121 for a name of more than 255 characters, DB-43 for an empty one or
// one that holds the separator.
[[nodiscard]] ERRREC* HDB_FindOrAddName(DBDATA_SET* record, std::uint32_t path_index,
                                        const char* name, char separator);
// Links a 16-byte history entry in as the newest save: a new save time
// replaces the record's save time and clears its save rotation bits; the
// entry becomes the head of the save chain and the record is written.
[[nodiscard]] ERRREC* HDB_LinkSaveVersion(DBDATA_SET* record, std::uint8_t* entry);
// Links an entry in as the newest checkpoint: a new checkpoint time replaces
// the record's checkpoint time, a time other than the save time clears the
// save rotation bits; the entry becomes the head of the checkpoint chain and
// the record is written.
[[nodiscard]] ERRREC* HDB_LinkCheckpointVersion(DBDATA_SET* record, std::uint8_t* entry);
// Tells the record-changed handler (when there is one) of a broken chain:
// DB-64 with the full path. Its answer is returned.
[[nodiscard]] ERRREC* DBDATA_SET_ReportBroken(DBDATA_SET* record);

// A step of a history walk: the entry's 16 bytes and position, which chain
// it is on (0 the first, 1 the second); setting *stop ends the walk.
using DBDATA_SET_HISTORY_STEP = ERRREC* (*)(void* argument, const std::uint8_t* entry,
                                            std::uint32_t position, int chain, bool* stop);
// Walks the chain from the first head (0: none), or merges two chains by
// entry time, the later first (the first chain's entry first at equal
// times). A link to a position without a record, or back into the chain,
// is reported (DBDATA_SET_ReportBroken) and cut: the entry before it gets
// next 0 and is rewritten, and that chain ends there.
[[nodiscard]] ERRREC* DBDATA_SET_WalkHistory(DBDATA_SET* record, std::uint32_t first,
                                             std::uint32_t second, DBDATA_SET_HISTORY_STEP step,
                                             void* argument);

// Called with each session a history entry names (the verifier marks it as
// referenced).
using DBDATA_SET_SESSION_MARK = ERRREC* (*)(void* argument, std::uint16_t session);
// Checks and repairs one chain: the saves when `saves`, else the checkpoints.
[[nodiscard]] ERRREC* DBDATA_SET_CheckHistory(DBDATA_SET* record, bool saves,
                                              DBDATA_SET_SESSION_MARK mark, void* argument);
// The Check: the hashed check, both chains, and for a deleted data set whose
// newest checkpoint still names a session a new empty checkpoint on top
// (kind 18, counted as corrected).
[[nodiscard]] ERRREC* DBDATA_SET_Check(DBDATA_SET* record, DBCHECK* report, int* removed);

namespace qv {
// The session marker the Check hands to DBDATA_SET_CheckHistory (none at
// start); returns the previous one.
DBDATA_SET_SESSION_MARK dbdata_set_session_marker(DBDATA_SET_SESSION_MARK mark, void* argument);
// Whether a history entry is empty.
bool dbhistory_is_empty(const std::uint8_t* entry);
}  // namespace qv
