// Media copy end to end: the job server emulator starts gorlind for a
// queued copy job (MC with the verify switch) between the two tape drives
// of the SCSI device emulator's daemon; the copy is verified, and brastel
// then restores a tree from the copy alone into the file agent's daemon.
// A storage-management medium of two qv-mkmedia sessions is copied data set
// by data set; a raw medium (its catalog session and two sessions of files)
// is copied part by part. A browse job serves a monitor the sessions and
// the contents of one of them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/system_control.h"
#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "emulators/monitor/monitor_client.h"
#include "jobnet/job_queue.h"
#include "jobproc/media_manager.h"
#include "jobproc/tests/media_device_record.h"
#include "mediajob/tests/raw_sessions.h"
#include "platform/byte_codec.h"
#include "tools/qv-mkmedia/tree_session.h"

#include "emulators/jobserver/installation_setup.h"
#include "tests/system/restore/restore_system_support.h"

namespace {

using namespace qv::restore_system;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

class CopySystem : public RestoreSystemBase {
 protected:
  void SetUp() override {
    SetUpInstallation();
    tape_ = EmulatorState() + "/media/tape1.qvtape";
    copy_ = EmulatorState() + "/media/copy.qvtape";
    moreDevices_ =
        "\n[tape 0:3:0]\nmodel = exabyte-exb-8505\nmedium = copy.qvtape\ncapacity_mb = 64\n";
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartServices());
    server_->SetProgram(JOBQ_UTILITY, QV_GORLIND);
    // The source drive at target 2, the copy's drive at target 3.
    ASSERT_EQ(qv::installation_setup::add_devices(inst_, {test_device_record("SOURCE", 2, false),
                                                          test_device_record("COPY", 3, false)}),
              0u);
  }

  // A media job of the job's own quiet flag; its result code (and the log
  // in *log).
  std::uint32_t RunMediaJob(const std::string& parameters, std::string* log) {
    EXPECT_EQ(qv::installation_setup::queue_media_job(queue_, home_.sub("media.par"), parameters),
              0u);
    const std::size_t before = server_->Finished().size();
    StepUntil([&] { return server_->Finished().size() > before; }, 120);
    *log = read_file(inst_ + "/ZOR_LOG");
    if (server_->Finished().size() <= before) return 0xFFFFFFFF;
    EXPECT_TRUE(server_->Finished().back().answered);
    return server_->Finished().back().result.code;
  }

  // The copy alone, in the source's drive; the copy's drive left empty.
  void OnlyTheCopy() {
    emulator_.Stop();
    std::ofstream(EmulatorState() + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = copy.qvtape\ncapacity_mb = 64\n\n[tape 0:3:0]\n"
           "model = exabyte-exb-8505\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  }

  std::string tape_, copy_;
};

// Two trees of files, each a session of its own.
class SmsCopySystem : public CopySystem {
 protected:
  void SetUp() override {
    CopySystem::SetUp();
    trees_ = {{{"a.txt", "hello"}, {"docs/big.bin", pattern(300000, 1)}},
              {{"b.txt", "second"}, {"more/z.bin", pattern(70000, 2)}, {"more/empty", ""}}};
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(tape_, {}, &medium)), 0u);
    for (std::size_t t = 0; t < trees_.size(); ++t) {
      const std::string tree = home_.sub("tree" + std::to_string(t));
      for (const auto& [name, data] : trees_[t]) {
        fs::create_directories(fs::path(tree + "/" + name).parent_path());
        std::ofstream(tree + "/" + name, std::ios::binary) << data;
      }
      qv::mkmedia::TreeSessionOptions s;
      s.source = tree;
      s.session_name = "SV" + std::to_string(t + 1);
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
  }

  std::vector<std::vector<std::pair<std::string, std::string>>> trees_;
};

}  // namespace

TEST_F(SmsCopySystem, TheCopyIsVerifiedAndATreeIsRestoredFromIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string log;
  const std::uint32_t code = RunMediaJob("/OP=MC\n/V\n/USOURCE\n/TDCOPY\n", &log);
  ASSERT_EQ(code, 0u) << std::hex << code << "\n" << log;
  EXPECT_EQ(count(log, "VQUT-38"), 2u) << log;  // SV1, SV2
  // The verify of the copy: both sessions good, none bad.
  EXPECT_EQ(count(log, "VQUT-50") + count(log, "VQUT-48"), 2u) << log;
  EXPECT_EQ(count(log, "VQUT-51"), 0u) << log;

  // The restore reads the copy only.
  fs::remove(inst_ + "/ZOR_LOG");
  ASSERT_NO_FATAL_FAILURE(OnlyTheCopy());
  Add(std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/RR") + kResource + "\n" + kResource +
          "\n/FW+\\*\n",
      "", true);
  StepUntil([&] { return server_->Finished().size() > 1; }, 120);
  ASSERT_EQ(server_->Finished().size(), 2u);
  EXPECT_EQ(server_->Finished().back().result.code, 0u)
      << std::hex << server_->Finished().back().result.code << read_file(inst_ + "/ZOR_LOG");
  for (const auto& tree : trees_)
    for (const auto& [name, data] : tree) {
      const std::string got = read_file(target_ + "/" + name);
      EXPECT_EQ(got.size(), data.size()) << name;
      EXPECT_TRUE(got == data) << name;
    }
}

TEST_F(SmsCopySystem, AMonitorBrowsesTheMediumThroughTheJob) {
  // A browse job (MJ) started by the job server; a monitor that passed the
  // status link's check asks for the first session's contents.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(
      qv::installation_setup::queue_media_job(queue_, home_.sub("media.par"), "/OP=MJ\n/USOURCE\n"),
      0u);
  qv::monitor::MonitorClient monitor;
  ASSERT_NO_FATAL_FAILURE(Connect(&monitor));
  std::vector<std::vector<std::uint8_t>> seen;
  std::int64_t first = -1;
  ASSERT_TRUE(Until(&monitor, 302, &seen, 60, [&](const std::vector<std::uint8_t>& m) {
    if (qv::monitor::type_of(m) == 301 && first < 0 && m.size() >= 26) first = qv::get_le32(&m[22]);
  })) << read_file(inst_ + "/ZOR_LOG");
  ASSERT_GE(first, 0);
  ASSERT_EQ(EH_Consume(monitor.SendRaw(qv::monitor::browse_message(307, first))), 0u);
  std::string names;
  ASSERT_TRUE(Until(&monitor, 305, &seen, 60, [&](const std::vector<std::uint8_t>& m) {
    if (qv::monitor::type_of(m) == 304) names.append(m.begin(), m.end());
  }));
  ASSERT_EQ(EH_Consume(monitor.SendRaw(qv::monitor::browse_message(309))), 0u);
  StepUntil([&] { return !server_->Finished().empty(); });
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u)
      << std::hex << server_->Finished()[0].result.code << read_file(inst_ + "/ZOR_LOG");
  std::vector<std::uint32_t> types;
  for (const auto& m : seen) {
    const std::uint32_t t = qv::monitor::type_of(m);
    if (t >= 300 && t <= 311) types.push_back(t);
  }
  // The statistics, the list of both sessions, then the first one's files.
  EXPECT_EQ(std::count(types.begin(), types.end(), 310u), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), 301u), 2);
  EXPECT_GE(std::count(types.begin(), types.end(), 304u), 1);
  EXPECT_NE(names.find("a.txt"), std::string::npos);
  EXPECT_NE(names.find("big.bin"), std::string::npos);
}

namespace {

// A raw medium: the catalog session 0 with its lead, then two sessions of
// files without one.
class RawCopySystem : public CopySystem {
 protected:
  void SetUp() override {
    CopySystem::SetUp();
    using qv::mediajob::testing::write_raw_session;
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(tape_, {}, &medium)), 0u);
    MEDIA_VOLUME* m = medium->medium;
    ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
    write_raw_session(m, "DC1", {{"catalog", pattern(900, 3)}}, -1, 1, 0);
    write_raw_session(m, "B1", {{"a.txt", "first"}, {"b.bin", pattern(150000, 4)}}, -1, 0);
    write_raw_session(m, "B2", {{"c.bin", pattern(20000, 5)}}, -1, 0);
  }
};

}  // namespace

TEST_F(RawCopySystem, EveryCopiedSessionVerifies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string log;
  const std::uint32_t code = RunMediaJob("/OP=MC\n/V\n/USOURCE\n/TDCOPY\n", &log);
  ASSERT_EQ(code, 0u) << std::hex << code << "\n" << log;
  EXPECT_EQ(count(log, "VQUT-38"), 2u) << log;  // B1, B2
  EXPECT_EQ(count(log, "VQUT-39"), 1u) << log;  // the catalog as QEL_CDB1
  EXPECT_NE(log.find("QEL_CDB1"), std::string::npos) << log;
  // B1 and B2 by their files' checksums, the catalog copy block by block.
  EXPECT_EQ(count(log, "VQUT-50") + count(log, "VQUT-48"), 3u) << log;
  EXPECT_EQ(count(log, "VQUT-51"), 0u) << log;
  EXPECT_EQ(count(log, "VQUT-49"), 0u) << log;
}
