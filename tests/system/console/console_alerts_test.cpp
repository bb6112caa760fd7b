// quendar under Xvfb against real peers: the SCSI emulator with a blank tape
// in its drive, the job server, the device server and the migration
// monitor, on an installation with a rotation plan whose next automatic
// operation can use a blank medium, with the HSM features on. The queue is
// put on server hold, an attended job waits at a prompt, the tape is taken
// out of the drive and put back, the job server is stopped and started
// again, and the migration monitor stops and another one comes up at
// another address; each alert button lights and clears, read back from the
// palette (the trace log's palette lines) and from the screen (the
// palette's button on a screenshot of the display).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "consoledata/media_planner.h"
#include "emulators/scsi/emulator_server.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "platform/testing/child_process.h"
#include "tests/system/console/quendar_fixture.h"

// Last: the X headers define names (Status, Bool) that others use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

// A child process with its output on a pipe; Start waits (bounded) for its
// first line of output when asked to; stopped when it goes.
class Child {
 public:
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             std::string* first_line = nullptr, const std::string& err_file = "") {
    qv::testing::ChildProcess::Io io;
    io.env = env;
    io.err_file = err_file;
    if (!child_.Start(args, io)) return false;
    return !first_line || child_.WaitForFirstLine(first_line, std::chrono::seconds(30));
  }
  void Stop() { child_.Stop(std::chrono::seconds(20)); }

 private:
  qv::testing::PipedChild child_;
};

// The text after "at " of a server's first line.
std::string address_of(const std::string& line) {
  const auto at = line.rfind(" at ");
  return at == std::string::npos ? "" : line.substr(at + 4);
}

class ConsoleAlerts : public qv::testing::QuendarInstallation {
 protected:
  void SetUp() override {
    QuendarInstallation::SetUp();
    // The rotation: a plan, the last rotation yesterday, the next set's
    // medium in the library.
    write_plan(qv::testing::Plan{});
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    add_set(1, now - 86400, "LIB:A");
    set_library(1, 101, now - 86400);
    for (int set = 102; set <= 104; ++set)
      add_medium(static_cast<std::uint16_t>(set), static_cast<std::uint16_t>(set),
                 ("LIB:" + std::to_string(set)).c_str());
    ASSERT_NO_FATAL_FAILURE(CheckPlan());
    // The installation's system record, so that it verifies.
    ASSERT_NO_FATAL_FAILURE(WriteSystemRecord());
    // The console in a program directory of its own (its installation
    // database and trace log live there), with its resource module and a
    // catalog with the HSM features on.
    ASSERT_NO_FATAL_FAILURE(InstallProgram(BuildCatalog("1 0x800A2 text TRUE\n")));
    PATH* dir = PATH_New(1024);
    PATH_SetText(dir, inst_.c_str());
    queue_ = JOBQ_NewQueue();
    ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue_, dir)), 0u);
    PATH_Delete(dir);

    // The SCSI emulator with a blank tape in the drive at target 2.
    const std::string state = home_.sub("emulators/scsi");
    fs::create_directories(state + "/media");
    std::ofstream(state + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = blank.qvtape\ncapacity_mb = 16\n";
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    socket_ = home_.sub("run/scsi-emulator.sock");
    std::string line;
    ASSERT_TRUE(scsi_.Start({QV_SCSI_EMULATOR, "--state", state, "--socket", socket_}, {}, &line));
    ASSERT_TRUE(dev_.Start({QV_DEVSERVER}, {}, &line));
    device_address_ = address_of(line);
    ASSERT_FALSE(device_address_.empty()) << line;
    ASSERT_TRUE(mig_.Start({QV_MIGMONITOR}, {}, &line));
    monitor_address_ = address_of(line);
    ASSERT_NO_FATAL_FAILURE(StartJobServer());

    // The console's profile: the alert palette at a known place.
    ASSERT_NO_FATAL_FAILURE(StartDisplay("Alert Palette Pos=40,40\n"));
  }
  void TearDown() override {
    console_.Stop(std::chrono::seconds(20));
    if (x_) XCloseDisplay(x_);
    server_.Stop();
    JOBQ_FreeQueue(queue_);
    QuendarInstallation::TearDown();
  }

  // The planner of this process on the same database: a blank medium in a
  // drive is what the next automatic operation needs, and without one it is
  // missing.
  void CheckPlan() {
    struct Session : qv::PlannerSession {
      CDB* db;
      ERRREC* Activate() override { return nullptr; }
      ERRREC* Deactivate() override { return nullptr; }
      CDB* GetControlDatabase() override { return db; }
    } session;
    session.db = db_;
    CL* devices = CL_New(10, 1, PLANNER_DEVICE_ENTRY_SIZE);
    for (bool blank : {false, true}) {
      if (blank) {
        std::uint8_t e[PLANNER_DEVICE_ENTRY_SIZE] = {};
        e[24] = 1;
        ASSERT_EQ(EH_Consume(CL_Append(devices, e)), 0u);
      }
      ZQMediaPlanner planner;
      ASSERT_EQ(EH_Consume(planner.OpenLive(&session, devices)), 0u);
      ASSERT_EQ(EH_Consume(planner.PlanNextOperationMedia()), 0u);
      ASSERT_EQ(planner.NeededMediaMounted(), blank);
    }
    CL_Delete(devices);
  }

  void StartJobServer() {
    std::string line;
    ASSERT_TRUE(server_.Start(
        {QV_JOBSERVER, "--queue", inst_, "--device-server", device_address_, "--migration-monitor",
         monitor_address_, "--program", "3=" + std::string(QV_TEST_JOB_PROGRAM)},
        {}, &line));
  }

  void StartConsole() {
    ASSERT_NO_FATAL_FAILURE(QuendarInstallation::StartConsole());
    x_ = XOpenDisplay(xserver_.name().c_str());
    ASSERT_NE(x_, nullptr);
  }
  bool WaitForCount(const std::string& text, int n, int seconds = 60) {
    return WaitForTrace(text, seconds, n);
  }
  int Passes() { return TraceCount("alert monitor: pass"); }

  // The pixels of alert button i on the screen.
  std::vector<unsigned long> Button(int index) {
    const int x = 40 + 3 + index * 37, y = 40 + 11;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 38, 36, AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    if (!image) return out;
    for (int j = 0; j < 36; ++j)
      for (int i = 0; i < 38; ++i) out.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return out;
  }
  // Waits until the button's picture on the screen equals (or differs
  // from) the dark picture.
  bool WaitForScreen(int index, const std::vector<unsigned long>& dark, bool lit) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if ((Button(index) != dark) == lit) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::uint32_t AddJob(const std::string& parameters, std::uint16_t flags = 0) {
    static int n = 0;
    const std::string params = home_.sub("job" + std::to_string(++n) + ".par");
    std::ofstream(params) << parameters << "\n";
    QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
    PATH_SetText(job->parameterPath, params.c_str());
    job->controlFlags = flags;
    job->quiet = 1;
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    const std::uint32_t number = job->jobId.number;
    last_ = job->jobId;
    JOBQ_FreeJob(job);
    return number;
  }
  // One device and media pass: a quick job makes the server busy, and its
  // end starts the pass.
  bool Pass() {
    const int before = Passes();
    AddJob("CODE=0");
    return WaitForCount("alert monitor: pass", before + 1, 90);
  }

  std::string socket_, device_address_, monitor_address_;
  JOBQ* queue_ = nullptr;
  JOBID last_{};
  Child scsi_, dev_, mig_, server_;
  Display* x_ = nullptr;
};

TEST_F(ConsoleAlerts, EachAlertButtonLightsAndClears) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  ASSERT_TRUE(WaitForTrace("control panel: installation 1 open")) << ConsoleErrors();
  // The first server state starts the first pass; nothing is wrong yet.
  ASSERT_TRUE(WaitForCount("alert monitor: pass", 1)) << Trace();
  EXPECT_EQ(Trace().find("alert palette:"), std::string::npos) << Trace();
  std::vector<std::vector<unsigned long>> dark;
  for (int i = 0; i < 7; ++i) dark.push_back(Button(i));
  ASSERT_FALSE(dark[0].empty());

  // The queue on server hold: a job requeued after a fatal error.
  AddJob("CODE=0", JOBQ_OPERATOR_HOLD);
  const JOBID held = last_;
  {
    QJOB* job = nullptr;
    ASSERT_EQ(EH_Consume(JOBQ_FindJob(queue_, &held, &job)), 0u);
    job->state = JOBQ_REQUEUED;
    ASSERT_EQ(EH_Consume(JOBQ_UpdateJob(queue_, job)), 0u);
    JOBQ_FreeJob(job);
  }
  ASSERT_TRUE(WaitForTrace("alert palette: 23221 on")) << Trace();
  EXPECT_TRUE(WaitForScreen(2, dark[2], true));
  ASSERT_EQ(EH_Consume(qv::jobq_remove_job(queue_, &held)), 0u);
  ASSERT_TRUE(WaitForTrace("alert palette: 23221 off")) << Trace();
  EXPECT_TRUE(WaitForScreen(2, dark[2], false));

  // An attended job waits for the operator, then is answered.
  AddJob("PROMPT");
  ASSERT_TRUE(WaitForTrace("alert palette: 23220 on")) << Trace();
  EXPECT_TRUE(WaitForScreen(1, dark[1], true));
  std::ofstream(inst_ + "/answer") << "";
  ASSERT_TRUE(WaitForTrace("alert palette: 23220 off")) << Trace();
  EXPECT_TRUE(WaitForScreen(1, dark[1], false));

  // The tape the next automatic operation needs is taken out of the drive,
  // and put back.
  std::string error;
  ASSERT_TRUE(
      qv::emul::remote_add_fault(socket_, "target=2 opcode=0x00 times=1 action=no-medium", &error))
      << error;
  ASSERT_TRUE(Pass());
  ASSERT_TRUE(WaitForTrace("alert palette: 23223 on")) << Trace();
  EXPECT_TRUE(WaitForScreen(4, dark[4], true));
  ASSERT_TRUE(qv::emul::remote_insert_tape(socket_, 0, 2, 0, "blank.qvtape", &error)) << error;
  ASSERT_TRUE(Pass());
  ASSERT_TRUE(WaitForTrace("alert palette: 23223 off")) << Trace();
  EXPECT_TRUE(WaitForScreen(4, dark[4], false));

  // The job server stops, and comes back (retried every 15 seconds).
  server_.Stop();
  ASSERT_TRUE(WaitForTrace("alert palette: 23219 on")) << Trace();
  EXPECT_TRUE(WaitForScreen(0, dark[0], true));
  ASSERT_NO_FATAL_FAILURE(StartJobServer());
  ASSERT_TRUE(WaitForTrace("alert palette: 23219 off", 60)) << Trace();
  EXPECT_TRUE(WaitForScreen(0, dark[0], false));
  // The migration monitor stops; another one is running elsewhere, and
  // once the queue's header names it (retried every 15 seconds) the alert
  // clears.
  std::string line;
  Child moved;
  ASSERT_TRUE(moved.Start({QV_MIGMONITOR}, {}, &line));
  const std::string elsewhere = address_of(line);
  ASSERT_FALSE(elsewhere.empty()) << line;
  ASSERT_NE(elsewhere, monitor_address_);
  mig_.Stop();
  ASSERT_TRUE(WaitForTrace("alert palette: 23233 on")) << Trace();
  EXPECT_TRUE(WaitForScreen(6, dark[6], true));
  ASSERT_EQ(
      EH_Consume(qv::jobq_set_client_record(queue_, device_address_.c_str(), elsewhere.c_str())),
      0u);
  ASSERT_TRUE(WaitForTrace("alert palette: 23233 off", 60)) << Trace();
  EXPECT_TRUE(WaitForScreen(6, dark[6], false));
  // The console kept running throughout.
  EXPECT_EQ(Trace().find("control panel: installation 1 failed"), std::string::npos);
}

}  // namespace
