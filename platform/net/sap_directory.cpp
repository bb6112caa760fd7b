/*
 * Advertises services by storing their socket addresses as hexadecimal text in an OwnedRegistry.
 * The three calls build the file name with the same helper, so a service registered in one letter
 * case is found and withdrawn in another. Ownership and takeover are left to the registry, whose
 * errno values are passed on.
 */
#include "platform/net/sap_directory.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/byte_codec.h"
#include "platform/net/owned_registry.h"

namespace qv::net {

namespace {

const OwnedRegistry& directory() {
  static const OwnedRegistry reg("sap");
  return reg;
}

// Type 0x0640 with name "srv1" gives "0640.SRV1".
std::string entry_name(std::uint16_t type, const std::string& name) {
  char t[8];
  std::snprintf(t, sizeof t, "%04x.", type);
  std::string out = t;
  for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int sap_register(std::uint16_t object_type, const std::string& service_name,
                 const std::uint8_t* address, std::size_t length) {
  // The type prefix would make even an empty service name a valid entry name, so the registry
  // could not refuse it.
  if (service_name.empty()) return EINVAL;
  return directory().claim(entry_name(object_type, service_name), qv::hex_encode(address, length));
}

int sap_deregister(std::uint16_t object_type, const std::string& service_name) {
  if (service_name.empty()) return EINVAL;
  return directory().release(entry_name(object_type, service_name));
}

int sap_lookup(std::uint16_t object_type, const std::string& service_name,
               std::vector<std::uint8_t>* address) {
  if (service_name.empty()) return ENOENT;
  std::string hex;
  if (int r = directory().lookup(entry_name(object_type, service_name), &hex)) return r;
  // Two digits make one byte: a 16-byte address is stored as 32 digits.
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  // An entry that does not decode is reported as not advertised, and *address keeps its old
  // content.
  if (!qv::hex_decode(hex, bytes.data())) return ENOENT;
  *address = std::move(bytes);
  return 0;
}

}  // namespace qv::net
