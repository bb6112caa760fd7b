/*
 * Finds and adds records whose number is the hash slot of their name, for the directories and the
 * backup rules of a file history database. HASH_Start and HASH_Next give the order of slots;
 * hash_locate follows it and leaves the record object either holding the stored record or set up
 * so that a DBREC_Write fills the chosen slot. DBREC_AddHashed builds on that, DBPATH_FindOrAdd
 * uses it to store a directory below its ancestors, and DBBACKUP_RULE_AddForPath stores a rule
 * under the number of its directory. The two record types supply name, slot number and flags
 * through the DBREC_HASHED operations, working directly on the bytes of the current buffer. Name
 * and parent numbers must therefore be set before a search or a write.
 */
#include "database/path_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "database/db_check.h"
#include "database/file_history.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/path.h"
#include "foundation/text_util.h"
#include "platform/byte_codec.h"

namespace {

// Shared by the searches of all record objects and read anew at each probe, so a change takes
// effect at once.
std::uint32_t g_probe_limit = HASH_PROBE_LIMIT;

using RecPtr = std::unique_ptr<DBREC, qv::DbRecDeleter>;

struct BufDeleter {
  void operator()(DBBUF* buffer) const { DBBUF_Free(buffer); }
};

// True for a lone not-found record. A not-found with a further error appended, as DBREC_HashLocate
// returns when a reusable slot could not be read, counts as a failure.
bool is_not_found(const ERRREC* chain) {
  return chain && chain->code == DB_ERR_NOT_FOUND && chain->next == nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The buffer needs limit + 1 bytes. Bytes outside a to z pass unchanged. For an encoded path the
// length bytes 97 to 122 are folded too, which affects the hash but not the comparison, since
// same_name checks length bytes exactly.
void upper_copy(const char* name, std::size_t limit, char* buffer) {
  std::size_t n = strnlen(name, limit);
  for (std::size_t i = 0; i < n; ++i) buffer[i] = upper(name[i]);
  buffer[n] = '\0';
}

// A second hash of the name for the step of the continuation (FNV-1a).
std::uint32_t step_hash(const char* upper_name) {
  // HASH_Raw gives "AF" and "BA" the same value (65 * 5 + 70 = 66 * 5 + 65 = 395). Taking the step
  // from a different hash lets such names part ways once doubling ends.
  std::uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(upper_name); *p; ++p) {
    h = (h ^ *p) * 16777619u;
  }
  return h;
}

// Names of the encoded path form compare their length bytes exactly and
// their characters by the database's case rule; rule names are plain texts.
bool same_name(DBREC_HASHED* record, const char* a, const char* b, bool exact) {
  if (exact) return std::strncmp(a, b, 1024) == 0;
  const bool encoded = dynamic_cast<DBPATH*>(record) != nullptr;
  std::size_t i = 0;
  std::size_t next_length = 0;
  for (; i < 1024; ++i) {
    const char x = a[i];
    const char y = b[i];
    // next_length is the index of the coming length byte. For 3 A B C 2 d e 0 it is 0, then 4,
    // then 7, where the final zero is met. Folding these bytes would make the lengths 65 and 97
    // look equal.
    if (encoded && i == next_length) {
      if (x != y) return false;
      next_length = i + 1 + static_cast<unsigned char>(x);
    } else if (upper(x) != upper(y)) {
      return false;
    }
    if (x == '\0') return true;
  }
  // Names that agree over 1024 bytes without a zero count as equal, the same bound that strncmp
  // has above.
  return true;
}

ERRREC* probe_limit_error(DBREC* record, std::uint32_t probes) {
  DATABASE* db = record->current->database;
  return EH_New(DB_ERR_PROBE_LIMIT, nullptr, "%s%lu", db && db->name ? db->name : "",
                static_cast<std::uint32_t>(probes));
}

// Answers true for a record to keep. Records that are not of a hashed type have no Unused flag and
// pass.
bool skip_unused(DBREC* record, const void*) {
  auto* hashed = dynamic_cast<DBREC_HASHED*>(record);
  return !hashed || !hashed->GetUnused();
}

// Gives an owned copy, and an empty text when the path has none, so that it can go straight into a
// message.
std::string path_text(PATH* path) {
  const char* text = PATH_GetPathText(path);
  return text ? text : "";
}

}  // namespace

namespace qv {

// A limit of 0 brings back HASH_PROBE_LIMIT. Passing the returned value in again restores the
// earlier state.
std::uint32_t hash_set_probe_limit(std::uint32_t limit) {
  const std::uint32_t old = g_probe_limit;
  g_probe_limit = limit == 0 ? HASH_PROBE_LIMIT : limit;
  return old;
}

std::string dbpath_encoded_text(const std::uint8_t* encoded) {
  std::string text;
  std::size_t i = 0;
  while (i < DBPATH_MAX_ENCODED && encoded[i] != 0) {
    const std::size_t n = encoded[i];
    text += '\\';
    // The second condition stops at the end of the encoded field when a damaged length byte points
    // past it. Sound input such as 3 A B C 2 d e 0 gives \ABC\de.
    for (std::size_t k = 1; k <= n && i + k < DBPATH_ENCODED_SIZE; ++k) {
      text += static_cast<char>(encoded[i + k]);
    }
    i += n + 1;
  }
  return text.empty() ? "\\" : text;
}

}  // namespace qv

// ---------------------------------------------------------------------------
// Hashing

std::uint32_t HASH_Raw(const char* upper_name) {
  std::uint32_t h = 0;
  // Bytes are read as unsigned so that characters above 127 hash alike whether or not char is
  // signed. "AB" gives 65 * 5 + 66 = 391.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(upper_name); *p; ++p) {
    h = h * 5u + *p;
  }
  return h;
}

std::uint32_t HASH_Start(HASH* state, const char* upper_name, const void*, std::uint32_t seed,
                         std::uint32_t modulus) {
  // A modulus below 3 is replaced by the standard one, which also keeps the divisor modulus - 1 of
  // the step away from zero.
  if (modulus < 3) modulus = HASH_MODULUS;
  std::uint32_t h = HASH_Raw(upper_name) + seed;
  h %= modulus;
  // Doubling could never leave slot 0, so a sequence does not start there.
  if (h == 0) h = 1;
  state->slot = h;
  state->first = h;
  state->modulus = modulus;
  state->count = 0;
  // The step lies between 1 and modulus - 1 and so shares no factor with a prime modulus; that is
  // what makes the continuation reach all slots.
  state->step = 1 + step_hash(upper_name) % (modulus - 1);
  // Doubling leaves offset alone, so the continuation sets out from the first slot and not from
  // the last doubled one.
  state->offset = h;
  state->doubling = true;
  return h;
}

std::uint32_t HASH_Next(HASH* state) {
  ++state->count;
  if (state->doubling && state->count <= HASH_DOUBLING_PROBES) {
    // Slot 3000000000 doubles to 6000000000, of which 1705032704 remains in 32 bits. Slot
    // 2147483647 doubles to 4294967294, which is above the modulus and becomes 3. Stored records
    // sit at slots found this way, so changing the arithmetic would make them unreachable.
    std::uint32_t next = state->slot * 2u;  // the carry out of bit 31 is lost
    if (next > state->modulus) next -= state->modulus;
    state->slot = next;
    // Doubling that reaches 0 would stay there: slot 0 is probed once (its
    // all-zero key is stored like any other), then the continuation follows.
    if (next == 0) state->doubling = false;
    return next;
  }
  // The continuation: first + i * step modulo the prime, every residue once
  // per modulus probes; residue 0 is the slot numbered as the modulus.
  state->doubling = false;
  // The sum can pass 2^32, hence the 64-bit addition. With first 5, step 3 and modulus 7 the
  // residues run 1, 4, 0, 3, 6, 2, 5, and residue 0 is returned as slot 7.
  const std::uint64_t offset =
      (static_cast<std::uint64_t>(state->offset) + state->step) % state->modulus;
  state->offset = static_cast<std::uint32_t>(offset);
  state->slot = state->offset == 0 ? state->modulus : state->offset;
  return state->slot;
}

// ---------------------------------------------------------------------------
// Hashed lookups

void DBREC_AddSkipUnusedFilter(DBREC* record) {
  // Keeps deleted entries out of ordinary searches. hash_locate takes the filters off for its own
  // reads, because it has to see those entries.
  DBREC_AddFilter(record, DBFILTER_New(10, skip_unused, nullptr, 0));
}

std::uint16_t DBREC_NameOffset(DBREC_HASHED* record) {
  return static_cast<std::uint16_t>(reinterpret_cast<const std::uint8_t*>(record->NamePtr()) -
                                    record->current->data);
}

namespace {

enum class Located { kFound, kPlaced, kFailed };

// The hashed search: kFound with the record loaded; kPlaced with the record
// object set up for the slot to use (and the chain of reading a reusable
// slot, if that failed); kFailed with the chain.
ERRREC* hash_locate(DBREC_HASHED* record, bool mark_rehashed, Located* located) {
  *located = Located::kFailed;
  // Unused records must be visible here: they keep a probe sequence going and are candidates for
  // reuse. All ways out of the loop lead to the lines at the end that put the caller's filters
  // back.
  DBFILTER* filters = record->filters;
  record->filters = nullptr;
  DATABASE* db = record->current->database;
  // The hash is taken from the upper-cased name even when case matters, so names that differ in
  // case alone share one probe sequence and are told apart by same_name.
  const bool exact = db && db->nameCase != 0;
  // Lookups overwrite the current buffer, so the caller's record is saved whole before its slot
  // number is touched. The name is copied as well, because NamePtr points into that buffer.
  std::unique_ptr<DBBUF, BufDeleter> keep(DBBUF_Clone(record->current));
  const std::string name(record->NamePtr(), strnlen(record->NamePtr(), 1024));
  char upper_name[HASH_NAME_SIZE];
  record->UpperName(upper_name);
  HASH state;
  std::uint32_t slot = HASH_Start(&state, upper_name, nullptr, 0, HASH_MODULUS);
  record->SetIndex(slot);

  bool have_free = false;
  std::uint32_t free_slot = 0;
  bool place = false;  // the name is not stored: choose the slot to use
  ERRREC* result = nullptr;
  for (;;) {
    bool found = false;
    if (ERRREC* chain = DBREC_Lookup(record, &found)) {
      result = chain;
      break;
    }
    // An empty slot ends the search: had the name been added, it would be at this slot or an
    // earlier one. Deletion leaves an Unused record and not a gap, so the conclusion holds.
    if (!found) {
      place = true;
      break;
    }
    const bool same = same_name(record, record->NamePtr(), name.c_str(), exact);
    // The first Unused slot is remembered, but one that held this very name takes its place even
    // when met later. The search still goes on, since a used record of the name may lie further
    // along.
    if (record->GetUnused()) {
      if (same || !have_free) {
        have_free = true;
        free_slot = slot;
      }
    } else if (same) {
      *located = Located::kFound;
      break;
    }
    // Applies to used and Unused records alike when the caller is adding. The flag is written
    // while the passed record is still loaded; a failed write ends the search with its chain.
    if (mark_rehashed && !record->GetRehashed()) {
      record->SetRehashed(true);
      if ((result = DBREC_Write(record)) != nullptr) break;
    }
    // count leaves out the first slot, so count + 1 is the number of slots probed. With a limit of
    // 4096 the test succeeds at count 4095.
    if (state.count + 1 >= g_probe_limit) {
      // An added name is always stored within the limit of its first slot,
      // so a name not met by now is not stored; without a reusable slot
      // there is no place for it.
      if (have_free) {
        place = true;
      } else {
        // The caller gets its record back with the slot number it came with.
        DBBUF_Copy(keep.get(), record->current);
        result = probe_limit_error(record, state.count + 1);
      }
      break;
    }
    slot = HASH_Next(&state);
    // The buffer holds the record just passed over. The caller's image must return before the next
    // slot is set, as other key parts, such as the Path Index of a rule, come from it.
    DBBUF_Copy(keep.get(), record->current);
    record->SetIndex(slot);
  }

  if (place) {
    std::uint32_t chosen = slot;
    ERRREC* reuse = nullptr;
    if (have_free) {
      chosen = free_slot;
      DBBUF_Copy(keep.get(), record->current);
      record->SetIndex(chosen);
      // Reading the reusable slot gives the record object the position of the old record, so that
      // the later write replaces it. A failed read does not undo the choice; its chain is handed
      // on with kPlaced.
      reuse = DBREC_Search(record, DBKEY_Find, nullptr);
    } else {
      DBREC_Release(record);
    }
    // The caller's contents are joined to the position and loaded state of the chosen slot.
    // SetIndex has to follow the copy, which brings back the old number, and the key is extracted
    // last so that it carries the chosen one.
    DBBUF_Copy(keep.get(), record->current);
    record->current->position = record->stored->position;
    record->current->loaded = record->stored->loaded;
    record->SetIndex(chosen);
    record->ExtractKey(record->currentKey, record->current);
    result = reuse;
    *located = Located::kPlaced;
  }
  // Clears whatever filters the search left on the object before the saved ones are hung in again.
  DBREC_ClearFilters(record);
  record->filters = filters;
  return result;
}

}  // namespace

ERRREC* DBREC_HashLocate(DBREC_HASHED* record, bool mark_rehashed) {
  Located located;
  ERRREC* chain = hash_locate(record, mark_rehashed, &located);
  if (located != Located::kPlaced) return chain;
  // The not-found record is built from the key of the chosen slot. An error from reading a
  // reusable slot is appended to it, which is_not_found then tells apart from plain absence.
  ERRREC* result = qv::dbkey_record(record->currentKey, DB_ERR_NOT_FOUND);
  EH_Append(&result, chain);
  return result;
}

ERRREC* DBREC_HashLookup(DBREC_HASHED* record, bool mark_rehashed, bool* found) {
  Located located;
  ERRREC* chain = hash_locate(record, mark_rehashed, &located);
  *found = located == Located::kFound;
  // An absent name usually gives a null chain with *found false. A chain with *found false means
  // that a read or write failed or the probe limit was reached, so callers test the chain first.
  return chain;
}

// Adding a name that is already stored succeeds without a write and leaves the stored record in
// the current buffer, so the caller's other fields are gone. DBBACKUP_RULE_AddForPath saves its
// settings beforehand for this reason.
ERRREC* DBREC_AddHashed(DBREC_HASHED* record) {
  DBREC_Release(record);
  bool found = false;
  if (ERRREC* chain = DBREC_HashLookup(record, true, &found)) return chain;
  if (found) return nullptr;
  // The flags are part of the caller's image, which may come from an earlier use of the object, so
  // a new entry is given both explicitly.
  record->SetUnused(false);
  record->SetRehashed(false);
  return DBREC_Write(record);
}

ERRREC* DBREC_HashedCheck(DBREC_HASHED* record, DBCHECK* report, int* removed) {
  if (removed) *removed = 0;
  // A record that is loaded and unchanged is checked as it stands. Otherwise it is first located
  // by its name, without marking the records passed over.
  if (!record->stored->loaded || DBBUF_Differs(record->stored, record->current)) {
    if (ERRREC* chain = DBREC_HashLocate(record, false)) return chain;
  }
  if (ERRREC* chain = DBREC_CheckCurrentKey(record, report)) return chain;
  return DBREC_CheckOtherKeys(record, report);
}

// ---------------------------------------------------------------------------
// DBPATH

void DBPATH::TypeName(std::FILE* out) { std::fputs("DBPATH", out); }

void DBPATH::Dump(std::FILE* out) {
  const std::uint8_t* d = current->data;
  const std::string text = qv::dbpath_encoded_text(d + DBPATH_PATH_OFFSET);
  qv::format_print(
      out,
      "\n\n  Path         :  %s\n  Path Index   :  %lu\n  Parent Index :  %lu"
      "\n  Unused       :  %s\n  Rehashed     :  %s",
      {{qv::FormatArg(text), qv::FormatArg(qv::get_le32(d)), qv::FormatArg(qv::get_le32(d + 4)),
        qv::FormatArg(d[8] ? "TRUE" : "FALSE"), qv::FormatArg(d[9] ? "TRUE" : "FALSE")}});
}

void DBPATH::ExtractKey(DBKEY* key, const DBBUF* image) {
  const std::uint8_t* d = image->data;
  // The path key is the record's own number; the parent key puts the parent's number in front,
  // which groups the children of a directory. The bytes are copied as stored, without swapping.
  if (key->keyNumber == HDB_KEY_PATH) {
    std::memcpy(key->data, d, 4);
  } else if (key->keyNumber == HDB_KEY_PARENT) {
    std::memcpy(key->data, d + 4, 4);
    std::memcpy(key->data + 4, d, 4);
  }
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

ERRREC* DBPATH::Check(DBCHECK* report, int* removed) { return DBPATH_Check(this, report, removed); }

ERRREC* DBPATH_Check(DBPATH* record, DBCHECK* report, int* removed) {
  if (ERRREC* chain = DBREC_HashedCheck(record, report, removed)) return chain;
  // A deleted entry has no place in the tree to verify. The test comes after the hashed check
  // because that check may load the record.
  if (record->GetUnused()) return nullptr;
  return DBPATH_CheckParent(record, report);
}

void DBPATH::UpperName(char* buffer) { upper_copy(NamePtr(), 1024, buffer); }
const char* DBPATH::NamePtr() {
  return reinterpret_cast<const char*>(current->data + DBPATH_PATH_OFFSET);
}
std::uint32_t DBPATH::GetIndex() { return qv::get_le32(current->data); }
void DBPATH::SetIndex(std::uint32_t number) { qv::put_le32(current->data, number); }
bool DBPATH::GetUnused() { return current->data[8] != 0; }
void DBPATH::SetUnused(bool flag) { current->data[8] = flag ? 1 : 0; }
bool DBPATH::GetRehashed() { return current->data[9] != 0; }
void DBPATH::SetRehashed(bool flag) { current->data[9] = flag ? 1 : 0; }
std::uint32_t DBPATH::GetParent() { return qv::get_le32(current->data + 4); }
void DBPATH::SetParent(std::uint32_t number) { qv::put_le32(current->data + 4, number); }

void DBPATH::SetEncoded(const std::uint8_t* encoded) {
  // A length byte is never zero, so the first zero marks the end. The rest of the field is cleared
  // to leave nothing of a longer earlier path. \ABC encodes to 4 bytes and gives length 17; the
  // longest form, 1023 bytes, gives 1036, the full DBPATH_SIZE.
  std::size_t n = strnlen(reinterpret_cast<const char*>(encoded), DBPATH_MAX_ENCODED);
  std::uint8_t* d = current->data + DBPATH_PATH_OFFSET;
  std::memcpy(d, encoded, n);
  std::memset(d + n, 0, DBPATH_ENCODED_SIZE - n);
  current->length = static_cast<std::uint16_t>(13 + n);
}

void qv::hashed_record_init(DBREC_HASHED* record, std::initializer_list<DBKEY*> keys, int data_file,
                            std::uint16_t capacity, std::uint16_t length, int key_number) {
  // The database is taken from the first key; an empty list leaves it null.
  DATABASE* database = keys.size() ? (*keys.begin())->database : nullptr;
  DBBUF* buffer = DBBUF_New(database, 1, data_file, capacity);
  std::memset(buffer->data, 0, capacity);
  buffer->length = length;
  DBREC_Init(record, DBREC_NewKeys(keys), buffer, key_number);
  DBREC_AddSkipUnusedFilter(record);
}

void DBPATH_Init(DBPATH* record, DATABASE* database, int key_number) {
  // The key widths 4 and 8 match what ExtractKey copies, and 13 is the length of a record with the
  // empty path.
  qv::hashed_record_init(record,
                         {DBKEY_New(database, HDB_KEY_PATH, 4, true, false),
                          DBKEY_New(database, HDB_KEY_PARENT, 8, true, false)},
                         HDB_PATH_FILE, DBPATH_SIZE, 13, key_number);
}

DBPATH* DBPATH_New(DATABASE* database, int key_number) {
  auto* record = new DBPATH;
  DBPATH_Init(record, database, key_number);
  return record;
}

ERRREC* DBPATH_EncodePath(PATH* path, std::uint8_t* buffer) {
  std::memset(buffer, 0, DBPATH_ENCODED_SIZE);
  // The path is cut into its components and put together again one by one in the loop. \ABC\de
  // becomes 3 A B C 2 d e 0.
  const int cuts = PATH_CutAll(path);
  std::size_t at = 0;
  bool fits = true;
  for (int i = 0; i < cuts; ++i) {
    const char* component = PATH_RestoreNext(path);
    // The loop runs through all cuts even after a component did not fit; leaving it early would
    // return a path that is still cut.
    if (!component || !fits) continue;
    const std::size_t n = std::strlen(component);
    // An empty component would write a zero length byte, which ends the encoded form.
    if (n == 0) continue;
    // The length byte counts towards the limit: with 1000 bytes used, a component of 22 characters
    // still fits (1023) and one of 23 does not.
    if (n > 255 || at + 1 + n > DBPATH_MAX_ENCODED) {
      fits = false;
      continue;
    }
    buffer[at++] = static_cast<std::uint8_t>(n);
    std::memcpy(buffer + at, component, n);
    at += n;
  }
  if (fits) return nullptr;
  std::memset(buffer, 0, DBPATH_ENCODED_SIZE);
  return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", path_text(path));
}

int DBPATH_DecodePath(PATH* path, const std::uint8_t* encoded) {
  // The former contents of the path are dropped. After a result of -1 it holds the components that
  // were appended before the bad one.
  PATH_SetRoot(path);
  return qv::dbpath_append_encoded(path, encoded);
}

int qv::dbpath_append_encoded(PATH* path, const std::uint8_t* encoded) {
  std::size_t i = 0;
  char component[256];
  while (i < DBPATH_MAX_ENCODED && encoded[i] != 0) {
    const std::size_t n = encoded[i];
    // Rejects a length byte that reaches past the encoded field before anything is copied.
    // component has room for the largest length, 255, and its zero.
    if (i + 1 + n > DBPATH_ENCODED_SIZE) return -1;
    std::memcpy(component, encoded + i + 1, n);
    component[n] = '\0';
    // A zero inside the component would shorten it, and a separator would split it in two, so the
    // path would no longer match the encoded form.
    if (std::strlen(component) != n || std::memchr(component, path->separator, n)) return -1;
    if (PATH_Append(path, component) != 0) return -1;
    i += n + 1;
  }
  return 0;
}

void qv::hash_upper_copy(const char* name, std::size_t limit, char* buffer) {
  upper_copy(name, limit, buffer);
}

ERRREC* DBPATH_FindOrAdd(DBPATH* record, PATH* path) {
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  // The root has no ancestors to look for and is stored with parent 0.
  if (PATH_IsRoot(path) || PATH_Depth(path) == 0) {
    if (ERRREC* chain = DBPATH_EncodePath(path, encoded)) return chain;
    record->SetParent(0);
    record->SetEncoded(encoded);
    return DBREC_AddHashed(record);
  }
  // The whole path must be encodable before anything is added.
  if (ERRREC* chain = DBPATH_EncodePath(path, encoded)) return chain;

  DATABASE* db = record->current->database;
  // A second record object does the walking, so the caller's record stays as it was until the
  // directory is stored. It shares the change handler, so its writes are reported in the same way.
  RecPtr owner(DBPATH_New(db, HDB_KEY_PATH));
  auto* ancestor = static_cast<DBPATH*>(owner.get());
  ancestor->changeHandler = record->changeHandler;
  ancestor->changeData = record->changeData;

  int cut = 0;
  ERRREC* chain = nullptr;
  bool found = false;
  // Walk up until a stored ancestor (or the root) is met.
  while (!found) {
    const bool at_root = PATH_IsRoot(path) || PATH_Depth(path) == 0;
    if (!at_root) {
      // For \A\B\C with only \A stored, C and B are cut and \A is found with cut = 2. The loop
      // below then adds \A\B and \A\B\C. The full path is not looked up here, since
      // DBREC_AddHashed finds it if it exists.
      PATH_CutLast(path, nullptr, 0);
      ++cut;
    }
    if ((chain = DBPATH_EncodePath(path, encoded)) != nullptr) break;
    DBREC_Release(ancestor);
    ancestor->SetEncoded(encoded);
    if ((chain = DBREC_HashLookup(ancestor, false, &found)) != nullptr || found) break;
    // Not even the root is stored. It is added here, so that the topmost directory has a parent
    // number to refer to.
    if (PATH_IsRoot(path) || PATH_Depth(path) == 0) {
      ancestor->SetParent(0);
      ancestor->SetEncoded(encoded);
      chain = DBREC_AddHashed(ancestor);
      found = chain == nullptr;
      break;
    }
  }
  while (!chain && cut > 0) {
    PATH_RestoreNext(path);
    --cut;
    // The parent's number must be read before the object is given the next path. Whether the
    // parent was found or just added, its slot number is in the current buffer at this point.
    const std::uint32_t parent = ancestor->GetIndex();
    if ((chain = DBPATH_EncodePath(path, encoded)) != nullptr) break;
    DBREC_Release(ancestor);
    ancestor->SetParent(parent);
    ancestor->SetEncoded(encoded);
    chain = DBREC_AddHashed(ancestor);
  }
  if (chain) {
    // cut counts the components still missing from the path, so restoring that many makes it whole
    // after a failure in either loop.
    PATH_Restore(path, cut);
    return chain;
  }
  record->SetIndex(ancestor->GetIndex());
  if (ancestor->stored->loaded && !ancestor->stored->locked) {
    // The second object has just read or written the directory's record:
    // take its image over rather than reading it once more.
    DBBUF_Copy(ancestor->stored, record->stored);
    DBBUF_Copy(record->stored, record->current);
    record->ExtractKey(record->currentKey, record->stored);
    return nullptr;
  }
  // Without an image that can be taken over, the directory's record is read by the slot number
  // just set.
  return DBREC_Search(record, DBKEY_Find, nullptr);
}

ERRREC* DBPATH_CheckParent(DBPATH* record, DBCHECK* report) {
  DATABASE* db = record->current->database;
  qv::PathPtr path(PATH_New(1024));
  if (db) PATH_SetNameSpace(path.get(), qv::hdb_name_space_of(db));
  // A path that cannot be decoded, or the root itself, has no parent to compare with and passes
  // without a report.
  if (DBPATH_DecodePath(path.get(), reinterpret_cast<const std::uint8_t*>(record->NamePtr())) !=
          0 ||
      PATH_IsRoot(path.get())) {
    return nullptr;
  }
  PATH_CutLast(path.get(), nullptr, 0);
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  if (ERRREC* chain = DBPATH_EncodePath(path.get(), encoded)) return chain;
  RecPtr owner(DBPATH_New(db, HDB_KEY_PATH));
  auto* parent = static_cast<DBPATH*>(owner.get());
  parent->changeHandler = record->changeHandler;
  parent->changeData = record->changeData;
  parent->SetEncoded(encoded);
  ERRREC* chain = DBREC_HashLocate(parent, false);
  // Plain absence is settled here: the not-found chain is freed and the parent is added together
  // with its missing ancestors. Any other error is returned as it is.
  if (is_not_found(chain)) {
    EH_Delete(chain);
    chain = DBPATH_FindOrAdd(parent, path.get());
    if (!chain) chain = DBCHECK_ReportMissingParent(report, path_text(path.get()).c_str());
  }
  // This also runs after the parent was added, as its new slot may differ from the number in the
  // record. The wrong number is reported before it is mended, and a chain from the report leaves
  // the record unchanged.
  if (!chain && parent->GetIndex() != record->GetParent()) {
    chain = DBCHECK_ReportWrongParent(report, parent);
    if (!chain) {
      record->SetParent(parent->GetIndex());
      chain = DBREC_Write(record);
    }
  }
  return chain;
}

// ---------------------------------------------------------------------------
// DBBACKUP_RULE

void DBBACKUP_RULE::TypeName(std::FILE* out) { std::fputs("DBBACKUP_RULE", out); }

void DBBACKUP_RULE::Dump(std::FILE* out) {
  const std::uint8_t* d = current->data;
  auto flag = [](std::uint8_t b) { return qv::FormatArg(b ? "TRUE" : "FALSE"); };
  qv::format_print(out,
                   "\n\n  Unused         :  %s\n  Rehashed       :  %s\n  Path index     :  %lu"
                   "\n  Name index     :  %lu\n  Inherited      :  %s\n  Wildcard       :  %s"
                   "\n  Checkpoint age :  %ld\n  Save age       :  %ld\n  Migrate age    :  %ld"
                   "\n  Is deletable   :  %s\n  Is default rule:  %s\n  Name           :  %s",
                   {{flag(d[0]), flag(d[1]), qv::FormatArg(qv::get_le32(d + 4)),
                     qv::FormatArg(qv::get_le32(d + 8)), flag(d[13]), flag(d[12]),
                     qv::FormatArg(static_cast<std::int32_t>(qv::get_le32(d + 16))),
                     qv::FormatArg(static_cast<std::int32_t>(qv::get_le32(d + 20))),
                     qv::FormatArg(static_cast<std::int32_t>(qv::get_le32(d + 24))), flag(d[28]),
                     flag(d[29]), qv::FormatArg(NamePtr())}});
}

void DBBACKUP_RULE::ExtractKey(DBKEY* key, const DBBUF* image) {
  // Path Index and Name Index lie side by side at offsets 4 and 8, so one copy of 8 bytes makes
  // the whole key.
  if (key->keyNumber == HDB_KEY_RULE) std::memcpy(key->data, image->data + 4, 8);
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

ERRREC* DBBACKUP_RULE::Check(DBCHECK* report, int* removed) {
  return DBREC_HashedCheck(this, report, removed);
}

void DBBACKUP_RULE::UpperName(char* buffer) { upper_copy(NamePtr(), 256, buffer); }
const char* DBBACKUP_RULE::NamePtr() {
  return reinterpret_cast<const char*>(current->data + DBBACKUP_RULE_NAME_OFFSET);
}
std::uint32_t DBBACKUP_RULE::GetIndex() { return qv::get_le32(current->data + 8); }
void DBBACKUP_RULE::SetIndex(std::uint32_t number) { qv::put_le32(current->data + 8, number); }
bool DBBACKUP_RULE::GetUnused() { return current->data[0] != 0; }
void DBBACKUP_RULE::SetUnused(bool flag) { current->data[0] = flag ? 1 : 0; }
bool DBBACKUP_RULE::GetRehashed() { return current->data[1] != 0; }
void DBBACKUP_RULE::SetRehashed(bool flag) { current->data[1] = flag ? 1 : 0; }
std::uint32_t DBBACKUP_RULE::GetPathIndex() { return qv::get_le32(current->data + 4); }
void DBBACKUP_RULE::SetPathIndex(std::uint32_t number) { qv::put_le32(current->data + 4, number); }
void DBBACKUP_RULE::SetName(const char* name) {
  char* d = reinterpret_cast<char*>(current->data + DBBACKUP_RULE_NAME_OFFSET);
  // Longer names are cut to 255 characters without an error. The name must not point into this
  // record's own name field, which is cleared before the copy. "*.TXT" gives length 30 + 5 + 1 =
  // 36.
  const std::size_t n = strnlen(name, DBBACKUP_RULE_NAME_SIZE - 1);
  std::memset(d, 0, DBBACKUP_RULE_NAME_SIZE);
  std::memcpy(d, name, n);
  current->length = static_cast<std::uint16_t>(DBBACKUP_RULE_NAME_OFFSET + n + 1);
}
void DBBACKUP_RULE::SetWildcard(bool flag) { current->data[12] = flag ? 1 : 0; }
void DBBACKUP_RULE::SetInherited(bool flag) { current->data[13] = flag ? 1 : 0; }
void DBBACKUP_RULE::SetAges(std::int32_t checkpoint, std::int32_t save, std::int32_t migrate) {
  qv::put_le32(current->data + 16, static_cast<std::uint32_t>(checkpoint));
  qv::put_le32(current->data + 20, static_cast<std::uint32_t>(save));
  qv::put_le32(current->data + 24, static_cast<std::uint32_t>(migrate));
}
void DBBACKUP_RULE::SetDeletable(bool flag) { current->data[28] = flag ? 1 : 0; }
void DBBACKUP_RULE::SetDefaultRule(bool flag) { current->data[29] = flag ? 1 : 0; }
bool DBBACKUP_RULE::GetWildcard() { return current->data[12] != 0; }
bool DBBACKUP_RULE::GetInherited() { return current->data[13] != 0; }
std::int16_t DBBACKUP_RULE::GetPrecedence() {
  return static_cast<std::int16_t>(qv::get_le16(current->data + 14));
}
std::int32_t DBBACKUP_RULE::GetCheckpointAge() {
  return static_cast<std::int32_t>(qv::get_le32(current->data + 16));
}
std::int32_t DBBACKUP_RULE::GetSaveAge() {
  return static_cast<std::int32_t>(qv::get_le32(current->data + 20));
}
std::int32_t DBBACKUP_RULE::GetMigrateAge() {
  return static_cast<std::int32_t>(qv::get_le32(current->data + 24));
}
bool DBBACKUP_RULE::GetDeletable() { return current->data[28] != 0; }
bool DBBACKUP_RULE::GetDefaultRule() { return current->data[29] != 0; }

void DBBACKUP_RULE_Init(DBBACKUP_RULE* record, DATABASE* database, int key_number) {
  qv::hashed_record_init(record, {DBKEY_New(database, HDB_KEY_RULE, 8, true, false)}, HDB_RULE_FILE,
                         DBBACKUP_RULE_SIZE, DBBACKUP_RULE_NAME_OFFSET + 1, key_number);
}

DBBACKUP_RULE* DBBACKUP_RULE_New(DATABASE* database, int key_number) {
  auto* record = new DBBACKUP_RULE;
  DBBACKUP_RULE_Init(record, database, key_number);
  return record;
}

void DBBACKUP_RULE_SetPrecedence(DBBACKUP_RULE* record) {
  // Depends on the Wildcard flag and the name, so both must be set first, and it has to be called
  // again after either changes.
  const std::uint16_t precedence =
      record->GetWildcard() ? STR_WildcardScore(record->NamePtr()) : std::uint16_t{256};
  qv::put_le16(record->current->data + 14, precedence);
}

ERRREC* DBBACKUP_RULE_AddForPath(DBBACKUP_RULE* record, PATH* path) {
  char name[DBBACKUP_RULE_NAME_SIZE];
  // The last component is the name of the rule and what remains is its directory.
  if (!PATH_CutLast(path, name, sizeof name)) {
    return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", path_text(path));
  }
  RecPtr owner(DBPATH_New(record->current->database, HDB_KEY_PATH));
  auto* directory = static_cast<DBPATH*>(owner.get());
  directory->changeHandler = record->changeHandler;
  directory->changeData = record->changeData;
  ERRREC* chain = DBPATH_FindOrAdd(directory, path);
  // The name is put back before the chain is looked at, so the path is whole after success and
  // failure alike.
  PATH_RestoreNext(path);
  if (chain) return chain;

  record->SetName(name);
  // The directory's number is part of the key the rule is searched by, so it must be in place
  // before DBREC_AddHashed; the same name may occur in many directories.
  record->SetPathIndex(directory->GetIndex());
  DBBACKUP_RULE_SetPrecedence(record);
  // Saves bytes 16 to 29: three ages of 4 bytes and the two flags, 14 in all. If the rule exists
  // already, the add replaces them with the stored values.
  std::uint8_t kept[14];
  std::memcpy(kept, record->current->data + 16, sizeof kept);
  if ((chain = DBREC_AddHashed(record)) != nullptr) return chain;
  // A new rule was written with these bytes and needs no second write. An existing one is
  // rewritten when its ages or flags differ; its bytes 12 to 15 keep their stored values.
  if (std::memcmp(record->current->data + 16, kept, sizeof kept) != 0) {
    std::memcpy(record->current->data + 16, kept, sizeof kept);
    chain = DBREC_Write(record);
  }
  return chain;
}
