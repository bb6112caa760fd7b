/*
 * Connects to a storage-management agent, logs in to one of its target services and opens one of
 * its resources, keeping the resulting connections in a session that owns them. A connection is
 * built in that order and taken down in reverse, with tsa_connected, ts_connected and resource
 * recording how far it got. Logins pass from the session to a connection by scope and are tried
 * there in the order added. Listings turn the agent's name chains into collections the caller
 * deletes. Failures travel as error chains, where null means success.
 */
#include "jobnet/sms_session.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "foundation/paged_collection.h"
#include "jobnet/sms_name_list.h"
#include "jobnet/sms_resource.h"
#include "platform/byte_codec.h"
#include "platform/sms/tsa_config.h"
#include "services/message_catalog.h"

namespace {

constexpr const char* kUnknown = "unknown";

// Null becomes an empty string, so fields filled through this hold text that can be passed on or
// measured without a null test.
char* copy_text(const char* s) { return qv::mem_strdup(s ? s : ""); }

// Zero-fills the whole field before copying at most size - 1 characters, so the result is
// terminated even when cut. The zero tail also matters to the listing compares, which look at all
// bytes of an element and not just at the text.
void cut_copy(char* dest, std::size_t size, const char* src) {
  std::memset(dest, 0, size);
  if (src) std::strncpy(dest, src, size - 1);
}

// Builds a counted password: a little-endian 16-bit length, the text, then a zero. "abc" takes 6
// bytes: 03 00 61 62 63 00. Null gives length 0, and text beyond 65535 bytes is cut because the
// length field cannot express more. Release it through free_password_block, which wipes it first.
std::uint8_t* password_block(const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > 0xFFFF) n = 0xFFFF;
  auto* b = static_cast<std::uint8_t*>(MEM_Alloc(n + 3));
  qv::put_le16(b, static_cast<std::uint16_t>(n));
  if (n) std::memcpy(b + 2, text, n);
  b[n + 2] = 0;
  return b;
}

void wipe_free(void* p, std::size_t n) {
  if (!p) return;
  // The writes go through a volatile pointer so that the compiler keeps them although the block is
  // freed right after.
  volatile auto* v = static_cast<volatile std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
  MEM_Free(p);
}

// Recovers the allocated size from the block's own length field plus the 3 bytes of prefix and
// terminator, so the length must not be changed after password_block wrote it.
void free_password_block(std::uint8_t* b) {
  if (b) wipe_free(b, qv::get_le16(b) + 3u);
}

// Each compare is tied to one element size and must be paired with a listing of that size. It
// orders by raw bytes, so upper case sorts before lower case.
int compare_bytes_64(const void* a, const void* b) { return std::memcmp(a, b, XJSM_SMDR_SIZE); }
int compare_bytes_100(const void* a, const void* b) { return std::memcmp(a, b, XJSM_TSA_SIZE); }
int compare_bytes_49(const void* a, const void* b) { return std::memcmp(a, b, XJSM_TS_SIZE); }

bool has_any(const char* s, const char* set) { return std::strpbrk(s, set) != nullptr; }

// A sorted, paged listing collection of fixed-size names.
CL* new_listing(std::uint32_t per_block, std::size_t size, CL_COMPARE compare) {
  // The paged form is tried first, and a plain collection with the same element size takes over
  // when none is made. The compare function has to be set before the first sorted insert.
  CL* cl = CL_NewPaged(CL_NO_LIMIT, per_block, static_cast<std::int32_t>(size), 3);
  if (!cl) cl = CL_New(CL_NO_LIMIT, per_block, static_cast<std::int32_t>(size));
  CL_SetCompare(cl, compare);
  return cl;
}

ERRREC* add_name(CL* cl, const char* name, std::size_t size, bool sorted) {
  // Sized for the longest listed name, 100 bytes; the other listings use 64, 49 and 31. A longer
  // element type would need a larger buffer here.
  char element[XJSM_TSA_SIZE];
  cut_copy(element, size, name);
  return sorted ? CL_InsertSorted(cl, element) : CL_Insert(cl, cl->count, element);
}

void drop(ERRREC** e) {
  if (*e) EH_Delete(*e);
  *e = nullptr;
}

// Returns null when the entry cannot be read, so callers must allow for null before they use the
// connection.
SMTSACONN* tsa_at(CL* tsas, std::uint32_t i) {
  void* p = nullptr;
  if (ERRREC* e = CL_Get(tsas, i, &p)) {
    EH_Delete(e);
    return nullptr;
  }
  return static_cast<SMTSACONN*>(p);
}

// Copies the session's logins given for this agent into the connection.
void copy_logins(SMSESSION* session, SMTSACONN* conn) {
  for (std::uint32_t i = 0; i < session->logins.count; ++i) {
    XJSM_SESSION_LOGIN l{};
    if (ERRREC* e = CL_Get(&session->logins, i, &l)) {
      EH_Delete(e);
      continue;
    }
    // Logins whose scope does not match the agent name are left out, so their passwords do not
    // reach that agent. tsa_name must therefore hold the name to be matched before this runs.
    if (!qv::sms::wildcard_match(l.scope ? l.scope : "*", conn->tsa_name)) continue;
    ERRREC* e = XJSM_AddTsaLogin(conn, l.name, l.password);
    // A login that cannot be added is skipped without a report; the remaining ones are still
    // copied.
    drop(&e);
  }
}

}  // namespace

namespace qv {

// On false, *text keeps its earlier value. A catalog entry without text counts as found and gives
// an empty string.
bool xjsm_catalog_text(std::uint32_t id, std::string* text) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return false;
  char* t = nullptr;
  ERRREC* e = RSC_GetText(catalog, &t, 1, id);
  if (e) {
    EH_Delete(e);
    return false;
  }
  *text = t ? t : "";
  MEM_Free(t);
  return true;
}

}  // namespace qv

// The SMS code itself becomes the record's code, reinterpreted as unsigned, and the family is set
// to SMS afterwards so it can be told from module codes. tsa may be null for calls made outside an
// agent connection.
ERRREC* XJSM_MakeError(SMTSA* tsa, std::int32_t code, const char* operation) {
  if (code == 0) return nullptr;
  char text[256] = {};
  // For these four codes the agent is not asked for a text, so the record carries the operation
  // name and an empty string.
  if (code != -0x2002F && code != -0x20030 && code != -0x2001C && code != -0x2000E)
    (void)XJSM_GetErrorText(tsa, code, text);
  ERRREC* e =
      EH_New(static_cast<std::uint32_t>(code), nullptr, "%s%s", operation ? operation : "", text);
  e->family = EH_FAMILY_SMS;
  return e;
}

// Makes the record that names the agent and target service, meant to be appended behind an SMS
// error. Null connections and missing names are accepted and shown as "unknown".
ERRREC* XJSM_TsaError(SMTSACONN* conn) {
  const char* tsa = conn && conn->tsa_name ? conn->tsa_name : kUnknown;
  const char* ts = conn && conn->target_service ? conn->target_service : kUnknown;
  return EH_New(XJSM_ERR_TSA, nullptr, "%s%s", tsa, ts);
}

// The agent connection is tested first, so a connection lacking both reports the earlier missing
// step.
ERRREC* XJSM_CheckTargetService(SMTSACONN* conn) {
  if (!conn->tsa_connected) return EH_New(XJSM_ERR_NOT_CONNECTED, nullptr, "%s", conn->tsa_name);
  if (!conn->ts_connected) return EH_New(XJSM_ERR_NOT_LOGGED_IN, nullptr, "%s", conn->tsa_name);
  return nullptr;
}

// --- sessions and logins --------------------------------------------------

SMSESSION* XJSM_NewSession(ERRREC** error) {
  auto* s = new SMSESSION;
  XJSM_InitSession(s, error);
  return s;
}

// Sets up a session whose storage the caller provides; pair it with XJSM_DestroySession.
// XJSM_NewSession allocates the object as well and pairs with XJSM_FreeSession. Both collections
// get the limit of 20.
void XJSM_InitSession(SMSESSION* session, ERRREC** error) {
  CL_InitPtr(&session->tsas, XJSM_LOGIN_LIMIT, 4);
  CL_Init(&session->logins, XJSM_LOGIN_LIMIT, 4, sizeof(XJSM_SESSION_LOGIN));
  if (error) *error = nullptr;
}

void XJSM_FreeSession(SMSESSION* session) {
  if (!session) return;
  XJSM_DestroySession(session);
  delete session;
}

// Empties the session and leaves the object itself in place. Connections are released on the way,
// and their release errors are dropped, so close them beforehand with XJSM_CloseTsa if the errors
// matter.
void XJSM_DestroySession(SMSESSION* session) {
  while (session->tsas.count > 0) {
    void* p = nullptr;
    ERRREC* e = CL_Remove(&session->tsas, session->tsas.count - 1, &p);
    if (e) {
      EH_Delete(e);
      // Leaving the loop is necessary: a failed removal may leave the count unchanged, and the
      // loop would then not end.
      break;
    }
    XJSM_FreeTsaConnection(static_cast<SMTSACONN*>(p));
  }
  session->tsas.Release();
  while (session->logins.count > 0) {
    XJSM_SESSION_LOGIN l{};
    ERRREC* e = CL_Remove(&session->logins, session->logins.count - 1, &l);
    if (e) {
      EH_Delete(e);
      break;
    }
    // The length comes from the text, which is still intact here; wiping covers the terminator
    // too. The scope is no secret and is simply freed.
    if (l.password) wipe_free(l.password, std::strlen(l.password) + 1);
    MEM_Free(l.scope);
  }
  session->logins.Release();
}

// Expects XJSM_TSA_LOGIN elements, whose passwords are counted blocks. The session's own logins
// have another layout and are cleared in XJSM_DestroySession.
void XJSM_ClearLogins(CL* logins) {
  while (logins->count > 0) {
    XJSM_TSA_LOGIN l{};
    ERRREC* e = CL_Remove(logins, logins->count - 1, &l);
    if (e) {
      EH_Delete(e);
      break;
    }
    free_password_block(l.password);
  }
}

// A login with neither name nor password is ignored and reported as success; one of the two is
// enough to store it. A null or empty scope becomes "*". Names are cut to 255 characters, and the
// order of calls later decides the order of attempts.
ERRREC* XJSM_AddLoginFor(SMSESSION* session, const char* scope, const char* name,
                         const char* password) {
  if ((!name || !*name) && (!password || !*password)) return nullptr;
  XJSM_SESSION_LOGIN l{};
  cut_copy(l.name, sizeof l.name, name);
  l.password = copy_text(password);
  l.scope = copy_text(scope && *scope ? scope : "*");
  // Once inserted, the password and scope copies belong to the collection. On failure they are
  // still held here and must be released.
  if (ERRREC* e = CL_Insert(&session->logins, session->logins.count, &l)) {
    wipe_free(l.password, std::strlen(l.password) + 1);
    MEM_Free(l.scope);
    return e;
  }
  return nullptr;
}

ERRREC* XJSM_AddLogin(SMSESSION* session, const char* name, const char* password) {
  return XJSM_AddLoginFor(session, "*", name, password);
}

// Stores the password as a counted block, the form a login attempt hands to the agent, so later
// attempts need no conversion. Empty logins are ignored as in XJSM_AddLoginFor.
ERRREC* XJSM_AddTsaLogin(SMTSACONN* conn, const char* name, const char* password) {
  if ((!name || !*name) && (!password || !*password)) return nullptr;
  XJSM_TSA_LOGIN l{};
  cut_copy(l.name, sizeof l.name, name);
  l.password = password_block(password);
  if (ERRREC* e = CL_Insert(&conn->logins, conn->logins.count, &l)) {
    free_password_block(l.password);
    return e;
  }
  return nullptr;
}

// --- listings ---------------------------------------------------------------

namespace {

// Common end of the listings: a caller gets either a collection to delete or an error with *out
// null, so a partly filled list does not escape.
ERRREC* finish_listing(ERRREC* e, CL** out) {
  if (e && *out) {
    CL_Delete(*out);
    *out = nullptr;
  }
  return e;
}

}  // namespace

// Names are sorted by bytes. An empty result is an error that names the pattern, so a successful
// listing holds at least one name.
ERRREC* XJSM_ListSmdrs(SMSESSION*, const char* pattern, CL** out) {
  *out = new_listing(9, XJSM_SMDR_SIZE, compare_bytes_64);
  SMNAMENODE* chain = nullptr;
  std::int32_t rc = XJSM_GlobalListSmdrs(pattern ? pattern : "*", &chain);
  ERRREC* e = XJSM_MakeError(nullptr, rc, "NWSMListSMDRs");
  for (SMNAMENODE* n = chain; n && !e; n = n->next)
    e = add_name(*out, n->name, XJSM_SMDR_SIZE, true);
  (void)NWSMFreeNameList(&chain);
  if (!e && (*out)->count == 0)
    e = EH_New(XJSM_ERR_NO_SMDR, nullptr, "%s", pattern ? pattern : "*");
  return finish_listing(e, out);
}

ERRREC* XJSM_ListTsas(SMSESSION*, const char* pattern, CL** out) {
  *out = new_listing(6, XJSM_TSA_SIZE, compare_bytes_100);
  SMNAMENODE* chain = nullptr;
  std::int32_t rc = XJSM_GlobalListTsas(pattern ? pattern : "*", &chain);
  ERRREC* e = XJSM_MakeError(nullptr, rc, "NWSMListTSAs");
  for (SMNAMENODE* n = chain; n && !e; n = n->next) {
    // Names with brackets, slashes, backslashes or colons are passed over. If that removes the
    // last candidate, the result is the same error as for no match.
    if (!n->name || has_any(n->name, "[]\\/:")) continue;
    e = add_name(*out, n->name, XJSM_TSA_SIZE, true);
  }
  (void)NWSMFreeNameList(&chain);
  if (!e && (*out)->count == 0) e = EH_New(XJSM_ERR_NO_TSA, nullptr, "%s", pattern ? pattern : "*");
  return finish_listing(e, out);
}

// Needs a connected agent but no login, so it can be used to choose the service to log in to.
ERRREC* XJSM_ListTargetServices(SMTSACONN* conn, const char* pattern, CL** out) {
  *out = nullptr;
  if (!conn->tsa_connected) return EH_New(XJSM_ERR_NOT_CONNECTED, nullptr, "%s", conn->tsa_name);
  *out = new_listing(11, XJSM_TS_SIZE, compare_bytes_49);
  SMNAMENODE* chain = nullptr;
  std::int32_t rc = XJSM_TsaListTargetServices(conn->tsa, pattern ? pattern : "*", &chain);
  ERRREC* e = XJSM_MakeError(conn->tsa, rc, "NWSMTSListTargetServices");
  if (e) EH_Append(&e, XJSM_TsaError(conn));
  for (SMNAMENODE* n = chain; n && !e; n = n->next) {
    if (!n->name || has_any(n->name, "[]\\/:")) continue;
    e = add_name(*out, n->name, XJSM_TS_SIZE, true);
  }
  // The chain is freed after failures too. A failure to free it joins the result, and
  // finish_listing then discards the names.
  EH_Append(&e, XJSM_MakeError(conn->tsa, NWSMFreeNameList(&chain), "NWSMFreeNameList"));
  if (!e && (*out)->count == 0)
    e = EH_New(XJSM_ERR_NO_TARGET_SERVICE, nullptr, "%s", conn->tsa_name);
  return finish_listing(e, out);
}

// Keeps the agent's order instead of sorting, and names are cut to 30 characters. Colons and
// brackets are allowed here, so "VOL1:" is listed although the service listing would skip it.
ERRREC* XJSM_ListResources(SMTSACONN* conn, CL** out) {
  *out = nullptr;
  if (ERRREC* e = XJSM_CheckTargetService(conn)) return e;
  *out = CL_New(XJSM_RESOURCE_LIMIT, 5, XJSM_RESOURCE_SIZE);
  SMNAMENODE* chain = nullptr;
  // The agent builds its resource list first, and the names are read from it only when that
  // succeeded.
  ERRREC* e =
      XJSM_MakeError(conn->tsa, XJSM_TsaBuildResourceList(conn->tsa), "NWSMTSBuildResourceList");
  if (!e)
    e = XJSM_MakeError(conn->tsa, XJSM_TsaListTSResources(conn->tsa, &chain),
                       "NWSMTSListTSResources");
  if (e) EH_Append(&e, XJSM_TsaError(conn));
  for (SMNAMENODE* n = chain; n && !e; n = n->next) {
    if (!n->name || has_any(n->name, "\\/")) continue;
    e = add_name(*out, n->name, XJSM_RESOURCE_SIZE, false);
  }
  EH_Append(&e, XJSM_MakeError(conn->tsa, NWSMFreeNameList(&chain), "NWSMFreeNameList"));
  if (!e && (*out)->count == 0)
    e = EH_New(XJSM_ERR_NO_RESOURCES, nullptr, "%s%s", conn->tsa_name,
               conn->target_service ? conn->target_service : kUnknown);
  return finish_listing(e, out);
}

// --- TSA connections ----------------------------------------------------------

SMTSACONN* XJSM_NewTsaConnection(const char* name) {
  auto* c = new SMTSACONN{};
  c->tsa_name = copy_text(name);
  CL_Init(&c->logins, XJSM_LOGIN_LIMIT, 4, sizeof(XJSM_TSA_LOGIN));
  return c;
}

// Releases whatever is still open, then the names and logins. Release comes first because its
// error records use tsa_name. A connection held by a session must be removed from session->tsas
// before this call.
void XJSM_FreeTsaConnection(SMTSACONN* conn) {
  if (!conn) return;
  ERRREC* e = XJSM_ReleaseTsaConnection(conn);
  drop(&e);
  MEM_Free(conn->tsa_name);
  MEM_Free(conn->target_service);
  XJSM_ClearLogins(&conn->logins);
  conn->logins.Release();
  delete conn;
}

ERRREC* XJSM_ConnectTsaConnection(SMTSACONN* conn) {
  if (conn->tsa_connected) return EH_New(XJSM_ERR_CONNECTED, nullptr, "%s", conn->tsa_name);
  // A name without a dot is looked up as a pattern and replaced by the first name listed. If the
  // lookup succeeds with no names, the given name is tried as it stands.
  if (!std::strchr(conn->tsa_name, '.')) {
    SMNAMENODE* chain = nullptr;
    std::int32_t rc = XJSM_GlobalListTsas(conn->tsa_name, &chain);
    if (rc) return XJSM_MakeError(nullptr, rc, "NWSMListTSAs");
    if (chain) {
      MEM_Free(conn->tsa_name);
      conn->tsa_name = copy_text(chain->name);
      (void)NWSMFreeNameList(&chain);
    }
  }
  std::int32_t rc = XJSM_ConnectToTsa(conn->tsa_name, &conn->tsa);
  if (rc) {
    ERRREC* e = XJSM_MakeError(nullptr, rc, "NWSMConnectToTSA");
    EH_Append(&e, EH_New(XJSM_ERR_NOT_CONNECTED, nullptr, "%s", conn->tsa_name));
    return e;
  }
  conn->tsa_connected = 1;
  return nullptr;
}

ERRREC* XJSM_OpenTsa(SMSESSION* session, const char* tsa_name, SMTSACONN** out) {
  *out = nullptr;
  SMTSACONN* conn = XJSM_NewTsaConnection(tsa_name);
  ERRREC* e = nullptr;
  if (std::strchr(conn->tsa_name, '.')) {
    // A dotted name is not changed by connecting, so its scopes can be matched right away.
    copy_logins(session, conn);
    e = XJSM_ConnectTsaConnection(conn);
  } else {
    // The logins follow the full name the pattern resolves to.
    e = XJSM_ConnectTsaConnection(conn);
    if (!e) copy_logins(session, conn);
  }
  if (!e) e = CL_Insert(&session->tsas, session->tsas.count, conn);
  if (e) {
    // Freeing also disconnects, which covers a connection that succeeded but could not be added to
    // the session.
    XJSM_FreeTsaConnection(conn);
    return e;
  }
  *out = conn;
  return nullptr;
}

// Undoes the connection from the inside out: resource, target service, agent. A failing step does
// not stop the later ones; its error is collected and the flag cleared anyway. A second call
// therefore finds nothing to release. The object, its agent name and its logins remain.
ERRREC* XJSM_ReleaseTsaConnection(SMTSACONN* conn) {
  ERRREC* e = nullptr;
  if (conn->resource) {
    XJSM_FreeResourceConnection(conn->resource);
    conn->resource = nullptr;
  }
  if (conn->ts_connected) {
    ERRREC* r = XJSM_MakeError(conn->tsa, XJSM_TsaReleaseTargetService(conn->tsa),
                               "NWSMTSReleaseTargetService");
    if (r) EH_Append(&r, XJSM_TsaError(conn));
    EH_Append(&e, r);
    conn->ts_connected = 0;
    MEM_Free(conn->target_service);
    conn->target_service = nullptr;
  }
  if (conn->tsa_connected) {
    ERRREC* r = XJSM_MakeError(nullptr, XJSM_ReleaseTsa(conn->tsa), "NWSMReleaseTSA");
    if (r) EH_Append(&r, XJSM_TsaError(conn));
    EH_Append(&e, r);
    conn->tsa_connected = 0;
    conn->tsa = nullptr;
  }
  return e;
}

// Looks the connection up by address in this session. When found, it is freed even if releasing
// failed, so the pointer is dead whatever error comes back; when it is not found, it is left
// untouched.
ERRREC* XJSM_CloseTsa(SMSESSION* session, SMTSACONN* conn) {
  for (std::uint32_t i = 0; i < session->tsas.count; ++i) {
    if (tsa_at(&session->tsas, i) != conn) continue;
    ERRREC* e = XJSM_ReleaseTsaConnection(conn);
    void* p = nullptr;
    // The entry leaves the session before the object is freed, so the session keeps no pointer to
    // it. The release inside XJSM_FreeTsaConnection then has nothing left to do.
    EH_Append(&e, CL_Remove(&session->tsas, i, &p));
    XJSM_FreeTsaConnection(conn);
    return e;
  }
  EH_EXTRA_DATA* extra = EH_NewExtraData(conn, sizeof(SMTSACONN));
  return EH_New(XJSM_ERR_FOREIGN_TSA, extra, "");
}

// --- target services -----------------------------------------------------------

namespace {

std::string tsa_pattern_text() {
  static bool held = false;
  static std::string pattern;
  // A text found once is kept for later calls; a failed lookup is repeated next time, so a catalog
  // that becomes current later still counts.
  if (!held) held = qv::xjsm_catalog_text(XJSM_CAT_TSA_PATTERN, &pattern);
  return held ? pattern : std::string();
}

ERRREC* attempt(SMTSACONN* conn, const char* target_service, const char* user,
                const std::uint8_t* password) {
  std::string name = user ? user : "";
  std::string pattern = tsa_pattern_text();
  if (!pattern.empty() && !qv::sms::wildcard_match(pattern, conn->tsa_name)) {
    std::size_t cut = name.find_first_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
  }
  // One attempt with the password given; a failure is never retried with an
  // empty password, which would make any account without a password a way
  // in.
  std::int32_t rc =
      XJSM_TsaConnectToTargetService(conn->tsa, target_service, name.c_str(), password);
  if (rc) return XJSM_MakeError(conn->tsa, rc, "NWSMTSConnectToTargetService");
  std::string ts = target_service;
  // The agent received the full text; just the stored name is shortened. "SRV1 (main)" is kept as
  // "SRV1", including removal of the blank before the parenthesis.
  if (std::size_t paren = ts.find('('); paren != std::string::npos) {
    ts.erase(paren);
    while (!ts.empty() && ts.back() == ' ') ts.pop_back();
  }
  MEM_Free(conn->target_service);
  conn->target_service = copy_text(ts.c_str());
  conn->ts_connected = 1;
  return nullptr;
}

}  // namespace

// Tries the given user and password first, if both are non-null, then the connection's stored
// logins until one succeeds. An empty password counts as given. On failure the chain holds the
// last attempt's error, if any, followed by XJSM_ERR_LOGIN.
ERRREC* XJSM_ConnectTargetService(SMTSACONN* conn, const char* target_service, const char* user,
                                  const char* password) {
  if (!conn->tsa_connected) return EH_New(XJSM_ERR_NOT_CONNECTED, nullptr, "%s", conn->tsa_name);
  if (conn->ts_connected)
    return EH_New(XJSM_ERR_LOGGED_IN, nullptr, "%s%s%s", target_service, conn->tsa_name,
                  conn->target_service ? conn->target_service : kUnknown);
  ERRREC* e = nullptr;
  if (user && password) {
    std::uint8_t* block = password_block(password);
    e = attempt(conn, target_service, user, block);
    free_password_block(block);
  }
  if (!conn->ts_connected && conn->logins.count > 0) {
    // The explicit attempt's error gives way to the results of the stored logins.
    drop(&e);
    for (std::uint32_t i = 0; i < conn->logins.count && !conn->ts_connected; ++i) {
      XJSM_TSA_LOGIN l{};
      if (ERRREC* g = CL_Get(&conn->logins, i, &l)) {
        EH_Delete(g);
        continue;
      }
      drop(&e);
      e = attempt(conn, target_service, l.name, l.password);
    }
  }
  if (conn->ts_connected) {
    drop(&e);
  } else {
    // Also when neither a login was given nor one is held: nothing was
    // tried, and that is no login.
    EH_Append(&e, EH_New(XJSM_ERR_LOGIN, nullptr, "%s%s", conn->tsa_name, target_service));
  }
  return e;
}

ERRREC* XJSM_GetTargetServiceType(SMTSACONN* conn, char* type, char* version) {
  char ts[48] = {};
  // The name is cut to 47 characters, and a missing one is sent as an empty string. The caller
  // provides type and version buffers large enough for the agent's answer.
  cut_copy(ts, sizeof ts, conn->target_service);
  ERRREC* e = XJSM_MakeError(conn->tsa, XJSM_TsaGetTargetServiceType(conn->tsa, ts, type, version),
                             "NWSMTSGetTargetServiceType");
  if (e) EH_Append(&e, XJSM_TsaError(conn));
  return e;
}

// --- resources ------------------------------------------------------------------

ERRREC* XJSM_OpenResource(SMTSACONN* conn, const char* resource, SMTSCONN** out) {
  *out = nullptr;
  if (ERRREC* e = XJSM_CheckTargetService(conn)) return e;
  // One resource per connection: a second open is refused, with the name of the resource already
  // open in the error.
  if (conn->resource)
    return EH_New(XJSM_ERR_RESOURCE_OPEN, nullptr, "%s%s%s%s", resource, conn->tsa_name,
                  conn->target_service, conn->resource->resource_name);
  CL* list = nullptr;
  if (ERRREC* e = XJSM_ListResources(conn, &list)) return e;
  ERRREC* e = nullptr;
  bool found = false;
  for (std::uint32_t i = 0; i < list->count && !found; ++i) {
    char name[XJSM_RESOURCE_SIZE];
    if (ERRREC* g = CL_Get(list, i, name)) {
      EH_Delete(g);
      continue;
    }
    // Case is ignored, so "vol1" finds "VOL1", and the connection is made with the listed
    // spelling. The search ends at the first match even when making the connection fails.
    if (strcasecmp(name, resource) != 0) continue;
    found = true;
    SMTSCONN* made = XJSM_NewResourceConnection(name, conn, &e);
    if (e) {
      XJSM_FreeResourceConnection(made);
    } else {
      // The connection now owns the resource and frees it in XJSM_ReleaseTsaConnection; the
      // caller's pointer is borrowed.
      conn->resource = made;
      *out = made;
    }
  }
  CL_Delete(list);
  if (!found)
    e = EH_New(XJSM_ERR_NOT_LISTED, nullptr, "%s%s%s", resource, conn->tsa_name,
               conn->target_service);
  return e;
}

// Closes more than the resource: the login and the agent connection that carry it go too, and the
// SMTSACONN is freed. Pointers to either are invalid afterwards.
ERRREC* XJSM_CloseResource(SMSESSION* session, SMTSCONN* resource) {
  for (std::uint32_t i = 0; i < session->tsas.count; ++i) {
    SMTSACONN* conn = tsa_at(&session->tsas, i);
    if (!conn || conn->resource != resource) continue;
    ERRREC* e = XJSM_ReleaseTsaConnection(conn);
    void* p = nullptr;
    EH_Append(&e, CL_Remove(&session->tsas, i, &p));
    XJSM_FreeTsaConnection(conn);
    return e;
  }
  EH_EXTRA_DATA* extra = EH_NewExtraData(resource, sizeof(SMTSCONN));
  return EH_New(XJSM_ERR_FOREIGN_RESOURCE, extra, "");
}

ERRREC* XJSM_ConnectResource(SMSESSION* session, const RESNAME* resource, const char* user,
                             const char* password, SMTSCONN** out) {
  *out = nullptr;
  char server[RESNAME_SERVER_SIZE] = {}, volume[RESNAME_VOLUME_SIZE] = {},
       tree[RESNAME_TREE_SIZE] = {};
  RESNAME_GetServer(resource, server);
  RESNAME_GetVolume(resource, volume);
  std::string pattern;
  // Kind 1 looks for agents by server name and kind 6 by tree name. In both cases the server is
  // the target service to log in to.
  if (resource->kind == 1) {
    pattern = server;
  } else if (resource->kind == 6) {
    RESNAME_GetTree(resource, tree);
    pattern = tree;
  } else {
    char text[RESNAME_TEXT_SIZE] = {};
    RESNAME_GetText(resource, text);
    return EH_New(XJSM_ERR_RESOURCE_KIND, nullptr, "%s", text);
  }
  CL* list = nullptr;
  if (ERRREC* e = XJSM_ListTsas(session, pattern.c_str(), &list)) return e;
  ERRREC* e = nullptr;
  bool done = false;
  // Takes candidate agents from the front of the sorted list until one passes every step. The
  // listing holds at least one name, so the loop runs, and ends with either a connection or the
  // last candidate's error.
  while (list->count > 0 && !done) {
    drop(&e);
    char name[XJSM_TSA_SIZE];
    if ((e = CL_Remove(list, 0, name))) break;
    SMTSACONN* conn = XJSM_NewTsaConnection(name);
    copy_logins(session, conn);
    e = XJSM_ConnectTsaConnection(conn);
    if (!e) e = XJSM_ConnectTargetService(conn, server, user, password);
    if (!e) e = XJSM_OpenResource(conn, volume, out);
    // Joining the session is the last step, so it does not receive half-opened connections. If
    // this fails, *out must be cleared again, since freeing the connection also frees the
    // resource.
    if (!e) e = CL_Insert(&session->tsas, session->tsas.count, conn);
    if (e) {
      *out = nullptr;
      XJSM_FreeTsaConnection(conn);
    } else {
      done = true;
    }
  }
  CL_Delete(list);
  return e;
}

ERRREC* XJSM_GetResourceInfo(SMTSCONN* resource, XJSM_RESOURCE_INFO* info, float* share) {
  *share = 0;
  *info = XJSM_RESOURCE_INFO{};
  // Without the flag the agent is not asked, and the caller gets zeroed figures along with the
  // error.
  if (!resource->info_flag) return XJSM_NoInfoError(resource, XJSM_CAT_NO_INFO);
  std::uint16_t bs = 0;
  std::uint32_t total = 0, free_blocks = 0, fourth = 0, reclaim = 0, sixth = 0, w7, w8, w9;
  std::int32_t rc =
      XJSM_TsaGetTargetResourceInfo(resource->owner->tsa, resource->resource_name, &bs, &total,
                                    &free_blocks, &fourth, &reclaim, &sixth, &w7, &w8, &w9);
  if (rc) {
    ERRREC* e = XJSM_MakeError(resource->owner->tsa, rc, "NWSMTSGetTargetResourceInfo");
    EH_Append(&e, XJSM_NameError(resource));
    return e;
  }
  // A resource that answers more free than total blocks is taken at its
  // total: the share never passes 100 and never divides by zero.
  if (free_blocks > total) free_blocks = total;
  // Reclaimable blocks must fit in the used part, or they are ignored. With 1000 total and 300
  // free, 200 reclaimable give a share of 50, while 800 exceed the 700 used, count as 0 and give
  // 30.
  if (total - free_blocks < reclaim) reclaim = 0;
  // The agent's block size is a 16-bit value, which cannot hold 65536; a reported 0 is taken as
  // that size.
  info->block_size = bs ? bs : 65536u;
  info->total_blocks = total;
  info->free_blocks = free_blocks;
  info->reclaimable_blocks = reclaim;
  info->further_blocks = sixth;
  // With no blocks the share stays 0. The sum is formed in double because multiplying by 100 could
  // overflow 32 bits.
  if (total > 0)
    *share = static_cast<float>((static_cast<double>(free_blocks) + reclaim) * 100.0 / total);
  return nullptr;
}
