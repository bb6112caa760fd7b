#include "platform/net/sap_directory.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/net/owned_registry.h"

namespace qv::net {

namespace {

const OwnedRegistry& directory() {
  static const OwnedRegistry reg("sap");
  return reg;
}

std::string entry_name(std::uint16_t type, const std::string& name) {
  char t[8];
  std::snprintf(t, sizeof t, "%04x.", type);
  std::string out = t;
  for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int sap_register(std::uint16_t object_type, const std::string& service_name,
                 const std::uint8_t* address, std::size_t length) {
  if (service_name.empty()) return EINVAL;
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) {
    hex += digits[address[i] >> 4];
    hex += digits[address[i] & 15];
  }
  return directory().claim(entry_name(object_type, service_name), hex);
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
  address->clear();
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return ENOENT;
    address->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return 0;
}

}  // namespace qv::net
