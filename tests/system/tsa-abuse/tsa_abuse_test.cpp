// The agent daemon qv-tsa, started as its own process on loopback, under a
// client that sends it the request sequences that once ended it (a child
// written after its parent was closed; a file told it is a directory and
// given a child) and a flood of failed logins from many connections, while
// another client restores a tree and a third user logs in. The daemon
// lives, every sequence is refused with the agent's own codes, the restore
// completes byte for byte, the other user's login is not held up by the
// flood, and the daemon's memory stays bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/remote_tsa.h"
#include "platform/sms/tsa_errors.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;
using Clock = std::chrono::steady_clock;

constexpr const char* kTsaName = "ABUSEHOST.QVTSA";
constexpr const char* kService = "ABUSEHOST";
constexpr const char* kSecret = "restore-secret";
constexpr const char* kOperatorSecret = "operator-secret";

using qv::testing::run_program;

std::vector<std::uint8_t> password(const std::string& secret) {
  std::vector<std::uint8_t> pw(2 + secret.size() + 1, 0);
  qv::put_le16(pw.data(), static_cast<std::uint16_t>(secret.size()));
  std::memcpy(pw.data() + 2, secret.data(), secret.size());
  return pw;
}

std::vector<std::uint8_t> name_list(const std::vector<std::string>& components, bool dir) {
  std::uint8_t* list = build_fs_name_list("HOME", components, dir);
  std::vector<std::uint8_t> out(list, list + qv::get_le16(list));
  std::free(list);
  return out;
}

std::vector<std::uint8_t> data_field(const std::string& data) {
  std::vector<std::uint8_t> out(data.size() + 16);
  std::uint8_t* c = out.data();
  std::size_t room = out.size();
  SMDF_PutField(&c, &room, kFsDataField, data.size(), data.data());
  out.resize(static_cast<std::size_t>(c - out.data()));
  return out;
}

std::vector<std::uint8_t> directory_field() {
  std::vector<std::uint8_t> out(8);
  std::uint8_t* c = out.data();
  std::size_t room = out.size();
  SMDF_PutField(&c, &room, 0x0C, 0, nullptr);
  out.resize(static_cast<std::size_t>(c - out.data()));
  return out;
}

std::int32_t write(Tsa& tsa, std::uint32_t handle, const std::vector<std::uint8_t>& bytes) {
  return tsa.WriteDataSet(handle, static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

std::string contents(std::size_t i) {
  std::string s = "file " + std::to_string(i) + ":";
  while (s.size() < 3000 + i * 37) s += static_cast<char>('a' + (s.size() * 7 + i) % 26);
  return s;
}

// The resident memory of a process in KiB (0 when it is gone).
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class Abuse : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.sub("root");
    std::filesystem::create_directories(root_);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-resource", "HOME", root_}), 0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--names", kTsaName, kService}), 0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kSecret) + "\n"),
              0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-user", "operator"},
                          std::string(kOperatorSecret) + "\n"),
              0);
    // The daemon says where it listens once it is published.
    ASSERT_TRUE(daemon_.Start({QV_TSA_PROGRAM})) << daemon_.firstLine;
    const std::string& line = daemon_.firstLine;
    ASSERT_NE(line.find("on port"), std::string::npos) << line;
    pid_ = daemon_.process().pid();
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
  }

  void TearDown() override { EXPECT_EQ(daemon_.Stop(), 0) << "the daemon ends cleanly"; }

  std::unique_ptr<RemoteTsa> connect() {
    std::int32_t code = 0;
    auto tsa = std::make_unique<RemoteTsa>(RemoteAgent{kTsaName, "127.0.0.1", port_}, &code);
    EXPECT_EQ(code, 0);
    return tsa;
  }

  std::unique_ptr<RemoteTsa> login(const char* user, const char* secret) {
    auto tsa = connect();
    EXPECT_EQ(tsa->ConnectToTargetService(kService, user, password(secret).data()), 0) << user;
    return tsa;
  }

  bool alive() { return !daemon_.process().wait_for(std::chrono::milliseconds(0)); }

  qv::testing::ScopedHome home_;
  qv::testing::Daemon daemon_;
  std::string root_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Abuse, TheDaemonOutlivesKillingSequencesAndAFloodWhileAnotherClientRestores) {
  constexpr std::size_t kFiles = 150;
  std::unique_ptr<RemoteTsa> restorer = login("backup", kSecret);
  ASSERT_TRUE(restorer);

  // The restore: a directory and its files, through a parent handle, one
  // write of a data field each.
  std::atomic<bool> restore_done{false};
  std::vector<std::string> restore_errors;
  std::thread restore([&] {
    std::uint32_t dir = 0;
    std::vector<std::uint8_t> dir_name = name_list({"tree"}, true);
    std::int32_t c = restorer->OpenDataSetForRestore(0, dir_name.data(), 3, &dir);
    if (c == 0) c = write(*restorer, dir, directory_field());
    if (c != 0) restore_errors.push_back("the directory: " + std::to_string(c));
    for (std::size_t i = 0; i < kFiles && c == 0; ++i) {
      std::uint32_t h = 0;
      std::vector<std::uint8_t> n = name_list({"tree", "f" + std::to_string(i)}, false);
      std::int32_t f = restorer->OpenDataSetForRestore(dir, n.data(), 1, &h);
      if (f == 0) f = write(*restorer, h, data_field(contents(i)));
      if (f == 0) f = restorer->CloseDataSet(&h);
      if (f != 0) restore_errors.push_back("file " + std::to_string(i) + ": " + std::to_string(f));
    }
    if (c == 0 && restorer->CloseDataSet(&dir) != 0) restore_errors.push_back("closing the tree");
    restore_done = true;
  });

  // The memory of the daemon, sampled while the rest goes on.
  std::atomic<bool> sampling{true};
  std::atomic<long> peak_kib{0};
  const long start_kib = resident_kib(pid_);
  std::thread sampler([&] {
    while (sampling) {
      peak_kib = std::max(peak_kib.load(), resident_kib(pid_));
      poll(nullptr, 0, 5);
    }
  });

  // The flood: 32 connections at once, each trying wrong secrets for the
  // restoring user and for one that does not exist.
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 32; ++t) {
    flood.emplace_back([&, t] {
      auto tsa = connect();
      for (int k = 0; k < 3; ++k) {
        const char* user = (t + k) % 4 == 0 ? "nobody" : "backup";
        std::int32_t c = tsa->ConnectToTargetService(
            kService, user,
            password("wrong-" + std::to_string(t) + "-" + std::to_string(k)).data());
        (c == kTsaErrLoginFailed ? refused : other)++;
      }
    });
  }

  // The killing sequences, each on a logged-in connection of its own.
  {
    std::unique_ptr<RemoteTsa> k = login("backup", kSecret);
    std::uint32_t parent = 0, child = 0;
    std::vector<std::uint8_t> p = name_list({"p"}, true), ch = name_list({"p", "c"}, false);
    ASSERT_EQ(k->OpenDataSetForRestore(0, p.data(), 3, &parent), 0);
    ASSERT_EQ(k->OpenDataSetForRestore(parent, ch.data(), 1, &child), 0);
    ASSERT_EQ(k->CloseDataSet(&parent), 0);
    // The write goes without waiting for its answer: the agent's refusal
    // comes back from the child's close.
    EXPECT_EQ(write(*k, child, data_field("orphan")), 0);
    EXPECT_EQ(k->CloseDataSet(&child), kTsaErrBadHandle);
    SMNAMENODE* chain = nullptr;
    EXPECT_EQ(k->ListTSResources(&chain), 0) << "the connection serves on";
    free_name_nodes(chain);
  }
  {
    std::unique_ptr<RemoteTsa> k = login("backup", kSecret);
    std::uint32_t file = 0, child = 0;
    std::vector<std::uint8_t> f = name_list({"f"}, false), ch = name_list({"f", "c"}, false);
    ASSERT_EQ(k->OpenDataSetForRestore(0, f.data(), 1, &file), 0);
    ASSERT_EQ(write(*k, file, data_field("a file")), 0);
    EXPECT_EQ(write(*k, file, directory_field()), kTsaErrBadStream);
    // The open waits in the client for the child's bytes: the agent's
    // refusal comes back from the child's close.
    ASSERT_EQ(k->OpenDataSetForRestore(file, ch.data(), 1, &child), 0);
    EXPECT_EQ(k->CloseDataSet(&child), kTsaErrNotParent);
    EXPECT_EQ(k->CloseDataSet(&file), 0);
  }

  // Another user logs in during the flood and is not held up by it beyond
  // its turn at the verification.
  const auto before = Clock::now();
  std::unique_ptr<RemoteTsa> op = login("operator", kOperatorSecret);
  const auto operator_login = Clock::now() - before;

  for (std::thread& t : flood) t.join();
  restore.join();
  sampling = false;
  sampler.join();

  EXPECT_TRUE(alive()) << "the daemon lives";
  EXPECT_TRUE(restore_done);
  EXPECT_TRUE(restore_errors.empty()) << restore_errors.front();
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::ifstream in(root_ + "/tree/f" + std::to_string(i));
    std::stringstream got;
    got << in.rdbuf();
    ASSERT_EQ(got.str(), contents(i)) << i;
  }
  EXPECT_EQ(std::ifstream(root_ + "/f").good(), true);
  EXPECT_EQ(refused.load(), 96);
  EXPECT_EQ(other.load(), 0);
  // The flood's logins wait for one another; another user's does not wait
  // for the flood's slowing (at most a few verifications' turn).
  EXPECT_LT(operator_login, std::chrono::seconds(20));
  std::printf("daemon memory: %ld KiB at the start, %ld KiB at the peak; operator login %lld ms\n",
              start_kib, peak_kib.load(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(operator_login).count()));
  // At most two verifications hold their memory at a time.
  EXPECT_LT(peak_kib.load() - start_kib, 320L * 1024) << "peak " << peak_kib << " KiB";
  std::unique_ptr<RemoteTsa> after = login("backup", kSecret);
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(after->ListTSResources(&chain), 0) << "a new connection is served";
  free_name_nodes(chain);
}

}  // namespace
