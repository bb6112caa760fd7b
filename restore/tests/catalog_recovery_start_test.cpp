// The catalog-recovery-only start: an installation whose database has no
// current media library opens for a catalog recovery only, at the job's
// start or while the mode lasts; every other failure stays one.
#include "restore/catalog_recovery_start.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/job_app.h"
#include "platform/testing/scoped_home.h"
#include "restore/testing/catalog_records.h"

namespace {

// Takes a RestoreControlDatabase through open and close on directories below a scoped home,
// checking the returned errors, the recovery flag and which database is current. A test first
// prepares its directory, then calls Control, which ties the object to flag_, so the mode can be
// both read and ended through that member. The first open may answer a missing media library by
// raising the flag; later opens only follow the flag as it stands. The chain test needs no
// database: it feeds hand-built error chains to RestoreJob_CatalogRecoveryOnly.
class RecoveryStart : public ::testing::Test {
 protected:
  RestoreControlDatabase* Control(const std::string& inst) {
    // The object works through the address of flag_, so flag_ must outlive it; members are
    // destroyed in reverse order, which takes control_ down first.
    control_ = std::make_unique<RestoreControlDatabase>(
        CDB_New(qv::testing::dir_path(inst), "4.0a", -1, ".KVB"), &flag_);
    return control_.get();
  }
  qv::testing::ScopedHome home_;
  bool flag_ = false;
  std::unique_ptr<RestoreControlDatabase> control_;
};

TEST_F(RecoveryStart, ADatabaseWithoutAMediaLibraryOpensForTheRecoveryOnly) {
  const std::string inst = home_.sub("inst");
  ASSERT_EQ(qv::testing::make_installation(inst, false), 0u);
  ASSERT_EQ(qv::restore_testing::remove_media_library(inst), 0u);
  RestoreControlDatabase* control = Control(inst);
  // The start.
  ASSERT_EQ(EH_Consume(control->Open()), 0u);
  EXPECT_TRUE(flag_);
  ASSERT_EQ(CDB_GetCurrent(), control->database());
  EXPECT_EQ(EH_Consume(CDB_GetCurrent()->OpenTables()), 0u) << "its tables serve the recovery";
  EXPECT_EQ(EH_Consume(control->Close()), 0u);
  EXPECT_EQ(CDB_GetCurrent(), nullptr);
  // While the mode lasts, a request's open is the same.
  ASSERT_EQ(EH_Consume(control->Open()), 0u);
  EXPECT_EQ(EH_Consume(control->Close()), 0u);
  // Once a recovery ended, the database needs its library again.
  flag_ = false;
  // This is no longer the object's first open, so with the flag down the missing library comes
  // back as an error instead of raising the flag again.
  ERRREC* e = control->Open();
  EXPECT_TRUE(EH_Contains(e, DB_ERR_NO_ACTIVE_LIBRARY));
  EH_Delete(e);
  EXPECT_FALSE(flag_);
  EXPECT_EQ(CDB_GetCurrent(), nullptr);
}

TEST_F(RecoveryStart, OnlyTheStartEntersTheMode) {
  const std::string inst = home_.sub("inst");
  ASSERT_EQ(qv::testing::make_installation(inst, false), 0u);
  RestoreControlDatabase* control = Control(inst);
  ASSERT_EQ(EH_Consume(control->Open()), 0u);
  EXPECT_FALSE(flag_) << "a database with its library opens as always";
  EXPECT_EQ(EH_Consume(control->Close()), 0u);
  // The library goes away during the job: the next open fails.
  ASSERT_EQ(qv::restore_testing::remove_media_library(inst), 0u);
  // The successful open above used up the start, so the same missing library that raises the flag
  // on a first open is now a plain failure.
  ERRREC* e = control->Open();
  EXPECT_NE(e, nullptr);
  EH_Delete(e);
  EXPECT_FALSE(flag_);
  EXPECT_EQ(CDB_GetCurrent(), nullptr);
}

TEST_F(RecoveryStart, AMissingDatabaseStaysAFailure) {
  const std::string inst = home_.sub("none");
  std::filesystem::create_directories(inst);
  RestoreControlDatabase* control = Control(inst);
  ERRREC* e = control->Open();
  EXPECT_NE(e, nullptr);
  // The directory exists but is empty, so even a first open must fail with some other code than
  // the missing library's.
  EXPECT_FALSE(EH_Contains(e, DB_ERR_NO_ACTIVE_LIBRARY));
  EH_Delete(e);
  EXPECT_FALSE(flag_);
  EXPECT_EQ(CDB_GetCurrent(), nullptr);
}

TEST(RecoveryStartChain, OnlyAMissingLibraryLeavesTheRecovery) {
  struct Case {
    std::vector<std::uint32_t> codes;
    bool recovery;
  } cases[] = {
      {{DB_ERR_NOT_FOUND, DB_ERR_NO_ACTIVE_LIBRARY, VQ_ERR_CONTROL_DB}, true},
      {{DB_ERR_NO_ACTIVE_LIBRARY, VQ_ERR_STARTUP}, false},
      {{VQ_ERR_CATALOG, DB_ERR_NO_ACTIVE_LIBRARY}, false},
      {{DB_ERR_MISSING, VQ_ERR_CONTROL_DB}, false},
  };
  for (const Case& c : cases) {
    ERRREC* chain = nullptr;
    // Codes are appended in the order listed. Rows two and three hold the library code without
    // VQ_ERR_CONTROL_DB and row four the reverse, so neither is enough alone.
    for (std::uint32_t code : c.codes) EH_Append(&chain, EH_New(code, nullptr, nullptr));
    EXPECT_EQ(RestoreJob_CatalogRecoveryOnly(chain), c.recovery) << std::hex << c.codes[0];
    EH_Delete(chain);
  }
}

}  // namespace
