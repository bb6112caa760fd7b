/*
 * Connects processes of one machine by name, over Unix stream sockets kept in a directory below
 * the runtime directory. PipeServer::open() binds and listens, accept() waits on the socket and a
 * wake pipe together, and close() uses that pipe to end the wait from another thread.
 * pipe_connect() builds its address the same way as the server. accept() reports the peer's
 * credentials without judging them; pipe_peer_allowed() is a separate check for the caller.
 */
#include "platform/os/local_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/home.h"

namespace qv::os {
namespace {

std::string pipe_dir() { return runtime_dir() + "/pipe"; }

// A socket address for dir/name. Where the whole path does not fit, the
// directory is opened and reached through /proc/self/fd; *dir_fd then holds
// that descriptor, which the caller closes after bind or connect.
bool make_address(const std::string& dir, const std::string& name, sockaddr_un* addr, int* dir_fd) {
  *dir_fd = -1;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string full = dir + "/" + name;
  // The terminating null needs room too: with Linux's 108-byte sun_path, a path of 107 characters
  // still fits.
  if (full.size() >= sizeof addr->sun_path) {
    *dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0) return false;
    full = "/proc/self/fd/" + std::to_string(*dir_fd) + "/" + name;
    if (full.size() >= sizeof addr->sun_path) {
      ::close(*dir_fd);
      *dir_fd = -1;
      // Set after the close, which could otherwise overwrite it.
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr->sun_path, full.c_str(), full.size() + 1);
  return true;
}

// Keeps a name to a single entry of the pipe directory: no slash, and neither "." nor "..".
bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name.find('/') == std::string::npos && name != "." &&
         name != "..";
}

int connect_at(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  int dir_fd;
  if (!make_address(dir, name, &addr, &dir_fd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    if (dir_fd >= 0) ::close(dir_fd);
    errno = err;
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved before the closes below, because PipeServer::open() decides by this errno whether a
  // socket file is dead.
  int err = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  if (rc != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Never negative, since poll takes a negative timeout as no limit; a deadline already passed gives
// 0, one last look without waiting.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string pipe_path(const std::string& name) { return pipe_dir() + "/" + name; }

// Allows the same effective user, root, or a peer whose group is this process's effective group.
bool pipe_peer_allowed(const PeerCredentials& peer) {
  return peer.uid == ::geteuid() || peer.uid == 0 || peer.gid == ::getegid();
}

PipeServer::~PipeServer() { close(); }

int PipeServer::open(const std::string& name, unsigned mode) {
  if (is_open()) return EBUSY;
  if (!valid_name(name)) return EINVAL;
  std::string dir = pipe_dir();
  // runtime_dir() is tested first: were it empty, dir would be "/pipe" at the root of the file
  // system, and make_dirs() must not run on that.
  if (runtime_dir().empty() || !make_dirs(dir, 0700)) return errno ? errno : EACCES;

  // A socket file that nobody answers on is a dead server's: take its place.
  int probe = connect_at(dir, name);
  if (probe >= 0) {
    ::close(probe);
    return EADDRINUSE;
  }
  // Other errors leave the file alone: with ENOENT there is nothing to remove, and in the
  // remaining cases bind fails if the name is still taken.
  if (errno == ECONNREFUSED) ::unlink((dir + "/" + name).c_str());

  sockaddr_un addr;
  int dir_fd;
  if (!make_address(dir, name, &addr, &dir_fd)) return errno;
  // Non-blocking, so that a client which vanishes between poll and accept4 yields EAGAIN instead
  // of a wait that neither the timeout nor close() could end.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    int err = errno;
    if (dir_fd >= 0) ::close(dir_fd);
    return err;
  }
  // The socket file is created with the umask's bits; it gets its mode before
  // listen(), so nobody can connect while it is wider than asked.
  mode_t old_mask = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::umask(old_mask);
  if (rc == 0 && ::chmod((dir + "/" + name).c_str(), mode & 0777) != 0) {
    err = errno;
    rc = -1;
    ::unlink((dir + "/" + name).c_str());
  }
  if (dir_fd >= 0) ::close(dir_fd);
  if (rc != 0 || ::listen(fd, 64) != 0) {
    // rc is still 0 only when listen failed; after a failed bind or chmod, err is already set and
    // no socket file of this call is left.
    if (rc == 0) {
      err = errno;
      ::unlink((dir + "/" + name).c_str());
    }
    ::close(fd);
    return err;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    err = errno;
    ::unlink((dir + "/" + name).c_str());
    ::close(fd);
    return err;
  }
  path_ = dir + "/" + name;
  // Stored last: accept() starts from fd_, so the wake pipe and the path are ready once it is
  // visible.
  fd_.store(fd);
  return 0;
}

int PipeServer::accept(int timeout_ms, PeerCredentials* peer) {
  int fd = fd_.load();
  if (fd < 0) {
    errno = ECANCELED;
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int wait = timeout_ms < 0 ? -1 : remaining_ms(deadline);
    int n = ::poll(fds, 2, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Checked before the timeout and the new connection, so closing wins over both. The wake byte
    // is not read here, so the pipe stays readable for other waiters.
    if (fds[1].revents != 0 || fd_.load() < 0) {
      errno = ECANCELED;
      return -1;
    }
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // The client gave up or another thread took the connection; the loop waits again for the
      // time left, not the full timeout.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      int err = errno;
      ::close(conn);
      errno = err;
      return -1;
    }
    if (peer) *peer = {cred.pid, cred.uid, cred.gid};
    return conn;
  }
}

void PipeServer::close() {
  // The exchange lets one of several concurrent callers do the work; the others see -1 and return.
  // It also comes before the wake byte, so a woken accept() finds the server closed.
  int fd = fd_.exchange(-1);
  if (fd < 0) return;
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  ::unlink(path_.c_str());
  ::close(fd);
  // The wake descriptors stay until destruction, so a thread still in poll()
  // never polls a closed (or reused) descriptor number.
}

// Returns a connected descriptor that the caller must close, or -1 with errno set. The pipe
// directory is not created here, so before a server has made it the call fails.
int pipe_connect(const std::string& name) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  return connect_at(pipe_dir(), name);
}

}  // namespace qv::os
