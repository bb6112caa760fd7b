// Test support: a console window's installation session as the code under
// test sees it: the installation directory of the test and its open System
// Control Database, with the activations counted.
#pragma once

#include <string>
#include <utility>

#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/path_class.h"
#include "jobnet/job_queue.h"
#include "jobnet/session_access.h"
#include "platform/net/net_settings.h"

namespace qv::testing {

class TestSession : public ZQSessionAccess {
 public:
  TestSession(CDB* db, std::string dir) : db_(db), dir_(std::move(dir)) {}
  void GetLocation(ZQPathBase& path) override { path.SetText(dir_.c_str()); }
  void GetUserName(char* buffer) override { qv::session_copy_name(buffer, "operator"); }
  void GetMachineName(char* buffer) override {
    qv::session_copy_name(buffer, qv::net::computer_name());
  }
  ERRREC* MakeCurrent(int, int) override {
    ++activations;
    return nullptr;
  }
  ERRREC* ReleaseCurrent() override {
    ++releases;
    return nullptr;
  }
  DATABASE* GetControlDatabase() override { return db_; }
  int activations = 0, releases = 0;

 private:
  CDB* db_;
  std::string dir_;
};

// The installation's job queue with the servers' addresses in its client
// record (null after a failed step, which the test sees as a failure).
inline JOBQ* make_console_queue(const std::string& dir, const std::string& device_server,
                                const std::string& migration_monitor) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  JOBQ* queue = nullptr;
  if (EH_Consume(qv::jobq_create_queue(path, qv::net::computer_name().c_str(), "Queue",
                                       JOBQ_CAN_ADD | JOBQ_CAN_SERVICE)) == 0) {
    queue = JOBQ_NewQueue();
    if (EH_Consume(JOBQ_OpenQueue(queue, path)) != 0 ||
        EH_Consume(qv::jobq_set_client_record(queue, device_server.c_str(),
                                              migration_monitor.c_str())) != 0) {
      JOBQ_FreeQueue(queue);
      queue = nullptr;
    }
  }
  PATH_Delete(path);
  return queue;
}

}  // namespace qv::testing
