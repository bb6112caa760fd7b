// A restore onto another host: two network namespaces joined by a veth pair
// are the test's two hosts. On the agent's host qv-tsa serves the target,
// enrolled by the installation and listening on the pair's address only; on
// the installation's host the SCSI device emulator serves the tape, the job
// server emulator runs brastel, and a monitor follows the job. brastel
// finds the agent through AGENTS.INI and reaches it over the encrypted
// link; the restored tree is compared with the original. Against the same
// agent a plain-text client, a client of another installation, an agent's
// certificate offered as a client's and a replayed login are each refused.
//
// Where this machine cannot make network namespaces (no CAP_SYS_ADMIN, no
// ip), the test says so and runs the same over loopback with two agents,
// the remote one in a home of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulators/monitor/monitor_client.h"
#include "jobnet/channel_message.h"
#include "jobnet/net_browse.h"
#include "platform/sms/remote_tsa.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_link.h"
#include "platform/sms/tsa_wire.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;
using qv::testing::run_program;

constexpr std::uint32_t kFileRecord = 207;
constexpr const char* kAgentAddress = "10.201.0.1";
constexpr const char* kInstallationAddress = "10.201.0.2";

// A program by its name on PATH ("" when there is none).
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The two hosts: namespaces of this run (their names carry the pid), the
// veth pair between them, loopback up in each. Removed when it ends,
// whatever happened.
class Hosts {
 public:
  Hosts() {
    ip_ = OnPath("ip");
    if (ip_.empty()) ip_ = "/usr/sbin/ip";
    const std::string id = std::to_string(getpid());
    agent_ = "qvtsa-a" + id;
    installation_ = "qvtsa-b" + id;
    const std::string va = "qva" + id, vb = "qvb" + id;
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", agent_},
        {"ip", "netns", "add", installation_},
        {"ip", "link", "add", va, "netns", agent_, "type", "veth", "peer", "name", vb, "netns",
         installation_},
        {"ip", "-n", agent_, "addr", "add", std::string(kAgentAddress) + "/30", "dev", va},
        {"ip", "-n", installation_, "addr", "add", std::string(kInstallationAddress) + "/30", "dev",
         vb},
        {"ip", "-n", agent_, "link", "set", va, "up"},
        {"ip", "-n", installation_, "link", "set", vb, "up"},
        {"ip", "-n", agent_, "link", "set", "lo", "up"},
        {"ip", "-n", installation_, "link", "set", "lo", "up"},
    };
    for (auto step : steps) {
      step[0] = ip_;
      if (run_program(step, "", std::chrono::seconds(20)) != 0) {
        why_ = "\"ip " + step[1] + " " + step[2] + " ...\" failed";
        return;
      }
    }
    own_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns = open(("/run/netns/" + installation_).c_str(), O_RDONLY | O_CLOEXEC);
    // This process (and every thread and program it starts from now on) is
    // the installation's host.
    if (own_ < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      why_ = "this process cannot enter the namespace";
    } else {
      made_ = true;
    }
    if (ns >= 0) close(ns);
  }
  ~Hosts() {
    if (made_) setns(own_, CLONE_NEWNET);
    if (own_ >= 0) close(own_);
    for (const std::string& ns : {agent_, installation_})
      (void)run_program({ip_, "netns", "del", ns}, "", std::chrono::seconds(20));
  }
  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  // A program's arguments to run it on the agent's host.
  std::vector<std::string> OnAgentHost(const std::vector<std::string>& args) const {
    std::vector<std::string> all;
    if (made_) all = {ip_, "netns", "exec", agent_};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

 private:
  std::string ip_, agent_, installation_, why_;
  int own_ = -1;
  bool made_ = false;
};

// A relay on the installation's host between a client and the agent that
// keeps what the client sent.
class RecordingRelay {
 public:
  RecordingRelay(const std::string& host, std::uint16_t port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, host, port] { Run(host, port); });
  }
  ~RecordingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::uint8_t> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void Run(const std::string& host, std::uint16_t port) {
    pollfd p{listen_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && poll(&p, 1, 100) == 0 && std::chrono::steady_clock::now() < end) {
    }
    if (stop_ || !(p.revents & POLLIN)) return;
    const int client = accept(listen_, nullptr, nullptr);
    const int agent = connect_to(host, port);
    pollfd fds[2] = {{client, POLLIN, 0}, {agent, POLLIN, 0}};
    std::uint8_t buffer[65536];
    while (!stop_ && client >= 0 && agent >= 0 && std::chrono::steady_clock::now() < end) {
      if (poll(fds, 2, 100) <= 0) continue;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || write(fds[1 - i].fd, buffer, n) != n) {
          open = false;
        } else if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          sent_.insert(sent_.end(), buffer, buffer + n);
        }
      }
      if (!open) break;
    }
    if (client >= 0) close(client);
    if (agent >= 0) close(agent);
  }

 public:
  static int connect_to(const std::string& host, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::uint8_t> sent_;
};

// Everything the agent sends on fd until it closes the connection; false
// when it has not closed it within 20 seconds.
bool ReadUntilClosed(int fd, std::vector<std::uint8_t>* got) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::uint8_t buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
    got->insert(got->end(), buffer, buffer + n);
  }
  return false;
}

class RemoteAgent : public RestoreSystemBase {
 protected:
  void SetUp() override {
    if (!hosts_.made()) {
      std::cout << "[ NOTE     ] network namespaces cannot be made on this machine ("
                << hosts_.why() << "): the test runs over loopback with two agents instead\n";
      RecordProperty("hosts", "loopback, two agents");
    } else {
      RecordProperty("hosts", "two network namespaces joined by a veth pair");
    }
    address_ = hosts_.made() ? kAgentAddress : "127.0.0.1";
    ASSERT_NO_FATAL_FAILURE(SetUpInstallation());
    source_ = home_.sub("source");
    files_ = {{"a.txt", "hello"},
              {"docs/big.bin", pattern(300000, 1)},
              {"docs/deep/z", pattern(65536 - 40, 2)},
              {"zz", pattern(131072, 3)}};
    // Enough small files that a monitor joins while the job runs.
    for (int i = 0; i < 400; ++i)
      files_.emplace_back("many/f" + std::to_string(1000 + i), pattern(300, 10 + i));
    for (const auto& [name, data] : files_) {
      const std::string path = source_ + "/" + name;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << data;
    }
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape",
                                                         {}, &medium)),
                0u);
      qv::mkmedia::TreeSessionOptions s;
      s.source = source_;
      s.session_name = "SV1";
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
    // The installation's authority; the agent enrolled into its own host's
    // credentials directory (what an operator carries over).
    agentHome_ = home_.sub("agent-host");
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--make-ca"}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--enrol", kTsaName, agentHome_ + "/tls"}), 0);
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/AGENTS.INI"))
        << "[" << kTsaName << "]\nmachine = " << kService << "\naddress = " << address_
        << "\nport = " << port_ << "\n";
    if (!hosts_.made()) {
      ASSERT_NO_FATAL_FAILURE(StartLocalAgent());
    }

    std::ofstream(EmulatorState() + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 64\n";
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
    ASSERT_NO_FATAL_FAILURE(
        qv::jobserver::testing::start_server(inst_, JOBQ_RESTORE, QV_BRASTEL, &server_, queue_));
  }

  // qv-tsa on the agent's host, with a home of its own, listening on the
  // pair's address only.
  void StartAgent() {
    const std::string env = "QUORVANDEL_HOME=" + agentHome_;
    const auto agent = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {OnPath("env"), env, QV_TSA_PROGRAM});
      return hosts_.OnAgentHost(args);
    };
    fs::create_directories(agentHome_ + "/config");
    ASSERT_EQ(run(agent({"--add-resource", "HOME", target_})), 0);
    ASSERT_EQ(run(agent({"--names", kTsaName, kService})), 0);
    ASSERT_EQ(run(agent({"--add-user", "backup"}), std::string(kSecret) + "\n"), 0);
    std::ofstream(agentHome_ + "/config/TSA.INI", std::ios::app)
        << "[daemon]\nlisten = " << address_ << "\n";
    ASSERT_TRUE(agent_.Start(agent({}))) << "the agent did not start";
    const std::string& line = agent_.firstLine;
    ASSERT_NE(line.find("on port"), std::string::npos) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
  }

  // Without namespaces: a second agent, the installation's own machine's,
  // beside the remote one.
  void StartLocalAgent() {
    const std::string local = home_.sub("local");
    fs::create_directories(local);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", "HOME", local}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--names", "LOCALHOST.QVTSA", "LOCALHOST"}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--enrol", "LOCALHOST.QVTSA"}), 0);
    ASSERT_TRUE(localAgent_.Start({QV_TSA_PROGRAM}));
  }

  // A client of this installation's link, directly to the agent.
  std::int32_t Login(const std::string& host, std::uint16_t port, const char* secret) {
    std::int32_t code = 1;
    qv::sms::RemoteTsa tsa(qv::sms::RemoteAgent{kTsaName, host, port, kService}, &code);
    if (code) return code;
    std::vector<std::uint8_t> block(std::strlen(secret) + 3, 0);
    block[0] = static_cast<std::uint8_t>(std::strlen(secret));
    std::memcpy(block.data() + 2, secret, std::strlen(secret));
    return tsa.ConnectToTargetService(kService, "backup", block.data());
  }

  // Whether a client with the credentials of dir gets a reply to its hello.
  bool HelloAnswered(const std::string& dir) {
    std::unique_ptr<qv::sms::LinkContext> context;
    EXPECT_EQ(qv::sms::LinkContext::client(dir, &context), 0) << dir;
    if (!context) return false;
    const int fd = RecordingRelay::connect_to(address_, port_);
    EXPECT_GE(fd, 0);
    std::unique_ptr<qv::sms::TsaLink> link;
    bool answered = false;
    if (context->connect(fd, kTsaName, &link) == 0) {
      qv::sms::WireWriter hello;
      hello.u16(static_cast<std::uint16_t>(qv::sms::TsaOp::kHello)).text(kTsaName);
      std::vector<std::uint8_t> reply;
      answered =
          qv::sms::send_frame(*link, hello.bytes()) == 0 && qv::sms::recv_frame(*link, &reply) == 0;
    }
    link.reset();
    close(fd);
    return answered;
  }

  void TearDown() override {
    agent_.Stop();
    localAgent_.Stop();
    emulator_.Stop();
    RestoreSystemBase::TearDown();
  }

  Hosts hosts_;
  std::string address_, agentHome_, source_;
  std::uint16_t port_ = 0;
  Daemon localAgent_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(RemoteAgent, ARestoreLandsOnTheAgentsHostThroughTheEncryptedLink) {
  qv::monitor::MonitorClient monitor;
  const std::uint32_t job = Add(std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/RR") + kResource + "\n" +
                                kResource + "\n/FW+\\*\n");
  // A monitor follows the job to its end.
  ASSERT_NO_FATAL_FAILURE(Connect(&monitor));
  std::vector<std::vector<std::uint8_t>> seen;
  EXPECT_TRUE(Until(&monitor, JCM_JOB_RESULT, &seen)) << seen.size() << " messages";
  bool fileRecords = false;
  for (const auto& m : seen) fileRecords = fileRecords || qv::monitor::type_of(m) == kFileRecord;
  EXPECT_TRUE(fileRecords) << "the monitor saw the files restored";
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_EQ(f.jobNumber, job);
  EXPECT_EQ(f.result.code, 0u) << std::hex << f.result.code << " " << read_file(inst_ + "/ZOR_LOG");
  EXPECT_EQ(f.exitStatus, 0);
  for (const auto& [name, data] : files_)
    EXPECT_TRUE(read_file(target_ + "/" + name) == data) << name;
  // The network shows the agent's machine.
  const std::vector<std::string> servers = qv::network_servers();
  EXPECT_NE(std::find(servers.begin(), servers.end(), kService), servers.end());
}

TEST_F(RemoteAgent, PeersWithoutThisInstallationsCertificateAreRefused) {
  // This installation's client passes, and its login too.
  EXPECT_TRUE(HelloAnswered(qv::sms::link_dir()));
  EXPECT_EQ(Login(address_, port_, kSecret), 0);

  // Plain text: the hello frame gets no answer and the agent hangs up.
  {
    const int fd = RecordingRelay::connect_to(address_, port_);
    ASSERT_GE(fd, 0);
    qv::sms::TsaLink clear(fd);
    qv::sms::WireWriter hello;
    hello.u16(static_cast<std::uint16_t>(qv::sms::TsaOp::kHello)).text(kTsaName);
    ASSERT_EQ(qv::sms::send_frame(clear, hello.bytes()), 0);
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(ReadUntilClosed(fd, &back));
    EXPECT_TRUE(back.empty() || back[0] == 0x15) << "nothing but a TLS alert comes back";
    close(fd);
  }
  // Another installation's certificate and key.
  ASSERT_EQ(qv::sms::make_link_authority(home_.sub("other-installation")), 0);
  EXPECT_FALSE(HelloAnswered(home_.sub("other-installation")));
  // The agent's own certificate and key, offered as a client's.
  const std::string thief = home_.sub("thief");
  fs::create_directories(thief);
  fs::copy_file(agentHome_ + "/tls/ca.crt", thief + "/ca.crt");
  fs::copy_file(agentHome_ + "/tls/agent.crt", thief + "/client.crt");
  fs::copy_file(agentHome_ + "/tls/agent.key", thief + "/client.key");
  EXPECT_FALSE(HelloAnswered(thief));

  // A login recorded on its way and played back to the agent.
  RecordingRelay relay(address_, port_);
  ASSERT_NE(relay.port(), 0);
  EXPECT_EQ(Login("127.0.0.1", relay.port(), kSecret), 0);
  const std::vector<std::uint8_t> recorded = relay.sent();
  ASSERT_GT(recorded.size(), 200u);
  {
    const int fd = RecordingRelay::connect_to(address_, port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, recorded.data(), recorded.size()), static_cast<ssize_t>(recorded.size()));
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(ReadUntilClosed(fd, &back)) << "the agent ends the replayed connection";
    close(fd);
  }
  // The agent serves on: the refusals ended only their own connections.
  EXPECT_EQ(Login(address_, port_, kSecret), 0);
  EXPECT_EQ(Login(address_, port_, "wrong"), qv::sms::kTsaErrLoginFailed);
}

}  // namespace
