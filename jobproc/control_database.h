// The System Control Database behind the job application: the factory that
// the job programs install at start, so that the entry sequence opens the
// installation's database (verified, its tables open, the active media
// library chosen) and closes it again around the steps that use it.
#pragma once

#include "jobproc/job_app.h"

struct CDB;

// The installation's database as the job application opens and closes it:
// Open verifies it and makes it the current one; Close closes its tables.
class VQ_ControlDatabase : public VQ_SystemControl {
 public:
  explicit VQ_ControlDatabase(CDB* db) : db_(db) {}  // takes the database over
  ~VQ_ControlDatabase() override;
  [[nodiscard]] ERRREC* Open() override;
  [[nodiscard]] ERRREC* Close() override;
  CDB* database() const { return db_; }

 private:
  CDB* db_;
};

// Installs the factory (VQ_SetSystemControlFactory).
void VQ_UseControlDatabase();
