/*
 * Prepares and filters the restores that take one data set from the end of a medium. Prepare
 * settles source, target and mode, the start of a medium puts the position behind its last data
 * set, and AcceptDataSet judges a data set by the leading letters of its text and by its volume,
 * clearing moreDataSets once one is taken. The history restore reads its target from a volume's
 * record and, when it restores the volume's own history, goes on in DataSetDone to record the
 * medium's later data sets.
 */
#include "restore/directory_restore.h"

#include <cstring>

#include "database/db_record.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "restore/history_builder.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/volume_recovery.h"

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A new root path of the resource in the operation's name space.
PATH* root_path(const RestoreOperation* op) {
  // A negative name space means that none is set, and 0 is used. The caller owns the path.
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(path, op->nameSpace >= 0 ? op->nameSpace : 0);
  PATH_SetRoot(path);
  return path;
}

}  // namespace

ERRREC* RestoreOp_StartBackward(RestoreOperation* op) {
  op->direction = 0;
  RestoreMedium* medium = op->medium;
  if (!medium) return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel: no medium to walk");
  // A negative count means not yet known. The callback refuses every data set it is shown, so the
  // enumeration yields nothing but the count.
  if (medium->dataSetCount < 0) {
    int count = 0;
    int position = 0;
    bool found = false;
    std::unique_ptr<RestoreDataSet> none;
    ERRREC* e = medium->Enumerate(
        &position, true,
        [&count](RestoreDataSet*, int* accepted) {
          ++count;
          *accepted = 0;
          return static_cast<ERRREC*>(nullptr);
        },
        &none, &found);
    if (e) return e;
    // Asked again because the enumeration may itself have filled in the count.
    if (medium->dataSetCount < 0) medium->dataSetCount = count;
  }
  // Positions count from 0: with 5 data sets the walk starts at 5, one behind the last.
  op->position = medium->dataSetCount;
  return nullptr;
}

ERRREC* RestoreOp_DatabaseLocation(const RESNAME* resource, std::uint32_t missing,
                                   std::int32_t name_space, RESNAME** location_resource,
                                   PATH** location_path) {
  std::uint8_t record[dbvolume::kSize] = {};
  if (ERRREC* e = RestoreOp_ReadVolume(resource, record)) {
    char text[RESNAME_TEXT_SIZE] = {};
    EH_Append(&e, EH_New(missing, nullptr, "%s", RESNAME_GetText(resource, text)));
    return e;
  }
  // "RESOURCE:path": the resource up to the first colon (behind the tree
  // of a "[TREE]SERVER/VOLUME" name), the path after it.
  const std::string location =
      qv::record_text(record, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
  // In "[TREE]SRV/VOL:DIR" the search for the colon starts at the bracket's end, so a colon inside
  // the tree's name does not split the text. An opening bracket that is never closed counts as no
  // colon at all.
  const std::size_t tree_end = !location.empty() && location[0] == '[' ? location.find(']') : 0;
  const std::size_t colon =
      tree_end == std::string::npos ? std::string::npos : location.find(':', tree_end);
  RESNAME name{};
  RESNAME_Init(&name);
  std::string rest = colon == std::string::npos ? std::string() : location.substr(colon + 1);
  // The test for a missing colon must come first, as substr would otherwise hand the whole text to
  // the parser. Past this point rest has at least one character, which rest[0] below relies on.
  if (colon == std::string::npos || colon == 0 || rest.empty() ||
      RESNAME_Parse(&name, location.substr(0, colon).c_str()) == 0)
    return EH_New(VQRS_ERR_LOCATION_INCOMPLETE, nullptr, nullptr);
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(path, name_space >= 0 ? name_space : 0);
  const char sep = path->separator ? path->separator : '/';
  // Either slash is accepted in the record: with '/' as separator, "HIST\DB" becomes "/HIST/DB".
  for (char& c : rest)
    if (c == '/' || c == '\\') c = sep;
  if (rest[0] != sep) rest.insert(rest.begin(), sep);
  // The outputs are set only after the path is accepted, so a caller has nothing to free after an
  // error. On success it owns both.
  if (PATH_SetPath(path, rest.c_str()) != 0) {
    PATH_Delete(path);
    return EH_New(VQRS_ERR_LOCATION_INCOMPLETE, nullptr, nullptr);
  }
  *location_resource = RESNAME_Clone(&name);
  *location_path = path;
  return nullptr;
}

// --- the directory restore ---------------------------------------------------

ERRREC* DirectoryRestore::Prepare() {
  if (overwriteMode == RESTORE_OVERWRITE_OLDER || overwriteMode == RESTORE_OVERWRITE_PROMPT)
    return EH_New(VQRS_ERR_MODE_REFUSED, nullptr, nullptr);
  if (overwriteMode == RESTORE_OVERWRITE_ALWAYS) noParentNames = 1;
  if (!sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  if (!sourcePath) sourcePath = root_path(this);
  // Directories always go to the root of their resource.
  if (redirected && !restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
  // The target gets its own copy of the source, since restoreResource is deleted separately from
  // sourceResource.
  if (!redirected) {
    RESNAME_Delete(restoreResource);
    restoreResource = RESNAME_Clone(sourceResource);
  }
  PATH_Delete(restorePath);
  restorePath = root_path(this);
  return nullptr;
}

ERRREC* DirectoryRestore::WantsItem(int is_file, const char*, const PTM*, int* wanted) {
  *wanted = is_file ? 0 : 1;
  return nullptr;
}

ERRREC* DirectoryRestore::BuildMediaList() {
  return RestoreOp_VolumeMediaList(this, dbvolume::kLastDirAvid, VQRS_ERR_NO_LAST_MEDIUM,
                                   VQRS_ERR_RD_MEDIA_LIST);
}

ERRREC* DirectoryRestore::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  *accepted = 0;
  // Data sets of history or System Control Database files are passed over, even when they name the
  // right volume.
  if (starts_with(data_set->text, "DH") || starts_with(data_set->text, "DC")) return nullptr;
  if (useHistory) {
    bool known = false;
    std::int32_t session_name_space = -1;
    if (ERRREC* e = RestoreOp_KnownSession(this, data_set, &known, &session_name_space)) return e;
    *accepted = known ? 1 : 0;
    // The session's name space is adopted only when none is set yet.
    if (known && nameSpace < 0) nameSpace = session_name_space;
  } else {
    *accepted = RestoreOp_SameVolume(sourceResource, data_set->resourceName) ? 1 : 0;
  }
  if (*accepted) moreDataSets = 0;
  return nullptr;
}

// --- the history restore -----------------------------------------------------

HistoryRestore::HistoryRestore() {
  overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  classValue = 6;
}

ERRREC* HistoryRestore::Prepare() {
  // Set again here so that a mode put in after construction does not survive.
  overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  if (!byDescription && !sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  if (redirected && !restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
  if (!sourcePath) sourcePath = root_path(this);
  // Must be read before redirected is forced to 1 below; afterwards it would come out false for
  // every request.
  rebuild = !redirected;
  const RESNAME* of = nullptr;
  // A plain request looks up the source's record, a redirected one without a path the target's. A
  // redirected request with a path keeps it, and one by description that is not redirected looks
  // up nothing.
  if (!redirected && !byDescription)
    of = sourceResource;
  else if (redirected && !restorePath)
    of = restoreResource;
  if (of) {
    RESNAME* resource = nullptr;
    PATH* path = nullptr;
    if (ERRREC* e = RestoreOp_DatabaseLocation(of, VQRS_ERR_NO_LOCATION_VOLUME, nameSpace,
                                               &resource, &path))
      return e;
    // The old target is freed only after the lookup, because the resource looked up may be
    // restoreResource itself.
    RESNAME_Delete(restoreResource);
    PATH_Delete(restorePath);
    restoreResource = resource;
    restorePath = path;
  }
  flat = 1;
  redirected = 1;
  return nullptr;
}

ERRREC* HistoryRestore::WantsItem(int is_file, const char* path, const PTM*, int* wanted) {
  // Only the last part of the name is matched, so "/HIST/KH01.KVB" is tested as "KH01.KVB". The
  // match function returns 0 for a match.
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  *wanted = is_file && STR_PathPatternMatch(historyPattern.c_str(), name, 1) == 0;
  return nullptr;
}

ERRREC* HistoryRestore::BuildMediaList() {
  return RestoreOp_VolumeMediaList(this, dbvolume::kLastHdbAvid, VQRS_ERR_NO_HISTORY_MEDIUM,
                                   VQRS_ERR_RH_MEDIA_LIST);
}

ERRREC* HistoryRestore::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  *accepted = 0;
  if (!starts_with(data_set->text, "DH")) return nullptr;
  if (useHistory) {
    bool known = false;
    std::int32_t session_name_space = -1;
    if (ERRREC* e = RestoreOp_KnownSession(this, data_set, &known, &session_name_space)) return e;
    *accepted = known ? 1 : 0;
  } else {
    // The data set must name the source's volume; one without a resource
    // text is not taken for it.
    *accepted = !data_set->resourceName.empty() &&
                (!sourceResource || RestoreOp_SameVolume(sourceResource, data_set->resourceName));
  }
  if (*accepted) moreDataSets = 0;
  return nullptr;
}

// position is that of the data set just restored; the rebuild begins with the one behind it.
ERRREC* HistoryRestore::DataSetDone(RestoreDataSet*) {
  if (!rebuild || !medium) return nullptr;
  return RestoreJob_RebuildHistory(this, medium, position);
}

ERRREC* HistoryRestore::FetchDataSet(RestoreMedium* medium,
                                     std::unique_ptr<RestoreDataSet>* data_set, int* found) {
  // Prepare can leave a request by description without a target, so this is checked once a data
  // set has been found.
  if (ERRREC* e = RestoreOperation::FetchDataSet(medium, data_set, found)) return e;
  if (!*found) return nullptr;
  if (!restorePath || !restoreResource)
    return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s",
                  "brastel: a history restore by description needs the resource named");
  return nullptr;
}
