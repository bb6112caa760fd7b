// Test support: an installation directory as the installer leaves it, with
// a System Control Database that has an active media library, and
// optionally the job queue a job server would create; its system record;
// and its entry in a program directory's installation database.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"

namespace qv::testing {

// 0 on success, else the code of the first error.
inline std::uint32_t make_installation(const std::string& dir, bool with_queue = true,
                                       const char* description = "Test queue") {
  std::filesystem::create_directories(dir);
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  std::uint32_t code = 0;
  if (with_queue) code = EH_Consume(qv::jobq_create_queue(path, "JOBSERVER", description, 3));
  CDB* db = code ? nullptr : CDB_New(PATH_Clone(path), "4.0a", -1, ".KVB");
  if (db) {
    code = EH_Consume(CDB_Create(db));
    if (!code) {
      code = EH_Consume(db->OpenTables());
      DBMEDIA_LIB* library = DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY);
      std::memcpy(library->current->data, "MAIN", 4);
      library->current->data[25] = 1;  // active
      if (!code) code = EH_Consume(DBREC_Write(library));
      DBREC_Free(library);
      const std::uint32_t unlocked = EH_Consume(DB_Unlock(db));
      if (!code) code = unlocked;
      EH_Delete(db->Close());
    }
    DB_Free(db);
  }
  PATH_Delete(path);
  return code;
}

// Writes the installation's system record, zeroed (the default login it
// names is empty): what a session of the installation reads. 0 on
// success, else the code of the first error.
inline std::uint32_t write_system_record(const std::string& dir) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");  // the database owns the path
  std::uint32_t code = EH_Consume(CDB_Open(db));
  if (!code) code = EH_Consume(DB_Lock(db));
  if (!code) {
    DBSYSTEM* system = DBSYSTEM_New(db, CDB_KEY_TYPED);
    std::memset(system->current->data, 0, dbsystem::kSize);
    system->current->length = dbsystem::kSize;
    code = EH_Consume(DBREC_Write(system));
    DBREC_Free(system);
    const std::uint32_t unlocked = EH_Consume(DB_Unlock(db));
    if (!code) code = unlocked;
  }
  EH_Delete(DB_Close(db));
  DB_Free(db);
  return code;
}

// Enters the installation at dir, under name, in the installation database
// of program_dir (made there when missing). 0 on success, else the code of
// the first error.
inline std::uint32_t enter_installation(const std::string& program_dir, const std::string& dir,
                                        const char* name, std::uint32_t* index = nullptr) {
  ZQConnectionTable table;
  ZQInstallationManager manager(&table);
  ZQPath idb, location;
  idb.SetText(program_dir.c_str());
  location.SetText(dir.c_str());
  std::uint32_t code = EH_Consume(manager.OpenInstallationDatabase(idb));
  if (!code) code = EH_Consume(manager.AddInstallation(location, name, index));
  return code;
}

}  // namespace qv::testing
