/*
 * Sets up the surroundings of a transport test and plays its other side at byte level. NetHome
 * puts the protocol list and bind address into the process environment, which a Peer forked later
 * inherits. The Peer's child and the parent take turns by passing single bytes over a socket pair.
 * Buffers from message, wrapped by frame where a length prefix is wanted, can go out through
 * raw_send on plain sockets.
 */
#include "net_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "jobnet/channel_message.h"
#include "platform/byte_codec.h"

namespace qvt {

NetHome::NetHome(const char* protocols) {
  setenv("QUORVANDEL_NET_PROTOCOLS", protocols, 1);
  setenv("QUORVANDEL_NET_BIND", "127.0.0.1", 1);
}

NetHome::~NetHome() {
  unsetenv("QUORVANDEL_NET_PROTOCOLS");
  unsetenv("QUORVANDEL_NET_BIND");
}

Peer::Peer(std::function<bool(int)> body) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // With this copy left open, the child would never read end of file after the parent closes its
    // control end.
    close(sv[0]);
    bool ok = body(sv[1]);
    close(sv[1]);
    // _exit keeps the child from running exit handlers and flushing stdio buffers inherited from
    // the test process.
    _exit(ok ? 0 : 1);
  }
  close(sv[1]);
  control_ = sv[0];
}

Peer::~Peer() { join(); }

bool Peer::join() {
  // Closing comes before waitpid: a child blocked in wait_token then gets end of file and can
  // finish, where waiting first could hang.
  if (control_ >= 0) close(control_);
  control_ = -1;
  if (pid_ <= 0) return false;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool send_token(int fd, char token) { return write(fd, &token, 1) == 1; }

bool wait_token(int fd, char* token) {
  char t = 0;
  bool ok = read(fd, &t, 1) == 1;
  if (token) *token = t;
  return ok;
}

int raw_connect(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int raw_accept(int listen_fd) { return accept(listen_fd, nullptr, nullptr); }

bool raw_send(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a fatal SIGPIPE.
    ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool raw_recv(int fd, std::size_t n, Bytes* out) {
  out->assign(n, 0);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out->data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

Bytes frame(const Bytes& body) {
  Bytes f(2 + body.size());
  // The prefix leaves out its own two bytes: a 3-byte body becomes 03 00 and the body.
  qv::put_le16(f.data(), static_cast<std::uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), f.begin() + 2);
  return f;
}

Bytes message(std::uint32_t type, std::size_t length, std::uint16_t marker) {
  // The full header is built first and cut by the resize below, so a length under JCM_HEADER_SIZE
  // gives a truncated header without a write past the buffer.
  Bytes m(length < JCM_HEADER_SIZE ? JCM_HEADER_SIZE : length, 0);
  qv::jcm::build_header(m.data(), m.size(), nullptr, type);
  qv::put_le16(m.data(), marker);
  for (std::size_t i = JCM_HEADER_SIZE; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
  m.resize(length);
  return m;
}

std::uint16_t listen_port(const NETPROV* provider) {
  if (provider->tag[0] == 'T') return qv::get_be16(provider->ownAddress + 16);
  return qv::get_be16(provider->ownAddress + 12);
}

std::vector<std::uint32_t> codes(const ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (const ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  return out;
}

std::string describe(const ERRREC* chain) {
  std::string s;
  char buf[32];
  for (const ERRREC* r = chain; r; r = r->next) {
    EH_FormatCode(r, buf);
    if (!s.empty()) s += ", ";
    s += buf;
  }
  return s.empty() ? "none" : s;
}

}  // namespace qvt
