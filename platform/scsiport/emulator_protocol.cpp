/*
 * Turns values into payload bytes and moves payloads over a stream socket as length-prefixed
 * frames. Builder's wider writers all end in raw(), which appends to one buffer; send_frame puts
 * the length before such a buffer, and recv_frame reads the length first to know how much to wait
 * for. Sockets come from connect_unix, and the caller owns and closes them.
 */
#include "platform/scsiport/emulator_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/fd_io.h"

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
  // The length field has two bytes, so a string of 70000 bytes is sent as its first 65535 with a
  // matching length.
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
  // On a short payload out keeps its old value.
  if (!p) return false;
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

namespace {

// A whole read's result as recv_frame gives it: 1 all read, -2 time out, -1
// anything else.
int frame_result(int err) { return err == 0 ? 1 : err == ETIMEDOUT ? -2 : -1; }

}  // namespace

bool send_frame(int fd, const std::vector<std::uint8_t>& payload) {
  if (payload.size() > kMaxFrame) return false;
  std::uint8_t len[4];
  qv::put_le32(len, static_cast<std::uint32_t>(payload.size()));
  return qv::os::write_all(fd, len, 4) == 0 &&
         qv::os::write_all(fd, payload.data(), payload.size()) == 0;
}

int recv_frame(int fd, std::vector<std::uint8_t>& payload, int timeout_ms) {
  std::uint8_t len[4];
  // The end of the stream before a frame's first byte is its clean end.
  int err = qv::os::read_all(fd, len, 1, timeout_ms);
  // Only an end before the first byte gives 0; an end within the length or the payload goes
  // through frame_result and gives -1.
  if (err == EPIPE) return 0;
  if (err == 0) err = qv::os::read_all(fd, len + 1, 3, timeout_ms);
  if (err != 0) return frame_result(err);
  std::uint32_t n = qv::get_le32(len);
  // A payload has at least its type byte, so zero is an error. The upper limit is checked before
  // the resize, so a bad length cannot cause a huge allocation.
  if (n == 0 || n > kMaxFrame) return -1;
  payload.resize(n);
  return frame_result(qv::os::read_all(fd, payload.data(), n, timeout_ms));
}

int connect_unix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps room for the terminating zero, which the memcpy below copies along with the path.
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
    // The message is made before the close, which could change errno.
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qv::scsiport::proto
