// The emulated SPX protocol.
//
// Linux has no IPX. The emulated SPX provider carries the system's framing
// over a loopback TCP byte stream, and presents its sockets by the 16-byte
// IPX socket address of the system's own form:
//
// | offset | size | content                                              |
// |--------|------|------------------------------------------------------|
// | 0      | 2    | address family 6 (AF_IPX), little-endian             |
// | 2      | 4    | IPX network number: here the IPv4 loopback address   |
// | 6      | 6    | IPX node number: here 00 00 00 00 00 01              |
// | 12     | 2    | IPX socket number, network order: here the TCP port  |
// | 14     | 2    | zero                                                 |
//
// (The system's 18-byte SPX address is these 16 bytes and 2 zero bytes.)
// Sockets are made through the current SocketOps layer, so the fault layer of
// the tests reaches them too. Calls answer -1 with errno on failure.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace qv::net {

inline constexpr std::uint16_t kSpxFamily = 6;       // AF_IPX as the system writes it
inline constexpr int kSpxProtocol = 1256;            // NSPROTO_SPXII
inline constexpr std::size_t kSpxSockaddrSize = 16;  // IPX socket address

// Writes the IPX socket address of a loopback TCP endpoint.
void spx_encode(std::uint8_t out[kSpxSockaddrSize], const sockaddr_in& in);
// Reads an emulated IPX socket address; false when its family is not 6.
bool spx_decode(const std::uint8_t in[kSpxSockaddrSize], sockaddr_in* out);

int spx_socket();
// Binds to the zero IPX address (any network, node and socket): loopback,
// system-chosen port.
int spx_bind_any(int fd);
int spx_getsockname(int fd, std::uint8_t out[kSpxSockaddrSize], socklen_t* len);
int spx_connect(int fd, const std::uint8_t addr[kSpxSockaddrSize]);
// Accepts one connection; the peer's IPX socket address goes to peer.
int spx_accept(int fd, std::uint8_t peer[kSpxSockaddrSize], socklen_t* len);

}  // namespace qv::net
