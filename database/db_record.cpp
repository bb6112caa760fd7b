/*
 * Finds, scans, writes and deletes database records together with their index entries. A record
 * has two images: current, which the caller fills or edits, and stored, the image last read or
 * written, against which changes are measured. A search builds the selected key from current,
 * reads the record it refers to into stored, copies that to current and applies the filters. Index
 * entries that refer to no valid record are removed on the way and reported through the change
 * handler. A write stores the data first and the keys second, and when either fails it puts the
 * earlier state back.
 */
#include "database/db_record.h"

#include <cstring>

#include "database/db_path.h"
#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"

namespace {

qv::DbReport g_report = nullptr;

// Bad arguments of a scan: mode, count.
constexpr std::uint32_t kBadScan = DB_MODULE << 16 | 97;

// Looks at the head of the chain only, so a DB-1 further down, behind another error, does not
// count as a plain miss.
bool first_is(const ERRREC* chain, std::uint32_t code) { return chain && chain->code == code; }

// Compares the K key bytes and leaves out the position suffix, so equal values that refer to
// different records count as the same.
bool same_value(const DBKEY* a, const DBKEY* b) {
  return a->keyLength == b->keyLength && std::memcmp(a->data, b->data, a->keyLength) == 0;
}

// A key that is never stored (all zero, without Write Zeros).
bool never_stored(const DBKEY* key) { return !key->writeZeros && DBKEY_IsZero(key); }

// A DB-61 record: a key that referred to no valid record has been removed.
ERRREC* repaired(const DBKEY* key) {
  return EH_New(DB_ERR_KEY_REPAIRED, EH_NewExtraData(key->data, key->keyLength), nullptr);
}

// Hands a chain to the record-changed handler (it takes the chain over);
// without a handler the chain is dropped.
ERRREC* tell_handler(DBREC* record, ERRREC* chain, DBKEY* key) {
  if (!record->changeHandler) {
    EH_Delete(chain);
    return nullptr;
  }
  return record->changeHandler(record->changeData, chain, record, key);
}

// A fresh buffer of the stored image's file and size, for reading a record
// without touching either image.
DBBUF* scratch_image(const DBREC* record) {
  const DBBUF* s = record->stored;
  return DBBUF_New(s->database, s->variable, s->fileNumber, s->capacity);
}

// Whether the entry of a key value at a position is in its index.
ERRREC* entry_present(const DBKEY* key, bool* present) {
  *present = false;
  // DBKEY_Add stores nothing for such a key, so it counts as absent without asking the engine.
  if (never_stored(key)) return nullptr;
  return qv::dbkey_has_entry(key, present);
}

// After a key update failed with CT-2: when the entry in the way refers to no
// valid record it is removed, the handler is told, and the update is tried
// once more for that key.
ERRREC* clear_stale_duplicate(DBREC* record, DBKEY* key, ERRREC* failure) {
  // The lookup runs on a clone because it replaces the position with that of the entry in the way,
  // while the key must keep referring to the record being written.
  record->ExtractKey(key, record->current);
  DBKEY* probe = DBKEY_Clone(key);
  bool stale = false;
  if (ERRREC* err = DBKEY_Find(probe)) {
    EH_Delete(err);
  } else {
    DBBUF* image = scratch_image(record);
    ERRREC* read = DBBUF_Read(image, probe->position);
    // No read error means that the entry belongs to a living record: the duplicate is real and the
    // first failure is returned.
    stale = read && DB_IsStaleKeyError(read);
    EH_Delete(read);
    DBBUF_Free(image);
  }
  if (stale) {
    if (ERRREC* err = qv::dbkey_remove_at(probe)) {
      EH_Delete(err);
      stale = false;
    }
  }
  if (!stale) {
    DBKEY_Free(probe);
    return failure;
  }
  // Whatever the handler returns is dropped here, so it cannot stop a write as it can stop a
  // search.
  EH_Delete(tell_handler(record, repaired(probe), key));
  DBKEY_Free(probe);
  EH_Delete(failure);
  // The default update may already have deleted the old value in the first try. Running it again
  // does no harm, since DBKEY_Delete accepts a key that is not there.
  return record->UpdateKeys(key);
}

// Runs UpdateKeys for every key in order; *failed is the index of the key
// that failed.
ERRREC* update_keys(DBREC* record, int* failed) {
  for (int i = 0; record->keys && record->keys[i]; ++i) {
    DBKEY* key = record->keys[i];
    ERRREC* err = record->UpdateKeys(key);
    if (err && EH_Contains(err, qv::db_ct_code(CT_KEY_EXISTS))) {
      err = clear_stale_duplicate(record, key, err);
    }
    if (err) {
      *failed = i;
      return err;
    }
  }
  return nullptr;
}

// Puts back the index entries of keys 0 to last after a failed write: the
// entry of the current value goes, the entry of the stored value (a rewrite)
// comes back.
ERRREC* undo_keys(DBREC* record, int last, bool rewrite) {
  // The failed key is undone too, because its old entry may have gone before adding the new one
  // failed. With a failure at key 1 of 0 to 2, keys 1 and 0 are put back and key 2 was never
  // touched. Errors are collected and the loop goes on, so one failure does not leave the
  // remaining keys undone.
  ERRREC* chain = nullptr;
  for (int i = last; i >= 0; --i) {
    DBKEY* now = DBKEY_Clone(record->keys[i]);
    DBKEY* old = DBKEY_Clone(record->keys[i]);
    record->ExtractKey(now, record->current);
    now->position = record->current->position;
    if (rewrite) record->ExtractKey(old, record->stored);
    // A rewrite that keeps the key value leaves its entry alone, so there is nothing to put back.
    if (!rewrite || !same_value(now, old)) {
      bool present = false;
      ERRREC* err = entry_present(now, &present);
      // The new entry may never have been added, so its presence is checked before it is removed.
      if (!err && present) err = qv::dbkey_remove_at(now);
      EH_Append(&chain, err);
      if (rewrite) {
        err = entry_present(old, &present);
        if (!err && !present && !never_stored(old)) {
          // DBKEY_Add does nothing while this flag is set, and the clone may have brought it
          // along.
          old->isInDb = false;
          err = DBKEY_Add(old);
        }
        EH_Append(&chain, err);
      }
    }
    DBKEY_Free(now);
    DBKEY_Free(old);
  }
  return chain;
}

// Writes the stored image back over a rewritten record.
ERRREC* restore_data(DBREC* record) {
  // Works on a copy so that the stored image and its flags stay as they are for the caller's
  // further undo steps.
  DBBUF* copy = scratch_image(record);
  DBBUF_Copy(record->stored, copy);
  copy->locked = false;
  copy->loaded = true;
  ERRREC* err = DBBUF_Write(copy);
  DBBUF_Free(copy);
  return err;
}

// The failure, followed (when putting back failed too) by DB-96 and the
// errors of the undo.
ERRREC* with_undo(DBREC* record, ERRREC* failure, ERRREC* undo) {
  // The original failure stays at the head of the chain, where callers look for the cause.
  if (!undo) return failure;
  const DBBUF* b = record->current;
  const std::string dir = b->database ? qv::db_path_text(b->database->directory) : "";
  const char* name = b->database && b->database->name ? b->database->name : "";
  EH_Append(&failure, EH_New(DB_ERR_NOT_RESTORED, nullptr, "%lu%hu%s%s", b->position,
                             static_cast<std::uint16_t>(DBBUF_FileNumber(b)), name, dir.c_str()));
  EH_Append(&failure, undo);
  return failure;
}

}  // namespace

namespace qv {

// Returns the previous hook so that a caller can put it back later.
DbReport db_set_report_hook(DbReport report) {
  DbReport old = g_report;
  g_report = report;
  return old;
}

// Takes the chain over: the hook becomes its owner, or it is freed here when no hook is set.
void db_report(ERRREC* chain) {
  if (!chain) return;
  if (g_report) {
    g_report(chain);
  } else {
    EH_Delete(chain);
  }
}

std::string dbrec_type_name(DBREC* record) {
  return dbrec_capture([record](std::FILE* out) { record->TypeName(out); });
}

}  // namespace qv

DBREC::~DBREC() { DBREC_Destroy(this); }

ERRREC* DBREC::UpdateKeys(DBKEY* key) { return DBREC_UpdateKeyPattern(this, key); }

// Decides whether an index entry may be deleted, so an I/O failure outweighs a sign of a bad
// position: a chain holding both CT_SHORT_READ and CT_NOT_A_RECORD gives false. Codes in neither
// list give false as well, except that of a deleted record.
bool DB_IsStaleKeyError(const ERRREC* chain) {
  // A failure to read or write the file says nothing about the position.
  for (int io : {CT_SEEK_FAILED, CT_SHORT_READ, CT_SHORT_WRITE, CT_REOPEN_FAILED, CT_NOT_OPEN,
                 CT_BAD_FILE_NUMBER, CT_OPEN_FAILED}) {
    if (EH_Contains(chain, qv::db_ct_code(io))) return false;
  }
  for (int stale : {CT_POSITION_ZERO, CT_POSITION_PAST_END, CT_BAD_BLOCK_MARKER, CT_NOT_A_RECORD,
                    CT_NOT_ON_BOUNDARY}) {
    if (EH_Contains(chain, qv::db_ct_code(stale))) return true;
  }
  return EH_Contains(chain, DB_ERR_DELETED_RECORD);
}

// One slot more than the keys holds the null that ends the list; two keys take three pointers.
// DBREC_Destroy later frees the keys and the array.
DBKEY** DBREC_NewKeys(std::initializer_list<DBKEY*> keys) {
  auto** array = static_cast<DBKEY**>(MEM_Alloc((keys.size() + 1) * sizeof(DBKEY*)));
  std::size_t i = 0;
  for (DBKEY* key : keys) array[i++] = key;
  array[i] = nullptr;
  return array;
}

// The record takes over the key list and the buffer. The stored image is cloned after the lock
// mode is cleared. The key is selected last because the selection searches the list; an unknown
// number is reported and leaves no key selected, and a search then fails with DB_ERR_NO_KEY.
void DBREC_Init(DBREC* record, DBKEY** keys, DBBUF* buffer, int key_number) {
  record->currentKey = nullptr;
  record->keys = keys;
  record->current = buffer;
  buffer->lockMode = 0;
  record->stored = DBBUF_Clone(buffer);
  record->stored->lockMode = 0;
  record->filters = nullptr;
  record->changeHandler = DBREC_DefaultChangeHandler;
  record->changeData = nullptr;
  record->reverse = false;
  DBREC_SelectKey(record, key_number);
}

// Freed pointers are set to null because DBREC_Free calls this and the destructor then runs it a
// second time.
void DBREC_Destroy(DBREC* record) {
  record->currentKey = nullptr;
  DBBUF_Free(record->current);
  record->current = nullptr;
  DBBUF_Free(record->stored);
  record->stored = nullptr;
  if (record->keys) {
    for (DBKEY** k = record->keys; *k; ++k) DBKEY_Free(*k);
    MEM_Free(record->keys);
    record->keys = nullptr;
  }
  DBREC_ClearFilters(record);
}

void DBREC_Free(DBREC* record) {
  if (!record) return;
  DBREC_Destroy(record);
  delete record;
}

DBREC* DBREC_Clone(const DBREC* record) {
  DBREC* copy = record->NewInstance();
  std::size_t n = 0;
  while (record->keys && record->keys[n]) ++n;
  copy->keys = static_cast<DBKEY**>(MEM_Alloc((n + 1) * sizeof(DBKEY*)));
  for (std::size_t i = 0; i < n; ++i) {
    copy->keys[i] = DBKEY_Clone(record->keys[i]);
    // The selection must point at the clone's own key, since the original's keys end with the
    // original.
    if (record->keys[i] == record->currentKey) copy->currentKey = copy->keys[i];
  }
  copy->keys[n] = nullptr;
  // The clone holds no record lock of its own.
  copy->current = DBBUF_Clone(record->current);
  copy->current->locked = false;
  copy->stored = DBBUF_Clone(record->stored);
  copy->stored->locked = false;
  copy->reverse = record->reverse;
  // Appending through the tail pointer keeps the filters in their existing order.
  DBFILTER** tail = &copy->filters;
  for (const DBFILTER* f = record->filters; f; f = f->next) {
    *tail = DBFILTER_New(f->priority, f->predicate, f->criteria, f->length);
    tail = &(*tail)->next;
  }
  // The clone does not even get the default handler, so repairs made while searching with it go
  // unreported until one is set.
  copy->changeHandler = nullptr;
  copy->changeData = nullptr;
  return copy;
}

DBKEY* DBREC_Key(const DBREC* record, int key_number) {
  for (DBKEY** k = record->keys; k && *k; ++k) {
    if ((*k)->keyNumber == key_number) return *k;
  }
  return nullptr;
}

// Returns the number selected before, or 0 when there was none. An unknown number is reported and
// changes nothing, and the return value does not show it.
int DBREC_SelectKey(DBREC* record, int key_number) {
  const int previous = record->currentKey ? record->currentKey->keyNumber : 0;
  DBKEY* key = DBREC_Key(record, key_number);
  if (!key) {
    qv::db_report(EH_New(DB_ERR_NO_KEY, nullptr, "%hu", static_cast<std::uint16_t>(key_number)));
    return previous;
  }
  record->currentKey = key;
  return previous;
}

void DBREC_Release(DBREC* record) {
  DBBUF_Release(record->current);
  DBBUF_Release(record->stored);
}

// Returning null lets the search go on after a repair; a chain returned by a handler ends it.
ERRREC* DBREC_DefaultChangeHandler(void*, ERRREC* chain, DBREC*, DBKEY*) {
  qv::db_report(chain);
  return nullptr;
}

namespace {

// DBREC_Search; with found, the first step is DBKEY_Lookup and a miss sets
// *found false instead of making a record.
ERRREC* search(DBREC* record, DBKEY_STEP first, DBKEY_STEP next, bool* found) {
  DBKEY* key = record->currentKey;
  if (!key) return EH_New(DB_ERR_NO_KEY, nullptr, "%hu", std::uint16_t{0});
  if (found) *found = true;
  // The key value comes from the current image, so the caller fills the key fields there before an
  // exact search or a step.
  record->ExtractKey(key, record->current);
  const auto start = [&]() -> ERRREC* { return found ? DBKEY_Lookup(key, found) : first(key); };
  const auto missed = [&]() -> ERRREC* {
    if (!found) return qv::dbkey_record(key, DB_ERR_NOT_FOUND);
    *found = false;
    return nullptr;
  };
  ERRREC* chain = start();
  while (!chain && (!found || *found)) {
    // Reading goes into the stored image first, so a failed read leaves the current image as the
    // caller filled it.
    chain = DBBUF_Read(record->stored, key->position);
    if (chain && DB_IsStaleKeyError(chain)) {
      // Exactly this entry goes: its value and the position it refers to.
      DBKEY* entry = DBKEY_Clone(key);
      ERRREC* removal = qv::dbkey_remove_at(entry);
      DBKEY_Free(entry);
      if (!removal) {
        EH_Append(&chain, repaired(key));
        // The handler owns the chain from here on, so it must not be used again before start()
        // replaces it.
        if (ERRREC* stop = tell_handler(record, chain, key)) return stop;
        // The first step is repeated from the cursor's present key: DBKEY_Find meets the next
        // duplicate or a miss, and DBKEY_Next moves past the removed value.
        chain = start();
        continue;
      }
      if (EH_Contains(removal, qv::db_ct_code(CT_SHORT_WRITE)) ||
          EH_Contains(removal, qv::db_ct_code(CT_KEY_OTHER_RECORD)) ||
          EH_Contains(removal, qv::db_ct_code(CT_KEY_NOT_FOUND))) {
        // The index cannot be written here (no lock), or the entry changed
        // meanwhile: leave it and go on past it.
        EH_Delete(removal);
        EH_Delete(chain);
        // Without a next step an exact search cannot go past the entry, so it counts as a miss and
        // the loop ends with that answer.
        chain = next ? next(key) : missed();
        if (!next) break;
        continue;
      }
      // Any other removal failure joins the read error, and the search ends just below with both.
      EH_Append(&chain, removal);
    }
    if (chain) {
      DBBUF_Release(record->current);
      return chain;
    }
    // The filters run after this copy, so a record they reject has already replaced the current
    // image.
    DBBUF_Copy(record->stored, record->current);
    if (DBREC_PassesFilters(record)) return nullptr;
    // An exact search that finds a filtered record answers as if the value were absent.
    if (!next) return missed();
    chain = next(key);
  }
  return chain;
}

}  // namespace

ERRREC* DBREC_Search(DBREC* record, DBKEY_STEP first, DBKEY_STEP next) {
  return search(record, first, next, nullptr);
}

ERRREC* DBREC_Lookup(DBREC* record, bool* found) {
  *found = false;
  // A miss covers an absent value, a record the filters reject and an entry left without a valid
  // record. None of them makes an error; other failures are still returned.
  return search(record, DBKEY_Find, nullptr, found);
}

ERRREC* DBREC_ForEach(DBREC* record, int mode, DBREC_VISITOR visitor, int count, ...) {
  const bool with_stop = mode == DBREC_FROM_FIRST_STOP || mode == DBREC_FROM_CURRENT_STOP;
  // The two stop modes need at least one argument, as the first one is the address of the stop
  // flag.
  if (mode < 0 || mode > 3 || count < (with_stop ? 1 : 0) || count > DBREC_MAX_ARGUMENTS ||
      !visitor) {
    return EH_New(kBadScan, nullptr, "%d%d", mode, count);
  }
  void* args[DBREC_MAX_ARGUMENTS] = {};
  va_list list;
  va_start(list, count);
  // Each extra argument must be a pointer, because it is read as void*; an integer passed directly
  // would be undefined behaviour.
  for (int i = 0; i < count; ++i) args[i] = va_arg(list, void*);
  va_end(list);
  int own_stop = 0;
  int* stop = with_stop ? static_cast<int*>(args[0]) : &own_stop;
  if (!stop) return EH_New(kBadScan, nullptr, "%d%d", mode, count);

  const DBKEY_STEP step = record->reverse ? DBKEY_Prev : DBKEY_Next;
  DBBUF* save = scratch_image(record);
  ERRREC* chain = nullptr;
  if (mode == DBREC_FROM_FIRST || mode == DBREC_FROM_FIRST_STOP) {
    chain = DBREC_Search(record, record->reverse ? DBKEY_Last : DBKEY_First, step);
  } else {
    // The scan begins at the record of the current key value if it exists and passes the filters.
    // Otherwise it begins at the neighbour in scan direction: with keys 10 and 30 and a current
    // value of 20, a forward scan begins at 30 and a reverse one at 10.
    chain = DBREC_Search(record, DBKEY_Find, nullptr);
    if (first_is(chain, DB_ERR_NOT_FOUND)) {
      EH_Delete(chain);
      chain = DBREC_Search(record, step, step);
    }
  }
  *stop = 0;
  bool from_visitor = false;
  while (!chain && !*stop) {
    // The next step builds its key from the current image, so the image and the selected key are
    // saved and put back. The visitor may change or search with the record without derailing the
    // scan, but its edits to the image do not last.
    DBBUF_Copy(record->current, save);
    DBKEY* selected = record->currentKey;
    chain = visitor(record, args);
    DBBUF_Copy(save, record->current);
    record->currentKey = selected;
    if (chain) {
      // Keeps a DB-1 returned by the visitor apart from the DB-1 that marks the end of the scan;
      // only the latter turns into success.
      from_visitor = true;
      break;
    }
    if (!*stop) chain = DBREC_Search(record, step, step);
  }
  if (!from_visitor && first_is(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    chain = nullptr;
  }
  // The copies may have brought a lock mark with them, but the buffer holds no lock of its own.
  save->locked = false;
  DBBUF_Free(save);
  return chain;
}

ERRREC* DBREC_UpdateKeyPattern(DBREC* record, DBKEY* key) {
  // A loaded stored image means a rewrite. If a record at position 40 changes its key from A to B,
  // the entry A is deleted and B is added with position 40. An equal value returns early, as its
  // entry already refers to this record.
  if (record->stored->loaded) {
    DBKEY* now = DBKEY_Clone(key);
    record->ExtractKey(now, record->current);
    record->ExtractKey(key, record->stored);
    const bool unchanged = same_value(now, key);
    DBKEY_Free(now);
    if (unchanged) return nullptr;
    if (ERRREC* err = DBKEY_Delete(key)) return err;
  }
  record->ExtractKey(key, record->current);
  key->position = record->current->position;
  // The key now holds a new value; with the flag still set, DBKEY_Add would do nothing.
  key->isInDb = false;
  return DBKEY_Add(key);
}

// Stops at the first failure and leaves the keys before it changed; DBREC_Write is the one that
// undoes them.
ERRREC* DBREC_UpdateKeys(DBREC* record) {
  int failed = -1;
  return update_keys(record, &failed);
}

ERRREC* DBREC_Write(DBREC* record) {
  DBBUF* current = record->current;
  DBBUF* stored = record->stored;
  // The stored image decides between rewriting its position and adding a new record, whatever
  // flags the caller left in current. The data goes before the keys because a new record gets its
  // position from the write, and the index entries need it.
  const bool rewrite = stored->loaded;
  current->loaded = rewrite;
  current->position = rewrite ? stored->position : 0;
  if (ERRREC* failure = DBBUF_Write(current)) {
    ERRREC* undo = nullptr;
    if (rewrite) {
      // The failed write may have replaced part of the old record, so the stored image is written
      // back.
      undo = restore_data(record);
      current->loaded = true;
      current->position = stored->position;
    } else if (current->position != 0) {
      undo = DBBUF_Delete(current);  // the position it allocated
      current->position = 0;
    }
    return with_undo(record, failure, undo);
  }
  int failed = -1;
  ERRREC* failure = update_keys(record, &failed);
  if (!failure) {
    // From here on the stored image is what the file holds, and the next write measures its key
    // changes against it.
    DBBUF_Copy(current, stored);
    return nullptr;
  }
  // The keys are undone before the data, because removing the new entries needs the position that
  // is cleared below for an added record.
  ERRREC* undo = undo_keys(record, failed, rewrite);
  if (rewrite) {
    EH_Append(&undo, restore_data(record));
    current->loaded = true;
  } else {
    EH_Append(&undo, DBBUF_Delete(current));
    current->position = 0;
    current->loaded = false;
  }
  return with_undo(record, failure, undo);
}

ERRREC* DBREC_Delete(DBREC* record) {
  // When the stored image is not loaded or differs from current, the record is first looked up by
  // the selected key. If none is found there is nothing to delete, and that is success.
  if (!record->stored->loaded || DBBUF_Differs(record->stored, record->current)) {
    if (ERRREC* err = DBREC_Search(record, DBKEY_Find, nullptr)) {
      if (!first_is(err, DB_ERR_NOT_FOUND)) return err;
      EH_Delete(err);
      return nullptr;
    }
  }
  ERRREC* chain = nullptr;
  for (DBKEY** k = record->keys; k && *k; ++k) {
    // The index holds the values of the stored image, so the keys to delete are built from it.
    record->ExtractKey(*k, record->stored);
    EH_Append(&chain, DBKEY_Delete(*k));
  }
  // The record is deleted even when some of its keys could not be, and the errors of both are
  // returned together.
  EH_Append(&chain, DBBUF_Delete(record->stored));
  record->current->loaded = record->stored->loaded;
  return chain;
}

// Copies the criteria, so the caller keeps its own block. Null criteria or a zero length give a
// node without any. DBREC_ClearFilters frees the copy with the node.
DBFILTER* DBFILTER_New(std::uint8_t priority, DBFILTER_PREDICATE predicate, const void* criteria,
                       std::uint16_t length) {
  auto* node = static_cast<DBFILTER*>(MEM_Alloc(sizeof(DBFILTER)));
  node->predicate = predicate;
  node->criteria = nullptr;
  node->length = 0;
  if (criteria && length) {
    node->criteria = MEM_Alloc(length);
    std::memcpy(node->criteria, criteria, length);
    node->length = length;
  }
  node->next = nullptr;
  node->priority = priority;
  return node;
}

// Keeps the list in falling priority and takes the node over: adding 7 to 9, 5, 2 gives 9, 7, 5,
// 2. Equal priorities do not keep their order of arrival: adding 5c to 5a, 5b gives 5a, 5c, 5b.
void DBREC_AddFilter(DBREC* record, DBFILTER* node) {
  if (!node) return;
  DBFILTER* head = record->filters;
  if (!head || head->priority < node->priority) {
    node->next = head;
    record->filters = node;
    return;
  }
  DBFILTER* before = head;
  while (before->next && before->next->priority > node->priority) before = before->next;
  node->next = before->next;
  before->next = node;
}

void DBREC_ClearFilters(DBREC* record) {
  DBFILTER* f = record->filters;
  while (f) {
    // The link is read before the node that holds it is freed.
    DBFILTER* next = f->next;
    MEM_Free(f->criteria);
    MEM_Free(f);
    f = next;
  }
  record->filters = nullptr;
}

// The first rejection ends the test, so filters of higher priority spare the later ones. An empty
// list and a node without a predicate let the record pass.
bool DBREC_PassesFilters(DBREC* record) {
  for (DBFILTER* f = record->filters; f; f = f->next) {
    if (f->predicate && !f->predicate(record, f->criteria)) return false;
  }
  return true;
}

namespace qv {

// A field filled to its full width needs no ending zero: in a width of 4, "AB" followed by zeros
// gives "AB", and "ABCD" gives all four characters.
std::string record_text(const std::uint8_t* record, std::size_t offset, std::size_t width) {
  const char* p = reinterpret_cast<const char*>(record + offset);
  return std::string(p, strnlen(p, width));
}

void put_record_text(std::uint8_t* record, std::size_t offset, std::size_t width,
                     const char* text) {
  // Clearing the whole field removes the rest of a longer earlier text, and a null text leaves the
  // field empty.
  std::memset(record + offset, 0, width);
  // One byte is kept for the ending zero, so "ABCD" in a width of 4 is stored as "ABC". The width
  // must be at least 1, or width - 1 wraps to a huge length.
  if (text) std::memcpy(record + offset, text, strnlen(text, width - 1));
}

}  // namespace qv
