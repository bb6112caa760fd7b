/*
 * Makes the job's control database object and lets its open succeed when only the current media
 * library is absent. The flag's address must be stored before the factory runs, since make_control
 * hands it over as it then stands.
 */
#include "restore/catalog_recovery_start.h"

#include "database/system_control.h"
#include "jobproc/job_app.h"

namespace {

bool* g_flag = nullptr;

VQ_SystemControl* make_control(PATH* directory, const char* version, const char* extension) {
  CDB* db = CDB_New(directory, version, -1, extension);
  return db ? new RestoreControlDatabase(db, g_flag) : nullptr;
}

}  // namespace

bool RestoreJob_CatalogRecoveryOnly(const ERRREC* chain) {
  return EH_Contains(chain, DB_ERR_NO_ACTIVE_LIBRARY) && !EH_Contains(chain, VQ_ERR_STARTUP) &&
         !EH_Contains(chain, VQ_ERR_CATALOG);
}

ERRREC* RestoreControlDatabase::Open() {
  const bool start = !started_;
  started_ = true;
  ERRREC* e = VQ_ControlDatabase::Open();
  if (!e || !recoveryOnly_ || !RestoreJob_CatalogRecoveryOnly(e)) return e;
  // The first open may turn to recovery-only work; a later one passes only while the flag is still
  // set.
  if (!start && !*recoveryOnly_) return e;
  EH_Delete(e);
  *recoveryOnly_ = true;
  database()->verified = true;
  database()->currentMediaLibrary[0] = '\0';
  CDB_SetCurrent(database());
  return nullptr;
}

void RestoreJob_UseControlDatabase(bool* recovery_only) {
  g_flag = recovery_only;
  VQ_SetSystemControlFactory(make_control);
}
