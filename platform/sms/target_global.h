// The storage-management global object: the stand-in for the component that
// connects target service agents (TSAs), lists TSAs and SMDRs, gives the
// texts of its codes, holds the installation location, and keeps the TCP
// port registry by channel name.
//
// SMTargetGlobal() gives the process's one object; it is never freed. Every
// operation answers a 32-bit code, 0 for success; the object's own codes have
// 0xFFFE in their upper 16 bits (kSm... below).
//
// Port registry: channel name -> TCP port of a listening program on this
// machine, kept in $QUORVANDEL_HOME/ports/ (one file per channel). A live
// publisher keeps its channel: a second program can take the name over only
// once the first has gone (see platform/net/owned_registry.h). The registry
// serves this machine's channels: a look-up for a host that is not this
// machine answers kSmErrNotPublished (peers elsewhere are reached through
// address lists).
//
// Target services: the agents themselves come from a TsaProvider installed
// by the program (a file-system agent, later). Until one is installed,
// connecting and listing answer kSmErrNoAgents, "No target service agent is
// available on this machine."
//
// Thread rules: the object keeps no state of its own beyond the installed
// provider and the location text; the provider pointer is set at start-up.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/sms/sms_types.h"
#include "platform/sms/tsa.h"

namespace qv::sms {

inline constexpr std::int32_t kSmErrNotPublished = static_cast<std::int32_t>(0xFFFE0001u);
inline constexpr std::int32_t kSmErrChannelInUse = static_cast<std::int32_t>(0xFFFE0002u);
inline constexpr std::int32_t kSmErrBadChannelName = static_cast<std::int32_t>(0xFFFE0003u);
inline constexpr std::int32_t kSmErrRegistryIo = static_cast<std::int32_t>(0xFFFE0004u);
inline constexpr std::int32_t kSmErrNoAgents = static_cast<std::int32_t>(0xFFFE0005u);
inline constexpr std::int32_t kSmErrNotOwner = static_cast<std::int32_t>(0xFFFE0006u);
inline constexpr std::int32_t kSmErrUnsupported = static_cast<std::int32_t>(0xFFFE0007u);
inline constexpr std::int32_t kSmErrBadArgument = static_cast<std::int32_t>(0xFFFE0008u);

// The holder of the installation location: its second word begins the
// 64-byte text field.
struct InstallationLocation {
  std::uint32_t reserved = 0;
  char location[64] = {};
};

class PortRegistry {
 public:
  virtual ~PortRegistry() = default;
  virtual std::int32_t Unpublish(const char* channel);
  // host_address: the host's first IPv4 address as the host look-up gave it.
  virtual std::int32_t Lookup(const char* host, const in_addr* host_address, const char* channel,
                              std::uint32_t* port);
  // port: the TCP port number (host order).
  virtual std::int32_t Publish(const char* channel, std::uint16_t port);
};

// What installs target service agents: connects one by name and lists them.
class TsaProvider {
 public:
  virtual ~TsaProvider() = default;
  virtual std::int32_t Connect(const char* tsa_name, Tsa** out) = 0;
  // Ends an agent object this provider made (by default it owns it).
  virtual std::int32_t Release(Tsa* tsa) {
    delete tsa;
    return 0;
  }
  virtual std::int32_t ListTsas(const char* pattern, SMNAMENODE** out) = 0;
  virtual std::int32_t ListSmdrs(const char* pattern, SMNAMENODE** out) = 0;
};

struct SMRequestor;
using SMRequestorFactory = SMRequestor* (*)();

class TargetGlobal {
 public:
  virtual ~TargetGlobal() = default;
  virtual std::int32_t ConnectToTsa(const char* tsa_name, const char* kind, const char* version,
                                    SMRequestorFactory factory, Tsa** out);
  virtual std::int32_t GetErrorText(std::int32_t code, char* buffer, int limit);
  virtual std::int32_t GetInstallationLocation(InstallationLocation** out);
  virtual std::int32_t ListTsas(const char* pattern, const char* kind, const char* version,
                                SMNAMENODE** out);
  virtual std::int32_t ListSmdrs(const char* pattern, SMNAMENODE** out);
  // Two records of an object: three bytes, three bytes, then a text.
  virtual std::int32_t GetInformationPair(std::uint32_t handle, const std::uint8_t** first,
                                          const std::uint8_t** second);
  virtual std::int32_t GetPortRegistry(PortRegistry** out);
  virtual std::int32_t ReleaseTsa(Tsa* tsa);
};

// Installs the provider of target service agents (null: none); returns the
// previous one. The caller keeps ownership.
TsaProvider* set_tsa_provider(TsaProvider* provider);

}  // namespace qv::sms

// The process's storage-management global object.
qv::sms::TargetGlobal* SMTargetGlobal();

// The requestor factory handed to every TSA connection. The stand-in agents
// need no requestor: it answers null.
qv::sms::SMRequestor* SMNewTsaServiceRequestor();
