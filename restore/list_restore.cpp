/*
 * Decides for each item on a medium whether it is restored, in two operations that share the
 * Restore List and its resolver. Both build the list before the media are read, then in WantsItem
 * follow the item's directory with the resolver, find the entry for its name and read the outcome
 * through list_. The first needs nothing but that entry and its time window; the second also asks
 * the file history for the newest known version. The resolver's position is kept from item to item
 * while the directory stays the same, and it has to be dropped when a data set ends or the list is
 * rebuilt.
 */
#include "restore/list_restore.h"

#include <cstdlib>
#include <cstring>

#include "consoledata/data_set.h"
#include "database/file_history.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobproc/job_app.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/restore_keys.h"

// --- the list restore --------------------------------------------------------

bool RestoreList_InWindow(std::uint32_t start, std::uint32_t end, std::uint32_t t) {
  // Both bounds are inclusive: a set start S with the end S + 1 takes S and S + 1, while S without
  // an end refuses S + 1. A start later than its end takes nothing.
  if (RestoreSel_NoEnd(end)) return RestoreSel_NoEnd(start) || t == start;
  return start <= t && t <= end;
}

ERRREC* ListRestore::Start() {
  HDB_LIST* list = nullptr;
  if (ERRREC* e = UseHistoryList(&list)) return e;
  // The scratch path table, in a directory of the job's own beside the
  // installation's databases.
  if (ERRREC* e =
          HDBLIST_CreateScratch(list, nullptr, ".IMP", RestoreSel_JobDirectoryName(jobTag).c_str()))
    return e;
  // Picks up the database just created as the current one, so nothing may open another between the
  // two calls.
  history_ = HDBLIST_Current();
  scratch_ = true;
  // A negative name space means that none was given; the names are then marked as unknown instead
  // of being read in a default one.
  if (nameSpace >= 0)
    RestoreOp_SelectNameSpace(this, nameSpace);
  else
    namesUnknown = 1;
  std::string dir;
  if (qv::path_to_linux(history_->directory, &dir) != 0)
    return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  return OpenListObjects(dir);
}

ERRREC* ListRestore::BeforeMediaPasses() {
  if (ERRREC* e = BuildList(true)) return e;
  // No item has been located yet, so the first one must follow its directory from the start.
  haveWorkDir_ = false;
  resolverBuilt_ = false;
  return nullptr;
}

ERRREC* ListRestore::SelectNamedItem(const char* name, const PTM* from, const PTM* to) {
  // A missing bound is stored as 0, which the window test reads as not set.
  ERRREC* e = LIST_AddEntry(list_, workIndex_, name, false, false, true, from ? from->time : 0,
                            to ? to->time : 0);
  // A specification whose path name is refused adds no entry, and the rest of the list is still
  // built. The latest-session restore returns this error instead.
  if (e && EH_Contains(e, LIST_ERR_PATH_NAME)) {
    EH_Delete(e);
    e = nullptr;
  }
  return e;
}

ERRREC* ListRestore::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  if (ERRREC* e = RestoreOperation::AcceptDataSet(accepted, data_set)) return e;
  if (!*accepted || !sourceResource || data_set->resourceName.empty()) return nullptr;
  // Reached only with both names present: a data set without a resource name, or an operation
  // without a source, keeps the base class's answer.
  if (!RestoreOp_SameVolume(sourceResource, data_set->resourceName)) *accepted = 0;
  return nullptr;
}

ERRREC* ListRestore::DataSetDone(RestoreDataSet*) {
  LIST_ResolverClear(&resolver_);
  resolverBuilt_ = false;
  haveWorkDir_ = false;
  return nullptr;
}

ERRREC* ListRestore::WantsItem(int is_file, const char* path, const PTM* time, int* wanted) {
  *wanted = 0;
  // The root has no name to look up, so it is wanted as soon as the list names anything at all.
  if (!itemPath_.Split(path)) {
    // The root of the data set.
    *wanted = !is_file && ListNamesBelow({}) ? 1 : 0;
    return nullptr;
  }
  const std::vector<std::string>& comps = itemPath_.directory();
  const std::string& name = itemPath_.name();
  // Consecutive items of one directory skip the walk and go straight to the name lookup.
  if (!resolverBuilt_ || resolverDir_ != comps) {
    // The item's directory chain; the levels shared with the last directory
    // stay. The scratch path table holds the directories of the list's
    // entries: one it lacks has none, and is not added.
    resolverBuilt_ = false;
    if (ERRREC* e = LIST_ResolverFollowListed(&resolver_, comps, paths_)) {
      if (!EH_Contains(e, LIST_ERR_PATH_NAME)) return e;
      EH_Delete(e);
      return nullptr;
    }
    // The deepest level of the chain is the item's own directory; the lookup below searches under
    // its index.
    workIndex_ = resolver_.stack.back();
    resolverDir_ = comps;
    resolverBuilt_ = true;
  }
  bool entry = true;
  // Having no entry is an ordinary answer here, not a failure: a directory may still be wanted for
  // what lies below it. Other errors end the check.
  if (ERRREC* e = LIST_ResolverFind(&resolver_, workIndex_, name.c_str(), nullptr)) {
    if (!EH_Contains(e, LIST_ERR_NO_ENTRY)) return e;
    EH_Delete(e);
    entry = false;
  }
  if (!is_file) {
    // A directory's own entry settles the matter, even against specifications below it, and its
    // time window is not looked at.
    if (entry) {
      *wanted = list_->GetIncluded() ? 1 : 0;
      return nullptr;
    }
    // A directory that a specification leads into, or below an inherited
    // inclusion, may hold what is wanted.
    std::vector<std::string> dir = comps;
    dir.push_back(name);
    // With a specification for A/B/x, directory A has no entry of its own but is wanted, since the
    // list names something below it.
    bool below = ListNamesBelow(dir);
    for (const std::vector<std::uint8_t>& r : resolver_.cache)
      below = below || (r[dbrestore_list::kInherited] != 0 && r[dbrestore_list::kIncluded] != 0);
    *wanted = below ? 1 : 0;
    return nullptr;
  }
  // An item without a time counts as time 0 and passes only if the entry's window admits 0.
  if (!entry || !list_->GetIncluded()) return nullptr;
  *wanted = RestoreList_InWindow(list_->GetStart(), list_->GetEnd(), time ? time->time : 0) ? 1 : 0;
  return nullptr;
}

ERRREC* RestoreOp_NewList(JOBPARM_RESTORE* set, std::uint16_t code,
                          std::unique_ptr<RestoreOperation>* out) {
  auto op = std::make_unique<ListRestore>();
  JOBPARM_TakeIncludeList(set, &op->includes);
  JOBPARM_TakeExcludeList(set, &op->excludes);
  if (ERRREC* e = RestoreOp_FillFromSet(set, code, op.get())) return e;
  // Set after the fill so that nothing taken from the set can override it. The caller's pointer is
  // assigned only on success; on an error the operation is freed here.
  op->useHistory = 0;
  *out = std::move(op);
  return nullptr;
}

// --- the latest-session restore ------------------------------------------------

bool RestoreQ_IsBackupSession(std::uint16_t op_code) {
  return op_code == 0x1106 || op_code == 0x1107 || op_code == 0x1108 || op_code == 4 ||
         op_code == 5;
}

ERRREC* LatestSessionRestore::Start() {
  char resource[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(sourceResource, resource);
  if (ERRREC* e = OpenHistory(resource)) return e;
  // BuildMediaList chooses from these sessions and AcceptDataSet compares against them, so they
  // must be loaded before either runs.
  return catalog->VolumeSessions(HDBLIST_VolumeId(historyList, history_), &sessions_);
}

ERRREC* LatestSessionRestore::BuildMediaList() {
  bool any = false;
  for (const RESTORE_SESSION_INFO& s : sessions_) {
    if (!RestoreQ_IsBackupSession(s.opCode)) continue;
    // The first backup session is taken whatever its time, later ones only when strictly newer: of
    // the times 10, 30, 30 the second is kept.
    if (!any || s.time > latest.time) latest = s;
    any = true;
  }
  if (!any) {
    char resource[RESNAME_TEXT_SIZE] = {};
    RESNAME_GetText(sourceResource, resource);
    return EH_New(VQRS_ERR_NO_SESSION, nullptr, "%s", resource);
  }
  if (!media) return nullptr;
  media->wanted.clear();
  RESTORE_MOUNT_REQUEST r;
  RESTORE_MEDIUM_INFO info;
  bool known = false;
  if (ERRREC* e = catalog->FindMedium(latest.medium, &info, &known)) return e;
  r.mediumId = latest.medium;
  // For an unknown medium the request carries the id alone.
  if (known) {
    r.labelClass = info.labelClass;
    r.labelName = info.name;
    r.volumeTag = info.tag;
    r.kind = info.kind;
  }
  media->wanted.push_back(r);
  return nullptr;
}

ERRREC* LatestSessionRestore::SelectNamedItem(const char* name, const PTM* from, const PTM* to) {
  return LIST_AddEntry(list_, workIndex_, name, false, false, true, from ? from->time : 0,
                       to ? to->time : 0);
}

ERRREC* LatestSessionRestore::BeforeMediaPasses() {
  if (ERRREC* e = BuildList(false)) return e;
  haveWorkDir_ = false;
  return nullptr;
}

ERRREC* LatestSessionRestore::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  if (ERRREC* e = RestoreOperation::AcceptDataSet(accepted, data_set)) return e;
  if (!*accepted) return nullptr;
  const std::uint16_t session = RestoreSel_SessionOf(data_set);
  *accepted = 0;
  // Session number and medium must both match, since the number alone does not tell which medium
  // is meant. Any session of the volume counts here, not just the latest.
  for (const RESTORE_SESSION_INFO& s : sessions_)
    if (s.session == session && s.medium == mediumId) *accepted = 1;
  return nullptr;
}

ERRREC* LatestSessionRestore::DataSetDone(RestoreDataSet*) {
  LIST_ResolverClear(&resolver_);
  resolverBuilt_ = false;
  return nullptr;
}

ERRREC* LatestSessionRestore::WantsItem(int is_file, const char* path, const PTM* time,
                                        int* wanted) {
  *wanted = 0;
  if (!itemPath_.Split(path)) return nullptr;
  const std::vector<std::string>& comps = itemPath_.directory();
  const std::string& name = itemPath_.name();
  if (!is_file) {
    std::vector<std::string> dir = comps;
    dir.push_back(name);
    // Asked before the history, so a directory leading to a specification is wanted even if the
    // history does not know it.
    if (ListNamesBelow(dir)) {
      *wanted = 1;
      return nullptr;
    }
  }
  bool found = false;
  if (ERRREC* e = LocateDirectory(comps, &found)) return e;
  if (!found) return nullptr;
  if (!resolverBuilt_ || resolverDir_ != comps) {
    ERRREC* e = LIST_ResolverFollow(&resolver_, comps, paths_, false);
    // Only a successful walk is marked as built; after a failure the next item of the same
    // directory tries again.
    resolverBuilt_ = e == nullptr;
    resolverDir_ = comps;
    if (e) {
      // A directory too deep for the resolver is an item not decided.
      if (EH_Contains(e, CL_ERR_FULL)) return e;
      EH_Delete(e);
      return nullptr;
    }
  }
  ERRREC* e = LIST_ResolverFind(&resolver_, workIndex_, name.c_str(), nullptr);
  if (e) {
    if (!EH_Contains(e, LIST_ERR_NO_ENTRY)) return e;
    EH_Delete(e);
    return nullptr;
  }
  if (!list_->GetIncluded()) return nullptr;
  // An included directory needs no version and no time check.
  if (!is_file) {
    *wanted = 1;
    return nullptr;
  }
  // Places names_ on the item's record, from which the flags and the versions below are read.
  if (ERRREC* l = LocateName(name.c_str(), &found)) return l;
  if (!found) return nullptr;
  const std::uint16_t flags = names_->GetFlags();
  if (flags & (dbdata_set::kDeleted | dbdata_set::kPhantom)) return nullptr;
  std::uint32_t newest = 0;
  // Versions with session 0 do not count. With (session 3, time 100), (session 0, time 400) and
  // (session 7, time 250) the newest is 250, so a copy of time 100 on the medium is passed over.
  for (const RESTORE_VERSION& v : History())
    if (v.session != 0 && v.time > newest) newest = v.time;
  const std::uint32_t t = time ? time->time : 0;
  // Without a counted version newest stays 0 and the file is refused, which also keeps an item
  // without a time from matching.
  if (newest == 0 || t != newest) return nullptr;
  bool allowed = true;
  if (ERRREC* a = TargetAllows(comps, name.c_str(), newest, &allowed)) return a;
  *wanted = allowed ? 1 : 0;
  return nullptr;
}

ERRREC* RestoreOp_NewLatestSession(JOBPARM_RESTORE* set, std::uint16_t code,
                                   std::unique_ptr<RestoreOperation>* out) {
  auto op = std::make_unique<LatestSessionRestore>();
  JOBPARM_TakeIncludeList(set, &op->includes);
  JOBPARM_TakeExcludeList(set, &op->excludes);
  if (ERRREC* e = RestoreOp_FillFromSet(set, code, op.get())) return e;
  // Overrides whatever the fill set, because this restore cannot decide on a file without the
  // history.
  op->useHistory = 1;
  *out = std::move(op);
  return nullptr;
}
