// The restores from the file history end to end: a tape written by
// qv-mkmedia with two backup sessions of one volume (the second holds a
// newer a.txt), served by the SCSI device emulator's daemon; an
// installation that knows the medium, both sessions and the volume's file
// history (built here through the history database, as a backup leaves
// it); brastel started by the job server emulator. A selection restore
// brings back an older version by its window and a wildcard's files, the
// latest-session restore the newest version of each file, a list restore
// what its specification names.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "foundation/memory.h"
#include "foundation/resource_name.h"
#include "platform/byte_codec.h"
#include "restore/testing/history_records.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;

constexpr std::time_t T1 = 1600000000;  // 09-13-20 12:26:40 UTC
constexpr std::time_t T2 = 1650000000;
constexpr std::uint16_t kMedium = 5;

void write_tree(const std::string& root,
                const std::vector<std::pair<std::string, std::string>>& files, std::time_t when) {
  for (const auto& [name, data] : files) {
    const std::string path = root + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

class SelectionSystem : public RestoreSystemBase {
 protected:
  void SetUp() override {
    hdb_ = home_.sub("hdb");
    fs::create_directories(hdb_);
    SetUpInstallation(hdb_.c_str());
    const std::string older = home_.sub("older"), newer = home_.sub("newer");
    write_tree(older, {{"docs/a.txt", "old a"}, {"docs/b.txt", "b"}, {"other/c.txt", "c"}}, T1);
    write_tree(newer, {{"docs/a.txt", "new a"}}, T2);
    const std::string state = EmulatorState();
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(
          EH_Consume(qv::mkmedia::open_medium_file(state + "/media/tape1.qvtape", {}, &medium)),
          0u);
      for (const auto& [source, name] : {std::pair{older, "SV1"}, std::pair{newer, "SV2"}}) {
        qv::mkmedia::TreeSessionOptions s;
        s.source = source;
        s.session_name = name;
        ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
      }
    }
    ASSERT_NO_FATAL_FAILURE(RecordMediumAndSessions());
    ASSERT_NO_FATAL_FAILURE(BuildHistory());
    StartServices();
  }

  // The medium (by the label qv-mkmedia gives a new one) and the volume's
  // two backup sessions.
  void RecordMediumAndSessions() {
    PATH* path = PATH_New(1024);
    PATH_SetText(path, inst_.c_str());
    CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(EH_Consume(db->Verify()), 0u);
    ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
    ASSERT_EQ(EH_Consume(DB_Lock(db)), 0u);
    {
      qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
      std::uint8_t* r = m->current->data;
      std::memset(r, 0, dbmedia::kSize);
      qv::put_le16(r + dbmedia::kId, kMedium);
      qv::put_record_text(r, dbmedia::kPrefix, dbmedia::kPrefixSize, "{SIDNA}");
      qv::put_record_text(r, dbmedia::kLabel, dbmedia::kLabelSize, "QVMEDIA");
      ASSERT_EQ(EH_Consume(DBREC_Write(m.get())), 0u);
    }
    for (std::uint16_t session : {1, 2}) {
      qv::RecordPtr<DBSESSION> s(DBSESSION_New(db, CDB_KEY_SESSION));
      std::uint8_t* r = s->current->data;
      std::memset(r, 0, dbsession::kSize);
      qv::put_le16(r + dbsession::kId, session);
      qv::put_le16(r + dbsession::kMediaId, kMedium);
      qv::put_le16(r + dbsession::kVolumeId, 1);
      qv::put_le16(r + dbsession::kOpCode, 0x1106);
      qv::put_le32(r + dbsession::kStart, session == 1 ? 100 : 200);
      ASSERT_EQ(EH_Consume(DBREC_Write(s.get())), 0u);
    }
    EH_Delete(DB_Unlock(db));
    EH_Delete(db->Close());
    DB_Free(db);
  }

  // The volume's file history as the two backups left it.
  void BuildHistory() {
    using qv::restore_testing::HistoryFile;
    const std::vector<HistoryFile> files = {{"docs", "a.txt", {{1, T1}, {2, T2}}},
                                            {"docs", "b.txt", {{1, T1}}},
                                            {"other", "c.txt", {{1, T1}}},
                                            // A version of a session the tape does not hold.
                                            {"lost", "x.txt", {{3, T1}}}};
    ASSERT_EQ(qv::restore_testing::write_file_history(hdb_, kResource, kMedium, files), 0u);
  }

  // Runs one job; its result code.
  std::uint32_t Run(const std::string& operation, const std::string& specs) {
    Add(operation + "\n/PA\n/Q\n/SNNFS\n/RR" + kResource + "\n" + kResource + "\n" + specs);
    StepUntilFinished();
    EXPECT_EQ(server_->Finished().size(), 1u);
    if (server_->Finished().empty()) return 0xFFFFFFFFu;
    return server_->Finished()[0].result.code;
  }
  std::string Log() { return read_file(inst_ + "/ZOR_LOG"); }
  std::string Target(const std::string& name) { return read_file(target_ + "/" + name); }

  std::string hdb_;
};

TEST_F(SelectionSystem, ASelectionRestoreBringsBackTheOlderVersionItsWindowAsksFor) {
  EXPECT_EQ(Run("/OP=RF",
                "/FS+Y\\docs\\a.txt{09-13-20@12:26:00,09-13-20@12:27:00}\n"
                "/FW+\\other\\*\n"),
            0u)
      << Log();
  EXPECT_EQ(Target("docs/a.txt"), "old a") << Log();
  EXPECT_EQ(Target("other/c.txt"), "c");
  EXPECT_FALSE(fs::exists(target_ + "/docs/b.txt")) << "only a.txt of docs was named";
  EXPECT_EQ(seconds_of(target_ + "/docs/a.txt"), T1);
  // The job's working files went with it.
  for (const auto& e : fs::directory_iterator(hdb_)) EXPECT_FALSE(e.is_directory()) << e.path();
}

TEST_F(SelectionSystem, TheLatestSessionRestoreBringsBackTheNewestVersionOfEachFile) {
  EXPECT_EQ(Run("/OP=RQ", "/FW+\\docs\\*\n"), 0u) << Log();
  EXPECT_EQ(Target("docs/a.txt"), "new a") << Log();
  EXPECT_EQ(Target("docs/b.txt"), "b");
  EXPECT_FALSE(fs::exists(target_ + "/other"));
}

TEST_F(SelectionSystem, ALatestSessionRestoreThatKeepsWhatIsThereCountsWhatItRestored) {
  // Into an empty target nothing is kept: every file restored is counted
  // and reported as restored (not only the directory it is in).
  Add(std::string("/OP=RQ\n/PN\n/Q\n/SNNFS\n/RR") + kResource + "\n" + kResource +
      "\n/FW+\\docs\\*\n");
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u) << Log();
  EXPECT_EQ(server_->Finished()[0].result.code, 0u) << Log();
  EXPECT_EQ(Target("docs/a.txt"), "new a") << Log();
  EXPECT_EQ(Target("docs/b.txt"), "b");
  const std::string log = Log();
  EXPECT_NE(log.find("\n/docs\nRestored-> a.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("\n/docs\nRestored-> b.txt"), std::string::npos) << log;
}

TEST_F(SelectionSystem, AListRestoreRestoresWhatItsSpecificationNames) {
  EXPECT_EQ(Run("/OP=RF\n/I", "/FW+\\other\\*\n"), 0u) << Log();
  EXPECT_EQ(Target("other/c.txt"), "c") << Log();
  EXPECT_FALSE(fs::exists(target_ + "/docs/b.txt"));
}

TEST_F(SelectionSystem, AListRestoreTakesItsWindowAndExclusionsOverEveryDataSetRead) {
  EXPECT_EQ(
      Run("/OP=RF\n/I", "/FW+\\docs\\*{09-13-20@12:26:00,09-13-20@12:27:00}\n/FW-\\docs\\b*\n"), 0u)
      << Log();
  // SV1's a.txt is in the window, SV2's newer one is not.
  EXPECT_EQ(Target("docs/a.txt"), "old a") << Log();
  EXPECT_EQ(seconds_of(target_ + "/docs/a.txt"), T1);
  EXPECT_FALSE(fs::exists(target_ + "/docs/b.txt")) << "excluded";
  EXPECT_FALSE(fs::exists(target_ + "/other"));
  // Its scratch history and Restore List went with the job.
  for (const auto& e : fs::directory_iterator(inst_)) {
    EXPECT_NE(e.path().filename().string().rfind("TMPRS", 0), 0u) << e.path();
    EXPECT_NE(e.path().extension(), ".IMP") << e.path();
  }
}

TEST_F(SelectionSystem, WhatASelectionCouldNotFindComesBackAsAParameterFile) {
  EXPECT_EQ(Run("/OP=RF", "/FW+\\lost\\*\n/FW+\\other\\*\n"), 0x220037u) << Log();
  EXPECT_EQ(Target("other/c.txt"), "c") << Log();
  EXPECT_FALSE(fs::exists(target_ + "/lost"));
  ASSERT_EQ(server_->Finished().size(), 1u);
  const std::string path = server_->Finished()[0].result.reportPath;
  ASSERT_FALSE(path.empty()) << Log();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(inst_));
  const std::string rewritten = read_file(path);
  EXPECT_NE(rewritten.find("\\lost\\x.txt{"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("other"), std::string::npos) << "only what is left" << rewritten;
  EXPECT_NE(rewritten.find("RF"), std::string::npos) << rewritten;
}

}  // namespace
