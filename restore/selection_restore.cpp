/*
 * Restores files chosen from the file history: it finds the wanted versions, works out which media
 * hold them and decides for each item whether to take it. RestoreHistoryOperation opens the
 * history and a work directory and turns the include and exclude specs into list entries;
 * SelectionRestore fills the selected file database from them. While media are read,
 * AcceptDataSet, WantsItem, ItemRestored, DataSetDone and EndOfMedium consult and shrink that
 * database, and Finish lists what is left. The methods share workDir_, workIndex_ and names_:
 * LocateDirectory must succeed before LocateName, whose record later calls read.
 */
#include "restore/selection_restore.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "database/db_buffer.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobproc/job_app.h"
#include "jobproc/job_scratch.h"
#include "platform/byte_codec.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/restore_keys.h"
#include "restore/restore_tsa.h"
#include "services/message_catalog.h"

namespace {

// An empty list is the root, shown as a single backslash; {"A", "B"} gives \A\B.
std::string joined(const std::vector<std::string>& comps) {
  std::string text;
  for (const std::string& c : comps) text += "\\" + c;
  return text.empty() ? std::string("\\") : text;
}

// Folds ASCII letters only; other bytes stay as they are, whatever the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string RestoreSel_JobDirectoryName(const std::string& tag) {
  std::string out = "TMPRS";
  // Only letters and digits of the tag are kept, so no separator can get into the name: "job 7/a"
  // adds "job7a".
  for (char c : tag)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  // The process that owns it: a killed job's directory goes at the next
  // start of a job program (jobproc/job_scratch.h).
  return out + qv::job_scratch_suffix();
}

namespace {

// Callback of the history walk that adds one entry to the vector passed as argument; it never asks
// the walk to stop. The medium is stored raw, and SelectVersions masks it.
ERRREC* collect_version(void* argument, const std::uint8_t* entry, std::uint32_t, int, bool*) {
  auto* out = static_cast<std::vector<RESTORE_VERSION>*>(argument);
  RESTORE_VERSION v;
  v.session = qv::get_le16(entry + dbhistory::kSession);
  v.medium = qv::get_le16(entry + dbhistory::kMediaId);
  v.time = qv::get_le32(entry + dbhistory::kTime);
  v.size = qv::get_le32(entry + dbhistory::kValue);
  out->push_back(v);
  return nullptr;
}

// Every version of both chains of the name record, newest first.
ERRREC* all_versions(DBDATA_SET* names, std::vector<RESTORE_VERSION>* versions) {
  const std::uint8_t* r = names->current->data;
  return DBDATA_SET_WalkHistory(names, qv::get_le32(r + dbdata_set::kFirstSave),
                                qv::get_le32(r + dbdata_set::kFirstCkpt), collect_version,
                                versions);
}

// --- the System Control Database ----------------------------------------------

class ControlCatalog : public RestoreCatalog {
 public:
  ERRREC* FindMedium(std::uint16_t id, RESTORE_MEDIUM_INFO* info, bool* found) override {
    *found = false;
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
    std::memset(m->current->data, 0, dbmedia::kSize);
    qv::put_le16(m->current->data + dbmedia::kId, id);
    if (ERRREC* e = RestoreDb_Probe(DBREC_Search(m.get(), DBKEY_Find, nullptr), found)) return e;
    if (!*found) return nullptr;
    const std::uint8_t* r = m->current->data;
    info->id = id;
    info->kind = qv::get_le16(r + dbmedia::kMediaType);
    info->labelClass = qv::record_text(r, dbmedia::kPrefix, 8);
    info->name = qv::record_text(r, dbmedia::kLabel, 36);
    info->tag = qv::record_text(r, dbmedia::kBarCode, 33);
    return nullptr;
  }
  ERRREC* FindSession(std::uint16_t session, std::uint16_t medium, RESTORE_SESSION_INFO* info,
                      bool* found) override {
    *found = false;
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db, CDB_KEY_SESSION));
    std::memset(s->current->data, 0, dbsession::kSize);
    qv::put_le16(s->current->data + dbsession::kId, session);
    qv::put_le16(s->current->data + dbsession::kMediaId, medium);
    if (ERRREC* e = RestoreDb_Probe(DBREC_Search(s.get(), DBKEY_Find, nullptr), found)) return e;
    if (*found) Fill(s->current->data, info);
    return nullptr;
  }
  // Scans the media for one whose label, alone or with its prefix in front, equals name: prefix
  // "AB" and label "TAPE1" match "TAPE1" and "ABTAPE1". Media with no label are passed over, and
  // the first match is read again through FindMedium.
  ERRREC* FindMediumByLabel(const std::string& name, RESTORE_MEDIUM_INFO* info,
                            bool* found) override {
    *found = false;
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
    ERRREC* e = DBREC_Search(m.get(), DBKEY_First, DBKEY_Next);
    while (!e) {
      const std::uint8_t* r = m->current->data;
      const std::string label = qv::record_text(r, dbmedia::kLabel, 36);
      const std::string tagged = qv::record_text(r, dbmedia::kPrefix, 8) + label;
      if (!label.empty() && (name == label || name == tagged))
        return FindMedium(qv::get_le16(r + dbmedia::kId), info, found);
      e = DBREC_Search(m.get(), DBKEY_Next, DBKEY_Next);
    }
    bool any = false;
    return RestoreDb_Probe(e, &any);
  }
  ERRREC* VolumeSessions(std::uint16_t volume_id,
                         std::vector<RESTORE_SESSION_INFO>* sessions) override {
    sessions->clear();
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db, CDB_KEY_SESSION));
    DBSESSION_AddVolumeFilter(s.get(), static_cast<std::int16_t>(volume_id));
    ERRREC* e = DBREC_Search(s.get(), DBKEY_First, DBKEY_Next);
    while (!e) {
      RESTORE_SESSION_INFO info;
      Fill(s->current->data, &info);
      sessions->push_back(info);
      e = DBREC_Search(s.get(), DBKEY_Next, DBKEY_Next);
    }
    bool found = false;
    return RestoreDb_Probe(e, &found);
  }

 private:
  static void Fill(const std::uint8_t* r, RESTORE_SESSION_INFO* info) {
    info->session = qv::get_le16(r + dbsession::kId);
    info->medium = qv::get_le16(r + dbsession::kMediaId);
    info->opCode = qv::get_le16(r + dbsession::kOpCode);
    info->time = qv::get_le32(r + dbsession::kStart);
    info->nameSpace = qv::get_le32(r + dbsession::kNameSpace);
  }
};

}  // namespace

RestoreCatalog* RestoreCatalog_Control() {
  // One object for the whole process; callers share it and must not delete it.
  static ControlCatalog catalog;
  return &catalog;
}

// The number in the text after its first two characters wins over sessionNumber if it lies in 1 to
// 65535. "xx123" gives 123; "xx70000", or text with no digits there, keeps sessionNumber.
std::uint16_t RestoreSel_SessionOf(const RestoreDataSet* data_set) {
  std::uint16_t session = data_set->sessionNumber;
  if (data_set->text.size() > 2) {
    const unsigned long n = std::strtoul(data_set->text.c_str() + 2, nullptr, 10);
    if (n > 0 && n <= 0xFFFF) session = static_cast<std::uint16_t>(n);
  }
  return session;
}

PATH* RestoreSel_Path(const std::vector<std::string>& comps) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetRoot(p);
  for (const std::string& c : comps) PATH_Append(p, c.c_str());
  return p;
}

// Splits at either slash and drops empty parts, so "VOL:\A\\B/" gives VOL:, A and B, and without
// keep_resource just A and B.
std::vector<std::string> RestoreSel_Components(const std::string& text, bool keep_resource) {
  std::vector<std::string> out;
  std::string part;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      // No empty part is ever stored, which the back() call on the first one below relies on.
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  // A resource prefix ("VOL:") is no component of the path.
  if (!keep_resource && !out.empty() && out.front().back() == ':') out.erase(out.begin());
  return out;
}

// Splits a path into dir_ and name_, keeping dir_ when the next path has the same text before its
// name. After "VOL:\A\f1", the path "VOL:\A\f2" only replaces name_. A null or empty path returns
// false with both cleared.
bool RestoreSel_ItemPath::Split(const char* path) {
  const std::string_view text(path ? path : "");
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  std::size_t end = text.size();
  while (end > 0 && separator(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !separator(text[start - 1])) --start;
  const std::string_view before = text.substr(0, start);
  // The directory's components are those of the text before the name, once
  // that text holds one; then the name is the last component whatever the
  // resource prefix.
  if (dirKnown_ && end > start && before == dirText_) {
    name_.assign(text.substr(start, end - start));
    return true;
  }
  std::vector<std::string> comps = RestoreSel_Components(std::string(text));
  // Cleared first, so that a path with no components leaves nothing to reuse.
  dirKnown_ = false;
  if (comps.empty()) {
    dir_.clear();
    name_.clear();
    return false;
  }
  name_ = std::move(comps.back());
  comps.pop_back();
  dir_ = std::move(comps);
  dirText_.assign(before);
  // With only separators before the name nothing is kept: there a last part such as "VOL:" would
  // be the front component and be dropped as a resource, which the short way above does not check.
  dirKnown_ =
      end > start && std::find_if_not(before.begin(), before.end(), separator) != before.end();
  return true;
}

// Builds a spec whose range ends at the version's own time, so a later choice by that range does
// not start with a newer version.
JOBPARM_FILESPEC RestoreSel_LeftOverSpec(const char* path, std::uint32_t time) {
  JOBPARM_FILESPEC spec{};
  JOBPARM_InitFileSpec(&spec, 0);
  // The whole time record: a rewritten parameter file writes its date.
  PTM_SetTime(&spec.from, PTM_TIME_FLOOR);
  PTM_SetTime(&spec.to, time < PTM_TIME_FLOOR ? PTM_TIME_FLOOR : time);
  std::strncpy(spec.path, path, sizeof spec.path - 1);
  return spec;
}

// Both 0 and the floor time mean an open range, so callers must use this test rather than compare
// with 0.
bool RestoreSel_NoEnd(std::uint32_t to) { return to == 0 || to == PTM_TIME_FLOOR; }

// Picks one version and gathers its copies from a history sorted newest first: the first entry
// within the range, then those right after it with the same time. Times 50, 40, 40, 30 with the
// range 20 to 45 skip 50, take both 40s and stop at 30. An empty result means no version fits.
std::vector<RESTORE_VERSION> RestoreSel_ChooseVersion(const std::vector<RESTORE_VERSION>& history,
                                                      std::uint32_t from, std::uint32_t to) {
  // An open end means the newest version of all, so the start is ignored too.
  if (RestoreSel_NoEnd(to)) {
    from = 0;
    to = 0xFFFFFFFFu;
  }
  std::vector<RESTORE_VERSION> taken;
  for (const RESTORE_VERSION& v : history) {
    // Session 0 ends a list in SF_AddVersion, so it can never stand for a copy.
    if (v.session == 0) continue;
    if (!taken.empty()) {
      if (v.time != taken.front().time) break;
      // Copies past the limit are dropped, as SF_AddVersion reads no more than this.
      if (taken.size() < SF_MAX_COPIES) taken.push_back(v);
      continue;
    }
    if (v.time > to) continue;
    if (v.time < from) break;
    taken.push_back(v);
  }
  return taken;
}

// Follows one chain from position to the first entry with a session or a size; *version stays
// zeroed if the chain holds none. Position 0 ends the chain.
ERRREC* RestoreOp_FirstVersion(DBDATA_SET* names, std::uint32_t position,
                               RESTORE_VERSION* version) {
  *version = RESTORE_VERSION{};
  std::unique_ptr<DBBUF, void (*)(DBBUF*)> entry(
      DBBUF_New(names->current->database, 0, HDB_HISTORY_FILE, dbhistory::kSize), DBBUF_Free);
  std::set<std::uint32_t> seen;
  // A position already seen ends the loop, so a chain that runs back into itself cannot hang it.
  while (position != 0 && seen.insert(position).second) {
    if (ERRREC* e = DBBUF_Read(entry.get(), position)) return e;
    std::vector<RESTORE_VERSION> one;
    if (ERRREC* e = collect_version(&one, entry->data, position, 0, nullptr)) return e;
    if (one.front().session != 0 || one.front().size != 0) {
      *version = one.front();
      return nullptr;
    }
    position = qv::get_le32(entry->data + dbhistory::kNext);
  }
  return nullptr;
}

// The two lists run in parallel, one item per copy, and both end with a 0; with no version in
// range that 0 is all they hold. The media numbers are the raw history values.
ERRREC* RestoreOp_QueryVersions(DBDATA_SET* names, std::uint32_t from, std::uint32_t to,
                                RESTORE_VERSION* first, std::vector<std::uint16_t>* sessions,
                                std::vector<std::uint16_t>* media) {
  *first = RESTORE_VERSION{};
  sessions->clear();
  media->clear();
  std::vector<RESTORE_VERSION> history;
  if (ERRREC* e = all_versions(names, &history)) return e;
  const std::vector<RESTORE_VERSION> taken = RestoreSel_ChooseVersion(history, from, to);
  if (!taken.empty()) *first = taken.front();
  for (const RESTORE_VERSION& v : taken) {
    sessions->push_back(v.session);
    media->push_back(v.medium);
  }
  sessions->push_back(0);
  media->push_back(0);
  return nullptr;
}

// --- the shared part ------------------------------------------------------------

RestoreHistoryOperation::~RestoreHistoryOperation() {
  EH_Delete(CloseHistory());
  CL_Delete(includes);
  CL_Delete(excludes);
  CL_Delete(leftOver);
}

ERRREC* RestoreHistoryOperation::Prepare() {
  if (!includes || includes->count == 0) return EH_New(VQRS_ERR_NO_INCLUDES, nullptr, nullptr);
  if (byDescription) {
    // The data set is named by its description: a source path is ignored.
    if (sourcePath && !PATH_IsRoot(sourcePath)) {
      if (progress)
        progress->Report(
            EH_New(VQRS_ERR_SOURCE_PATH_IGNORED, nullptr, "%s", PATH_GetPathText(sourcePath)));
      PATH_SetRoot(sourcePath);
    }
    return RestoreOp_PrepareSourceAndTarget(this);
  }
  if (!sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  if (!redirected && restorePath && !PATH_IsRoot(restorePath) && progress)
    progress->Report(
        EH_New(VQRS_ERR_TARGET_PATH_IGNORED, nullptr, "%s", PATH_GetPathText(restorePath)));
  return RestoreOp_PrepareSourceAndTarget(this);
}

// Takes the list already set, else the current one, else makes one over controlDirectory. Only the
// last is kept in ownList_, which tells CloseHistory to free it; historyList remembers whichever
// is used, as the history is closed through it.
ERRREC* RestoreHistoryOperation::UseHistoryList(HDB_LIST** out) {
  HDB_LIST* list = historyList ? historyList : VQ_CurrentHistoryList();
  if (!list && !controlDirectory.empty()) {
    // The run's own list over the installation's directory.
    PATH* dir = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(dir, controlDirectory.c_str());
    ownList_ = HDBLIST_New(dir, ".KVB");
    list = ownList_;
  }
  if (!list) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  historyList = list;
  if (!catalog) catalog = RestoreCatalog_Control();
  *out = list;
  return nullptr;
}

// Opens the history of the resource, then makes the job's directory and the entry list in it. The
// directory's place comes from history_, so that is set first.
ERRREC* RestoreHistoryOperation::OpenHistory(const char* resource) {
  HDB_LIST* list = nullptr;
  if (ERRREC* e = UseHistoryList(&list)) return e;
  if (ERRREC* e = HDBLIST_Open(list, resource, HDBLIST_VerifyAndOpen, nullptr)) return e;
  history_ = HDBLIST_Current();
  // The job's own directory below the history's.
  std::string base;
  if (qv::path_to_linux(history_->directory, &base) != 0)
    return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  std::string dir = base + "/" + RestoreSel_JobDirectoryName(jobTag);
  // A directory left over under this name is used again; mode 0700 keeps other users out.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return EH_New(EH_ErrnoCode(errno), nullptr, "%s", dir.c_str());
  // Set only once the directory exists, since CloseHistory removes whatever is named here.
  workDirectory_ = dir;
  return OpenListObjects(dir);
}

ERRREC* RestoreHistoryOperation::OpenListObjects(const std::string& dir) {
  workDirectoryPath_ = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(workDirectoryPath_, dir.c_str());
  listDb_ = RLDB_New(PATH_Clone(workDirectoryPath_), "4.0a", -1, ".KVB");
  if (!listDb_) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  EH_Delete(DB_Remove(listDb_));
  if (ERRREC* e = DB_Create(listDb_)) return e;
  if (ERRREC* e = DB_OpenTables(listDb_)) return e;
  // Names in the list must compare as those in the history do.
  listDb_->nameCase = history_->nameCase;
  list_ = static_cast<DBRESTORE_LIST*>(LIST_RECORD_New(listDb_, LISTDB_KEY));
  paths_ = DBPATH_New(history_, HDB_KEY_PATH);
  names_ = DBDATA_SET_New(history_, HDB_KEY_DATA_SET);
  LIST_ResolverInit(&resolver_, list_);
  return nullptr;
}

// Undoes OpenHistory from the inside out: the resolver and records before the databases they work
// on, the list database before its directory, the history after both. Pointers are cleared after
// use, so the destructor can call this again after Finish.
ERRREC* RestoreHistoryOperation::CloseHistory() {
  ERRREC* e = nullptr;
  LIST_ResolverClear(&resolver_);
  if (list_) DBREC_Free(list_);
  if (paths_) DBREC_Free(paths_);
  if (names_) DBREC_Free(names_);
  list_ = nullptr;
  paths_ = nullptr;
  names_ = nullptr;
  if (listDb_) {
    while (listDb_->lockCount > 0) {
      ERRREC* u = DB_Unlock(listDb_);
      if (u) {
        EH_Append(&e, u);
        break;
      }
    }
    EH_Append(&e, DB_Close(listDb_));
    EH_Append(&e, DB_Remove(listDb_));
    DB_Free(listDb_);
    listDb_ = nullptr;
  }
  // rmdir succeeds only on an empty directory, so a derived class must have removed its own
  // database from there first, as SelectionRestore does.
  if (!workDirectory_.empty()) rmdir(workDirectory_.c_str());
  workDirectory_.clear();
  PATH_Delete(workDirectoryPath_);
  workDirectoryPath_ = nullptr;
  if (history_ && historyList)
    EH_Append(&e, scratch_ ? HDBLIST_Remove(historyList, history_)
                           : HDBLIST_Close(historyList, history_));
  history_ = nullptr;
  scratch_ = false;
  if (ownList_) {
    if (historyList == ownList_) historyList = nullptr;
    HDBLIST_Free(ownList_);
    ownList_ = nullptr;
  }
  haveWorkDir_ = false;
  return e;
}

ERRREC* RestoreHistoryOperation::Finish() {
  ERRREC* e = CloseHistory();
  CL_Delete(includes);
  CL_Delete(excludes);
  includes = excludes = nullptr;
  EH_Append(&e, RestoreOperation::Finish());
  return e;
}

// Finds the directory's index and keeps it in workIndex_ for LocateName. The last directory found
// is remembered, so neighbouring items in one directory need one search. On that short way paths_
// is not moved; read workIndex_, not paths_, after the call.
ERRREC* RestoreHistoryOperation::LocateDirectory(const std::vector<std::string>& dir, bool* found) {
  if (haveWorkDir_ && dir.size() == workDir_.size()) {
    bool same = true;
    for (std::size_t i = 0; i < dir.size() && same; ++i)
      same = history_->nameCase ? dir[i] == workDir_[i] : upper(dir[i]) == upper(workDir_[i]);
    if (same) {
      *found = true;
      return nullptr;
    }
  }
  PATH* p = RestoreSel_Path(dir);
  ERRREC* e = RestoreDb_Probe(LIST_LocatePath(paths_, p, false), found);
  PATH_Delete(p);
  if (e || !*found) {
    haveWorkDir_ = false;
    return e;
  }
  workDir_ = dir;
  workIndex_ = paths_->GetIndex();
  haveWorkDir_ = true;
  return nullptr;
}

// Needs workIndex_ from LocateDirectory. On success names_ holds the record, from which History,
// GetIndex and GetFlags then read.
ERRREC* RestoreHistoryOperation::LocateName(const char* name, bool* found) {
  DBREC_Release(names_);
  std::memset(names_->current->data, 0, names_->current->capacity);
  names_->SetPathIndex(workIndex_);
  names_->SetName(name);
  return RestoreDb_Probe(DBREC_HashLocate(names_, false), found);
}

// After a read error the versions gathered so far are still returned, and the error goes no
// further than the progress report.
std::vector<RESTORE_VERSION> RestoreHistoryOperation::History() {
  std::vector<RESTORE_VERSION> versions;
  ERRREC* e = all_versions(names_, &versions);
  if (e && progress)
    progress->Report(e);
  else
    EH_Delete(e);
  return versions;
}

// Makes one text per directory for the sets listedDirs_ and containers_. The root gives an empty
// key; {"a", "b"} gives \a\b if the history keeps case apart, else \A\B.
std::string RestoreHistoryOperation::DirectoryKey(const std::vector<std::string>& dir) const {
  std::string key;
  const bool with_case = history_ && history_->nameCase;
  for (const std::string& c : dir) key += "\\" + (with_case ? c : upper(c));
  return key;
}

bool RestoreHistoryOperation::ListNamesBelow(const std::vector<std::string>& dir) const {
  return listedDirs_.count(DirectoryKey(dir)) != 0;
}

std::string RestoreHistoryOperation::WorkPathText(const char* name) const {
  std::vector<std::string> comps = workDir_;
  comps.emplace_back(name);
  return joined(comps);
}

// Looks at the target just for the modes NEVER and OLDER; in other modes the version is allowed.
// An item found there rules the version out under NEVER, and under OLDER unless its time is known
// and earlier: with a target time of 100, version 101 is allowed and 100 is not.
ERRREC* RestoreHistoryOperation::TargetAllows(const std::vector<std::string>& dir, const char* name,
                                              std::uint32_t version_time, bool* allowed) {
  *allowed = true;
  if (overwriteMode != RESTORE_OVERWRITE_NEVER && overwriteMode != RESTORE_OVERWRITE_OLDER)
    return nullptr;
  if (!target || !restorePath) return nullptr;
  PATH* p = PATH_Clone(restorePath);
  if (!flat || !redirected)
    for (const std::string& c : dir) PATH_Append(p, c.c_str());
  PATH_Append(p, name);
  RTSA_SCANNED* scanned = nullptr;
  ERRREC* e = RTSA_ScanDataSetBegin(target, p, &scanned);
  PATH_Delete(p);
  if (e) {
    // Absent (RTSA_ERR_NO_DATA_SET), or not to be told: the version is
    // wanted and the writer's own overwrite rule decides at the target.
    EH_Delete(e);
    EH_Delete(RTSA_ScanDataSetEnd(target));
    return nullptr;
  }
  PTM t{};
  const int known = RTSA_DataSetTime(scanned, &t);
  EH_Delete(RTSA_ScanDataSetEnd(target));
  if (overwriteMode == RESTORE_OVERWRITE_NEVER)
    *allowed = false;
  else
    *allowed = known && t.time < version_time;
  return nullptr;
}

ERRREC* RestoreHistoryOperation::StartOfMedium() {
  if (ERRREC* e = RestoreOperation::StartOfMedium()) return e;
  // A medium id already known is kept; otherwise the medium's name is looked up, and without a
  // match the id stays 0.
  if (mediumId != 0 || !medium || medium->name.empty() || !catalog) return nullptr;
  RESTORE_MEDIUM_INFO info;
  bool found = false;
  if (ERRREC* e = catalog->FindMediumByLabel(medium->name, &info, &found)) return e;
  if (found) mediumId = info.id;
  return nullptr;
}

ERRREC* RestoreHistoryOperation::SelectNamedItem(const char*, const PTM*, const PTM*) {
  return nullptr;
}

// Turns the specs, includes first, into entries of the list. Wildcards and excludes are stored for
// the resolver to match against, while a plain included name goes to SelectNamedItem at once. An
// error of one spec is reported and the next one is tried; only a cancel or a failed CL_Get ends
// the loop.
ERRREC* RestoreHistoryOperation::BuildList(bool find_or_add) {
  struct Spec {
    JOBPARM_FILESPEC spec;
    bool included;
    bool shown;
  };
  std::vector<Spec> specs;
  for (CL* list : {includes, excludes}) {
    if (!list) continue;
    for (std::uint32_t i = 0; i < list->count; ++i) {
      Spec s{};
      if (ERRREC* e = CL_Get(list, i, &s.spec)) return e;
      s.included = list == includes;
      s.shown = true;
      specs.push_back(s);
    }
  }
  // The boot files of the old systems are never restored.
  for (const char* name : {"\\IO.SYS", "\\MSDOS.SYS", "\\IBMBIO.COM", "\\IBMDOS.COM"}) {
    Spec s{};
    JOBPARM_InitFileSpec(&s.spec, 0);
    std::strncpy(s.spec.path, name, sizeof s.spec.path - 1);
    s.included = false;
    // Hidden specs bring neither progress lines nor an error when their directory is missing.
    s.shown = false;
    specs.push_back(s);
  }
  const std::vector<std::string> source =
      sourcePath ? RestoreSel_Components(PATH_GetPathText(sourcePath)) : std::vector<std::string>{};
  for (const Spec& s : specs) {
    std::string text = s.spec.path;
    std::vector<std::string> comps = RestoreSel_Components(text);
    // A relative spec starts at the source path: source \DATA and spec "X\*.TXT" give DATA, X,
    // *.TXT. One that starts with a slash is taken as it is.
    if (!text.empty() && text[0] != '\\' && text[0] != '/')
      comps.insert(comps.begin(), source.begin(), source.end());
    if (s.shown && progress) progress->ShowPath(joined(comps).c_str(), !s.included);
    std::string name = "*";
    bool wildcard = s.spec.wildcard != 0;
    if (!comps.empty()) {
      name = comps.back();
      comps.pop_back();
    } else {
      // A spec that names only the root, or nothing, stands for everything below it.
      wildcard = true;
    }
    ERRREC* e = nullptr;
    bool found = false;
    if (find_or_add) {
      PATH* p = RestoreSel_Path(comps);
      // The call may add path records to the history, so it runs under the lock, which is released
      // even if it fails.
      e = DB_Lock(history_);
      if (!e) {
        e = LIST_LocatePath(paths_, p, true);
        EH_Append(&e, DB_Unlock(history_));
      }
      PATH_Delete(p);
      if (!e) {
        // LocateDirectory did not run, so its remembered directory is set by hand.
        workDir_ = comps;
        workIndex_ = paths_->GetIndex();
        haveWorkDir_ = true;
        found = true;
      }
    } else {
      e = LocateDirectory(comps, &found);
      if (!e && !found && s.shown)
        e = EH_New(VQRS_ERR_SPEC_DIRECTORY, nullptr, "%s", joined(comps).c_str());
    }
    if (!e && found && s.included) {
      // Enters each directory from the root down to the spec's own: for \A\B\*.TXT these are the
      // root, \A and \A\B, so ListNamesBelow is true for all three.
      std::vector<std::string> way;
      listedDirs_.insert(DirectoryKey(way));
      for (const std::string& c : comps) {
        way.push_back(c);
        listedDirs_.insert(DirectoryKey(way));
      }
    }
    if (!e && found) {
      if (wildcard || !s.included) {
        e = LIST_AddEntry(list_, workIndex_, name.c_str(), wildcard, wildcard, s.included,
                          s.spec.from.time, s.spec.to.time);
      } else {
        placeholderCheck = 1;
        e = SelectNamedItem(name.c_str(), &s.spec.from, &s.spec.to);
      }
    }
    if (s.shown && progress) progress->ItemResult(e ? 1 : 0);
    if (e && EH_Contains(e, VQ_ERR_OPERATOR_CANCEL)) return e;
    if (e && progress)
      progress->Report(e);
    else
      EH_Delete(e);
  }
  return nullptr;
}

// --- the selection restore ------------------------------------------------------

SelectionRestore::~SelectionRestore() { EH_Delete(SF_Close(selected, true)); }

// The history comes first: it sets workDirectoryPath_, in which the selected file database is
// made.
ERRREC* SelectionRestore::Start() {
  char resource[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(sourceResource, resource);
  if (ERRREC* e = OpenHistory(resource)) return e;
  return SF_Create(workDirectoryPath_, &selected);
}

// Chooses a version of the item in names_ and records it with its copies. named is true for an
// item asked for by name and false for one met by the walk; this matters for directories, which
// are recorded only when named and otherwise created on the target right away. A version that the
// target rules out, or that has no known medium, is passed over without an error.
ERRREC* SelectionRestore::SelectVersions(bool named, std::uint32_t from, std::uint32_t to,
                                         const char* name) {
  const std::vector<RESTORE_VERSION> chosen = RestoreSel_ChooseVersion(History(), from, to);
  if (chosen.empty()) return nullptr;
  const bool directory = (names_->GetFlags() & dbdata_set::kPhantom) != 0;
  bool wanted = true;
  if (!directory)
    if (ERRREC* e = TargetAllows(workDir_, name, chosen.front().time, &wanted)) return e;
  if (!wanted) return nullptr;
  if (named || !directory) {
    std::vector<SF_COPY> copies;
    for (const RESTORE_VERSION& v : chosen) {
      // Only the masked part of the history value is the medium's id.
      const std::uint16_t medium = v.medium & dbhistory::kMediaMask;
      RESTORE_MEDIUM_INFO info;
      bool known = false;
      if (ERRREC* e = catalog->FindMedium(medium, &info, &known)) return e;
      if (known) copies.push_back({medium, v.session});
    }
    if (copies.empty()) return nullptr;
    copies.push_back({0, 0});
    if (ERRREC* e = SF_AddVersion(selected, 0, workIndex_, names_->GetIndex(), chosen.front().time,
                                  copies.data()))
      return e;
    selectedCount += 1;
    selectedBytes += chosen.front().size;
    if (progress) progress->PostScheduled(selectedCount, selectedBytes);
    // The directories on the way to it are restored with it.
    std::vector<std::string> way;
    // The root's empty key goes in too; WantsItem looks these keys up.
    containers_.insert(DirectoryKey(way));
    for (const std::string& c : workDir_) {
      way.push_back(c);
      containers_.insert(DirectoryKey(way));
    }
    return nullptr;
  }
  // A directory entry found by the walk: made on the target at once.
  if (target && restorePath) {
    PATH* p = PATH_Clone(restorePath);
    for (const std::string& c : workDir_) PATH_Append(p, c.c_str());
    PATH_Append(p, name);
    ERRREC* e = RTSA_CreateDirectory(target, p);
    PATH_Delete(p);
    if (e) {
      EH_Append(&e, EH_New(VQRS_ERR_DIRECTORY_TIME, nullptr, "%s", WorkPathText(name).c_str()));
      if (progress)
        progress->Report(e);
      else
        EH_Delete(e);
    }
  }
  return nullptr;
}

// Called from BuildList with workIndex_ set. The list entries are not consulted, so an exclude
// does not hold back a file included by its plain name. A missing time counts as 0, an open range.
ERRREC* SelectionRestore::SelectNamedItem(const char* name, const PTM* from, const PTM* to) {
  bool found = false;
  if (ERRREC* e = LocateName(name, &found)) return e;
  if (!found) return EH_New(VQRS_ERR_NOT_IN_HISTORY, nullptr, "%s", WorkPathText(name).c_str());
  return SelectVersions(true, from ? from->time : 0, to ? to->time : 0, name);
}

// Visits the directory and all below it, depth first, with a stack in place of recursion. Entering
// a level matches its names against the list; each round then takes the next child of the top
// level, and a level without more children is popped. An error from a name's selection ends the
// walk.
ERRREC* SelectionRestore::WalkDirectory(const std::vector<std::string>& dir) {
  bool found = false;
  if (ERRREC* e = LocateDirectory(dir, &found)) return e;
  if (!found) return EH_New(VQRS_ERR_WALK_DIRECTORY, nullptr, "%s", joined(dir).c_str());
  LIST_ResolverClear(&resolver_);
  // The resolver gets the chain from the root down.
  {
    PATH* p = RestoreSel_Path(dir);
    ERRREC* e = LIST_ResolverRebuild(&resolver_, p, paths_, false);
    PATH_Delete(p);
    if (e) return e;
  }
  LIST_ResolverPop(&resolver_);  // pushed again on entering below
  // Each level has a child cursor of its own, so it can go on where it stopped once a child has
  // been walked.
  struct Level {
    std::uint32_t index;
    std::vector<std::string> comps;
    qv::RecordPtr<DBPATH> children;
    bool started = false;
  };
  std::vector<Level> stack;
  stack.push_back({workIndex_, dir, qv::RecordPtr<DBPATH>(DBPATH_New(history_, HDB_KEY_PARENT))});
  bool entering = true;
  while (!stack.empty()) {
    // push_back may move the levels, so the reference is taken anew in each round.
    Level& level = stack.back();
    if (entering) {
      // Paired with the pop where the level leaves the stack, so the resolver's chain matches the
      // stack.
      if (ERRREC* e = LIST_ResolverPush(&resolver_, level.index)) return e;
      workDir_ = level.comps;
      workIndex_ = level.index;
      haveWorkDir_ = true;
      // The names of the directory.
      qv::RecordPtr<DBDATA_SET> scan(DBDATA_SET_New(history_, HDB_KEY_DATA_SET));
      std::memset(scan->current->data, 0, scan->current->capacity);
      // With the rest of the record zero, the search lands on the first name of this directory, or
      // on another directory's when it has none, which the loop test catches.
      scan->SetPathIndex(level.index);
      ERRREC* e = DBREC_Search(scan.get(), RestoreDb_AtOrAbove, DBKEY_Next);
      while (!e && scan->GetPathIndex() == level.index) {
        // The scan has a cursor of its own; SelectVersions works on names_ and so cannot disturb
        // it.
        DBBUF_Copy(scan->current, names_->current);
        DBBUF_Copy(scan->stored, names_->stored);
        const std::string name = names_->NamePtr();
        ERRREC* f = LIST_ResolverFind(&resolver_, level.index, name.c_str(), nullptr);
        if (!f && list_->GetIncluded()) {
          const bool deleted = (names_->GetFlags() & dbdata_set::kDeleted) != 0;
          // A deleted name is taken only by an entry with an end time; an open range would bring
          // back what was deleted.
          if (!(deleted && RestoreSel_NoEnd(list_->GetEnd())))
            f = SelectVersions(false, list_->GetStart(), list_->GetEnd(), name.c_str());
        } else if (f && EH_Contains(f, LIST_ERR_NO_ENTRY)) {
          EH_Delete(f);
          f = nullptr;
        }
        if (f) return f;
        e = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
      }
      bool end = false;
      if (ERRREC* r = RestoreDb_Probe(e, &end)) return r;
      // On coming back from a child the names are not read again.
      entering = false;
    }
    // The next child of the directory.
    Level& top = stack.back();
    DBPATH* c = top.children.get();
    ERRREC* e = nullptr;
    if (!top.started) {
      std::memset(c->current->data, 0, c->current->capacity);
      c->SetParent(top.index);
      e = DBREC_Search(c, RestoreDb_AtOrAbove, DBKEY_Next);
      top.started = true;
    } else {
      e = DBREC_Search(c, DBKEY_Next, DBKEY_Next);
    }
    bool any = false;
    if (ERRREC* r = RestoreDb_Probe(e, &any)) return r;
    // A record that is its own parent would be walked without end, so it is skipped.
    while (any && c->GetParent() == top.index && c->GetIndex() == top.index) {
      if (ERRREC* r = RestoreDb_Probe(DBREC_Search(c, DBKEY_Next, DBKEY_Next), &any)) return r;
    }
    if (!any || c->GetParent() != top.index) {
      LIST_ResolverPop(&resolver_);
      stack.pop_back();
      continue;
    }
    PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetRoot(p);
    ERRREC* a = DBPATH_AppendToPath(c, p);
    std::vector<std::string> comps;
    if (!a) comps = RestoreSel_Components(PATH_GetPathText(p));
    PATH_Delete(p);
    if (a) {
      EH_Delete(a);  // a name that holds the separator: passed over
      continue;
    }
    const std::uint32_t child = c->GetIndex();
    stack.push_back({child, comps, qv::RecordPtr<DBPATH>(DBPATH_New(history_, HDB_KEY_PARENT))});
    entering = true;
  }
  return nullptr;
}

// Selects the versions before media are read: plain names within BuildList, wildcards by walking
// their directories. A failed walk is reported and the others still run; a cancel ends it all.
ERRREC* SelectionRestore::BeforeMediaPasses() {
  if (ERRREC* e = BuildList(false)) return e;
  // The directories of the wildcard entries; one inside another is walked
  // with it.
  std::vector<std::vector<std::string>> dirs;
  qv::RecordPtr<DBLIST_RECORD> scan(LIST_RECORD_New(listDb_, LISTDB_KEY));
  LIST_WildcardFilter(scan.get());
  ERRREC* e = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
  const auto inside = [this](const std::vector<std::string>& outer,
                             const std::vector<std::string>& inner) {
    if (inner.size() < outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i)
      if (history_->nameCase ? inner[i] != outer[i] : upper(inner[i]) != upper(outer[i]))
        return false;
    return true;
  };
  while (!e) {
    if (scan->GetIncluded()) {
      DBREC_Release(paths_);
      paths_->SetIndex(scan->GetPathIndex());
      DBREC_SelectKey(paths_, HDB_KEY_PATH);
      bool found = false;
      ERRREC* f = RestoreDb_Probe(DBREC_Search(paths_, DBKEY_Find, nullptr), &found);
      if (f) return f;
      if (found) {
        PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
        PATH_SetRoot(p);
        ERRREC* a = DBPATH_AppendToPath(paths_, p);
        std::vector<std::string> comps = RestoreSel_Components(PATH_GetPathText(p));
        PATH_Delete(p);
        EH_Delete(a);
        bool covered = false;
        for (const auto& d : dirs) covered = covered || inside(d, comps);
        if (!covered) {
          // The new directory takes in those below it: with \A\B in the list, \A replaces it, and
          // a later \A\C is covered. This way no directory is walked twice.
          dirs.erase(
              std::remove_if(dirs.begin(), dirs.end(),
                             [&](const std::vector<std::string>& d) { return inside(comps, d); }),
              dirs.end());
          dirs.push_back(comps);
        }
      }
    }
    e = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
  }
  bool end = false;
  if (ERRREC* r = RestoreDb_Probe(e, &end)) return r;
  for (const auto& d : dirs) {
    ERRREC* w = WalkDirectory(d);
    if (w && EH_Contains(w, VQ_ERR_OPERATOR_CANCEL)) return w;
    if (w && progress)
      progress->Report(w);
    else
      EH_Delete(w);
  }
  // The walk left workDir_ on its last directory, so the next lookup is made to search.
  haveWorkDir_ = false;
  return nullptr;
}

// Turns the ranking of SF_BuildMediaList into mount requests in the same order. A medium that the
// catalog does not know still gets its request, with the id and counts but no label data.
ERRREC* SelectionRestore::BuildMediaList() {
  if (!media) return nullptr;
  media->wanted.clear();
  std::uint32_t count = 0;
  if (ERRREC* e = SF_MediaCount(selected, &count)) return e;
  std::vector<MEDIA_ORDER_ITEM> items;
  if (ERRREC* e = SF_BuildMediaList(selected, &items)) return e;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    RESTORE_MOUNT_REQUEST r;
    RESTORE_MEDIUM_INFO info;
    bool known = false;
    if (ERRREC* e = catalog->FindMedium(items[i].mediumId, &info, &known)) return e;
    r.mediumId = items[i].mediumId;
    r.labelClass = info.labelClass;
    r.labelName = info.name;
    r.volumeTag = info.tag;
    r.kind = info.kind;
    r.selected = items[i].selected;
    r.exclusive = items[i].exclusive;
    media->wanted.push_back(r);
  }
  return nullptr;
}

// Answers 1 while any copy is left, and notes the number of media for EndOfMedium to compare with.
// A failing count is reported and answered with 0.
int SelectionRestore::NeedsMoreMedia() {
  if (stopMedia_ || !selected) return 0;
  std::uint32_t count = 0;
  ERRREC* e = SF_MediaCount(selected, &count);
  if (e) {
    if (progress)
      progress->Report(e);
    else
      EH_Delete(e);
    return 0;
  }
  mediaBefore_ = count;
  if (count == 0) return 0;
  moreDataSets = 1;
  return 1;
}

// The base rules come first; then the data set must be one with a selected copy on this medium.
// Its session is kept for DataSetDone, which deletes that copy.
ERRREC* SelectionRestore::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  if (ERRREC* e = RestoreOperation::AcceptDataSet(accepted, data_set)) return e;
  if (!*accepted) return nullptr;
  const std::uint16_t session = RestoreSel_SessionOf(data_set);
  int has = 0;
  if (ERRREC* e = SF_HasCopy(selected, mediumId, session, &has)) return e;
  *accepted = has;
  if (has) currentSession = session;
  return nullptr;
}

// Puts workIndex_ and names_ on the item, which the callers read afterwards. The root itself has
// no name and is not found.
ERRREC* SelectionRestore::ItemName(const char* path, bool* found) {
  std::vector<std::string> comps = RestoreSel_Components(path);
  *found = false;
  if (comps.empty()) return nullptr;
  const std::string name = comps.back();
  comps.pop_back();
  bool dir = false;
  if (ERRREC* e = LocateDirectory(comps, &dir)) return e;
  if (!dir) return nullptr;
  return LocateName(name.c_str(), found);
}

// Directories on the way to a selected version are wanted without a look at the history. Anything
// else must be a pending version with just this time. A file unknown to the history is an error, a
// directory merely unwanted.
ERRREC* SelectionRestore::WantsItem(int is_file, const char* path, const PTM* time, int* wanted) {
  *wanted = 0;
  if (!is_file) {
    if (containers_.count(DirectoryKey(RestoreSel_Components(path)))) {
      *wanted = 1;
      return nullptr;
    }
  }
  bool found = false;
  if (ERRREC* e = ItemName(path, &found)) return e;
  if (!found) {
    if (!is_file) return nullptr;
    return EH_New(VQRS_ERR_NOT_IN_HISTORY, nullptr, "%s",
                  joined(RestoreSel_Components(path)).c_str());
  }
  int selected_now = 0;
  if (ERRREC* e = SF_IsSelected(selected, 0, workIndex_, names_->GetIndex(), time ? time->time : 0,
                                &selected_now))
    return e;
  *wanted = selected_now;
  return nullptr;
}

// Moves the version from pending to restored. Errors are dropped: a directory taken only as a
// container, for one, has no pending key to move.
ERRREC* SelectionRestore::ItemRestored(int, const char* path, const PTM* time) {
  bool found = false;
  ERRREC* e = ItemName(path, &found);
  if (!e && found)
    e = SF_MarkRestored(selected, 0, workIndex_, names_->GetIndex(), time ? time->time : 0);
  EH_Delete(e);
  return nullptr;
}

ERRREC* SelectionRestore::DataSetDone(RestoreDataSet*) {
  return SF_DataSetDone(selected, mediumId, currentSession);
}

// Copies still left on the medium are given up. The number of media must then be lower than
// NeedsMoreMedia noted: 3 before and 2 after is progress, 3 and 3 means a medium that was not
// asked for, and stopMedia_ makes NeedsMoreMedia answer 0 from then on.
ERRREC* SelectionRestore::EndOfMedium() {
  if (ERRREC* e = SF_DropMedium(selected, mediumId)) return e;
  std::uint32_t after = 0;
  if (ERRREC* e = SF_MediaCount(selected, &after)) return e;
  if (after >= mediaBefore_ && after > 0) {
    // Not one of the media asked for: asking again would bring it again.
    stopMedia_ = true;
    return EH_New(VQRS_ERR_OTHER_MEDIUM, nullptr, "%lu", static_cast<unsigned long>(mediumId));
  }
  return nullptr;
}

// Writes the names in skipped_ grouped by directory. A group is a run of neighbours, so a
// directory that comes up again later gets a new heading.
ERRREC* SelectionRestore::ReportSkipped() {
  std::FILE* report = reportFile;
  if (!report) return nullptr;
  char* heading = qv::rsc_text(RSC_TYPE_TEXT, VQRS_ERR_NO_SESSION);
  std::fputs(heading ? heading : "\nSkipped files:", report);
  MEM_Free(heading);
  std::string previous;
  std::size_t width = 0;
  for (const std::string& full : skipped_) {
    const std::size_t cut = full.rfind('\\');
    const std::string dir = cut == std::string::npos || cut == 0 ? "\\" : full.substr(0, cut);
    const std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    if (dir != previous) {
      std::fprintf(report, "\n\n%s\n          %s", dir.c_str(), name.c_str());
      // Ten columns of indent plus the name. Another name joins the line while width, comma, blank
      // and name stay under 80: at width 60 a name of 17 fits, one of 18 does not.
      width = name.size() + 10;
      previous = dir;
    } else if (name.size() + width + 2 >= 80) {
      std::fprintf(report, "\n          %s", name.c_str());
      width = name.size() + 10;
    } else {
      std::fprintf(report, ", %s", name.c_str());
      width += name.size() + 2;
    }
  }
  std::fputs("\n", report);
  std::fflush(report);
  return nullptr;
}

// Turns what is still pending into a spec list and a report, then closes everything. Listing needs
// the history open, so the base class's Finish comes last.
ERRREC* SelectionRestore::Finish() {
  ERRREC* e = nullptr;
  int pending = 0;
  if (selected) EH_Append(&e, SF_HasPending(selected, &pending));
  if (selected && pending) {
    int answer = VQRS_ANSWER_LIST;
    if (progress && !progress->Quiet())
      answer = progress->Ask(VQRS_ASK_SKIPPED, "", VQRS_REPLY_SKIPPED, VQRS_ANSWER_LIST);
    if (progress) progress->SetPhase(VQRS_PHASE_SKIPPED, nullptr);
    CL* list = CL_New(0xFFFF, 16, sizeof(JOBPARM_FILESPEC));
    std::uint32_t count = 0;
    skipped_.clear();
    ERRREC* l = SF_ListPending(
        selected,
        [&](const SF_PENDING& p) -> ERRREC* {
          qv::RecordPtr<DBDATA_SET> n(DBDATA_SET_New(history_, HDB_KEY_DATA_SET));
          n->SetPathIndex(p.pathIndex);
          n->SetIndex(p.nameIndex);
          bool found = false;
          if (ERRREC* r = RestoreDb_Probe(DBREC_Search(n.get(), DBKEY_Find, nullptr), &found))
            return r;
          if (!found) return nullptr;
          PATH* full = PATH_New(PATH_DEFAULT_CAPACITY);
          PATH_SetRoot(full);
          ERRREC* r = DBDATA_SET_SetPathName(n.get(), full);
          const std::string text = joined(RestoreSel_Components(PATH_GetPathText(full)));
          PATH_Delete(full);
          if (r) return r;
          if (progress) progress->ShowPath(text.c_str(), true);
          JOBPARM_FILESPEC spec = RestoreSel_LeftOverSpec(text.c_str(), p.time);
          skipped_.push_back(text);
          return CL_Append(list, &spec);
        },
        [this]() {
          if (!progress) return false;
          ERRREC* c = progress->CheckCancel();
          const bool stop = c != nullptr;
          EH_Delete(c);
          return stop;
        },
        &count);
    // After a listing that broke off, the names gathered before it still go to the report and the
    // list.
    if (l && progress)
      progress->Report(l);
    else
      EH_Delete(l);
    EH_Append(&e, ReportSkipped());
    if (answer == VQRS_ANSWER_LIST && list->count) {
      CL_Delete(leftOver);
      leftOver = nullptr;
      // Whoever takes the list keeps it from here: the parameter set, or leftOver, which the
      // destructor frees.
      if (handBack)
        JOBPARM_SetIncludeList(handBack, list);
      else
        leftOver = list;
    } else {
      CL_Delete(list);
    }
  }
  // Its files must be gone before the base class removes the directory they lie in.
  EH_Append(&e, SF_Close(selected, true));
  selected = nullptr;
  EH_Append(&e, RestoreHistoryOperation::Finish());
  return e;
}

// Takes the include and exclude lists out of set, so they belong to the operation and are freed
// with it even if filling fails. set itself is kept as handBack and must outlive Finish, which may
// store the left-over list in it.
ERRREC* RestoreOp_NewSelection(JOBPARM_RESTORE* set, std::uint16_t code,
                               std::unique_ptr<RestoreOperation>* out) {
  auto op = std::make_unique<SelectionRestore>();
  JOBPARM_TakeIncludeList(set, &op->includes);
  JOBPARM_TakeExcludeList(set, &op->excludes);
  if (ERRREC* e = RestoreOp_FillFromSet(set, code, op.get())) return e;
  op->useHistory = 1;
  op->handBack = set;
  *out = std::move(op);
  return nullptr;
}
