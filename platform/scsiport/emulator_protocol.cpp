#include "platform/scsiport/emulator_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::scsiport::proto {

Builder& Builder::u16(std::uint16_t v) {
  std::uint8_t b[2];
  qv::put_le16(b, v);
  return raw(b, 2);
}

Builder& Builder::u32(std::uint32_t v) {
  std::uint8_t b[4];
  qv::put_le32(b, v);
  return raw(b, 4);
}

Builder& Builder::str(const std::string& s) {
  std::size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
  u16(static_cast<std::uint16_t>(n));
  return raw(reinterpret_cast<const std::uint8_t*>(s.data()), n);
}

Builder& Builder::raw(const std::uint8_t* p, std::size_t n) {
  bytes_.insert(bytes_.end(), p, p + n);
  return *this;
}

bool read_str(qv::ByteReader& r, std::string& out) {
  std::uint16_t n = r.le16();
  const std::uint8_t* p = r.take(n);
  if (!p) return false;
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

namespace {

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n) {
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// 1 all read, 0 end of stream before the first byte, -1 error, -2 time out.
int read_all(int fd, std::uint8_t* p, std::size_t n, int timeout_ms, bool first) {
  std::size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    int pr = ::poll(&pfd, 1, timeout_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) return -1;
    if (pr == 0) return -2;
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return (first && got == 0) ? 0 : -1;
    got += static_cast<std::size_t>(r);
  }
  return 1;
}

}  // namespace

bool send_frame(int fd, const std::vector<std::uint8_t>& payload) {
  if (payload.size() > kMaxFrame) return false;
  std::uint8_t len[4];
  qv::put_le32(len, static_cast<std::uint32_t>(payload.size()));
  return write_all(fd, len, 4) && write_all(fd, payload.data(), payload.size());
}

int recv_frame(int fd, std::vector<std::uint8_t>& payload, int timeout_ms) {
  std::uint8_t len[4];
  int r = read_all(fd, len, 4, timeout_ms, true);
  if (r != 1) return r;
  std::uint32_t n = qv::get_le32(len);
  if (n == 0 || n > kMaxFrame) return -1;
  payload.resize(n);
  r = read_all(fd, payload.data(), n, timeout_ms, false);
  return r == 1 ? 1 : (r == 0 ? -1 : r);
}

int connect_unix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = path + ": socket path too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qv::scsiport::proto
