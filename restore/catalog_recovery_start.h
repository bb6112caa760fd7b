// brastel's System Control Database: the job programs' database
// (jobproc/control_database.h) with the catalog-recovery-only start.
//
// When the installation's database is there but has no current media
// library (DB-55: every library record is gone), the job's start does not
// fail: the database is taken as verified and made the current one, the
// job's catalog-recovery-only flag is set, and the job runs. Every request
// but a catalog recovery (RC) then fails with VQRS-0x3C, until an RC pass
// ends and clears the flag (RestoreJob_Run); while the flag lasts, later
// opens of the database succeed in the same way. Any other failure of the
// open stays a failure, and outside the start a database without a
// current media library is never taken.
//
// Threads: the job's main thread.
#pragma once

#include "foundation/error_record.h"
#include "jobproc/control_database.h"

class RestoreControlDatabase : public VQ_ControlDatabase {
 public:
  // The flag stays the caller's.
  RestoreControlDatabase(CDB* db, bool* recovery_only)
      : VQ_ControlDatabase(db), recoveryOnly_(recovery_only) {}
  [[nodiscard]] ERRREC* Open() override;

 private:
  bool* recoveryOnly_;
  bool started_ = false;
};

// The open's chain leaves only a catalog recovery to run: it holds DB-55
// and neither VQ-9 (the database layer did not start) nor VQ-42 (no
// message catalog).
bool RestoreJob_CatalogRecoveryOnly(const ERRREC* chain);

// Installs the factory of RestoreControlDatabase with the job's flag.
void RestoreJob_UseControlDatabase(bool* recovery_only);
