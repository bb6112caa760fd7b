/*
 * Turns a restore request into an operation object and supplies the default behaviour that the
 * operation classes inherit. RestoreOp_New picks a builder by operation code,
 * RestoreOp_FillFromSet copies the set's options into the base fields, and
 * RestoreOp_PrepareSourceAndTarget settles where data comes from and goes to. When only a
 * description is given, that choice waits until FetchDataSet finds the data set and takes its
 * resource. The operation owns its two resource names and two paths, so code that replaces one
 * deletes or overwrites the old one. The name checks at the end of the chain keep items below the
 * restore path and spare the installation's own database.
 */
#include "restore/restore_operation.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "database/db_record.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "jobproc/job_logins.h"
#include "restore/list_restore.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/selection_restore.h"
#include "restore/volume_recovery.h"
#include "services/message_catalog.h"

namespace {

// The length test comes first because the pointer arithmetic would otherwise start before the
// string. Case is ignored, so "A.KVB" matches too.
bool ends_with_kvb(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".kvb") == 0;
}

// Resolves symbolic links and dot components. An empty result means the directory does not exist
// or cannot be resolved, and callers must test for it before comparing.
std::string real_directory(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

}  // namespace

RestoreOperation::~RestoreOperation() {
  RESNAME_Delete(sourceResource);
  RESNAME_Delete(restoreResource);
  PATH_Delete(sourcePath);
  PATH_Delete(restorePath);
}

ERRREC* RestoreOperation::Finish() {
  RESNAME_Delete(sourceResource);
  RESNAME_Delete(restoreResource);
  PATH_Delete(sourcePath);
  PATH_Delete(restorePath);
  // Cleared so that the destructor, which deletes the same four pointers, does not free them a
  // second time.
  sourceResource = restoreResource = nullptr;
  sourcePath = restorePath = nullptr;
  return nullptr;
}

// Answers 1 on the first call and 0 afterwards, so the default operation reads exactly one medium.
// Asking changes the state, so call it once per decision.
int RestoreOperation::NeedsMoreMedia() {
  int first = firstMedium;
  firstMedium = 0;
  return first;
}

// Resets the walk for each medium; otherwise the position reached on the previous medium would
// carry over to this one.
ERRREC* RestoreOperation::StartOfMedium() {
  direction = 1;
  position = -1;
  return nullptr;
}

namespace {

// The restore-to path as the target names it in the name space, and the
// name space selected on the connection.
ERRREC* select_on_target(RestoreOperation* op, std::int32_t name_space) {
  RTSA_SCANNED* scanned = nullptr;
  ERRREC* e = RTSA_ScanDataSetBegin(op->target, op->restorePath, &scanned);
  PATH* named = nullptr;
  if (!e) {
    SMNAME name{};
    if (std::int32_t rc =
            NWSMGetDataSetName(scanned->names, static_cast<std::uint32_t>(name_space), &name))
      e = XJSM_MakeError(nullptr, rc, "NWSMGetDataSetName");
    else
      e = XJSM_NameToPath(&name, &named);
  }
  // The name must be the same place: as many components as the path has.
  if (!e && PATH_Depth(named) != PATH_Depth(op->restorePath))
    e = EH_New(RTSA_ERR_NAME, nullptr, nullptr);
  // The connection is switched only after the target has produced a name of the right depth, so a
  // path it cannot name in that name space leaves the selection alone.
  if (!e) e = XJSM_SelectNameSpace(op->target->resource, static_cast<std::uint32_t>(name_space));
  if (!e) {
    PATH_Delete(op->restorePath);
    op->restorePath = named;
    named = nullptr;
  }
  // Still set only when a step failed; on success the operation has taken the path over and the
  // pointer was cleared.
  if (named) PATH_Delete(named);
  // The scan is ended on success and failure alike, and its own error joins the chain rather than
  // replacing the first one.
  EH_Append(&e, RTSA_ScanDataSetEnd(op->target));
  return e;
}

}  // namespace

void RestoreOp_SelectNameSpace(RestoreOperation* op, std::int32_t name_space) {
  // The target goes first because it is the step that can refuse. On failure the function returns
  // before the operation's field, the history database and the source path are touched.
  if (op->target && op->target->resource && op->restorePath) {
    if (ERRREC* e = select_on_target(op, name_space)) {
      EH_Delete(e);
      return;
    }
  }
  op->nameSpace = name_space;
  if (HDB* db = HDBLIST_Current()) HDB_SetNameSpace(db, RSC_GetCurrent(), name_space);
  if (op->sourcePath) PATH_SetNameSpace(op->sourcePath, name_space);
}

// A flag of 1 decides alone, and the resource name counts only while the flag is 0. Any other flag
// value means no registry, even for a resource named "Registry".
bool RestoreOp_RegistryTarget(const RTSA_TARGET* target) {
  if (!target) return false;
  if (target->registryFlag == 1) return true;
  return target->registryFlag == 0 && target->resource && target->resource->resource_name &&
         strcasecmp(target->resource->resource_name, "Registry") == 0;
}

// On a registry target only files are shown and recorded; elsewhere directories are too.
int RestoreOperation::ShowsItem(int is_file) {
  return RestoreOp_RegistryTarget(target) ? is_file : 1;
}

ERRREC* RestoreOperation::WantsItem(int, const char*, const PTM*, int* wanted) {
  *wanted = 1;
  return nullptr;
}

// Searching backwards from index 0 can match only at the start, so this is a prefix test: "DH 3"
// is rejected, while "SV DH" is accepted.
ERRREC* RestoreOperation::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  *accepted = data_set->text.rfind("DH", 0) != 0 && data_set->text.rfind("DC", 0) != 0;
  return nullptr;
}

void RestoreOp_NameOfRecord(RESNAME* name) {
  CDB* db = CDB_GetCurrent();
  if (!db || name->kind == 6) return;
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, 5));
  // Any lookup error, not just a missing record, is dropped here and leaves the name unchanged.
  if (ERRREC* e = DBVOLUME_FindByResource(volume.get(), name)) {
    EH_Delete(e);  // not protected here: the name stays as it is
    return;
  }
  DBVOLUME_GetResourceName(volume.get(), name);
}

// Runs once per fetched data set. The source follows each data set that names a resource, but the
// target is set and connected only while there is no restore path, so later data sets go to the
// target the first one fixed.
ERRREC* RestoreOp_TakeDataSetResource(RestoreOperation* op, const std::string& resource_text,
                                      bool resolve) {
  RESNAME name;
  RESNAME_Init(&name);
  // A nonzero result is a successful parse. Text that does not parse is treated like empty text:
  // the existing source stays.
  if (!resource_text.empty() && RESNAME_Parse(&name, resource_text.c_str()) != 0) {
    if (resolve) {
      JOBAPP* app = VQ_CurrentJobApp();
      if (app && app->logins) {
        if (ERRREC* e = VQ_ResolveResourceName(app->logins, &name)) return e;
      } else {
        // The name is completed before the record lookup, which searches by the resource name.
        VQ_CompleteResourceName(&name);
        RestoreOp_NameOfRecord(&name);
      }
    }
    if (op->sourceResource)
      RESNAME_Copy(&name, op->sourceResource);
    else
      op->sourceResource = RESNAME_Clone(&name);
  }
  if (!op->sourcePath) {
    op->sourcePath = PATH_New(PATH_DEFAULT_CAPACITY);
    // Negative values such as -3 mark an unknown name space, and the path then starts in name
    // space 0.
    PATH_SetNameSpace(op->sourcePath, op->nameSpace >= 0 ? op->nameSpace : 0);
    PATH_SetRoot(op->sourcePath);
  }
  if (op->restorePath) return nullptr;
  if (!op->sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  op->restorePath = PATH_Clone(op->sourcePath);
  RESNAME_Delete(op->restoreResource);
  op->restoreResource = RESNAME_Clone(op->sourceResource);
  if (!op->connectTarget)
    return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel: target-service connections");
  // Connecting comes last because the callback receives the operation and needs its restore path
  // and resource in place.
  return op->connectTarget(op);
}

ERRREC* RestoreOperation::FetchDataSet(RestoreMedium* medium,
                                       std::unique_ptr<RestoreDataSet>* data_set, int* found) {
  bool hit = false;
  int pos = -1;
  ERRREC* e = medium->Fetch(description, sessionNumber, data_set, &pos, &hit);
  *found = hit ? 1 : 0;
  if (e || !hit) return e;
  // Taken over only on a hit, so a failed search does not move the walk.
  position = pos;
  // This must precede the name space selection: it may connect the target, and the selection can
  // rename the restore path only through a connected target.
  if ((e = RestoreOp_TakeDataSetResource(this, (*data_set)->resourceName, true))) return e;
  if (!namesUnknown) RestoreOp_SelectNameSpace(this, nameSpace);
  return nullptr;
}

// Compares resolved directories rather than text, so a link to the control directory is recognised
// as well. For "sys/a.kvb" the directory tested is targetRoot plus "/sys"; for plain "a.kvb" it is
// targetRoot itself.
bool RestoreOperation::IsInstallationDatabase(const std::string& target_relative) const {
  if (controlDirectory.empty() || targetRoot.empty()) return false;
  std::size_t cut = target_relative.rfind('/');
  std::string name = cut == std::string::npos ? target_relative : target_relative.substr(cut + 1);
  if (!ends_with_kvb(name)) return false;
  std::string parent = targetRoot + "/" +
                       (cut == std::string::npos ? std::string() : target_relative.substr(0, cut));
  std::string real = real_directory(parent);
  // Without the empty test, two directories that both fail to resolve would compare equal and
  // exclude an unrelated file.
  return !real.empty() && real == real_directory(controlDirectory);
}

ERRREC* RestoreOp_PrepareSourceAndTarget(RestoreOperation* op) {
  if (!op->sourcePath) {
    op->sourcePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetNameSpace(op->sourcePath, op->nameSpace >= 0 ? op->nameSpace : 0);
    PATH_SetRoot(op->sourcePath);
  }
  // A missing source is accepted only with a description, since the data set can supply it later.
  if (!op->sourceResource && !op->byDescription)
    return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  // Without redirection, any restore path and resource already held are replaced by copies of the
  // source.
  if (!op->redirected) {
    // A described data set names its resource: the target comes from it.
    if (!op->sourceResource) return nullptr;
    PATH_Delete(op->restorePath);
    op->restorePath = PATH_Clone(op->sourcePath);
    RESNAME_Delete(op->restoreResource);
    op->restoreResource = RESNAME_Clone(op->sourceResource);
    PATH_SetRoot(op->restorePath);
    return nullptr;
  }
  if (!op->restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
  if (!op->restorePath) {
    op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetNameSpace(op->restorePath, op->nameSpace >= 0 ? op->nameSpace : 0);
    PATH_SetRoot(op->restorePath);
  }
  return nullptr;
}

bool RestoreOp_SameVolume(const RESNAME* resource, const std::string& data_set_resource) {
  // The volume part of the data set's resource text ("SRV/VOL:", "VOL:")
  // against the resource's; an empty text matches any.
  const auto volume_of = [](std::string text) {
    // Cuts in order: "[x]SRV/VOL:" becomes "SRV/VOL:", then "VOL:", then "VOL". Both sides pass
    // through the same steps, so a trailing colon on one of them does not matter.
    if (std::size_t brace = text.find(']'); brace != std::string::npos) text.erase(0, brace + 1);
    if (std::size_t slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
    while (!text.empty() && text.back() == ':') text.pop_back();
    return text;
  };
  char own[RESNAME_VOLUME_SIZE] = {};
  RESNAME_GetVolume(resource, own);
  const std::string a = volume_of(data_set_resource);
  const std::string b = volume_of(own);
  return a.empty() || b.empty() || strcasecmp(a.c_str(), b.c_str()) == 0;
}

// --- dispatch ----------------------------------------------------------------

std::uint32_t RestoreOp_NameId(std::uint16_t code, int redirected) {
  // Codes without a case of their own, such as RESTORE_OP_RF or RESTORE_OP_RQ, share the general
  // pair of ids in the default branch.
  switch (code) {
    case RESTORE_OP_RC:
      return redirected ? 0x22001F : 0x22001A;
    case RESTORE_OP_RH:
      return redirected ? 0x220020 : 0x22001B;
    case RESTORE_OP_RD:
      return redirected ? 0x220022 : 0x22001D;
    case RESTORE_OP_RRA:
      return redirected ? 0x220033 : 0x220030;
    case RESTORE_OP_RRD:
      return redirected ? 0x220034 : 0x220031;
    case RESTORE_OP_RRF:
      return redirected ? 0x220035 : 0x220032;
    default:
      return redirected ? 0x220023 : 0x22001E;
  }
}

// The result is emptied first, so an unknown code returns its error with no operation left over
// from an earlier call.
ERRREC* RestoreOp_New(JOBPARM_RESTORE* set, std::uint16_t code,
                      std::unique_ptr<RestoreOperation>* out) {
  out->reset();
  const char* not_built = nullptr;
  switch (code) {
    case RESTORE_OP_RF:
    case RESTORE_OP_RR:
    case RESTORE_OP_RO:
    case RESTORE_OP_RL:
      // With iGiven or dGiven these four codes leave the switch and become a list restore at the
      // end of the function.
      if (!set->iGiven && !set->dGiven) return RestoreOp_NewSelection(set, code, out);
      break;
    case RESTORE_OP_RQ:
      return RestoreOp_NewLatestSession(set, code, out);
    case RESTORE_OP_RC:
    case RESTORE_OP_RH:
    case RESTORE_OP_RD:
    case RESTORE_OP_RRA:
    case RESTORE_OP_RRD:
    case RESTORE_OP_RRF:
      return RestoreOp_NewVolumeRecovery(set, code, out);
    default:
      return EH_New(VQRS_ERR_NO_OPERATION, nullptr, nullptr);
  }
  if (not_built) return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", not_built);
  return RestoreOp_NewList(set, code, out);
}

ERRREC* RestoreOp_FillFromSet(JOBPARM_RESTORE* set, std::uint16_t code, RestoreOperation* op) {
  op->operationCode = code;
  // The value -3 and namesUnknown are set together; FetchDataSet tests namesUnknown so that -3 is
  // never selected as a name space.
  op->nameSpace = set->nameSpaceKnown ? set->nameSpaceId : -3;
  op->namesUnknown = set->nameSpaceKnown ? 0 : 1;
  // Only the first resource of the set becomes the source; it is cloned because the operation
  // deletes its own copy.
  if (set->resources && set->resources->count) {
    RESNAME first{};
    if (ERRREC* e = CL_Get(set->resources, 0, &first)) return e;
    op->sourceResource = RESNAME_Clone(&first);
  }
  if (set->lGiven && set->op) {
    const MEDIA_LABEL& label = set->op->label;
    op->labelGiven = 1;
    // The length is bounded by the field size, so a tag or name that fills its array without a
    // terminating zero is still read correctly.
    op->labelTag.assign(label.tag, strnlen(label.tag, sizeof label.tag));
    op->labelName.assign(label.name, strnlen(label.name, sizeof label.name));
  }
  if (set->dGiven) {
    op->description = set->description;
    op->byDescription = 1;
  }
  op->redirected = set->rGiven ? 1 : 0;
  op->redirectedAtStart = op->redirected;
  (void)CMD_GetRestoreToPath(set, &op->restorePath);
  (void)CMD_GetRestoreToResource(set, &op->restoreResource);
  if (op->restorePath && set->rnGiven) PATH_SetNameSpace(op->restorePath, set->rnNameSpaceId);
  if (set->switches) {
    // A mode above 4 falls back to 0, meaning that none was given.
    op->overwriteMode = set->switches->pMode <= 4 ? set->switches->pMode : 0;
    op->verifyLevel = set->switches->vSetting == 1 ? 3 : 1;
  }
  return nullptr;
}

// Works on the text alone, without touching the file system. "VOL:a/b/" gives the components "a"
// and "b" with directory true. On false, components may already hold the pieces before the bad
// one, so callers must not use them.
bool RestoreOp_SplitItemName(const std::string& text, std::vector<std::string>* components,
                             bool* directory, std::string* reason) {
  components->clear();
  *directory = false;
  std::string_view rest = text;
  // Checked first because C functions would stop at a zero byte and see a different name from the
  // one tested here.
  if (rest.find('\0') != std::string_view::npos) {
    *reason = "a name holds a zero byte";
    return false;
  }
  // The resource part: everything before the first ':'.
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos)
    rest.remove_prefix(colon + 1);
  // Tested before the trailing slash is removed; otherwise "/" alone would pass as the resource
  // root.
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
    *reason = "an absolute or rooted name";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') {
    *directory = true;
    rest.remove_suffix(1);
  }
  if (rest.empty()) return true;  // the resource root
  components->reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', from);
    const std::string_view c =
        rest.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    // Catches doubled slashes: "a//b" yields an empty piece between "a" and "b".
    if (c.empty()) {
      *reason = "an empty name component";
      return false;
    }
    if (c == "." || c == "..") {
      *reason = "a \".\" or \"..\" component";
      return false;
    }
    // Only the first colon was cut off with the resource, so "VOL:dir/x:y" is refused here, as is
    // a backslash, which a target could read as a path separator.
    if (c.find('\\') != std::string_view::npos || c.find(':') != std::string_view::npos) {
      *reason = "a separator inside a name component";
      return false;
    }
    components->emplace_back(c);
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return true;
}
