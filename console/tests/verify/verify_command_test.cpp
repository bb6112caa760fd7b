// Verify Installation Database over an installation with planted faults:
// the phases and counts the window is shown, the repair and then a clean
// database, a run the operator stops (nothing reported, nothing lost, and a
// later run still repairs), and the outcome written into the
// installation's own error log and status database.
#include "console/verify_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/tests/verify/installation_support.h"
#include "consoledata/database_verifier.h"
#include "consoledata/status_database.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

class Progress : public qv::console::VerifyProgress {
 public:
  void PumpOne() override { ++pumps; }
  bool IsDone() const override { return done; }
  void SetPhase(int phase) override { phases.push_back(phase); }
  void SetItem(std::uint32_t count) override {
    items.push_back(count);
    if (stop_at && ++counted >= stop_at) done = true;
  }
  std::vector<int> phases;
  std::vector<std::uint32_t> items;
  int pumps = 0, counted = 0, stop_at = 0;
  bool done = false;
};

class Verify : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home_.sub("inst")); }
  std::vector<std::uint32_t> Run(Progress* p) {
    std::vector<std::uint32_t> codes;
    ERRREC* result = qv::console::VerifyInstallation(home_.sub("inst"), p);
    for (ERRREC* r = result; r; r = r->next) codes.push_back(r->code);
    EH_Delete(result);
    return codes;
  }
  qv::testing::ScopedHome home_;
  qv::testing::FakeTime clock_;
  qv::testing::PhaseCatalog catalog_{home_.sub("catalog")};
};

TEST_F(Verify, PlantedFaultsAreRepairedAndTheNextRunIsClean) {
  qv::testing::make_verifiable_installation(home_.sub("inst"), true);
  Progress p;
  EXPECT_EQ(Run(&p), std::vector<std::uint32_t>{DBCHECK_MSG_CORRECTED});
  EXPECT_EQ(p.phases, (std::vector<int>{DBCHECK_PHASE_TABLES, DBCHECK_PHASE_RECORDS,
                                        DBCHECK_PHASE_SESSIONS, DBCHECK_PHASE_CORRECTED}));
  // Each phase shows for a second; the window answers meanwhile.
  EXPECT_GE(p.pumps, 4 * 40);
  // The counts of a phase rise from 0 (each phase starts the count again).
  ASSERT_FALSE(p.items.empty());
  EXPECT_GT(*std::max_element(p.items.begin(), p.items.end()), 20u);
  qv::testing::Contents c;
  ASSERT_TRUE(qv::testing::read_contents(home_.sub("inst"), &c));
  EXPECT_EQ(c.sequences, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(c.media.size(), 29u);
  EXPECT_EQ(c.sessions, 2);
  Progress again;
  EXPECT_EQ(Run(&again), std::vector<std::uint32_t>{DBCHECK_MSG_CLEAN});
  EXPECT_EQ(again.phases.back(), DBCHECK_PHASE_CLEAN);
}

TEST_F(Verify, AStoppedRunReportsNothingAndLosesNothing) {
  qv::testing::make_verifiable_installation(home_.sub("inst"), true);
  qv::testing::Contents before;
  // Stopped after every count of a phase from the first record on: each
  // run ends at its next poll, and the database stays whole.
  for (int stop = 1; stop <= 60; stop += 7) {
    Progress p;
    p.stop_at = stop;
    EXPECT_TRUE(Run(&p).empty()) << stop;
    qv::testing::Contents c;
    ASSERT_TRUE(qv::testing::read_contents(home_.sub("inst"), &c)) << stop;
    EXPECT_EQ(c.sequences.size(), 5u) << stop;
    EXPECT_GE(c.media.size(), 29u) << stop;
    EXPECT_GE(c.sessions, 2) << stop;
  }
  Progress full;
  const std::vector<std::uint32_t> codes = Run(&full);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes[0] == DBCHECK_MSG_CORRECTED || codes[0] == DBCHECK_MSG_CLEAN);
  Progress clean;
  EXPECT_EQ(Run(&clean), std::vector<std::uint32_t>{DBCHECK_MSG_CLEAN});
  qv::testing::Contents after;
  ASSERT_TRUE(qv::testing::read_contents(home_.sub("inst"), &after));
  EXPECT_EQ(after.sequences, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(after.media.size(), 29u);
  EXPECT_EQ(after.sessions, 2);
}

TEST_F(Verify, TheOutcomeGoesIntoTheInstallationsLogAndMessages) {
  qv::testing::make_verifiable_installation(home_.sub("inst"), true);
  Progress p;
  ERRREC* result = qv::console::VerifyInstallation(home_.sub("inst"), &p);
  ASSERT_NE(result, nullptr);
  qv::console::RecordVerification(home_.sub("inst"), result);
  EH_Delete(result);
  std::ifstream log(home_.sub("inst") + "/ZOR_LOG");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("VERIFY"), std::string::npos) << text.str();
  // The status database holds the chain.
  EHMGR* reader = EHMGR_New(nullptr, nullptr, nullptr);
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, home_.sub("inst").c_str());
  ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(reader, dir)), 0u);
  PATH_Delete(dir);
  auto* db = static_cast<STATUSDB*>(reader->database);
  ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  int records = 0;
  ERRREC* e = DBREC_Search(r, DBKEY_First, nullptr);
  while (!e) {
    ++records;
    e = DBREC_Search(r, DBKEY_Next, nullptr);
  }
  EH_Delete(e);
  DBREC_Free(r);
  EH_Delete(db->Close());
  EHMGR_CloseStatusDatabase(reader);
  EHMGR_Delete(reader);
  EXPECT_GE(records, 1);
}

}  // namespace
