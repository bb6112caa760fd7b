/*
 * Runs both ends of a named pipe inside one process, each test under a temporary home of its own.
 * Most tests open a server, connect by name and look at the descriptor or errno that comes back;
 * the credential rule is tested on made-up peers without any socket. One test needs a second
 * thread, because its accept has no time limit and only close() ends it.
 */
#include "platform/os/local_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/testing/blocked_thread.h"
#include "platform/testing/scoped_home.h"

namespace {

TEST(LocalPipe, AWriterReachesTheServerWithItsCredentials) {
  qv::testing::ScopedHome home;
  qv::os::PipeServer server;
  ASSERT_EQ(server.open("TestPipe", 0660), 0);
  struct stat st;
  ASSERT_EQ(::stat(qv::os::pipe_path("TestPipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  int writer = qv::os::pipe_connect("TestPipe");
  ASSERT_GE(writer, 0);
  // Connecting and writing need no accept yet: the connection waits in the server's queue and its
  // three bytes in the socket buffer, even after the writer has closed.
  ASSERT_EQ(qv::os::write_all(writer, "abc", 3, 1000), 0);
  ::close(writer);
  qv::os::PeerCredentials peer;
  int fd = server.accept(1000, &peer);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_TRUE(qv::os::pipe_peer_allowed(peer));
  char buffer[4] = {};
  EXPECT_EQ(qv::os::read_all(fd, buffer, 3, 1000), 0);
  EXPECT_STREQ(buffer, "abc");
  // The three bytes are used up and the writer is gone, so a fourth meets the end of the stream.
  EXPECT_EQ(qv::os::read_all(fd, buffer, 1, 1000), EPIPE);
  ::close(fd);
}

TEST(LocalPipe, StrangersAreRefused) {
  // Neither id matches this process; the second peer differs only in having its group, and that
  // alone lets it in.
  qv::os::PeerCredentials stranger{1, ::geteuid() + 1000, ::getegid() + 1000};
  EXPECT_FALSE(qv::os::pipe_peer_allowed(stranger));
  qv::os::PeerCredentials group_member{1, ::geteuid() + 1000, ::getegid()};
  EXPECT_TRUE(qv::os::pipe_peer_allowed(group_member));
}

TEST(LocalPipe, ARootDirectoryOfAnyLengthWorks) {
  qv::testing::ScopedHome home;
  std::string deep = home.sub(std::string(150, 'd') + "/" + std::string(150, 'e'));
  std::filesystem::create_directories(deep);
  setenv("QUORVANDEL_HOME", deep.c_str(), 1);
  // The two directory names alone take 300 characters, far more than sun_path holds, so the path
  // cannot be passed in a plain socket address.
  ASSERT_GT(qv::os::pipe_path("P").size(), sizeof(sockaddr_un{}.sun_path));
  qv::os::PipeServer server;
  ASSERT_EQ(server.open("P", 0600), 0);
  int writer = qv::os::pipe_connect("P");
  ASSERT_GE(writer, 0);
  int fd = server.accept(1000, nullptr);
  EXPECT_GE(fd, 0);
  ::close(fd);
  ::close(writer);
}

TEST(LocalPipe, ALiveServerKeepsItsPipeAndADeadOnesFileIsTakenOver) {
  qv::testing::ScopedHome home;
  qv::os::PipeServer first;
  ASSERT_EQ(first.open("Shared", 0600), 0);
  qv::os::PipeServer second;
  EXPECT_EQ(second.open("Shared", 0600), EADDRINUSE);

  // A socket file nobody listens on any more, as a killed server leaves it.
  first.close();
  // Closing a bound socket does not remove its file. The first server has to be closed beforehand,
  // as bind fails on a path that exists.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = qv::os::pipe_path("Shared");
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  EXPECT_EQ(qv::os::pipe_connect("Shared"), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(second.open("Shared", 0600), 0);
}

TEST(LocalPipe, CloseWakesAWaitingAccept) {
  qv::testing::ScopedHome home;
  qv::os::PipeServer server;
  ASSERT_EQ(server.open("Waiting", 0600), 0);
  // Taken here because accept runs on this thread; inside the lambda it would name the closer
  // instead.
  const pid_t waiter = qv::testing::this_thread_id();
  std::thread closer([&] {
    // Closes once the accept below waits for a connection.
    EXPECT_TRUE(qv::testing::wait_until_blocked(waiter, qv::testing::descriptor_waits(),
                                                std::chrono::seconds(10)));
    server.close();
  });
  EXPECT_EQ(server.accept(-1, nullptr), -1);
  EXPECT_EQ(errno, ECANCELED);
  closer.join();
  EXPECT_EQ(qv::os::pipe_connect("Waiting"), -1);
}

TEST(LocalPipe, NamesThatWouldLeaveThePipeDirectoryAreRefused) {
  qv::testing::ScopedHome home;
  qv::os::PipeServer server;
  // The first three name no entry of their own in the directory; the others contain a slash.
  for (const char* name : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_EQ(server.open(name, 0600), EINVAL) << name;
    EXPECT_EQ(qv::os::pipe_connect(name), -1) << name;
  }
}

}  // namespace
