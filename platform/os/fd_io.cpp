#include "platform/os/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qv::os {

namespace {

using Clock = std::chrono::steady_clock;

// 0 when fd is ready for events within the rest of the time, else an errno.
int wait_ready(int fd, short events, int timeout_ms, Clock::time_point deadline) {
  if (timeout_ms < 0) return 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
    if (r > 0) return 0;
    if (r == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// One step of a transfer: a socket through send or recv (no SIGPIPE, and
// without blocking when the wait is bounded), anything else through write
// or read.
ssize_t step(int fd, bool out, void* p, std::size_t n, bool bounded, bool* socket) {
  if (*socket) {
    const int flags = bounded ? MSG_DONTWAIT : 0;
    const ssize_t r = out ? ::send(fd, p, n, flags | MSG_NOSIGNAL) : ::recv(fd, p, n, flags);
    if (r >= 0 || errno != ENOTSOCK) return r;
    *socket = false;
  }
  return out ? ::write(fd, p, n) : ::read(fd, p, n);
}

int transfer(int fd, bool out, unsigned char* p, std::size_t n, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  bool socket = true;
  while (n > 0) {
    if (int err = wait_ready(fd, out ? POLLOUT : POLLIN, timeout_ms, deadline)) return err;
    const ssize_t moved = step(fd, out, p, n, timeout_ms >= 0, &socket);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // A descriptor that does not block: wait for it (the bounded wait does
      // so before every step).
      if (timeout_ms < 0) {
        pollfd w{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
        if (::poll(&w, 1, -1) < 0 && errno != EINTR) return errno;
      }
      continue;
    }
    if (moved == 0) return out ? EIO : EPIPE;
    p += moved;
    n -= static_cast<std::size_t>(moved);
  }
  return 0;
}

int transfer_at(int fd, bool out, unsigned char* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t moved = out ? ::pwrite(fd, p, n, static_cast<off_t>(offset))
                              : ::pread(fd, p, n, static_cast<off_t>(offset));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (moved == 0) return out ? EIO : EPIPE;
    p += moved;
    n -= static_cast<std::size_t>(moved);
    offset += static_cast<std::uint64_t>(moved);
  }
  return 0;
}

}  // namespace

int write_all(int fd, const void* data, std::size_t n, int timeout_ms) {
  return transfer(fd, true, static_cast<unsigned char*>(const_cast<void*>(data)), n, timeout_ms);
}

int read_all(int fd, void* data, std::size_t n, int timeout_ms) {
  return transfer(fd, false, static_cast<unsigned char*>(data), n, timeout_ms);
}

int pwrite_all(int fd, const void* data, std::size_t n, std::uint64_t offset) {
  return transfer_at(fd, true, static_cast<unsigned char*>(const_cast<void*>(data)), n, offset);
}

int pread_all(int fd, void* data, std::size_t n, std::uint64_t offset) {
  return transfer_at(fd, false, static_cast<unsigned char*>(data), n, offset);
}

}  // namespace qv::os
