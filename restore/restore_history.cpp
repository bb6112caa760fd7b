/*
 * Keeps the run's file history databases in a list with the newest at the front, while the
 * process-wide g_current names the one whose tables are open. Opening, activating and scratch
 * creation shut the current tables before the new database takes the front; if an open or a
 * scratch creation fails after that, the previous database is opened again. Closing or removing
 * takes the entry out, frees its database and, when nothing else is current, activates the new
 * front. The last functions tie one list to the job application and the clean-up list.
 */
#include "restore/restore_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/db_record.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/cleanup.h"
#include "foundation/debug_file.h"
#include "foundation/files.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

namespace {

HDB* g_current = nullptr;

// No current System Control Database, a name that does not parse and a missing record all give
// found false without an error; other database errors are returned. Location and identifier are
// written only when a record is found.
ERRREC* database_volume(const char* resource, std::string* location, std::uint16_t* volume_id,
                        bool* found) {
  *found = false;
  CDB* db = CDB_GetCurrent();
  if (!db) return nullptr;
  RESNAME name;
  RESNAME_Init(&name);
  if (RESNAME_Parse(&name, resource) == 0) return nullptr;
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, 5));
  ERRREC* e = DBVOLUME_FindByResource(volume.get(), &name);
  if (e) {
    if (e->code == DB_ERR_NOT_FOUND) {
      EH_Delete(e);
      return nullptr;
    }
    return e;
  }
  const std::uint8_t* r = volume->current->data;
  *location = qv::record_text(r, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
  *volume_id = qv::get_le16(r + dbvolume::kId);
  *found = true;
  return nullptr;
}

HDBLIST_VOLUME_LOOKUP g_lookup = database_volume;

std::size_t find(HDB_LIST* list, HDB* db) {
  for (std::size_t i = 0; i < list->open.size(); ++i)
    if (list->open[i].db == db) return i;
  return list->open.size();
}

// g_current may belong to another list, so a database not found here is still shut, with the plain
// DB_Close that also serves entries without a close operation.
ERRREC* shut(HDB_LIST* list, HDB* db) {
  std::size_t i = find(list, db);
  if (i < list->open.size() && list->open[i].close) return list->open[i].close(db);
  return DB_Close(db);
}

}  // namespace

HDBLIST_VOLUME_LOOKUP HDBLIST_SetVolumeLookup(HDBLIST_VOLUME_LOOKUP lookup) {
  HDBLIST_VOLUME_LOOKUP old = g_lookup;
  g_lookup = lookup ? lookup : database_volume;
  return old;
}

ERRREC* HDBLIST_VerifyAndOpen(DATABASE* db) {
  if (ERRREC* e = DB_Verify(db)) return e;
  return DB_OpenTables(db);
}

HDB_LIST* HDBLIST_New(PATH* directory, const char* extension) {
  auto* list = new HDB_LIST;
  list->directory = directory;
  list->extension = extension ? extension : "";
  list->open.reserve(4);
  return list;
}

void HDBLIST_Free(HDB_LIST* list) {
  if (!list) return;
  // The loop ends even when closing fails, as HDBLIST_Close erases a listed entry whatever its
  // close operation returns.
  while (!list->open.empty()) {
    if (ERRREC* e = HDBLIST_Close(list, list->open.front().db)) EH_Delete(e);
  }
  PATH_Delete(list->directory);
  delete list;
}

HDB* HDBLIST_First(HDB_LIST* list) { return list->open.empty() ? nullptr : list->open[0].db; }

HDB* HDBLIST_Current() { return g_current; }

std::uint16_t HDBLIST_VolumeId(HDB_LIST* list, HDB* db) {
  std::size_t i = find(list, db);
  return i < list->open.size() ? list->open[i].volumeId : 0;
}

ERRREC* HDBLIST_Deactivate(HDB_LIST* list) {
  if (!g_current) return nullptr;
  ERRREC* e = shut(list, g_current);
  g_current = nullptr;
  return e;
}

ERRREC* HDBLIST_Activate(HDB_LIST* list, HDB* db) {
  if (g_current == db) return nullptr;
  std::size_t i = find(list, db);
  if (i == list->open.size()) return EH_NewWithDebugFile(HDBLIST_ERR_NOT_LISTED, nullptr, nullptr);
  // Deactivating leaves the list's order alone, so the index found above still holds. On an error
  // nothing is current any more.
  if (ERRREC* e = HDBLIST_Deactivate(list)) return e;
  // The entry is copied before the erase destroys it. With A, B, C listed and C activated, i is 2
  // and the order becomes C, A, B.
  HDB_LIST_ENTRY entry = list->open[i];
  list->open.erase(list->open.begin() + static_cast<std::ptrdiff_t>(i));
  list->open.insert(list->open.begin(), entry);
  g_current = db;
  if (ERRREC* e = DB_OpenTables(db)) {
    // The entry stays at the front without being current, so a later activation tries its tables
    // again.
    g_current = nullptr;
    return e;
  }
  return nullptr;
}

ERRREC* HDBLIST_Open(HDB_LIST* list, const char* resource, HDBLIST_OPERATION open,
                     HDBLIST_OPERATION close) {
  HDB* previous = g_current;
  if (ERRREC* e = HDBLIST_Deactivate(list)) return e;
  // Every failure from here on returns through this, which reopens the previous database with
  // DB_OpenTables, not its own open operation, and adds any error of that to the chain.
  const auto restore_previous = [&](ERRREC* chain) {
    g_current = previous;
    if (previous) EH_Append(&chain, DB_OpenTables(previous));
    return chain;
  };
  std::string location;
  std::uint16_t volume_id = 0;
  bool found = false;
  if (ERRREC* e = g_lookup(resource, &location, &volume_id, &found)) return restore_previous(e);
  if (!found)
    return restore_previous(EH_NewWithDebugFile(HDBLIST_ERR_NO_VOLUME, nullptr, "%s", resource));
  if (list->open.size() >= HDBLIST_LIMIT)
    return restore_previous(EH_New(HDBLIST_ERR_NOT_LISTED, nullptr, nullptr));
  PATH* directory = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(directory, location.c_str());
  HDB* db = HDB_New(directory, resource, "4.0a", -1, list->extension.c_str());
  if (!db) return restore_previous(EH_New(HDBLIST_ERR_NO_VOLUME, nullptr, "%s", resource));
  g_current = db;
  if (ERRREC* e = open(db)) {
    DB_Free(db);
    return restore_previous(e);
  }
  list->open.insert(list->open.begin(), HDB_LIST_ENTRY{db, volume_id, close, std::string()});
  return nullptr;
}

// A listed database is erased and freed whatever the result, so its pointer is dead even after an
// error; only the not-listed error leaves it alone.
ERRREC* HDBLIST_Close(HDB_LIST* list, HDB* db) {
  std::size_t i = find(list, db);
  if (i == list->open.size()) return EH_NewWithDebugFile(HDBLIST_ERR_NOT_LISTED, nullptr, nullptr);
  HDB_LIST_ENTRY entry = list->open[i];
  ERRREC* e = nullptr;
  if (g_current == db) {
    e = entry.close ? entry.close(db) : DB_Close(db);
    g_current = nullptr;
  }
  list->open.erase(list->open.begin() + static_cast<std::ptrdiff_t>(i));
  // The next one is activated only after a clean close with nothing current. With A current and B
  // behind it, closing A opens B, while closing B leaves A as it is.
  if (!g_current && !list->open.empty() && entry.db == db && !e)
    e = HDBLIST_Activate(list, list->open.front().db);
  DB_Free(db);
  return e;
}

ERRREC* HDBLIST_Remove(HDB_LIST* list, HDB* db) {
  if (g_current == db) {
    ERRREC* e = shut(list, db);
    g_current = nullptr;
    // When the tables cannot be shut, the files and the list entry are kept, but nothing is
    // current.
    if (e) return e;
  }
  ERRREC* e = DB_Remove(db);
  std::size_t i = find(list, db);
  if (i < list->open.size()) {
    list->open[i].close = nullptr;
    // rmdir takes only an empty directory, so it must follow DB_Remove.
    if (!list->open[i].scratchDirectory.empty()) rmdir(list->open[i].scratchDirectory.c_str());
  }
  // Its tables are shut: closing only takes it out of the list now.
  HDB* keep_current = g_current;
  g_current = nullptr;
  EH_Append(&e, HDBLIST_Close(list, db));
  // When the close activated nothing, the database that was current before is put back; this is
  // null if the removed one was current.
  if (!g_current) g_current = keep_current;
  return e;
}

ERRREC* HDBLIST_CreateScratch(HDB_LIST* list, PATH* directory, const char* extension,
                              const char* tag) {
  HDB* previous = g_current;
  if (ERRREC* e = HDBLIST_Deactivate(list)) return e;
  // The job's own directory beside the installation's databases.
  PATH* where = PATH_Clone(directory ? directory : list->directory);
  std::string scratch;
  ERRREC* e = nullptr;
  if (tag && *tag) {
    PATH* joined = PATH_New(PATH_DEFAULT_CAPACITY);
    e = qv::path_join(where, tag, joined);
    PATH_Delete(where);
    where = joined;
    // A directory already there under the same tag is used as it is.
    if (!e && qv::path_to_linux(where, &scratch) == 0 && mkdir(scratch.c_str(), 0700) != 0 &&
        errno != EEXIST)
      e = EH_New(EH_ErrnoCode(errno), nullptr, "%s", scratch.c_str());
    if (e) {
      PATH_Delete(where);
      g_current = previous;
      if (previous) EH_Append(&e, DB_OpenTables(previous));
      return e;
    }
  }
  // The list's own extension stays that of the run's other databases.
  HDB* db =
      HDB_New(where, "", "4.0a", -1, extension && *extension ? extension : list->extension.c_str());
  if (!db) {
    e = EH_New(HDBLIST_ERR_NO_VOLUME, nullptr, "%s", "");
  } else {
    if (ERRREC* r = DB_Remove(db)) EH_Delete(r);
    e = HDB_Create(db);
    if (!e) e = DB_OpenTables(db);
  }
  if (e) {
    if (db) DB_Free(db);
    g_current = previous;
    if (previous) EH_Append(&e, DB_OpenTables(previous));
    return e;
  }
  g_current = db;
  // Without a close operation DB_Close shuts it. Without a tag the scratch text is empty, and
  // HDBLIST_Remove then removes no directory.
  list->open.insert(list->open.begin(), HDB_LIST_ENTRY{db, 0, nullptr, scratch});
  return nullptr;
}

namespace {

HDB_LIST* g_history_list = nullptr;

void close_history_list(std::intptr_t data) {
  VQ_CloseHistoryList(reinterpret_cast<JOBAPP*>(data));
}

}  // namespace

ERRREC* VQ_OpenHistoryList(JOBAPP* app, const char* name) {
  if (!app->controlDb) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  if (app->historyList) return nullptr;
  if (ERRREC* err = app->controlDb->Open()) return err;
  PATH* directory = PATH_New(1024);
  const PATH* where = app->installDir ? app->installDir : app->ehmgr->directory;
  PATH_Copy(where, directory);
  app->historyList = HDBLIST_New(directory, name);
  g_history_list = app->historyList;
  CLEANUP_Register(close_history_list, reinterpret_cast<std::intptr_t>(app));
  // The list is already made and registered, so a caller that gets this close's error still has a
  // list to free.
  return app->controlDb->Close();
}

void VQ_CloseHistoryList(JOBAPP* app) {
  if (!app || !app->historyList) return;
  CLEANUP_Unregister(close_history_list, reinterpret_cast<std::intptr_t>(app));
  // The process's current list may be another application's by now, and is then left alone.
  if (g_history_list == app->historyList) g_history_list = nullptr;
  HDBLIST_Free(app->historyList);
  app->historyList = nullptr;
}

HDB_LIST* VQ_CurrentHistoryList() { return g_history_list; }
