/*
 * Checks the replaceable socket layer, the SPX address form and the network settings. The fault
 * tests wrap the layer in force, install the wrapper for one scope and then call through
 * socket_ops() as ordinary code would, over a local socket pair. The SPX tests encode an address
 * and decode it again, then use the encoded form to connect over loopback. The settings tests
 * change process-wide environment variables, so each one removes or restores what it set.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_codec.h"

#include "platform/net/net_settings.h"
#include "platform/net/socket_ops.h"
#include "platform/net/spx_emulation.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::net::FaultSocketOps;

// Gives each test a connected pair of stream sockets: what is sent on fds_[0] is read from
// fds_[1]. TearDown closes both, so a test that closes one itself must put -1 in its place.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2];
};

// A static object made before the first socket call whose destructor still
// uses the socket layer (a connection closed at the program's exit, as a
// job program's cached agent links are): the system layer is still there.
struct ClosesAtExit {
  // -1 keeps the destructor from closing anything when no socket was made.
  int fd = -1;
  ~ClosesAtExit() {
    if (fd >= 0) (void)qv::net::socket_ops().close(fd);
  }
};

TEST(SocketLayer, TheSystemLayerOutlivesWhatClosesSocketsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made yet
  // late is constructed before the first socket_ops() call, and std::exit destroys statics in
  // reverse order of construction. A layer that was itself destroyed at exit would therefore be
  // gone by the time late closes its descriptor. Exit code 3 tells a socket that could not be made
  // from a failure during the exit.
  EXPECT_EXIT(
      {
        static ClosesAtExit late;
        late.fd = qv::net::socket_ops().socket(AF_UNIX, SOCK_STREAM, 0);
        std::exit(late.fd >= 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SocketPair, FaultLayerCutsSendsAndReads) {
  FaultSocketOps::Faults f;
  f.max_send_chunk = 3;
  f.max_recv_chunk = 2;
  // The wrapper takes the layer in force before it is installed itself. It is declared before the
  // scope object, so it still exists when that scope ends.
  FaultSocketOps faults(qv::net::socket_ops(), f);
  qv::net::ScopedSocketOps use(faults);
  const char msg[] = "abcdefgh";
  // Eight bytes are offered and the cap lets 3 through; the read then asks for 8, finds those 3
  // and gets 2. The counters follow the bytes moved, not the bytes asked for.
  EXPECT_EQ(qv::net::socket_ops().send(fds_[0], msg, 8, 0), 3);
  char buf[8];
  EXPECT_EQ(qv::net::socket_ops().recv(fds_[1], buf, sizeof buf, 0), 2);
  EXPECT_EQ(faults.bytes_sent(), 3u);
  EXPECT_EQ(faults.bytes_received(), 2u);
}

// The limits count bytes over several calls. With 5 allowed, the first send of 8 moves 5 and the
// next fails. Reading stops after 4, and the following call reports the end of the stream although
// a fifth byte is still waiting.
TEST_F(SocketPair, FaultLayerFailsAfterAByteCount) {
  FaultSocketOps::Faults f;
  f.fail_send_after = 5;
  f.send_errno = ECONNRESET;
  f.fail_recv_after = 4;
  FaultSocketOps faults(qv::net::socket_ops(), f);
  qv::net::ScopedSocketOps use(faults);
  const char msg[] = "abcdefgh";
  EXPECT_EQ(qv::net::socket_ops().send(fds_[0], msg, 8, 0), 5);
  // Cleared so that the value checked below can only come from the failing send.
  errno = 0;
  EXPECT_EQ(qv::net::socket_ops().send(fds_[0], msg, 8, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  char buf[8];
  EXPECT_EQ(qv::net::socket_ops().recv(fds_[1], buf, sizeof buf, 0), 4);
  EXPECT_EQ(qv::net::socket_ops().recv(fds_[1], buf, sizeof buf, 0), 0) << "end of stream";
}

TEST_F(SocketPair, SendToAClosedPeerIsAnErrorNotASignal) {
  close(fds_[1]);
  // TearDown's close(-1) merely fails; closing the old number again could hit a descriptor opened
  // in the meantime.
  fds_[1] = -1;
  const char msg[] = "x";
  errno = 0;
  // The flags are 0, so the layer itself has to suppress SIGPIPE, whose default action would end
  // the test process.
  EXPECT_EQ(qv::net::socket_ops().send(fds_[0], msg, 1, 0), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SpxAddress, EncodesTheSystemsForm) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(0x1234);
  std::uint8_t b[16];
  qv::net::spx_encode(b, in);
  // The family 6 is stored low byte first, the port 0x1234 high byte first. All 16 bytes are
  // compared and b starts unset, so the encoder must write the trailing zeros too.
  const std::uint8_t want[16] = {6, 0, 0x7f, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x12, 0x34, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 16), std::vector<std::uint8_t>(want, want + 16));
  sockaddr_in back{};
  ASSERT_TRUE(qv::net::spx_decode(b, &back));
  EXPECT_EQ(back.sin_port, in.sin_port);
  EXPECT_EQ(back.sin_addr.s_addr, in.sin_addr.s_addr);
  b[0] = 2;
  EXPECT_FALSE(qv::net::spx_decode(b, &back)) << "family 2 is no IPX address";
}

TEST(SpxAddress, ConnectsOverLoopback) {
  int l = qv::net::spx_socket();
  ASSERT_GE(l, 0);
  ASSERT_EQ(qv::net::spx_bind_any(l), 0);
  ASSERT_EQ(listen(l, 1), 0);
  std::uint8_t own[16];
  // len goes in as 0 and the family is still expected in own, so it is not taken as the buffer's
  // capacity, as the system's getsockname would take it.
  socklen_t len = 0;
  ASSERT_EQ(qv::net::spx_getsockname(l, own, &len), 0);
  EXPECT_EQ(qv::get_le16(own), 6);
  int c = qv::net::spx_socket();
  // One thread can play both sides because the kernel completes a connection to a listening socket
  // before accept is called.
  ASSERT_EQ(qv::net::spx_connect(c, own), 0);
  std::uint8_t peer[16];
  int a = qv::net::spx_accept(l, peer, &len);
  ASSERT_GE(a, 0);
  EXPECT_EQ(qv::get_le16(peer), 6);
  close(a);
  close(c);
  close(l);
}

TEST(NetSettings, ProtocolListFromEnvironmentOrFile) {
  qv::testing::ScopedHome home;
  unsetenv("QUORVANDEL_NET_PROTOCOLS");
  EXPECT_EQ(qv::net::installed_protocols(), std::vector<std::string>{"TCP/IP"});
  std::filesystem::create_directories(home.sub("config"));
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the settings are read.
  std::ofstream(home.sub("config/net.conf"))
      << "# test\nprotocols = SPX II, TCP/IP\nbind=127.0.0.1\n";
  EXPECT_EQ(qv::net::installed_protocols(), (std::vector<std::string>{"SPX II", "TCP/IP"}));
  in_addr bind{};
  ASSERT_TRUE(qv::net::listen_address(&bind));
  EXPECT_EQ(bind.s_addr, htonl(INADDR_LOOPBACK));
  // The variable takes precedence over the file written above, and the list keeps its order and
  // its duplicate.
  setenv("QUORVANDEL_NET_PROTOCOLS", "TCP/IP,SPX II,TCP/IP", 1);
  EXPECT_EQ(qv::net::installed_protocols(),
            (std::vector<std::string>{"TCP/IP", "SPX II", "TCP/IP"}));
  unsetenv("QUORVANDEL_NET_PROTOCOLS");
}

TEST(NetSettings, ABindValueThatIsNoAddressIsRefused) {
  qv::testing::ScopedHome home;
  const char* saved = std::getenv("QUORVANDEL_NET_BIND");
  // Copied because setenv may invalidate the string getenv returned; afterwards saved serves only
  // as a flag.
  const std::string keep = saved ? saved : "";
  for (const char* bad : {"localhost", "127.0.0.256", "10.0.0", " 127.0.0.1x"}) {
    setenv("QUORVANDEL_NET_BIND", bad, 1);
    in_addr a{};
    // A marker value: a refused setting must leave the caller's address as it was.
    a.s_addr = 0x01020304;
    EXPECT_FALSE(qv::net::listen_address(&a)) << bad;
    EXPECT_EQ(a.s_addr, 0x01020304u) << bad;
  }
  unsetenv("QUORVANDEL_NET_BIND");
  in_addr any{};
  ASSERT_TRUE(qv::net::listen_address(&any));
  EXPECT_EQ(any.s_addr, htonl(INADDR_ANY));
  if (saved) setenv("QUORVANDEL_NET_BIND", keep.c_str(), 1);
}

TEST(NetSettings, OwnComputerNameResolvesToLoopback) {
  std::string name = qv::net::computer_name();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z');
  in_addr a{};
  ASSERT_TRUE(qv::net::resolve_host(name, &a));
  EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(qv::net::resolve_host("", &a));
}

}  // namespace
