/*
 * Keeps the versions chosen for a restore, and the copies that can still supply them, as keys in
 * one index file and records in one data file. SF_AddVersion gives a version an entry id and links
 * it through SF_AddCopy to a counted record for each medium and session; SF_MarkRestored moves its
 * key from pending to restored. SF_DataSetDone then releases the links of restored entries, and a
 * copy record goes when its count runs out. SF_BuildMediaList ranks the media from the same keys.
 * The id and serial counters live in the object and fit just the contents that create_files
 * started.
 */
#include "restore/selected_file_db.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "restore/restore_keys.h"

namespace {

constexpr int kCopyFile = 36;
constexpr int kPendingKey = 37;
constexpr int kCopyKey = 38;
constexpr int kLinkKey = 40;
constexpr int kRestoredKey = 41;

struct KeyFree {
  void operator()(DBKEY* key) const { DBKEY_Free(key); }
};
using KeyPtr = std::unique_ptr<DBKEY, KeyFree>;
struct BufFree {
  void operator()(DBBUF* buffer) const { DBBUF_Free(buffer); }
};
using BufPtr = std::unique_ptr<DBBUF, BufFree>;

// Keys have four bytes for each field: two fields in a copy key, three in a link key, four in a
// pending or restored key. SF_AddCopy extends the link key further with a position suffix.
KeyPtr make_key(SFDB* db, int number) {
  switch (number) {
    case kCopyKey:
      return KeyPtr(DBKEY_New(db, number, 8, true, false));
    case kLinkKey:
      return KeyPtr(DBKEY_New(db, number, 12, true, true));
    default:
      return KeyPtr(DBKEY_New(db, number, 16, true, false));
  }
}

// The caller passes no more fields than make_key gave room for. Big-endian order makes the bytes
// sort as the numbers do, 2 before 256.
void put_fields(DBKEY* key, std::initializer_list<std::uint32_t> fields) {
  std::size_t at = 0;
  for (std::uint32_t v : fields) {
    qv::put_be32(key->data + at, v);
    at += 4;
  }
  key->isInDb = false;
}

std::uint32_t field(const DBKEY* key, int n) { return qv::get_be32(key->data + 4 * n); }

// Steps a key cursor from its value on; calls visit for each key until the
// end of the index or visit sets stop.
template <typename Visit>
ERRREC* walk(DBKEY* key, Visit visit) {
  ERRREC* e = RestoreDb_AtOrAbove(key);
  while (!e) {
    bool stop = false;
    if (ERRREC* v = visit(key, &stop)) return v;
    if (stop) return nullptr;
    e = DBKEY_Next(key);
  }
  bool found = false;
  return RestoreDb_Probe(e, &found);
}

BufPtr copy_buffer(SFDB* db) { return BufPtr(DBBUF_New(db, 0, kCopyFile, 16)); }

struct CopyRecord {
  std::uint32_t medium = 0, session = 0, serial = 0, count = 0;
};

CopyRecord read_fields(const DBBUF* b) {
  return {qv::get_be32(b->data), qv::get_be32(b->data + 4), qv::get_be32(b->data + 8),
          qv::get_be32(b->data + 12)};
}

void write_fields(DBBUF* b, const CopyRecord& r) {
  qv::put_be32(b->data, r.medium);
  qv::put_be32(b->data + 4, r.session);
  qv::put_be32(b->data + 8, r.serial);
  qv::put_be32(b->data + 12, r.count);
}

// The copy record and its key go together.
ERRREC* delete_copy(SFDB* db, DBKEY* copy_key) {
  BufPtr b = copy_buffer(db);
  ERRREC* e = DBBUF_Read(b.get(), copy_key->position);
  if (!e) e = DBBUF_Delete(b.get());
  // A record that is gone already is no failure here, since the key still has to go.
  if (e && DB_IsStaleKeyError(e)) {
    EH_Delete(e);
    e = nullptr;
  }
  EH_Append(&e, DBKEY_Delete(copy_key));
  return e;
}

// Returns the position and serial of the copy, adding it if absent. Copies of one medium share a
// serial: if {7, 3} has serial 2, a new {7, 5} gets 2 as well, while a first copy on medium 9
// takes nextSerial and raises it.
ERRREC* find_or_add_copy(SFDB* db, std::uint16_t medium, std::uint16_t session,
                         std::uint32_t* position, std::uint32_t* serial) {
  KeyPtr k = make_key(db, kCopyKey);
  put_fields(k.get(), {medium, session});
  bool found = false;
  if (ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found)) return e;
  BufPtr b = copy_buffer(db);
  if (found) {
    if (ERRREC* e = DBBUF_Read(b.get(), k->position)) return e;
    *position = k->position;
    *serial = read_fields(b.get()).serial;
    return nullptr;
  }
  // The serial of the medium's first copy, or the next one.
  KeyPtr first = make_key(db, kCopyKey);
  // Session 0 sorts below every real session, so the search lands on the medium's first copy or on
  // a later medium, which the field test below rules out.
  put_fields(first.get(), {medium, 0});
  std::uint32_t medium_serial = 0;
  ERRREC* e = RestoreDb_AtOrAbove(first.get());
  if (!e && field(first.get(), 0) == medium) {
    BufPtr other = copy_buffer(db);
    if ((e = DBBUF_Read(other.get(), first->position)) != nullptr) return e;
    medium_serial = read_fields(other.get()).serial;
  } else if (e && !EH_Contains(e, DB_ERR_NOT_FOUND)) {
    return e;
  }
  EH_Delete(e);
  // Serial 0 stands for none found, which works because create_files starts the counter at 1.
  if (medium_serial == 0) medium_serial = db->nextSerial++;
  // The count starts at 0; SF_AddCopy raises it once the link is in.
  write_fields(b.get(), {medium, session, medium_serial, 0});
  if ((e = DBBUF_Write(b.get())) != nullptr) return e;
  put_fields(k.get(), {medium, session});
  k->position = b->position;
  if ((e = DBKEY_Add(k.get())) != nullptr) {
    // Without its key the record could not be found again, so it is taken back.
    EH_Append(&e, DBBUF_Delete(b.get()));
    return e;
  }
  *position = b->position;
  *serial = medium_serial;
  return nullptr;
}

// Adds delta to a copy record's count; at 0 the record and its key go.
ERRREC* change_count(SFDB* db, std::uint32_t position, int delta) {
  BufPtr b = copy_buffer(db);
  ERRREC* e = DBBUF_Read(b.get(), position);
  if (e && DB_IsStaleKeyError(e)) {
    EH_Delete(e);
    return nullptr;  // the medium was dropped already
  }
  if (e) return e;
  CopyRecord r = read_fields(b.get());
  // Compared before subtracting, so the unsigned count cannot wrap: count 1 with delta -1 deletes
  // the copy, count 3 becomes 2.
  if (delta < 0 && r.count <= static_cast<std::uint32_t>(-delta)) {
    KeyPtr k = make_key(db, kCopyKey);
    put_fields(k.get(), {r.medium, r.session});
    k->position = position;
    bool found = false;
    if ((e = RestoreDb_Probe(DBKEY_Find(k.get()), &found)) != nullptr) return e;
    if (found && k->position == position) return delete_copy(db, k.get());
    return DBBUF_Delete(b.get());
  }
  r.count = static_cast<std::uint32_t>(static_cast<std::int64_t>(r.count) + delta);
  write_fields(b.get(), r);
  return DBBUF_Write(b.get());
}

// Shared by SF_Create and SF_DataSetDone. Old files may not exist, so the error of removing them
// is dropped. DB_Create leaves the database locked, hence the unlock when the tables do not open.
ERRREC* create_files(SFDB* db) {
  if (ERRREC* e = DB_Remove(db)) EH_Delete(e);
  if (ERRREC* e = DB_Create(db)) return e;
  if (ERRREC* e = DB_OpenTables(db)) {
    EH_Append(&e, DB_Unlock(db));
    return e;
  }
  db->nextEntryId = 1;
  db->nextSerial = 1;
  return nullptr;
}

}  // namespace

// The tables are static so that the returned pointer stays valid after the call. A version text
// other than "4.0a" gets no layout.
const DBFILEDEF* SFDB::Layout() {
  static const DBMEMBERDEF members[] = {
      {8, 0, 0, 1},   // 38: copy key
      {4, 0, 0, 2},   // 39: reserved, the engine wants every member made
      {16, 0, 1, 3},  // 40: link key and its position suffix
      {16, 0, 0, 4},  // 41: restored key
      {0, 0, 0, 0},
  };
  static const DBFILEDEF layout[] = {
      {DBFILE_KIND_INDEX, kPendingKey, "TMPX", 16, 1048, 0x13, 0, 0, 4, members},
      {DBFILE_KIND_DATA, kCopyFile, "TMPF", 16, 1048, 0x13, 0, 0, 0, nullptr},
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
  };
  if (std::strcmp(expectedVersion, "4.0a") != 0) return nullptr;
  return layout;
}

ERRREC* SF_Create(const PATH* directory, SFDB** out) {
  *out = nullptr;
  auto* db = new SFDB();
  if (!DB_Construct(db, PATH_Clone(directory), "4.0a", -1, ".KVB", "Selected File Database",
                    "TMPSF")) {
    DB_Free(db);
    return EH_New(SF_ERR_EMPTY, nullptr, nullptr);
  }
  if (ERRREC* e = create_files(db)) {
    DB_Free(db);
    return e;
  }
  *out = db;
  return nullptr;
}

// A null db is accepted, so an owner that has cleared its pointer may call again. Closing,
// removing and freeing go on after an error, and the errors are joined.
ERRREC* SF_Close(SFDB* db, bool remove) {
  if (!db) return nullptr;
  ERRREC* e = nullptr;
  while (db->lockCount > 0) {
    ERRREC* u = DB_Unlock(db);
    if (u) {
      EH_Append(&e, u);
      // A failed unlock may leave lockCount as it is, so the loop must not try again.
      break;
    }
  }
  EH_Append(&e, DB_Close(db));
  if (remove) EH_Append(&e, DB_Remove(db));
  DB_Free(db);
  return e;
}

// Finds or adds the pending key, then links each copy. The key's position is the entry id, so a
// version chosen again yields its first id and uses up no new one.
ERRREC* SF_AddVersion(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                      std::uint32_t name_index, std::uint32_t time, const SF_COPY* copies) {
  KeyPtr k = make_key(db, kPendingKey);
  put_fields(k.get(), {reserved, path_index, name_index, time});
  bool found = false;
  if (ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found)) return e;
  if (!found) {
    put_fields(k.get(), {reserved, path_index, name_index, time});
    k->position = db->nextEntryId;
    if (ERRREC* e = DBKEY_Add(k.get())) {
      EH_Append(&e, EH_New(SF_ERR_NO_ENTRY, nullptr, nullptr));
      return e;
    }
    db->nextEntryId++;
  }
  const std::uint32_t entry = k->position;
  ERRREC* last = nullptr;
  // The list ends at session 0 or after SF_MAX_COPIES items, so a full list needs no terminator.
  for (std::size_t i = 0; i < SF_MAX_COPIES && copies[i].session != 0; ++i) {
    EH_Delete(last);
    last = SF_AddCopy(db, entry, copies[i].mediumId, copies[i].session);
  }
  return last;
}

ERRREC* SF_AddCopy(SFDB* db, std::uint32_t entry_id, std::uint16_t medium_id,
                   std::uint16_t session) {
  std::uint32_t position = 0, serial = 0;
  if (ERRREC* e = find_or_add_copy(db, medium_id, session, &position, &serial)) return e;
  KeyPtr link = make_key(db, kLinkKey);
  // The suffix keeps an entry's links to several copies on one medium apart: entry 5, serial 2 and
  // records at 100 and 140 give {5, 2, 0} twice, ending in 100 and in 140.
  put_fields(link.get(), {entry_id, serial, 0});
  link->position = position;
  DBKEY_AppendPosition(link.get());
  // A version selected again keeps the links it has: one per copy.
  bool linked = false;
  if (ERRREC* e = qv::dbkey_has_entry(link.get(), &linked)) return e;
  if (linked) return nullptr;
  if (ERRREC* e = DBKEY_Add(link.get())) return e;
  return change_count(db, position, +1);
}

// Looks at pending keys alone: a version that SF_MarkRestored has moved answers 0.
ERRREC* SF_IsSelected(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                      std::uint32_t name_index, std::uint32_t time, int* selected) {
  KeyPtr k = make_key(db, kPendingKey);
  put_fields(k.get(), {reserved, path_index, name_index, time});
  bool found = false;
  ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found);
  *selected = found ? 1 : 0;
  return e;
}

// The restored key takes over the entry id, by which SF_DataSetDone finds the links. It is added
// before the pending key is removed, so a failed add leaves the version pending.
ERRREC* SF_MarkRestored(SFDB* db, std::uint32_t reserved, std::uint32_t path_index,
                        std::uint32_t name_index, std::uint32_t time) {
  KeyPtr k = make_key(db, kPendingKey);
  put_fields(k.get(), {reserved, path_index, name_index, time});
  bool found = false;
  if (ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found)) return e;
  if (!found) return EH_New(SF_ERR_NOT_PENDING, nullptr, nullptr);
  KeyPtr r = make_key(db, kRestoredKey);
  put_fields(r.get(), {reserved, path_index, name_index, time});
  r->position = k->position;
  if (ERRREC* e = DBKEY_Add(r.get())) return e;
  return DBKEY_Remove(k.get());
}

namespace {

ERRREC* any_key(SFDB* db, int number, int* any) {
  KeyPtr k = make_key(db, number);
  bool found = false;
  ERRREC* e = RestoreDb_Probe(DBKEY_First(k.get()), &found);
  *any = found ? 1 : 0;
  return e;
}

}  // namespace

ERRREC* SF_HasPending(SFDB* db, int* pending) { return any_key(db, kPendingKey, pending); }

// Copy keys sort by medium first, so each change of medium counts one: {3, 1}, {3, 2}, {7, 1}
// gives 2.
ERRREC* SF_MediaCount(SFDB* db, std::uint32_t* count) {
  *count = 0;
  KeyPtr k = make_key(db, kCopyKey);
  put_fields(k.get(), {0, 0});
  bool first = true;
  std::uint32_t last = 0;
  return walk(k.get(), [&](DBKEY* key, bool*) -> ERRREC* {
    const std::uint32_t medium = field(key, 0);
    if (first || medium != last) ++*count;
    first = false;
    last = medium;
    return nullptr;
  });
}

ERRREC* SF_HasCopy(SFDB* db, std::uint16_t medium_id, std::uint16_t session, int* has) {
  KeyPtr k = make_key(db, kCopyKey);
  put_fields(k.get(), {medium_id, session});
  bool found = false;
  ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found);
  *has = found ? 1 : 0;
  return e;
}

// Searches afresh after each deletion, as the cursor's key is gone. Links to these copies stay
// behind; change_count passes over their missing records.
ERRREC* SF_DropMedium(SFDB* db, std::uint16_t medium_id) {
  for (;;) {
    KeyPtr k = make_key(db, kCopyKey);
    put_fields(k.get(), {medium_id, 0});
    bool found = false;
    if (ERRREC* e = RestoreDb_Probe(RestoreDb_AtOrAbove(k.get()), &found)) return e;
    if (!found || field(k.get(), 0) != medium_id) return nullptr;
    if (ERRREC* e = delete_copy(db, k.get())) return e;
  }
}

// Takes the entry's links from the lowest up, lowers the count of each copy and removes the link,
// until the search lands on another entry or the end.
ERRREC* SF_ReleaseEntry(SFDB* db, std::uint32_t entry_id) {
  for (;;) {
    KeyPtr link = make_key(db, kLinkKey);
    put_fields(link.get(), {entry_id, 0, 0});
    link->position = 0;
    DBKEY_AppendPosition(link.get());
    bool found = false;
    if (ERRREC* e = RestoreDb_Probe(RestoreDb_AtOrAbove(link.get()), &found)) return e;
    if (!found || field(link.get(), 0) != entry_id) return nullptr;
    const std::uint32_t position = qv::dbkey_suffix(link.get());
    link->position = position;
    if (ERRREC* e = change_count(db, position, -1)) return e;
    if (ERRREC* e = DBKEY_Remove(link.get())) return e;
  }
}

// Releases the links of restored entries while others are pending; if none is, it recreates the
// files inside the same object and returns. Otherwise the copy just read is deleted too, whatever
// its count, so this data set is not accepted again.
ERRREC* SF_DataSetDone(SFDB* db, std::uint16_t medium_id, std::uint16_t session) {
  int restored = 0;
  if (ERRREC* e = any_key(db, kRestoredKey, &restored)) return e;
  if (restored) {
    int pending = 0;
    if (ERRREC* e = SF_HasPending(db, &pending)) return e;
    if (pending) {
      for (;;) {
        KeyPtr r = make_key(db, kRestoredKey);
        bool found = false;
        if (ERRREC* e = RestoreDb_Probe(DBKEY_First(r.get()), &found)) return e;
        if (!found) break;
        if (ERRREC* e = SF_ReleaseEntry(db, r->position)) return e;
        if (ERRREC* e = DBKEY_Remove(r.get())) return e;
      }
    } else {
      // Everything was restored: start again empty.
      ERRREC* e = nullptr;
      while (db->lockCount > 0 && !e) e = DB_Unlock(db);
      if (!e) e = DB_Close(db);
      if (!e) e = create_files(db);
      return e;
    }
  }
  KeyPtr k = make_key(db, kCopyKey);
  put_fields(k.get(), {medium_id, session});
  bool found = false;
  if (ERRREC* e = RestoreDb_Probe(DBKEY_Find(k.get()), &found)) return e;
  return found ? delete_copy(db, k.get()) : nullptr;
}

ERRREC* SF_BuildMediaList(SFDB* db, std::vector<MEDIA_ORDER_ITEM>* items) {
  items->clear();
  // Indexed by serial. Serials run from 1 to nextSerial - 1, and a slot whose mediumId stays 0 has
  // no copy left.
  std::vector<MEDIA_ORDER_ITEM> by_serial(db->nextSerial + 1);
  bool any = false;
  KeyPtr k = make_key(db, kCopyKey);
  put_fields(k.get(), {0, 0});
  BufPtr b = copy_buffer(db);
  ERRREC* e = walk(k.get(), [&](DBKEY* key, bool*) -> ERRREC* {
    if (ERRREC* r = DBBUF_Read(b.get(), key->position)) return r;
    const CopyRecord r = read_fields(b.get());
    if (r.serial < by_serial.size())
      by_serial[r.serial].mediumId = static_cast<std::uint16_t>(r.medium);
    any = true;
    return nullptr;
  });
  if (e) return e;
  if (!any) return EH_New(SF_ERR_EMPTY, nullptr, nullptr);

  KeyPtr link = make_key(db, kLinkKey);
  put_fields(link.get(), {0, 0, 0});
  DBKEY_AppendPosition(link.get());
  bool have_entry = false;
  std::uint32_t entry = 0, entry_serial = 0;
  bool several = false;
  const auto close_entry = [&]() {
    if (have_entry && !several) by_serial[entry_serial].exclusive += 1;
  };
  // Links sort by entry, then serial. Entry 1 linked to serial 1, and entry 2 to serials 1 and 2,
  // give serial 1 selected 2 and exclusive 1, and serial 2 selected 1 and exclusive 0.
  e = walk(link.get(), [&](DBKEY* key, bool*) -> ERRREC* {
    const std::uint32_t id = field(key, 0);
    const std::uint32_t serial = field(key, 1);
    // Links to dropped media do not count, so an entry can become exclusive to the medium that
    // remains.
    if (serial >= by_serial.size() || by_serial[serial].mediumId == 0) return nullptr;
    if (!have_entry || id != entry) {
      close_entry();
      have_entry = true;
      entry = id;
      entry_serial = serial;
      several = false;
      by_serial[serial].selected += 1;
    } else if (serial != entry_serial && !several) {
      by_serial[serial].selected += 1;
      several = true;
    } else if (serial != entry_serial) {
      by_serial[serial].selected += 1;
    }
    return nullptr;
  });
  if (e) return e;
  // No later link closes the last entry, so it is closed here.
  close_entry();

  for (std::size_t i = 0; i < db->nextSerial; ++i)
    if (by_serial[i].mediumId != 0) items->push_back(by_serial[i]);
  std::stable_sort(items->begin(), items->end(),
                   [](const MEDIA_ORDER_ITEM& a, const MEDIA_ORDER_ITEM& b) {
                     // A medium that alone holds some entry must be mounted in any case, so it
                     // comes first. With selected/exclusive of 2/1, 5/0 and 3/2 the order is 3/2,
                     // 2/1, 5/0.
                     if ((a.exclusive > 0) != (b.exclusive > 0)) return a.exclusive > 0;
                     if (a.selected != b.selected) return a.selected > b.selected;
                     if (a.exclusive != b.exclusive) return a.exclusive > b.exclusive;
                     return a.mediumId < b.mediumId;
                   });
  return nullptr;
}

// An entry is counted once its visit succeeded, also when the cancel test then stops the walk.
// Either function may be empty.
ERRREC* SF_ListPending(SFDB* db, const std::function<ERRREC*(const SF_PENDING&)>& visit,
                       const std::function<bool()>& cancelled, std::uint32_t* count) {
  *count = 0;
  KeyPtr k = make_key(db, kPendingKey);
  put_fields(k.get(), {0, 0, 0, 0});
  return walk(k.get(), [&](DBKEY* key, bool*) -> ERRREC* {
    SF_PENDING p;
    p.pathIndex = field(key, 1);
    p.nameIndex = field(key, 2);
    p.time = field(key, 3);
    if (visit)
      if (ERRREC* v = visit(p)) return v;
    ++*count;
    if (cancelled && cancelled()) return EH_New(SF_ERR_CANCELLED, nullptr, nullptr);
    return nullptr;
  });
}
