// brastel end to end with a data set named by its description: a job with
// /D and no resource restores the described session into the resource the
// session names; and a job with /W reports the media driver's trace of the
// run, a file of the SCSI commands its drive carried out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;

class DescribedRestore : public RestoreSystemBase {
 protected:
  void SetUp() override {
    SetUpInstallation();
    source_ = home_.sub("source");
    files_ = {{"a.txt", "hello"}, {"docs/b.bin", pattern(70000, 4)}, {"docs/c", "sea"}};
    for (const auto& [name, data] : files_) {
      fs::create_directories(fs::path(source_ + "/" + name).parent_path());
      std::ofstream(source_ + "/" + name, std::ios::binary) << data;
    }
    // Two sessions of other trees first: the description picks the third.
    const std::string other = home_.sub("other");
    fs::create_directories(other);
    std::ofstream(other + "/not-this.txt") << "no";
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape", {},
                                                       &medium)),
              0u);
    for (const char* name : {"SV1", "SV2"}) {
      qv::mkmedia::TreeSessionOptions s;
      s.source = other;
      s.session_name = name;
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
    qv::mkmedia::TreeSessionOptions s;
    s.source = source_;
    s.session_name = "SV3";
    s.resource = std::string(kService) + "/HOME";  // the session names its server's resource
    ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    medium.reset();
    StartServices();
  }

  const qv::jobserver::FinishedJob* RunJob(const std::string& parameters) {
    Add(parameters);
    StepUntilFinished();
    EXPECT_EQ(server_->Finished().size(), 1u);
    return server_->Finished().empty() ? nullptr : &server_->Finished()[0];
  }

  std::string source_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(DescribedRestore, ADescriptionWithoutAResourceRestoresThatSessionWhereItCameFrom) {
  const qv::jobserver::FinishedJob* f = RunJob("/OP=RF\n/DSV3\n/PA\n/Q\n/SNNFS\n/FW+\\*\n");
  ASSERT_NE(f, nullptr) << read_file(inst_ + "/ZOR_LOG");
  EXPECT_EQ(f->result.code, 0u) << std::hex << f->result.code << "\n"
                                << read_file(inst_ + "/ZOR_LOG");
  for (const auto& [name, data] : files_)
    EXPECT_TRUE(read_file(target_ + "/" + name) == data) << name;
  EXPECT_FALSE(fs::exists(target_ + "/not-this.txt"));
}

TEST_F(DescribedRestore, ARunWithTheDriverTraceReportsTheTraceFile) {
  const qv::jobserver::FinishedJob* f = RunJob(std::string("/OP=RF\n/I\n/W\n/PA\n/Q\n/SNNFS\n/RR") +
                                               kResource + "\n" + kResource + "\n/FW+\\*\n");
  ASSERT_NE(f, nullptr);
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  ASSERT_EQ(f->result.code, 0u) << std::hex << f->result.code << "\n" << log;
  const std::size_t at = log.find("VQ-41");
  ASSERT_NE(at, std::string::npos) << log;
  // The record carries the trace: the drive's own lines and the SCSI
  // commands it carried out.
  const std::string trace = log.substr(at);
  EXPECT_NE(trace.find("ATTACHMENT:"), std::string::npos) << trace;
  EXPECT_NE(trace.find("trace on"), std::string::npos) << trace;
  EXPECT_NE(trace.find("medium opened"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Status:Good"), std::string::npos) << trace;
}

}  // namespace
