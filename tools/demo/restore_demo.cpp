// The demo's main scenario: the restore job end to end, as an operator
// would run it, each program in its own process.
#include "tools/demo/restore_demo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulators/jobserver/job_server.h"
#include "emulators/monitor/monitor_client.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "restore/testing/protected_resource.h"
#include "tools/demo/copy_demo.h"

namespace qv::demo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTsaName = "DEMOHOST.QVTSA";
constexpr const char* kService = "DEMOHOST";
constexpr const char* kSecret = "demo-restore-secret";
constexpr const char* kResource = "[DEMOHOST.QVTSA]DEMOHOST/HOME";

// Starts a program with its standard output (and error) into a file.
pid_t start(const std::vector<std::string>& args, const std::string& output) {
  // Returns at once with the child's id, or -1 if fork fails; the caller ends the child with stop
  // or wait_for.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, so the demo's pending output isn't printed twice.
    _exit(127);
  }
  return pid;
}

// Gives the exit code, 0 to 255, or -1 if the wait failed or a signal ended the child, so a killed
// program never looks successful.
int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end with text on its standard input.
int run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    // The child must drop its own copy of the write end, or it would never see the end of its
    // input.
    close(in[1]);
    // Only standard output is discarded; error messages still reach the demo's own standard error.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Closing the last write end signals the end of input. It has to happen before the wait, or a
  // program that reads to the end would block both sides.
  close(in[1]);
  return wait_for(pid);
}

// Waits until the file holds a line.
bool wait_line(const std::string& file, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(file);
    std::string line;
    // A line counts only with its newline: for a half-written "ready", getline succeeds but meets
    // the end of the file, and good() is false. The file is opened again on each round.
    if (std::getline(in, line) && in.good()) return true;
    usleep(20000);
  }
  return false;
}

void stop(pid_t pid) {
  // Covers programs that were never started. kill with 0 or -1 would signal the whole process
  // group or every process it may reach.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  wait_for(pid);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Walks a and looks up each entry in b. *files counts the files found equal, up to the first
// difference.
bool same_tree(const std::string& a, const std::string& b, std::size_t* files) {
  *files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(a)) {
    const fs::path rel = fs::relative(entry.path(), a);
    const std::string other = (fs::path(b) / rel).string();
    if (entry.is_directory()) {
      if (!fs::is_directory(other)) return false;
      continue;
    }
    struct stat x {
    }, y{};
    if (stat(entry.path().c_str(), &x) != 0 || stat(other.c_str(), &y) != 0) return false;
    // Times are compared in units of two seconds: 1000 and 1001 both give 500 and match, while
    // 1001 and 1002 give 500 and 501 and don't. The cheap size and time tests come before the
    // contents are read.
    if (x.st_size != y.st_size || x.st_mtime / 2 != y.st_mtime / 2) return false;
    if (read_file(entry.path()) != read_file(other)) return false;
    ++*files;
  }
  return true;
}

}  // namespace

// Runs the scenario in a fixed order: installation, source tree, tape, emulator, file agent,
// queued job, server loop, comparison, and last the copy on the same server and queue. A failed
// check is reported and the run goes on; only a missing home ends it early.
void restore_job(const std::string& inst, const Programs& programs,
                 const std::function<void(bool, const std::string&)>& check) {
  const std::string work = inst + "/restore-job";
  std::error_code ec;
  fs::remove_all(work, ec);
  // The scenario's programs keep their settings, ports, sockets and
  // emulated devices in a home of their own, at a short path (socket names
  // are limited in length, the installation's path is not).
  std::string home = (fs::path(qv::temp_directory()) / "qvdemo.XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so home holds the real name
  // afterwards.
  if (!mkdtemp(home.data())) {
    check(false, "a home for the scenario's programs");
    return;
  }
  fs::create_directories(work);
  // The programs started below inherit the environment, so both variables must be set before the
  // first of them.
  setenv("QUORVANDEL_HOME", home.c_str(), 1);
  setenv("TZ", "UTC", 1);

  const std::string installation = work + "/installation";
  bool ok = qv::testing::make_installation(installation, false) == 0;
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
    fs::copy_file(programs.catalogDir + "/" + name, installation + "/" + name, ec);
    ok = ok && !ec;
  }
  ok = ok && qv::restore_testing::add_protected_resource(installation, kTsaName, kService, "HOME",
                                                         "backup", kSecret) == 0;
  check(ok, "an installation with the target's login in its System Control Database");

  const std::string source = work + "/source";
  // The fixed seed gives the same tree on every run.
  std::mt19937 random(7);
  std::size_t bytes = 0;
  for (int d = 0; d < 4; ++d) {
    const std::string dir = source + "/dir" + std::to_string(d) + "/sub";
    fs::create_directories(dir);
    for (int f = 0; f < 6; ++f) {
      // Sizes run from 1000 bytes (d 0, f 0) to 1000 + 750000 + 21 = 751021 (d 3, f 5). The term d
      // * 7 makes files of the same name differ in size between directories. The 24 files come to
      // 9024252 bytes.
      std::string data(static_cast<std::size_t>(1000 + f * 150000 + d * 7), '\0');
      for (char& c : data) c = static_cast<char>(random());
      std::ofstream(dir + "/file" + std::to_string(f) + ".bin", std::ios::binary) << data;
      bytes += data.size();
    }
  }
  const std::string state = home + "/emulators/scsi";
  fs::create_directories(state + "/media");
  const std::string tape = state + "/media/tape1.qvtape";
  // 268435456 is 256 * 1024 * 1024, in step with the capacity_mb = 256 given to the emulator
  // below.
  ok = run({programs.mkmedia, "--session", "SV1", "--capacity", "268435456", tape, source}) == 0;
  check(ok, "qv-mkmedia wrote the tree (" + std::to_string(bytes) +
                " bytes) as session SV1 onto an emulated tape");

  // Tape 0:2:0 is the drive on target 2 that the copy later records as TAPE-1. Both configuration
  // files must be complete before the emulator starts.
  std::ofstream(state + "/devices.ini")
      << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
         "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 256\n";
  fs::create_directories(home + "/config");
  std::ofstream(home + "/config/scsiport.ini")
      << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
  const pid_t emulator = start({programs.emulator, "--state", state}, work + "/emulator.out");
  check(wait_line(work + "/emulator.out", 20), "the SCSI device emulator serves the tape drive");

  const std::string target = work + "/target";
  fs::create_directories(target);
  // Name, service, user and secret repeat what add_protected_resource was given above; the login
  // works only while the two sides agree.
  ok = run({programs.tsa, "--add-resource", "HOME", target}) == 0 &&
       run({programs.tsa, "--names", kTsaName, kService}) == 0 &&
       run({programs.tsa, "--add-user", "backup"}, std::string(kSecret) + "\n") == 0;
  const pid_t agent = ok ? start({programs.tsa}, work + "/agent.out") : -1;
  check(ok && wait_line(work + "/agent.out", 20),
        "the file agent qv-tsa serves the target " + target);

  qv::jobserver::JobServer server(installation);
  server.SetProgram(JOBQ_RESTORE, programs.brastel);
  ok = EH_Consume(server.Open()) == 0;
  JOBQ* queue = JOBQ_NewQueue();
  PATH* path = PATH_New(1024);
  PATH_SetText(path, installation.c_str());
  ok = ok && EH_Consume(JOBQ_OpenQueue(queue, path)) == 0;
  PATH_Delete(path);
  const std::string params = work + "/restore.par";
  std::ofstream(params) << "/OP=RF\n/I\n/PA\n/SNNFS\n/RR" << kResource << "\n"
                        << kResource << "\n/FW+\\*\n";
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  PATH_SetText(job->parameterPath, params.c_str());
  ok = ok && EH_Consume(JOBQ_AddJob(queue, job)) == 0;
  // Read before the job is freed, as the messages still need the number.
  const std::uint32_t number = job->jobId.number;
  JOBQ_FreeJob(job);
  check(ok, "restore job " + std::to_string(number) + " is in the job queue");

  pid_t monitor = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The server runs inside this process and advances only through Step, so the loop must keep
  // calling it while the job is under way.
  while (server.Finished().empty() && std::chrono::steady_clock::now() < end) {
    server.Step(20);
    // The address is known only once the job runs, so the monitor is started from within the loop;
    // the test on monitor keeps it to one start.
    if (monitor < 0 && !server.RunningMonitorAddress().empty()) {
      monitor =
          start({programs.monitor, "--address",
                 qv::monitor::address_text(server.RunningMonitorAddress()), "--timeout", "60"},
                work + "/monitor.out");
    }
  }
  const bool finished = !server.Finished().empty();
  // After a timeout this is an empty record, which is why the check tests finished first.
  const auto result = finished ? server.Finished()[0] : qv::jobserver::FinishedJob{};
  check(finished && result.answered && result.result.code == 0,
        "the job server started brastel, which answered with result code " +
            std::to_string(result.result.code));
  if (monitor > 0) {
    // The output is read only after the monitor has ended, so it is complete.
    wait_for(monitor);
    std::printf("   qv-monitor followed the job:\n");
    std::ifstream lines(work + "/monitor.out");
    int shown = 0;
    for (std::string line; std::getline(lines, line) && shown < 12; ++shown)
      std::printf("     | %s\n", line.c_str());
  }
  std::size_t files = 0;
  const bool same = same_tree(source, target, &files);
  // An empty source would also compare equal, hence the demand for at least one file.
  check(same && files > 0, "the restored tree equals the original: " + std::to_string(files) +
                               " files in contents, sizes and times");
  const std::string log = read_file(installation + "/ZOR_LOG");
  check(log.find("VQRS-63") != std::string::npos,
        "the error log " + installation + "/ZOR_LOG holds the result with the report");

  // The restore unloaded its tape: the emulator starts again with it
  // loaded and a blank tape in a second drive, and gorlind copies the one
  // the restore read.
  stop(emulator);
  // Appended, so the first drive's section stays. Tape 0:3:0 is the drive the copy records as
  // TAPE-2.
  std::ofstream(state + "/devices.ini", std::ios::app)
      << "\n[tape 0:3:0]\nmodel = exabyte-exb-8505\nmedium = copy.qvtape\ncapacity_mb = 256\n";
  // A new output file is needed: the line from the first start could satisfy wait_line before this
  // emulator is ready.
  const pid_t again = start({programs.emulator, "--state", state}, work + "/emulator2.out");
  check(wait_line(work + "/emulator2.out", 20),
        "the SCSI device emulator serves the restore's tape and a blank tape in a second drive");
  media_copy(installation, work, programs.gorlind, server, queue, check);
  server.Close();
  JOBQ_FreeQueue(queue);
  stop(agent);
  stop(again);
  // Removed last, after stop has waited for the programs that keep their files in it.
  fs::remove_all(home, ec);
}

}  // namespace qv::demo
