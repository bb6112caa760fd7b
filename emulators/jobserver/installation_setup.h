// An installation set up for the media jobs, as the system tests and the
// demo need it beside the job server: device records written into the
// installation's System Control Database, as the console leaves them for the
// media jobs, and a media job of its own quiet flag in the job queue.
// Header-only: the includer links jobproc.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobproc/media_manager.h"

namespace qv::installation_setup {

// 0, or the code of the first failure.
inline std::uint32_t add_devices(const std::string& installation,
                                 const std::vector<MUM_DEVICE_RECORD>& records) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, installation.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");  // the database owns the path
  if (!db) return DB_ERR_OPEN;
  std::uint32_t code = EH_Consume(db->Verify());
  if (!code) code = EH_Consume(db->OpenTables());
  CDB* old = CDB_GetCurrent();
  CDB_SetCurrent(db);
  if (!code) {
    std::unique_ptr<MumDeviceStore> store = MUM_ControlStore(db);
    for (const MUM_DEVICE_RECORD& r : records)
      if (!code) code = EH_Consume(store->write_device(r));
  }
  CDB_SetCurrent(old);
  EH_Delete(db->Close());
  DB_Free(db);
  return code;
}

// Writes the parameters to the file and adds a quiet media job naming it;
// 0, or the code of the failure.
inline std::uint32_t queue_media_job(JOBQ* queue, const std::string& file,
                                     const std::string& parameters) {
  std::ofstream(file) << parameters;
  QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
  PATH_SetText(job->parameterPath, file.c_str());
  job->quiet = 1;
  const std::uint32_t code = EH_Consume(JOBQ_AddJob(queue, job));
  JOBQ_FreeJob(job);
  return code;
}

}  // namespace qv::installation_setup
