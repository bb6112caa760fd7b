/*
 * Records a data set in the System Control Database's session records and in a volume's file
 * history, and replays a medium's later data sets into a restored history. A builder is created,
 * attached to an open history, started, given its items one by one and then finished; it borrows
 * the volume, medium and device records and owns the session, path and name records.
 * RestoreJob_RebuildHistory walks the medium forward and hands each matching data set to
 * RestoreJob_FeedHistory, which runs start, items and finish under the history's lock.
 */
#include "restore/history_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/restore_media.h"
#include "restore/restore_operation.h"
#include "restore/restore_writer.h"

namespace {

using qv::get_le16;
using qv::get_le32;
using qv::put_le16;
using qv::put_le32;

constexpr std::size_t kSessionTextSize = 9;
constexpr std::uint16_t kSessionOpCode = 10;
constexpr std::uint16_t kCheckpointOpCode = 6;
// The last-operation codes that a checkpoint session takes over unchanged; with any other code it
// gets kCheckpointOpCode.
constexpr std::uint16_t kCheckpointCodes[] = {0x1106, 0x1107, 0x1108, 0x1109, 0x110A,
                                              0x110B, 4,      5,      6,      7};

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

DATABASE* control_database(HistoryBuilder* b) { return b->volume->current->database; }

std::uint16_t medium_id(HistoryBuilder* b) {
  return get_le16(b->medium->current->data + dbmedia::kId);
}

// The session's operation code: a checkpoint data set takes the volume's
// last operation when that is a checkpoint operation.
std::uint16_t session_op_code(HistoryBuilder* b) {
  // A "CP" data set on a volume whose last operation is 0x1108 gives 0x1108; if that is 0x1201,
  // which is not in the table, it gives 6. An "SV" data set gives 10 whatever the volume's record
  // says.
  if (!starts_with(b->text, "CP")) return kSessionOpCode;
  const std::uint16_t last = get_le16(b->volume->current->data + dbvolume::kLastOp);
  for (std::uint16_t code : kCheckpointCodes) {
    if (code == last) return last;
  }
  return kCheckpointOpCode;
}

// Session number, medium and volume together name a session. Search and add both fill the key
// here, so a record that is added can be found again under the same three values.
void set_session_key(HistoryBuilder* b) {
  std::uint8_t* s = b->sessionRecord->current->data;
  put_le16(s + dbsession::kId, b->session);
  put_le16(s + dbsession::kMediaId, medium_id(b));
  put_le16(s + dbsession::kVolumeId, get_le16(b->volume->current->data + dbvolume::kId));
}

// The session record, loaded: DB-1 when there is none.
ERRREC* find_session(HistoryBuilder* b) {
  DBREC_Release(b->sessionRecord);
  // Clears what an earlier search or write left behind before the key is put in.
  DBBUF_Fill(b->sessionRecord->current, 0);
  set_session_key(b);
  return DBREC_Search(b->sessionRecord, DBKEY_Find, qv::cdb_no_next);
}

ERRREC* add_session(HistoryBuilder* b) {
  DBREC_Release(b->sessionRecord);
  std::uint8_t* s = b->sessionRecord->current->data;
  DBBUF_Fill(b->sessionRecord->current, 0);
  b->sessionRecord->current->length = dbsession::kSize;
  set_session_key(b);
  // Text beyond nine characters is cut; shorter text is followed by the zeros of the fill above.
  std::memcpy(s + dbsession::kLabel, b->text.data(), std::min(b->text.size(), kSessionTextSize));
  put_le16(s + dbsession::kOpCode, session_op_code(b));
  put_le32(s + dbsession::kStart, b->time.time);
  put_le32(s + dbsession::kNameSpace, static_cast<std::uint32_t>(b->nameSpace));
  return DBREC_Write(b->sessionRecord);
}

// Keeps the first error, frees the later ones.
void keep_first(ERRREC** first, ERRREC* err) {
  if (!err) return;
  if (*first) {
    EH_Delete(err);
  } else {
    *first = err;
  }
}

// The directory's Path Index, looked up only when it differs from the last
// item's.
ERRREC* directory_index(HistoryBuilder* b, PATH* directory, std::uint32_t* index) {
  const char* text = PATH_GetPathText(directory);
  const std::string key = text ? text : "";
  // Items "/A/x", "/A/y" and "/B/z" in a row need two lookups, not three.
  if (b->haveDirectory && key == b->lastDirectory) {
    *index = b->lastPathIndex;
    return nullptr;
  }
  // Dropped before the lookup, so that a failure does not leave the old index marked as usable.
  b->haveDirectory = false;
  if (ERRREC* err = DBPATH_FindOrAdd(b->paths, directory)) return err;
  b->lastDirectory = key;
  b->lastPathIndex = b->paths->GetIndex();
  b->haveDirectory = true;
  *index = b->lastPathIndex;
  return nullptr;
}

}  // namespace

HistoryBuilder* HistoryBuilder_New(DBREC* volume, DBREC* medium, DBREC* device, const char* text,
                                   const PTM* time) {
  auto* b = new HistoryBuilder;
  b->volume = volume;
  b->medium = medium;
  b->device = device;
  b->text = text ? text : "";
  if (time) b->time = *time;
  // The volume record's name space holds until HistoryBuilder_SetNameSpace replaces it.
  b->nameSpace = static_cast<std::int32_t>(get_le32(volume->current->data + dbvolume::kNameSpace));
  // The session number follows the two type letters: "SV00012" gives 12. Text of two characters or
  // fewer leaves the field's initial value.
  if (b->text.size() > 2) {
    b->session = static_cast<std::uint16_t>(std::strtoul(b->text.c_str() + 2, nullptr, 10));
  }
  b->sessionRecord = DBSESSION_New(control_database(b), CDB_KEY_SESSION);
  return b;
}

// May be called again for another history: the former records are freed and the remembered
// directory is dropped, because its index belongs to the former history. The history itself stays
// the caller's.
void HistoryBuilder_Attach(HistoryBuilder* b, HDB* history) {
  DBREC_Free(b->paths);
  DBREC_Free(b->names);
  b->history = history;
  b->paths = DBPATH_New(history, HDB_KEY_PATH);
  b->names = DBDATA_SET_New(history, HDB_KEY_DATA_SET);
  b->haveDirectory = false;
}

void HistoryBuilder_SetNameSpace(HistoryBuilder* b, RSC* catalog, std::int32_t name_space) {
  b->nameSpace = name_space;
  if (b->history) HDB_SetNameSpace(b->history, catalog, name_space);
  // An index found under the old name space must not be used for the new one.
  b->haveDirectory = false;
}

ERRREC* HistoryBuilder_Start(HistoryBuilder* b) {
  DATABASE* cdb = control_database(b);
  // The lock spans search and add, so that another program that takes it cannot add the same
  // session in between.
  if (ERRREC* err = CDB_Lock(cdb)) return err;
  ERRREC* err = find_session(b);
  // Only a missing record leads to an add; other errors are returned. A session already present is
  // reused, so starting it twice adds no second record.
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    err = add_session(b);
  }
  keep_first(&err, CDB_Unlock(cdb));
  return err;
}

ERRREC* HistoryBuilder_RecordItem(HistoryBuilder* b, PATH* path, std::uint32_t size,
                                  const PTM* time, bool flag, bool directory) {
  // When the volume's record has this field set, directories are left out and the call still
  // succeeds.
  if (directory && b->volume->current->data[dbvolume::kIsVolume] != 0) return nullptr;
  // The name records exist only after HistoryBuilder_Attach.
  if (!b->names)
    return EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", std::uint16_t{30}, "History builder",
                  "file history database");
  // Cutting off the last name changes the path, so this works on a copy and the caller's path
  // stays whole.
  qv::PathPtr parent(PATH_Clone(path));
  PATH_SetNameSpace(parent.get(), b->nameSpace);
  char name[PATH_NAME_SIZE + 1] = {};
  const char* file_name = PATH_FileName(path);
  // Tested before the cut, so that an overlong name is refused instead of being recorded in a
  // shortened form.
  if (file_name && std::strlen(file_name) > PATH_NAME_SIZE) {
    return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", file_name);
  }
  PATH_CutLast(parent.get(), name, sizeof name);
  PATH_Commit(parent.get());
  std::uint32_t index = 0;
  if (ERRREC* err = directory_index(b, parent.get(), &index)) return err;
  if (ERRREC* err = HDB_FindOrAddName(b->names, index, name, path->separator)) return err;

  DBDATA_SET* n = b->names;
  // A name already in the history may carry these marks from earlier; they are cleared in the
  // buffer before it goes to the link or write call below.
  n->SetFlag(dbdata_set::kDeleted, false);
  n->SetFlag(dbdata_set::kPhantom, false);
  n->SetFlag(dbdata_set::kMigrated, false);
  put_le16(n->current->data + dbdata_set::kMigrateDay, 0);

  std::uint8_t version[dbhistory::kSize] = {};
  put_le16(version + dbhistory::kSession, b->session);
  // Bit 15 carries the flag, above the masked medium ID.
  put_le16(
      version + dbhistory::kMediaId,
      static_cast<std::uint16_t>((medium_id(b) & dbhistory::kMediaMask) | (flag ? 0x8000 : 0)));
  // An item without a time of its own takes the data set's.
  put_le32(version + dbhistory::kTime, time ? time->time : b->time.time);
  put_le32(version + dbhistory::kValue, size);
  if (starts_with(b->text, "SV")) return HDB_LinkSaveVersion(n, version);
  if (starts_with(b->text, "CP")) {
    // The file counts as modified when its time differs from the checkpoint time in the name's
    // record. The comparison uses the record as it stands before the new version is linked.
    if (get_le32(version + dbhistory::kTime) !=
        get_le32(n->current->data + dbdata_set::kCkptTime)) {
      n->SetFlag(dbdata_set::kModified, true);
    }
    return HDB_LinkCheckpointVersion(n, version);
  }
  // For other types the name is written without linking a version.
  return DBREC_Write(n);
}

ERRREC* HistoryBuilder_Finish(HistoryBuilder* b, std::uint32_t kind, double size,
                              const std::uint8_t* data_set_block, const std::uint8_t* medium_block,
                              const std::uint8_t* drive_block) {
  DATABASE* cdb = control_database(b);
  if (ERRREC* err = CDB_Lock(cdb)) return err;
  // A failed write does not stop the others: each record still gets its turn, the lock is given
  // back, and the first error is returned.
  ERRREC* first = nullptr;
  if (drive_block && b->device) {
    // The block is copied over the consecutive fields from kElapsed on, so it must have the
    // record's own layout and HISTORY_DRIVE_BLOCK bytes. The medium block below works likewise
    // from kOpens on.
    std::memcpy(b->device->current->data + dbdevice::kElapsed, drive_block, HISTORY_DRIVE_BLOCK);
    keep_first(&first, DBREC_Write(b->device));
  }
  if (medium_block) {
    std::memcpy(b->medium->current->data + dbmedia::kOpens, medium_block, HISTORY_MEDIUM_BLOCK);
    keep_first(&first, DBREC_Write(b->medium));
  }
  // The record is normally still loaded from HistoryBuilder_Start. If not, it is searched for
  // again, and without it no totals are written.
  ERRREC* err = b->sessionRecord->stored->loaded ? nullptr : find_session(b);
  if (err) {
    keep_first(&first, err);
  } else {
    std::uint8_t* s = b->sessionRecord->current->data;
    qv::put_le_double(s + dbsession::kBytes, size);
    put_le32(s + dbsession::kFiles, kind);
    if (data_set_block) std::memcpy(s + dbsession::kStats, data_set_block, HISTORY_DATA_SET_BLOCK);
    keep_first(&first, DBREC_Write(b->sessionRecord));
  }
  keep_first(&first, CDB_Unlock(cdb));
  return first;
}

void HistoryBuilder_Delete(HistoryBuilder* b) {
  if (!b) return;
  // Frees only the records the builder made; volume, medium, device and history belong to the
  // caller.
  DBREC_Free(b->sessionRecord);
  DBREC_Free(b->paths);
  DBREC_Free(b->names);
  delete b;
}

// --- rebuilding a restored history from the medium ---------------------------

namespace {

std::string resource_text(const RESNAME* name) {
  // The length is bounded by the field, so text that fills it without a terminator is not read
  // past its end.
  return name ? std::string(name->text, strnlen(name->text, RESNAME_TEXT_SIZE)) : std::string();
}

// History and System Control Database data sets hold database files, not the volume's own files,
// and are not replayed.
bool feeds(const std::string& text) { return !starts_with(text, "DH") && !starts_with(text, "DC"); }

// The installation's record of the resource or the medium, loaded.
ERRREC* find_volume(CDB* db, const RESNAME* resource, const std::string& data_set, DBREC** out) {
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  if (ERRREC* e = DBVOLUME_FindByResource(volume.get(), resource)) {
    // A missing record becomes a message naming resource and data set; other errors pass through
    // unchanged.
    if (e->code != DB_ERR_NOT_FOUND) return e;
    EH_Delete(e);
    return EH_New(VQRS_ERR_FEED_NO_VOLUME, nullptr, "%s%s", resource_text(resource).c_str(),
                  data_set.c_str());
  }
  *out = volume.release();
  return nullptr;
}

ERRREC* find_medium(CDB* db, const std::string& label, const std::string& data_set, DBREC** out) {
  qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
  std::uint8_t* m = medium->current->data;
  std::memset(m, 0, dbmedia::kSize);
  // One byte less than the field is copied, so the zero from the memset always ends the label.
  std::memcpy(m + dbmedia::kLabel, label.data(), std::min(label.size(), dbmedia::kLabelSize - 1));
  ERRREC* e = DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next);
  if (e && EH_Contains(e, DB_ERR_NOT_FOUND)) {
    EH_Delete(e);
    return EH_New(VQRS_ERR_FEED_NO_MEDIUM, nullptr, "%s%s", label.c_str(), data_set.c_str());
  }
  if (e) return e;
  *out = medium.release();
  return nullptr;
}

// The data set's items recorded one after the other; *bytes their size.
ERRREC* feed_items(RestoreOperation* op, HistoryBuilder* b, RestoreDataSet* data_set,
                   double* bytes) {
  std::unique_ptr<RestoreStream> stream;
  if (ERRREC* e = data_set->OpenStream(&stream)) return e;
  for (;;) {
    RESTORE_ITEM_HEADER header;
    bool end = false;
    if (ERRREC* e = stream->NextItem(&header, &end)) return e;
    if (end) return nullptr;
    std::vector<std::string> components;
    bool dir_by_name = false;
    std::string reason;
    // An item with a refused or unsplittable name is reported and passed over before a path is
    // built from it; the data set goes on.
    if (header.refused ||
        !RestoreOp_SplitItemName(header.name, &components, &dir_by_name, &reason)) {
      op->progress->Report(EH_New(RW_ERR_UNSAFE_NAME, nullptr, "%s%s",
                                  RW_ShownName(header.name).c_str(), data_set->text.c_str()));
      continue;
    }
    if (components.empty()) continue;  // the resource root
    const bool directory = header.directory || dir_by_name;
    qv::PathPtr path(PATH_New(PATH_DEFAULT_CAPACITY));
    PATH_SetNameSpace(path.get(), b->nameSpace);
    PATH_SetRoot(path.get());
    bool fits = true;
    // Once one part does not fit, nothing more is appended and the item is skipped with a message.
    for (const std::string& c : components) fits = fits && PATH_Append(path.get(), c.c_str()) == 0;
    if (!fits) {
      op->progress->Report(EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", header.name.c_str()));
      continue;
    }
    PTM time{};
    RW_TimeOfDos(header.dosTime, &time);
    // The history's size field has 32 bits: a file of 5368709120 bytes is recorded as 0xFFFFFFFF,
    // while *bytes gets the full size. Directories have size 0 and add nothing to the total.
    const std::uint32_t size =
        directory ? 0u
                  : static_cast<std::uint32_t>(std::min<std::uint64_t>(header.size, 0xFFFFFFFFu));
    if (!directory) {
      op->progress->ShowPath(PATH_GetPathText(path.get()), true);
      *bytes += static_cast<double>(header.size);
    }
    // Unlike a bad name, a failure to record ends the whole data set.
    if (ERRREC* e = HistoryBuilder_RecordItem(b, path.get(), size, &time, false, directory))
      return e;
    // Asked after each recorded item. The cancel code goes into the chain because
    // RestoreJob_RebuildHistory looks for it to tell a cancel from a failed data set.
    if (ERRREC* c = op->progress->CheckCancel()) {
      ERRREC* e = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&e, c);
      return e;
    }
  }
}

}  // namespace

ERRREC* RestoreJob_FeedHistory(RestoreOperation* op, RestoreMedium* medium,
                               RestoreDataSet* data_set) {
  CDB* db = CDB_GetCurrent();
  if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  DBREC* volume_record = nullptr;
  if (ERRREC* e = find_volume(db, op->sourceResource, data_set->text, &volume_record)) return e;
  // Owned here for the whole call, since the builder only borrows both records and does not free
  // them.
  std::unique_ptr<DBREC, qv::DbRecDeleter> volume(volume_record);
  DBREC* medium_record = nullptr;
  if (ERRREC* e = find_medium(db, medium->name, data_set->text, &medium_record)) return e;
  std::unique_ptr<DBREC, qv::DbRecDeleter> medium_owner(medium_record);

  HDB_LIST* list = VQ_CurrentHistoryList();
  HDB_LIST* own = nullptr;
  // Without a list of the job's own, one is made for the directory of the System Control Database.
  // own is set only in that case, so the job's list is closed but not freed here.
  if (!list) {
    PATH* directory = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(directory, PATH_GetPathText(db->directory));
    list = own = HDBLIST_New(directory, ".KVB");
  }
  const std::string resource = resource_text(op->sourceResource);
  ERRREC* e = HDBLIST_Open(list, resource.c_str(), HDBLIST_VerifyAndOpen, DB_Close);
  if (e) {
    HDBLIST_Free(own);
    return e;
  }
  HDB* history = HDBLIST_First(list);
  PTM time{};
  if (data_set->time) PTM_SetTime(&time, data_set->time);
  HistoryBuilder* b =
      HistoryBuilder_New(volume.get(), medium_owner.get(), nullptr, data_set->text.c_str(), &time);
  HistoryBuilder_Attach(b, history);
  e = DB_Lock(history);
  if (!e) {
    e = HistoryBuilder_Start(b);
    double bytes = 0;
    if (!e) e = feed_items(op, b, data_set, &bytes);
    // Totals are written only when all items went through; after an error or cancel the session
    // keeps what HistoryBuilder_Start left.
    if (!e) e = HistoryBuilder_Finish(b, data_set->kind, bytes, nullptr, nullptr, nullptr);
    EH_Append(&e, DB_Unlock(history));
  }
  // The builder's path and name records work on the history, so they go before it is closed.
  HistoryBuilder_Delete(b);
  EH_Append(&e, HDBLIST_Close(list, history));
  HDBLIST_Free(own);
  return e;
}

ERRREC* RestoreJob_RebuildHistory(RestoreOperation* op, RestoreMedium* medium, int position) {
  const RESNAME* source = op->sourceResource;
  // With the restored data set at position 2 of 5, the loop looks from 3 on and ends at 5. Going
  // forward, it records the later data sets in the medium's order.
  for (int pos = position + 1;; ++pos) {
    // A negative count means not known; the loop then ends when the enumeration finds nothing
    // more.
    if (medium->dataSetCount >= 0 && pos >= medium->dataSetCount) return nullptr;
    std::unique_ptr<RestoreDataSet> data_set;
    bool found = false;
    ERRREC* e = medium->Enumerate(
        &pos, true,
        [source](RestoreDataSet* ds, int* accepted) {
          *accepted = feeds(ds->text) && RestoreOp_SameVolume(source, ds->resourceName);
          return nullptr;
        },
        &data_set, &found);
    if (e) return e;
    if (!found) return nullptr;
    if (ERRREC* f = RestoreJob_FeedHistory(op, medium, data_set.get())) {
      // A cancel ends the rebuild. Any other failure is reported with the data set's name and the
      // next data set is tried, so one bad data set does not fail the restore.
      if (EH_Contains(f, VQ_ERR_OPERATOR_CANCEL)) return f;
      EH_Append(&f, EH_New(VQRS_ERR_DATA_SET, nullptr, "%s", data_set->text.c_str()));
      op->progress->Report(f);
    }
    // Asked here too, since a data set without items, or one that failed early, never reaches the
    // check in feed_items.
    if (ERRREC* c = op->progress->CheckCancel()) {
      ERRREC* e2 = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&e2, c);
      return e2;
    }
  }
}
