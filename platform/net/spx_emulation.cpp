/*
 * Lets callers work with IPX socket addresses while the connection beneath is TCP over IPv4.
 * spx_encode() and spx_decode() translate between the two address forms, and the other functions
 * wrap one socket call each with that translation and the TCP options. A typical listener calls
 * spx_socket(), spx_bind_any() and then spx_getsockname() to learn the port it was given.
 */
#include "platform/net/spx_emulation.h"

#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"

namespace qv::net {

namespace {
constexpr std::uint8_t kNode[6] = {0, 0, 0, 0, 0, 1};
}

void spx_encode(std::uint8_t out[kSpxSockaddrSize], const sockaddr_in& in) {
  std::memset(out, 0, kSpxSockaddrSize);
  put_le16(out, kSpxFamily);
  put_be32(out + 2, ntohl(in.sin_addr.s_addr));
  std::memcpy(out + 6, kNode, sizeof kNode);
  put_be16(out + 12, ntohs(in.sin_port));
}

// The node number is not looked at, and *out stays untouched when the family is wrong.
bool spx_decode(const std::uint8_t in[kSpxSockaddrSize], sockaddr_in* out) {
  if (get_le16(in) != kSpxFamily) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_addr.s_addr = htonl(get_be32(in + 2));
  out->sin_port = htons(get_be16(in + 12));
  return true;
}

int spx_socket() {
  int fd = socket_ops().socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    int one = 1;
    // Turns off Nagle's delay so that small frames leave at once. The result is ignored because
    // the socket works without the option.
    socket_ops().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

int spx_bind_any(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  return socket_ops().bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// The buffer must hold all 16 bytes although *len reports 14; *len is only written, never read as
// a capacity.
int spx_getsockname(int fd, std::uint8_t out[kSpxSockaddrSize], socklen_t* len) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  if (socket_ops().getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return -1;
  spx_encode(out, a);
  *len = static_cast<socklen_t>(kSpxSockaddrSize) - 2;  // an IPX socket address is 14 bytes
  return 0;
}

int spx_connect(int fd, const std::uint8_t addr[kSpxSockaddrSize]) {
  sockaddr_in a{};
  if (!spx_decode(addr, &a)) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return socket_ops().connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int spx_accept(int fd, std::uint8_t peer[kSpxSockaddrSize], socklen_t* len) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  int nfd = socket_ops().accept(fd, reinterpret_cast<sockaddr*>(&a), &l);
  if (nfd < 0) return -1;
  int one = 1;
  // The option is set on the accepted socket too, so both ends send without delay.
  socket_ops().setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  spx_encode(peer, a);
  *len = static_cast<socklen_t>(kSpxSockaddrSize) - 2;
  return nfd;
}

}  // namespace qv::net
