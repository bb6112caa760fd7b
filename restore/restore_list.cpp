/*
 * Keeps include and exclude entries as hashed records keyed by directory and name, and decides
 * which one applies to an item. LIST_AddEntry writes an entry. The resolver walks down to a
 * directory, pushing one level per component and caching the inherited and wildcard entries it
 * meets, and LIST_ResolverFind then looks for an exact entry before it weighs the cached ones. A
 * process-wide count of added entries links writer and resolver: a directory seen to be empty
 * counts as empty only while that count stands still. A resolver must be given its cursor by
 * LIST_ResolverInit before anything is pushed, and pushes and finds overwrite that cursor's
 * buffer.
 */
#include "restore/restore_list.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "consoledata/data_set.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobproc/job_helpers.h"
#include "platform/byte_codec.h"
#include "restore/restore_keys.h"

namespace {

// True only for a chain of exactly one record. A not-found with a further error appended stays a
// failure, so the caller passes it on instead of dropping the second error.
bool is_not_found(const ERRREC* chain) {
  return chain && chain->code == DB_ERR_NOT_FOUND && chain->next == nullptr;
}

const char* flag_text(std::uint8_t b) { return b ? "TRUE" : "FALSE"; }

// Local time in a fixed 17-character form, which fits the 32 bytes. A time that localtime_r can't
// convert gives an empty string.
std::string time_text(std::uint32_t t) {
  std::time_t v = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[32] = {};
  if (localtime_r(&v, &tm)) std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &tm);
  return text;
}

// A record without a database compares without case.
bool exact_case(DBLIST_RECORD* cursor) {
  return cursor->current->database && cursor->current->database->nameCase != 0;
}

// Compares at most 256 bytes, the size of a name field, so a field without a terminator is not
// read past its end. Without case only the letters a to z are folded; bytes of accented or
// multi-byte characters must be equal as they stand.
bool same_text(const char* a, const char* b, bool with_case) {
  if (with_case) return std::strncmp(a, b, 256) == 0;
  for (std::size_t i = 0; i < 256; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

bool wildcard_filter(DBREC* record, const void*) {
  return record->current->data[dbrestore_list::kWildcard] != 0;
}

// Entries added to any list so far: a directory the resolver found
// without entries has none as long as this count stays.
std::atomic<std::uint64_t> g_entries_added{0};

}  // namespace

// --- databases ------------------------------------------------------------

const DBFILEDEF* LISTDB::Layout() {
  // The tables are static because the caller receives a pointer to them. They differ in file names
  // and in the smallest data record, 28 bytes against 20.
  static const DBFILEDEF restore_layout[] = {
      {DBFILE_KIND_INDEX, LISTDB_KEY, "TMPRLX", 8, 1048, 0x13, 0, 0, 0, nullptr},
      {DBFILE_KIND_DATA, LISTDB_DATA_FILE, "TMPRLC", 28, 1048, 0x17, 0, 0, 0, nullptr},
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
  };
  static const DBFILEDEF backup_layout[] = {
      {DBFILE_KIND_INDEX, LISTDB_KEY, "TMPBLX", 8, 1048, 0x13, 0, 0, 0, nullptr},
      {DBFILE_KIND_DATA, LISTDB_DATA_FILE, "TMPBLC", 20, 1048, 0x17, 0, 0, 0, nullptr},
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
  };
  if (std::strcmp(expectedVersion, "4.0a") != 0) return nullptr;
  return backup ? backup_layout : restore_layout;
}

namespace {

// The kind is set before DB_Construct, because Layout chooses its table by it. A failed
// construction frees the object here, so the caller gets either a usable database or null.
LISTDB* new_list(PATH* directory, const char* version, int base, const char* extension,
                 bool backup) {
  auto* db = new LISTDB();
  db->backup = backup;
  if (!DB_Construct(db, directory, version, base, extension,
                    backup ? "Backup List Database" : "Restore List Database",
                    backup ? "TMPBL" : "TMPRL")) {
    DB_Free(db);
    return nullptr;
  }
  return db;
}

}  // namespace

LISTDB* RLDB_New(PATH* directory, const char* version, int base_file_number,
                 const char* extension) {
  return new_list(directory, version, base_file_number, extension, false);
}

LISTDB* BLDB_New(PATH* directory, const char* version, int base_file_number,
                 const char* extension) {
  return new_list(directory, version, base_file_number, extension, true);
}

// --- records ----------------------------------------------------------------

void DBLIST_RECORD::ExtractKey(DBKEY* key, const DBBUF* image) {
  // The eight bytes from offset 4 are Path Index and Name Index side by side, so entries of one
  // directory are neighbours in the key order. LIST_ResolverPush depends on this to read a
  // directory as one run of keys.
  if (key->keyNumber == LISTDB_KEY) std::memcpy(key->data, image->data + 4, 8);
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

void DBLIST_RECORD::UpperName(char* buffer) { qv::hash_upper_copy(NamePtr(), 256, buffer); }
// Points into the record's buffer and is no copy: the text changes as soon as the cursor is
// loaded, cleared or moved. The offset is 28 in a restore list and 18 in a backup list.
const char* DBLIST_RECORD::NamePtr() {
  return reinterpret_cast<const char*>(current->data + nameOffset);
}
std::uint32_t DBLIST_RECORD::GetIndex() {
  return qv::get_le32(current->data + dbrestore_list::kNameIndex);
}
void DBLIST_RECORD::SetIndex(std::uint32_t number) {
  qv::put_le32(current->data + dbrestore_list::kNameIndex, number);
}
bool DBLIST_RECORD::GetUnused() { return current->data[dbrestore_list::kUnused] != 0; }
void DBLIST_RECORD::SetUnused(bool flag) { current->data[dbrestore_list::kUnused] = flag; }
bool DBLIST_RECORD::GetRehashed() { return current->data[dbrestore_list::kRehashed] != 0; }
void DBLIST_RECORD::SetRehashed(bool flag) { current->data[dbrestore_list::kRehashed] = flag; }
std::uint32_t DBLIST_RECORD::GetPathIndex() {
  return qv::get_le32(current->data + dbrestore_list::kPathIndex);
}
void DBLIST_RECORD::SetPathIndex(std::uint32_t number) {
  qv::put_le32(current->data + dbrestore_list::kPathIndex, number);
}
// Cuts the name to 255 bytes so that a terminator always fits. The whole field is cleared first,
// which removes the tail of a longer earlier name; the name passed in must therefore not lie in
// this record's own buffer. The length covers only the part in use: "abc" gives 28 + 3 + 1 = 32 in
// a restore list and 18 + 3 + 1 = 22 in a backup list.
void DBLIST_RECORD::SetName(const char* name) {
  char* d = reinterpret_cast<char*>(current->data + nameOffset);
  const std::size_t n = strnlen(name, dbrestore_list::kNameSize - 1);
  std::memset(d, 0, dbrestore_list::kNameSize);
  std::memcpy(d, name, n);
  current->length = static_cast<std::uint16_t>(nameOffset + n + 1);
}
bool DBLIST_RECORD::GetWildcard() { return current->data[dbrestore_list::kWildcard] != 0; }
void DBLIST_RECORD::SetWildcard(bool flag) { current->data[dbrestore_list::kWildcard] = flag; }
bool DBLIST_RECORD::GetInherited() { return current->data[dbrestore_list::kInherited] != 0; }
void DBLIST_RECORD::SetInherited(bool flag) { current->data[dbrestore_list::kInherited] = flag; }
std::uint16_t DBLIST_RECORD::GetPrecedence() {
  return qv::get_le16(current->data + dbrestore_list::kPrecedence);
}
void DBLIST_RECORD::SetPrecedence(std::uint16_t value) {
  qv::put_le16(current->data + dbrestore_list::kPrecedence, value);
}
bool DBLIST_RECORD::GetIncluded() { return current->data[dbrestore_list::kIncluded] != 0; }
void DBLIST_RECORD::SetIncluded(bool flag) { current->data[dbrestore_list::kIncluded] = flag; }

void DBRESTORE_LIST::TypeName(std::FILE* out) { std::fputs("DBRESTORE_LIST", out); }

void DBRESTORE_LIST::Dump(std::FILE* out) {
  const std::uint8_t* d = current->data;
  std::fprintf(out, "\n\n  Path index     :  %lu", static_cast<unsigned long>(GetPathIndex()));
  std::fprintf(out, "\n  Name           :  %s", NamePtr());
  std::fprintf(out, "\n  Name index     :  %lu", static_cast<unsigned long>(GetIndex()));
  std::fprintf(out, "\n  Inherited      :  %s", flag_text(d[dbrestore_list::kInherited]));
  std::fprintf(out, "\n  Wildcard       :  %s", flag_text(d[dbrestore_list::kWildcard]));
  std::fprintf(out, "\n  Included       :  %s", flag_text(d[dbrestore_list::kIncluded]));
  std::fprintf(out, "\n  Start Time     :  %s", time_text(GetStart()).c_str());
  std::fprintf(out, "\n  End Time       :  %s", time_text(GetEnd()).c_str());
  std::fprintf(out, "\n  Unused         :  %s", flag_text(d[dbrestore_list::kUnused]));
  std::fprintf(out, "\n  Rehashed       :  %s", flag_text(d[dbrestore_list::kRehashed]));
}

std::uint32_t DBRESTORE_LIST::GetStart() {
  return qv::get_le32(current->data + dbrestore_list::kStart);
}
std::uint32_t DBRESTORE_LIST::GetEnd() {
  return qv::get_le32(current->data + dbrestore_list::kEnd);
}
// Only restore list records have times. In a backup list record the name begins at byte 18, so
// bytes 20 to 27 belong to it and writing times there would damage it.
void DBRESTORE_LIST::SetTimes(std::uint32_t start, std::uint32_t end) {
  qv::put_le32(current->data + dbrestore_list::kStart, start);
  qv::put_le32(current->data + dbrestore_list::kEnd, end);
}

void DBBACKUP_LIST::TypeName(std::FILE* out) { std::fputs("DBBACKUP_LIST", out); }

void DBBACKUP_LIST::Dump(std::FILE* out) {
  const std::uint8_t* d = current->data;
  std::fprintf(out, "\n\n  Unused         :  %s", flag_text(d[dbrestore_list::kUnused]));
  std::fprintf(out, "\n  Rehashed       :  %s", flag_text(d[dbrestore_list::kRehashed]));
  std::fprintf(out, "\n  Path index     :  %lu", static_cast<unsigned long>(GetPathIndex()));
  std::fprintf(out, "\n  Name index     :  %lu", static_cast<unsigned long>(GetIndex()));
  std::fprintf(out, "\n  Inherited      :  %s", flag_text(d[dbrestore_list::kInherited]));
  std::fprintf(out, "\n  Wildcard       :  %s", flag_text(d[dbrestore_list::kWildcard]));
  std::fprintf(out, "\n  Included       :  %s", flag_text(d[dbrestore_list::kIncluded]));
  std::fprintf(out, "\n  Name           :  %s", NamePtr());
}

// The record type has to follow the database's kind, since the two place the name differently. The
// name offset is set before the shared initialisation because the minimum length comes from it: an
// empty name with its terminator makes 29 or 19 bytes.
DBLIST_RECORD* LIST_RECORD_New(LISTDB* database, int key_number) {
  DBLIST_RECORD* record = nullptr;
  std::size_t size = dbrestore_list::kSize;
  if (database->backup) {
    record = new DBBACKUP_LIST;
    record->nameOffset = dbbackup_list::kName;
    size = dbbackup_list::kSize;
  } else {
    record = new DBRESTORE_LIST;
  }
  qv::hashed_record_init(record, {DBKEY_New(database, LISTDB_KEY, 8, true, false)},
                         LISTDB_DATA_FILE, static_cast<std::uint16_t>(size),
                         static_cast<std::uint16_t>(record->nameOffset + 1), key_number);
  return record;
}

void LIST_WildcardFilter(DBLIST_RECORD* cursor) {
  DBREC_AddFilter(cursor, DBFILTER_New(10, wildcard_filter, nullptr, 0));
}

// STR_PathPatternMatch answers 0 for a match, and its last argument is 1 to ignore case. The
// cursor must already hold the entry to test, which is why the resolver copies cached images into
// it first.
bool LIST_NameMatches(DBLIST_RECORD* cursor, const char* name) {
  const bool with_case = exact_case(cursor);
  if (cursor->GetWildcard())
    return STR_PathPatternMatch(cursor->NamePtr(), name, with_case ? 0 : 1) == 0;
  return same_text(cursor->NamePtr(), name, with_case);
}

ERRREC* LIST_AddEntry(DBRESTORE_LIST* cursor, std::uint32_t path_index, const char* name,
                      bool wildcard, bool inherited, bool included, std::uint32_t start,
                      std::uint32_t end, std::uint16_t precedence) {
  DATABASE* db = cursor->current->database;
  // Counted before the write and even if the write then fails. A count too high only costs
  // resolvers an extra look-up, while one too low would let them miss the new entry.
  g_entries_added.fetch_add(1);
  DBREC_Release(cursor);
  // Clearing the full buffer leaves no flag, time or name byte of the entry the cursor held
  // before.
  std::memset(cursor->current->data, 0, cursor->current->capacity);
  cursor->SetPathIndex(path_index);
  cursor->SetName(name);
  cursor->SetWildcard(wildcard);
  cursor->SetInherited(inherited);
  cursor->SetPrecedence(precedence);
  cursor->SetIncluded(included);
  cursor->SetTimes(start, end);
  // Bytes 12 to 27 hold everything but the key and the name: wildcard, inherited, precedence,
  // included and both times. They are kept aside because DBREC_AddHashed can leave an entry
  // already stored under the same directory and name in the buffer.
  std::uint8_t fields[16];
  std::memcpy(fields, cursor->current->data + 12, sizeof fields);
  if (ERRREC* e = DB_Lock(db)) return e;
  ERRREC* e = DBREC_AddHashed(cursor);
  // A difference means that an older entry was found. If it excluded (byte 16 is 0) and the new
  // one includes (1), the saved bytes are put back and written over it. Both steps run under one
  // lock.
  if (!e && std::memcmp(cursor->current->data + 12, fields, sizeof fields) != 0) {
    std::memcpy(cursor->current->data + 12, fields, sizeof fields);
    e = DBREC_Write(cursor);
  }
  // The lock is released after a failed add or write too, and an unlock error joins the chain
  // without hiding the first one.
  EH_Append(&e, DB_Unlock(db));
  return e;
}

// --- resolver ---------------------------------------------------------------

void LIST_ResolverInit(LIST_RESOLVER* resolver, DBLIST_RECORD* cursor) {
  resolver->cursor = cursor;
  LIST_ResolverClear(resolver);
}

// The three per-level vectors and the cache describe one chain of directories and must be emptied
// together. The cursor stays, so the resolver can be used again at once.
void LIST_ResolverClear(LIST_RESOLVER* resolver) {
  resolver->stack.clear();
  resolver->names.clear();
  resolver->cache.clear();
  resolver->emptyAt.clear();
}

// The depth is checked before anything changes, so a refused push leaves the resolver as it was. A
// push that fails later, during the scan, leaves its level on the stack.
ERRREC* LIST_ResolverPush(LIST_RESOLVER* resolver, std::uint32_t path_index) {
  if (resolver->stack.size() >= LIST_RESOLVER_DEPTH)
    return EH_New(CL_ERR_FULL, nullptr, "%s", "directory nesting too deep");
  // Read before the scan, so an entry added while the scan runs already makes this level's count
  // outdated.
  const std::uint64_t added = g_entries_added.load();
  resolver->stack.push_back(path_index);
  resolver->names.emplace_back();
  resolver->emptyAt.push_back(added);
  DBLIST_RECORD* c = resolver->cursor;
  DBREC_Release(c);
  std::memset(c->current->data, 0, c->current->capacity);
  c->SetPathIndex(path_index);
  // Name Index 0 is the lowest possible, so the search starts at or before the directory's first
  // entry.
  c->SetIndex(0);
  ERRREC* e = DBREC_Search(c, RestoreDb_AtOrAbove, DBKEY_Next);
  while (!e) {
    if (c->GetPathIndex() != path_index) break;
    // Even a plain entry marks the directory as having entries, though it is not cached:
    // LIST_ResolverFind reaches it by hashing. Only entries that can apply to other names or to
    // deeper directories need an image.
    resolver->emptyAt.back() = LIST_RESOLVER_HAS_ENTRIES;
    if (c->GetInherited() || c->GetWildcard())
      resolver->cache.emplace_back(c->current->data, c->current->data + c->current->capacity);
    e = DBREC_Search(c, DBKEY_Next, DBKEY_Next);
  }
  // Running off the end of the key is the normal end for the last directory in the list.
  if (e && is_not_found(e)) {
    EH_Delete(e);
    e = nullptr;
  }
  // An interrupted scan proves nothing about emptiness, so later finds must look the item up.
  if (e) resolver->emptyAt.back() = LIST_RESOLVER_HAS_ENTRIES;
  return e;
}

// Relies on the cache being in push order: the images of the top directory are the last ones, and
// removal stops at the first image of another directory. A level that cached nothing therefore
// removes nothing. An empty stack is left alone.
void LIST_ResolverPop(LIST_RESOLVER* resolver) {
  if (resolver->stack.empty()) return;
  const std::uint32_t top = resolver->stack.back();
  resolver->stack.pop_back();
  resolver->names.pop_back();
  resolver->emptyAt.pop_back();
  while (!resolver->cache.empty() &&
         qv::get_le32(resolver->cache.back().data() + dbrestore_list::kPathIndex) == top)
    resolver->cache.pop_back();
}

ERRREC* LIST_LocatePath(DBPATH* paths, PATH* path, bool add) {
  DBREC_Release(paths);
  if (add) return DBPATH_FindOrAdd(paths, path);
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  if (ERRREC* e = DBPATH_EncodePath(path, encoded)) return e;
  paths->SetEncoded(encoded);
  return DBREC_HashLocate(paths, false);
}

// Cuts the path back to its root and gives the components back one by one, locating and pushing
// each level; two cuts make levels 0, 1 and 2. After an error the loop goes on only to restore the
// components, so that the caller's path is whole again.
ERRREC* LIST_ResolverRebuild(LIST_RESOLVER* resolver, PATH* path, DBPATH* paths, bool add) {
  LIST_ResolverClear(resolver);
  const int cuts = PATH_CutAll(path);
  ERRREC* e = nullptr;
  for (int level = 0; level <= cuts; ++level) {
    if (level > 0) PATH_RestoreNext(path);
    if (e) continue;
    e = LIST_LocatePath(paths, path, add);
    if (!e) e = LIST_ResolverPush(resolver, paths->GetIndex());
  }
  return e;
}

namespace {

// What a directory lacking in the path table means: an error for kFind, a new record for kAdd, and
// a level without entries for kListed.
enum class Locate { kFind, kAdd, kListed };

// Keeps the levels shared with the chain held and replaces the rest. Going from a/b/c to a/b/d
// keeps the root, a and b, pops c and pushes d. Levels pushed by index alone have no name, equal
// no component and are thus never shared.
ERRREC* follow(LIST_RESOLVER* resolver, const std::vector<std::string>& directory, DBPATH* paths,
               Locate how) {
  // Level 0 is the root, level n the directory's n-th component.
  static const std::string root;
  auto name_of = [&](std::size_t level) -> const std::string& {
    return level == 0 ? root : directory[level - 1];
  };
  const std::uint64_t added = g_entries_added.load();
  const std::size_t levels = directory.size() + 1;
  std::size_t shared = 0;
  // A level held as not in the path table is looked up again once an entry
  // has been added since.
  while (shared < resolver->stack.size() && shared < levels &&
         resolver->names[shared] == name_of(shared) &&
         (resolver->stack[shared] != LIST_PATH_UNLISTED || resolver->emptyAt[shared] == added))
    ++shared;
  while (resolver->stack.size() > shared) LIST_ResolverPop(resolver);
  // Nothing was looked up here, so the paths record need not hold this directory. Callers should
  // take the Path Index from the top of the stack.
  if (shared == levels) return nullptr;

  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetRoot(path);
  ERRREC* e = nullptr;
  // The path is built from the root even through the shared levels, because a look-up needs the
  // full path; only the look-ups are skipped for them.
  for (std::size_t level = 0; level < levels && !e; ++level) {
    if (level > 0 && PATH_Append(path, name_of(level).c_str()) != 0) {
      e = EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", PATH_GetPathText(path));
      break;
    }
    if (level < shared) continue;
    bool listed = true;
    if (how != Locate::kListed) {
      e = LIST_LocatePath(paths, path, how == Locate::kAdd);
    } else if (!resolver->stack.empty() && resolver->stack.back() == LIST_PATH_UNLISTED) {
      // The table holds every directory above one it holds.
      listed = false;
    } else {
      std::uint8_t encoded[DBPATH_ENCODED_SIZE];
      e = DBPATH_EncodePath(path, encoded);
      if (!e) {
        DBREC_Release(paths);
        paths->SetEncoded(encoded);
        // DBREC_HashLookup reports a missing directory through the flag, so an error here is a
        // real failure.
        e = DBREC_HashLookup(paths, false, &listed);
      }
    }
    if (e) break;
    if (listed) {
      // LIST_ResolverPush checks the depth itself; the unlisted branch bypasses it and so needs
      // its own check.
      e = LIST_ResolverPush(resolver, paths->GetIndex());
    } else if (resolver->stack.size() >= LIST_RESOLVER_DEPTH) {
      e = EH_New(CL_ERR_FULL, nullptr, "%s", "directory nesting too deep");
    } else {
      // No entry can name a directory the table lacks: nothing to look up
      // below it, nothing to add.
      resolver->stack.push_back(LIST_PATH_UNLISTED);
      resolver->names.emplace_back();
      resolver->emptyAt.push_back(added);
    }
    // The name is set only after success. A level whose scan failed stays nameless, so the next
    // call pops and reads it again, and a push refused for depth can't rename the level below.
    if (!e) resolver->names.back() = name_of(level);
  }
  PATH_Delete(path);
  return e;
}

}  // namespace

ERRREC* LIST_ResolverFollow(LIST_RESOLVER* resolver, const std::vector<std::string>& directory,
                            DBPATH* paths, bool add) {
  return follow(resolver, directory, paths, add ? Locate::kAdd : Locate::kFind);
}

ERRREC* LIST_ResolverFollowListed(LIST_RESOLVER* resolver,
                                  const std::vector<std::string>& directory, DBPATH* paths) {
  return follow(resolver, directory, paths, Locate::kListed);
}

// The name must not lie in the cursor's buffer, which is cleared at once and then reused for each
// candidate. On success the cursor holds the entry that applies.
ERRREC* LIST_ResolverFind(LIST_RESOLVER* resolver, std::uint32_t path_index, const char* name,
                          DBPATH* paths) {
  DBLIST_RECORD* c = resolver->cursor;
  DBREC_Release(c);
  std::memset(c->current->data, 0, c->current->capacity);
  c->SetPathIndex(path_index);
  c->SetName(name);
  // A name without an entry of its own is the common case: no error chain
  // is built for it, and in a directory that had no entry when it was
  // pushed, while none has been added since, there is nothing to look up.
  const bool none_here = !resolver->stack.empty() && resolver->stack.back() == path_index &&
                         resolver->emptyAt.back() == g_entries_added.load();
  if (!none_here) {
    bool found = false;
    if (ERRREC* e = DBREC_HashLookup(c, false, &found)) return e;
    if (found) return nullptr;
  }

  const bool with_case = exact_case(c);
  const std::vector<std::uint8_t>* exact = nullptr;
  const std::vector<std::uint8_t>* best = nullptr;
  std::uint16_t best_precedence = 0;
  const std::size_t name_at = c->nameOffset;
  // Walks from the deepest directory upwards. An equal name ends the search whatever its
  // precedence, while a pattern match only becomes the best so far.
  for (auto it = resolver->cache.rbegin(); it != resolver->cache.rend() && !exact; ++it) {
    const std::uint8_t* r = it->data();
    const bool inherited = r[dbrestore_list::kInherited] != 0;
    if (!inherited && qv::get_le32(r + dbrestore_list::kPathIndex) != path_index) continue;
    const char* entry_name = reinterpret_cast<const char*>(r + name_at);
    if (same_text(entry_name, name, with_case)) {
      exact = &*it;
      break;
    }
    // LIST_NameMatches reads the cursor, so each candidate overwrites it; the winner is remembered
    // as a pointer into the cache, which this function doesn't change.
    std::memcpy(c->current->data, r, it->size());
    if (!LIST_NameMatches(c, name)) continue;
    const std::uint16_t precedence = qv::get_le16(r + dbrestore_list::kPrecedence);
    // At equal precedence an exclusion wins, whatever the order of the
    // names' hash slots.
    const bool excludes_best = best && precedence == best_precedence &&
                               (*best)[dbrestore_list::kIncluded] != 0 &&
                               r[dbrestore_list::kIncluded] == 0;
    // An include of precedence 5 is replaced by an exclude of 5 from a higher directory; a further
    // include of 5 then loses, and one of 6 wins. Between equals of the same kind the first one
    // met stays, which is the deeper or later one.
    if (!best || precedence > best_precedence || excludes_best) {
      best = &*it;
      best_precedence = precedence;
    }
  }
  const std::vector<std::uint8_t>* chosen = exact ? exact : best;
  if (chosen) {
    // The cursor may hold a candidate tested after the winner, so the winner is copied back.
    std::memcpy(c->current->data, chosen->data(), chosen->size());
    return nullptr;
  }
  // Leaves no rejected candidate in the cursor for a caller that ignores the error.
  std::memset(c->current->data, 0, c->current->capacity);
  std::string where = name;
  // Builds the full path for the message only. Any failure on the way is dropped and the bare name
  // is reported instead. The caller's paths record is moved to this directory in the process.
  if (paths) {
    PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
    DBREC_Release(paths);
    paths->SetIndex(path_index);
    DBREC_SelectKey(paths, HDB_KEY_PATH);
    ERRREC* pe = DBREC_Search(paths, DBKEY_Find, nullptr);
    if (!pe) pe = DBPATH_AppendToPath(paths, p);
    if (!pe && PATH_Append(p, name) == 0) where = PATH_GetPathText(p);
    EH_Delete(pe);
    PATH_Delete(p);
  }
  const char* db_name = c->current->database ? c->current->database->name : "";
  return EH_New(LIST_ERR_NO_ENTRY, nullptr, "%s%s", db_name, where.c_str());
}
