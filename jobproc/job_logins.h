// The job's resource logins and target-service connections: the system's
// default logins from the System Control Database, the job's storage-
// management session, the connection cache with the job's login, the
// proof that the database directory can be written, the login of a server
// (cached per server name), and the three ways to connect a resource:
// by its protected-resource record, by the target-service records, and by
// searching the storage-management responders.
//
// Logins never spread: a protected resource's login is used only to
// connect that resource, a target-service record's login only for its own
// agent, the cache's login only for its shares; the search connects
// without a login (the session's default logins apply), and no failed
// connection is tried again with an empty password. Passwords are
// unscrambled only into buffers that are wiped when they are let go.
//
// The records come through VQ_LOGIN_RECORDS (the System Control Database
// in the job; doubles in tests) and connections through a connect
// function (by default the storage-management client on the job's
// session), so that each way can be shown on its own.
//
// Codes: VQ-1 (0x170001) the database directory cannot be written; VQ-13
// (0x17000D) no usable System Control Database; VQ-26 (0x17001A) "%s" no
// protected-resource record; VQ-27 (0x17001B) "%s" no target-service
// record connects; VQ-28 (0x17001C) "%s%s" no responder gives a connection.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobnet/sms_session.h"
#include "jobproc/connection_cache.h"
#include "jobproc/job_secret.h"

inline constexpr std::uint32_t VQ_ERR_DATABASE_WRITE = 0x170001;  // VQ-1
inline constexpr std::uint32_t VQ_ERR_NO_LOGIN_DB = 0x17000D;     // VQ-13
inline constexpr std::uint32_t VQ_ERR_NO_VOLUME = 0x17001A;       // VQ-26 "%s"
inline constexpr std::uint32_t VQ_ERR_NO_TS = 0x17001B;           // VQ-27 "%s"
inline constexpr std::uint32_t VQ_ERR_NO_RESPONDER = 0x17001C;    // VQ-28 "%s%s"
inline constexpr const char* VQ_TEST_FILE = "TMPTEST";

struct VQ_VOLUME_RECORD {
  RESNAME resource;
  std::uint32_t tsId = 0;
  std::string user;  // empty: none
  VQ_SECRET password;
};

struct VQ_TS_RECORD {
  std::string tsaName;
  std::string tsName;
  std::string user;
  VQ_SECRET password;
  bool useDefaultLogin = false;
};

class VQ_LOGIN_RECORDS {
 public:
  virtual ~VQ_LOGIN_RECORDS() = default;
  // False: no usable System Control Database.
  virtual bool Usable() = 0;
  [[nodiscard]] virtual ERRREC* SystemLogin(std::string* user, VQ_SECRET* password) = 0;
  [[nodiscard]] virtual ERRREC* NdsLogin(std::string* user, VQ_SECRET* password) = 0;
  [[nodiscard]] virtual ERRREC* Volumes(std::vector<VQ_VOLUME_RECORD>* out) = 0;
  [[nodiscard]] virtual ERRREC* TargetServices(std::vector<VQ_TS_RECORD>* out) = 0;
};

// Connects a resource with a login (user null: none).
using VQ_CONNECT_FN = ERRREC* (*)(void* data, const RESNAME* resource, const char* user,
                                  const char* password);
// The agents the responders matching a pattern offer ("*": all).
using VQ_SEARCH_FN = ERRREC* (*)(void* data, const char* pattern, std::vector<std::string>* tsas);

struct VQ_LOGIN_CACHE_ENTRY {
  std::string server;
  bool found = false;
  std::string user;
  VQ_SECRET password;
};

struct VQ_JOBLOGINS {
  VQ_LOGIN_RECORDS* records = nullptr;  // not owned
  std::string databaseDirectory;        // Linux path of the database directory; empty: none
  SMSESSION* session = nullptr;         // the job's (owned from VQ_OpenSmsSession on)
  NATV* cache = nullptr;                // owned from VQ_ConnectTargetServices on
  std::vector<VQ_LOGIN_CACHE_ENTRY> loginCache;
  VQ_CONNECT_FN connect = nullptr;  // null: the SMS client on the session
  void* connectData = nullptr;
  VQ_SEARCH_FN search = nullptr;  // null: the SMS client's listings
  void* searchData = nullptr;
  std::vector<SMTSCONN*> connections;  // made by the default connect
  ~VQ_JOBLOGINS();
};

[[nodiscard]] ERRREC* VQ_GetSystemLogin(VQ_JOBLOGINS* logins, std::string* user,
                                        VQ_SECRET* password);
[[nodiscard]] ERRREC* VQ_GetNdsLogin(VQ_JOBLOGINS* logins, std::string* user, VQ_SECRET* password);
[[nodiscard]] ERRREC* VQ_OpenSmsSession(VQ_JOBLOGINS* logins);
// The connection cache with the job's login; with a database directory on
// a server resource, its connection and the write test.
[[nodiscard]] ERRREC* VQ_ConnectTargetServices(VQ_JOBLOGINS* logins, int mode, std::intptr_t value);
[[nodiscard]] ERRREC* VQ_FindLogin(VQ_JOBLOGINS* logins, const char* server, const char** user,
                                   const char** password);
[[nodiscard]] ERRREC* VQ_OpenResourceConnection(VQ_JOBLOGINS* logins, const RESNAME* resource,
                                                NATVCONN** connection);
[[nodiscard]] ERRREC* VQ_OpenServerConnection(VQ_JOBLOGINS* logins, const char* server,
                                              NATVCONN** connection);
// The three ways; *resource may be changed to the name that connected.
[[nodiscard]] ERRREC* VQ_ConnectResource(VQ_JOBLOGINS* logins, RESNAME* resource);
[[nodiscard]] ERRREC* VQ_TestDatabaseWrite(const std::string& directory);
void VQ_CompleteResourceName(RESNAME* name);
// The full form of a name: completed, then the first protected resource of
// its volume whose target service is the name's server (tree resources and
// jobs without records stay as they are).
[[nodiscard]] ERRREC* VQ_ResolveResourceName(VQ_JOBLOGINS* logins, RESNAME* name);
void VQ_FreeLoginCache(VQ_JOBLOGINS* logins);
// The database directory, or a file in it (name null: the directory);
// VQ-13 without a database directory. A name with a path separator or a
// name of "." or ".." is refused (VQ-1 would follow from it otherwise).
[[nodiscard]] ERRREC* VQ_MakeDatabasePath(const VQ_JOBLOGINS* logins, const char* name,
                                          std::string* path);
struct RSC;
struct CMD_NAME_SPACE_ENTRY;
// The job catalog's entry of a name space.
[[nodiscard]] ERRREC* VQ_FindNameSpace(RSC* catalog, std::int32_t id, CMD_NAME_SPACE_ENTRY* entry);

class VQ_SystemControl;
// The records of the job's System Control Database (null: none usable),
// opened and closed around each read. The caller owns the result.
VQ_LOGIN_RECORDS* VQ_NewControlLoginRecords(VQ_SystemControl* control);
