/*
 * Holds transport addresses as bytes and hexadecimal text together, and packs and reads the fixed
 * layouts around them. A NETADDR fills both forms once, in its constructor, from whichever form it
 * is given. The functions in qv::netaddr work on raw bytes and need no NETADDR object.
 */
#include "jobnet/net_address.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/byte_codec.h"

NETADDR::NETADDR(std::uint16_t count, const void* source, int mode) {
  if (mode == NETADDR_BINARY) {
    count_ = count;
    bytes_ = std::make_unique<std::uint8_t[]>(count ? count : 1);
    if (count) std::memcpy(bytes_.get(), source, count);
    text_ = std::make_unique<char[]>(2 * static_cast<std::size_t>(count) + 1);
    const std::string hex = qv::hex_encode(bytes_.get(), count);
    std::memcpy(text_.get(), hex.c_str(), hex.size() + 1);
    return;
  }
  const char* chars = static_cast<const char*>(source);
  // The text is kept as given, including letter case and an odd last digit: "0A1" stays "0A1" but
  // gives the single byte 0x0A.
  text_ = std::make_unique<char[]>(static_cast<std::size_t>(count) + 1);
  if (count) std::memcpy(text_.get(), chars, count);
  text_[count] = 0;
  count_ = static_cast<std::uint16_t>(count / 2);
  bytes_ = std::make_unique<std::uint8_t[]>(count_ ? count_ : 1);
  // A character that is no hex digit counts as 0.
  const auto digit = [](char c) { return std::max(qv::hex_value(c), 0); };
  for (std::size_t i = 0; i < count_; ++i) {
    bytes_[i] = static_cast<std::uint8_t>(digit(chars[2 * i]) * 16 + digit(chars[2 * i + 1]));
  }
}

// The object must come from new. The protected destructor of NETADDR keeps callers from deleting
// through a base pointer, so they end it here.
void NETADDR::Destroy() { delete this; }

// The caller owns the result and releases it with Destroy.
NETADDR* NETADDR_NewTcp(std::uint16_t count, const void* source, int mode) {
  return new NETADDR_TCP(count, source, mode);
}

NETADDR* NETADDR_NewSpx(std::uint16_t count, const void* source, int mode) {
  return new NETADDR_SPX(count, source, mode);
}

namespace {

struct ChannelEntry {
  const char* name;
  std::uint16_t type;
};

constexpr ChannelEntry kChannels[] = {
    {"ZorInstallationChannel", NETIPC_SAP_TYPE_INSTALLATION},
    {"ZorJobChannel", NETIPC_SAP_TYPE_JOB},
};

}  // namespace

int NETIPC_LookupChannelType(const char* channel, std::uint16_t* type) {
  if (!channel) return 1;
  for (const ChannelEntry& e : kChannels) {
    if (std::strcmp(channel, e.name) == 0) {
      *type = e.type;
      return 0;
    }
  }
  return 1;
}

namespace qv::netaddr {

void encode_tcp(std::uint8_t out[NETADDR_SIZE], const std::string& computer, std::uint16_t port) {
  std::memset(out, 0, NETADDR_SIZE);
  // At most 15 characters are copied into the zeroed field, so byte 15 stays zero and ends the
  // name.
  std::size_t n = computer.size() < 15 ? computer.size() : 15;
  std::memcpy(out, computer.data(), n);
  // Port 5000 (0x1388) is stored as 13 88.
  put_be16(out + NETADDR_TCP_PORT_OFFSET, port);
}

std::string tcp_computer(const std::uint8_t address[NETADDR_SIZE]) {
  const void* z = std::memchr(address, 0, NETADDR_TCP_NAME_SIZE);
  // A name field without a zero is read as its full 16 bytes and no further.
  std::size_t n = z ? static_cast<const std::uint8_t*>(z) - address : NETADDR_TCP_NAME_SIZE;
  return std::string(reinterpret_cast<const char*>(address), n);
}

std::uint16_t tcp_port(const std::uint8_t address[NETADDR_SIZE]) {
  return get_be16(address + NETADDR_TCP_PORT_OFFSET);
}

void sap_service_class(std::uint16_t type, std::uint8_t out[16]) {
  static const std::uint8_t tail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  // Type 0x370 gives 0x000B0370, stored as 70 03 0B 00.
  put_le32(out, 0x000B0000u | type);
  put_le16(out + 4, 0);
  put_le16(out + 6, 0);
  std::memcpy(out + 8, tail, sizeof tail);
}

std::string sap_service_class_text(const std::uint8_t c[16]) {
  // The text takes 36 characters and a zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", get_le32(c),
                get_le16(c + 4), get_le16(c + 6), c[8], c[9], c[10], c[11], c[12], c[13], c[14],
                c[15]);
  return buf;
}

// Moves from entry to entry, so tag bytes inside an address are not mistaken for an entry. In
// binary form a second entry starts at 22 and its address at 26.
long find_entry(const void* list, std::size_t length, int format, const char* tag) {
  const auto* p = static_cast<const std::uint8_t*>(list);
  if (!p) return -1;
  std::size_t width = format == NETADDR_BINARY ? NETADDR_SIZE : 2 * NETADDR_SIZE;
  std::size_t pos = 0;
  for (;;) {
    if (pos + NETADDR_TAG_SIZE <= length && std::memcmp(p + pos, tag, NETADDR_TAG_SIZE) == 0) {
      if (pos + NETADDR_TAG_SIZE + width > length) return -1;  // entry cut short
      return static_cast<long>(pos + NETADDR_TAG_SIZE);
    }
    if (pos >= length || p[pos] == 0) return -1;
    pos += NETADDR_TAG_SIZE + width;
  }
}

}  // namespace qv::netaddr
