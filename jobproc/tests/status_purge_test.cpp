// The purge of old messages of the Status Database at job start.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "consoledata/status_database.h"
#include "database/testing/db_testing.h"
#include "foundation/path.h"
#include "jobproc/notification.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

TEST(StatusPurge, ChainsOlderThanTheAgeLimitGoOldestFirst) {
  qv::testing::ScopedHome home;
  std::filesystem::create_directories(home.sub("inst"));
  EHMGR* manager = EHMGR_New(qv::testing::dir_path(home.sub("debug")), nullptr, nullptr);
  manager->printEnabled = 0;
  EXPECT_EQ(EH_Consume(VQ_PurgeStatusDatabase(manager)), 0u);  // none open: nothing
  PATH* dir = qv::testing::dir_path(home.sub("inst"));
  ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(manager, dir)), 0u);
  PATH_Delete(dir);
  manager->statusAgeLimit = 14;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  for (std::uint32_t age_days : {30u, 20u, 10u, 0u}) {
    ERRREC* r = EH_New(0x17000F, nullptr, nullptr);
    r->time = now - age_days * 86400;
    EHMGR_ReportAndFree(manager, r);
  }
  ASSERT_EQ(EH_Consume(VQ_PurgeStatusDatabase(manager)), 0u);
  auto* db = static_cast<STATUSDB*>(manager->database);
  ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  std::vector<std::uint32_t> times;
  for (ERRREC* e = DBREC_Search(r, DBKEY_First, nullptr);;
       e = DBREC_Search(r, DBKEY_Next, nullptr)) {
    if (e) {
      EH_Delete(e);
      break;
    }
    times.push_back(qv::get_le32(r->current->data));
  }
  DBREC_Free(r);
  EXPECT_EQ(EH_Consume(db->Close()), 0u);
  EXPECT_EQ(times, (std::vector<std::uint32_t>{now - 10 * 86400, now}));
  EHMGR_CloseStatusDatabase(manager);
  EHMGR_Delete(manager);
}

}  // namespace
