// Several job processes report chains into one Status Database at once;
// the console side reads every chain back whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "consoledata/status_database.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

// Reports error chains from three forked writers into one status database, then walks the tables
// in the parent to prove that nothing was lost or mixed. Each chain has two links that carry the
// same writer and chain numbers, so a link joined to the wrong chain shows up when it is read
// back. The parent reads only after it has collected the exit code of every child.
constexpr int kWriters = 3;
constexpr int kChainsEach = 10;

// Gives null when the database cannot be opened, after deleting both the error and the manager;
// the path is deleted either way. On success the caller has to close the database and then delete
// the manager.
EHMGR* open_manager(const std::string& dir, const char* name) {
  EHMGR* m = EHMGR_New(nullptr, nullptr, nullptr);
  m->printEnabled = 0;
  EHMGR_SetApplicationName(m, name);
  PATH* path = qv::testing::dir_path(dir);
  if (ERRREC* err = EHMGR_OpenStatusDatabase(m, path)) {
    EH_Delete(err);
    EHMGR_Delete(m);
    m = nullptr;
  }
  PATH_Delete(path);
  return m;
}

TEST(StatusDatabaseProcesses, WritersInSeveralProcessesShareOneDatabase) {
  qv::testing::ScopedHome home;
  std::string dir = home.sub("inst");
  std::filesystem::create_directories(dir);
  // The database exists before the writers start, as after the first report.
  EHMGR* console = open_manager(dir, "QUENDAR");
  ASSERT_NE(console, nullptr);

  qv::testing::ChildProcess children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = qv::testing::ChildProcess::fork([&, w] {
      EHMGR* m = open_manager(dir, "BRASTEL");
      if (!m) return 1;
      for (int i = 0; i < kChainsEach; ++i) {
        // The two numbers come back as packedArgs[0] and packedArgs[1]: chain 7 of writer 2 is
        // read as 2 and 7.
        ERRREC* chain = EH_New(0x170001, nullptr, "%d%d", w, i);
        EH_Append(&chain, EH_New(0x170002, nullptr, "%d%d", w, i));
        EHMGR_ReportAndFree(m, chain);
      }
      EHMGR_CloseStatusDatabase(m);
      EHMGR_Delete(m);
      return 0;
    });
  }
  for (qv::testing::ChildProcess& child : children) EXPECT_EQ(child.exit_code(), 0);

  auto* db = static_cast<STATUSDB*>(console->database);
  ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
  // One record per link: 3 writers * 10 chains * 2 links = 60.
  EXPECT_EQ(db->recordCount, static_cast<std::uint32_t>(kWriters * kChainsEach * 2));
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  DBSTATUS_AddPrimaryFilter(r);
  std::set<std::pair<std::uint32_t, std::uint16_t>> chains;
  std::set<std::pair<int, int>> seen;
  ERRREC* step = DBREC_Search(r, DBKEY_First, DBKEY_Next);
  // Any error record ends the walk, the end of the table included, so the set sizes checked
  // afterwards are what show that it went all the way.
  while (!step) {
    chains.emplace(qv::get_le32(r->current->data + dbstatus::kChainTime),
                   qv::get_le16(r->current->data + dbstatus::kChainId));
    ERRREC* chain = nullptr;
    EXPECT_EQ(EH_Consume(STATUSDB_ReadChain(db, r, &chain)), 0u);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->code, 0x170001u);
    EXPECT_EQ(chain->next->code, 0x170002u);
    EXPECT_EQ(chain->next->next, nullptr);
    EXPECT_EQ(chain->packedArgs[0].i, chain->next->packedArgs[0].i) << "links of one chain";
    EXPECT_EQ(chain->packedArgs[1].i, chain->next->packedArgs[1].i);
    seen.emplace(static_cast<int>(chain->packedArgs[0].i),
                 static_cast<int>(chain->packedArgs[1].i));
    EH_Delete(chain);
    step = DBREC_Search(r, DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(step);
  DBREC_Free(r);
  EXPECT_EQ(EH_Consume(db->Close()), 0u);
  EXPECT_EQ(chains.size(), static_cast<std::size_t>(kWriters * kChainsEach))
      << "chains of one second differ by their chain id";
  // This set is keyed by the reported numbers and the other by the stored time and id; both must
  // reach 30.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kChainsEach));
  EHMGR_CloseStatusDatabase(console);
  EHMGR_Delete(console);
}

}  // namespace
