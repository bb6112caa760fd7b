// The recoveries of a volume end to end: a tape written by qv-mkmedia with
// a backup session of a tree and a history session ("DH") of the volume's
// history database files, served by the SCSI device emulator's daemon; the
// file agent's daemon serving the target; brastel started by the job server
// emulator for each queued job. The directory restore brings back the
// tree's directories only, the history restore the history files into the
// database location of the volume's record, and a recovery plan queues and
// runs both as job lines of one request.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobnet/channel_message.h"
#include "restore/testing/catalog_records.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;

class VolumeRecovery : public RestoreSystemBase {
 protected:
  void SetUp() override {
    SetUpInstallation((std::string(kResource) + ":hdb").c_str());
    // The installation knows the tape, its two sessions of the volume, and
    // names it as the volume's last and history medium: RD and RH ask for
    // it and take their data sets through these records.
    ASSERT_EQ(qv::restore_testing::catalog_detail::change_database(inst_, write_tape_records), 0u);
    tree_ = home_.sub("tree");
    history_ = home_.sub("history");
    write_backup_tree(tree_);
    fs::create_directories(history_);
    // A history database's files: at least the six a history restore needs.
    history_files_ = {{"KH01.KVB", pattern(5000, 2)}, {"KH02.KVB", pattern(300, 3)},
                      {"KH03.KVB", pattern(40, 4)},   {"KH04.KVB", pattern(41, 5)},
                      {"KH05.KVB", pattern(42, 6)},   {"KH06.KVB", pattern(43, 7)}};
    for (const auto& [name, data] : history_files_)
      std::ofstream(history_ + "/" + name, std::ios::binary) << data;
    std::ofstream(history_ + "/readme.txt") << "not a history file";

    const std::string state = EmulatorState();
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(
          EH_Consume(qv::mkmedia::open_medium_file(state + "/media/tape1.qvtape", {}, &medium)),
          0u);
      for (const auto& [source, name] : {std::pair{tree_, "SV1"}, std::pair{history_, "DH2"}}) {
        qv::mkmedia::TreeSessionOptions s;
        s.source = source;
        s.session_name = name;
        ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
      }
    }
    StartServices();
  }

  // Runs one job; its result code.
  std::uint32_t Run(const std::string& parameters) {
    Add(parameters);
    StepUntilFinished();
    EXPECT_EQ(server_->Finished().size(), 1u);
    if (server_->Finished().empty()) return 0xFFFFFFFF;
    const auto& f = server_->Finished()[0];
    EXPECT_TRUE(f.answered);
    return f.result.code;
  }

  void ExpectDirectoriesOnly() {
    EXPECT_TRUE(fs::is_directory(target_ + "/docs/deep"));
    EXPECT_TRUE(fs::is_directory(target_ + "/empty"));
    EXPECT_FALSE(fs::exists(target_ + "/docs/a.txt"));
    EXPECT_FALSE(fs::exists(target_ + "/docs/deep/z"));
    EXPECT_FALSE(fs::exists(target_ + "/top.txt"));
  }

  void ExpectHistoryFiles() {
    for (const auto& [name, data] : history_files_)
      EXPECT_TRUE(read_file(target_ + "/hdb/" + name) == data) << name;
    EXPECT_FALSE(fs::exists(target_ + "/hdb/readme.txt"));
    EXPECT_FALSE(fs::exists(target_ + "/KH01.KVB"));
  }

  std::string tree_, history_;
  std::vector<std::pair<std::string, std::string>> history_files_;
};

TEST_F(VolumeRecovery, ADirectoryRestoreBringsBackTheDirectoriesOfTheLastBackup) {
  EXPECT_EQ(Run(std::string("/OP=RD\n/PN\n/Q\n/SNNFS\n") + kResource + "\n"), 0u)
      << read_file(inst_ + "/ZOR_LOG");
  ExpectDirectoriesOnly();
  EXPECT_FALSE(fs::exists(target_ + "/hdb"));
}

TEST_F(VolumeRecovery, AHistoryRestoreFillsTheVolumesDatabaseLocation) {
  EXPECT_EQ(Run(std::string("/OP=RH\n/Q\n/SNNFS\n") + kResource + "\n"), 0u)
      << read_file(inst_ + "/ZOR_LOG");
  ExpectHistoryFiles();
  EXPECT_FALSE(fs::exists(target_ + "/docs"));
}

TEST_F(VolumeRecovery, ARecoveryPlanRunsTheHistoryAndTheDirectoryRestore) {
  // The volume's history does not open here: the plan restores it first,
  // then the directories without overwriting.
  EXPECT_EQ(Run(std::string("/OP=RRD\n/Q\n/SNNFS\n") + kResource + "\n"), 0u)
      << read_file(inst_ + "/ZOR_LOG");
  ExpectHistoryFiles();
  ExpectDirectoriesOnly();
}

}  // namespace
