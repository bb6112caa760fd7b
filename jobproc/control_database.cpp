#include "jobproc/control_database.h"

#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobproc/job_app.h"

namespace {

class ControlDatabase : public VQ_SystemControl {
 public:
  explicit ControlDatabase(CDB* db) : db_(db) {}
  ~ControlDatabase() override {
    if (CDB_GetCurrent() == db_) CDB_SetCurrent(nullptr);
    DB_Free(db_);
  }
  ERRREC* Open() override {
    if (ERRREC* err = CDB_Open(db_)) return err;
    CDB_SetCurrent(db_);
    return nullptr;
  }
  ERRREC* Close() override {
    if (CDB_GetCurrent() == db_) CDB_SetCurrent(nullptr);
    return db_->Close();
  }

 private:
  CDB* db_;
};

VQ_SystemControl* make_control(PATH* directory, const char* version, const char* extension) {
  CDB* db = CDB_New(directory, version, -1, extension);
  return db ? new ControlDatabase(db) : nullptr;
}

}  // namespace

void VQ_UseControlDatabase() { VQ_SetSystemControlFactory(make_control); }
