/*
 * Brings an installation's database back from a medium by asking, data set by data set, which one
 * to restore, then reopening the restored database and writing the medium and session into it.
 * AcceptDataSet offers candidates until one is taken, WantsItem remembers the last file path, and
 * DataSetDone turns that path into a directory, opens the database there and runs Register and
 * EnterSession under its lock. Flags such as skipMedium, acceptedOnMedium and restoredAny carry
 * the answers to NeedsMoreMedia, which decides whether another medium is needed. The opened
 * database stays owned by the object until Finish or the destructor closes it.
 */
#include "restore/catalog_recovery.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "consoledata/console_records.h"
#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/clock.h"
#include "foundation/resource_name.h"
#include "foundation/time_record.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "platform/byte_codec.h"
#include "restore/directory_restore.h"
#include "restore/restore_codes.h"
#include "restore/selection_restore.h"

namespace {

// Every component, a resource prefix too: each one is confined below.
std::vector<std::string> components(const std::string& text) {
  return RestoreSel_Components(text, true);
}

// Resolves symbolic links and relative parts. A path that does not exist or cannot be resolved
// gives an empty string, which inside() treats as not contained.
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

// Compares whole path components, not just characters: with base "/data/vol", "/data/vol/a" passes
// but "/data/vol2" fails, because its character at index 9 is '2' and not '/'. Both paths must
// already be resolved.
bool inside(const std::string& dir, const std::string& base) {
  return !base.empty() && !dir.empty() &&
         (dir == base || (dir.size() > base.size() && dir.compare(0, base.size(), base) == 0 &&
                          dir[base.size()] == '/'));
}

// Upper limit on the bytes of data set text that EnterSession copies into the session label.
constexpr std::size_t kSessionText = 9;

// Takes the session from the digits after a two-character prefix, so "DC00123" gives 123. When the
// third character is no digit, as in "{SIDNA}", the data set's own number is used instead.
std::uint16_t session_of(const RestoreDataSet* data_set) {
  if (data_set->text.size() > 2 && std::isdigit(static_cast<unsigned char>(data_set->text[2])))
    return static_cast<std::uint16_t>(std::strtoul(data_set->text.c_str() + 2, nullptr, 10));
  return data_set->sessionNumber;
}

}  // namespace

// Zero means no time is known and gives an empty string, so the operator is not shown a date for
// it.
std::string RestoreOp_TimeText(std::uint32_t time) {
  if (time == 0) return std::string();
  PTM when{};
  PTM_SetTime(&when, static_cast<std::time_t>(time));
  char text[64] = {};
  PTM_Format(&when, text, sizeof text, "%m/%d/%y %H:%M:%S");
  return text;
}

// Works out where the restored files landed. With target root "/srv", a restore path of one
// component "db" and a last file made of "sys" and "a.kvb", the result is "/srv/db/sys", or
// "/srv/db" when flat. The directories must exist by now, since they are resolved on disk. The
// output is written only on success.
ERRREC* RestoreOp_CatalogDirectory(const std::string& target_root, const std::string& restore_path,
                                   const std::string& last_file, bool flat,
                                   std::string* directory) {
  const auto outside = [&](const std::string& what) {
    return EH_New(VQRS_ERR_CATALOG_OUTSIDE, nullptr, "%s", what.c_str());
  };
  if (target_root.empty()) return outside(restore_path);
  std::string base = target_root;
  for (const std::string& c : components(restore_path)) {
    // Dot components are refused before anything is joined, so the textual path cannot climb out
    // of the target root.
    if (c == "." || c == "..") return outside(restore_path);
    base += "/" + c;
  }
  std::string dir = base;
  if (!flat) {
    std::vector<std::string> parts = components(last_file);
    // The last component is the file's own name; only its parents form the directory.
    if (!parts.empty()) parts.pop_back();
    for (const std::string& c : parts) {
      if (c == "." || c == "..") return outside(last_file);
      dir += "/" + c;
    }
  }
  // The text check cannot see symbolic links, so the resolved paths are compared too: the base
  // must lie in the root and the directory in the base. A path that fails to resolve ends in the
  // same error.
  const std::string root_real = real_path(target_root);
  const std::string base_real = real_path(base);
  const std::string dir_real = real_path(dir);
  if (!inside(base_real, root_real) || !inside(dir_real, base_real)) return outside(dir);
  *directory = dir_real;
  return nullptr;
}

CatalogRecovery::CatalogRecovery() {
  overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  classValue = 2;
}

// Covers an operation destroyed without Finish. Finish clears the pointer, so the database is not
// closed twice.
CatalogRecovery::~CatalogRecovery() {
  if (recovered) {
    EH_Delete(recovered->Close());
    DB_Free(recovered);
  }
}

ERRREC* CatalogRecovery::Finish() {
  if (recovered) {
    // The error from closing is dropped; the result reported is that of the base class.
    EH_Delete(recovered->Close());
    DB_Free(recovered);
    recovered = nullptr;
  }
  return RestoreOperation::Finish();
}

ERRREC* CatalogRecovery::Prepare() {
  // Set again here, so that a mode assigned since construction does not survive into the restore.
  overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  // AcceptDataSet has to ask the operator, so the operation cannot run quietly or without a
  // progress object.
  if (!progress || progress->Quiet()) return EH_New(VQRS_ERR_QUIET_CATALOG, nullptr, nullptr);
  // This restore is the one meant to bring the installation's databases
  // back: they are not excluded.
  controlDirectory.clear();
  if (redirected) {
    if (!restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
    // A given restore path receives the files flat, without their directories. Without one, the
    // path is set to the root and the directory tree is kept.
    if (restorePath) {
      flat = 1;
    } else {
      restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
      PATH_SetNameSpace(restorePath, nameSpace >= 0 ? nameSpace : 0);
      PATH_SetRoot(restorePath);
    }
  }
  return nullptr;
}

ERRREC* CatalogRecovery::StartOfMedium() {
  acceptedOnMedium = 0;
  mediumName = medium ? medium->name : std::string();
  // The label is the key under which Register looks up the medium; the name stands in when there
  // is no label.
  mediumLabel = medium && !medium->labelName.empty() ? medium->labelName : mediumName;
  return RestoreOp_StartBackward(this);
}

// Returns 1 to go on to another medium and 0 to stop, which it does at once after a data set has
// been restored. With a single drive and no loader, a medium from which nothing was accepted also
// ends the search, unless the operator asked to skip it; then it is released and the search goes
// on.
int CatalogRecovery::NeedsMoreMedia() {
  if (restoredAny) return 0;
  int answer = 1;
  if (!mediumName.empty()) {
    if (skipMedium && singleDrive && !loaders) {
      if (media) media->ReleaseMedium();
      if (progress) progress->Report(EH_New(VQRS_ERR_MEDIUM_SKIPPED, nullptr, nullptr));
    } else if (!acceptedOnMedium) {
      if (progress)
        progress->Report(EH_New(VQRS_ERR_NONE_CHOSEN, nullptr, "%s", mediumName.c_str()));
      if (singleDrive && !loaders) answer = 0;
    }
  }
  firstMedium = 0;
  if (answer) {
    // Clears the skip answer and reopens the search, so data sets on the next medium are offered
    // again.
    skipMedium = 0;
    moreDataSets = 1;
  }
  return answer;
}

ERRREC* CatalogRecovery::WantsItem(int is_file, const char* path, const PTM*, int* wanted) {
  // Directories only to hold the files of a restore that is not flat.
  *wanted = is_file || !flat;
  // Overwritten by each file, so DataSetDone finds the last one here and derives the database
  // directory from it.
  if (is_file) lastRestoredFile = path;
  return nullptr;
}

// Offers only data sets whose text begins with "DC" or "{SIDNA}". Reply 15 takes the data set, 16
// passes over the rest of the medium and 1 cancels with an error. Other replies, including the 0
// used when there is no progress object, decline just this data set.
ERRREC* CatalogRecovery::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  *accepted = 0;
  if (skipMedium) return nullptr;
  const std::string& text = data_set->text;
  if (text.rfind("DC", 0) != 0 && text.rfind("{SIDNA}", 0) != 0) return nullptr;
  const int reply = progress
                        ? progress->AskWith(VQRS_ASK_CATALOG,
                                            {text, mediumName, RestoreOp_TimeText(data_set->time)},
                                            VQRS_REPLY_CATALOG, 0)
                        : 0;
  if (reply == 1) return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
  if (reply == 16) {
    skipMedium = 1;
    return nullptr;
  }
  if (reply != 15) return nullptr;
  *accepted = 1;
  acceptedOnMedium = 1;
  // One data set is enough, so the search for further ones ends here.
  moreDataSets = 0;
  return RestoreOp_TakeDataSetResource(this, data_set->resourceName, false);
}

ERRREC* CatalogRecovery::DataSetDone(RestoreDataSet* data_set) {
  // Set before the steps that can fail, so an error while opening or registering does not make
  // NeedsMoreMedia ask for another medium.
  restoredAny = 1;
  const std::uint16_t session = session_of(data_set);
  std::string directory;
  const char* restore_text = restorePath ? PATH_GetPathText(restorePath) : "";
  if (ERRREC* e = RestoreOp_CatalogDirectory(targetRoot, restore_text ? restore_text : "",
                                             lastRestoredFile, flat != 0, &directory))
    return e;
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(path, directory.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  if (!db) return EH_New(DB_ERR_OPEN, nullptr, "%s%s", "KWDB", directory.c_str());
  std::memset(db->currentMediaLibrary, 0, sizeof db->currentMediaLibrary);
  // Each step runs only if the one before it succeeded. On failure the new database is closed and
  // freed here, and a previously recovered one stays in place.
  ERRREC* e = db->Verify();
  if (!e) e = db->OpenTables();
  if (!e) e = DB_Lock(db);
  if (e) {
    EH_Delete(db->Close());
    DB_Free(db);
    return e;
  }
  e = Register(db, session);
  // The lock is released even when Register failed, and both errors are kept together.
  EH_Append(&e, DB_Unlock(db));
  if (recovered) {
    EH_Delete(recovered->Close());
    DB_Free(recovered);
  }
  // Ownership passes to the object even when Register returned an error; the earlier database was
  // closed just above.
  recovered = db;
  recoveredDirectory = directory;
  return e;
}

// Updates the medium record, then the session, then the library record. Errors are gathered in one
// chain, so the library is still updated after an earlier step failed.
ERRREC* CatalogRecovery::Register(CDB* db, std::uint16_t session) {
  ERRREC* first = nullptr;
  std::uint16_t medium_id = 0;
  bool known = false;
  {
    qv::CdbRecordPtr record(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia::kSize);
    qv::put_record_text(image, dbmedia::kLabel, dbmedia::kLabelSize, mediumLabel.c_str());
    // The image serves as both key and result: it goes in holding just the label and, when found,
    // is read back as the stored record.
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (e && e->code == DB_ERR_NOT_FOUND) {
      // A medium the restored database does not know keeps no record.
      EH_Delete(e);
      e = nullptr;
    } else if (!e) {
      medium_id = qv::get_le16(image + dbmedia::kId);
      known = true;
      qv::put_le16(image + dbmedia::kUpdates,
                   static_cast<std::uint16_t>(qv::get_le16(image + dbmedia::kUpdates) + 1));
      qv::put_le16(image + dbmedia::kLastFileSet, session);
      if (medium)
        std::memcpy(image + dbmedia::kNotes, medium->identity.data(), dbmedia::kNotesSize);
      // The driver reports no statistics of the medium: its counters stay,
      // its times are the recovery's.
      const std::uint32_t now = static_cast<std::uint32_t>(qv::wall_seconds());
      qv::put_le32(image + dbmedia::kUpdateTime, now);
      qv::put_le32(image + dbmedia::kAccessTime, now);
      e = DBREC_Write(record.get());
    }
    EH_Append(&first, e);
  }
  // A session refers to its medium by id, so it is entered only when the medium was found and its
  // record written.
  if (!first && known) EH_Append(&first, EnterSession(db, medium_id));
  {
    qv::CdbRecordPtr record(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia_lib::kSize);
    std::memcpy(image + dbmedia_lib::kName, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    // Unlike the medium above, a library record that is not found counts as an error and is
    // returned.
    if (!e) {
      image[dbmedia_lib::kAutoCompleted] = 1;
      image[dbmedia_lib::kAutoFailed] = 0;
      e = DBREC_Write(record.get());
    }
    EH_Append(&first, e);
  }
  return first;
}

namespace {

// The volume record of the data set's resource (its server and volume);
// false when the database has none.
bool find_volume(DBREC* volume, const std::string& resource_text, ERRREC** error) {
  *error = nullptr;
  if (resource_text.empty()) return false;
  std::uint8_t* image = volume->current->data;
  std::memset(image, 0, dbvolume::kSize);
  ERRREC* e = DBREC_Search(volume, DBKEY_First, DBKEY_Next);
  // On a match the record stays positioned on that volume, so the caller can change its image and
  // write it back.
  for (; !e; e = DBREC_Search(volume, DBKEY_Next, DBKEY_Next)) {
    RESNAME name{};
    RESNAME_Init(&name);
    const std::string text =
        qv::record_text(image, dbvolume::kResourceName, dbvolume::kResourceNameSize);
    if (RESNAME_Parse(&name, text.c_str()) && RestoreOp_SameVolume(&name, resource_text))
      return true;
  }
  // Running out of records is the normal end of the scan; other errors go to the caller.
  if (e->code == DB_ERR_NOT_FOUND)
    EH_Delete(e);
  else
    *error = e;
  return false;
}

}  // namespace

// Writes the session record for the data set that starts the restored session. Finding no such
// data set is not an error: nothing is written and null is returned.
ERRREC* CatalogRecovery::EnterSession(CDB* db, std::uint16_t medium_id) {
  if (!medium) return nullptr;
  // Backward from the restored data set: the first data set of a session
  // kind (0 or 1); the time of one of another kind passed over is kept.
  PTM walk{};
  PTM_Init(&walk);
  // A copy, so the enumeration does not move the operation's own position.
  int at = position;
  std::unique_ptr<RestoreDataSet> taken;
  bool found = false;
  ERRREC* e = medium->Enumerate(
      &at, false,
      [&walk](RestoreDataSet* ds, int* accepted) {
        *accepted = ds->kind <= 1;
        // Later calls overwrite earlier ones: passing times 300 and then 200 before reaching the
        // session leaves 200, which becomes the session's end time.
        if (!*accepted && ds->time) PTM_SetTime(&walk, ds->time);
        return static_cast<ERRREC*>(nullptr);
      },
      &taken, &found);
  if (e || !found) return e;

  // The operation's name space is a fallback; a matching volume record replaces it and supplies
  // the volume id, which otherwise stays 0.
  std::uint32_t name_space = nameSpace >= 0 ? static_cast<std::uint32_t>(nameSpace) : 0;
  std::uint16_t volume_id = 0;
  {
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
    if (find_volume(volume.get(), taken->resourceName, &e)) {
      std::uint8_t* v = volume->current->data;
      qv::put_le16(v + dbvolume::kLastDirAvid, medium_id);
      qv::put_le16(v + dbvolume::kLastHdbAvid, medium_id);
      name_space = qv::get_le32(v + dbvolume::kNameSpace);
      volume_id = qv::get_le16(v + dbvolume::kId);
      e = DBREC_Write(volume.get());
    }
    // Catches a failed volume scan as well as a failed volume write, before the session is
    // touched.
    if (e) return e;
  }

  qv::RecordPtr<DBSESSION> record(DBSESSION_New(db, CDB_KEY_SESSION));
  std::uint8_t* s = record->current->data;
  std::memset(s, 0, dbsession::kSize);
  // Session, medium and volume ids together form the key, so recovering the same session again
  // updates its record instead of adding another.
  qv::put_le16(s + dbsession::kId, session_of(taken.get()));
  qv::put_le16(s + dbsession::kMediaId, medium_id);
  qv::put_le16(s + dbsession::kVolumeId, volume_id);
  e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
  if (e && e->code != DB_ERR_NOT_FOUND) return e;
  if (e) {
    EH_Delete(e);
    // A new record needs its length set and a clean image, with the key fields filled in again.
    record->current->length = dbsession::kSize;
    std::memset(s, 0, dbsession::kSize);
    qv::put_le16(s + dbsession::kId, session_of(taken.get()));
    qv::put_le16(s + dbsession::kMediaId, medium_id);
  }
  qv::put_le16(s + dbsession::kVolumeId, volume_id);
  std::memset(s + dbsession::kLabel, 0, kSessionText);
  // Shorter text leaves trailing zeros, so "DC00123" fills seven of the nine bytes; longer text is
  // cut and has no terminator within them.
  std::memcpy(s + dbsession::kLabel, taken->text.data(),
              std::min(taken->text.size(), kSessionText));
  OPID opid{};
  std::string tag = jobTag;
  // Without a 24-character tag that parses, the operation field keeps what it held: zeros in a new
  // record, the stored value in an existing one.
  if (tag.size() == 24 && !EH_Consume(OPID_Parse(&opid, tag.data())))
    qv::OPID_Encode(opid, s + dbsession::kOperation);
  // Kind 1 is stored as 32 and kind 0 as 31; the enumeration above lets no other kind through.
  qv::put_le16(s + dbsession::kOpCode, taken->kind == 1 ? 32 : 31);
  // The medium's place in its media set is not recorded: the first member.
  qv::put_le32(s + dbsession::kRotationBit, 1);
  qv::put_le32(s + dbsession::kFiles, taken->kind);
  qv::put_le_double(s + dbsession::kBytes, taken->size);
  qv::put_le32(s + dbsession::kStart, taken->time);
  qv::put_le32(s + dbsession::kEnd, walk.time);
  qv::put_le32(s + dbsession::kNameSpace, name_space);
  s[dbsession::kTrapped] = 0;
  return DBREC_Write(record.get());
}
