// A stand-in System Control Database for the test job programs: opening and
// closing always work. Installed with VQ_SetSystemControlFactory.
#pragma once

#include "foundation/path.h"
#include "jobproc/job_app.h"

namespace qv::testing {

class StandInControl : public VQ_SystemControl {
 public:
  explicit StandInControl(PATH* dir) : dir_(dir) {}
  ~StandInControl() override { PATH_Delete(dir_); }
  ERRREC* Open() override { return nullptr; }
  ERRREC* Close() override { return nullptr; }

 private:
  PATH* dir_;
};

inline VQ_SystemControl* make_stand_in_control(PATH* dir, const char*, const char*) {
  return new StandInControl(dir);
}

}  // namespace qv::testing
