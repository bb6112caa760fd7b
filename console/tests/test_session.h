// Test support: a console window's installation session as the code under
// test sees it: the installation directory of the test and its open System
// Control Database, with the activations counted.
#pragma once

#include <string>
#include <utility>

#include "database/system_control.h"
#include "foundation/path_class.h"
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

}  // namespace qv::testing
