/*
 * Carries framed messages between programs over TCP or SPX sockets. The common part opens,
 * connects, listens, sends and receives, and leaves to the two transports what differs: opening
 * and binding a socket, resolving a channel to an address, accepting and advertising. Each frame
 * goes out as a two-byte little-endian length followed by its body. Poll and Receive share the
 * frame state (length bytes, pending length, held body), so a frame that Poll has begun is
 * finished by Receive. A provider is freed through Destroy, which withdraws its advertisement,
 * closes the socket and deletes the object.
 */
#include "jobnet/net_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/sms_interface.h"
#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"
#include "platform/net/sap_directory.h"
#include "platform/net/socket_ops.h"
#include "platform/net/spx_emulation.h"

namespace {

using qv::net::socket_ops;

std::string hex_text(const std::uint8_t* p, std::size_t n) { return qv::hex_encode(p, n); }

// Text beyond 511 characters is cut off. Arguments go straight to snprintf, so strings must be
// passed as c_str().
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// With linger on, close may wait up to NETPROV_LINGER_SECONDS for unsent data to be delivered;
// with it off, close returns at once. The result is ignored, so a socket that refuses the option
// is used all the same.
void set_linger(int fd, bool on) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = on ? NETPROV_LINGER_SECONDS : 0;
  socket_ops().setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Send writes the length, the held bytes and the caller's data in separate calls. Without this
// option TCP could hold back the later small pieces until the first is acknowledged.
void set_nodelay(int fd) {
  int one = 1;
  socket_ops().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The socket address of a TCP socket as the system keeps it in an address
// buffer: family (little-endian), port and IPv4 address (network order).
void encode_sockaddr_in(std::uint8_t out[NETADDR_SIZE], const sockaddr_in& a) {
  // Only the first 8 bytes are filled below; the rest must be zero, as the whole buffer is kept as
  // the address.
  std::memset(out, 0, NETADDR_SIZE);
  qv::put_le16(out, static_cast<std::uint16_t>(a.sin_family));
  // Converting to host order and storing big-endian gives the same bytes on any machine: port 4660
  // (0x1234) becomes 12 34 at offsets 2 and 3.
  qv::put_be16(out + 2, ntohs(a.sin_port));
  qv::put_be32(out + 4, ntohl(a.sin_addr.s_addr));
}

// The error record of a failed call that the system would note with a debug
// file; debug files are reserved once the debug-file service exists.
template <typename... Args>
ERRREC* debug_record(std::uint32_t code, const char* fmt, const Args&... args) {
  return EH_New(code, nullptr, fmt, args...);
}

}  // namespace

// ---------------------------------------------------------------------------
// Common part

NETPROV::NETPROV(const char* t)
    : sendBuffer(std::make_unique<std::uint8_t[]>(NETPROV_SEND_BUFFER_SIZE)) {
  std::snprintf(tag, sizeof tag, "%s", t);
}

// Releases the address only; Destroy has closed the socket before it deletes the object.
NETPROV::~NETPROV() { SetAddress(nullptr); }

// Takes ownership of the address and destroys the one held before, so the address already held
// must not be passed in again.
void NETPROV::SetAddress(NETADDR* a) {
  if (address) address->Destroy();
  address = a;
}

ERRREC* NETPROV::CloseWithError(std::uint32_t code) {
  // The record is made before the close, because CloseSocket sets socket to -1 and close may
  // change errno.
  ERRREC* err = EH_New(code, nullptr, "%d%d", socket, errno);
  CloseSocket();
  return err;
}

void NETPROV::CloseSocket() {
  if (socket != -1) {
    socket_ops().close(socket);
    socket = -1;
  }
  // The frame state goes with the connection. Otherwise a provider opened again would put old held
  // bytes before its first frame, or take half a length from the old stream.
  sendFill = 0;
  lengthReceived = 0;
  lengthBytesHave = 0;
  pendingLength = 0;
  bodyHeld.clear();
}

// The object deletes itself, so it must come from new and must not be touched afterwards. The
// transports' own Destroy withdraws the advertisement first and then calls this one.
void NETPROV::Destroy() {
  if (trace) TraceLine(format("CLEANUP: FH: %d", socket));
  if (socket != -1) {
    // Shutdown ends the connection itself, even if another descriptor still refers to it; close
    // gives up only this descriptor.
    socket_ops().shutdown(socket, SHUT_RDWR);
    CloseSocket();
  }
  delete this;
}

// Finds the entry for this transport's tag in a list of addresses and makes it the provider's
// address. The parameter format hides the helper function of that name here.
ERRREC* NETPROV::PickEntry(std::size_t length, const void* list, int format) {
  long at = qv::netaddr::find_entry(list, length, format, tag);
  if (at < 0) return EH_New(NETIPC_ERR_NO_ENTRY, nullptr, "%s", tag);
  const char* entry = static_cast<const char*>(list) + at;
  if (format == NETADDR_BINARY) {
    SetAddress(NewAddress(NETADDR_SIZE, entry, NETADDR_BINARY));
  } else {
    // The text form takes two characters for each byte of the binary form.
    SetAddress(NewAddress(2 * NETADDR_SIZE, entry, NETADDR_TEXT));
  }
  return nullptr;
}

// The file is opened and closed for each line, so what was written is there even if the process
// ends abruptly. If it cannot be opened the line is dropped without an error.
void NETPROV::TraceLine(const std::string& line) {
  if (!trace) return;
  std::FILE* f = std::fopen(tracePath.c_str(), "a+");
  if (!f) return;
  std::time_t now = qv::wall_seconds();
  // A date line is written only when the second has changed since the last one, so lines of the
  // same second share one heading.
  if (now != lastDateLine) {
    lastDateLine = now;
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[45];
    // The longest English date, such as "Wednesday September 30, 2020 at 23:59:59", takes 40
    // characters and the zero. If a text does not fit, the buffer's contents are undefined, hence
    // the reset to an empty string.
    if (std::strftime(date, sizeof date, "%A %B %d, %Y at %H:%M:%S", &tm) == 0) date[0] = 0;
    std::fprintf(f, "%s\n", date);
  }
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

// The socket may accept fewer bytes than offered, so the loop continues from the first byte not
// yet taken. A length of 0 sends nothing and succeeds.
ERRREC* NETPROV::SendAll(const std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t r = socket_ops().send(socket, data + done, length - done, 0);
    if (r < 0) return EH_New(NETIPC_ERR_SEND, nullptr, "%d%d", socket, errno);
    std::size_t accepted = static_cast<std::size_t>(r);
    done += accepted;
    if (trace) {
      std::size_t remaining = length - done;
      if (accepted < remaining) {
        TraceLine(format("T_SND-TFLOW: FH: %d Sent: %d Accepted: %d", socket,
                         static_cast<int>(remaining), static_cast<int>(accepted)));
      } else {
        TraceLine(format("T_SND: FH: %d Sent: %d", socket, static_cast<int>(accepted)));
      }
    }
  }
  return nullptr;
}

// Without flush the data is only held in sendBuffer; with flush the held bytes and the data go out
// as one frame. Holding 3 bytes and then flushing 5 sends the length 08 00 and 8 body bytes.
ERRREC* NETPROV::Send(const void* data, std::uint16_t length, int flush) {
  if (socket == -1) return EH_New(NETIPC_ERR_NOT_CONNECTED, nullptr, nullptr);
  if (!flush) {
    // Data that would exactly fill the buffer is refused too, so sendFill stays below the buffer
    // size. The bytes held so far are kept.
    if (static_cast<std::size_t>(sendFill) + length >= NETPROV_SEND_BUFFER_SIZE) {
      return EH_New(NETIPC_ERR_SEND, nullptr, "%d%d", socket, 0);
    }
    if (length) std::memcpy(sendBuffer.get() + sendFill, data, length);
    sendFill = static_cast<std::uint16_t>(sendFill + length);
    return nullptr;
  }
  // Added as size_t because 16 bits would wrap: 40000 held and 30000 new bytes are 70000, which
  // would turn into 4464.
  std::size_t total = static_cast<std::size_t>(sendFill) + length;
  std::uint16_t fill = sendFill;
  // Cleared before anything is sent, so the held bytes are given up on failure as well and the
  // next frame starts empty.
  sendFill = 0;
  if (total > NETPROV_MAX_FRAME) {
    // A 16-bit length cannot say it: refuse rather than send a wrong frame.
    return EH_New(NETIPC_ERR_SEND, nullptr, "%d%d", socket, EMSGSIZE);
  }
  std::uint8_t prefix[2];
  qv::put_le16(prefix, static_cast<std::uint16_t>(total));
  // The first failure stops the rest. Part of the frame may then be out already, and the peer
  // would take later bytes as the missing part of it.
  ERRREC* err = SendAll(prefix, sizeof prefix);
  if (!err) err = SendAll(sendBuffer.get(), fill);
  if (!err) err = SendAll(static_cast<const std::uint8_t*>(data), length);
  return err;
}

// Blocks until all the wanted bytes are in; wanting 0, as for an empty frame, returns at once
// without touching the socket.
ERRREC* NETPROV::ReadBytes(std::uint8_t* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t r = socket_ops().recv(socket, into + got, wanted - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      if (trace) TraceLine(format("T_RCV: FH: %d Rcvd: %d", socket, static_cast<int>(r)));
    } else if (r == 0 || errno == ESHUTDOWN) {
      // A result of 0 means the peer has closed its side, so the missing bytes can never come.
      return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
    } else {
      return EH_New(NETIPC_ERR_RECV, nullptr, "%d%d", socket, errno);
    }
  }
  return nullptr;
}

// Reads the frame length. Without wait only the bytes that have arrived are
// taken (a partial length is kept for the next call); with wait it blocks
// until both bytes are in.
ERRREC* NETPROV::ReadLength(bool wait) {
  // The length was already taken by an earlier Poll; reading again would take the first two body
  // bytes for a length.
  if (lengthReceived) return nullptr;
  while (lengthBytesHave < 2) {
    ssize_t r = socket_ops().recv(socket, lengthBytes + lengthBytesHave, 2 - lengthBytesHave,
                                  wait ? 0 : MSG_DONTWAIT);
    if (r > 0) {
      lengthBytesHave = static_cast<std::uint8_t>(lengthBytesHave + r);
      if (trace) TraceLine(format("T_RCV: FH: %d Rcvd: %d", socket, static_cast<int>(r)));
    } else if (r < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Not an error: lengthReceived stays 0, which tells Poll that the length is incomplete, and
      // a single byte already read waits in lengthBytes.
      return nullptr;
    } else {
      // The end of the stream and every other receive error are both reported as a lost connection
      // here, and a half-read length is dropped.
      lengthBytesHave = 0;
      return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
    }
  }
  // The low byte comes first: 2C 01 is a length of 300.
  pendingLength = qv::get_le16(lengthBytes);
  lengthReceived = 1;
  lengthBytesHave = 0;
  return nullptr;
}

// Blocks until a whole frame is in, unless Poll has already drawn it. The received count stays 0
// on every error.
ERRREC* NETPROV::Receive(std::size_t size, void* buffer, std::size_t* received) {
  *received = 0;
  if (socket == -1) return EH_New(NETIPC_ERR_NOT_CONNECTED, nullptr, nullptr);
  ERRREC* err = ReadLength(true);
  if (!err) {
    std::size_t held = bodyHeld.size() < pendingLength ? bodyHeld.size() : pendingLength;
    if (pendingLength > size) {
      std::string text =
          format("T_RCV: FH: %d Length: %d", socket, static_cast<int>(pendingLength));
      err = EH_New(NETIPC_ERR_TOO_LONG, nullptr, "%d%s", static_cast<int>(size), text.c_str());
      // The rest of a frame too long for the buffer is read and thrown away, so that the next call
      // starts at a frame length. With 500 bytes pending and 200 held, 300 are discarded.
      std::vector<std::uint8_t> discard(pendingLength - held);
      EH_Append(&err, ReadBytes(discard.data(), discard.size()));
    } else {
      auto* into = static_cast<std::uint8_t*>(buffer);
      // Bytes drawn by Poll come first, and the socket supplies the remainder: for a frame of 10
      // with 4 held, 6 are read to offset 4.
      if (held) std::memcpy(into, bodyHeld.data(), held);
      err = ReadBytes(into + held, pendingLength - held);
      if (!err) *received = pendingLength;
    }
  }
  // The frame counts as consumed whether it was delivered, too long or broken off.
  lengthReceived = 0;
  pendingLength = 0;
  bodyHeld.clear();
  return err;
}

// Never waits. It answers 1 only once the whole frame has been taken in, so the Receive that
// follows does not block. A frame of 1000 bytes with 600 arrived answers 0; when the next call
// draws the other 400 it answers 1.
ERRREC* NETPROV::Poll(int* pending) {
  *pending = 0;
  if (socket == -1) return EH_New(NETIPC_ERR_NOT_CONNECTED, nullptr, nullptr);
  int soerr = 0;
  socklen_t len = sizeof soerr;
  // Reading SO_ERROR also clears it, so a pending socket error is seen by one call only.
  if (socket_ops().getsockopt(socket, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
    return EH_New(NETIPC_ERR_GETSOCKOPT, nullptr, "%d%d", socket, errno);
  }
  if (soerr != 0) return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
  if (lengthReceived && bodyHeld.size() >= pendingLength) {
    *pending = 1;  // taken in whole by an earlier poll (an empty frame has no body)
    return nullptr;
  }
  unsigned events = 0;
  // A failed wait is answered as nothing pending, not as an error.
  if (socket_ops().wait_readable(socket, 0, &events) != 0) return nullptr;
  if (events & qv::net::kReadable) {
    if (ERRREC* err = ReadLength(false)) return err;
    if (!lengthReceived) {
      // The peer has hung up before both length bytes came, so no frame can follow.
      if (events & qv::net::kHangup) return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
      return nullptr;
    }
    std::size_t available = 0;
    if (socket_ops().bytes_available(socket, &available) != 0) {
      return EH_New(NETIPC_ERR_RECV, nullptr, "%d%d", socket, errno);
    }
    // What has come of the body is taken in at once: left in the socket,
    // it could fill the receive buffer (which counts the kernel's memory
    // per segment, not the bytes) before the rest of the frame fits, and
    // the frame would never be whole there.
    if (ERRREC* err = DrawBody(available)) return err;
    if (bodyHeld.size() >= pendingLength) {
      *pending = 1;
    } else if (events & qv::net::kHangup) {
      return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);  // the frame can never complete
    }
    return nullptr;
  }
  // Reached only when nothing is readable; data that has arrived is taken before an error event is
  // reported.
  if (events & qv::net::kError) return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
  return nullptr;
}

// Reads, without waiting, up to available bytes of the pending body into
// bodyHeld (in as many reads as the socket layer needs).
ERRREC* NETPROV::DrawBody(std::size_t available) {
  // Never reads past the pending frame: with a length of 100, 60 held and 90 available, 40 are
  // taken and 50 stay in the socket for the next frame.
  std::size_t want = pendingLength - bodyHeld.size();
  std::size_t n = available < want ? available : want;
  while (n > 0) {
    std::size_t at = bodyHeld.size();
    // Grown first so that recv can write into it, then cut back to what really came. The size of
    // bodyHeld must count only received bytes, since Poll and Receive compute the remainder from
    // it.
    bodyHeld.resize(at + n);
    ssize_t r = socket_ops().recv(socket, bodyHeld.data() + at, n, MSG_DONTWAIT);
    if (r > 0) {
      bodyHeld.resize(at + static_cast<std::size_t>(r));
      n -= static_cast<std::size_t>(r);
      if (trace) TraceLine(format("T_RCV: FH: %d Rcvd: %d", socket, static_cast<int>(r)));
      continue;
    }
    bodyHeld.resize(at);
    // Nothing more to read just now; what was drawn is kept for the next call.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return nullptr;
    if (r == 0 || errno == ESHUTDOWN) return EH_New(NETIPC_ERR_GONE, nullptr, "%d", socket);
    return EH_New(NETIPC_ERR_RECV, nullptr, "%d%d", socket, errno);
  }
  return nullptr;
}

// Closes the connection but keeps the object, which can be opened again. Without a socket it does
// nothing and succeeds.
ERRREC* NETPROV::Disconnect() {
  if (socket == -1) return nullptr;
  int fd = socket;
  int r = socket_ops().close(fd);
  // Set before CloseSocket, which then only resets the frame state and does not close the
  // descriptor a second time. The close is done here because its result is needed.
  socket = -1;
  CloseSocket();
  if (r != 0) return EH_New(NETIPC_ERR_CLOSE, nullptr, "%d%d", fd, 0);
  if (trace) TraceLine(format("T_SNDDIS: FH: %d", fd));
  return nullptr;
}

ERRREC* NETPROV::OpenForConnect() {
  if (ERRREC* err = OpenSocket()) return err;
  set_linger(socket, true);
  if (BindAny() != 0) return CloseWithError(NETIPC_ERR_BIND);
  return nullptr;
}

// If the list has no entry for this transport, or the connection fails, the socket stays open
// until the next open, Disconnect or Destroy.
ERRREC* NETPROV::ConnectWithList(std::size_t length, const void* list, int format) {
  if (ERRREC* err = OpenForConnect()) return err;
  if (ERRREC* err = PickEntry(length, list, format)) return err;
  return ConnectToAddress();
}

// Without a channel, the address set earlier is used and host is ignored.
ERRREC* NETPROV::ConnectTo(const char* host, const char* channel) {
  if (ERRREC* err = OpenForConnect()) return err;
  if (channel) {
    if (ERRREC* err = ResolveChannel(host, channel)) return err;
  } else if (!address) {
    return EH_New(NETIPC_ERR_NO_ENTRY, nullptr, "%s", tag);
  }
  return ConnectToAddress();
}

// The order matters: the system assigns the port at bind, ReadOwnAddress can only then learn it,
// and MakeAddress builds the provider's address from what was read.
ERRREC* NETPROV::ListenWithLinger(bool linger) {
  if (ERRREC* err = OpenSocket()) return err;
  set_linger(socket, linger);
  if (ERRREC* err = BindListener()) return err;
  if (socket_ops().listen(socket, 1) != 0) return CloseWithError(NETIPC_ERR_LISTEN);
  // A listener that cannot tell its address can be found by nobody: it is
  // closed rather than left listening.
  if (ReadOwnAddress() != 0) return CloseWithError(NETIPC_ERR_GETSOCKNAME);
  MakeAddress();
  if (trace) TraceLine(format("T_BIND: FH: %d NetAddr: %s", socket, address->GetText()));
  return nullptr;
}

// A plain listener does not linger; the ones that publish a channel do.
ERRREC* NETPROV::Listen() { return ListenWithLinger(false); }

// ---------------------------------------------------------------------------
// TCP

NETPROV_TCP::NETPROV_TCP() : NETPROV("TCP:") {}

NETADDR* NETPROV_TCP::NewAddress(std::uint16_t count, const void* source, int mode) const {
  return NETADDR_NewTcp(count, source, mode);
}

void NETPROV_TCP::MakeAddress() {
  SetAddress(NETADDR_NewTcp(NETADDR_SIZE, ownAddress, NETADDR_BINARY));
}

ERRREC* NETPROV_TCP::OpenSocket() {
  // A provider may be opened repeatedly; the old descriptor would be lost without this.
  CloseSocket();
  socket = socket_ops().socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) {
    // The other methods test for exactly -1 to see whether there is a socket.
    socket = -1;
    return EH_New(NETIPC_ERR_SOCKET, nullptr, "%s%d", "TCP", errno);
  }
  set_nodelay(socket);
  return nullptr;
}

// Needs an address, which both callers make sure of. The address holds the computer's name, not
// its IP address, so the name is resolved anew at each connection.
ERRREC* NETPROV_TCP::ConnectToAddress() {
  const std::uint8_t* a = address->GetBytes();
  if (address->GetLength() < NETADDR_SIZE) {
    return EH_New(NETIPC_ERR_NO_ENTRY, nullptr, "%s", tag);
  }
  std::string computer = qv::netaddr::tcp_computer(a);
  in_addr ip{};
  if (!qv::net::resolve_host(computer, &ip)) {
    return EH_New(NETIPC_ERR_NO_HOST, nullptr, "%s", computer.c_str());
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(qv::netaddr::tcp_port(a));
  peer.sin_addr = ip;
  if (socket_ops().connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return EH_New(NETIPC_ERR_CONNECT, nullptr, "%d%d", socket, errno);
  }
  if (trace) {
    std::uint8_t sa[NETADDR_SIZE];
    encode_sockaddr_in(sa, peer);
    TraceLine(format("T_CONNECT: FH: %d NetAddr: %s", socket, hex_text(sa, 16).c_str()));
  }
  return nullptr;
}

// A connection's socket is bound to any local port.
int NETPROV_TCP::BindAny() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  return socket_ops().bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

ERRREC* NETPROV_TCP::ResolveChannel(const char* host, const char* channel) {
  return NETADDR_ResolveTcp(&address, host, channel, 0);
}

ERRREC* NETPROV_TCP::BindListener() {
  sockaddr_in own{};
  own.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which ReadOwnAddress then asks for.
  own.sin_port = 0;
  if (!qv::net::listen_address(&own.sin_addr)) {
    // A bind setting that names no address is refused, never widened to
    // every interface.
    errno = EINVAL;
    return CloseWithError(NETIPC_ERR_BIND);
  }
  if (socket_ops().bind(socket, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
    return CloseWithError(NETIPC_ERR_BIND);
  }
  return nullptr;
}

int NETPROV_TCP::ReadOwnAddress() {
  sockaddr_in got{};
  socklen_t len = sizeof got;
  if (socket_ops().getsockname(socket, reinterpret_cast<sockaddr*>(&got), &len) != 0) return -1;
  // The computer's name is stored instead of the IP address, in the form that ConnectToAddress
  // decodes.
  qv::netaddr::encode_tcp(ownAddress, qv::net::computer_name(), ntohs(got.sin_port));
  return 0;
}

// The port is published only once the listener is up, so whoever finds it can connect. If
// publishing fails, or channel is null, the error is returned but the listener stays open.
ERRREC* NETPROV_TCP::ListenAndPublish(const char* channel) {
  if (ERRREC* err = ListenWithLinger(true)) return err;
  if (!channel || XJSM_PublishPort(channel, qv::netaddr::tcp_port(ownAddress)) != 0) {
    return debug_record(NETIPC_ERR_PUBLISH, "%s", channel ? channel : "");
  }
  publishedName = channel;
  // Set only after success, so Destroy withdraws nothing that this provider did not publish.
  published = 1;
  return nullptr;
}

// The listener's own computer name must resolve before a connection is taken; if it does not, the
// caller is left waiting in the queue.
ERRREC* NETPROV_TCP::Accept(NETPROV* fresh) {
  std::string computer = address ? qv::netaddr::tcp_computer(address->GetBytes()) : std::string();
  in_addr ip{};
  if (!qv::net::resolve_host(computer, &ip)) {
    return EH_New(NETIPC_ERR_NO_HOST, nullptr, "%s", computer.c_str());
  }
  int nfd = socket_ops().accept(socket, nullptr, nullptr);
  if (nfd < 0) return EH_New(NETIPC_ERR_ACCEPT, nullptr, "%d%d%d", socket, fresh->socket, errno);
  // The fresh provider must not have a socket of its own, as its descriptor is overwritten. From
  // here on it owns the connection, even if a later step fails.
  fresh->socket = nfd;
  set_linger(nfd, true);
  set_nodelay(nfd);
  sockaddr_in got{};
  socklen_t len = sizeof got;
  if (socket_ops().getsockname(nfd, reinterpret_cast<sockaddr*>(&got), &len) != 0) {
    return debug_record(NETIPC_ERR_GETSOCKNAME, "%d%d", nfd, errno);
  }
  // This is the local end as a socket address (family, port, IPv4), unlike the name and port that
  // ReadOwnAddress stores for a listener.
  encode_sockaddr_in(fresh->ownAddress, got);
  fresh->MakeAddress();
  if (trace) {
    TraceLine(format("T_ACCEPT: FH1: %d FH2: %d Seq: %d\n NetAddr: %s", socket, nfd, 0,
                     fresh->address->GetText()));
  }
  return nullptr;
}

void NETPROV_TCP::Destroy() {
  // Withdrawn before the socket closes, so that the port is not found after nobody listens on it.
  // A failure is ignored, because the object goes away anyway.
  if (published) (void)XJSM_UnpublishPort(publishedName.c_str());
  published = 0;
  NETPROV::Destroy();
}

// ---------------------------------------------------------------------------
// SPX

NETPROV_SPX::NETPROV_SPX() : NETPROV("SPX:") {}

NETADDR* NETPROV_SPX::NewAddress(std::uint16_t count, const void* source, int mode) const {
  return NETADDR_NewSpx(count, source, mode);
}

void NETPROV_SPX::MakeAddress() {
  SetAddress(NETADDR_NewSpx(NETADDR_SIZE, ownAddress, NETADDR_BINARY));
}

ERRREC* NETPROV_SPX::OpenSocket() {
  CloseSocket();
  socket = qv::net::spx_socket();
  if (socket < 0) {
    socket = -1;
    return EH_New(NETIPC_ERR_SOCKET, nullptr, "%s%d", "SPX", errno);
  }
  return nullptr;
}

ERRREC* NETPROV_SPX::ConnectToAddress() {
  if (address->GetLength() < NETADDR_SPX_SOCKADDR_SIZE) {
    return EH_New(NETIPC_ERR_NO_ENTRY, nullptr, "%s", tag);
  }
  if (qv::net::spx_connect(socket, address->GetBytes()) != 0) {
    return EH_New(NETIPC_ERR_CONNECT, nullptr, "%d%d", socket, errno);
  }
  if (trace) TraceLine(format("T_CONNECT: FH: %d NetAddr: %s", socket, address->GetText()));
  return nullptr;
}

int NETPROV_SPX::BindAny() { return qv::net::spx_bind_any(socket); }

ERRREC* NETPROV_SPX::ResolveChannel(const char* host, const char* channel) {
  return NETADDR_ResolveSpx(&address, host, channel, 0);
}

ERRREC* NETPROV_SPX::BindListener() {
  // Only the family is known before the bind; ReadOwnAddress fills in the address afterwards, and
  // its length, which the registration needs.
  std::memset(ownAddress, 0, sizeof ownAddress);
  qv::put_le16(ownAddress, qv::net::kSpxFamily);
  if (qv::net::spx_bind_any(socket) != 0) return CloseWithError(NETIPC_ERR_BIND);
  return nullptr;
}

int NETPROV_SPX::ReadOwnAddress() {
  return qv::net::spx_getsockname(socket, ownAddress, &ownLength_);
}

// A channel without a service type is not advertised, yet the call succeeds and the listener stays
// up. When registration fails for good, the listener is closed, unlike with TCP.
ERRREC* NETPROV_SPX::ListenAndPublish(const char* channel) {
  if (ERRREC* err = ListenWithLinger(true)) return err;
  std::uint16_t type = 0;
  if (NETIPC_LookupChannelType(channel, &type) != 0) return nullptr;  // not advertised
  std::string name = qv::net::computer_name();
  int r = qv::net::sap_register(type, name, ownAddress, ownLength_);
  if (r != 0) {
    // A refused registration is tried once more after withdrawing whatever stands under the same
    // type and name.
    int d = qv::net::sap_deregister(type, name);
    if (d != 0) {
      ERRREC* err = EH_New(NETIPC_ERR_SAP_DEREGISTER, nullptr, "%s%d", channel, d);
      CloseSocket();
      return err;
    }
    r = qv::net::sap_register(type, name, ownAddress, ownLength_);
    if (r != 0) {
      ERRREC* err = EH_New(NETIPC_ERR_SAP_REGISTER, nullptr, "%s%d%d", channel, r, 0);
      CloseSocket();
      return err;
    }
  }
  // Stays 0 until the registration succeeds; Destroy takes 0 to mean that there is nothing to
  // withdraw.
  sapType = type;
  return nullptr;
}

ERRREC* NETPROV_SPX::Accept(NETPROV* fresh) {
  std::uint8_t peer[qv::net::kSpxSockaddrSize] = {};
  socklen_t len = 0;
  int nfd = qv::net::spx_accept(socket, peer, &len);
  if (nfd < 0) return EH_New(NETIPC_ERR_ACCEPT, nullptr, "%d%d%d", socket, fresh->socket, errno);
  fresh->socket = nfd;
  set_linger(nfd, true);
  // The SPX address is copied over a zeroed buffer, so any bytes beyond it are zero. It is the
  // address that spx_accept returns for the connection, not one read with a getsockname call.
  std::memset(fresh->ownAddress, 0, NETADDR_SIZE);
  std::memcpy(fresh->ownAddress, peer, sizeof peer);
  fresh->MakeAddress();
  if (trace) {
    TraceLine(format("T_ACCEPT: FH1: %d FH2: %d Seq: %d\n NetAddr: %s", socket, nfd, 0,
                     fresh->address->GetText()));
  }
  return nullptr;
}

void NETPROV_SPX::Destroy() {
  if (sapType) (void)qv::net::sap_deregister(sapType, qv::net::computer_name());
  sapType = 0;
  NETPROV::Destroy();
}

// ---------------------------------------------------------------------------

NETPROV* NETPROV_NewTcp() { return new NETPROV_TCP(); }
// The caller owns the new provider and gives it up with Destroy.
NETPROV* NETPROV_NewSpx() { return new NETPROV_SPX(); }

// A null host means this computer. The address is replaced only after every lookup has succeeded,
// so on an error the caller keeps the old one; it must be null or valid on entry.
ERRREC* NETADDR_ResolveTcp(NETADDR** address, const char* host, const char* channel, int) {
  std::uint8_t bytes[NETADDR_SIZE] = {};
  std::string name = host ? host : qv::net::computer_name();
  in_addr ip{};
  if (!qv::net::resolve_host(name, &ip)) {
    return EH_New(NETIPC_ERR_NO_HOST, nullptr, "%s", name.c_str());
  }
  std::uint32_t port = 0;
  if (!channel || XJSM_LookupPort(name.c_str(), &ip, channel, &port) != 0) {
    // A null channel gets the same error as a channel with no published port.
    return EH_New(NETIPC_ERR_NO_PORT, nullptr, "%s%s", name.c_str(), channel ? channel : "");
  }
  qv::netaddr::encode_tcp(bytes, name, static_cast<std::uint16_t>(port));
  if (*address) (*address)->Destroy();
  *address = NETADDR_NewTcp(NETADDR_SIZE, bytes, NETADDR_BINARY);
  return nullptr;
}

ERRREC* NETADDR_ResolveSpx(NETADDR** address, const char* host, const char* channel, int) {
  std::uint8_t bytes[NETADDR_SIZE] = {};
  std::string name = host ? host : qv::net::computer_name();
  std::uint16_t type = 0;
  if (NETIPC_LookupChannelType(channel, &type) != 0) {
    return EH_New(NETIPC_ERR_SAP_NO_ADDRESS, nullptr, "%s%s", channel ? channel : "", name.c_str());
  }
  std::vector<std::uint8_t> found;
  int r = qv::net::sap_lookup(type, name, &found);
  // A service that is not in the directory is told apart from a directory that could not be read,
  // which gets its own error with the code below.
  if (r == ENOENT || (r == 0 && found.empty())) {
    return EH_New(NETIPC_ERR_SAP_NO_ADDRESS, nullptr, "%s%s", channel, name.c_str());
  }
  if (r != 0) return EH_New(NETIPC_ERR_SAP_LOOKUP, nullptr, "%s%s%d", name.c_str(), channel, r);
  // At most 16 bytes are taken, and a shorter address is padded by the zeroed buffer: if 12 are
  // found, bytes 12 to 15 stay 0.
  std::memcpy(bytes, found.data(), found.size() < 16 ? found.size() : 16);
  if (*address) (*address)->Destroy();
  *address = NETADDR_NewSpx(NETADDR_SIZE, bytes, NETADDR_BINARY);
  return nullptr;
}
