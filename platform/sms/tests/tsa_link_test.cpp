// The agent link's byte stream: who passes the TLS handshake and who is
// refused, replays, the credentials' files, an encrypted link read on one
// thread while another writes it, and the daemon's and the client's
// refusals of a clear link where it may not be used.
#include "platform/sms/tsa_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"
#include "platform/settings/ini_file.h"
#include "platform/sms/remote_tsa.h"
#include "platform/sms/tests/tsa_test_support.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_wire.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;
namespace fs = std::filesystem;

constexpr const char* kAgent = "HOST.QVTSA";

// The mask drops the file type bits, so a directory compares equal to plain 0700. If stat fails,
// the zeroed struct gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Two installations, each with its authority, its client and an agent
// enrolled for kAgent, and a client that shows an agent's certificate.
class LinkTest : public ::testing::Test {
 protected:
  // Both agents get the same name, so a handshake across a_ and b_ can fail only because the
  // authorities differ, not because of the name asked for.
  void SetUp() override {
    a_ = home_.sub("inst-a");
    b_ = home_.sub("inst-b");
    ASSERT_EQ(enrol_agent(kAgent, home_.sub("agent-a"), a_), 0) << link_error_text();
    ASSERT_EQ(enrol_agent(kAgent, home_.sub("agent-b"), b_), 0) << link_error_text();
    // The agent's key and certificate offered as a client's.
    const std::string s = home_.sub("swapped");
    fs::create_directories(s);
    // The authority's certificate is the right one for installation a_, so a refusal of this
    // directory comes from the role of the certificate shown and not from an unknown issuer.
    fs::copy_file(a_ + "/ca.crt", s + "/ca.crt");
    fs::copy_file(home_.sub("agent-a/agent.crt"), s + "/client.crt");
    fs::copy_file(home_.sub("agent-a/agent.key"), s + "/client.key");
  }

  struct Result {
    // Both codes start as failures, so an end that never reaches its first call is not taken for
    // one that passed.
    std::int32_t client = 1, agent = 1;
    std::vector<std::uint8_t> received;  // the agent's first frame
  };
  // A handshake over a socket pair; after it, the client sends one frame.
  Result Handshake(const std::string& client_dir, const std::string& asked,
                   const std::string& agent_dir) {
    Result r;
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::unique_ptr<LinkContext> server;
    EXPECT_EQ(LinkContext::agent(agent_dir, &server), 0);
    // The two ends of a handshake wait for each other's messages, so connect and accept need a
    // thread each. The client's thread writes only r.client and this one writes the other fields;
    // r is returned after the join.
    std::thread client([&] {
      std::unique_ptr<LinkContext> context;
      if ((r.client = LinkContext::client(client_dir, &context)) == 0) {
        std::unique_ptr<TsaLink> link;
        r.client = context->connect(fds[0], asked, &link);
        if (r.client == 0) r.client = send_frame(*link, {1, 2, 3});
        // A client learns of its own certificate's refusal once it reads.
        std::vector<std::uint8_t> reply;
        if (r.client == 0) r.client = recv_frame(*link, &reply);
      }
      // Wakes an agent still waiting for the client. Without it, a client that gives up early
      // would leave accept to run into its bound of 10 seconds.
      shutdown(fds[0], SHUT_RDWR);
    });
    std::unique_ptr<TsaLink> link;
    r.agent = server->accept(fds[1], 10000, &link);
    if (r.agent == 0) r.agent = recv_frame(*link, &r.received);
    if (r.agent == 0) r.agent = send_frame(*link, {4});
    // Has to come before the join: a client that believes itself connected may be waiting in
    // recv_frame, and this ends its wait when the agent has refused it.
    shutdown(fds[1], SHUT_RDWR);
    client.join();
    // The descriptors are closed only after the join, so the client's thread never uses a number
    // that has been closed or given out again.
    close(fds[0]);
    close(fds[1]);
    return r;
  }

  qv::testing::ScopedHome home_;
  std::string a_, b_;
};

TEST_F(LinkTest, OnlyPeersOfTheSameInstallationInTheirRolesPass) {
  struct Case {
    const char* what;
    std::string client_dir;
    const char* asked;
    std::string agent_dir;
    bool passes;
  } cases[] = {
      {"same installation", a_, kAgent, home_.sub("agent-a"), true},
      {"the name asked in another case", a_, "host.qvtsa", home_.sub("agent-a"), true},
      {"another installation's client", b_, kAgent, home_.sub("agent-a"), false},
      {"another installation's agent", a_, kAgent, home_.sub("agent-b"), false},
      {"an agent enrolled for another name", a_, "OTHER.QVTSA", home_.sub("agent-a"), false},
      {"an agent's certificate shown as a client's", home_.sub("swapped"), kAgent,
       home_.sub("agent-a"), false},
  };
  for (const Case& c : cases) {
    Result r = Handshake(c.client_dir, c.asked, c.agent_dir);
    if (c.passes) {
      EXPECT_EQ(r.client, 0) << c.what;
      EXPECT_EQ(r.agent, 0) << c.what;
      EXPECT_EQ(r.received, (std::vector<std::uint8_t>{1, 2, 3})) << c.what;
    } else {
      // Both ends have to fail, whichever of them finds the fault: a client that refuses the agent
      // must not leave the agent with a usable link, nor the other way round.
      EXPECT_NE(r.client, 0) << c.what;
      EXPECT_NE(r.agent, 0) << c.what;
      EXPECT_TRUE(r.received.empty()) << c.what << ": nothing of the peer is read";
    }
  }
}

// Shuts the sockets down once the bound has passed before the test is
// done, so that a link that hangs fails its test instead.
class Watchdog {
 public:
  // The thread sleeps on the condition variable until the destructor sets done_ or the bound
  // passes. The predicate is checked before the first wait too, so a test that ends at once is not
  // missed. Shutting the sockets down makes blocked reads and writes return, which lets the test
  // join its threads and report the failure.
  Watchdog(std::vector<int> fds, std::chrono::seconds bound)
      : thread_([this, fds, bound] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
          fired_ = true;
          for (int fd : fds) shutdown(fd, SHUT_RDWR);
        }) {}
  // Waits for the thread, so no shutdown can come after it. A watchdog declared after the object
  // that owns the descriptors is destroyed before it, and so cannot shut down a number that was
  // closed and reused.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
  // Declared last because members are initialised in order of declaration: the mutex, the
  // condition variable and the flags must exist before the thread that uses them starts.
  std::thread thread_;
};

// An encrypted link of installation a_ between both ends of a socket pair.
struct EncryptedPair {
  // Connects on a second thread while this one accepts, as neither can finish alone. Fatal
  // assertions cannot be used in a constructor, so a failure leaves a or b null and each test
  // asserts on both before it goes on.
  EncryptedPair(const std::string& client_dir, const std::string& agent_dir) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::unique_ptr<LinkContext> server, client;
    EXPECT_EQ(LinkContext::agent(agent_dir, &server), 0);
    EXPECT_EQ(LinkContext::client(client_dir, &client), 0);
    if (!server || !client) return;
    std::int32_t connected = 1;
    std::thread t([&] { connected = client->connect(fds[0], kAgent, &a); });
    EXPECT_EQ(server->accept(fds[1], 10000, &b), 0);
    t.join();
    EXPECT_EQ(connected, 0);
  }
  // The links go before their descriptors, so that whatever a link still does with its socket as
  // it is destroyed meets an open one.
  ~EncryptedPair() {
    a.reset();
    b.reset();
    for (int fd : fds) close(fd);
  }
  int fds[2] = {-1, -1};
  std::unique_ptr<TsaLink> a, b;  // the client's and the agent's end
};

// Frame i of side s: its size from sizes, bytes that tell its place.
std::vector<std::uint8_t> frame_of(int s, std::size_t i, const std::vector<std::size_t>& sizes) {
  // Sizes are used in turn, and bytes count up from a start that depends on frame and side. With
  // the sizes {1, 37, 200, 4096}, frame 9 of side 1 takes sizes[9 % 4], 37 bytes, and begins with
  // (9 * 31 + 0 + 1) mod 256 = 24. A lost, swapped or echoed frame therefore differs from the
  // expected one.
  std::vector<std::uint8_t> f(sizes[i % sizes.size()]);
  for (std::size_t j = 0; j < f.size(); ++j) f[j] = static_cast<std::uint8_t>(i * 31 + j + s);
  return f;
}

TEST_F(LinkTest, AnEncryptedLinkIsReadOnOneThreadWhileAnotherWritesIt) {
  // Both ends write and read at once, more than the sockets hold: a side
  // that held its session while waiting for the socket would never let
  // its reader take what the peer's writer waits to send.
  struct Case {
    const char* what;
    // Sent by each side. In the first case 20000 frames are 5000 rounds of 1 + 37 + 200 + 4096 =
    // 4334 bytes, about 21.7 MB in each direction.
    std::size_t frames;
    std::vector<std::size_t> sizes;
    bool later;  // written later, sent by the link when it must
  } cases[] = {
      {"many small frames written later", 20000, {1, 37, 200, 4096}, true},
      {"large frames sent at once", 24, {kMaxFrame, kMaxFrame - 1, 300000}, false},
      {"large and small frames mixed", 400, {kMaxFrame / 2, 5, 70000, 64}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncryptedPair pair(a_, home_.sub("agent-a"));
    ASSERT_TRUE(pair.a && pair.b);
    Watchdog watchdog({pair.fds[0], pair.fds[1]}, std::chrono::seconds(60));
    std::vector<std::thread> threads;
    std::int32_t sent[2] = {1, 1}, received[2] = {1, 1};
    std::size_t wrong[2] = {0, 0};
    TsaLink* links[2] = {pair.a.get(), pair.b.get()};
    for (int s = 0; s < 2; ++s) {
      TsaLink& link = *links[s];
      // A link normally sends what was written later before it waits to receive. Here the writing
      // thread does the sending, so the reader is told to leave that alone. It is set before
      // either thread starts, so both find it in place.
      link.read_without_flush();
      // s is captured by value because the loop changes it while the threads run. The captured
      // link refers to the TsaLink owned by pair, which lives until after the joins.
      threads.emplace_back([&, s] {
        std::int32_t code = 0;
        for (std::size_t i = 0; i < c.frames && code == 0; ++i) {
          const std::vector<std::uint8_t> f = frame_of(s, i, c.sizes);
          code = c.later ? send_frame_later(link, f) : send_frame(link, f);
        }
        // The last frames may still be held in the link when the loop ends. Without this flush the
        // peer's reader would wait for them in vain.
        sent[s] = code == 0 && link.flush() ? 0 : kTsaErrUnreachable;
      });
      threads.emplace_back([&, s] {
        std::vector<std::uint8_t> got;
        std::int32_t code = 0;
        for (std::size_t i = 0; i < c.frames && code == 0; ++i) {
          code = recv_frame(link, &got);
          // What arrives here was written by the other side, hence 1 - s. Differences are counted
          // and checked once after the joins, so a broken run does not report thousands of
          // failures.
          if (code == 0 && got != frame_of(1 - s, i, c.sizes)) ++wrong[s];
        }
        received[s] = code;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(watchdog.fired()) << "the link hung";
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(sent[s], 0) << s;
      EXPECT_EQ(received[s], 0) << s;
      EXPECT_EQ(wrong[s], 0u) << s;
    }
    // The session ends politely: each end hears the other's close.
    pair.a->close_notify();
    std::vector<std::uint8_t> after;
    // The close ends only one direction: after this end has heard it, it can still send its own
    // close the other way, which the last check receives.
    EXPECT_EQ(recv_frame(*pair.b, &after), kTsaErrUnreachable);
    pair.b->close_notify();
    EXPECT_EQ(recv_frame(*pair.a, &after), kTsaErrUnreachable);
  }
}

TEST_F(LinkTest, APeerThatEndsMidFrameEndsBothThreadsOfTheLink) {
  // The peer sends half a frame, then ends: politely or by dropping the
  // connection. The reading thread fails, and so does the writing one,
  // however full the socket is.
  for (const bool polite : {true, false}) {
    SCOPED_TRACE(polite ? "close_notify" : "dropped");
    EncryptedPair pair(a_, home_.sub("agent-a"));
    ASSERT_TRUE(pair.a && pair.b);
    Watchdog watchdog({pair.fds[0], pair.fds[1]}, std::chrono::seconds(60));
    TsaLink& link = *pair.b;
    link.read_without_flush();
    // Zero means success here, so the later check for kTsaErrUnreachable fails unless the reader
    // really saw the link end.
    std::int32_t received = 0;
    std::vector<std::uint8_t> got;
    std::thread reader([&] { received = recv_frame(link, &got); });
    bool write_failed = false;
    // Nobody reads at the client's end, so the sockets fill up and the writer blocks inside
    // send_frame. It must be released by the peer's end, not by room in the socket. The flag is
    // read by the test only after the join.
    std::thread writer([&] {
      const std::vector<std::uint8_t> big(kMaxFrame, 1);
      // Bounded: far more than the sockets hold.
      for (int i = 0; i < 4000 && !write_failed; ++i) write_failed = send_frame(link, big) != 0;
    });
    // The 4 bytes in front give the frame's length in little-endian order. They announce 1000
    // bytes and only 500 follow, so the reader has a valid start and is waiting for the other 500
    // when the peer ends.
    std::uint8_t half[4 + 500] = {};
    qv::put_le32(half, 1000);
    ASSERT_TRUE(pair.a->write_all(half, sizeof half));
    if (polite) pair.a->close_notify();
    // Follows close_notify, which still needs an open socket to be sent. It ends the reader's wait
    // and the writer's blocked send alike, in the polite case as in the dropped one.
    shutdown(pair.fds[0], SHUT_RDWR);
    reader.join();
    writer.join();
    EXPECT_FALSE(watchdog.fired()) << "the link hung";
    EXPECT_EQ(received, kTsaErrUnreachable);
    EXPECT_TRUE(write_failed);
  }
}

TEST_F(LinkTest, AHandshakeIsGivenUpAtItsBoundHoweverItsPeerTrickles) {
  // A peer that starts a record of 16 KiB and then sends a byte every
  // 20 ms, each well within the bound, until the agent gives up: only a
  // bound on the whole handshake ends it (the record would take minutes).
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Watchdog watchdog({fds[0], fds[1]}, std::chrono::seconds(60));
  std::mutex mutex;
  std::condition_variable cv;
  bool given_up = false;
  std::thread peer([&] {
    // A TLS record header: handshake type 0x16, version bytes 0x03 0x01, length 0x4000 = 16384,
    // then the first byte of the body. The 16383 bytes still owed would take about 328 seconds at
    // 20 ms each.
    const std::uint8_t start[] = {0x16, 0x03, 0x01, 0x40, 0x00, 0x01};
    if (write(fds[0], start, sizeof start) != static_cast<ssize_t>(sizeof start)) return;
    std::unique_lock<std::mutex> lock(mutex);
    // Serves as a pause that can be cut short: it returns false after 20 ms, which sends one more
    // byte, and true as soon as given_up is set.
    while (!cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return given_up; })) {
      const std::uint8_t b = 0;
      if (write(fds[0], &b, 1) != 1) return;
    }
  });
  std::unique_ptr<LinkContext> server;
  ASSERT_EQ(LinkContext::agent(home_.sub("agent-a"), &server), 0);
  std::unique_ptr<TsaLink> link;
  // In 300 ms some 15 bytes trickle in. A bound that began anew with each byte would not run out
  // here, and the watchdog would have to end the test.
  EXPECT_EQ(server->accept(fds[1], 300, &link), kTsaErrLinkRefused);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the change cannot fall between the peer's check of the flag and its
    // wait.
    given_up = true;
  }
  cv.notify_all();
  peer.join();
  EXPECT_FALSE(watchdog.fired()) << "the handshake was not given up";
  EXPECT_FALSE(link);
  close(fds[0]);
  close(fds[1]);
}

// Records what is sent on one descriptor.
class RecordingOps : public qv::net::SocketOps {
 public:
  explicit RecordingOps(int fd) : fd_(fd) {}
  // Passes the call on first and records only the n bytes the socket took. Recording all of len
  // would store the rest twice when the caller sends it again after a short send. The descriptor
  // is compared because the agent's end, in the same process, sends through these operations too.
  ssize_t send(int fd, const void* data, std::size_t len, int flags) override {
    ssize_t n = qv::net::SocketOps::send(fd, data, len, flags);
    if (fd == fd_ && n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* p = static_cast<const std::uint8_t*>(data);
      bytes_.insert(bytes_.end(), p, p + n);
    }
    return n;
  }
  // Returns a copy made under the lock, so the caller can use it while other threads go on
  // sending.
  std::vector<std::uint8_t> bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(LinkTest, AClientsRecordedBytesReplayedAreRefused) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  RecordingOps recorder(fds[0]);
  // Replaces the socket operations for the whole process. The former ones are put back after the
  // client's thread has been joined and before recorder goes out of scope.
  qv::net::SocketOps* old = qv::net::set_socket_ops(&recorder);
  std::unique_ptr<LinkContext> server, client;
  ASSERT_EQ(LinkContext::agent(home_.sub("agent-a"), &server), 0);
  ASSERT_EQ(LinkContext::client(a_, &client), 0);
  std::int32_t sent = 1;
  std::thread t([&] {
    std::unique_ptr<TsaLink> link;
    sent = client->connect(fds[0], kAgent, &link);
    if (sent == 0) sent = send_frame(*link, {9, 9, 9, 9});
    // Held until the agent has read the frame.
    std::vector<std::uint8_t> ack;
    if (sent == 0) sent = recv_frame(*link, &ack);
  });
  std::unique_ptr<TsaLink> link;
  ASSERT_EQ(server->accept(fds[1], 10000, &link), 0);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(recv_frame(*link, &got), 0);
  // The client's thread waits for this frame as its acknowledgement, so it must be sent before the
  // join.
  ASSERT_EQ(send_frame(*link, {0}), 0);
  t.join();
  qv::net::set_socket_ops(old);
  ASSERT_EQ(sent, 0);
  link.reset();
  close(fds[0]);
  close(fds[1]);

  // The same bytes again, to a fresh connection of the agent.
  const std::vector<std::uint8_t> replay = recorder.bytes();
  // An empty recording would be refused as well and prove nothing. The size shows that a handshake
  // was really captured.
  ASSERT_GT(replay.size(), 100u);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread attacker([&] {
    ASSERT_EQ(write(fds[0], replay.data(), replay.size()), static_cast<ssize_t>(replay.size()));
    // Tells the agent that no more bytes will come, so it need not wait for them until its bound
    // of 10 seconds.
    shutdown(fds[0], SHUT_WR);
  });
  std::unique_ptr<TsaLink> replayed;
  // The context is the one that accepted the recorded handshake, so the refusal holds for an agent
  // that already knows this client. A TLS server puts fresh random data into each handshake, and
  // the recorded answers belong to the earlier one.
  EXPECT_EQ(server->accept(fds[1], 10000, &replayed), kTsaErrLinkRefused);
  attacker.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LinkTest, AClearPeerIsRefusedBeforeItsFrameIsRead) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::unique_ptr<LinkContext> server;
  ASSERT_EQ(LinkContext::agent(home_.sub("agent-a"), &server), 0);
  std::thread clear([&] {
    // A link built straight from a descriptor, without a LinkContext, is a clear one. The hello it
    // sends is a well-formed frame, so it is refused for coming without TLS and not for its
    // content.
    TsaLink link(fds[0]);
    WireWriter hello;
    hello.u16(static_cast<std::uint16_t>(TsaOp::kHello)).text(kAgent);
    EXPECT_EQ(send_frame(link, hello.bytes()), 0);
    std::vector<std::uint8_t> reply;
    EXPECT_NE(recv_frame(link, &reply), 0) << "no frame comes back";
  });
  std::unique_ptr<TsaLink> link;
  EXPECT_EQ(server->accept(fds[1], 10000, &link), kTsaErrLinkRefused);
  // Ends the clear peer's wait for a reply, without which the join could block.
  shutdown(fds[1], SHUT_RDWR);
  clear.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LinkTest, KeysAreTheOwnersAloneAndAKeyOthersCanReadIsRefused) {
  EXPECT_EQ(mode_of(a_), 0700u);
  EXPECT_EQ(mode_of(a_ + "/ca.key"), 0600u);
  EXPECT_EQ(mode_of(a_ + "/client.key"), 0600u);
  EXPECT_EQ(mode_of(home_.sub("agent-a")), 0700u);
  EXPECT_EQ(mode_of(home_.sub("agent-a/agent.key")), 0600u);
  EXPECT_EQ(mode_of(home_.sub("agent-a/agent.crt")), 0644u);
  EXPECT_FALSE(fs::exists(home_.sub("agent-a/ca.key"))) << "the authority's key stays home";

  // Read permission for the group is enough to have the key refused, although others still have
  // none.
  chmod(home_.sub("agent-a/agent.key").c_str(), 0640);
  std::unique_ptr<LinkContext> context;
  EXPECT_EQ(LinkContext::agent(home_.sub("agent-a"), &context), kTsaErrConfig);
  // Enrolling another agent needs the authority's key to sign with, so a key that others can read
  // stops enrolment too and not just the start of an agent.
  chmod((a_ + "/ca.key").c_str(), 0644);
  EXPECT_EQ(enrol_agent("SECOND.QVTSA", home_.sub("agent-c"), a_), kTsaErrConfig);
}

TEST_F(LinkTest, EnrollingAgainKeepsTheAuthorityAndGivesANewKey) {
  // Gives the whole content of a file as a string, so that certificates and keys can be compared
  // byte for byte before and after.
  const auto text = [](const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string ca = text(a_ + "/ca.crt"), key = text(home_.sub("agent-a/agent.key"));
  ASSERT_EQ(enrol_agent(kAgent, home_.sub("agent-a"), a_), 0);
  EXPECT_EQ(text(a_ + "/ca.crt"), ca);
  EXPECT_EQ(text(home_.sub("agent-a/ca.crt")), ca);
  EXPECT_NE(text(home_.sub("agent-a/agent.key")), key);
  // The new key must also work: a client using a_ still accepts the agent after it was enrolled
  // again.
  EXPECT_EQ(Handshake(a_, kAgent, home_.sub("agent-a")).agent, 0);
}

// Two clear links over a connected pair of sockets, each read bounded.
struct ClearPair {
  ClearPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A receive that gets nothing fails after 30 seconds, so a frame that was never sent fails the
    // test instead of hanging it.
    const timeval bound{30, 0};
    for (int fd : fds) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    a = std::make_unique<TsaLink>(fds[0]);
    b = std::make_unique<TsaLink>(fds[1]);
  }
  ~ClearPair() {
    a.reset();
    b.reset();
    for (int fd : fds) close(fd);
  }
  // With a timeout of 0, poll only looks and does not wait, so the test can see that nothing has
  // been sent yet without blocking or consuming anything.
  bool waiting_at_b() {
    pollfd p{fds[1], POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int fds[2] = {-1, -1};
  std::unique_ptr<TsaLink> a, b;
};

TEST(ClearLink, FramesWrittenLaterGoInOrderAtTheLatestBeforeTheLinkWaits) {
  ClearPair pair;
  const std::vector<std::vector<std::uint8_t>> frames = {{1}, {2, 2}, {3, 3, 3}};
  ASSERT_EQ(send_frame_later(*pair.a, frames[0]), 0);
  ASSERT_EQ(send_frame_later(*pair.a, frames[1]), 0);
  EXPECT_FALSE(pair.waiting_at_b()) << "nothing is sent before it must be";
  // A frame sent at once goes after those.
  ASSERT_EQ(send_frame(*pair.a, frames[2]), 0);
  for (const auto& want : frames) {
    std::vector<std::uint8_t> got;
    ASSERT_EQ(recv_frame(*pair.b, &got), 0);
    EXPECT_EQ(got, want);
  }
  // A side that waits for its peer's answer first sends what it wrote
  // later: the peer answers it.
  std::thread peer([&pair] {
    std::vector<std::uint8_t> got;
    if (recv_frame(*pair.a, &got) != 0) return;
    got.push_back(5);
    EXPECT_EQ(send_frame(*pair.a, got), 0);
  });
  // The frame is still held in b when recv_frame is called. If receiving did not send it first,
  // the peer would wait for the 4 and this side for the answer, until both reads ran into their
  // bound.
  ASSERT_EQ(send_frame_later(*pair.b, {4}), 0);
  std::vector<std::uint8_t> answer;
  EXPECT_EQ(recv_frame(*pair.b, &answer), 0);
  peer.join();
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{4, 5}));
  // Past the limit the bytes go at once.
  const std::vector<std::uint8_t> big(TsaLink::kOutLimit, 7);
  ASSERT_EQ(send_frame_later(*pair.a, big), 0);
  EXPECT_TRUE(pair.waiting_at_b());
  std::vector<std::uint8_t> got;
  ASSERT_EQ(recv_frame(*pair.b, &got), 0);
  EXPECT_EQ(got, big);
}

TEST(LinkNames, AgentNamesThatMayStandInACertificate) {
  qv::testing::ScopedHome home;
  for (const char* good : {"HOST.QVTSA", "a-b_c.d1", "X.Y.Z"})
    EXPECT_EQ(enrol_agent(good, home.sub("out"), home.sub("ca")), 0) << good;
  // Besides names without two proper parts, the list has characters with a meaning of their own
  // elsewhere: a comma and colon could add a second entry to a certificate's list of names, and a
  // slash could leave the directory.
  for (const char* bad :
       {"", "HOST", ".HOST", "HOST.", "HO ST.X", "A,DNS:evil.X", "x..y", "A/B.C", "ÄRGER.QVTSA"})
    EXPECT_EQ(enrol_agent(bad, home.sub("out"), home.sub("ca")), kTsaErrBadArgument) << bad;
  // 97 letters and ".QV" make 100 characters, all of them allowed and with a dot in place, so only
  // the length can be the reason.
  EXPECT_EQ(enrol_agent(std::string(97, 'A') + ".QV", home.sub("out"), home.sub("ca")),
            kTsaErrBadArgument);
}

TEST(LinkAddresses, LoopbackAndListenLists) {
  for (const char* a : {"127.0.0.1", "127.1.2.3"}) EXPECT_TRUE(is_loopback_address(a)) << a;
  for (const char* a : {"10.0.0.1", "0.0.0.0", "128.0.0.1", "localhost", ""})
    EXPECT_FALSE(is_loopback_address(a)) << a;
  // Entries may be separated by a comma, a space or both, and keep their order. One bad entry
  // fails the whole list, even after a good one.
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> addresses;
  } cases[] = {
      {"127.0.0.1", true, {"127.0.0.1"}},
      {"10.1.0.2, 127.0.0.1", true, {"10.1.0.2", "127.0.0.1"}},
      {"10.1.0.2 127.0.0.1", true, {"10.1.0.2", "127.0.0.1"}},
      {"", false, {}},
      {"host.example", false, {}},
      {"10.1.0.2,,x", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    EXPECT_EQ(parse_listen_addresses(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.addresses) << c.text;
    }
  }
}

TEST(AgentsSetting, EntriesAndTheirProblems) {
  qv::testing::ScopedHome home;
  fs::create_directories(home.sub("config"));
  std::ofstream(agents_config_path()) << "[FILESRV.QVTSA]\naddress = 192.0.2.10\nport = 7461\n"
                                         "[OTHER.QVTSA]\nmachine = box1\naddress = box1.lan\n"
                                         "port = 80\n"
                                         "[NODOT]\naddress = 192.0.2.11\nport = 1\n"
                                         "[NOPORT.QVTSA]\naddress = 192.0.2.12\n"
                                         "[BIGPORT.QVTSA]\naddress = 192.0.2.12\nport = 70000\n"
                                         "[NOADDRESS.QVTSA]\nport = 5\n";
  std::vector<std::string> problems;
  std::vector<RemoteAgent> agents = load_remote_agents(&problems);
  // Four of the six sections are dropped with one problem each: a name without a dot, a missing
  // port, a port above 65535 and a missing address. They do not keep the other two from loading.
  // Without a machine setting, the part of the name before the dot is used; a given one is put in
  // upper case.
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].name, "FILESRV.QVTSA");
  EXPECT_EQ(agents[0].machine, "FILESRV");
  EXPECT_EQ(agents[0].host, "192.0.2.10");
  EXPECT_EQ(agents[0].port, 7461);
  EXPECT_EQ(agents[1].machine, "BOX1");
  EXPECT_EQ(agents[1].host, "box1.lan");
  EXPECT_EQ(problems.size(), 4u);
}

// The daemon in this process and a client of the same home.
class LinkDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.sub("root"));
    ASSERT_EQ(set_tsa_names(kAgent, "HOST"), 0);
    ASSERT_EQ(set_tsa_resource("HOME", home_.sub("root")), 0);
  }
  // Changes one key of the file that SetUp wrote and keeps the names and the resource in it. It
  // has to run before start(), which is where the daemon takes up the setting.
  void Listen(const std::string& addresses) {
    auto ini = qv::settings::IniFile::load(tsa_config_path());
    ASSERT_TRUE(ini);
    ini->set("daemon", "listen", addresses);
    ASSERT_TRUE(ini->save(tsa_config_path()));
  }
  // Gives the constructor's code if connecting failed, otherwise that of one listing call. The
  // call needs an answer from the agent, so 0 means that frames went both ways.
  std::int32_t Connect(const std::string& host, std::uint16_t port) {
    std::int32_t code = 1;
    RemoteTsa tsa(RemoteAgent{kAgent, host, port, "HOST"}, &code);
    if (code) return code;
    SMNAMENODE* chain = nullptr;
    code = tsa.ListTargetServices("*", &chain);
    while (chain) {
      // The caller owns the chain, names included, and next has to be read before its node is
      // freed. After a failed call the chain is still null and the loop does nothing.
      SMNAMENODE* next = chain->next;
      std::free(chain->name);
      std::free(chain);
      chain = next;
    }
    return code;
  }
  qv::testing::ScopedHome home_;
};

TEST_F(LinkDaemonTest, UnenrolledTheDaemonListensClearOnLoopbackOnly) {
  Listen("0.0.0.0");
  TsaDaemon daemon;
  EXPECT_EQ(daemon.start(), kTsaErrConfig);
  EXPECT_NE(daemon.problem().find("--enrol"), std::string::npos) << daemon.problem();

  TsaDaemon loopback;
  Listen("127.0.0.1");
  ASSERT_EQ(loopback.start(), 0) << loopback.problem();
  EXPECT_FALSE(loopback.encrypted());
  EXPECT_EQ(Connect("127.0.0.1", loopback.port()), 0);
  // A client of an installation with the encrypted link never talks clear.
  ASSERT_EQ(make_link_authority(), 0);
  EXPECT_EQ(Connect("127.0.0.1", loopback.port()), kTsaErrLinkRefused);
}

TEST_F(LinkDaemonTest, EnrolledEveryConnectionIsEncryptedAndNoneFallsBack) {
  ASSERT_EQ(enrol_agent(kAgent, link_dir()), 0);
  Listen("127.0.0.1, 127.0.0.2");
  {
    // The scope stops this daemon before the key is removed, so the next one starts from the files
    // alone.
    TsaDaemon daemon;
    ASSERT_EQ(daemon.start(), 0) << daemon.problem();
    EXPECT_TRUE(daemon.encrypted());
    EXPECT_EQ(Connect("127.0.0.1", daemon.port()), 0);
    EXPECT_EQ(Connect("127.0.0.2", daemon.port()), 0) << "every address listens";
  }
  // Without its key the agent does not start at all: never clear instead.
  fs::remove(link_dir() + "/agent.key");
  TsaDaemon keyless;
  EXPECT_EQ(keyless.start(), kTsaErrConfig);
  EXPECT_NE(keyless.problem().find("agent's certificate"), std::string::npos);
}

// Counts, per thread, the receives and sends of the sockets.
class ThreadCountingOps : public qv::net::SocketOps {
 public:
  // Sends are counted before the call, whatever its result, while receives count only when bytes
  // arrived. A thread that merely saw the connection end is thus not taken for a receiving one.
  ssize_t send(int fd, const void* data, std::size_t len, int flags) override {
    count(&Calls::sends);
    return qv::net::SocketOps::send(fd, data, len, flags);
  }
  ssize_t recv(int fd, void* data, std::size_t len, int flags) override {
    ssize_t n = qv::net::SocketOps::recv(fd, data, len, flags);
    if (n > 0) count(&Calls::receives);
    return n;
  }
  struct Calls {
    std::size_t receives = 0, sends = 0;
  };
  std::map<std::thread::id, Calls> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // The pointer to member picks the counter. A thread seen for the first time gets an entry with
  // both counts at zero from the map's operator[].
  void count(std::size_t Calls::*which) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(calls_[std::this_thread::get_id()].*which);
  }
  std::mutex mutex_;
  std::map<std::thread::id, Calls> calls_;
};

TEST_F(LinkDaemonTest, BulkDataOverTheEncryptedLinkIsReceivedAheadAndEveryFileIsWhole) {
  // Large files (past what makes the agent's side read ahead of its agent)
  // between small ones: a thread of the agent's side only receives (the
  // one reading ahead, while the connection's thread runs the agent and
  // answers); every answer is its own, every file whole.
  using namespace qv::sms::testing;
  ASSERT_EQ(enrol_agent(kAgent, link_dir()), 0);
  ASSERT_EQ(set_tsa_user(kUser, kSecret, true), 0);
  ThreadCountingOps counting;
  qv::net::SocketOps* old = qv::net::set_socket_ops(&counting);
  // Locals are destroyed in reverse order: first the client and the daemon, then this guard, then
  // counting. The counting operations therefore outlive their use, also when an assertion leaves
  // the test early.
  struct Restore {
    qv::net::SocketOps* old;
    ~Restore() { qv::net::set_socket_ops(old); }
  } restore_ops{old};
  TsaDaemon daemon;
  ASSERT_EQ(daemon.start(), 0) << daemon.problem();
  ASSERT_TRUE(daemon.encrypted());
  std::int32_t code = 1;
  RemoteTsa tsa(RemoteAgent{kAgent, "127.0.0.1", daemon.port(), "HOST"}, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(tsa.ConnectToTargetService("HOST", kUser, password_block(kSecret).data()), 0);
  Item large, small;
  // 3 * 1048576 + 7 = 3145735 bytes, byte i being i * 7 mod 256, so a block out of place is likely
  // to show.
  for (std::size_t i = 0; i < (3u << 20) + 7; ++i) large.data.push_back(static_cast<char>(i * 7));
  small.data = "small";
  // Writes one item as a data set, in pieces of chunk bytes with a shorter last one. Writing stops
  // at the first error, but the data set is closed in any case; the first error is returned, or
  // else the result of closing.
  const auto restore = [&tsa](const std::string& name, const Item& item, std::size_t chunk) {
    const std::vector<std::uint8_t> names = fs_name_list({name}, false);
    const std::vector<std::uint8_t> stream = stream_of(item);
    std::uint32_t h = 0;
    std::int32_t c =
        tsa.OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, &h);
    for (std::size_t at = 0; c == 0 && at < stream.size(); at += chunk)
      c = tsa.WriteDataSet(h, static_cast<std::uint32_t>(std::min(chunk, stream.size() - at)),
                           stream.data() + at);
    const std::int32_t closed = tsa.CloseDataSet(&h);
    return c ? c : closed;
  };
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    // Even rounds write in pieces of kMaxWriteChunk and odd ones in pieces of 300000, so reading
    // ahead meets two different frame sizes.
    EXPECT_EQ(restore("large" + n, large, i % 2 ? 300000 : kMaxWriteChunk), 0) << i;
    EXPECT_EQ(restore("small" + n, small, kMaxWriteChunk), 0) << i;
  }
  // The files are compared only after all eight restores, so damage done to an earlier file by a
  // later one would show too.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(read_file(home_.sub("root/large" + n)), large.data) << i;
    EXPECT_EQ(read_file(home_.sub("root/small" + n)), "small") << i;
  }
  // The test's own thread is left out, and the connection's thread both receives and sends. What
  // remains is the thread that reads ahead, and there must be exactly one for all four large
  // files.
  std::size_t receiving_only = 0;
  for (const auto& [thread, c] : counting.calls())
    if (thread != std::this_thread::get_id() && c.receives > 0 && c.sends == 0) ++receiving_only;
  EXPECT_EQ(receiving_only, 1u) << "the agent's side received ahead on a thread of its own";
}

TEST_F(LinkDaemonTest, ARunningClientTakesUpCredentialsMadeAnew) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The second round replaces the credentials the first one used in this same process. A client
    // that went on using those from memory would not be accepted by the new daemon.
    fs::remove_all(link_dir());
    ASSERT_EQ(enrol_agent(kAgent, link_dir()), 0);
    TsaDaemon daemon;
    ASSERT_EQ(daemon.start(), 0) << daemon.problem();
    EXPECT_EQ(Connect("127.0.0.1", daemon.port()), 0);
  }
}

TEST_F(LinkDaemonTest, AnUnconfiguredClientSendsNothingBeyondLoopback) {
  // 192.0.2.1 is a documentation address: a connect there would hang, so
  // the refusal must come before any connect.
  EXPECT_EQ(Connect("192.0.2.1", 9), kTsaErrLinkRefused);
}

}  // namespace
