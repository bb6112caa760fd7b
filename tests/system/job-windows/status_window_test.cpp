// qv-status under Xvfb against real peers, as an operator uses it: the job
// server emulator (stepped by the test) runs brastel or gorlind for the
// queued job; qv-status opens the job's queued-job window, which hands over
// to the job status window when the server says where the job listens; the
// operator answers the job's media prompt from the pick list once the
// medium is in the drive, and the window shows the job's end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "emulators/jobserver/installation_setup.h"
#include "emulators/scsi/emulator_server.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/testing/child_process.h"
#include "platform/testing/x_display.h"
#include "tests/system/restore/restore_system_support.h"

namespace {

using namespace qv::restore_system;

// A child with its standard input and output on pipes; stopped when it
// goes.
class Child {
 public:
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& err_file) {
    qv::testing::ChildProcess::Io io;
    io.env = env;
    io.err_file = err_file;
    return child_.Start(args, io);
  }
  void Send(const std::string& line) { child_.Send(line); }
  // Reads what arrived; the whole output so far.
  const std::string& Output() { return child_.Output(); }
  bool Has(const std::string& text) { return child_.Has(text); }
  // The exit status within seconds, -1 when still running.
  int Wait(int seconds) {
    qv::testing::ChildProcess& p = child_.process();
    if (!p.wait_for(std::chrono::seconds(seconds))) return -1;
    return WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : 128 + WTERMSIG(p.status());
  }

 private:
  qv::testing::PipedChild child_;
};

class StatusWindowSystem : public RestoreSystemBase {
 protected:
  // The X server of the test: a display number of its own (-displayfd).
  void StartDisplay() {
    ASSERT_TRUE(xvfb_.Start(1280, 1024)) << xvfb_.error();
    display_ = xvfb_.name();
  }

  // The installation registered in the program directory of qv-status.
  void RegisterInstallation() {
    program_dir_ = home_.sub("program");
    fs::create_directories(program_dir_);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, program_dir_ + "/" + name);
    // The System Control Database names the installation's default login.
    ASSERT_EQ(qv::testing::write_system_record(inst_), 0u);
    ASSERT_EQ(qv::testing::enter_installation(program_dir_, inst_, "Restore Site"), 0u);
  }

  void StartStatus(std::uint32_t job) {
    ASSERT_TRUE(status_.Start({QV_STATUS, "--program-dir", program_dir_, "--installation",
                               "Restore Site", "--job", std::to_string(job)},
                              xvfb_.ProgramEnv(QV_LSAN_SUPPRESSIONS), home_.sub("qv-status.err")));
  }

  // Steps the job server until qv-status printed the text (or the time is
  // up, or it ended).
  // step false: the job server waits (a job that starts later).
  bool Shows(const std::string& text, int seconds = 60, bool step = true) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (status_.Has(text)) return true;
      if (status_.Wait(0) >= 0) break;  // it ended
      if (step)
        server_->Step(20);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_.Has(text);
  }
  // The number of the only job in the queue.
  std::uint32_t QueuedJob() {
    CL* jobs = nullptr;
    EXPECT_EQ(EH_Consume(JOBQ_ListJobs(queue_, &jobs)), 0u);
    std::uint32_t number = 0;
    if (jobs && jobs->count == 1) {
      void* element = nullptr;
      EH_Delete(CL_Get(jobs, 0, &element));
      number = static_cast<QJOB*>(element)->jobId.number;
    }
    JOBQ_FreeJobList(jobs);
    return number;
  }
  std::string Seen() {
    for (const auto& f : server_->Finished())
      std::fprintf(stderr, "job %u ended: result %#x, exit %d\n", f.jobNumber, f.result.code,
                   f.exitStatus);
    return status_.Output() + "\n-- stderr:\n" + read_file(home_.sub("qv-status.err"));
  }

  // Once the job asks for its medium, the operator puts the tape in the
  // drive at the target (printing the first alert into `printed` when it
  // is given) and has the job look again; it offers what it finds, and the
  // operator takes it from the pick list (or has the job scan again while
  // the list is empty) or from the question about it, until the job ends.
  void InsertAndAnswer(std::uint8_t target, const std::string& tape,
                       const std::string& printed = "") {
    bool inserted = false;
    const auto insert = [&] {
      std::string error;
      ASSERT_TRUE(qv::emul::remote_insert_tape(home_.sub("run/scsi-emulator.sock"), 0, target, 0,
                                               tape, &error))
          << error;
      inserted = true;
    };
    bool print = !printed.empty();
    std::size_t answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!status_.Has("field 19001 19107 Operation Completed") &&
           std::chrono::steady_clock::now() < end && status_.Wait(0) < 0) {
      server_->Step(20);
      const std::string out = status_.Output();
      const std::string fresh = out.substr(answered);
      const std::size_t alert = fresh.find("alert-title ");
      const std::size_t pick = fresh.find("picklist ");
      if (alert != std::string::npos && (pick == std::string::npos || alert < pick)) {
        // The alert with all its choices.
        const std::size_t shown = fresh.find("alert-end\n", alert);
        if (shown == std::string::npos) continue;
        const std::string all = fresh.substr(0, shown);
        answered += shown + 10;
        if (print) {
          print = false;
          status_.Send("alert-print " + printed);
          ASSERT_TRUE(Shows("printed " + printed, 60)) << Seen();
          answered = status_.Output().find("printed " + printed, answered);
        }
        if (!inserted) {
          ASSERT_NO_FATAL_FAILURE(insert());
        }
        if (all.find("MUM-76") != std::string::npos) {
          status_.Send("alert-ok 0");  // use the medium found
        } else {
          const std::size_t again = all.find(" Look again");
          status_.Send(again != std::string::npos && again >= 1
                           ? "alert-ok " + all.substr(again - 1, 1)
                           : "alert-ok");
        }
      } else if (pick != std::string::npos) {
        // The pick list with all its rows.
        const std::size_t head_end = fresh.find('\n', pick);
        if (head_end == std::string::npos) continue;
        const int rows = std::atoi(fresh.c_str() + pick + 9);
        std::size_t shown = head_end + 1;
        for (int i = 0; i < rows && shown != std::string::npos; ++i) {
          const std::size_t line_end = fresh.find('\n', shown);
          shown = line_end == std::string::npos ? line_end : line_end + 1;
        }
        if (shown == std::string::npos) continue;
        answered += shown;
        if (!inserted) {
          ASSERT_NO_FATAL_FAILURE(insert());
        }
        // Nothing offered yet: have the job scan again; else take the first.
        status_.Send(rows == 0 ? "scan" : "pick 0");
      }
    }
  }

  qv::testing::XDisplay xvfb_;
  Child status_;
  std::string display_;
  std::string program_dir_;
};

class RestoreWindow : public StatusWindowSystem {
 protected:
  void SetUp() override {
    SetUpInstallation();
    source_ = home_.sub("source");
    files_ = {{"a.txt", "hello"}, {"docs/big.bin", pattern(300000, 1)}, {"zz", pattern(70000, 3)}};
    for (const auto& [name, data] : files_) {
      fs::create_directories(fs::path(source_ + "/" + name).parent_path());
      std::ofstream(source_ + "/" + name, std::ios::binary) << data;
    }
    // The tree's tape waits outside the drive; the drive holds a blank one.
    ASSERT_NO_FATAL_FAILURE(WriteTreeTape(source_, "tree.qvtape"));
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // The drive without a medium.
    emulator_.Stop();
    std::ofstream(EmulatorState() + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\ncapacity_mb = 64\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
    ASSERT_NO_FATAL_FAILURE(RegisterInstallation());
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
  }
  std::string source_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(RestoreWindow, TheQueuedWindowHandsOverAndTheMediaPromptIsAnsweredOnceTheTapeIsIn) {
  // An attended restore (the job's quiet flag off) whose medium is missing.
  const std::uint32_t job = Add(std::string("/OP=RF\n/I\n/PA\n/SNNFS\n/RR") + kResource + "\n" +
                                kResource + "\n/FW+\\*\n");
  ASSERT_NO_FATAL_FAILURE(StartStatus(job));
  ASSERT_TRUE(Shows("window 19002 ", 60, false)) << Seen();
  EXPECT_TRUE(Shows("field 19002 19147 " + std::to_string(job))) << Seen();
  // The job starts; the queued window hands over to the job status window.
  ASSERT_TRUE(Shows("window 19001 Restore Job Status")) << Seen();
  EXPECT_TRUE(Shows("gone 19002")) << Seen();
  EXPECT_TRUE(Shows("field 19001 19101 " + std::to_string(job))) << Seen();
  const std::string pdf = home_.sub("alert.pdf");
  ASSERT_NO_FATAL_FAILURE(InsertAndAnswer(2, "tree.qvtape", pdf));
  ASSERT_TRUE(status_.Has("field 19001 19107 Operation Completed")) << Seen();
  // The alert printed as the system messages report of the installation,
  // every record of the chain.
  const std::string pdftotext = qv::testing::find_program("pdftotext");
  ASSERT_FALSE(pdftotext.empty()) << "pdftotext is missing (scripts/packages/gui.txt)";
  const qv::testing::Captured text = qv::testing::run_captured({pdftotext, pdf, "-"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("System Messages for Installation"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("MUM-43"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("MUM-203"), std::string::npos) << "the drive's answer: " << text.out;

  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u)
      << std::hex << server_->Finished()[0].result.code;
  for (const auto& [name, data] : files_)
    EXPECT_TRUE(read_file(target_ + "/" + name) == data) << name;
  status_.Send("screenshot 19001 " + home_.sub("window.png"));
  EXPECT_TRUE(Shows("saved ")) << Seen();
  EXPECT_GT(fs::file_size(home_.sub("window.png")), 1000u);
  status_.Send("quit");
  EXPECT_EQ(status_.Wait(30), 0) << Seen();
}

class CopyWindow : public StatusWindowSystem {
 protected:
  void SetUp() override {
    SetUpInstallation();
    // The copy's drive is empty until the operator puts a tape in.
    moreDevices_ = "\n[tape 0:3:0]\nmodel = exabyte-exb-8505\ncapacity_mb = 64\n";
    const std::string tree = home_.sub("tree");
    fs::create_directories(tree);
    std::ofstream(tree + "/a.txt") << "hello";
    std::ofstream(tree + "/b.bin", std::ios::binary) << pattern(300000, 4);
    ASSERT_NO_FATAL_FAILURE(WriteTreeTape(tree));
    ASSERT_NO_FATAL_FAILURE(StartServices());
    server_->SetProgram(JOBQ_UTILITY, QV_GORLIND);
    ASSERT_EQ(qv::installation_setup::add_devices(inst_, {test_device_record("SOURCE", 2, false),
                                                          test_device_record("COPY", 3, false)}),
              0u);
    ASSERT_NO_FATAL_FAILURE(RegisterInstallation());
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
  }
};

TEST_F(CopyWindow, AnAttendedMediaCopyAsksForItsTargetAndIsFollowedToItsEnd) {
  // An attended copy (the job's quiet flag off) to the empty drive.
  const std::string params = home_.sub("media.par");
  std::ofstream(params) << "/OP=MC\n/V\n/USOURCE\n/TDCOPY\n";
  QJOB* queued = JOBQ_NewJob(JOBQ_UTILITY);
  PATH_SetText(queued->parameterPath, params.c_str());
  queued->quiet = 0;
  ASSERT_EQ(EH_Consume(JOBQ_AddJob(queue_, queued)), 0u);
  const std::uint32_t job = queued->jobId.number;
  JOBQ_FreeJob(queued);
  ASSERT_NO_FATAL_FAILURE(StartStatus(job));
  ASSERT_TRUE(Shows("window 19002 ", 60, false)) << Seen();
  ASSERT_TRUE(Shows("window 19001 Utility Job Status")) << Seen();
  EXPECT_TRUE(Shows("field 19001 19101 " + std::to_string(job))) << Seen();
  ASSERT_NO_FATAL_FAILURE(InsertAndAnswer(3, "copy.qvtape"));
  ASSERT_TRUE(status_.Has("field 19001 19107 Operation Completed")) << Seen();
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u)
      << std::hex << server_->Finished()[0].result.code;
  EXPECT_TRUE(status_.Has("field 19001 19106 ")) << "the medium was shown: " << Seen();
  status_.Send("quit");
  EXPECT_EQ(status_.Wait(30), 0) << Seen();
}

}  // namespace
