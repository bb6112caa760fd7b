// Whole transfers: every kind of descriptor, the ends a transfer can meet
// (the end of the data, a full device, a peer gone, a peer that stops), and
// the bound of a timed transfer.
#include "platform/os/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_home.h"

namespace {

using qv::os::pread_all;
using qv::os::pwrite_all;
using qv::os::read_all;
using qv::os::write_all;

struct Pair {
  int read_end = -1, write_end = -1;
  ~Pair() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

Pair make_pair(bool socket) {
  int fds[2];
  Pair p;
  if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC))
    return p;
  p.read_end = fds[0];
  p.write_end = fds[1];
  return p;
}

TEST(FdIo, MovesEveryByteAcrossShortTransfers) {
  // More than a pipe or a socket buffer holds, so the writes come out short.
  std::vector<unsigned char> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  for (bool socket : {false, true}) {
    for (int timeout : {-1, 10000}) {
      SCOPED_TRACE(std::string(socket ? "socket" : "pipe") + ", timeout " +
                   std::to_string(timeout));
      Pair p = make_pair(socket);
      ASSERT_GE(p.read_end, 0);
      std::vector<unsigned char> got(data.size());
      int read_result = -1;
      std::thread reader(
          [&] { read_result = read_all(p.read_end, got.data(), got.size(), timeout); });
      EXPECT_EQ(write_all(p.write_end, data.data(), data.size(), timeout), 0);
      reader.join();
      EXPECT_EQ(read_result, 0);
      EXPECT_EQ(got, data);
    }
  }
}

TEST(FdIo, TheEndsATransferMeets) {
  struct Case {
    const char* what;
    bool socket;
    bool close_writer;  // the writer's end closed after `give` bytes
    std::size_t give, want;
    int timeout;
    int expect;
  } cases[] = {
      {"nothing wanted", false, false, 0, 0, -1, 0},
      {"the end before all", false, true, 3, 8, -1, EPIPE},
      {"the peer's end before all", true, true, 3, 8, -1, EPIPE},
      {"a peer that stops giving", true, false, 3, 8, 50, ETIMEDOUT},
      {"a pipe that stops giving", false, false, 0, 1, 50, ETIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p = make_pair(c.socket);
    ASSERT_GE(p.read_end, 0);
    const std::string bytes(c.give, 'x');
    ASSERT_EQ(write_all(p.write_end, bytes.data(), bytes.size()), 0);
    if (c.close_writer) {
      ::close(p.write_end);
      p.write_end = -1;
    }
    std::vector<char> buf(c.want + 1);
    EXPECT_EQ(read_all(p.read_end, buf.data(), c.want, c.timeout), c.expect);
  }
}

TEST(FdIo, WritesToAGoneOrStoppedReaderFailWithoutASignal) {
  {
    Pair p = make_pair(true);
    ::close(p.read_end);
    p.read_end = -1;
    EXPECT_EQ(write_all(p.write_end, "abc", 3), EPIPE);  // and the process is still here
  }
  {
    // Nobody reads: a bounded write gives up once the buffer is full.
    Pair p = make_pair(true);
    std::vector<char> lots(64 << 20, 'y');
    EXPECT_EQ(write_all(p.write_end, lots.data(), lots.size(), 50), ETIMEDOUT);
  }
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    EXPECT_EQ(write_all(full, "abc", 3), ENOSPC);
    ::close(full);
  }
}

TEST(FdIo, PositionedTransfersKeepTheFileOffset) {
  qv::testing::ScopedHome home;
  const int fd = ::open(home.sub("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite_all(fd, "0123456789", 10, 0), 0);
  ASSERT_EQ(pwrite_all(fd, "ab", 2, 4), 0);
  char got[10] = {};
  EXPECT_EQ(pread_all(fd, got, 10, 0), 0);
  EXPECT_EQ(std::string(got, 10), "0123ab6789");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  EXPECT_EQ(pread_all(fd, got, 4, 8), EPIPE);  // past the end of the file
  EXPECT_EQ(pwrite_all(-1, "x", 1, 0), EBADF);
  ::close(fd);
}

}  // namespace
