/*
 * Gives a restore operation an open target: the login lookup feeds the connect call, a name space
 * is selected, and the operation receives a raw pointer to a target that the connector owns. The
 * release call finds that target by its address, closes its resource and clears the pointer. The
 * lookup is one process-wide setting without a lock, and the operation's pointer holds only until
 * the release or the connector's end.
 */
#include "restore/restore_connect.h"

#include <strings.h>

#include <cstring>

#include "database/db_record.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "jobnet/sms_resource.h"
#include "platform/sms/tsa_config.h"
#include "restore/restore_codes.h"

namespace {

ERRREC* database_login(const RESNAME* resource, std::string* user, std::string* secret) {
  CDB* db = CDB_GetCurrent();
  if (!db) return EH_New(DB_ERR_NO_INSTALLATION, nullptr, "%s", "the restore's target login");
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, 5));
  if (ERRREC* e = DBVOLUME_FindByResource(volume.get(), resource)) return e;
  char* u = nullptr;
  char* p = nullptr;
  if (ERRREC* e = DBVOLUME_GetTsaLogin(volume.get(), &u, &p)) return e;
  *user = u ? u : "";
  *secret = p ? p : "";
  // The fetched login texts are this function's to free; the length passed includes the
  // terminating zero.
  if (u) qv::cdb_free_secret(u, std::strlen(u) + 1);
  if (p) qv::cdb_free_secret(p, std::strlen(p) + 1);
  return nullptr;
}

RESTORE_LOGIN_LOOKUP g_lookup = database_login;

// Writes through a volatile pointer so that the compiler keeps the stores; clear() comes last
// because the loop takes its bound from size().
void wipe(std::string* s) {
  volatile char* c = s->data();
  for (std::size_t i = 0; i < s->size(); ++i) c[i] = 0;
  s->clear();
}

}  // namespace

RESTORE_LOGIN_LOOKUP RestoreConnect_SetLoginLookup(RESTORE_LOGIN_LOOKUP lookup) {
  RESTORE_LOGIN_LOOKUP old = g_lookup;
  g_lookup = lookup ? lookup : database_login;
  return old;
}

RESTORE_CONNECTOR::RESTORE_CONNECTOR() {
  // A constructor cannot return an error, so it is dropped here; RestoreConnect_Target reports the
  // null session instead.
  ERRREC* e = nullptr;
  session = XJSM_NewSession(&e);
  EH_Delete(e);
}

RESTORE_CONNECTOR::~RESTORE_CONNECTOR() {
  targets.clear();
  XJSM_FreeSession(session);
}

std::string RestoreConnect_LocalRoot(const char* tsa_name, const char* resource) {
  qv::sms::TsaConfig config;
  if (qv::sms::load_tsa_config(&config) != 0) return std::string();
  if (!tsa_name || strcasecmp(config.tsa_name.c_str(), tsa_name) != 0) return std::string();
  std::string wanted = resource ? resource : "";
  // One trailing colon is dropped on both sides, so "SYS:" matches "sys".
  if (!wanted.empty() && wanted.back() == ':') wanted.pop_back();
  for (const auto& r : config.resources) {
    std::string name = r.name;
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (strcasecmp(name.c_str(), wanted.c_str()) == 0) return r.root;
  }
  return std::string();
}

ERRREC* RestoreConnect_Target(RESTORE_CONNECTOR* connector, RestoreOperation* op) {
  if (!connector->session) return EH_New(XJSM_ERR_NO_SMDR, nullptr, nullptr);
  const RESNAME* resource = op->restoreResource ? op->restoreResource : op->sourceResource;
  if (!resource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
  std::string user, secret;
  if (ERRREC* e = g_lookup(resource, &user, &secret)) return e;
  SMTSCONN* conn = nullptr;
  ERRREC* e =
      XJSM_ConnectResource(connector->session, resource, user.c_str(), secret.c_str(), &conn);
  // Wiped before the error test, so that the failure path wipes it too.
  wipe(&secret);
  if (e) return e;
  // The name space: the operation's, else the first the resource lists.
  std::uint32_t type = op->nameSpace >= 0 ? static_cast<std::uint32_t>(op->nameSpace) : 0;
  if (op->nameSpace < 0) {
    CL* list = nullptr;
    if ((e = XJSM_ListNameSpaces(conn, &list))) return e;
    XJSM_NAME_SPACE ns{};
    // An empty list leaves ns zeroed, which selects type 0.
    if (list->count > 0) e = CL_Get(list, 0, &ns);
    CL_Delete(list);
    if (e) return e;
    type = ns.type;
  }
  if ((e = XJSM_SelectNameSpace(conn, type))) return e;
  if (op->redirected) {
    std::uint32_t backup_options = 0, restore_options = 0;
    // Both bits must be set: 9 refuses the restore, 8 alone lets it go on, and so does a query
    // that fails.
    if (XJSM_TsaGetUnsupportedOptions(conn->owner ? conn->owner->tsa : nullptr, &backup_options,
                                      &restore_options) == 0 &&
        (restore_options & 8) && (restore_options & 1))
      return EH_New(VQRS_ERR_NOT_REDIRECTABLE, nullptr, nullptr);
  }
  auto target = std::make_unique<RTSA_TARGET>();
  target->resource = conn;
  op->target = target.get();
  // Moving the unique_ptr does not move the target itself, so the pointer stored in op stays good
  // while the vector grows.
  connector->targets.push_back(std::move(target));
  if (op->restorePath) PATH_SetNameSpace(op->restorePath, static_cast<std::int32_t>(type));
  op->targetRoot =
      RestoreConnect_LocalRoot(conn->owner ? conn->owner->tsa_name : nullptr, conn->resource_name);
  return nullptr;
}

void RestoreConnect_Release(RESTORE_CONNECTOR* connector, RestoreOperation* op) {
  for (auto it = connector->targets.begin(); it != connector->targets.end(); ++it) {
    if (it->get() != op->target) continue;
    // The scan ends before its resource is closed; errors are dropped, as the caller gets no
    // result.
    if (ERRREC* e = RTSA_ScanDataSetEnd(it->get())) EH_Delete(e);
    SMTSCONN* conn = (*it)->resource;
    if (conn) {
      if (ERRREC* e = XJSM_CloseResource(connector->session, conn)) EH_Delete(e);
    }
    connector->targets.erase(it);
    op->target = nullptr;
    return;
  }
}
