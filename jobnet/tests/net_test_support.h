// Test support for the transport: a private QUORVANDEL_HOME with the
// protocol and bind settings, a forked peer process, raw loopback sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"
#include "platform/testing/scoped_home.h"

namespace qvt {

using Bytes = std::vector<std::uint8_t>;

// A private home with the given protocol list; listeners bind to 127.0.0.1.
class NetHome {
 public:
  explicit NetHome(const char* protocols = "TCP/IP");
  ~NetHome();
  const std::string& path() const { return home_.path(); }

 private:
  qv::testing::ScopedHome home_;
};

// A child process running body(control socket); its exit status is 0 when
// body returned true. The control socket pair lets the two sides step
// together (send_token / wait_token).
class Peer {
 public:
  explicit Peer(std::function<bool(int control)> body);
  ~Peer();
  int control() const { return control_; }
  // Waits for the child; true when it exited with status 0.
  bool join();

 private:
  pid_t pid_ = -1;
  int control_ = -1;
};

bool send_token(int fd, char token = 'k');
bool wait_token(int fd, char* token = nullptr);

// Raw loopback sockets for peers that write exact bytes.
int raw_connect(std::uint16_t port);
int raw_accept(int listen_fd);
bool raw_send(int fd, const Bytes& bytes);
bool raw_recv(int fd, std::size_t n, Bytes* out);
Bytes frame(const Bytes& body);
Bytes message(std::uint32_t type, std::size_t length, std::uint16_t marker = 1);

// The TCP port of a provider that listens.
std::uint16_t listen_port(const NETPROV* provider);

// Chain codes, in order, for assertions.
std::vector<std::uint32_t> codes(const ERRREC* chain);
std::string describe(const ERRREC* chain);

// Owns an error chain.
using Err = qv::ErrPtr;

}  // namespace qvt
