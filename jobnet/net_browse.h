// The network walker (NETBROWSE): depth first through the networks and
// domains that the network provider shows, to the servers, and from a
// server to its shares. The graphical programs list the servers of the
// network with it; the job programs find the connectable disk shares of a
// named server.
//
// The provider is the platform's resource enumeration (open an enumeration
// of a container, or of the whole network; read batches of entries; close).
// Its stand-in here, qv::MachinesNetProvider, shows one network,
// "Quorvandel Network", with one domain, "WORKGROUP", whose servers are the
// machines configured under $QUORVANDEL_HOME/machines/, the computers
// that advertise services in the SAP service directory
// ($QUORVANDEL_HOME/sap/) and the machines of the agents on other machines
// (AGENTS.INI, platform/sms/tsa_config.h), in name order. A server's shares are its fixed
// drives as "C$" (letter order), the shares of its registry (LanmanServer
// Shares, in file order) and its NetWare volumes. Entries carry the
// system's remote names: "\\SERVER" and "\\SERVER\SHARE".
//
// Batches: a level reads entries in batches that fit NETBROWSE_BUFFER_SIZE
// bytes (32 bytes per entry and its texts with their zeros).
//
// An entry that cannot be enumerated (its container does not open) is
// stepped past and reported (NETWORK-3 through the error manager, and in
// the walker's skipped list); the walk never tries it again.
//
// Results: the level operations answer system error codes (0 = success),
// the walk operations 1 (positioned) or 0.
//
// Threads: a walker belongs to one thread; the provider is process-wide,
// installed at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CL;

inline constexpr std::size_t NETBROWSE_BUFFER_SIZE = 65536;
inline constexpr std::uint32_t NETBROWSE_LEVEL_LIMIT = 15;
inline constexpr int NETBROWSE_NO_MORE_ITEMS = 259;  // ERROR_NO_MORE_ITEMS
inline constexpr int NETBROWSE_TOO_DEEP = 1455;      // a push beyond the level limit

// NETRESOURCE values.
inline constexpr std::uint32_t RESOURCE_GLOBALNET = 2;
inline constexpr std::uint32_t RESOURCETYPE_ANY = 0;
inline constexpr std::uint32_t RESOURCETYPE_DISK = 1;
inline constexpr std::uint32_t RESOURCETYPE_PRINT = 2;
inline constexpr std::uint32_t RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr std::uint32_t RESOURCEUSAGE_CONTAINER = 2;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_GENERIC = 0;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_DOMAIN = 1;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_SERVER = 2;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_SHARE = 3;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_NETWORK = 6;

// Our own: an entry of the network that could not be enumerated and was
// passed over ("%s%lu": remote name, system code).
inline constexpr std::uint32_t NETWORK_ERR_NOT_ENUMERATED = 0x6C0003;

struct NETRESOURCE_ENTRY {
  std::uint32_t scope = RESOURCE_GLOBALNET;
  std::uint32_t type = RESOURCETYPE_ANY;
  std::uint32_t displayType = RESOURCEDISPLAYTYPE_GENERIC;
  std::uint32_t usage = 0;
  std::string localName;
  std::string remoteName;
  std::string comment;
  std::string provider;
};

// The bytes an entry takes in a batch buffer.
std::size_t NETBROWSE_EntrySize(const NETRESOURCE_ENTRY& entry);

// One open enumeration of the provider.
class ZQNetEnumeration {
 public:
  virtual ~ZQNetEnumeration() = default;
  // The next batch: entries that fit buffer_size bytes. 0, or
  // NETBROWSE_NO_MORE_ITEMS when none are left, or another system code.
  virtual int Read(std::vector<NETRESOURCE_ENTRY>* batch, std::size_t buffer_size) = 0;
};

class ZQNetProvider {
 public:
  virtual ~ZQNetProvider() = default;
  // Opens the enumeration of a container (null: the whole network).
  virtual int Open(const NETRESOURCE_ENTRY* container,
                   std::unique_ptr<ZQNetEnumeration>* enumeration) = 0;
};

// The process's provider (qv::MachinesNetProvider unless one was
// installed); installing returns the previous one (null for the default).
ZQNetProvider* NETBROWSE_GetProvider();
ZQNetProvider* NETBROWSE_SetProvider(ZQNetProvider* provider);

struct NETBROWSE_LEVEL {
  std::unique_ptr<ZQNetEnumeration> handle;
  std::vector<NETRESOURCE_ENTRY> buffer;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
  std::uint32_t done = 0;
};

struct NETBROWSE {
  CL* stack = nullptr;  // NETBROWSE_LEVEL*, the top level last
  // Remote names of entries passed over because they did not open.
  std::vector<std::string> skipped;
};

[[nodiscard]] NETBROWSE* NETBROWSE_Create(int* code);
void NETBROWSE_Free(NETBROWSE* walker);
int NETBROWSE_Open(NETBROWSE* walker);
void NETBROWSE_Close(NETBROWSE* walker);
int NETBROWSE_PushLevel(NETBROWSE* walker);
int NETBROWSE_PopLevel(NETBROWSE* walker);
int NETBROWSE_Advance(NETBROWSE* walker);
int NETBROWSE_IsAtEnd(NETBROWSE* walker);
int NETBROWSE_Step(NETBROWSE* walker);
int NETBROWSE_First(NETBROWSE* walker);
int NETBROWSE_Next(NETBROWSE* walker);
int NETBROWSE_FindServer(NETBROWSE* walker, const char* name);
int NETBROWSE_FindFirst(NETBROWSE* walker, const char* server);
int NETBROWSE_FindNext(NETBROWSE* walker);

// The current entry (null when the walker stands on none).
const NETRESOURCE_ENTRY* NETBROWSE_Current(NETBROWSE* walker);
const char* NETBROWSE_GetRemoteName(NETBROWSE* walker);  // "" when none
int NETBROWSE_IsConnectable(NETBROWSE* walker);
int NETBROWSE_IsContainer(NETBROWSE* walker);
int NETBROWSE_IsServer(NETBROWSE* walker);
int NETBROWSE_IsShare(NETBROWSE* walker);
int NETBROWSE_IsPrinter(NETBROWSE* walker);
int NETBROWSE_IsDisk(NETBROWSE* walker);

namespace qv {

// The stand-in provider over the configured machines and the service
// directory.
class MachinesNetProvider : public ZQNetProvider {
 public:
  int Open(const NETRESOURCE_ENTRY* container,
           std::unique_ptr<ZQNetEnumeration>* enumeration) override;
};

// The servers the stand-in shows, in name order.
std::vector<std::string> network_servers();
// The share names of a server the stand-in shows, in the order above;
// nullopt semantics: an unknown server has none.
std::vector<std::string> server_shares(const std::string& server);

}  // namespace qv
