// Settings of the network stand-in and the machine's names.
//
// Protocols. The transport creates one provider per installed protocol, in
// the order the machine enumerates them. On Linux the enumeration comes from
// a setting, read on every call:
//   - the environment variable QUORVANDEL_NET_PROTOCOLS, or else
//   - the line "protocols=..." of $QUORVANDEL_HOME/config/net.conf,
// a comma-separated list of protocol names in enumeration order, for example
// "TCP/IP,SPX II". Unset, the machine lists "TCP/IP" alone. "SPX II" is the
// emulated SPX provider (spx_emulation.h); any other name is listed as given
// and matches no provider.
//
// Bind address. Listening sockets bind to the IPv4 address of
//   QUORVANDEL_NET_BIND, or "bind=..." in net.conf; unset: any address.
// Tests set it to 127.0.0.1. A value that is no dotted IPv4 address is
// refused (listeners fail), never taken as "any address".
//
// net.conf holds "key=value" lines, read by the settings store's INI reader
// (platform/settings/ini_file.h); "#" or ";" starts a comment line.
//
// Thread-safe: nothing is cached.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace qv::net {

inline constexpr const char* kProtocolTcp = "TCP/IP";
inline constexpr const char* kProtocolSpx = "SPX II";

// The installed protocols in enumeration order.
std::vector<std::string> installed_protocols();

// The IPv4 address that listening sockets bind to (network order). False,
// with *out untouched, when the setting holds no IPv4 address.
[[nodiscard]] bool listen_address(in_addr* out);

// The machine's computer name (the settings store's local machine name: the
// host name up to its first dot, upper case, at most 15 characters).
std::string computer_name();

// Resolves a computer name to its first IPv4 address. The own computer name
// (in any case) and "localhost" give the loopback address. False when the
// name service knows no IPv4 address for it.
bool resolve_host(const std::string& name, in_addr* out);

// Reads one key of $QUORVANDEL_HOME/config/net.conf; empty when absent.
std::string net_setting(const std::string& key);

}  // namespace qv::net
