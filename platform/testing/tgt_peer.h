// Test support: tgt, an independent SCSI target, started on loopback by a
// test with its own iSCSI port and its own management socket, and stopped
// again (bounded) when the test ends. Used by the tests that drive tgt's
// LUNs through the iSCSI back end.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::testing {

// Runs a program to its end (bounded); its exit code, or -1.
inline int run(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class Tgt {
 public:
  explicit Tgt(std::string dir) : dir_(std::move(dir)), log_(dir_ + "/tgt.log") {}
  ~Tgt() { stop(); }

  // Starts tgtd; false with the reason when it cannot run here.
  bool start(std::string* why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_loopback_port();
      control_ = port_ % 32768;
      if (port_ <= 0 || control_ == 0 || ::access(socket_file().c_str(), F_OK) == 0) continue;
      std::string portal = "portal=127.0.0.1:" + std::to_string(port_);
      std::vector<std::string> args = {"tgtd",    "-f",  "-C", std::to_string(control_),
                                       "--iscsi", portal};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      int rc = posix_spawnp(&pid_, "tgtd", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) {
        *why = "tgtd cannot be run: " + std::string(std::strerror(rc));
        pid_ = -1;
        return false;
      }
      for (int i = 0; i < 100; ++i) {  // up to 10 s for the management socket
        if (adm({"--mode", "target", "--op", "show"}) == 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      stop();
    }
    std::ifstream in(log_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    *why = "tgtd did not start: " + text.substr(0, 400);
    return false;
  }

  int adm(std::vector<std::string> args) {
    args.insert(args.begin(), {"tgtadm", "-C", std::to_string(control_)});
    if (args[3] != "system") args.insert(args.begin() + 3, {"--lld", "iscsi"});
    return run(args, log_);
  }

  void stop() {
    if (pid_ > 0) {
      adm({"--mode", "system", "--op", "delete"});  // tgtd ends itself
      if (::waitpid(pid_, nullptr, WNOHANG) != pid_) ::kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (control_ > 0) {
      ::unlink(socket_file().c_str());
      ::unlink((socket_file() + ".lock").c_str());
    }
  }

  // Target 1 with that name, open to the loopback initiator; 0 on success.
  int add_target(const std::string& iqn) {
    if (int rc = adm({"--mode", "target", "--op", "new", "--tid", "1", "--targetname", iqn}))
      return rc;
    return adm(
        {"--mode", "target", "--op", "bind", "--tid", "1", "--initiator-address", "127.0.0.1"});
  }

  // LUN lun of target 1, of a device type, backed by a file (bs: tgt's
  // backing-store type, empty for its default); 0 on success.
  int add_lun(int lun, const std::string& type, const std::string& file,
              const std::string& bs = "") {
    std::vector<std::string> a = {
        "--mode",          "logicalunit", "--op",          "new",
        "--tid",           "1",           "--lun",         std::to_string(lun),
        "--backing-store", file,          "--device-type", type};
    if (!bs.empty()) a.insert(a.end(), {"--bstype", bs});
    return adm(a);
  }
  // Sets parameters of LUN lun of target 1; 0 on success.
  int update_lun(int lun, const std::string& params) {
    return adm({"--mode", "logicalunit", "--op", "update", "--tid", "1", "--lun",
                std::to_string(lun), "--params", params});
  }

  int port() const { return port_; }

 private:
  std::string socket_file() const { return "/var/run/tgtd/socket." + std::to_string(control_); }
  std::string dir_, log_;
  pid_t pid_ = -1;
  int port_ = -1, control_ = -1;
};

}  // namespace qv::testing
