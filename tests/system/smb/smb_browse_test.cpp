// The network walker over an SMB network: a Samba server started on
// loopback with two disk shares is listed with its shares. Where smbd or
// libsmbclient is missing, or smbd cannot serve here, the test is skipped
// and says why.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobnet/net_browse.h"
#include "jobnet/smb_network.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

// libsmbclient keeps a few process-wide allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its unmangled name, hence the C linkage and its place
  // outside the unnamed namespace. Each line of the string is one pattern.
  return "leak:libtalloc.so\nleak:libsmbclient.so\nleak:libsamba\n";
}

namespace {

namespace fs = std::filesystem;
constexpr const char* kSmbd = "/usr/sbin/smbd";

// Port 0, left by the zeroed address, makes the kernel pick an unused port, which getsockname
// reads back. The socket is closed before the return so that smbd can bind the number. 0 means
// that either call failed.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// A completed connect is the whole check and no SMB is spoken, so true does not yet mean that
// shares can be listed.
bool listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// smbd in a process group of its own, so that its helpers end with it.
class Smbd {
 public:
  Smbd(const std::string& dir, int port) : dir_(dir) {
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc", "share"})
      fs::create_directories(dir + "/" + d);
    std::ofstream conf(dir + "/smb.conf");
    conf << "[global]\n  workgroup = QVTEST\n  netbios name = QVSMB\n"
         << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
         << "  smb ports = " << port << "\n  server role = standalone server\n"
         << "  map to guest = Bad User\n  disable netbios = yes\n  load printers = no\n"
         << "  printcap name = /dev/null\n  disable spoolss = yes\n";
    // These become smbd's own directory options, so "share" is left out: "private" and "ncalrpc"
    // end in "dir", the others in "directory". For example, "state" gives "state directory =
    // <dir>/state".
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc"})
      conf << "  "
           << (std::string(d) == "lock"  ? "lock directory"
               : std::string(d) == "pid" ? "pid directory"
               : std::string(d) == "ncalrpc"
                   ? "ncalrpc dir"
                   : std::string(d) + (std::string(d) == "private" ? " dir" : " directory"))
           << " = " << dir << "/" << d << "\n";
    conf << "  log file = " << dir << "/log.%m\n";
    for (const char* share : {"PUBDATA", "TOOLS"})
      conf << "[" << share << "]\n  path = " << dir
           << "/share\n  guest ok = yes\n  read only = yes\n";
    // The child opens this file by name, so its text must be on disk before the fork. The stream's
    // destructor would run only after it.
    conf.close();
    fs::permissions(dir + "/share", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const std::string config = "--configfile=" + dir + "/smb.conf";
    const std::string log = dir + "/smbd.out";
    smbd_ = qv::testing::ChildProcess::fork([&] {
      ::setpgid(0, 0);
      FILE* out = std::fopen(log.c_str(), "w");
      if (out) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(out), 2);
      }
      ::execl(kSmbd, "smbd", "--foreground", "--no-process-group", config.c_str(), "--debug-stdout",
              static_cast<char*>(nullptr));
      // Reached only when execl fails.
      return 127;
    });
    // Parent and child both set the group, as either may run first. Without this the destructor
    // could signal a group that does not exist yet.
    if (smbd_.started()) ::setpgid(smbd_.pid(), smbd_.pid());
  }
  ~Smbd() {
    if (!smbd_.started()) return;
    // The RPC helper smbd starts leaves its session; its pid file names it.
    const pid_t helper = pid_from(dir_ + "/pid/samba-dcerpcd.pid");
    // Kept because the group is signalled again after the wait: SIGTERM first, up to 10 seconds to
    // end, then SIGKILL for whatever is left.
    const pid_t group = smbd_.pid();
    ::kill(-group, SIGTERM);
    smbd_.wait_for(std::chrono::seconds(10));
    ::kill(-group, SIGKILL);
    smbd_.kill();
    // A missing pid file gives 0, and kill with 0 would reach the test's own group, with -1 every
    // process it may signal.
    if (helper > 1) {
      ::kill(-helper, SIGTERM);
      ::kill(helper, SIGTERM);
    }
  }
  // Gives 0 when the file is missing, empty or does not start with a number.
  static pid_t pid_from(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : 0;
  }
  bool started() const { return smbd_.started(); }
  std::string log() const {
    std::ifstream in(dir_ + "/smbd.out");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  qv::testing::ChildProcess smbd_;
};

TEST(SmbBrowse, AServerOnLoopbackAndItsShares) {
  if (!qv::smb_available())
    GTEST_SKIP() << "this build has no libsmbclient: SMB networks are not browsed";
  if (::access(kSmbd, X_OK) != 0) GTEST_SKIP() << "smbd is not installed (" << kSmbd << ")";
  // Declared before smbd and so destroyed after it: the destructor of Smbd still reads a pid file
  // below this home.
  qv::testing::ScopedHome home;
  // smbd serves guests as an unprivileged account, which must reach the
  // shares and its temporary directory inside the test's home.
  for (const std::string& d : {home.sub(""), home.sub("tmp"), home.sub("samba")}) {
    fs::create_directories(d);
    // Mode 0711: other accounts may pass through these directories but not list them.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  const int port = free_port();
  ASSERT_NE(port, 0);
  Smbd smbd(home.sub("samba"), port);
  ASSERT_TRUE(smbd.started());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!listening(port) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Asked once more, since the loop also ends when its 10 seconds run out.
  if (!listening(port)) GTEST_SKIP() << "smbd cannot serve here: " << smbd.log();

  fs::create_directories(home.sub("config"));
  // The temporary stream is closed at the end of this statement, so the settings are complete
  // before smb_servers reads them.
  std::ofstream(qv::settings::profile_path("SMB.INI"))
      << "[servers]\nQVSMB = 127.0.0.1:" << port << "\nBAD = host;rm -rf:1\n";
  ASSERT_EQ(qv::smb_servers().size(), 1u);  // the unusable host is left out

  std::vector<NETRESOURCE_ENTRY> direct;
  // Listing directly first tells an smbd that cannot serve shares, which skips, from a fault in
  // the walker, which fails below.
  const int rc = qv::smb_list_shares(qv::smb_servers()[0], &direct);
  if (rc != 0)
    GTEST_SKIP() << "smbd does not list its shares here (code " << rc << "): " << smbd.log();
  NETBROWSE* walker = NETBROWSE_Create(nullptr);
  std::vector<std::string> servers;
  for (int f = NETBROWSE_First(walker); f; f = NETBROWSE_Next(walker))
    servers.push_back(NETBROWSE_GetRemoteName(walker));
  EXPECT_EQ(servers, std::vector<std::string>{"\\\\QVSMB"});
  std::vector<std::string> shares;
  for (int f = NETBROWSE_FindFirst(walker, "QVSMB"); f; f = NETBROWSE_FindNext(walker))
    shares.push_back(NETBROWSE_GetRemoteName(walker));
  // The exact comparison also fixes the order and leaves no room for the IPC$ share that Samba
  // adds by itself.
  EXPECT_EQ(shares, (std::vector<std::string>{"\\\\QVSMB\\PUBDATA", "\\\\QVSMB\\TOOLS"}));
  NETBROWSE_Free(walker);
}

}  // namespace
