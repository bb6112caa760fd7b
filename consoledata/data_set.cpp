/*
 * Keeps the history of a data set as two singly linked chains in the history file, one of saves
 * and one of checkpoints, with the newest entry at the head. The data set record holds each
 * chain's head position and modification time. New versions are prepended by writing the entry
 * first and the record second, so callers set the record's other fields beforehand. The check
 * walks a chain against the sessions of the System Control Database, unlinks entries whose session
 * is gone, cuts broken links and recomputes time and rotation bits. A merged walk hands the
 * entries of both chains to a callback by descending time.
 */
#include "consoledata/data_set.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "consoledata/console_records.h"
#include "database/db_buffer.h"
#include "database/db_check.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"

namespace {

namespace f = dbdata_set;
namespace h = dbhistory;
using qv::get_le16;
using qv::get_le32;
using qv::put_le16;
using qv::put_le32;

// Process-wide callback that DBDATA_SET_Check hands to both chain checks. Null means that no
// sessions are marked.
DBDATA_SET_SESSION_MARK g_mark = nullptr;
void* g_mark_argument = nullptr;

struct BufDeleter {
  void operator()(DBBUF* b) const { DBBUF_Free(b); }
};
using BufPtr = std::unique_ptr<DBBUF, BufDeleter>;

std::uint32_t now() { return static_cast<std::uint32_t>(qv::wall_seconds()); }

// An unread buffer for one history entry. Its loaded flag is how the walks below tell "no entry
// yet" from an entry they can write back.
BufPtr history_buffer(DBREC* record) {
  return BufPtr(DBBUF_New(record->current->database, 0, HDB_HISTORY_FILE, h::kSize));
}

// The path for messages. When the directory cannot be found or the path cannot be built, the error
// is dropped and the bare name serves instead, so that reporting a problem does not fail on a
// second one.
std::string full_path(DBDATA_SET* record) {
  qv::PathPtr path(PATH_New(1024));
  PATH_SetNameSpace(path.get(), qv::hdb_name_space_of(record->current->database));
  if (ERRREC* err = DBDATA_SET_SetPathName(record, path.get())) {
    EH_Delete(err);
    return record->NamePtr();
  }
  const char* text = PATH_GetPathText(path.get());
  return text ? text : "";
}

// The session an entry names, from the current System Control Database:
// found (with its rotation bit) or not.
ERRREC* find_session(const std::uint8_t* entry, bool* found, std::uint32_t* rotation_bit) {
  *found = false;
  CDB* cdb = CDB_GetCurrent();
  if (!cdb) return EH_New(DB_ERR_NO_INSTALLATION, nullptr, "%s", "File History Database");
  qv::CdbRecordPtr session(DBSESSION_New(cdb, CDB_KEY_SESSION));
  std::uint8_t* s = session->current->data;
  // The entry's media id field can hold bits beyond the id itself, so they are masked off before
  // the search.
  put_le16(s + dbsession::kMediaId, get_le16(entry + h::kMediaId) & h::kMediaMask);
  put_le16(s + dbsession::kId, get_le16(entry + h::kSession));
  ERRREC* err = DBREC_Search(session.get(), DBKEY_Find, qv::cdb_no_next);
  // A missing session is an answer, with found left false. Other errors are passed on, because
  // treating them as "gone" would make the caller delete good history.
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    return nullptr;
  }
  if (err) return err;
  *found = true;
  *rotation_bit = get_le32(s + dbsession::kRotationBit);
  return nullptr;
}

// The walk of one chain (see the header): what it keeps between entries.
struct Walk {
  DBDATA_SET* record;
  DBDATA_SET_SESSION_MARK mark;
  void* argument;
  bool saves;
  // The later of the two chains' head times. Only sessions of entries with exactly this time
  // contribute rotation bits.
  std::uint32_t newest;
  BufPtr kept;  // the previous kept entry (loaded) or not loaded
  // Working copies of the record's head and time fields. DBDATA_SET_CheckHistory stores them after
  // the walk has succeeded.
  std::uint32_t head;
  std::uint32_t mod_time;
  // The bits of the matching sessions, joined with OR.
  std::uint32_t rotation = 0;
  bool changed = false;
  bool any_kept = false;
};

// Takes an entry out of the chain: the kept entry before it, or the head,
// links past it.
ERRREC* unlink(Walk* w, DBBUF* entry) {
  // The link is taken before the delete, as it is needed once the entry is gone. In a chain 10,
  // 20, 30, removing 20 after 10 was kept makes 10 link to 30; removing 10 with nothing kept yet
  // makes 20 the head.
  const std::uint32_t next = get_le32(entry->data + h::kNext);
  if (ERRREC* err = DBBUF_Delete(entry)) return err;
  if (w->kept->loaded) {
    put_le32(w->kept->data + h::kNext, next);
    return DBBUF_Write(w->kept.get());
  }
  w->head = next;
  w->changed = true;
  return nullptr;
}

// Decides whether one entry stays. Empty entries name no session and are not looked up; of a run
// of them only the first, newest one stays. Since the comparison is with the last kept entry, two
// empty ones also merge when the entry between them was removed.
ERRREC* step(Walk* w, DBBUF* entry) {
  const std::uint8_t* e = entry->data;
  bool remove = false;
  if (qv::dbhistory_is_empty(e)) {
    remove = w->kept->loaded && qv::dbhistory_is_empty(w->kept->data);
  } else {
    bool found = false;
    std::uint32_t bit = 0;
    if (ERRREC* err = find_session(e, &found, &bit)) return err;
    if (!found) {
      remove = true;
    } else {
      // Only sessions that exist and are still named by an entry are reported to the callback; its
      // error ends the walk.
      if (w->mark) {
        if (ERRREC* err = w->mark(w->argument, get_le16(e + h::kSession))) return err;
      }
      if (get_le32(e + h::kTime) == w->newest) w->rotation |= bit;
    }
  }
  // Until an entry is kept, the time follows the entry at hand, so it ends up as that of the first
  // kept entry. Removed entries at times 300 and 200 before a kept one at 100 leave 100.
  if (!w->any_kept && get_le32(e + h::kTime) != w->mod_time) {
    w->mod_time = get_le32(e + h::kTime);
    w->changed = true;
  }
  if (remove) return unlink(w, entry);
  w->any_kept = true;
  // A full copy is needed because the walk reads the next entry into the same buffer. The copy
  // must also carry position and loaded flag, since unlink and cut write it back in place.
  DBBUF_Copy(entry, w->kept.get());
  return nullptr;
}

// Cuts the chain where its link names a position without a record.
ERRREC* cut(Walk* w) {
  // The report comes before the change, so an error from the handler leaves the chain as it was.
  if (ERRREC* err = DBDATA_SET_ReportBroken(w->record)) return err;
  if (w->kept->loaded) {
    put_le32(w->kept->data + h::kNext, 0);
    return DBBUF_Write(w->kept.get());
  }
  w->head = 0;
  w->changed = true;
  return nullptr;
}

ERRREC* walk(Walk* w) {
  BufPtr entry = history_buffer(w->record);
  std::uint32_t position = w->head;
  // A damaged chain may lead back into itself: a position met again is a
  // broken link like one that holds no record.
  std::set<std::uint32_t> seen;
  while (position != 0) {
    // For links 10, 20, 10 the second 10 is already in the set, and the link of 20 becomes 0.
    // Without this the loop would not end.
    if (!seen.insert(position).second) return cut(w);
    ERRREC* err = DBBUF_Read(entry.get(), position);
    if (err && DB_IsStaleKeyError(err)) {
      EH_Delete(err);
      return cut(w);
    }
    if (err) return err;
    // Taken before the step, which may delete the entry.
    position = get_le32(entry->data + h::kNext);
    if ((err = step(w, entry.get())) != nullptr) return err;
  }
  return nullptr;
}

// Reads a chain's head; a head that names no record clears the chain's
// fields (and the data set is rewritten).
ERRREC* read_head(DBDATA_SET* record, std::size_t head_field, std::size_t time_field,
                  std::uint32_t* time) {
  std::uint8_t* d = record->current->data;
  const std::uint32_t position = get_le32(d + head_field);
  // An empty chain leaves the caller's time as it was set, 0 in DBDATA_SET_CheckHistory.
  if (position == 0) return nullptr;
  BufPtr entry = history_buffer(record);
  ERRREC* err = DBBUF_Read(entry.get(), position);
  if (err && DB_IsStaleKeyError(err)) {
    EH_Delete(err);
    if ((err = DBDATA_SET_ReportBroken(record)) != nullptr) return err;
    put_le32(d + time_field, 0);
    put_le32(d + head_field, 0);
    // Rotation bits describe the save chain, so a broken checkpoint head leaves them alone.
    if (head_field == f::kFirstSave) put_le32(d + f::kSaveRotation, 0);
    return DBREC_Write(record);
  }
  if (err) return err;
  *time = get_le32(entry->data + h::kTime);
  return nullptr;
}

}  // namespace

namespace qv {

// Returns the previous callback but not its argument; a caller that puts the old callback back
// must supply that argument again.
DBDATA_SET_SESSION_MARK dbdata_set_session_marker(DBDATA_SET_SESSION_MARK mark, void* argument) {
  DBDATA_SET_SESSION_MARK old = g_mark;
  g_mark = mark;
  g_mark_argument = argument;
  return old;
}

// An entry with neither session nor value records that the data set was deleted. DBDATA_SET_Check
// writes such entries and step thins them out.
bool dbhistory_is_empty(const std::uint8_t* entry) {
  return get_le16(entry + h::kSession) == 0 && get_le32(entry + h::kValue) == 0;
}

}  // namespace qv

// ---------------------------------------------------------------------------
// The record type

void DBDATA_SET::TypeName(std::FILE* out) { std::fputs("DBDATA_SET", out); }

void DBDATA_SET::Dump(std::FILE* out) {
  const std::uint8_t* d = current->data;
  const std::uint16_t flags = get_le16(d + f::kFlags);
  auto flag = [&](std::uint16_t bit) { return qv::FormatArg((flags & bit) ? "TRUE" : "FALSE"); };
  const std::uint32_t save_time = get_le32(d + f::kSaveTime);
  const std::uint32_t ckpt_time = get_le32(d + f::kCkptTime);
  const std::string save_text = qv::cdb_time_text(save_time);
  const std::string ckpt_text = qv::cdb_time_text(ckpt_time);
  qv::format_print(
      out,
      "\n\n  Path index     :  %lu\n  Name index     :  %lu\n  Name           :  %s"
      "\n  Is Deleted     :  %s\n  Was Migrated   :  %s\n  Is Phantom     :  %s"
      "\n  Modified       :  %s\n  Migrate day    :  %u\n  Save rot bits  :  %lu"
      "\n  Save mod time  :  %s (%lu)\n  First save     :  %ld\n  Ckpt mod time  :  %s (%lu)"
      "\n  First ckpt     :  %ld\n  Unused         :  %s\n  Rehashed       :  %s",
      {{qv::FormatArg(get_le32(d + f::kPathIndex)), qv::FormatArg(get_le32(d + f::kNameIndex)),
        qv::FormatArg(NamePtr()), flag(f::kDeleted), flag(f::kMigrated), flag(f::kPhantom),
        flag(f::kModified), qv::FormatArg(get_le16(d + f::kMigrateDay)),
        qv::FormatArg(get_le32(d + f::kSaveRotation)), qv::FormatArg(save_text),
        qv::FormatArg(save_time),
        qv::FormatArg(static_cast<std::int32_t>(get_le32(d + f::kFirstSave))),
        qv::FormatArg(ckpt_text), qv::FormatArg(ckpt_time),
        qv::FormatArg(static_cast<std::int32_t>(get_le32(d + f::kFirstCkpt))), flag(f::kUnused),
        flag(f::kRehashed)}});
}

// The data set key is the first 8 bytes of the record, matching the key length given in
// DBDATA_SET_Init. For another key number only the position is filled in.
void DBDATA_SET::ExtractKey(DBKEY* key, const DBBUF* image) {
  if (key->keyNumber == HDB_KEY_DATA_SET) std::memcpy(key->data, image->data, 8);
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

ERRREC* DBDATA_SET::Check(DBCHECK* report, int* removed) {
  return DBDATA_SET_Check(this, report, removed);
}

void DBDATA_SET::UpperName(char* buffer) { qv::hash_upper_copy(NamePtr(), 256, buffer); }
const char* DBDATA_SET::NamePtr() {
  return reinterpret_cast<const char*>(current->data + f::kName);
}
std::uint32_t DBDATA_SET::GetIndex() { return get_le32(current->data + f::kNameIndex); }
void DBDATA_SET::SetIndex(std::uint32_t number) { put_le32(current->data + f::kNameIndex, number); }
bool DBDATA_SET::GetUnused() { return (GetFlags() & f::kUnused) != 0; }
void DBDATA_SET::SetUnused(bool flag) { SetFlag(f::kUnused, flag); }
bool DBDATA_SET::GetRehashed() { return (GetFlags() & f::kRehashed) != 0; }
void DBDATA_SET::SetRehashed(bool flag) { SetFlag(f::kRehashed, flag); }
std::uint32_t DBDATA_SET::GetPathIndex() { return get_le32(current->data + f::kPathIndex); }
void DBDATA_SET::SetPathIndex(std::uint32_t number) {
  put_le32(current->data + f::kPathIndex, number);
}
std::uint16_t DBDATA_SET::GetFlags() { return get_le16(current->data + f::kFlags); }
// Changes the record in memory only; the caller has to write it. With flags 5, switching off 4
// leaves 1.
void DBDATA_SET::SetFlag(std::uint16_t flag, bool on) {
  const std::uint16_t flags = GetFlags();
  put_le16(current->data + f::kFlags,
           static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag));
}
// Clears the whole field first, so no bytes of a longer old name remain and a terminating zero is
// left. The argument must therefore not point into this record's own name. Longer names are cut
// silently; HDB_FindOrAddName refuses them beforehand.
void DBDATA_SET::SetName(const char* name) {
  char* d = reinterpret_cast<char*>(current->data + f::kName);
  std::memset(d, 0, f::kNameSize);
  std::memcpy(d, name, strnlen(name, f::kNameSize - 1));
}

void DBDATA_SET_Init(DBDATA_SET* record, DATABASE* database, int key_number) {
  qv::hashed_record_init(record, {DBKEY_New(database, HDB_KEY_DATA_SET, 8, true, false)},
                         HDB_DATA_SET_FILE, f::kSize, f::kSize, key_number);
}

// The caller owns the new record.
DBDATA_SET* DBDATA_SET_New(DATABASE* database, int key_number) {
  auto* record = new DBDATA_SET;
  DBDATA_SET_Init(record, database, key_number);
  return record;
}

// ---------------------------------------------------------------------------
// Paths and history

ERRREC* DBPATH_AppendToPath(DBPATH* record, PATH* path) {
  if (qv::dbpath_append_encoded(path, reinterpret_cast<const std::uint8_t*>(record->NamePtr())) !=
      0) {
    return EH_New(DB_ERR_BAD_NAME, nullptr, nullptr);
  }
  return nullptr;
}

// Looks up the directory record by the path index, appends its parts and then the name. The path
// must already have its name space and separator set. After an error it may hold the directory
// part alone.
ERRREC* DBDATA_SET_SetPathName(DBDATA_SET* record, PATH* path) {
  std::unique_ptr<DBREC, qv::DbRecDeleter> owner(
      DBPATH_New(record->current->database, HDB_KEY_PATH));
  auto* directory = static_cast<DBPATH*>(owner.get());
  directory->SetIndex(record->GetPathIndex());
  if (ERRREC* err = DBREC_Search(directory, DBKEY_Find, nullptr)) return err;
  if (ERRREC* err = DBPATH_AppendToPath(directory, path)) return err;
  const char* name = record->NamePtr();
  // A name containing the separator would read as several path parts, so it is refused.
  if (std::strchr(name, path->separator) || PATH_Append(path, name) != 0) {
    return EH_New(DB_ERR_BAD_NAME, nullptr, nullptr);
  }
  return nullptr;
}

// Puts an entry at the head of the chain given by head_field. With head 40 and the new entry
// stored at 55, the entry links to 40 and the head becomes 55. The caller's entry receives the
// same link. Time fields are the caller's duty.
ERRREC* DBDATA_SET_PrependHistory(DBDATA_SET* record, std::size_t head_field, std::uint8_t* entry) {
  BufPtr buffer = history_buffer(record);
  std::uint8_t* d = record->current->data;
  std::memcpy(buffer->data, entry, h::kSize);
  put_le32(buffer->data + h::kNext, get_le32(d + head_field));
  buffer->length = h::kSize;
  // The entry goes first: if this write fails, the record still names the old head and the chain
  // is whole. The write also yields the position the head needs.
  if (ERRREC* err = DBBUF_Write(buffer.get())) return err;
  put_le32(entry + h::kNext, get_le32(d + head_field));
  put_le32(d + head_field, buffer->position);
  // Writes the whole record, which also saves time, rotation and flag changes callers made just
  // before.
  return DBREC_Write(record);
}

ERRREC* HDB_FindOrAddName(DBDATA_SET* record, std::uint32_t path_index, const char* name,
                          char separator) {
  // A name of exactly the field size is refused too, as the terminating zero needs a byte.
  if (std::strlen(name) >= f::kNameSize) {
    return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", name);
  }
  if (*name == '\0' || std::strchr(name, separator)) {
    return EH_New(DB_ERR_BAD_NAME, nullptr, nullptr);
  }
  // The record is released and blanked before its fields are set, so nothing of a data set it held
  // earlier gets into the new one.
  DBREC_Release(record);
  DBBUF_Fill(record->current, 0);
  record->current->length = f::kSize;
  record->SetPathIndex(path_index);
  record->SetName(name);
  return DBREC_AddHashed(record);
}

// Rotation bits belong to one save time. If the record has time 100 and bits 3, another entry of
// time 100 keeps the 3, while one of time 200 sets the time to 200 and the bits to 0.
ERRREC* HDB_LinkSaveVersion(DBDATA_SET* record, std::uint8_t* entry) {
  std::uint8_t* d = record->current->data;
  const std::uint32_t time = get_le32(entry + h::kTime);
  if (time != get_le32(d + f::kSaveTime)) {
    put_le32(d + f::kSaveTime, time);
    put_le32(d + f::kSaveRotation, 0);
  }
  return DBDATA_SET_PrependHistory(record, f::kFirstSave, entry);
}

ERRREC* HDB_LinkCheckpointVersion(DBDATA_SET* record, std::uint8_t* entry) {
  std::uint8_t* d = record->current->data;
  const std::uint32_t time = get_le32(entry + h::kTime);
  if (time != get_le32(d + f::kCkptTime)) put_le32(d + f::kCkptTime, time);
  // Compared with the save time, not the checkpoint time: a checkpoint of a different version
  // means the last save no longer covers the data set. The save time itself stays.
  if (time != get_le32(d + f::kSaveTime)) put_le32(d + f::kSaveRotation, 0);
  return DBDATA_SET_PrependHistory(record, f::kFirstCkpt, entry);
}

// Tells the change handler about a broken chain. A null result, also given when there is no
// handler, lets the caller go on with the repair; an error stops it. The error record made here is
// handed to the handler and not freed here.
ERRREC* DBDATA_SET_ReportBroken(DBDATA_SET* record) {
  if (!record->changeHandler) return nullptr;
  const std::string path = full_path(record);
  ERRREC* chain = EH_New(DB_ERR_BROKEN_HISTORY, nullptr, "%s", path.c_str());
  return record->changeHandler(record->changeData, chain, record, record->currentKey);
}

namespace {

// One chain of a merged walk: its current entry, loaded or at its end.
struct Cursor {
  // Still holds the last entry read after the chain has ended, because a cut has to write to it.
  BufPtr entry;
  std::set<std::uint32_t> seen;
  bool live = false;
};

// Moves a cursor to the entry at a position (0: the chain ends). A broken
// link cuts the chain after the entry it came from.
ERRREC* advance(DBDATA_SET* record, Cursor* c, std::uint32_t position) {
  c->live = false;
  if (position == 0) return nullptr;
  ERRREC* err = nullptr;
  if (c->seen.insert(position).second) {
    // Read into a buffer of its own, so that the cursor keeps the previous entry until the new one
    // is known to exist.
    BufPtr next = history_buffer(record);
    err = DBBUF_Read(next.get(), position);
    if (!err) {
      c->entry = std::move(next);
      c->live = true;
      return nullptr;
    }
    if (!DB_IsStaleKeyError(err)) return err;
    EH_Delete(err);
  }
  if ((err = DBDATA_SET_ReportBroken(record)) != nullptr) return err;
  if (!c->entry->loaded) return nullptr;  // a broken head: nothing to cut
  put_le32(c->entry->data + h::kNext, 0);
  return DBBUF_Write(c->entry.get());
}

}  // namespace

// Merges two chains, each expected newest first. Times 90, 50 in the first and 70, 50 in the
// second come out as 90, 70, 50, 50, with the first chain leading on equal times. The callback
// also gets the chain's number, 0 or 1. The entry data it receives is valid only during the call,
// as advancing replaces the buffer.
ERRREC* DBDATA_SET_WalkHistory(DBDATA_SET* record, std::uint32_t first, std::uint32_t second,
                               DBDATA_SET_HISTORY_STEP step, void* argument) {
  Cursor chains[2];
  const std::uint32_t heads[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    chains[i].entry = history_buffer(record);
    if (ERRREC* err = advance(record, &chains[i], heads[i])) return err;
  }
  bool stop = false;
  while (!stop && (chains[0].live || chains[1].live)) {
    int i = chains[0].live ? 0 : 1;
    if (chains[0].live && chains[1].live &&
        get_le32(chains[1].entry->data + h::kTime) > get_le32(chains[0].entry->data + h::kTime)) {
      i = 1;
    }
    Cursor& c = chains[i];
    if (ERRREC* err = step(argument, c.entry->data, c.entry->position, i, &stop)) return err;
    // Runs even after the callback has asked to stop, so a broken link right behind the last entry
    // is still cut.
    if (ERRREC* err = advance(record, &c, get_le32(c.entry->data + h::kNext))) return err;
  }
  return nullptr;
}

// Checks one chain, but reads both heads first, since the newest time depends on both. A broken
// head of either chain is therefore cleared here.
ERRREC* DBDATA_SET_CheckHistory(DBDATA_SET* record, bool saves, DBDATA_SET_SESSION_MARK mark,
                                void* argument) {
  std::uint32_t ckpt_time = 0;
  std::uint32_t save_time = 0;
  if (ERRREC* err = read_head(record, f::kFirstCkpt, f::kCkptTime, &ckpt_time)) return err;
  if (ERRREC* err = read_head(record, f::kFirstSave, f::kSaveTime, &save_time)) return err;
  std::uint8_t* d = record->current->data;
  const std::size_t head_field = saves ? f::kFirstSave : f::kFirstCkpt;
  const std::size_t time_field = saves ? f::kSaveTime : f::kCkptTime;
  Walk w{record,
         mark,
         argument,
         saves,
         ckpt_time > save_time ? ckpt_time : save_time,
         history_buffer(record),
         get_le32(d + head_field),
         get_le32(d + time_field)};
  // With no entries there is nothing to derive from, so time and rotation bits stay.
  if (w.head == 0) return nullptr;
  if (ERRREC* err = walk(&w)) return err;
  put_le32(d + time_field, w.mod_time);
  put_le32(d + head_field, w.head);
  // Save entries of the newest time whose sessions have bits 1 and 4 give 5. If the newest
  // checkpoint is later than the newest save, no save entry matches and the result is 0, in line
  // with HDB_LinkCheckpointVersion.
  if (saves && w.rotation != get_le32(d + f::kSaveRotation)) {
    put_le32(d + f::kSaveRotation, w.rotation);
    w.changed = true;
  }
  return w.changed ? DBREC_Write(record) : nullptr;
}

// Runs the hashed record check first and goes no further for an unused record. After both chains
// are checked, a deleted data set whose newest checkpoint entry is not empty gets an empty one on
// top.
ERRREC* DBDATA_SET_Check(DBDATA_SET* record, DBCHECK* report, int* removed) {
  if (ERRREC* err = DBREC_HashedCheck(record, report, removed)) return err;
  if (record->GetUnused()) return nullptr;
  std::uint8_t* d = record->current->data;
  if (get_le32(d + f::kFirstSave) != 0) {
    if (ERRREC* err = DBDATA_SET_CheckHistory(record, true, g_mark, g_mark_argument)) return err;
  }
  if (get_le32(d + f::kFirstCkpt) != 0) {
    if (ERRREC* err = DBDATA_SET_CheckHistory(record, false, g_mark, g_mark_argument)) return err;
  }
  if (!(record->GetFlags() & f::kDeleted) || get_le32(d + f::kFirstCkpt) == 0) return nullptr;
  BufPtr entry = history_buffer(record);
  // Read only after the chain checks, which may have changed the head.
  if (ERRREC* err = DBBUF_Read(entry.get(), get_le32(d + f::kFirstCkpt))) return err;
  if (qv::dbhistory_is_empty(entry->data)) return nullptr;
  const std::string path = full_path(record);
  if (ERRREC* err = DBCHECK_ReportCorrectedRecord(report, 18, DBCHECK_TEXT_DELETED_DATA_SET,
                                                  {{qv::FormatArg(path)}}, record)) {
    return err;
  }
  record->SetFlag(f::kPhantom, false);
  const std::uint32_t time = now();
  put_le32(d + f::kCkptTime, time);
  // Starts as a copy of the newest checkpoint entry, so its other fields carry over. Session and
  // value become 0, which makes it empty, and the next check finds nothing to correct.
  std::uint8_t fresh[h::kSize];
  std::memcpy(fresh, entry->data, h::kSize);
  put_le16(fresh + h::kSession, 0);
  put_le16(fresh + h::kMediaId, get_le16(fresh + h::kMediaId) & h::kMediaMask);
  put_le32(fresh + h::kTime, time);
  put_le32(fresh + h::kValue, 0);
  // This also writes the phantom flag and checkpoint time set above.
  return DBDATA_SET_PrependHistory(record, f::kFirstCkpt, fresh);
}
