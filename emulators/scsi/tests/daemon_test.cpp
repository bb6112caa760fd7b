// The emulator daemon in a process of its own, reached through the SCSI port
// layer's settings exactly as an installation reaches it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "emulators/scsi/emulator.h"
#include "emulators/scsi/emulator_server.h"
#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the daemon the
// test's own environment.
extern char** environ;

namespace qv::emul {
namespace {

using qv::scsiport::Direction;
using qv::scsiport::Outcome;
using qv::scsiport::PassThrough;

// Owns at most one child process, with pid_ -1 meaning none. After stop() the same object can be
// started again. The exit status is the raw waitpid value, to be read with WIFEXITED and the like.
class Daemon {
 public:
  ~Daemon() { stop(); }
  // Starts the daemon and waits (bounded) for its "ready".
  bool start(std::string* error) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe, which is where start() looks for the "ready"
    // line.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(QV_SCSI_EMULATOR_PATH), nullptr};
    int rc = posix_spawn(&pid_, QV_SCSI_EMULATOR_PATH, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      // After a failed spawn the pid is unspecified; resetting it keeps stop() from signalling
      // some unrelated process.
      pid_ = -1;
      *error = "spawn failed";
      return false;
    }
    // The text is collected across reads, since a pipe may deliver the line in pieces.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find("ready\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      // The 200 ms limit brings the loop back to the deadline check even when the daemon prints
      // nothing.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      // End of file means the daemon closed its output, usually by exiting. It can be seen only
      // because the parent closed its own copy of the write end; the wait then ends early.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // pid_ is kept on this path, so the destructor still ends a daemon that runs but never
    // reported ready.
    if (got.find("ready\n") == std::string::npos) {
      *error = "daemon did not become ready";
      return false;
    }
    return true;
  }
  // Asks with SIGTERM and polls up to 200 times 50 ms, about 10 seconds, before it kills. Only the
  // first way records an exit status. The guard makes repeated calls harmless and keeps kill()
  // from getting -1, which addresses every process it may signal.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status;
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int exit_status() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

class DaemonTest : public ::testing::Test {
 protected:
  // The order matters: both configuration files are written and closed before the daemon starts,
  // and the adapter is opened only once the daemon has reported ready.
  void SetUp() override {
    const std::string state = Emulator::default_state_dir();
    ASSERT_TRUE(qv::os::make_dirs(state));
    std::ofstream(state + "/devices.ini") << "[adapter 0]\ndriver = emul0\n"
                                             "[tape 0:4:0]\nmodel = hp-c1533\nmedium = t1.qvtape\n";
    ASSERT_TRUE(qv::os::make_dirs(home_.sub("config")));
    std::ofstream(qv::scsiport::settings_path()) << "[adapter 0]\nbackend = emulator\n";
    std::string err;
    ASSERT_TRUE(daemon_.start(&err)) << err;
    qv::scsiport::Status st;
    adapter_ = qv::scsiport::system_port()->open_adapter(0, &st);
    ASSERT_TRUE(adapter_) << st.detail;
  }

  // Sends one command to target 4, the tape configured in SetUp. The request points into the
  // caller's vector, so data read from the device replaces its contents, and an empty vector
  // becomes a null pointer.
  PassThrough cmd(std::initializer_list<std::uint8_t> cdb, Direction dir,
                  std::vector<std::uint8_t>& data) {
    PassThrough r;
    r.target = 4;
    r.cdb_length = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.direction = dir;
    r.data = data.empty() ? nullptr : data.data();
    r.data_length = static_cast<std::uint32_t>(data.size());
    adapter_->pass_through(r);
    return r;
  }

  // Members are destroyed in reverse order: the adapter goes first, then the daemon is stopped,
  // and the home directory goes last.
  qv::testing::ScopedHome home_;
  Daemon daemon_;
  std::unique_ptr<qv::scsiport::ScsiAdapter> adapter_;
};

TEST_F(DaemonTest, ServesInquiryDataAndCommandsToAnotherProcess) {
  qv::scsiport::AdapterInfo info;
  ASSERT_TRUE(adapter_->describe(info).ok());
  EXPECT_EQ(info.driver, "emul0");
  std::vector<qv::scsiport::DeviceInquiry> devs;
  ASSERT_TRUE(adapter_->inquiry_data(devs).ok());
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(std::string(devs[0].inquiry.begin() + 8, devs[0].inquiry.begin() + 21),
            "HP      C1533");

  std::vector<std::uint8_t> none;
  PassThrough ua = cmd({0x00, 0, 0, 0, 0, 0}, Direction::kNone, none);
  ASSERT_EQ(ua.outcome, Outcome::kCompleted);
  EXPECT_EQ(ua.scsi_status, 0x02);
  EXPECT_EQ(ua.sense[2] & 0x0F, 0x6);  // the cartridge went in at start

  std::vector<std::uint8_t> block(3000, 0x3C);
  // The length is in CDB bytes 2-4: 0x000BB8 is 3000. With the fixed bit clear, this writes a
  // single block of that size.
  ASSERT_EQ(cmd({0x0A, 0, 0, 0x0B, 0xB8, 0}, Direction::kOut, block).scsi_status, 0);
  ASSERT_EQ(cmd({0x01, 0, 0, 0, 0, 0}, Direction::kNone, none).scsi_status, 0);
  // Asks for 0x0FA0, 4000 bytes, of a 3000-byte block. The 0xEE filling shows which bytes the
  // command really changed.
  std::vector<std::uint8_t> in(4000, 0xEE);
  PassThrough rd = cmd({0x08, 0, 0, 0x0F, 0xA0, 0}, Direction::kIn, in);
  EXPECT_EQ(rd.scsi_status, 0x02);  // shorter block: illegal length
  EXPECT_EQ(rd.sense[2] & 0x20, 0x20);
  EXPECT_EQ(rd.transferred, 3000u);
  EXPECT_EQ(in[2999], 0x3C);
  EXPECT_EQ(in[3000], 0x00);  // zeroed past the transfer

  std::string err;
  ASSERT_TRUE(
      remote_add_fault(qv::scsiport::default_emulator_socket(), "opcode=0 action=busy", &err))
      << err;
  // A rule with an unknown action is refused and leaves the earlier one in force, as the BUSY
  // status (0x08) below shows.
  EXPECT_FALSE(remote_add_fault(qv::scsiport::default_emulator_socket(), "action=melt", &err));
  EXPECT_EQ(cmd({0x00, 0, 0, 0, 0, 0}, Direction::kNone, none).scsi_status, 0x08);

  std::vector<RecordedCommand> rec;
  ASSERT_TRUE(remote_recorded(qv::scsiport::default_emulator_socket(), rec, &err)) << err;
  // The five are the first TEST UNIT READY, the write, the rewind, the read and the TEST UNIT
  // READY answered with BUSY, so a command that meets a fault is recorded too.
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_EQ(rec[1].cdb, (std::vector<std::uint8_t>{0x0A, 0, 0, 0x0B, 0xB8, 0}));
  EXPECT_EQ(rec[1].data_out.size(), 3000u);
  // Entry 3 is the read. cmd() sets no timeout, so the 60 seconds are a default and not the test's
  // choice.
  EXPECT_EQ(rec[3].timeout_seconds, 60u);

  daemon_.stop();
  // The daemon must handle SIGTERM and exit with 0; death by the signal itself would fail here.
  EXPECT_TRUE(WIFEXITED(daemon_.exit_status()));
  EXPECT_EQ(WEXITSTATUS(daemon_.exit_status()), 0);
  // The adapter stays open while its daemon is gone, so the failure has to come back as an outcome
  // with a detail text.
  PassThrough gone = cmd({0x00, 0, 0, 0, 0, 0}, Direction::kNone, none);
  EXPECT_EQ(gone.outcome, Outcome::kAdapterError);
  EXPECT_FALSE(gone.detail.empty());
}

TEST_F(DaemonTest, AdapterReconnectsAfterTheDaemonRestarts) {
  std::vector<std::uint8_t> none;
  // Uses the connection before the daemon goes away; the result itself does not matter.
  cmd({0x00, 0, 0, 0, 0, 0}, Direction::kNone, none);
  daemon_.stop();
  std::string err;
  ASSERT_TRUE(daemon_.start(&err)) << err;
  // The old connection is dead; the adapter opens a new one by itself.
  PassThrough r = cmd({0x00, 0, 0, 0, 0, 0}, Direction::kNone, none);
  // Only the outcome is checked, because a freshly started drive may answer with a unit attention,
  // which still counts as completed.
  EXPECT_EQ(r.outcome, Outcome::kCompleted);
}

// Both servers run inside the test process, so no daemon is needed. The refused server object is
// started again once the first has released the socket.
TEST(EmulatorServer, SecondServerOnTheSameSocketIsRefused) {
  qv::testing::ScopedHome home;
  ManualClock clock;
  Emulator e(clock);
  e.add_adapter();
  EmulatorServer a(e, home.sub("media")), b(e, home.sub("media"));
  std::string err;
  const std::string path = qv::scsiport::default_emulator_socket();
  ASSERT_TRUE(a.start(path, &err)) << err;
  EXPECT_FALSE(b.start(path, &err));
  a.stop();
  EXPECT_TRUE(b.start(path, &err)) << err;  // the stale file is replaced
}

}  // namespace
}  // namespace qv::emul
