/*
 * Finds the login for a resource and connects to it, through either a storage-management session
 * or a cache of native connections, both held in VQ_JOBLOGINS. Logins come from the record
 * interface, whose implementation at the end opens the System Control Database for each read and
 * closes it again. Connecting by resource name tries the volume records, then the target-service
 * records, then a search of the network, and goes on only when a step finds no record. Unless a
 * connect hook is set, the session must be opened before that. Logins found per server are
 * remembered until the login cache is freed.
 */
#include "jobproc/job_logins.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "jobnet/sms_resource.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"
#include "services/name_space_catalog.h"

namespace {

std::string text_of(const RESNAME* r) {
  char t[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(r, t, sizeof t);
  return t;
}

std::string server_of(const RESNAME* r) {
  char s[RESNAME_SERVER_SIZE] = {};
  RESNAME_GetServer(r, s, sizeof s);
  return s;
}

// Turns an empty user into null, which connect() takes as "no login". The pointer lives only as
// long as the string it came from.
const char* user_or_none(const std::string& user) { return user.empty() ? nullptr : user.c_str(); }

ERRREC* connect(VQ_JOBLOGINS* l, const RESNAME* resource, const char* user, const char* password) {
  // A login without a password is no login: it is never sent with an
  // empty one in its place.
  if (!user || !password) {
    user = nullptr;
    password = nullptr;
  }
  // A connect hook replaces the session entirely; what it opens is not entered in l->connections.
  if (l->connect) return l->connect(l->connectData, resource, user, password);
  if (!l->session) return EH_New(XJSM_ERR_NOT_CONNECTED, nullptr, "%s", text_of(resource).c_str());
  SMTSCONN* c = nullptr;
  ERRREC* e = XJSM_ConnectResource(l->session, resource, user, password, &c);
  // The list keeps each connection so that the destructor can close it; the caller gets only
  // success or failure.
  if (!e && c) l->connections.push_back(c);
  return e;
}

// The responders' agents through the storage-management client.
ERRREC* sms_search(VQ_JOBLOGINS* l, const char* pattern, std::vector<std::string>* tsas) {
  CL* smdrs = nullptr;
  ERRREC* e = XJSM_ListSmdrs(l->session, pattern, &smdrs);
  if (e) {
    // The list may exist even though the call failed, so it is freed on this path too.
    if (smdrs) CL_Delete(smdrs);
    return e;
  }
  for (std::uint32_t i = 0; i < smdrs->count; ++i) {
    char smdr[XJSM_SMDR_SIZE + 1] = {};
    EH_Delete(CL_Get(smdrs, i, smdr));
    CL* list = nullptr;
    // Each responder is asked for its own agents: a responder named SRV1 gives the pattern SRV1.*.
    std::string p = std::string(smdr) + ".*";
    ERRREC* le = XJSM_ListTsas(l->session, p.c_str(), &list);
    if (!le && list) {
      for (std::uint32_t k = 0; k < list->count; ++k) {
        char tsa[XJSM_TSA_SIZE + 1] = {};
        EH_Delete(CL_Get(list, k, tsa));
        tsas->push_back(tsa);
      }
    }
    EH_Delete(le);  // a responder whose agents cannot be listed is passed over
    if (list) CL_Delete(list);
  }
  CL_Delete(smdrs);
  return nullptr;
}

ERRREC* search(VQ_JOBLOGINS* l, const char* pattern, std::vector<std::string>* tsas) {
  if (l->search) return l->search(l->searchData, pattern, tsas);
  return sms_search(l, pattern, tsas);
}

// Without usable records the list stays empty and the result is VQ_ERR_NO_VOLUME, which lets
// VQ_ConnectResource go on to its next step. A read error is returned as it is and ends the
// attempt there.
ERRREC* by_volume(VQ_JOBLOGINS* l, RESNAME* resource) {
  std::vector<VQ_VOLUME_RECORD> volumes;
  if (l->records && l->records->Usable()) {
    if (ERRREC* e = l->records->Volumes(&volumes)) return e;
  }
  for (VQ_VOLUME_RECORD& v : volumes) {
    if (!RESNAME_SameResource(&v.resource, resource)) continue;
    // The caller's name takes the record's form before the connection is tried, and keeps it even
    // if that fails; a name of kind 6 stays as given. The first matching record decides, so its
    // connection error is the result.
    if (resource->kind != 6) RESNAME_Copy(&v.resource, resource);
    return connect(l, resource, user_or_none(v.user), v.password.Get());
  }
  return EH_New(VQ_ERR_NO_VOLUME, nullptr, "%s", text_of(resource).c_str());
}

// Kind 6 is matched by its tree against tsaName, ignoring case, and the first match decides. Other
// kinds compare the server with tsName exactly and try every matching record until one connects.
ERRREC* by_target_service(VQ_JOBLOGINS* l, RESNAME* resource) {
  std::vector<VQ_TS_RECORD> services;
  if (l->records && l->records->Usable()) {
    if (ERRREC* e = l->records->TargetServices(&services)) return e;
  }
  char tree[RESNAME_TREE_SIZE] = {};
  if (resource->kind == 6) RESNAME_GetTree(resource, tree, sizeof tree);
  const std::string server = server_of(resource);
  for (VQ_TS_RECORD& ts : services) {
    // A record marked for the default login passes a null pair, so the connection is made with no
    // explicit login.
    const char* user = ts.useDefaultLogin ? nullptr : user_or_none(ts.user);
    const char* password = ts.useDefaultLogin ? nullptr : ts.password.Get();
    if (resource->kind == 6) {
      if (strcasecmp(tree, ts.tsaName.c_str()) != 0) continue;
      return connect(l, resource, user, password);
    }
    if (server != ts.tsName) continue;
    // The agent's name is tried on a copy. The caller's resource is changed only after a
    // connection stands, so a failed candidate leaves nothing behind for the next one.
    RESNAME copy;
    RESNAME_Copy(resource, &copy);
    if (RESNAME_SetServer(&copy, ts.tsaName.c_str()) < 0) continue;
    ERRREC* e = connect(l, &copy, user, password);
    if (!e) {
      RESNAME_SetServer(resource, ts.tsaName.c_str());
      return nullptr;
    }
    EH_Delete(e);
  }
  return EH_New(VQ_ERR_NO_TS, nullptr, "%s", text_of(resource).c_str());
}

// Last resort, without any login. The agents found under the server's own name are tried first,
// then those found with "*"; a failed search only moves on to the next pattern. The first agent
// that accepts the connection gives its server name to the caller's resource.
ERRREC* by_search(VQ_JOBLOGINS* l, RESNAME* resource) {
  if (resource->kind == 6) return connect(l, resource, nullptr, nullptr);
  const std::string server = server_of(resource);
  for (const char* pattern : {server.c_str(), "*"}) {
    std::vector<std::string> tsas;
    ERRREC* e = search(l, pattern, &tsas);
    if (e) {
      EH_Delete(e);
      continue;
    }
    for (const std::string& tsa : tsas) {
      RESNAME copy;
      RESNAME_Copy(resource, &copy);
      if (RESNAME_SetServer(&copy, tsa.c_str()) < 0) continue;
      ERRREC* c = connect(l, &copy, nullptr, nullptr);
      if (!c) {
        RESNAME_Copy(&copy, resource);
        return nullptr;
      }
      EH_Delete(c);
    }
  }
  return EH_New(VQ_ERR_NO_RESPONDER, nullptr, "%s%s", text_of(resource).c_str(), server.c_str());
}

}  // namespace

VQ_JOBLOGINS::~VQ_JOBLOGINS() {
  // Connections are closed through the session, so this must come before the session is freed.
  // Errors from closing are dropped, since a destructor has no one to return them to.
  for (SMTSCONN* c : connections) EH_Delete(XJSM_CloseResource(session, c));
  if (cache) NATV_Delete(cache);
  if (session) XJSM_FreeSession(session);
}

ERRREC* VQ_GetSystemLogin(VQ_JOBLOGINS* l, std::string* user, VQ_SECRET* password) {
  if (!l->records || !l->records->Usable()) return EH_New(VQ_ERR_NO_LOGIN_DB, nullptr, "");
  return l->records->SystemLogin(user, password);
}

ERRREC* VQ_GetNdsLogin(VQ_JOBLOGINS* l, std::string* user, VQ_SECRET* password) {
  if (!l->records || !l->records->Usable()) return EH_New(VQ_ERR_NO_LOGIN_DB, nullptr, "");
  return l->records->NdsLogin(user, password);
}

ERRREC* VQ_OpenSmsSession(VQ_JOBLOGINS* l) {
  ERRREC* e = nullptr;
  SMSESSION* session = XJSM_NewSession(&e);
  if (!session) return e;
  // Pass 0 adds the NDS login, pass 1 the system login. One that lacks a user or a password is
  // skipped without an error, but a login that cannot be read or added ends the loop.
  for (int which = 0; which < 2 && !e; ++which) {
    std::string user;
    VQ_SECRET password;
    e = which == 0 ? VQ_GetNdsLogin(l, &user, &password) : VQ_GetSystemLogin(l, &user, &password);
    if (!e && !user.empty() && password.Given())
      e = XJSM_AddLogin(session, user.c_str(), password.Get());
  }
  if (e) {
    XJSM_FreeSession(session);
    return e;
  }
  // The session is stored only once both passes are through, so a failure never leaves a
  // half-prepared one in l.
  l->session = session;
  return nullptr;
}

// Sets up the native connection cache with the system login as its own, then proves that the
// database directory can be written.
ERRREC* VQ_ConnectTargetServices(VQ_JOBLOGINS* l, int mode, std::intptr_t value) {
  (void)mode;
  l->cache = NATV_New();
  l->cache->value = value;
  std::string user;
  VQ_SECRET password;
  ERRREC* e = VQ_GetSystemLogin(l, &user, &password);
  if (e) {
    // Resetting the pointer matters: the open functions below create a new cache only when it is
    // null, and the destructor would otherwise delete this one twice.
    NATV_Delete(l->cache);
    l->cache = nullptr;
    return e;
  }
  l->cache->SetLogin(user.c_str(), password.Get());
  if (l->databaseDirectory.empty()) return nullptr;
  RESNAME home;
  RESNAME_Init(&home);
  RESNAME_ParseFromPath(&home, l->databaseDirectory.c_str());
  // A directory on a server needs its connection before the write test. c is not kept here, and on
  // failure the cache itself stays in l for the destructor.
  if (NATV_IsServerKind(&home)) {
    NATVCONN* c = nullptr;
    if ((e = VQ_OpenResourceConnection(l, &home, &c)) != nullptr) return e;
  }
  return VQ_TestDatabaseWrite(l->databaseDirectory);
}

// A null pair with no error means that no login is known. The returned pointers belong to the
// cache entry, so the caller must not free them or use them after VQ_FreeLoginCache.
ERRREC* VQ_FindLogin(VQ_JOBLOGINS* l, const char* server, const char** user,
                     const char** password) {
  *user = nullptr;
  *password = nullptr;
  for (VQ_LOGIN_CACHE_ENTRY& c : l->loginCache) {
    if (c.server == server) {
      if (c.found) {
        *user = c.user.c_str();
        *password = c.password.Get();
      }
      // A server without a login is remembered as well, so the volume records are not read again
      // for it.
      return nullptr;
    }
  }
  std::vector<VQ_VOLUME_RECORD> volumes;
  if (l->records && l->records->Usable()) {
    if (ERRREC* e = l->records->Volumes(&volumes)) return e;
  }
  // The entry is added only after the volumes were read, so a read error is not remembered as "no
  // login" and the next call tries again.
  l->loginCache.emplace_back();
  VQ_LOGIN_CACHE_ENTRY& entry = l->loginCache.back();
  entry.server = server;
  for (VQ_VOLUME_RECORD& v : volumes) {
    // The first volume of the server settles the matter: if it has no user, the search still stops
    // and later volumes of the same server are not consulted.
    if (RESNAME_CompareServer(&v.resource, server) != 0) continue;
    if (!v.user.empty()) {
      entry.found = true;
      entry.user = v.user;
      entry.password.Set(v.password.Get());
    }
    break;
  }
  if (entry.found) {
    *user = entry.user.c_str();
    *password = entry.password.Get();
  }
  return nullptr;
}

ERRREC* VQ_OpenResourceConnection(VQ_JOBLOGINS* l, const RESNAME* resource, NATVCONN** connection) {
  const char* user = nullptr;
  const char* password = nullptr;
  // A failed lookup is not fatal: user and password stay null and the connection is tried without
  // them.
  EH_Delete(VQ_FindLogin(l, server_of(resource).c_str(), &user, &password));
  if (!l->cache) l->cache = NATV_New();
  return l->cache->Open(resource, user, password, connection);
}

ERRREC* VQ_OpenServerConnection(VQ_JOBLOGINS* l, const char* server, NATVCONN** connection) {
  const char* user = nullptr;
  const char* password = nullptr;
  EH_Delete(VQ_FindLogin(l, server, &user, &password));
  if (!l->cache) l->cache = NATV_New();
  return NATV_OpenByName(l->cache, server, user, password, connection);
}

ERRREC* VQ_ConnectResource(VQ_JOBLOGINS* l, RESNAME* resource) {
  ERRREC* chain = by_volume(l, resource);
  if (!chain) return nullptr;
  // Only "no such volume" leads on. If a volume record was found but its connection failed, that
  // error is the answer and no other route is tried.
  if (!EH_Contains(chain, VQ_ERR_NO_VOLUME)) return chain;
  ERRREC* second = by_target_service(l, resource);
  if (!second) {
    EH_Delete(chain);
    return nullptr;
  }
  EH_Append(&chain, second);
  // second now belongs to chain but can still be examined. When all three steps fail, the caller
  // gets their errors in the order of the attempts; when a later step succeeds, the earlier errors
  // are deleted.
  if (!EH_Contains(second, VQ_ERR_NO_TS)) return chain;
  ERRREC* third = by_search(l, resource);
  if (!third) {
    EH_Delete(chain);
    return nullptr;
  }
  EH_Append(&chain, third);
  return chain;
}

ERRREC* VQ_TestDatabaseWrite(const std::string& directory) {
  std::string path = directory + "/" + VQ_TEST_FILE;
  // O_EXCL makes the open succeed only if it creates the file, which is what the test has to
  // prove; an existing file or link is not opened in its place.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A test file left by a job that ended early.
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return EH_New(VQ_ERR_DATABASE_WRITE, nullptr, "");
  ::close(fd);
  ::unlink(path.c_str());
  return nullptr;
}

// Only kinds 0 and 2 are filled in, and other kinds stay unchanged. Kind 0 becomes this machine
// with volume SYS; kind 2 keeps its volume, so DATA on a machine named HOST1 becomes HOST1 with
// DATA.
void VQ_CompleteResourceName(RESNAME* name) {
  const std::string computer = qv::settings::local_machine_name();
  if (name->kind == 0) {
    RESNAME_Set(name, computer.c_str(), "SYS", nullptr, 1);
  } else if (name->kind == 2) {
    char volume[RESNAME_VOLUME_SIZE] = {};
    RESNAME_GetVolume(name, volume, sizeof volume);
    RESNAME_Set(name, computer.c_str(), volume, nullptr, 1);
  }
}

// Finding no matching record is no error: the name then stays as VQ_CompleteResourceName left it.
// A read error is returned, with the name already completed.
ERRREC* VQ_ResolveResourceName(VQ_JOBLOGINS* l, RESNAME* name) {
  VQ_CompleteResourceName(name);
  if (name->kind == 6 || !l->records || !l->records->Usable()) return nullptr;
  std::vector<VQ_VOLUME_RECORD> volumes;
  if (ERRREC* e = l->records->Volumes(&volumes)) return e;
  char volume[RESNAME_VOLUME_SIZE] = {};
  RESNAME_GetVolume(name, volume, sizeof volume);
  std::size_t n = std::strlen(volume);
  if (n > 0 && volume[n - 1] == ':') volume[n - 1] = '\0';  // "VOL:" of a server-and-volume name
  const std::string server = server_of(name);
  for (VQ_VOLUME_RECORD& v : volumes) {
    // Records whose tsId is 0 are passed over; both volume and server must agree before the
    // record's name replaces the caller's.
    if (v.tsId == 0 || RESNAME_CompareVolume(&v.resource, volume) != 0 ||
        RESNAME_CompareServer(&v.resource, server.c_str()) != 0) {
      continue;
    }
    RESNAME_Copy(&v.resource, name);
    break;
  }
  return nullptr;
}

void VQ_FreeLoginCache(VQ_JOBLOGINS* l) { l->loginCache.clear(); }

// A null name asks for the directory itself. *path is written only on success.
ERRREC* VQ_MakeDatabasePath(const VQ_JOBLOGINS* l, const char* name, std::string* path) {
  if (l->databaseDirectory.empty()) return EH_New(VQ_ERR_NO_LOGIN_DB, nullptr, "");
  if (!name) {
    *path = l->databaseDirectory;
    return nullptr;
  }
  const std::string n = name;
  // The name must be a single component, so that the result lies directly in the database
  // directory: "a/b" and ".." are refused, and a backslash counts as a separator too.
  if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos) {
    return EH_New(VQ_ERR_DATABASE_WRITE, nullptr, "");
  }
  *path = l->databaseDirectory + "/" + n;
  return nullptr;
}

ERRREC* VQ_FindNameSpace(RSC* catalog, std::int32_t id, CMD_NAME_SPACE_ENTRY* entry) {
  return CMD_FindNameSpaceEntry(catalog, id, entry);
}

// The System Control Database's records.

namespace {

// Reads logins straight from the database, keeping it open only during each call. The control
// object is borrowed: it is never deleted here and must outlive this one.
class ControlLoginRecords : public VQ_LOGIN_RECORDS {
 public:
  explicit ControlLoginRecords(VQ_SystemControl* control) : control_(control) {}
  // Tells only that a control object was given; opening the database can still fail in the calls
  // below.
  bool Usable() override { return control_ != nullptr; }
  ERRREC* SystemLogin(std::string* user, VQ_SECRET* password) override {
    return system_login(dbsystem::kUser, dbsystem::kPassword, user, password);
  }
  ERRREC* NdsLogin(std::string* user, VQ_SECRET* password) override {
    return system_login(dbsystem::kNdsUser, dbsystem::kNdsPassword, user, password);
  }
  ERRREC* Volumes(std::vector<VQ_VOLUME_RECORD>* out) override {
    return with_database([&](CDB* db) {
      // The record handle lives inside the body, so it is released before with_database closes the
      // database under it.
      qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
      return DBREC_ForEach(volume.get(), DBREC_FROM_FIRST, volume_visitor, 1, out);
    });
  }
  ERRREC* TargetServices(std::vector<VQ_TS_RECORD>* out) override {
    return with_database([&](CDB* db) {
      qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
      return DBREC_ForEach(ts.get(), DBREC_FROM_FIRST, ts_visitor, 1, out);
    });
  }

 private:
  template <typename Body>
  ERRREC* with_database(Body body) {
    if (!control_) return EH_New(VQ_ERR_NO_LOGIN_DB, nullptr, "");
    if (ERRREC* e = control_->Open()) return e;
    CDB* db = CDB_GetCurrent();
    ERRREC* e = db ? body(db) : EH_New(VQ_ERR_NO_LOGIN_DB, nullptr, "");
    // Reached on each path after a successful Open, so every open has its close. The body's result
    // is what counts; an error from closing is dropped.
    EH_Delete(control_->Close());
    return e;
  }
  // The two offsets choose which user and password pair of the system record is read. The user is
  // already set when decoding the password fails, so callers must go by the returned error.
  ERRREC* system_login(std::size_t user_at, std::size_t password_at, std::string* user,
                       VQ_SECRET* password) {
    return with_database([&](CDB* db) -> ERRREC* {
      qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
      if (ERRREC* e = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next)) return e;
      *user = qv::record_text(system->current->data, user_at, dbsystem::kUserSize);
      char plain[PWD_TEXT_SIZE] = {};
      ERRREC* e = DBSYSTEM_GetPassword(system.get(), password_at, plain);
      if (!e) password->Set(plain);
      // The clear password is wiped whether or not decoding worked; explicit_bzero is used because
      // a plain memset of a dying buffer may be optimized away.
      explicit_bzero(plain, sizeof plain);
      return e;
    });
  }
  static ERRREC* volume_visitor(DBREC* record, void* const* args) {
    auto* out = static_cast<std::vector<VQ_VOLUME_RECORD>*>(args[0]);
    // The entry is added before its login is read, so a volume without one still appears in the
    // list.
    out->emplace_back();
    VQ_VOLUME_RECORD& v = out->back();
    RESNAME_Init(&v.resource);
    DBVOLUME_GetResourceName(record, &v.resource);
    v.tsId = qv::get_le32(record->current->data + dbvolume::kTsId);
    char* user = nullptr;
    char* password = nullptr;
    // A volume without a usable target-service login is connected without one.
    EH_Delete(DBVOLUME_GetTsaLogin(record, &user, &password));
    if (user && password) {
      v.user = user;
      v.password.Set(password);
    }
    qv::cdb_free_secret(user, dbts::kUserSize);
    qv::cdb_free_secret(password, PWD_TEXT_SIZE);
    return nullptr;
  }
  static ERRREC* ts_visitor(DBREC* record, void* const* args) {
    auto* out = static_cast<std::vector<VQ_TS_RECORD>*>(args[0]);
    const std::uint8_t* t = record->current->data;
    out->emplace_back();
    VQ_TS_RECORD& ts = out->back();
    ts.tsaName = qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize);
    ts.tsName = qv::record_text(t, dbts::kTsName, dbts::kTsNameSize);
    ts.useDefaultLogin = t[dbts::kUseDefault] != 0;
    if (!ts.useDefaultLogin) {
      char plain[PWD_TEXT_SIZE] = {};
      // User and password are set together or not at all: if the password does not decode, both
      // stay empty and the service is connected without a login.
      if (PWD_Decode(t + dbts::kPassword, plain)) {
        ts.user = qv::record_text(t, dbts::kUser, dbts::kUserSize);
        ts.password.Set(plain);
      }
      explicit_bzero(plain, sizeof plain);
    }
    return nullptr;
  }
  VQ_SystemControl* control_;
};

}  // namespace

// The caller owns the returned object. A null control is allowed and gives records that report
// themselves unusable.
VQ_LOGIN_RECORDS* VQ_NewControlLoginRecords(VQ_SystemControl* control) {
  return new ControlLoginRecords(control);
}
