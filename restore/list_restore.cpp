#include "restore/list_restore.h"

#include <cstdlib>
#include <cstring>

#include "consoledata/data_set.h"
#include "foundation/path.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/restore_keys.h"

namespace {

std::uint16_t session_of(const RestoreDataSet* data_set) {
  std::uint16_t session = data_set->sessionNumber;
  if (data_set->text.size() > 2) {
    const unsigned long n = std::strtoul(data_set->text.c_str() + 2, nullptr, 10);
    if (n > 0 && n <= 0xFFFF) session = static_cast<std::uint16_t>(n);
  }
  return session;
}

PATH* path_of(const std::vector<std::string>& comps) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetRoot(p);
  for (const std::string& c : comps) PATH_Append(p, c.c_str());
  return p;
}

}  // namespace

bool RestoreQ_IsBackupSession(std::uint16_t op_code) {
  return op_code == 0x1106 || op_code == 0x1107 || op_code == 0x1108 || op_code == 4 ||
         op_code == 5;
}

ERRREC* LatestSessionRestore::Start() {
  char resource[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(sourceResource, resource);
  if (ERRREC* e = OpenHistory(resource)) return e;
  return catalog->VolumeSessions(HDBLIST_VolumeId(historyList, history_), &sessions_);
}

ERRREC* LatestSessionRestore::BuildMediaList() {
  bool any = false;
  for (const RESTORE_SESSION_INFO& s : sessions_) {
    if (!RestoreQ_IsBackupSession(s.opCode)) continue;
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
  const std::uint16_t session = session_of(data_set);
  *accepted = 0;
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
  std::vector<std::string> comps = RestoreSel_Components(path);
  if (comps.empty()) return nullptr;
  if (!is_file && ListNamesBelow(comps)) {
    *wanted = 1;
    return nullptr;
  }
  const std::string name = comps.back();
  comps.pop_back();
  bool found = false;
  if (ERRREC* e = LocateDirectory(comps, &found)) return e;
  if (!found) return nullptr;
  if (!resolverBuilt_ || resolverDir_ != comps) {
    PATH* p = path_of(comps);
    ERRREC* e = LIST_ResolverRebuild(&resolver_, p, paths_, false);
    PATH_Delete(p);
    resolverBuilt_ = e == nullptr;
    resolverDir_ = comps;
    if (e) {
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
  if (!is_file) {
    *wanted = 1;
    return nullptr;
  }
  if (ERRREC* l = LocateName(name.c_str(), &found)) return l;
  if (!found) return nullptr;
  const std::uint16_t flags = names_->GetFlags();
  if (flags & (dbdata_set::kDeleted | dbdata_set::kPhantom)) return nullptr;
  std::uint32_t newest = 0;
  for (const RESTORE_VERSION& v : History())
    if (v.session != 0 && v.time > newest) newest = v.time;
  const std::uint32_t t = time ? time->time : 0;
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
  op->useHistory = 1;
  *out = std::move(op);
  return nullptr;
}
