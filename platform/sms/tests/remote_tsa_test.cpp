// The agent over loopback (RemoteTsa against the daemon's connection
// serving in a thread): how many requests a data set takes, and that what
// the agent answers comes back to the set's own call, whether the agent
// knows the batched requests or is spoken to call by call.
#include "platform/sms/remote_tsa.h"

#include "platform/sidf/sidf_field.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sms/tests/tsa_test_support.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_errors.h"

namespace {

using namespace qv::sms;
using namespace qv::sms::testing;

// One client's connection to the agent of home, served in a thread.
class Loopback {
 public:
  explicit Loopback(const TsaConfig& config) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    EXPECT_EQ(getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    thread_ = std::thread([this, config] {
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve_tsa_connection(config, fd);
      close(fd);
    });
    std::int32_t code = -1;
    client_ = std::make_unique<RemoteTsa>(
        RemoteAgent{config.tsa_name, "127.0.0.1", ntohs(addr.sin_port)}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(client_->ConnectToTargetService(config.target_service.c_str(), kUser,
                                              password_block(kSecret).data()),
              0);
  }
  ~Loopback() {
    client_.reset();  // the connection's thread ends with its client
    thread_.join();
    close(listen_);
  }
  RemoteTsa& tsa() { return *client_; }

 private:
  int listen_ = -1;
  std::thread thread_;
  std::unique_ptr<RemoteTsa> client_;
};

// Restores as the restore writer does: open with the item's name, the
// stream in writes of at most chunk bytes, close; the codes of each call.
struct Codes {
  std::int32_t open = 0;
  std::vector<std::int32_t> writes;
  std::int32_t close = 0;
  bool operator==(const Codes&) const = default;
};

Codes restore(RemoteTsa& tsa, const std::vector<std::string>& components, bool directory,
              std::uint32_t mode, const std::vector<std::uint8_t>& stream, std::size_t chunk,
              const std::function<void()>& between = nullptr, std::uint32_t parent = 0) {
  Codes c;
  std::vector<std::uint8_t> names = fs_name_list(components, directory);
  std::uint32_t h = 0;
  c.open = tsa.OpenDataSetForRestore(parent, reinterpret_cast<const SMNAMELIST*>(names.data()),
                                     mode, &h);
  if (c.open) return c;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    c.writes.push_back(tsa.WriteDataSet(h, static_cast<std::uint32_t>(n), stream.data() + at));
  }
  if (between) between();
  c.close = tsa.CloseDataSet(&h);
  return c;
}

// The agents a client meets: one spoken to call by call, one that knows
// the batched requests and answers every close in its turn, and one that
// takes closes later and finishes them on its own threads.
enum class Agent { kCallByCall, kBatched, kClosesLater };

class RemoteAgentTest : public ::testing::TestWithParam<Agent> {
 protected:
  void SetUp() override {
    known_ = set_tsa_batched_requests(GetParam() != Agent::kCallByCall);
    later_ = set_tsa_closes_later(GetParam() == Agent::kClosesLater);
  }
  void TearDown() override {
    set_tsa_batched_requests(known_);
    set_tsa_closes_later(later_);
  }
  bool batched() const { return GetParam() != Agent::kCallByCall; }
  bool closes_later() const { return GetParam() == Agent::kClosesLater; }
  // Restores the small file "first" (which tells the client whether the
  // agent knows the batched requests); its stream.
  std::vector<std::uint8_t> restore_first(RemoteTsa& tsa) {
    Item file;
    file.data = "new";
    std::vector<std::uint8_t> stream = stream_of(file);
    EXPECT_EQ(restore(tsa, {"first"}, false, 1, stream, 1 << 20), (Codes{0, {0}, 0}));
    return stream;
  }
  AgentHome home_;

 private:
  bool known_ = true;
  bool later_ = true;
};

TEST_P(RemoteAgentTest, ASmallFileTakesOneRequestAndEveryDataSetIsWrittenWhole) {
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  const std::string big(200 * 1024, 'b');
  struct Case {
    const char* what;
    std::vector<std::string> components;
    bool directory;
    std::string data;
    std::size_t chunk;
    std::uint64_t batched_requests;  // with an agent that knows them
  };
  const Case cases[] = {
      {"a small file in one write", {"one"}, false, std::string(4096, 'a'), 1 << 20, 1},
      {"a small file in three writes", {"three"}, false, std::string(3000, 'c'), 1100, 1},
      {"a file above what waits with its open", {"big"}, false, big, 1 << 20, 2},
      {"a large file in pieces", {"pieces"}, false, big, 50000, 1 + 200 * 1024 / 50000},
      {"a directory", {"dir"}, true, "", 1 << 20, 2},
      {"a file in the directory", {"dir", "in"}, false, "inside", 1 << 20, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Item item;
    item.directory = k.directory;
    item.data = k.data;
    item.mtime = 1700000000;
    const std::uint64_t before = tsa.requests();
    const Codes got = restore(tsa, k.components, k.directory, 1, stream_of(item), k.chunk);
    EXPECT_EQ(got.open, 0);
    EXPECT_EQ(got.close, 0);
    for (std::int32_t w : got.writes) EXPECT_EQ(w, 0);
    std::string rel;
    for (const std::string& c : k.components) rel += (rel.empty() ? "" : "/") + c;
    if (k.directory) {
      EXPECT_TRUE(exists(home_.path(rel)));
    } else {
      EXPECT_EQ(read_file(home_.path(rel)), k.data);
    }
    EXPECT_EQ(mtime_of(home_.path(rel)), 1700000000);
    if (batched()) {
      EXPECT_EQ(tsa.requests() - before, k.batched_requests);
    }
  }
}

TEST_P(RemoteAgentTest, WhatTheAgentAnswersComesBackToTheSetsOwnCall) {
  write_file(home_.path("kept"), "old");
  write_file(home_.path("file"), "a file");
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  SMNAMENODE* chain = nullptr;
  const auto list = [&] {
    EXPECT_EQ(tsa.ListTSResources(&chain), 0);
    free_name_nodes(chain);
  };
  Item file;
  file.data = "new";
  Item dir;
  dir.directory = true;
  // The first data set tells the client whether the agent knows the
  // batched requests; it is written whole either way.
  EXPECT_EQ(restore(tsa, {"first"}, false, 1, stream_of(file), 1 << 20), (Codes{0, {0}, 0}));
  EXPECT_EQ(read_file(home_.path("first")), "new");
  // With the batched requests the open's answer comes with the close, or
  // with the write that sends a directory's header; call by call it comes
  // with the open.
  const bool b = batched();
  struct Case {
    const char* what;
    std::vector<std::string> components;
    bool directory;
    std::uint32_t mode;
    const Item& item;
    std::function<void()> between;
    Codes batched, call_by_call;
  };
  const Case cases[] = {
      {"create-only onto an existing file",
       {"kept"},
       false,
       2,
       file,
       nullptr,
       {0, {0}, kTsaErrExists},
       {kTsaErrExists, {}, 0}},
      {"a name that leaves the resource",
       {"..", "x"},
       false,
       1,
       file,
       nullptr,
       {0, {0}, kTsaErrBadName},
       {kTsaErrBadName, {}, 0}},
      {"the same with another call before the close",
       {"..", "y"},
       false,
       1,
       file,
       list,
       {0, {0}, kTsaErrBadName},
       {kTsaErrBadName, {}, 0}},
      {"a directory where a file stands",
       {"file"},
       true,
       1,
       dir,
       nullptr,
       {0, {kTsaErrExists}, kTsaErrExists},
       {0, {kTsaErrExists}, kTsaErrExists}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Codes got =
        restore(tsa, k.components, k.directory, k.mode, stream_of(k.item), 1 << 20, k.between);
    EXPECT_EQ(got, b ? k.batched : k.call_by_call)
        << got.open << " " << (got.writes.empty() ? 1 : got.writes[0]) << " " << got.close;
  }
  EXPECT_EQ(read_file(home_.path("kept")), "old");
  EXPECT_EQ(read_file(home_.path("file")), "a file");
  EXPECT_FALSE(exists(home_.root() + "/../x"));
  EXPECT_FALSE(exists(home_.root() + "/../y"));
  // The connection serves on.
  list();
}

TEST_P(RemoteAgentTest, ItemsMadeThroughAnOpenDirectoryTakeOneRequestEach) {
  std::filesystem::create_directories(home_.path("held"));
  write_file(home_.path("held/kept"), "old");
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  // The directory stays open, as the restore writer keeps it while its
  // items come.
  Item dir;
  dir.directory = true;
  std::vector<std::uint8_t> names = fs_name_list({"held"}, true);
  std::uint32_t parent = 0;
  ASSERT_EQ(
      tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 3, &parent),
      0);
  const std::vector<std::uint8_t> header = stream_of(dir);
  ASSERT_EQ(tsa.WriteDataSet(parent, static_cast<std::uint32_t>(header.size()), header.data()), 0);
  Item file;
  file.data = "new";
  file.mtime = 1700000000;
  Item sub;
  sub.directory = true;
  struct Case {
    const char* what;
    std::vector<std::string> components;
    bool directory;
    std::uint32_t mode;
    const Item& item;
    Codes batched, call_by_call;
    std::uint64_t batched_requests;
  };
  const Case cases[] = {
      {"a file", {"held", "a"}, false, 1, file, {0, {0}, 0}, {0, {0}, 0}, 1},
      {"another file", {"held", "b"}, false, 1, file, {0, {0}, 0}, {0, {0}, 0}, 1},
      {"create-only onto an existing file",
       {"held", "kept"},
       false,
       2,
       file,
       {0, {0}, kTsaErrExists},
       {kTsaErrExists, {}, 0},
       1},
      {"a directory", {"held", "sub"}, true, 3, sub, {0, {0}, 0}, {0, {0}, 0}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::uint64_t before = tsa.requests();
    const Codes got = restore(tsa, k.components, k.directory, k.mode, stream_of(k.item), 1 << 20,
                              nullptr, parent);
    EXPECT_EQ(got, batched() ? k.batched : k.call_by_call)
        << got.open << " " << (got.writes.empty() ? 1 : got.writes[0]) << " " << got.close;
    if (batched()) {
      EXPECT_EQ(tsa.requests() - before, k.batched_requests);
    }
  }
  EXPECT_EQ(tsa.CloseDataSet(&parent), 0);
  EXPECT_EQ(read_file(home_.path("held/a")), "new");
  EXPECT_EQ(read_file(home_.path("held/b")), "new");
  EXPECT_EQ(mtime_of(home_.path("held/a")), 1700000000);
  EXPECT_EQ(read_file(home_.path("held/kept")), "old");
  EXPECT_TRUE(std::filesystem::is_directory(home_.path("held/sub")));
}

TEST_P(RemoteAgentTest, ClosesAnsweredLaterComeBackInOrderEachWithItsOwnAnswer) {
  write_file(home_.path("kept"), "old");
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  const std::vector<std::uint8_t> stream = restore_first(tsa);
  // More closes than go out at a time; every third one is refused at the
  // agent (create-only onto an existing file).
  const std::size_t n = kClosesInFlight + 10;
  std::vector<std::int32_t> expected;
  const std::uint64_t before = tsa.requests();
  std::vector<ClosedSet> answers;
  for (std::size_t i = 0; i < n; ++i) {
    const bool refused = i % 3 == 2;
    std::vector<std::uint8_t> names =
        fs_name_list({refused ? std::string("kept") : "f" + std::to_string(i)}, false);
    std::uint32_t h = 0;
    ASSERT_EQ(tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()),
                                        refused ? 2 : 1, &h),
              batched() || !refused ? 0 : kTsaErrExists);
    if (!batched() && refused) {
      // Call by call the refusal comes with the open: nothing to close.
      continue;
    }
    ASSERT_EQ(tsa.WriteDataSet(h, static_cast<std::uint32_t>(stream.size()), stream.data()), 0);
    tsa.CloseDataSetLater(&h, 1000 + i);
    EXPECT_EQ(h, 0u);
    expected.push_back(refused ? kTsaErrExists : 0);
    if (i == n / 2) {
      // Another call between: it is answered after the closes before it.
      SMNAMENODE* chain = nullptr;
      EXPECT_EQ(tsa.ListTSResources(&chain), 0);
      free_name_nodes(chain);
      tsa.TakeClosed(false, &answers);
    }
  }
  tsa.TakeClosed(true, &answers);
  ASSERT_EQ(answers.size(), expected.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!batched() && i % 3 == 2) continue;
    EXPECT_EQ(answers[k].ticket, 1000 + i);
    EXPECT_EQ(answers[k].code, expected[k]) << i;
    ++k;
  }
  if (batched() && !closes_later()) {
    // One request a file, and the call between.
    EXPECT_EQ(tsa.requests() - before, n + 1);
  } else if (batched()) {
    // And the takes of the answers: after every kClosesPerTake closes,
    // with the call between, and at the end unless all had come.
    EXPECT_GE(tsa.requests() - before, n + 1 + n / kClosesPerTake + 1);
    EXPECT_LE(tsa.requests() - before, n + 1 + n / kClosesPerTake + 2);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3 != 2) {
      EXPECT_EQ(read_file(home_.path("f" + std::to_string(i))), "new") << i;
    }
  }
  EXPECT_EQ(read_file(home_.path("kept")), "old");
}

TEST_P(RemoteAgentTest, AWriteRefusedByTheAgentIsToldAtTheSetsNextCall) {
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  Item first;
  first.data = "new";
  EXPECT_EQ(restore(tsa, {"first"}, false, 1, stream_of(first), 1 << 20), (Codes{0, {0}, 0}));
  // A file the agent knows (its first bytes are more than wait with the
  // open), then a directory's field in it: the agent refuses that write.
  Item big;
  big.data = std::string(kHeldWithOpen + 100, 'b');
  const std::vector<std::uint8_t> head = stream_of(big);
  std::uint8_t directory[8];
  std::uint8_t* c = directory;
  std::size_t room = sizeof directory;
  SMDF_PutField(&c, &room, 0x0C, 0, nullptr);
  const auto directory_size = static_cast<std::uint32_t>(c - directory);
  for (bool more_writes : {false, true}) {
    SCOPED_TRACE(more_writes ? "told at the next write" : "told at the close");
    std::vector<std::uint8_t> names = fs_name_list({more_writes ? "b2" : "b1"}, false);
    std::uint32_t h = 0;
    ASSERT_EQ(
        tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, &h), 0);
    ASSERT_EQ(tsa.WriteDataSet(h, static_cast<std::uint32_t>(head.size()), head.data()), 0);
    const std::int32_t refused = tsa.WriteDataSet(h, directory_size, directory);
    if (!batched()) {
      EXPECT_EQ(refused, kTsaErrBadStream);
      EXPECT_EQ(tsa.CloseDataSet(&h), 0);
      continue;
    }
    EXPECT_EQ(refused, 0) << "its answer comes later";
    if (more_writes) {
      const std::uint8_t pad[4] = {};
      std::int32_t told = 0;
      // The answer has come by the time a call waits for the agent.
      SMNAMENODE* chain = nullptr;
      EXPECT_EQ(tsa.ListTSResources(&chain), 0);
      free_name_nodes(chain);
      told = tsa.WriteDataSet(h, sizeof pad, pad);
      EXPECT_EQ(told, kTsaErrBadStream);
      EXPECT_EQ(tsa.CloseDataSet(&h), 0) << "told once";
    } else {
      EXPECT_EQ(tsa.CloseDataSet(&h), kTsaErrBadStream);
    }
  }
  // The connection serves on.
  EXPECT_EQ(restore(tsa, {"last"}, false, 1, stream_of(first), 1 << 20), (Codes{0, {0}, 0}));
  EXPECT_EQ(read_file(home_.path("last")), "new");
}

// The close of a set the agent has opened (a directory whose items are
// written, a file larger than waits with its open) answered later goes
// with the next requests; the agent does it after what came before (the
// directory's time is set after its items), and its answer is its own, a
// write's failure included.
TEST_P(RemoteAgentTest, ClosesOfSetsTheAgentOpenedAreAnsweredLaterInOrder) {
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  Item first;
  first.data = "new";
  EXPECT_EQ(restore(tsa, {"first"}, false, 1, stream_of(first), 1 << 20), (Codes{0, {0}, 0}));
  const auto open = [&](const std::vector<std::string>& components, bool directory,
                        std::uint32_t parent) {
    std::vector<std::uint8_t> names = fs_name_list(components, directory);
    std::uint32_t h = 0;
    EXPECT_EQ(tsa.OpenDataSetForRestore(parent, reinterpret_cast<const SMNAMELIST*>(names.data()),
                                        directory ? 3 : 1, &h),
              0);
    return h;
  };
  const auto write = [&](std::uint32_t h, const std::vector<std::uint8_t>& bytes) {
    return tsa.WriteDataSet(h, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  };
  Item dir;
  dir.directory = true;
  dir.mtime = 1600000000;
  std::uint32_t d = open({"d"}, true, 0);
  ASSERT_EQ(write(d, stream_of(dir)), 0);
  std::uint64_t ticket = 1;
  for (const char* name : {"a", "b", "c"}) {
    std::uint32_t h = open({"d", name}, false, d);
    ASSERT_EQ(write(h, stream_of(first)), 0);
    tsa.CloseDataSetLater(&h, ticket++);
  }
  tsa.CloseDataSetLater(&d, ticket++);
  EXPECT_EQ(d, 0u);
  Item big;
  big.data = std::string(kHeldWithOpen + 100, 'b');
  std::uint32_t b = open({"big"}, false, 0);
  ASSERT_EQ(write(b, stream_of(big)), 0);
  tsa.CloseDataSetLater(&b, ticket++);
  // A larger file with a directory's field after its data: the agent
  // refuses that write, and the close answers so.
  std::uint8_t field[8];
  std::uint8_t* c = field;
  std::size_t room = sizeof field;
  SMDF_PutField(&c, &room, 0x0C, 0, nullptr);
  std::uint32_t bad = open({"bad"}, false, 0);
  ASSERT_EQ(write(bad, stream_of(big)), 0);
  const std::int32_t refused = write(bad, std::vector<std::uint8_t>(field, c));
  EXPECT_EQ(refused, batched() ? 0 : kTsaErrBadStream);
  if (refused == 0)
    tsa.CloseDataSetLater(&bad, ticket++);
  else
    EXPECT_EQ(tsa.CloseDataSet(&bad), 0);
  std::vector<ClosedSet> answers;
  tsa.TakeClosed(true, &answers);
  std::vector<std::int32_t> codes;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].ticket, i + 1);
    codes.push_back(answers[i].code);
  }
  if (batched()) {
    EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 0, 0, 0, 0, kTsaErrBadStream}));
  } else {
    EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
  }
  EXPECT_EQ(read_file(home_.path("d/a")), "new");
  EXPECT_EQ(mtime_of(home_.path("d")), 1600000000) << "set after its items";
  EXPECT_EQ(read_file(home_.path("big")), big.data);
}

// A close the client answers at once (a set whose open the agent refused)
// comes back after the closes still in flight before it, as the caller
// made them.
TEST_P(RemoteAgentTest, ACloseAnsweredAtOnceComesAfterThoseStillInFlight) {
  // A larger file's open waits for its answer with an agent that does not
  // name its last opened set.
  const ScopedSeam<bool> unnamed(set_tsa_last_opened_handle, false);
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  const std::vector<std::uint8_t> stream = restore_first(tsa);
  const auto open = [&](const std::vector<std::string>& components, bool directory,
                        std::uint32_t* h) {
    std::vector<std::uint8_t> names = fs_name_list(components, directory);
    return tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, h);
  };
  const auto write = [&](std::uint32_t h, const std::vector<std::uint8_t>& bytes) {
    return tsa.WriteDataSet(h, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  };
  Item dir;
  dir.directory = true;
  Item big;
  big.data = std::string(kHeldWithOpen + 100, 'b');
  struct Case {
    const char* what;
    std::vector<std::string> refused;  // its open goes with its first write
    bool directory;
    const Item& item;
  };
  const Case cases[] = {
      {"a directory outside the resource", {"..", "d"}, true, dir},
      {"a file outside the resource, larger than waits with its open", {"..", "f"}, false, big},
  };
  std::uint64_t ticket = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::uint32_t bad = 0;
    const std::int32_t opened = open(k.refused, k.directory, &bad);
    if (opened != 0) {
      // Call by call the refusal comes with the open: nothing to close.
      EXPECT_FALSE(batched());
      EXPECT_EQ(opened, kTsaErrBadName);
      continue;
    }
    EXPECT_EQ(write(bad, stream_of(k.item)), kTsaErrBadName);
    const std::uint64_t first = ticket;
    for (const char* name : {"a", "b"}) {
      std::uint32_t h = 0;
      ASSERT_EQ(open({std::string(name) + std::to_string(first)}, false, &h), 0);
      ASSERT_EQ(write(h, stream), 0);
      tsa.CloseDataSetLater(&h, ticket++);
    }
    tsa.CloseDataSetLater(&bad, ticket++);
    EXPECT_EQ(bad, 0u);
    std::vector<ClosedSet> answers;
    tsa.TakeClosed(true, &answers);
    ASSERT_EQ(answers.size(), 3u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].ticket, first + i);
      EXPECT_EQ(answers[i].code, 0) << "its refusal was told at its write";
    }
  }
  // The connection serves on.
  EXPECT_EQ(restore(tsa, {"last"}, false, 1, stream, 1 << 20), (Codes{0, {0}, 0}));
}

// A larger file's open goes on with its first bytes without waiting for
// its answer where the agent names its last opened set; whatever the agent
// answers to it comes back at the set's next write or its close, as from
// an open that waits for the set's bytes. Either agent, the same files and
// failures.
TEST_P(RemoteAgentTest, ALargerFilesOpenNeedNotWaitForItsAnswer) {
  write_file(home_.path("kept"), "old");
  std::filesystem::create_directories(home_.path("d"));
  Item big;
  big.data = std::string(kHeldWithOpen + 100, 'b');
  big.mtime = 1700000000;
  const std::vector<std::uint8_t> stream = stream_of(big);
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "an agent that names its last opened set" : "an agent that does not");
    const ScopedSeam<bool> agent(set_tsa_last_opened_handle, named);
    Loopback link(home_.config());
    RemoteTsa& tsa = link.tsa();
    restore_first(tsa);
    const bool later = named && batched();
    const auto open = [&](const std::vector<std::string>& components, std::uint32_t mode,
                          std::uint32_t parent, std::uint32_t* h) {
      std::vector<std::uint8_t> names = fs_name_list(components, false);
      return tsa.OpenDataSetForRestore(parent, reinterpret_cast<const SMNAMELIST*>(names.data()),
                                       mode, h);
    };
    const auto write = [&](std::uint32_t h, std::size_t from, std::size_t n) {
      return tsa.WriteDataSet(h, static_cast<std::uint32_t>(n), stream.data() + from);
    };
    struct Case {
      const char* what;
      std::vector<std::string> components;
      std::uint32_t mode;
      std::int32_t refused;  // what the agent answers to the open
    };
    const Case cases[] = {
        {"a new file", {"n" + std::to_string(named)}, 1, 0},
        {"create-only onto an existing file", {"kept"}, 2, kTsaErrExists},
        {"a name that leaves the resource", {"..", "x"}, 1, kTsaErrBadName},
    };
    std::uint64_t ticket = 1;
    for (const Case& k : cases) {
      for (bool answered_later : {false, true}) {
        SCOPED_TRACE(k.what);
        SCOPED_TRACE(answered_later ? "closed later" : "closed at once");
        std::uint32_t h = 0;
        std::vector<std::string> components = k.components;
        if (!k.refused) components.back() += answered_later ? "l" : "a";
        const std::int32_t opened = open(components, k.mode, 0, &h);
        if (!batched() && k.refused) {
          EXPECT_EQ(opened, k.refused);
          continue;
        }
        ASSERT_EQ(opened, 0);
        // The open goes with its first bytes (more than wait with it). A
        // refusal comes back from that write where the open waits, else
        // from the close (no call between has waited for the agent).
        const std::int32_t first = write(h, 0, kHeldWithOpen + 10);
        EXPECT_EQ(first, later ? 0 : k.refused);
        const std::int32_t rest = write(h, kHeldWithOpen + 10, stream.size() - kHeldWithOpen - 10);
        EXPECT_EQ(rest, later ? 0 : k.refused);
        std::int32_t closed = 0;
        if (answered_later) {
          tsa.CloseDataSetLater(&h, ticket);
          std::vector<ClosedSet> answers;
          tsa.TakeClosed(true, &answers);
          ASSERT_EQ(answers.size(), 1u);
          EXPECT_EQ(answers[0].ticket, ticket++);
          closed = answers[0].code;
        } else {
          closed = tsa.CloseDataSet(&h);
        }
        EXPECT_EQ(closed, later ? k.refused : 0);
        if (!k.refused) {
          EXPECT_EQ(read_file(home_.path(components.back())), big.data);
          EXPECT_EQ(mtime_of(home_.path(components.back())), 1700000000);
        }
      }
    }
    // Two files open at once in a directory: the second's open takes the
    // first's answer first, so that the first is named by its own handle.
    std::uint32_t dir = 0;
    {
      Item d;
      d.directory = true;
      std::vector<std::uint8_t> names = fs_name_list({"d"}, true);
      ASSERT_EQ(
          tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 3, &dir),
          0);
      const std::vector<std::uint8_t> header = stream_of(d);
      ASSERT_EQ(tsa.WriteDataSet(dir, static_cast<std::uint32_t>(header.size()), header.data()), 0);
    }
    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(open({"d", "a"}, 1, dir, &a), 0);
    EXPECT_EQ(write(a, 0, stream.size() / 2), 0);
    ASSERT_EQ(open({"d", "b"}, 1, dir, &b), 0);
    EXPECT_EQ(write(b, 0, stream.size() / 2), 0);
    EXPECT_EQ(write(a, stream.size() / 2, stream.size() - stream.size() / 2), 0);
    EXPECT_EQ(write(b, stream.size() / 2, stream.size() - stream.size() / 2), 0);
    tsa.CloseDataSetLater(&a, 100);
    tsa.CloseDataSetLater(&b, 101);
    tsa.CloseDataSetLater(&dir, 102);
    std::vector<ClosedSet> answers;
    tsa.TakeClosed(true, &answers);
    ASSERT_EQ(answers.size(), 3u);
    for (const ClosedSet& c : answers) EXPECT_EQ(c.code, 0) << c.ticket;
    EXPECT_EQ(read_file(home_.path("d/a")), big.data);
    EXPECT_EQ(read_file(home_.path("d/b")), big.data);
  }
  EXPECT_EQ(read_file(home_.path("kept")), "old");
  EXPECT_FALSE(exists(home_.root() + "/../x"));
}

// Once large writes come, the agent's side receives ahead of its agent:
// large files between small ones and a directory's items, a write refused
// after them; every answer is its own and every file whole.
TEST_P(RemoteAgentTest, LargeWritesBetweenSmallOnesAreEachAnsweredInOrder) {
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  const std::vector<std::uint8_t> small = restore_first(tsa);
  Item large;
  for (std::size_t i = 0; i < (3u << 20) + 7; ++i) large.data.push_back(static_cast<char>(i * 7));
  const std::vector<std::uint8_t> stream = stream_of(large);
  Item dir;
  dir.directory = true;
  for (int round = 0; round < 2; ++round) {
    const std::string n = std::to_string(round);
    SCOPED_TRACE(round);
    // Writes of a frame's size, then of a few bytes.
    EXPECT_EQ(restore(tsa, {"large" + n}, false, 1, stream, 1 << 20), (Codes{0, {0, 0, 0, 0}, 0}));
    EXPECT_EQ(restore(tsa, {"small" + n}, false, 1, small, 1 << 20), (Codes{0, {0}, 0}));
    EXPECT_EQ(restore(tsa, {"dir" + n}, true, 3, stream_of(dir), 1 << 20), (Codes{0, {0}, 0}));
    EXPECT_EQ(restore(tsa, {"dir" + n, "large"}, false, 1, stream, 300000, nullptr),
              (Codes{0, std::vector<std::int32_t>((stream.size() + 299999) / 300000, 0), 0}));
  }
  // Answered later, in order.
  std::vector<std::uint64_t> tickets;
  for (std::uint64_t t = 1; t <= 3; ++t) {
    std::vector<std::uint8_t> names = fs_name_list({"later" + std::to_string(t)}, false);
    std::uint32_t h = 0;
    ASSERT_EQ(
        tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, &h), 0);
    ASSERT_EQ(tsa.WriteDataSet(h, static_cast<std::uint32_t>(stream.size()), stream.data()), 0);
    tsa.CloseDataSetLater(&h, t);
  }
  std::vector<ClosedSet> answers;
  tsa.TakeClosed(true, &answers);
  ASSERT_EQ(answers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].ticket, i + 1);
    EXPECT_EQ(answers[i].code, 0);
  }
  for (const char* f : {"large0", "large1", "dir0/large", "dir1/large", "later1", "later3"})
    EXPECT_EQ(read_file(home_.path(f)), large.data) << f;
  EXPECT_EQ(read_file(home_.path("small1")), "new");
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(tsa.ListTSResources(&chain), 0);
  free_name_nodes(chain);
}

// More closes than are left unanswered, of every kind, answered later
// without the caller taking any: files made and refused, a larger file, a
// set whose open was refused (answered at once by the client), a close
// answered at once between them and a directory closed after its items.
// Every answer comes back under its own ticket, in the order of the closes.
TEST_P(RemoteAgentTest, ClosesOfEveryKindLeftUnansweredComeBackInTheirOrder) {
  write_file(home_.path("kept"), "old");
  Loopback link(home_.config());
  RemoteTsa& tsa = link.tsa();
  const std::vector<std::uint8_t> small = restore_first(tsa);
  Item big;
  big.data = std::string(kHeldWithOpen + 100, 'b');
  const std::vector<std::uint8_t> large = stream_of(big);
  Item dir;
  dir.directory = true;
  dir.mtime = 1600000000;
  enum class Kind { kFile, kRefusedFile, kLargeFile, kOutside, kAtOnce };
  struct Case {
    Kind kind;
    std::int32_t answer;  // of its close, taken later
  };
  const Case cycle[] = {
      {Kind::kFile, 0},    {Kind::kRefusedFile, kTsaErrExists},
      {Kind::kFile, 0},    {Kind::kLargeFile, 0},
      {Kind::kOutside, 0}, {Kind::kFile, 0},
      {Kind::kAtOnce, 0},
  };
  const auto open = [&](const std::vector<std::string>& components, bool directory,
                        std::uint32_t mode, std::uint32_t parent, std::uint32_t* h) {
    std::vector<std::uint8_t> names = fs_name_list(components, directory);
    return tsa.OpenDataSetForRestore(parent, reinterpret_cast<const SMNAMELIST*>(names.data()),
                                     mode, h);
  };
  const auto write = [&](std::uint32_t h, const std::vector<std::uint8_t>& bytes) {
    return tsa.WriteDataSet(h, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  };
  std::uint32_t d = 0;
  ASSERT_EQ(open({"d"}, true, 3, 0, &d), 0);
  ASSERT_EQ(write(d, stream_of(dir)), 0);
  const std::size_t n = kClosesUnanswered + 40;
  std::vector<std::int32_t> expected;
  std::vector<std::pair<std::string, std::string>> made;  // and what it holds
  std::uint64_t ticket = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const Case& k = cycle[i % std::size(cycle)];
    const std::string name = "f" + std::to_string(i);
    SCOPED_TRACE(name);
    std::uint32_t h = 0;
    switch (k.kind) {
      case Kind::kFile:
        ASSERT_EQ(open({"d", name}, false, 1, d, &h), 0);
        ASSERT_EQ(write(h, small), 0);
        made.emplace_back("d/" + name, "new");
        break;
      case Kind::kRefusedFile: {
        const std::int32_t opened = open({"kept"}, false, 2, 0, &h);
        if (!batched()) {
          // Call by call the refusal comes with the open: nothing to close.
          EXPECT_EQ(opened, kTsaErrExists);
          continue;
        }
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(write(h, small), 0);
        break;
      }
      case Kind::kLargeFile:
        ASSERT_EQ(open({"d", name}, false, 1, d, &h), 0);
        ASSERT_EQ(write(h, large), 0);
        made.emplace_back("d/" + name, big.data);
        break;
      case Kind::kOutside: {
        // A directory outside the resource: its open goes with its header
        // and is refused there; its close is the client's own.
        const std::int32_t opened = open({"..", name}, true, 3, 0, &h);
        if (!batched()) {
          EXPECT_EQ(opened, kTsaErrBadName);
          continue;
        }
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(write(h, stream_of(dir)), kTsaErrBadName);
        break;
      }
      case Kind::kAtOnce:
        // Answered at once, between closes whose answers are to come: the
        // agent has made what was queued before it.
        ASSERT_EQ(open({name}, false, 1, 0, &h), 0);
        ASSERT_EQ(write(h, small), 0);
        ASSERT_EQ(tsa.CloseDataSet(&h), 0);
        EXPECT_EQ(read_file(home_.path("d/f" + std::to_string(i - 1))), "new");
        continue;
    }
    tsa.CloseDataSetLater(&h, ticket++);
    EXPECT_EQ(h, 0u);
    expected.push_back(k.answer);
  }
  tsa.CloseDataSetLater(&d, ticket++);
  expected.push_back(0);
  std::vector<ClosedSet> answers;
  tsa.TakeClosed(true, &answers);
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].ticket, i + 1);
    EXPECT_EQ(answers[i].code, expected[i]) << i;
  }
  for (const auto& [f, data] : made) EXPECT_EQ(read_file(home_.path(f)), data) << f;
  EXPECT_EQ(read_file(home_.path("kept")), "old");
  EXPECT_EQ(mtime_of(home_.path("d")), 1600000000) << "set after its items";
  EXPECT_TRUE(temp_files(home_.root()).empty());
}

// A connection that ends with closes whose answers were never taken, and
// with sets still open (a file half written, a small file whose open
// waits for its bytes): the closed sets are finished, the open ones leave
// nothing behind, and the agent's side holds no descriptor of them.
TEST_P(RemoteAgentTest, AConnectionEndingWithClosesUnansweredFinishesThemAndLeavesNothing) {
  // Every new file under a temporary name, so that one left would show.
  const ScopedSeam<bool> named(set_tsa_unnamed_files, false);
  const auto descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = descriptors();
  Item big;
  big.data = std::string(3 * kHeldWithOpen, 'b');
  const std::vector<std::uint8_t> large = stream_of(big);
  {
    auto link = std::make_unique<Loopback>(home_.config());
    RemoteTsa& tsa = link->tsa();
    const std::vector<std::uint8_t> small = restore_first(tsa);
    const auto open = [&](const std::string& name, std::uint32_t* h) {
      std::vector<std::uint8_t> names = fs_name_list({name}, false);
      return tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, h);
    };
    for (std::uint64_t i = 0; i < 3 * kClosesPerTake + 5; ++i) {
      std::uint32_t h = 0;
      ASSERT_EQ(open("f" + std::to_string(i), &h), 0);
      ASSERT_EQ(tsa.WriteDataSet(h, static_cast<std::uint32_t>(small.size()), small.data()), 0);
      tsa.CloseDataSetLater(&h, i + 1);
    }
    std::uint32_t half = 0, held = 0;
    ASSERT_EQ(open("half", &half), 0);
    ASSERT_EQ(tsa.WriteDataSet(half, static_cast<std::uint32_t>(large.size() / 2), large.data()),
              0);
    ASSERT_EQ(open("held", &held), 0);
    ASSERT_EQ(tsa.WriteDataSet(held, 10, small.data()), 0);
    link.reset();  // the client goes; the agent's side ends with it
  }
  for (std::uint64_t i = 0; i < 3 * kClosesPerTake + 5; ++i)
    EXPECT_EQ(read_file(home_.path("f" + std::to_string(i))), "new") << i;
  EXPECT_FALSE(exists(home_.path("half")));
  EXPECT_FALSE(exists(home_.path("held")));
  EXPECT_TRUE(temp_files(home_.root()).empty());
  EXPECT_EQ(descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Agent, RemoteAgentTest,
                         ::testing::Values(Agent::kCallByCall, Agent::kBatched,
                                           Agent::kClosesLater),
                         [](const ::testing::TestParamInfo<Agent>& i) {
                           switch (i.param) {
                             case Agent::kCallByCall:
                               return "CallByCall";
                             case Agent::kBatched:
                               return "KnowsBatchedRequests";
                             case Agent::kClosesLater:
                               break;
                           }
                           return "TakesClosesLater";
                         });

}  // namespace
