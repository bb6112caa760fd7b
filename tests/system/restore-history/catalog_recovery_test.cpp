// The catalog recovery end to end: an installation's database files backed
// up as a "DC" session on a tape written by qv-mkmedia, behind a backup
// session of a tree; an empty installation that knows only the login of
// the machine holding its own directory; brastel started by the job server
// emulator for an attended RC job, whose choice of data set a monitor on
// the job's status link answers. The recovered database knows the tree's
// resource and its login, so the next job restores the tree.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "emulators/monitor/monitor_client.h"
#include "jobnet/channel_message.h"
#include "platform/byte_codec.h"
#include "restore/testing/catalog_records.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;
using qv::monitor::MonitorClient;
using qv::monitor::type_of;
using qv::testing::dir_path;

constexpr const char* kInstResource = "[RESTHOST.QVTSA]RESTHOST/INST";
constexpr const char* kLabel = "QVMEDIA";

class CatalogRecoverySystem : public RestoreSystemBase {
 protected:
  void SetUp() override {
    // The installation that was backed up: the tree's resource with its
    // login, the tape's record; its database files go into "DC2".
    const std::string original = home_.sub("original");
    ASSERT_EQ(qv::testing::make_installation(original, false), 0u);
    ASSERT_EQ(qv::restore_testing::add_protected_resource(original, kTsaName, kService, "HOME",
                                                          "backup", kSecret),
              0u);
    ASSERT_EQ(qv::restore_testing::add_medium_record(original, 7, "{SIDNA}", kLabel, 3, 1), 0u);
    const std::string database = home_.sub("database");
    fs::create_directories(database);
    for (const auto& entry : fs::directory_iterator(original)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".KVB")
        fs::copy_file(entry.path(), database + "/" + name);
    }

    // The empty installation: no media library, and the login of its own
    // directory's machine only.
    ASSERT_NO_FATAL_FAILURE(SetUpInstallation(nullptr, "INST"));
    ASSERT_EQ(qv::restore_testing::remove_media_library(inst_), 0u);

    tree_ = home_.sub("tree");
    fs::create_directories(tree_ + "/docs");
    std::ofstream(tree_ + "/docs/a.txt") << "alpha";
    std::ofstream(tree_ + "/top.txt") << pattern(70000, 4);
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape",
                                                         {}, &medium)),
                0u);
      for (const auto& [source, name] : {std::pair{tree_, "SV1"}, std::pair{database, "DC2"}}) {
        qv::mkmedia::TreeSessionOptions s;
        s.source = source;
        s.session_name = name;
        ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
      }
    }
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", "INST", inst_}), 0);
    StartServices();
  }

  // Steps the job server until the job's result reached the monitor,
  // answering every operator prompt with the reply; the prompts' texts.
  std::vector<std::string> AnswerPrompts(MonitorClient* monitor, std::uint16_t reply) {
    std::vector<std::string> prompts;
    EXPECT_TRUE(
        Until(monitor, JCM_JOB_RESULT, nullptr, 60, [&](const std::vector<std::uint8_t>& message) {
          if (type_of(message) == JCM_ALERT_RECORD)
            prompts.push_back(qv::monitor::describe(message));
          if (type_of(message) == JCM_ALERT_END) {
            const std::uint32_t counter = qv::get_le32(message.data() + 22);
            EXPECT_EQ(EH_Consume(monitor->Answer(static_cast<std::uint16_t>(counter), reply)), 0u);
          }
        }));
    return prompts;
  }

  std::string tree_;
};

TEST_F(CatalogRecoverySystem, TheRecoveredDatabaseServesTheNextRestore) {
  const std::string tree_restore = std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/RR") + kResource +
                                   "\n" + kResource + "\n/FW+\\*\n";
  // Without a media library only a catalog recovery runs.
  Add(tree_restore, "", true);
  StepUntilFinished(1);
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_TRUE(server_->Finished()[0].answered);
  EXPECT_EQ(server_->Finished()[0].result.code, 0x22003Cu)
      << std::hex << server_->Finished()[0].result.code << read_file(inst_ + "/ZOR_LOG");

  Add(std::string("/OP=RC\n/RR") + kInstResource + "\n");
  MonitorClient monitor;
  ASSERT_NO_FATAL_FAILURE(Connect(&monitor));
  const std::vector<std::string> prompts = AnswerPrompts(&monitor, 15);
  StepUntilFinished(2);
  ASSERT_EQ(server_->Finished().size(), 2u);
  EXPECT_TRUE(server_->Finished()[1].answered);
  EXPECT_EQ(server_->Finished()[1].result.code, 0u)
      << std::hex << server_->Finished()[1].result.code << read_file(inst_ + "/ZOR_LOG");
  // Message 12 of a catalog recovery: flag bits 0 and 1, after message 20.
  EXPECT_EQ(server_->Finished()[1].result.flags, 3u);
  EXPECT_EQ(server_->Finished()[1].nextPasses, 1);
  EXPECT_EQ(server_->Finished()[0].nextPasses, 0);
  ASSERT_EQ(prompts.size(), 1u) << "the database data set only";
  EXPECT_NE(prompts[0].find("DC2"), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[0].find(kLabel), std::string::npos) << prompts[0];
  EXPECT_TRUE(
      std::regex_search(prompts[0], std::regex("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d")))
      << "the data set's time: " << prompts[0];

  // The installation's database is the recovered one, with the tape entered.
  {
    CDB* db = CDB_New(dir_path(inst_), "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(db->Verify()), 0u);
    ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
    qv::CdbRecordPtr medium(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* m = medium->current->data;
    std::memset(m, 0, dbmedia::kSize);
    qv::put_record_text(m, dbmedia::kLabel, 36, kLabel);
    EXPECT_EQ(EH_Consume(DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
    EXPECT_EQ(qv::get_le16(m + dbmedia::kUpdates), 4);
    EXPECT_EQ(qv::get_le16(m + dbmedia::kLastFileSet), 2);
    medium.reset();
    EH_Delete(db->Close());
    DB_Free(db);
  }
  EXPECT_FALSE(fs::exists(target_ + "/top.txt"));

  // The next job finds the tree's resource and its login there.
  emulator_.Stop();
  ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  Add(tree_restore, "", true);
  StepUntilFinished(3);
  ASSERT_EQ(server_->Finished().size(), 3u);
  EXPECT_EQ(server_->Finished()[2].result.code, 0u)
      << std::hex << server_->Finished()[2].result.code << read_file(inst_ + "/ZOR_LOG");
  EXPECT_EQ(read_file(target_ + "/docs/a.txt"), "alpha");
  EXPECT_TRUE(read_file(target_ + "/top.txt") == pattern(70000, 4));
}

}  // namespace
