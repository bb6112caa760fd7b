// Network addresses of the transport, address lists and channel names.
//
// NETADDR holds one address in binary and text form (two lower-case
// hexadecimal digits per byte). There is a TCP kind and an SPX kind; they
// differ only in their operation tables.
//
// TCP address, 18 bytes:
// | offset | size | content                                            |
// |--------|------|----------------------------------------------------|
// | 0      | 16   | computer name (at most 15 characters), zero-padded |
// | 16     | 2    | TCP port, network order                            |
//
// SPX address, 18 bytes:
// | offset | size | content                                   |
// |--------|------|-------------------------------------------|
// | 0      | 2    | address family 6 (AF_IPX), little-endian  |
// | 2      | 4    | IPX network number                        |
// | 6      | 6    | IPX node number                           |
// | 12     | 2    | IPX socket number, network order          |
// | 14     | 4    | zero                                      |
// Bytes 0 to 15 of an SPX address are the socket address given to connect.
//
// Address list, binary form: one 22-byte entry per provider, in the
// endpoint's provider order, no count and no terminator:
// | offset in entry | size | content                              |
// |-----------------|------|--------------------------------------|
// | 0               | 4    | tag "TCP:" or "SPX:" (no terminator) |
// | 4               | 18   | the provider's own address           |
// Address list, text form: per provider the tag and the 36 hexadecimal
// digits of its address (40 characters per entry), zero-terminated.
//
// Channel table (service name -> SAP object type), names matched exactly:
// "ZorInstallationChannel" 0x370, "ZorJobChannel" 0x3B0.
//
// Thread rules: plain objects owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr std::uint16_t NETADDR_SIZE = 18;
inline constexpr std::size_t NETADDR_TCP_NAME_SIZE = 16;
inline constexpr std::size_t NETADDR_TCP_PORT_OFFSET = 16;
inline constexpr std::size_t NETADDR_SPX_FAMILY_OFFSET = 0;
inline constexpr std::size_t NETADDR_SPX_NETWORK_OFFSET = 2;
inline constexpr std::size_t NETADDR_SPX_NODE_OFFSET = 6;
inline constexpr std::size_t NETADDR_SPX_SOCKET_OFFSET = 12;
inline constexpr std::size_t NETADDR_SPX_SOCKADDR_SIZE = 16;
inline constexpr std::size_t NETADDR_TAG_SIZE = 4;
inline constexpr std::size_t NETADDR_ENTRY_SIZE = NETADDR_TAG_SIZE + NETADDR_SIZE;  // 22
inline constexpr std::size_t NETADDR_TEXT_ENTRY_SIZE = NETADDR_TAG_SIZE + 2 * NETADDR_SIZE;

// Mode of NETADDR_NewTcp/NETADDR_NewSpx and list format of PickEntry: 1 is
// binary; anything else is hexadecimal text.
inline constexpr int NETADDR_BINARY = 1;
inline constexpr int NETADDR_TEXT = 0;

inline constexpr std::uint16_t NETIPC_SAP_TYPE_INSTALLATION = 0x370;
inline constexpr std::uint16_t NETIPC_SAP_TYPE_JOB = 0x3B0;

class NETADDR {
 public:
  const std::uint8_t* GetBytes() const { return bytes_.get(); }
  std::uint16_t GetLength() const { return count_; }
  const char* GetText() const { return text_.get(); }
  // Frees the bytes, the text and the object.
  virtual void Destroy();

 protected:
  NETADDR(std::uint16_t count, const void* source, int mode);
  virtual ~NETADDR() = default;

 private:
  std::uint16_t count_ = 0;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::unique_ptr<char[]> text_;
};

class NETADDR_TCP final : public NETADDR {
 public:
  NETADDR_TCP(std::uint16_t count, const void* source, int mode) : NETADDR(count, source, mode) {}
};

class NETADDR_SPX final : public NETADDR {
 public:
  NETADDR_SPX(std::uint16_t count, const void* source, int mode) : NETADDR(count, source, mode) {}
};

// Mode 1: source is count bytes. Other modes: source is count hexadecimal
// characters (byte count = count / 2; a trailing odd digit is ignored; a
// decimal digit counts as its value, any other character as its upper-case
// code minus 55). Never fails.
NETADDR* NETADDR_NewTcp(std::uint16_t count, const void* source, int mode);
NETADDR* NETADDR_NewSpx(std::uint16_t count, const void* source, int mode);

// 0 and the type when the name is in the channel table; 1 when it is not
// (type untouched).
int NETIPC_LookupChannelType(const char* channel, std::uint16_t* type);

namespace qv::netaddr {

struct Destroyer {
  void operator()(NETADDR* a) const {
    if (a) a->Destroy();
  }
};
using Ptr = std::unique_ptr<NETADDR, Destroyer>;

// The 18-byte TCP address of a computer name (cut at 15 characters) and a
// port number.
void encode_tcp(std::uint8_t out[NETADDR_SIZE], const std::string& computer, std::uint16_t port);
// The computer name (up to the first zero of bytes 0 to 15) and the port.
std::string tcp_computer(const std::uint8_t address[NETADDR_SIZE]);
std::uint16_t tcp_port(const std::uint8_t address[NETADDR_SIZE]);

// The 16-byte SAP service class of an object type: first field 0x000B0000 |
// type, second and third fields zero, then C0 00 00 00 00 00 00 46 (stored
// as a GUID is: the first three fields little-endian).
void sap_service_class(std::uint16_t type, std::uint8_t out[16]);
// Its text form, "000B03B0-0000-0000-C000-000000000046".
std::string sap_service_class_text(const std::uint8_t service_class[16]);

// Finds the entry of tag in an address list of length bytes (binary form,
// format 1: 22-byte entries; text form: 40-character entries). Reads nothing
// at or past length and stops at a zero byte where an entry should start.
// Returns the offset of the entry's address (behind the tag), or -1.
long find_entry(const void* list, std::size_t length, int format, const char* tag);

}  // namespace qv::netaddr
