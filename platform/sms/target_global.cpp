/*
 * Answers storage-management requests by handing agent work to one installed provider and port
 * work to the "ports" registry, whose errno results become the object's own 32-bit codes.
 * Connecting, listing and releasing load the provider pointer once and answer kSmErrNoAgents while
 * it is null, so a provider has to be installed first and stay until the agents it made are
 * released. Connecting and listing clear their output pointer before they look at the provider.
 * The global object, the port registry and the installation location are function-local statics,
 * shared by all callers and not to be freed.
 */
#include "platform/sms/target_global.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/net/net_settings.h"
#include "platform/net/owned_registry.h"

namespace qv::sms {

namespace {

std::atomic<TsaProvider*> provider{nullptr};

const qv::net::OwnedRegistry& ports() {
  static const qv::net::OwnedRegistry reg("ports");
  return reg;
}

// An errno without a case of its own becomes kSmErrRegistryIo, so a failing disk is not mistaken
// for a channel nobody has published.
std::int32_t registry_code(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kSmErrNotPublished;
    case EADDRINUSE:
      return kSmErrChannelInUse;
    case EPERM:
      return kSmErrNotOwner;
    case EINVAL:
      return kSmErrBadChannelName;
    default:
      return kSmErrRegistryIo;
  }
}

// True when the host is this machine: its own name, or an address of the
// loopback network.
bool is_this_machine(const char* host, const in_addr* address) {
  if (address && (ntohl(address->s_addr) >> 24) == 127) return true;
  return host && strcasecmp(host, qv::net::computer_name().c_str()) == 0;
}

struct CodeText {
  std::int32_t code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {kSmErrNotPublished, "No port is published under this channel name."},
    {kSmErrChannelInUse, "The channel name is published by another running program."},
    {kSmErrBadChannelName, "The channel name cannot be used in the port registry."},
    {kSmErrRegistryIo, "The port registry cannot be read or written."},
    {kSmErrNoAgents, "No target service agent is available on this machine."},
    {kSmErrNotOwner, "The channel name is published by another running program."},
    {kSmErrUnsupported, "The storage-management operation is not supported."},
    {kSmErrBadArgument, "A required argument of the storage-management call is missing."},
};

}  // namespace

// On failure next is left untouched and still belongs to the caller, so the head of a chain must
// not be overwritten with the result before it is checked for null.
SMNAMENODE* new_name_node(const char* name, SMNAMENODE* next) {
  auto* node = static_cast<SMNAMENODE*>(std::calloc(1, sizeof(SMNAMENODE)));
  if (!node) return nullptr;
  node->name = strdup(name ? name : "");
  if (!node->name) {
    std::free(node);
    return nullptr;
  }
  node->next = next;
  return node;
}

void free_name_nodes(SMNAMENODE* chain) {
  while (chain) {
    // The link is read before the node that holds it is freed.
    SMNAMENODE* next = chain->next;
    std::free(chain->name);
    std::free(chain);
    chain = next;
  }
}

std::int32_t PortRegistry::Unpublish(const char* channel) {
  if (!channel) return kSmErrBadArgument;
  return registry_code(ports().release(channel));
}

std::int32_t PortRegistry::Lookup(const char* host, const in_addr* host_address,
                                  const char* channel, std::uint32_t* port) {
  if (!channel || !port) return kSmErrBadArgument;
  if (!is_this_machine(host, host_address)) return kSmErrNotPublished;
  std::string value;
  if (int err = ports().lookup(channel, &value)) return registry_code(err);
  char* end = nullptr;
  unsigned long p = std::strtoul(value.c_str(), &end, 10);
  // Accepts a whole decimal number from 1 to 65535: "8080" passes, "8080x" stops short of the
  // terminator and "70000" is out of range. A bad entry counts as not published, and *port keeps
  // its old value.
  if (value.empty() || *end != 0 || p == 0 || p > 65535) return kSmErrNotPublished;
  *port = static_cast<std::uint32_t>(p);
  return 0;
}

std::int32_t PortRegistry::Publish(const char* channel, std::uint16_t port) {
  if (!channel || port == 0) return kSmErrBadArgument;
  return registry_code(ports().claim(channel, std::to_string(port)));
}

std::int32_t TargetGlobal::ConnectToTsa(const char* tsa_name, const char*, const char*,
                                        SMRequestorFactory, Tsa** out) {
  if (!tsa_name || !out) return kSmErrBadArgument;
  *out = nullptr;
  TsaProvider* p = provider.load();
  if (!p) return kSmErrNoAgents;
  return p->Connect(tsa_name, out);
}

std::int32_t TargetGlobal::GetErrorText(std::int32_t code, char* buffer, int limit) {
  if (!buffer || limit <= 0) return kSmErrBadArgument;
  buffer[0] = 0;
  for (const CodeText& t : kTexts) {
    if (t.code == code) {
      std::snprintf(buffer, static_cast<std::size_t>(limit) + 1, "%s", t.text);
      return 0;
    }
  }
  // A code outside the table is shown in hexadecimal: -1 gives "Storage-management code
  // 0xffffffff."
  std::snprintf(buffer, static_cast<std::size_t>(limit) + 1, "Storage-management code %#x.",
                static_cast<unsigned>(code));
  return 0;
}

std::int32_t TargetGlobal::GetInstallationLocation(InstallationLocation** out) {
  static InstallationLocation holder;
  if (!out) return kSmErrBadArgument;
  *out = &holder;
  return 0;
}

std::int32_t TargetGlobal::ListTsas(const char* pattern, const char*, const char*,
                                    SMNAMENODE** out) {
  if (!out) return kSmErrBadArgument;
  *out = nullptr;
  TsaProvider* p = provider.load();
  if (!p) return kSmErrNoAgents;
  return p->ListTsas(pattern, out);
}

std::int32_t TargetGlobal::ListSmdrs(const char* pattern, SMNAMENODE** out) {
  if (!out) return kSmErrBadArgument;
  *out = nullptr;
  TsaProvider* p = provider.load();
  if (!p) return kSmErrNoAgents;
  return p->ListSmdrs(pattern, out);
}

std::int32_t TargetGlobal::GetInformationPair(std::uint32_t, const std::uint8_t** first,
                                              const std::uint8_t** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  return kSmErrUnsupported;
}

std::int32_t TargetGlobal::GetPortRegistry(PortRegistry** out) {
  static PortRegistry registry;
  if (!out) return kSmErrBadArgument;
  *out = &registry;
  return 0;
}

std::int32_t TargetGlobal::ReleaseTsa(Tsa* tsa) {
  if (!tsa) return kSmErrBadArgument;
  TsaProvider* p = provider.load();
  if (!p) return kSmErrNoAgents;
  return p->Release(tsa);
}

// The swap is atomic but does not wait for a request that has already loaded the old pointer, so
// the previous provider must outlive such requests.
TsaProvider* set_tsa_provider(TsaProvider* p) { return provider.exchange(p); }

}  // namespace qv::sms

qv::sms::TargetGlobal* SMTargetGlobal() {
  static qv::sms::TargetGlobal global;
  return &global;
}

qv::sms::SMRequestor* SMNewTsaServiceRequestor() { return nullptr; }
