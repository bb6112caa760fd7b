// Tests over a real Status Database: an installation directory of the
// test's own whose Status Database the error manager writes (with the
// message catalog of the build), chains reported as the programs report
// them, and the System Messages window's reader and listing over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/message_list.h"
#include "consoledata/status_database.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"
#include "services/date_format.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace qv::testing {

class StatusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    DATEFMT_DefaultCountry();  // as the programs' start-up does
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(dir_);
    catalog_ = RSC_New(dir_path(QV_CATALOG_DIR), "4.0a");
    ASSERT_NE(catalog_, nullptr);
    EH_Delete(RSC_Open(catalog_));
    RSC_SetCurrent(catalog_);
    manager_ = EHMGR_New(dir_path(home_.sub("debug")), nullptr, nullptr);
    manager_->printEnabled = 0;
    PATH* path = dir_path(dir_);
    ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(manager_, path)), 0u);
    PATH_Delete(path);
  }
  void TearDown() override {
    listing_.reset();
    reader_.Close();
    EHMGR_CloseStatusDatabase(manager_);
    EHMGR_Delete(manager_);
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }
  // A chain reported by an application for a job: codes from the first
  // cause to the outermost message.
  void Report(const char* application, std::uint32_t job, std::vector<std::uint32_t> codes) {
    EHMGR_SetApplicationName(manager_, application);
    OPID id{};
    id.job.number = job;
    id.step = 1;
    EHMGR_SetOperationId(manager_, &id);
    ERRREC* chain = nullptr;
    for (std::uint32_t c : codes) EH_Append(&chain, EH_New(c, nullptr, "%s%s", "a", "b"));
    EHMGR_ReportAndFree(manager_, chain);
  }
  void Open() {
    ASSERT_EQ(EH_Consume(reader_.Open(dir_.c_str())), 0u);
    listing_ = std::make_unique<ZQMessageListing>(reader_.Database());
  }

  ScopedHome home_;
  std::string dir_;
  RSC* catalog_ = nullptr;
  EHMGR* manager_ = nullptr;
  ZQStatusReader reader_;
  std::unique_ptr<ZQMessageListing> listing_;
};

}  // namespace qv::testing
