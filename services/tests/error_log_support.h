// Test support for the error managers: the catalog fixture with an error
// log, ZOR_LOG in the test's home, that a test hands to the managers it
// makes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "database/testing/db_testing.h"
#include "foundation/path.h"
#include "services/error_manager.h"
#include "services/tests/catalog_support.h"

namespace qv::testing {

class ErrorLogFixture : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    log_path_ = home_.sub("ZOR_LOG");
    log_ = LOGFILE{dir_path(log_path_), nullptr, 0};
  }
  void TearDown() override {
    PATH_Delete(log_.path);
    CatalogFixture::TearDown();
  }
  std::string log_text() {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string log_path_;
  LOGFILE log_{};
};

}  // namespace qv::testing
