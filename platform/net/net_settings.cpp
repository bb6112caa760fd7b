/*
 * Answers what the transport asks about its surroundings: protocols, bind address, own name and
 * the addresses of other hosts. The protocol list and the bind address come through setting(),
 * which tries the environment first and then net.conf. The file is loaded again on each look-up,
 * so an edit takes effect at the next call. resolve_host() answers for this machine itself and
 * asks the name service about other names.
 */
#include "platform/net/net_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/os/home.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

namespace qv::net {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A variable that is set but empty counts as unset, so it cannot be used to blank out a value in
// net.conf.
std::string setting(const char* env, const char* key) {
  if (const char* v = std::getenv(env); v && *v) return v;
  return net_setting(key);
}

}  // namespace

std::string net_setting(const std::string& key) {
  std::optional<qv::settings::IniFile> conf =
      qv::settings::IniFile::load(qv::os::home_dir() + "/config/net.conf");
  if (!conf) return {};
  return conf->get("", key).value_or(std::string());
}

std::vector<std::string> installed_protocols() {
  std::string list = setting("QUORVANDEL_NET_PROTOCOLS", "protocols");
  if (list.empty()) return {kProtocolTcp};
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last item ends at list.size(), and the step past it ends the loop. "TCP/IP,SPX II" has 13
  // characters: the items start at 0 and 7, then start becomes 14 and the loop stops.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = trim(list.substr(start, comma - start));
    // Blank items are skipped, so a list of commas alone gives no protocols at all, not the TCP/IP
    // default.
    if (!name.empty()) out.push_back(name);
    start = comma + 1;
  }
  return out;
}

bool listen_address(in_addr* out) {
  in_addr a{};
  a.s_addr = htonl(INADDR_ANY);
  std::string v = setting("QUORVANDEL_NET_BIND", "bind");
  // The address is parsed into the local copy, which keeps *out unchanged on refusal.
  if (!v.empty() && inet_pton(AF_INET, v.c_str(), &a) != 1) return false;
  *out = a;
  return true;
}

std::string computer_name() { return qv::settings::local_machine_name(); }

bool resolve_host(const std::string& name, in_addr* out) {
  if (name.empty()) return false;
  if (strcasecmp(name.c_str(), computer_name().c_str()) == 0 ||
      strcasecmp(name.c_str(), "localhost") == 0) {
    out->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  addrinfo hints{};
  // Restricting the family and socket type keeps getaddrinfo from returning the same address once
  // per socket type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  bool ok = false;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      *out = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
      ok = true;
      break;
    }
  }
  freeaddrinfo(res);
  return ok;
}

}  // namespace qv::net
