// The Restore List and the Backup List: a restore's (or a history build's)
// include and exclude specifications as entries of a temporary database
// beside the file history database, keyed like the history's backup rules
// by directory (Path Index of the history's path table) and name (hash
// slot of the name within the directory); and the list resolver, which
// answers for one item in one directory which entry applies.
//
// Restore List Database "Restore List Database", lock prefix "TMPRL":
//
// | file | name | kind | details |
// |---|---|---|---|
// | 35 | "TMPRLX" | index, mode 0x13 | key of 8 bytes |
// | 34 | "TMPRLC" | variable data, mode 0x17, extension 1048 | 28 to 284 bytes |
//
// DBRESTORE_LIST record (key 35 = bytes 4 to 11 as stored):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u8 | Unused (hash chain word, byte 0) |
// | 1 | u8 | Rehashed (hash chain word, byte 1) |
// | 4 | u32 LE | Path Index (DBPATH of the history database) |
// | 8 | u32 LE | Name Index (hash slot) |
// | 12 | u8 | Wildcard |
// | 13 | u8 | Inherited |
// | 14 | u16 LE | precedence (0 in entries the restore writes) |
// | 16 | u8 | Included (1 include, 0 exclude) |
// | 20 | u32 LE | start time |
// | 24 | u32 LE | end time |
// | 28 | up to 256 | name, NUL-terminated |
//
// Backup List Database "Backup List Database", lock prefix "TMPBL": files 35
// "TMPBLX" (index, key of 8 bytes) and 34 "TMPBLC" (variable, 20 to 276
// bytes); DBBACKUP_LIST as DBRESTORE_LIST up to the Included byte, without
// times, the name from byte 18.
//
// Both databases compare names with case when the history they belong to
// does (DATABASE::nameCase).
//
// Resolver: a stack of the Path Indexes from the root to the current
// directory and a cache of the inherited and wildcard entries of that
// chain, in the order they were pushed. Find: the exact entry of the item's
// directory and name by hashing; else, from the end of the cache (deepest
// directory first, later entries first), an entry of another directory
// that is not inherited is passed over, an entry whose name equals the
// item's name is taken at once, otherwise the first matching wildcard entry
// with the highest precedence, where among entries of equal precedence an
// exclusion goes before an inclusion. LIST_ERR_NO_ENTRY when none applies.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/db_record.h"
#include "database/path_table.h"

struct PATH;

// No entry of the list applies. "%s%s" list database name, item path.
inline constexpr std::uint32_t LIST_ERR_NO_ENTRY = 0x80029;
// A stored name holds the path's separator while a path is built.
inline constexpr std::uint32_t LIST_ERR_PATH_NAME = 0x8002B;

inline constexpr int LISTDB_DATA_FILE = 34;
inline constexpr int LISTDB_KEY = 35;

namespace dbrestore_list {
constexpr std::size_t kUnused = 0, kRehashed = 1, kPathIndex = 4, kNameIndex = 8, kWildcard = 12,
                      kInherited = 13, kPrecedence = 14, kIncluded = 16, kStart = 20, kEnd = 24,
                      kName = 28, kNameSize = 256, kSize = 284;
}
namespace dbbackup_list {
constexpr std::size_t kName = 18, kNameSize = 256, kSize = 276;
}

// A list database of either kind.
struct LISTDB : DATABASE {
  const DBFILEDEF* Layout() override;
  bool backup = false;
};

// The Restore List Database and the Backup List Database in the directory
// (taken over). Null when the version has no layout.
[[nodiscard]] LISTDB* RLDB_New(PATH* directory, const char* version, int base_file_number,
                               const char* extension);
[[nodiscard]] LISTDB* BLDB_New(PATH* directory, const char* version, int base_file_number,
                               const char* extension);

// A list record of either type (the same fields up to Included).
struct DBLIST_RECORD : DBREC_HASHED {
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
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
  void SetName(const char* name);
  bool GetWildcard();
  void SetWildcard(bool flag);
  bool GetInherited();
  void SetInherited(bool flag);
  std::uint16_t GetPrecedence();
  void SetPrecedence(std::uint16_t value);
  bool GetIncluded();
  void SetIncluded(bool flag);

  std::size_t nameOffset = dbrestore_list::kName;
};

struct DBRESTORE_LIST : DBLIST_RECORD {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  DBREC* NewInstance() const override { return new DBRESTORE_LIST; }
  std::uint32_t GetStart();
  std::uint32_t GetEnd();
  void SetTimes(std::uint32_t start, std::uint32_t end);
};

struct DBBACKUP_LIST : DBLIST_RECORD {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  DBREC* NewInstance() const override { return new DBBACKUP_LIST; }
};

// A record cursor on the list database's key 35, with the skip-unused
// filter; the type follows the database's kind.
[[nodiscard]] DBLIST_RECORD* LIST_RECORD_New(LISTDB* database, int key_number);

// Passes only entries whose Wildcard byte is set (priority 10).
void LIST_WildcardFilter(DBLIST_RECORD* cursor);
// Whether the cursor's entry applies to the name: a wildcard entry by "*"
// and "?", a plain entry exactly; both with case when the list's database
// compares with case.
bool LIST_NameMatches(DBLIST_RECORD* cursor, const char* name);
// Writes a new entry (directory, name, flags, times) under the list's lock;
// an entry with the same directory and name is replaced. The restore's own
// entries have precedence 0.
[[nodiscard]] ERRREC* LIST_AddEntry(DBRESTORE_LIST* cursor, std::uint32_t path_index,
                                    const char* name, bool wildcard, bool inherited, bool included,
                                    std::uint32_t start, std::uint32_t end,
                                    std::uint16_t precedence = 0);

// The list resolver.
struct LIST_RESOLVER {
  DBLIST_RECORD* cursor = nullptr;  // referred to, not owned
  std::vector<std::uint32_t> stack;
  // Beside each level of the stack, the component that LIST_ResolverFollow
  // found it by ("" for the root); none for a level pushed by its index.
  std::vector<std::optional<std::string>> names;
  std::vector<std::vector<std::uint8_t>> cache;  // record images, push order
  // Beside each level, the count of entries added to any list when it was
  // pushed if the level had no entry of its own then, else
  // LIST_RESOLVER_HAS_ENTRIES: while no entry has been added since, a find
  // in that directory needs no look-up of the item's own entry.
  std::vector<std::uint64_t> emptyAt;
};

inline constexpr std::uint64_t LIST_RESOLVER_HAS_ENTRIES = ~std::uint64_t{0};

inline constexpr std::size_t LIST_RESOLVER_DEPTH = 128;

void LIST_ResolverInit(LIST_RESOLVER* resolver, DBLIST_RECORD* cursor);
void LIST_ResolverClear(LIST_RESOLVER* resolver);
// Pushes a directory: its inherited and wildcard entries join the cache.
// Deeper than LIST_RESOLVER_DEPTH: CL-2 (the stack's limit), which callers
// pass on, so that the item is named as not restored.
[[nodiscard]] ERRREC* LIST_ResolverPush(LIST_RESOLVER* resolver, std::uint32_t path_index);
// Removes the top directory and exactly its cache entries.
void LIST_ResolverPop(LIST_RESOLVER* resolver);
// Clear, then push each level of the path from the root down, found (or,
// with add, added: the caller holds the history's lock) in the path table
// of the cursor's database.
[[nodiscard]] ERRREC* LIST_ResolverRebuild(LIST_RESOLVER* resolver, PATH* path, DBPATH* paths,
                                           bool add);
// Moves the resolver to the directory (its components below the root):
// the levels it shares with the chain held stay, the deeper ones are
// popped and the rest found (or, with add, added: the caller holds the
// history's lock) and pushed, so that the resolver then holds what
// LIST_ResolverRebuild of the directory would. Components compare exactly.
// On success the top of the stack is the directory's Path Index. On an
// error the levels pushed before it stay, and a later call goes on from
// them; a path longer than a path can be gives DB-121.
[[nodiscard]] ERRREC* LIST_ResolverFollow(LIST_RESOLVER* resolver,
                                          const std::vector<std::string>& directory, DBPATH* paths,
                                          bool add);
// As LIST_ResolverFollow without adding: a directory the path table lacks
// is held as a level of its own without entries (LIST_PATH_UNLISTED), and
// so is every directory below it, without a look-up (the table holds every
// directory above one it holds, and an entry names a directory of the
// table). What a find decides is that of LIST_ResolverFollow with add.
[[nodiscard]] ERRREC* LIST_ResolverFollowListed(LIST_RESOLVER* resolver,
                                                const std::vector<std::string>& directory,
                                                DBPATH* paths);
inline constexpr std::uint32_t LIST_PATH_UNLISTED = 0xFFFFFFFFu;  // no path index is this
// The entry that applies to the name in the directory: copied into the
// resolver's cursor. LIST_ERR_NO_ENTRY (with the path, built from paths
// when given) when none does.
[[nodiscard]] ERRREC* LIST_ResolverFind(LIST_RESOLVER* resolver, std::uint32_t path_index,
                                        const char* name, DBPATH* paths);

// Locates a directory in a path table (add: or adds it and its ancestors);
// the record then holds it. DB-1 when it is not there.
[[nodiscard]] ERRREC* LIST_LocatePath(DBPATH* paths, PATH* path, bool add);
