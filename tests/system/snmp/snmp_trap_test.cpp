// Traps end to end: the job programs' trap notifier writes into the pipe of
// oskelby, loaded by its AgentX host into a master agent (snmpd) that sends
// version-1 traps to a manager (snmptrapd). Everything runs on loopback with
// ports and files of the test's own; the received traps are compared field by
// field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "jobproc/trap_pipe.h"
#include "platform/byte_codec.h"
#include "platform/os/local_pipe.h"
#include "platform/snmp/trap_message.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

// Three programs are started in turn, each waited for before the next because the later ones send
// or connect to the earlier: snmptrapd, then snmpd, then the host that opens the trap pipe. The
// tests write trap requests into that pipe; they travel through the host and snmpd and end as text
// in snmptrapd's log. wait_traps polls the log, and parse and hex_value turn the text back into
// fields to compare. The fixture also makes a message catalog current, which has to happen before
// the notifier is asked to send an error.
constexpr const char* kSnmpd = "/usr/sbin/snmpd";
constexpr const char* kSnmptrapd = "/usr/sbin/snmptrapd";

// Port 0 in the zeroed address lets the kernel choose an unused port, which getsockname then reads
// back. TCP and UDP number their ports separately, so type must be the one the later user of the
// port binds with. The close gives the port up again, so take it shortly before use.
int free_port(int type) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string read_file(const std::string& path) {
  // A file that does not exist yet reads as an empty string, so a poll may begin before the
  // program has created its log.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

// A child process with its standard error in a file; ended with SIGTERM.
struct Child {
  qv::testing::ChildProcess process;
  std::string log;
  void start(const std::vector<std::string>& argv, const std::string& err_path) {
    log = err_path;
    // O_TRUNC empties the file first, so a wait for a text in it cannot match what an earlier run
    // left there.
    const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    qv::testing::ChildProcess::Io io;
    io.out = io.err = fd;
    process = qv::testing::ChildProcess::spawn(argv, io);
    if (fd >= 0) ::close(fd);
  }
  void stop() { process.stop(std::chrono::milliseconds(2000)); }
};

struct ReceivedTrap {
  std::string enterprise;
  std::string generic;
  std::string specific;
  // Kept in the order of arrival; the tests compare the whole vector, so order counts as well as
  // content.
  std::vector<std::pair<std::string, std::string>> variables;  // OID, bytes
};

// The value of one variable as snmptrapd prints it with -Ox: "Hex-STRING: 56
// 51 ..." (wrapped over lines) or "" for an empty string.
std::string hex_value(const std::string& printed) {
  std::string out;
  auto at = printed.find("Hex-STRING:");
  // Without the marker, two quotation marks alone mean an empty value. Other text comes back
  // behind a "?", so the comparison fails and shows what was printed.
  if (at == std::string::npos) return printed == "\"\"" ? "" : "?" + printed;
  // 11 is the length of "Hex-STRING:". The stream then splits at blanks and line ends alike, so
  // wrapped values need no special care: "56 51 2D" gives "VQ-".
  std::istringstream in(printed.substr(at + 11));
  for (std::string byte; in >> byte;)
    out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  return out;
}

// The system's traps among records of the format "TRAP enterprise|generic|specific|variables|END".
std::vector<ReceivedTrap> parse(const std::string& log) {
  std::vector<ReceivedTrap> traps;
  for (std::size_t at = log.find("TRAP "); at != std::string::npos;
       at = log.find("TRAP ", at + 1)) {
    std::size_t end = log.find("|END", at);
    // A record without its end mark is still being written. It is left for the next poll, which
    // parses the whole log afresh.
    if (end == std::string::npos) break;
    std::string record = log.substr(at + 5, end - at - 5);
    std::vector<std::string> fields;
    // Cuts the three leading fields off at their bars, so that record holds just the variables
    // afterwards: "E|6|3|V" leaves E, 6 and 3 in fields and "V" in record.
    for (std::size_t i = 0; i < 3; ++i) {
      std::size_t bar = record.find('|');
      fields.push_back(record.substr(0, bar));
      record.erase(0, bar + 1);
    }
    ReceivedTrap trap{fields[0], fields[1], fields[2], {}};
    // The master agent's own traps (its start) are not the system's.
    if (trap.enterprise.rfind(".1.3.6.1.4.1.45123.", 0) != 0) continue;
    // The specific number may be printed as ".3"; the tests compare with "3".
    if (!trap.specific.empty() && trap.specific[0] == '.') trap.specific.erase(0, 1);
    // Variables are separated by tabs, so the blanks and line breaks inside a long hex value do
    // not split it.
    std::istringstream vars(record);
    for (std::string var; std::getline(vars, var, '\t');) {
      std::size_t eq = var.find(" = ");
      if (eq == std::string::npos) continue;
      std::string oid = var.substr(0, eq);
      // The manager may add snmpTrapEnterprise.0; it names the enterprise.
      if (oid == ".1.3.6.1.6.3.1.1.4.3.0") {
        EXPECT_EQ(var.substr(eq + 3), "OID: " + trap.enterprise);
        continue;
      }
      std::string value = var.substr(eq + 3);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
      trap.variables.emplace_back(oid, hex_value(value));
    }
    traps.push_back(std::move(trap));
  }
  return traps;
}

class SnmpTrapSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves the catalog null and the children unstarted, and TearDown still runs;
    // it has to cope with both.
    if (::access(kSnmpd, X_OK) != 0 || ::access(kSnmptrapd, X_OK) != 0) {
      GTEST_SKIP() << "snmpd and snmptrapd are not installed (scripts/setup installs them)";
    }
    dir_ = home_.sub("snmp");
    std::filesystem::create_directories(dir_);
    // Must be set before the programs start. Net-SNMP then keeps its persistent files in the
    // test's directory and not in the system's.
    setenv("SNMP_PERSISTENT_DIR", dir_.c_str(), 1);
    setenv("MIBS", "", 1);
    // Traps and the agent's own requests go over UDP, the AgentX connection over TCP, hence the
    // two socket types.
    int trap_port = free_port(SOCK_DGRAM);
    int agentx_port = free_port(SOCK_STREAM);
    int agent_port = free_port(SOCK_DGRAM);
    // snmptrapd drops notifications it has no access rule for; this setting makes it accept them
    // without one.
    std::ofstream(dir_ + "/snmptrapd.conf") << "disableAuthorization yes\n";
    std::ofstream(dir_ + "/snmpd.conf")
        << "master agentx\nagentXSocket tcp:127.0.0.1:" << agentx_port
        << "\ntrapsink 127.0.0.1:" << trap_port << " public\n";
    trap_log_ = dir_ + "/traps.log";
    // -f keeps the program in the foreground, so stop() ends the very process that was started. -C
    // with -c reads this configuration alone. -On and -Ox print numeric OIDs and hexadecimal
    // strings, and -F sets the record layout; parse and hex_value depend on all three, so change
    // them together.
    trapd_.start({kSnmptrapd, "-f", "-C", "-c", dir_ + "/snmptrapd.conf", "-n", "-On", "-Ox", "-m",
                  "", "-Lf", trap_log_, "-F", "TRAP %N|%w|%q|%v|END\n",
                  "udp:127.0.0.1:" + std::to_string(trap_port)},
                 dir_ + "/snmptrapd.err");
    ASSERT_TRUE(wait_for([&] {
      return read_file(trap_log_).find("NET-SNMP") != std::string::npos;
    })) << read_file(dir_ + "/snmptrapd.err");
    snmpd_.start({kSnmpd, "-f", "-C", "-c", dir_ + "/snmpd.conf", "-Lf", dir_ + "/snmpd.log",
                  "udp:127.0.0.1:" + std::to_string(agent_port)},
                 dir_ + "/snmpd.err");
    ASSERT_TRUE(wait_for([&] {
      return read_file(dir_ + "/snmpd.log").find("NET-SNMP version") != std::string::npos;
    })) << read_file(dir_ + "/snmpd.log");
    host_.start({QV_OSKELBY_HOST, "--agentx", "tcp:127.0.0.1:" + std::to_string(agentx_port)},
                dir_ + "/host.err");
    ASSERT_TRUE(wait_for([&] {
      return read_file(dir_ + "/host.err").find("oskelby-agentx: connected") != std::string::npos;
    })) << read_file(dir_ + "/host.err");
    // The host's connection to the agent does not show that the pipe exists, and the tests write
    // to it at once, so its path is waited for too.
    ASSERT_TRUE(wait_for([] {
      struct stat st;
      return ::stat(qv::os::pipe_path(qv::snmp::kTrapPipeName).c_str(), &st) == 0;
    }));

    setenv("TZ", "UTC", 1);
    tzset();
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    RSC_SetCurrent(catalog_);
    // The class record, little-endian: its number 22 at offset 0, the severity at 4 and the flags
    // at 6. Without the trap flag the notifier would have no reason to send.
    std::uint8_t data[20] = {};
    qv::put_le32(data, 22);
    qv::put_le16(data + 4, 4);       // error
    qv::put_le16(data + 6, 0x8000);  // send a trap
    RSC_AddFallback(catalog_, RSC_TYPE_CLASS, 22, data, sizeof data);
    // Ties the error to its class: 22 at offset 0 refers to the record above, and the error's own
    // code stands at 8.
    std::uint8_t entry[16] = {};
    qv::put_le32(entry, 22);
    qv::put_le32(entry + 8, kError);
    RSC_AddFallback(catalog_, RSC_TYPE_ERROR, kError, entry, sizeof entry);
    // The %d is filled from the argument given to EH_New, which lets the test tell the three
    // errors apart. The length passed below includes the closing zero byte.
    const char* message = "Drive %d did not answer.";
    RSC_AddFallback(catalog_, RSC_TYPE_MESSAGE, kError, message,
                    static_cast<std::uint16_t>(std::strlen(message) + 1));
  }
  void TearDown() override {
    qv::nfy_set_trap_context({});
    if (catalog_) {
      // The catalog stops being the current one before it is deleted, so no lookup can reach freed
      // memory through it.
      RSC_SetCurrent(nullptr);
      RSC_Delete(catalog_);
    }
    // Stopped in the reverse order of their start, so each program ends before the one it talks
    // to.
    host_.stop();
    snmpd_.stop();
    trapd_.stop();
  }

  // Returns whatever has arrived when the wait ends, which may be fewer than count, so callers
  // check the size before they index.
  std::vector<ReceivedTrap> wait_traps(std::size_t count) {
    std::vector<ReceivedTrap> traps;
    wait_for([&] {
      traps = parse(read_file(trap_log_));
      return traps.size() >= count;
    });
    return traps;
  }

  static constexpr std::uint32_t kError = 0x17000F;  // VQ-15
  static constexpr const char* kEnterprise = ".1.3.6.1.4.1.45123.1.0";

  qv::testing::ScopedHome home_;
  std::string dir_;
  std::string trap_log_;
  Child trapd_, snmpd_, host_;
  RSC* catalog_ = nullptr;
};

TEST_F(SnmpTrapSystemTest, AChainOfThreeErrorsArrivesAsThreeEnterpriseTrapsLastRecordFirst) {
  // The two callbacks supply the third and fourth variables: "MAIN" and an empty string.
  qv::nfy_set_trap_context({[] { return std::string("MAIN"); }, [] { return std::string(); }});
  ERRREC* chain = EH_New(kError, nullptr, "%d", 1);
  EH_Append(&chain, EH_New(kError, nullptr, "%d", 2));
  EH_Append(&chain, EH_New(kError, nullptr, "%d", 3));
  NFY_TRAP_ENTRY entry{4};
  NFY_SendTraps(nullptr, &entry, chain);
  EH_Delete(chain);

  std::vector<ReceivedTrap> traps = wait_traps(3);
  ASSERT_EQ(traps.size(), 3u) << read_file(trap_log_);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(traps[i].enterprise, kEnterprise);
    EXPECT_EQ(traps[i].generic, "6");
    EXPECT_EQ(traps[i].specific, "3");
    // The records were appended as 1, 2, 3 and arrive backwards: for i = 0 the text is "Drive 3
    // did not answer.", for i = 2 it is "Drive 1 did not answer.". The length 5 for "MAIN" takes
    // in the zero byte that travels with it.
    std::vector<std::pair<std::string, std::string>> expected = {
        {".1.3.6.1.4.1.45123.1.1.0", "VQ-15"},
        {".1.3.6.1.4.1.45123.1.2.0", "Drive " + std::to_string(3 - i) + " did not answer."},
        {".1.3.6.1.4.1.45123.1.3.0", std::string("MAIN", 5)},
        {".1.3.6.1.4.1.45123.1.4.0", ""},
    };
    EXPECT_EQ(traps[i].variables, expected);
  }
}

TEST_F(SnmpTrapSystemTest, BrokenWritersDoNotKeepAGoodTrapFromArriving) {
  // A writer that stops after the count, and one that announces more
  // variables than a trap may have.
  for (std::uint32_t count : {2u, 11u}) {
    // Each broken writer has a connection of its own and closes it after the four bytes of the
    // count, so the reader meets the end of the data where the first variable should begin.
    int fd = qv::os::pipe_connect(qv::snmp::kTrapPipeName);
    ASSERT_GE(fd, 0);
    std::uint8_t bytes[4];
    qv::put_le32(bytes, count);
    ASSERT_EQ(qv::os::write_all(fd, bytes, 4, 1000), 0);
    ::close(fd);
  }
  // Sent after both broken writers and through the ordinary path, so its arrival shows that the
  // reader went on to serve the next connection.
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1});
  request.specific = 1;
  (void)TRAP_AddVariable(&request, 1, 4, "VQ-1");
  ERRREC* err = TRAP_Write(&request);
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  TRAP_Free(&request);

  std::vector<ReceivedTrap> traps = wait_traps(1);
  // Exactly one: a trap made from a broken request and logged by now would raise the count.
  ASSERT_EQ(traps.size(), 1u) << read_file(trap_log_);
  EXPECT_EQ(traps[0].enterprise, kEnterprise);
  EXPECT_EQ(traps[0].specific, "1");
  EXPECT_EQ(
      traps[0].variables,
      (std::vector<std::pair<std::string, std::string>>{{".1.3.6.1.4.1.45123.1.1.0", "VQ-1"}}));
}

}  // namespace
