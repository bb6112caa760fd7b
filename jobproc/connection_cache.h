// The target-service connection cache NATV: one connection object per
// server of the Windows network shares a job reaches (resource names of
// kind 4, "\\SERVER\SHARE"), with a count of its users, and name listings
// through the network browse walker.
//
// A connection holds no handle (closing it does nothing): the shares are
// opened by path through the platform's path resolver. The cache's login
// (NATV_SetLogin) is the job's, kept for the shares of this cache only; a
// connection is never tried with other logins or an empty password.
//
// Browsing goes through the network walker of jobnet/net_browse.h (the job's
// network provider), or a walker installed with NATV_SetBrowser; with none
// (null installed) the listings answer NATV-11.
//
// Codes (module 66): NATV-10 (0x42000A) "%s" a connection the cache does
// not hold; NATV-11 (0x42000B) no network browsing here; NATV-16
// (0x420010) "%s" a resource that is not a share.
//
// Threads: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobproc/job_secret.h"

inline constexpr std::uint16_t NATV_MODULE = 66;
inline constexpr std::uint32_t NATV_ERR_NOT_HELD = EH_Code(NATV_MODULE, 10);
inline constexpr std::uint32_t NATV_ERR_NO_BROWSE = EH_Code(NATV_MODULE, 11);
inline constexpr std::uint32_t NATV_ERR_KIND = EH_Code(NATV_MODULE, 16);
inline constexpr std::uint32_t NATV_SERVER_LIST_LIMIT = 50;
inline constexpr std::uint32_t NATV_SHARE_LIST_LIMIT = 100;

// The network browse walker as the cache uses it: a walk from a server (or
// the whole network for none), entry by entry. FindFirst and FindNext
// answer 0 for an entry, another code at the end or on failure.
class NATV_BROWSER {
 public:
  virtual ~NATV_BROWSER() = default;
  virtual int FindFirst(const char* server) = 0;
  virtual int FindNext() = 0;
  virtual std::string RemoteName() = 0;
};
// The walker for later listings (null: none); the previous one is returned.
using NATV_BROWSER_FACTORY = NATV_BROWSER* (*)();
NATV_BROWSER_FACTORY NATV_SetBrowser(NATV_BROWSER_FACTORY factory);

struct NATVCONN {
  std::string server;
  virtual ~NATVCONN() = default;
  // Slot 0: closes (nothing to close).
  [[nodiscard]] virtual ERRREC* Close() { return nullptr; }
  // Slot 1: closes, its result dropped.
  virtual void Release() { EH_Delete(Close()); }
  // Slot 2: 1 when the resource's server is this one (case-insensitive).
  virtual int IsFor(const RESNAME* resource) const;
  // Slot 3: the shares of the server (names without the server part).
  [[nodiscard]] virtual ERRREC* ListShares(std::vector<std::string>* out);
};

// The table shape of the job's providers (the cache is one).
class NATV_PROVIDER {
 public:
  virtual ~NATV_PROVIDER() = default;
  // Slot 0.
  [[nodiscard]] virtual ERRREC* Open(const RESNAME* resource, const char* user,
                                     const char* password, NATVCONN** connection) = 0;
  // Slot 1.
  virtual void SetLogin(const char* user, const char* password) = 0;
  // Slot 3.
  virtual void Clear() = 0;
  // Slot 4.
  [[nodiscard]] virtual ERRREC* ListServers(std::vector<std::string>* out) = 0;
};

struct NATV_ENTRY {
  NATVCONN* connection;
  std::uint32_t uses;
};

class NATV : public NATV_PROVIDER {
 public:
  ~NATV() override { Clear(); }
  [[nodiscard]] ERRREC* Open(const RESNAME* resource, const char* user, const char* password,
                             NATVCONN** connection) override;
  void SetLogin(const char* user, const char* password) override;
  void Clear() override;
  [[nodiscard]] ERRREC* ListServers(std::vector<std::string>* out) override;

  std::vector<NATV_ENTRY> entries;
  std::string user;
  VQ_SECRET password;
  int loginSet = 0;
  std::intptr_t value = 0;  // the job's cache value
};

NATV* NATV_New();
void NATV_Delete(NATV* cache);
[[nodiscard]] ERRREC* NATV_Open(NATV* cache, const RESNAME* resource, const char* user,
                                const char* password, NATVCONN** connection);
// The server's "SYS" volume (a kind-1 name) through the provider's slot 0.
[[nodiscard]] ERRREC* NATV_OpenByName(NATV_PROVIDER* provider, const char* server, const char* user,
                                      const char* password, NATVCONN** connection);
[[nodiscard]] ERRREC* NATV_ReleaseConnection(NATV* cache, NATVCONN* connection);
[[nodiscard]] ERRREC* NATV_CloseAll(NATV* cache);
bool NATV_IsServerKind(const RESNAME* resource);
void NATV_DeleteConnection(NATVCONN* connection);
