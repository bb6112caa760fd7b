/*
 * Wraps an installation's control database for the job application, making it the current one
 * after a successful open and withdrawing it on close or destruction.
 */
#include "jobproc/control_database.h"

#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/path.h"

VQ_ControlDatabase::~VQ_ControlDatabase() {
  // Withdrawn before it is freed, so that the current pointer never names a freed database;
  // another database that has become current is left alone.
  if (CDB_GetCurrent() == db_) CDB_SetCurrent(nullptr);
  DB_Free(db_);
}

ERRREC* VQ_ControlDatabase::Open() {
  if (ERRREC* err = CDB_Open(db_)) return err;
  CDB_SetCurrent(db_);
  return nullptr;
}

ERRREC* VQ_ControlDatabase::Close() {
  if (CDB_GetCurrent() == db_) CDB_SetCurrent(nullptr);
  return db_->Close();
}

namespace {

VQ_SystemControl* make_control(PATH* directory, const char* version, const char* extension) {
  CDB* db = CDB_New(directory, version, -1, extension);
  // A null result leaves the application without a control database, which VQ_OpenInstallation
  // reports.
  return db ? new VQ_ControlDatabase(db) : nullptr;
}

}  // namespace

void VQ_UseControlDatabase() { VQ_SetSystemControlFactory(make_control); }
