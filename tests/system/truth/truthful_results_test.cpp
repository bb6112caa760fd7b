// A job's result is what happened, end to end: brastel and gorlind started
// by the job server emulator over the SCSI device emulator's daemon and the
// file agent's daemon. A restore whose agent goes away half-way fails and
// names what is missing, and a run again restores everything; two restores
// at once from two drives both arrive whole; a tree deeper than the list
// resolver follows is not cut silently; a media copy killed half-way
// verifies as unfinished and no restore from it succeeds; a quiet job on a
// drive that never becomes ready ends at its limit with the drive's answer.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulators/jobserver/installation_setup.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobproc/tests/media_device_record.h"
#include "tools/qv-mkmedia/tree_session.h"

#include "tests/system/restore/restore_system_support.h"

// The restores run as quiet jobs: an attended job puts every failed item to
// the operator and waits for the answer, and no operator answers here.
namespace {

using namespace qv::restore_system;

// How long a wait for a job's end may last: only a bound against a hang,
// generous for a loaded machine (a wait ends as soon as its event comes).
constexpr int kBound = 300;

// Files and directories below a directory.
std::size_t count_files(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

double cpu_seconds_of_children() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Truth : public RestoreSystemBase {
 protected:
  // A tree of files written as session SV1 onto the emulator's tape file.
  void WriteTape(const std::string& tape, const std::string& label,
                 const std::vector<std::pair<std::string, std::string>>& files,
                 const std::string& tree) {
    const std::string source = home_.sub(tree);
    for (const auto& [name, data] : files) {
      const std::string path = source + "/" + name;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << data;
    }
    qv::mkmedia::MediumFileOptions o;
    o.label = label;
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(
        EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/" + tape, o, &medium)),
        0u);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.session_name = "SV1";
    ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
  }

  static std::string Restore(const std::string& extra, const std::string& spec = "\\*") {
    return std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n") + extra + "/RR" + kResource + "\n" +
           kResource + "\n/FW+" + spec + "\n";
  }

  const qv::jobserver::FinishedJob& Only() {
    static const qv::jobserver::FinishedJob none;
    EXPECT_GE(server_->Finished().size(), 1u);
    return server_->Finished().empty() ? none : server_->Finished().back();
  }

  std::string Log() { return read_file(inst_ + "/ZOR_LOG"); }
};

std::vector<std::pair<std::string, std::string>> many_files(const std::string& dir, int count,
                                                            std::size_t size, unsigned seed) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < count; ++i)
    files.emplace_back(dir + "/f" + std::to_string(10000 + i), pattern(size, seed + i));
  return files;
}

TEST_F(Truth, ARestoreWhoseAgentGoesAwayFailsNamesWhatIsMissingAndARunAgainRestoresAll) {
  SetUpInstallation();
  const auto files = many_files("many", 2500, 2000, 7);
  ASSERT_NO_FATAL_FAILURE(WriteTape("tape1.qvtape", "{SIDNA}QVMEDIA", files, "source"));
  ASSERT_NO_FATAL_FAILURE(StartServices());
  Add(Restore(""), "", true);
  // Half-way (some files there, not all), the agent goes away.
  StepUntil([&] { return count_files(target_) >= 100 || !server_->Finished().empty(); }, kBound);
  ASSERT_TRUE(server_->Finished().empty()) << "the restore ended before the agent went away";
  agent_.Stop();
  StepUntil([&] { return server_->Finished().size() >= 1u; }, kBound);
  const auto& f = Only();
  EXPECT_TRUE(f.answered);
  const std::size_t restored = count_files(target_);
  ASSERT_LT(restored, files.size());
  const std::string log = Log();
  EXPECT_NE(f.result.code, 0u) << log;
  EXPECT_EQ(log.find("VQRS-63"), std::string::npos) << "no success reported";
  EXPECT_NE(log.find("VQRS-55"), std::string::npos) << log;
  // What is missing is named: the last file of the tree is among it.
  const std::size_t section = log.find("Not restored:");
  ASSERT_NE(section, std::string::npos) << log;
  EXPECT_TRUE(log.find("f" + std::to_string(10000 + files.size() - 1), section) !=
                  std::string::npos ||
              log.find("data set SV1", section) != std::string::npos)
      << log.substr(section, 2000);

  // With the agent back (and the tape loaded again: a run unloads its
  // medium at its end), the same job restores everything.
  ASSERT_TRUE(agent_.Start({QV_TSA_PROGRAM}));
  emulator_.Stop();
  ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  Add(Restore(""), "", true);
  StepUntil([&] { return server_->Finished().size() >= 2u; }, kBound);
  ASSERT_EQ(server_->Finished().size(), 2u);
  EXPECT_EQ(server_->Finished()[1].result.code, 0u) << Log();
  for (const auto& [name, data] : files)
    ASSERT_TRUE(read_file(target_ + "/" + name) == data) << name;
}

TEST_F(Truth, TheAgentsStartRemovesTheTemporaryFilesOfAnAgentThatNoLongerRuns) {
  SetUpInstallation();
  // An agent killed while it wrote two files, and one still writing.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = ".qvtsa-" + std::to_string(child);
  const std::string running = ".qvtsa-" + std::to_string(getpid()) + "-0.tmp";
  fs::create_directories(target_ + "/docs");
  for (const std::string& f :
       std::vector<std::string>{gone + "-0.tmp", "docs/" + gone + "-l1.tmp", running, "docs/a.txt"})
    std::ofstream(target_ + "/" + f) << "part";
  ASSERT_NO_FATAL_FAILURE(StartServices());
  EXPECT_FALSE(fs::exists(target_ + "/" + gone + "-0.tmp"));
  EXPECT_FALSE(fs::exists(target_ + "/docs/" + gone + "-l1.tmp"));
  EXPECT_TRUE(fs::exists(target_ + "/" + running));
  EXPECT_TRUE(fs::exists(target_ + "/docs/a.txt"));
}

TEST_F(Truth, ATreeDeeperThanTheListLimitIsNotCutSilently) {
  SetUpInstallation();
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int level = 0; level < 250; ++level) {
    dir += "d/";
    if (level % 50 == 49) files.emplace_back(dir + "at" + std::to_string(level + 1), "x");
  }
  files.emplace_back(dir + "bottom.txt", "the bottom");
  ASSERT_NO_FATAL_FAILURE(WriteTape("tape1.qvtape", "{SIDNA}QVMEDIA", files, "source"));
  ASSERT_NO_FATAL_FAILURE(StartServices());
  Add(Restore(""), "", true);
  StepUntil([&] { return !server_->Finished().empty(); }, kBound);
  ASSERT_EQ(server_->Finished().size(), 1u) << Log();
  const auto& f = Only();
  const std::string log = Log();
  const bool whole = read_file(target_ + "/" + dir + "bottom.txt") == "the bottom";
  if (whole) {
    EXPECT_EQ(f.result.code, 0u) << log;
  } else {
    // Refused levels are named, and the job is not successful.
    EXPECT_NE(f.result.code, 0u) << log;
    EXPECT_EQ(log.find("VQRS-63"), std::string::npos);
    const std::size_t section = log.find("Not restored:");
    ASSERT_NE(section, std::string::npos) << log;
    EXPECT_NE(log.find("bottom.txt", section), std::string::npos);
    EXPECT_NE(log.find("at250", section), std::string::npos);
  }
  // What lies within the limit arrives.
  EXPECT_EQ(read_file(target_ + "/" + dir.substr(0, 100) + "at50"), "x");
}

TEST_F(Truth, AQuietJobOnADriveThatNeverBecomesReadyEndsAtItsLimitWithTheDrivesAnswer) {
  SetUpInstallation();
  ASSERT_NO_FATAL_FAILURE(
      WriteTape("tape1.qvtape", "{SIDNA}QVMEDIA", {{"a.txt", "alpha"}}, "source"));
  // Every TEST UNIT READY: Not Ready, manual intervention required.
  std::ofstream(EmulatorState() + "/faults.ini") << "opcode=0x00 times=-1 sense=2/04/03\n";
  fs::create_directories(home_.sub("config"));
  std::ofstream(home_.sub("config/media.ini")) << "[media manager]\nquiet wait limit = 4\n";
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const double before = cpu_seconds_of_children();
  const auto start = std::chrono::steady_clock::now();
  Add(Restore(""), "", true);
  StepUntil([&] { return server_->Finished().size() >= 1u; }, kBound);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& f = Only();
  const std::string log = Log();
  // The job's processor time, for the log only (brastel is the one child
  // reaped meanwhile).
  std::printf("never-ready job: %.2f s processor time in %.2f s\n",
              cpu_seconds_of_children() - before, seconds);
  RecordProperty("cpu_seconds", std::to_string(cpu_seconds_of_children() - before));
  EXPECT_TRUE(f.answered);
  EXPECT_NE(f.result.code, 0u) << log;
  EXPECT_NE(log.find("MUM-200"), std::string::npos) << log;
  EXPECT_NE(log.find("MUM-203"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(target_ + "/a.txt"));
}

TEST_F(Truth, TheJobServerProgramServesAQueueOnItsOwn) {
  SetUpInstallation();
  Daemon server;
  ASSERT_TRUE(server.Start({QV_JOBSERVER, "--queue", inst_, "--channel", "TruthChannel",
                            "--program", std::string("2=") + QV_BRASTEL}))
      << "it never said it serves";
  EXPECT_NE(server.firstLine.find("serving " + inst_), std::string::npos) << server.firstLine;
  server.Stop();
}

// Two drives, each with its own tape.
class TwoDrives : public Truth {
 protected:
  TwoDrives() {
    moreDevices_ =
        "\n[tape 0:3:0]\nmodel = exabyte-exb-8505\nmedium = tape2.qvtape\ncapacity_mb = 64\n";
  }
};

TEST_F(TwoDrives, TwoRestoresAtOnceFromTwoDrivesBothArriveWhole) {
  SetUpInstallation();
  const auto alpha = many_files("alpha", 1500, 3000, 11);
  const auto beta = many_files("beta", 1500, 3000, 5000);
  ASSERT_NO_FATAL_FAILURE(WriteTape("tape1.qvtape", "{SIDNA}ALPHA", alpha, "src-a"));
  ASSERT_NO_FATAL_FAILURE(WriteTape("tape2.qvtape", "{SIDNA}BETA", beta, "src-b"));
  ASSERT_NO_FATAL_FAILURE(StartServices());
  // A second job server on the same queue runs the second job meanwhile.
  qv::jobserver::JobServer second(inst_, "ZorJobChannelB");
  second.SetProgram(JOBQ_RESTORE, QV_BRASTEL);
  ASSERT_EQ(EH_Consume(second.Open()), 0u);
  Add(Restore("/L{SIDNA}ALPHA\n", "\\alpha\\*"), "", true);
  Add(Restore("/L{SIDNA}BETA\n", "\\beta\\*"), "", true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kBound);
  bool both_ran = false;
  while (server_->Finished().size() + second.Finished().size() < 2 &&
         std::chrono::steady_clock::now() < end) {
    server_->Step(10);
    second.Step(10);
    both_ran = both_ran || (server_->Running() && second.Running());
  }
  ASSERT_EQ(server_->Finished().size() + second.Finished().size(), 2u);
  EXPECT_TRUE(both_ran) << "the two restores ran at the same time";
  const std::string log = Log();
  for (const auto* s : {server_.get(), &second})
    for (const auto& f : s->Finished()) EXPECT_EQ(f.result.code, 0u) << log;
  for (const auto* tree : {&alpha, &beta})
    for (const auto& [name, data] : *tree)
      ASSERT_TRUE(read_file(target_ + "/" + name) == data) << name << "\n" << log;
  second.Close();
}

// A copy between the two drives (SOURCE at target 2, COPY at target 3); the
// job server runs gorlind for the media jobs too.
class CopyCutShort : public TwoDrives {
 protected:
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartServices());
    server_->SetProgram(JOBQ_UTILITY, QV_GORLIND);
    ASSERT_EQ(qv::installation_setup::add_devices(inst_, {test_device_record("SOURCE", 2, false),
                                                          test_device_record("COPY", 3, false)}),
              0u);
  }
  void AddMedia(const std::string& parameters) {
    EXPECT_EQ(qv::installation_setup::queue_media_job(
                  queue_, home_.sub("media" + std::to_string(++mediaJobs_) + ".par"), parameters),
              0u);
  }
  int mediaJobs_ = 0;
};

TEST_F(CopyCutShort, ACopyKilledHalfWayVerifiesAsUnfinishedAndNoRestoreFromItSucceeds) {
  SetUpInstallation();
  // Three sessions of 8 MB on the source.
  {
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape", {},
                                                       &medium)),
              0u);
    for (int n = 1; n <= 3; ++n) {
      const std::string source = home_.sub("source" + std::to_string(n));
      fs::create_directories(source + "/s" + std::to_string(n));
      for (int i = 0; i < 8; ++i)
        std::ofstream(source + "/s" + std::to_string(n) + "/f" + std::to_string(i),
                      std::ios::binary)
            << pattern(1 << 20, static_cast<unsigned>(n * 100 + i));
      qv::mkmedia::TreeSessionOptions s;
      s.source = source;
      s.session_name = "SV" + std::to_string(n);
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  // The copy onto the blank tape of the second drive, killed once its
  // first session is there.
  AddMedia("/OP=MC\n/USOURCE\n/TDCOPY\n");
  const std::string target_tape = EmulatorState() + "/media/tape2.qvtape";
  StepUntil(
      [&] {
        std::error_code ec;
        return fs::file_size(target_tape, ec) > (10u << 20) || !server_->Finished().empty();
      },
      kBound);
  ASSERT_TRUE(server_->Finished().empty()) << "the copy ended before it was killed";
  ASSERT_GT(server_->RunningPid(), 0);
  kill(server_->RunningPid(), SIGKILL);
  StepUntil([&] { return !server_->Finished().empty(); }, kBound);
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_FALSE(server_->Finished()[0].answered);

  // The drives start afresh; the verify of the target says it is unfinished.
  emulator_.Stop();
  ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  AddMedia("/OP=MV\n/UCOPY\n");
  StepUntil([&] { return server_->Finished().size() >= 2u; }, kBound);
  ASSERT_EQ(server_->Finished().size(), 2u);
  std::string log = Log();
  EXPECT_NE(log.find("VQUT-90"), std::string::npos) << log;

  // A restore from it restores what it holds and does not succeed.
  emulator_.Stop();
  ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  Add(Restore("/UCOPY\n"), "", true);
  StepUntil([&] { return server_->Finished().size() >= 3u; }, kBound);
  ASSERT_EQ(server_->Finished().size(), 3u);
  log = Log();
  EXPECT_NE(server_->Finished()[2].result.code, 0u) << log;
  EXPECT_NE(log.find("VQRS-99"), std::string::npos) << log;
}

}  // namespace
