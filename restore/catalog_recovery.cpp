#include "restore/catalog_recovery.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "restore/directory_restore.h"
#include "restore/restore_codes.h"

namespace {

std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  return buffer;
}

bool inside(const std::string& dir, const std::string& base) {
  return !base.empty() && !dir.empty() &&
         (dir == base || (dir.size() > base.size() && dir.compare(0, base.size(), base) == 0 &&
                          dir[base.size()] == '/'));
}

std::uint16_t session_of(const RestoreDataSet* data_set) {
  if (data_set->text.size() > 2 && data_set->text.rfind("DC", 0) == 0)
    return static_cast<std::uint16_t>(std::strtoul(data_set->text.c_str() + 2, nullptr, 10));
  return data_set->sessionNumber;
}

}  // namespace

ERRREC* RestoreOp_CatalogDirectory(const std::string& target_root, const std::string& restore_path,
                                   const std::string& last_file, bool flat,
                                   std::string* directory) {
  const auto outside = [&](const std::string& what) {
    return EH_New(VQRS_ERR_CATALOG_OUTSIDE, nullptr, "%s", what.c_str());
  };
  if (target_root.empty()) return outside(restore_path);
  std::string base = target_root;
  for (const std::string& c : components(restore_path)) {
    if (c == "." || c == "..") return outside(restore_path);
    base += "/" + c;
  }
  std::string dir = base;
  if (!flat) {
    std::vector<std::string> parts = components(last_file);
    if (!parts.empty()) parts.pop_back();
    for (const std::string& c : parts) {
      if (c == "." || c == "..") return outside(last_file);
      dir += "/" + c;
    }
  }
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

CatalogRecovery::~CatalogRecovery() {
  if (recovered) {
    EH_Delete(recovered->Close());
    DB_Free(recovered);
  }
}

ERRREC* CatalogRecovery::Finish() {
  if (recovered) {
    EH_Delete(recovered->Close());
    DB_Free(recovered);
    recovered = nullptr;
  }
  return RestoreOperation::Finish();
}

ERRREC* CatalogRecovery::Prepare() {
  overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  if (!progress || progress->Quiet()) return EH_New(VQRS_ERR_QUIET_CATALOG, nullptr, nullptr);
  // This restore is the one meant to bring the installation's databases
  // back: they are not excluded.
  controlDirectory.clear();
  if (redirected) {
    if (!restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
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
  return RestoreOp_StartBackward(this);
}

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
    skipMedium = 0;
    moreDataSets = 1;
  }
  return answer;
}

ERRREC* CatalogRecovery::WantsItem(int is_file, const char* path, const PTM*, int* wanted) {
  // Directories only to hold the files of a restore that is not flat.
  *wanted = is_file || !flat;
  if (is_file) lastRestoredFile = path;
  return nullptr;
}

ERRREC* CatalogRecovery::AcceptDataSet(int* accepted, RestoreDataSet* data_set) {
  *accepted = 0;
  if (skipMedium) return nullptr;
  const std::string& text = data_set->text;
  if (text.rfind("DC", 0) != 0 && text.rfind("{SIDNA}", 0) != 0) return nullptr;
  const int reply =
      progress ? progress->Ask(VQRS_ASK_CATALOG, text + "\n" + mediumName, VQRS_REPLY_CATALOG, 0)
               : 0;
  if (reply == 1) return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
  if (reply == 16) {
    skipMedium = 1;
    return nullptr;
  }
  if (reply != 15) return nullptr;
  *accepted = 1;
  acceptedOnMedium = 1;
  moreDataSets = 0;
  return RestoreOp_TakeDataSetResource(this, data_set->resourceName, false);
}

ERRREC* CatalogRecovery::DataSetDone(RestoreDataSet* data_set) {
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
  ERRREC* e = db->Verify();
  if (!e) e = db->OpenTables();
  if (!e) e = DB_Lock(db);
  if (e) {
    EH_Delete(db->Close());
    DB_Free(db);
    return e;
  }
  e = Register(db, session);
  EH_Append(&e, DB_Unlock(db));
  if (recovered) {
    EH_Delete(recovered->Close());
    DB_Free(recovered);
  }
  recovered = db;
  recoveredDirectory = directory;
  return e;
}

ERRREC* CatalogRecovery::Register(CDB* db, std::uint16_t session) {
  ERRREC* first = nullptr;
  {
    qv::CdbRecordPtr record(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia::kSize);
    qv::put_record_text(image, dbmedia::kLabel, 36, mediumName.c_str());
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (e && e->code == DB_ERR_NOT_FOUND) {
      // A medium the restored database does not know keeps no record.
      EH_Delete(e);
    } else if (!e) {
      qv::put_le16(image + dbmedia::kUpdates,
                   static_cast<std::uint16_t>(qv::get_le16(image + dbmedia::kUpdates) + 1));
      qv::put_le16(image + dbmedia::kLastFileSet, session);
      e = DBREC_Write(record.get());
    }
    EH_Append(&first, e);
  }
  {
    qv::CdbRecordPtr record(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia_lib::kSize);
    std::memcpy(image + dbmedia_lib::kName, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (!e) {
      image[dbmedia_lib::kAutoCompleted] = 1;
      image[dbmedia_lib::kAutoFailed] = 0;
      e = DBREC_Write(record.get());
    }
    EH_Append(&first, e);
  }
  return first;
}
