/*
 * Small helpers that move values between job parameter sets, database record images and resource
 * names. Restore defaults travel in two steps: VQ_ReadRestoreSettings turns the current media
 * library's record into two bytes, and CMD_ApplyRestoreSettings puts them where the parameter set
 * made no choice, so the set must be parsed before they are applied. The record callbacks report
 * through pointers that the caller owns and keeps across a walk.
 */
#include "jobproc/parameter_helpers.h"

#include <strings.h>
#include <cstring>

#include "consoledata/console_records.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/connection_cache.h"
#include "jobproc/job_logins.h"
#include "platform/byte_codec.h"

ERRREC* CMD_ParseOnce(JOBPARM* set) {
  // The result is ignored because the outcome is read from the set's own chain, which stays with
  // the set.
  CMD_IsValid(set);
  return set->error;
}

int CMD_ReadOptionLines(JOBPARM* set, const char* name) {
  return CMD_ReadOptionFile(set, name,
                            [](JOBPARM* s, const char* line) { return s->ParseLine(line); });
}

int CMD_GetNameSpaceId(const JOBPARM_BASE* set, std::int32_t* id) {
  // On -1 *id is left untouched, so the caller must test the result before using it.
  if (!set->snGiven || !set->nameSpaceKnown) return -1;
  *id = set->nameSpaceId;
  return 0;
}

// Stored levels and option modes number the same choices differently: level 2 (older) becomes mode
// 3, while level 3 (prompt) becomes mode 2. A level must therefore never be copied as a mode.
std::uint8_t VQ_OverwriteModeOfLevel(std::uint8_t level) {
  switch (level) {
    case 0:
      return 4;  // never
    case 1:
      return 1;  // always
    case 2:
      return 3;  // older
    case 3:
      return 2;  // prompt
    default:
      return 0;  // none (rename and unknown levels)
  }
}

ERRREC* VQ_ReadRestoreSettings(std::uint8_t settings[VQ_RESTORE_SETTINGS_SIZE], CDB* db) {
  qv::CdbRecordPtr record(DBRESTORE_New(db, CDB_KEY_LIBRARY));
  std::uint8_t* image = record->current->data;
  // Clearing first leaves the library name as the only non-zero content of the search key.
  std::memset(image, 0, dbrestore::kSize);
  std::memcpy(image + dbrestore::kName, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
  if (ERRREC* err = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next)) return err;
  // Written only after the search succeeded, so an error leaves the caller's settings intact.
  settings[0] = image[dbrestore::kUseCrc] ? 1 : 0;
  settings[1] = VQ_OverwriteModeOfLevel(image[dbrestore::kOverwrite]);
  return nullptr;
}

void CMD_ApplyRestoreSettings(JOBPARM_RESTORE* set,
                              const std::uint8_t settings[VQ_RESTORE_SETTINGS_SIZE]) {
  if (!set->switches) return;
  if (!set->vGiven) set->switches->vSetting = settings[0] ? 1 : 0;
  // A mode above 4 becomes 0, so a damaged byte selects no overwrite mode.
  if (!set->pGiven) set->switches->pMode = settings[1] <= 4 ? settings[1] : 0;
}

ERRREC* VQ_CountRecord(DBREC*, std::uint32_t* counter) {
  ++*counter;
  return nullptr;
}

namespace {

constexpr std::size_t kDriveLetter = 0;
constexpr std::size_t kDriveMark = 8;
constexpr std::uint8_t kDriveByName = 255;
constexpr std::size_t kLinkedIdentifier = 0;
constexpr std::size_t kLinkedByte = 2;
constexpr std::size_t kLinkedOverride = 11;

}  // namespace

// *found is only ever raised, never cleared: the caller sets it to 0 before a walk, and one match
// survives later records that differ.
void VQ_MatchDevice(const DBREC* record, int* found, const char* name) {
  const DBBUF* image = record->current;
  if (!image || image->length <= kDriveMark || !name) return;
  const std::uint8_t* data = image->data;
  if (data[kDriveMark] != kDriveByName) {
    const char text[3] = {static_cast<char>(data[kDriveLetter]), ':', '\0'};
    if (strcasecmp(text, name) == 0) *found = 1;
    return;
  }
  // The name runs from byte 9 to its terminator or the end of the image.
  const char* start = reinterpret_cast<const char*>(data + kDriveMark + 1);
  const std::size_t room = image->length - kDriveMark - 1;
  const std::size_t length = strnlen(start, room);
  // Equal lengths are required so that a prefix does not match: "TAPE1" is not "TAPE10".
  if (length == std::strlen(name) && strncasecmp(start, name, length) == 0) *found = 1;
}

ERRREC* VQ_LookupLinked(const DBREC* first, DBREC* second, std::uint8_t* byte, int* found) {
  const std::uint8_t* a = first->current->data;
  std::uint8_t* b = second->current->data;
  qv::put_le16(b + kLinkedIdentifier, qv::get_le16(a + kLinkedIdentifier));
  ERRREC* err = DBREC_Search(second, DBKEY_Find, qv::cdb_no_next);
  // Only a missing record counts as an answer; other errors are returned with *found and *byte
  // unchanged.
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    *found = 0;
    return nullptr;
  }
  if (err) return err;
  *found = 1;
  *byte = first->current->length > kLinkedOverride && a[kLinkedOverride] ? 0 : b[kLinkedByte];
  return nullptr;
}

int VQ_ComparePrefixWithResource(const PATH* path, const RESNAME* name) {
  return PATH_CompareResource(path, name);
}

std::uint32_t XJSM_FirstNameSpaceType(SMNAMELIST* names) {
  // Zeroed so that no stale fields are read; a null list gives 0, as an empty one does.
  SMNAME entry{};
  if (!names || NWSM_GetFirstNameChecked(names, &entry) != 0) return 0;
  return entry.name_space;
}

ERRREC* VQ_ResourceExists(VQ_JOBLOGINS* logins, const RESNAME* resource, int* exists) {
  *exists = 0;
  NATVCONN* connection = nullptr;
  if (ERRREC* err = VQ_OpenResourceConnection(logins, resource, &connection)) {
    EH_Delete(err);  // a failing login or connection: not there
    return nullptr;
  }
  std::vector<std::string> names;
  ERRREC* listed = connection->ListShares(&names);
  // Names past the limit are not compared, so a volume listed 76th is reported as absent.
  if (names.size() > VQ_RESOURCE_LIST_LIMIT) names.resize(VQ_RESOURCE_LIST_LIMIT);
  char volume[RESNAME_VOLUME_SIZE] = {};
  RESNAME_GetVolume(resource, volume, sizeof volume);
  std::string wanted = volume;
  if (!wanted.empty() && wanted.back() == ':') wanted.pop_back();
  for (const std::string& name : names) {
    std::string n = name;
    // The colon is dropped on both sides, so "SYS:" and "sys" match.
    if (!n.empty() && n.back() == ':') n.pop_back();
    if (strcasecmp(n.c_str(), wanted.c_str()) == 0) *exists = 1;
  }
  // The listing error is held until here so that the connection goes back to the cache on this
  // path too; an error of the release itself is discarded.
  EH_Delete(NATV_ReleaseConnection(logins->cache, connection));
  return listed;
}
