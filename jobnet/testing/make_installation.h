// Test support: an installation directory as the installer leaves it, with
// a System Control Database that has an active media library, and
// optionally the job queue a job server would create.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"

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

}  // namespace qv::testing
