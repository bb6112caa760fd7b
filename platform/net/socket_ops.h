// The socket layer under the message transport: BSD sockets behind one seam.
//
// Every socket call of the transport goes through the current SocketOps
// object, so that tests can put a fault-injecting layer (short reads, partial
// sends, failures after a byte count) between the transport and the kernel.
// Calls follow the POSIX convention: -1 with errno set on failure.
//
// The system layer sends with MSG_NOSIGNAL (a vanished peer is an error
// result, never SIGPIPE) and retries calls interrupted by a signal.
//
// Thread rules: the current layer is one process-wide pointer, swapped only
// by tests before the sockets are used; the layers themselves keep no state
// per socket except the fault layer, which guards its counters.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>

namespace qv::net {

// Events of SocketOps::wait_readable.
inline constexpr unsigned kReadable = 1;  // data, or the end of the stream
inline constexpr unsigned kHangup = 2;    // the peer will send nothing more
inline constexpr unsigned kError = 4;     // an error condition and no data

class SocketOps {
 public:
  virtual ~SocketOps() = default;
  virtual int socket(int domain, int type, int protocol);
  virtual int bind(int fd, const sockaddr* addr, socklen_t len);
  virtual int listen(int fd, int backlog);
  virtual int accept(int fd, sockaddr* addr, socklen_t* len);
  virtual int connect(int fd, const sockaddr* addr, socklen_t len);
  virtual ssize_t send(int fd, const void* data, std::size_t len, int flags);
  virtual ssize_t recv(int fd, void* data, std::size_t len, int flags);
  virtual int close(int fd);
  virtual int shutdown(int fd, int how);
  virtual int getsockname(int fd, sockaddr* addr, socklen_t* len);
  virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* len);
  virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t len);
  // Waits at most timeout_ms (0: not at all) for the socket to become
  // readable and tells what it found (kReadable, kHangup, kError bits, 0 for
  // nothing). Returns 0, or -1 when the wait failed.
  virtual int wait_readable(int fd, int timeout_ms, unsigned* events);
  // The count of bytes that can be read at once without waiting.
  virtual int bytes_available(int fd, std::size_t* count);
};

// The layer in use (the system layer unless a test installed another).
SocketOps& socket_ops();
// Installs a layer (null: back to the system layer); returns the previous one.
SocketOps* set_socket_ops(SocketOps* ops);

// What the fault layer injects; all limits are counted over the sockets of
// the whole process, 0 meaning no limit.
struct SocketFaults {
  std::size_t max_send_chunk = 0;   // each send accepts at most this many bytes
  std::size_t max_recv_chunk = 0;   // each recv returns at most this many bytes
  std::size_t fail_send_after = 0;  // sends fail once this many bytes went out
  int send_errno = 0;               // errno of that failure (EPIPE when 0)
  std::size_t fail_recv_after = 0;  // recvs fail once this many bytes came in
  int recv_errno = 0;               // errno of that failure; 0: end of stream
  int fail_socket_errno = 0;        // socket() fails with this errno
  int fail_bind_errno = 0;
  int fail_listen_errno = 0;
  int fail_connect_errno = 0;
  int fail_close_errno = 0;
};

// A layer that forwards to another and injects faults.
class FaultSocketOps : public SocketOps {
 public:
  using Faults = SocketFaults;

  explicit FaultSocketOps(SocketOps& next, Faults faults = {}) : next_(next), faults_(faults) {}

  void set_faults(const Faults& f);
  std::size_t bytes_sent() const;
  std::size_t bytes_received() const;
  std::size_t send_calls() const;

  int socket(int domain, int type, int protocol) override;
  int bind(int fd, const sockaddr* addr, socklen_t len) override;
  int listen(int fd, int backlog) override;
  int connect(int fd, const sockaddr* addr, socklen_t len) override;
  ssize_t send(int fd, const void* data, std::size_t len, int flags) override;
  ssize_t recv(int fd, void* data, std::size_t len, int flags) override;
  int close(int fd) override;

 private:
  SocketOps& next_;
  mutable std::mutex mu_;
  Faults faults_;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
  std::size_t send_calls_ = 0;
};

// Installs a layer for the lifetime of the guard (tests).
class ScopedSocketOps {
 public:
  explicit ScopedSocketOps(SocketOps& ops) : previous_(set_socket_ops(&ops)) {}
  ~ScopedSocketOps() { set_socket_ops(previous_); }
  ScopedSocketOps(const ScopedSocketOps&) = delete;
  ScopedSocketOps& operator=(const ScopedSocketOps&) = delete;

 private:
  SocketOps* previous_;
};

}  // namespace qv::net
