/*
 * Carries the transport's socket calls to the kernel, or through a layer that injects faults.
 * Callers fetch the layer with socket_ops(), which gives the installed one or, when none is
 * installed, a system layer that lives until the process ends. FaultSocketOps decides under its
 * mutex whether to fail or shorten a call, then releases the mutex before forwarding, so a
 * blocking call does not stall other threads. Its byte counters move only after the forwarded call
 * reports success.
 */
#include "platform/net/socket_ops.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace qv::net {

namespace {

// Repeats a call until it ends in something other than an interruption by a signal.
template <typename F>
auto retry_eintr(F f) {
  for (;;) {
    auto r = f();
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

// Never destroyed: objects that close their sockets in their own static
// destructors (connections a program still caches at its exit) may run
// after this one would have been.
SocketOps& system_ops() {
  static SocketOps* const ops = new SocketOps;
  return *ops;
}

// Null stands for the system layer.
std::atomic<SocketOps*> current{nullptr};

}  // namespace

int SocketOps::socket(int domain, int type, int protocol) {
  // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}
int SocketOps::bind(int fd, const sockaddr* addr, socklen_t len) { return ::bind(fd, addr, len); }
int SocketOps::listen(int fd, int backlog) { return ::listen(fd, backlog); }
int SocketOps::accept(int fd, sockaddr* addr, socklen_t* len) {
  // Accepted sockets do not take over close-on-exec from the listening socket, so it is asked for
  // again.
  return retry_eintr([&] { return ::accept4(fd, addr, len, SOCK_CLOEXEC); });
}
int SocketOps::connect(int fd, const sockaddr* addr, socklen_t len) {
  int r = ::connect(fd, addr, len);
  // Calling connect again would fail with EALREADY while the attempt is still running, so this
  // case cannot use retry_eintr() on connect itself.
  if (r == -1 && errno == EINTR) {
    // The connection goes on in the background; wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    if (retry_eintr([&] { return ::poll(&p, 1, -1); }) < 0) return -1;
    int err = 0;
    socklen_t el = sizeof err;
    // Writability only says that the attempt has ended; SO_ERROR says how. Its value goes to
    // errno, so the caller sees the same result as from an uninterrupted connect.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) < 0) return -1;
    if (err != 0) {
      errno = err;
      return -1;
    }
    return 0;
  }
  return r;
}
ssize_t SocketOps::send(int fd, const void* data, std::size_t len, int flags) {
  // The result may be less than len, and the caller must send the rest. A signal that arrives
  // after some bytes were taken gives a short count, not EINTR, so the retry never sends bytes
  // twice.
  return retry_eintr([&] { return ::send(fd, data, len, flags | MSG_NOSIGNAL); });
}
ssize_t SocketOps::recv(int fd, void* data, std::size_t len, int flags) {
  return retry_eintr([&] { return ::recv(fd, data, len, flags); });
}
// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit a
// number that another thread has just been given.
int SocketOps::close(int fd) { return ::close(fd); }
int SocketOps::shutdown(int fd, int how) { return ::shutdown(fd, how); }
int SocketOps::getsockname(int fd, sockaddr* addr, socklen_t* len) {
  return ::getsockname(fd, addr, len);
}
int SocketOps::getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  return ::getsockopt(fd, level, name, value, len);
}
int SocketOps::setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return ::setsockopt(fd, level, name, value, len);
}
int SocketOps::wait_readable(int fd, int timeout_ms, unsigned* events) {
  *events = 0;
  pollfd p{fd, POLLIN | POLLPRI | POLLRDHUP, 0};
  int r = retry_eintr([&] { return ::poll(&p, 1, timeout_ms); });
  if (r < 0) return -1;
  // A timeout is a success with *events left at 0.
  if (r == 0) return 0;
  // A hangup also counts as readable, so that the caller goes on to recv and meets the end of the
  // stream. A peer that closes with nothing unread gives kReadable and kHangup together, 3.
  if (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLRDHUP)) *events |= kReadable;
  if (p.revents & (POLLHUP | POLLRDHUP)) *events |= kHangup;
  // Waiting data hides the error, which lets the caller read what has arrived first.
  if ((p.revents & (POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) *events |= kError;
  return 0;
}

// A count of 0 does not tell an idle connection from one that has ended.
int SocketOps::bytes_available(int fd, std::size_t* count) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  *count = n > 0 ? static_cast<std::size_t>(n) : 0;
  return 0;
}

SocketOps& socket_ops() {
  // The acquire load pairs with the exchange in set_socket_ops(), so a thread that sees a new
  // layer also sees it fully constructed.
  SocketOps* ops = current.load(std::memory_order_acquire);
  return ops ? *ops : system_ops();
}

// Returns null when the system layer was in use; passing that null back restores it, as
// ScopedSocketOps does.
SocketOps* set_socket_ops(SocketOps* ops) {
  return current.exchange(ops, std::memory_order_acq_rel);
}

void FaultSocketOps::set_faults(const Faults& f) {
  std::lock_guard<std::mutex> lock(mu_);
  // The counters are not reset. After 100 bytes sent, a new fail_send_after of 150 leaves room for
  // 50 more.
  faults_ = f;
}
std::size_t FaultSocketOps::bytes_sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}
std::size_t FaultSocketOps::bytes_received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}
std::size_t FaultSocketOps::send_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return send_calls_;
}

namespace {
int fail_with(int err) {
  errno = err;
  return -1;
}
}  // namespace

int FaultSocketOps::socket(int domain, int type, int protocol) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.fail_socket_errno) return fail_with(faults_.fail_socket_errno);
  }
  return next_.socket(domain, type, protocol);
}
int FaultSocketOps::bind(int fd, const sockaddr* addr, socklen_t len) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.fail_bind_errno) return fail_with(faults_.fail_bind_errno);
  }
  return next_.bind(fd, addr, len);
}
int FaultSocketOps::listen(int fd, int backlog) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.fail_listen_errno) return fail_with(faults_.fail_listen_errno);
  }
  return next_.listen(fd, backlog);
}
int FaultSocketOps::connect(int fd, const sockaddr* addr, socklen_t len) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.fail_connect_errno) return fail_with(faults_.fail_connect_errno);
  }
  return next_.connect(fd, addr, len);
}
int FaultSocketOps::close(int fd) {
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    err = faults_.fail_close_errno;
  }
  int r = next_.close(fd);  // the descriptor is released either way
  // errno is set after the real close, which could otherwise overwrite the injected value.
  if (err) return fail_with(err);
  return r;
}

// With fail_send_after 10 and max_send_chunk 4, repeated sends of 20 bytes take 4, 4 and 2 bytes
// if the next layer accepts all it is offered, and the fourth fails.
ssize_t FaultSocketOps::send(int fd, const void* data, std::size_t len, int flags) {
  std::size_t allowed = len;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Refused calls are counted too.
    ++send_calls_;
    if (faults_.fail_send_after) {
      if (sent_ >= faults_.fail_send_after) {
        return fail_with(faults_.send_errno ? faults_.send_errno : EPIPE);
      }
      allowed = std::min(allowed, faults_.fail_send_after - sent_);
    }
    if (faults_.max_send_chunk) allowed = std::min(allowed, faults_.max_send_chunk);
  }
  ssize_t r = next_.send(fd, data, allowed, flags);
  if (r > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_ += static_cast<std::size_t>(r);
  }
  return r;
}

ssize_t FaultSocketOps::recv(int fd, void* data, std::size_t len, int flags) {
  std::size_t allowed = len;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.fail_recv_after) {
      if (received_ >= faults_.fail_recv_after) {
        // Without an errno the fault looks like an orderly close by the peer: recv returns 0.
        if (faults_.recv_errno == 0) return 0;
        return fail_with(faults_.recv_errno);
      }
      allowed = std::min(allowed, faults_.fail_recv_after - received_);
    }
    if (faults_.max_recv_chunk) allowed = std::min(allowed, faults_.max_recv_chunk);
  }
  ssize_t r = next_.recv(fd, data, allowed, flags);
  if (r > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    received_ += static_cast<std::size_t>(r);
  }
  return r;
}

}  // namespace qv::net
