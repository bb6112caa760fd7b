/*
 * Keeps one counted connection object per server and lists servers and shares through a browse
 * walker. Opening a resource searches the entries for its server and raises the count, or appends
 * a new entry; releasing lowers the count and destroys the connection when it reaches zero. The
 * cache owns the connection objects, so a caller pairs its open with a release and must not use
 * the pointer after the cache is cleared or closed. Both listings run through one loop, which asks
 * the installed factory for a fresh walker on each call.
 */
#include "jobproc/connection_cache.h"

#include <strings.h>

#include <cctype>
#include <memory>

#include "jobnet/net_browse.h"

namespace {

// The network walker of the job's network provider (jobnet/net_browse.h).
class NetBrowser : public NATV_BROWSER {
 public:
  NetBrowser() {
    int code = 0;
    walker_ = NETBROWSE_Create(&code);
  }
  ~NetBrowser() override {
    if (walker_) NETBROWSE_Free(walker_);
  }
  int FindFirst(const char* server) override {
    if (!walker_) return -1;
    // Remembers which kind of walk was started, because FindNext gets no argument and must
    // continue with the matching library call. The library's 1 for an entry becomes 0 here, and
    // any other answer becomes 1.
    server_walk_ = server != nullptr;
    return (server ? NETBROWSE_FindFirst(walker_, server) : NETBROWSE_First(walker_)) == 1 ? 0 : 1;
  }
  int FindNext() override {
    if (!walker_) return 1;
    return (server_walk_ ? NETBROWSE_FindNext(walker_) : NETBROWSE_Next(walker_)) == 1 ? 0 : 1;
  }
  std::string RemoteName() override { return walker_ ? NETBROWSE_GetRemoteName(walker_) : ""; }

 private:
  NETBROWSE* walker_ = nullptr;
  bool server_walk_ = false;
};

NATV_BROWSER* net_browser() { return new NetBrowser; }

NATV_BROWSER_FACTORY g_browser = net_browser;

std::string server_of(const RESNAME* resource) {
  char server[RESNAME_SERVER_SIZE] = {};
  RESNAME_GetServer(resource, server, sizeof server);
  return server;
}

std::string text_of(const RESNAME* resource) {
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(resource, text, sizeof text);
  return text;
}

// Every remote name of a walk from the server (none: the whole network).
ERRREC* walk(const char* server, std::size_t limit, std::vector<std::string>* out) {
  // A null factory and a factory that returns null both end in NATV-11. A walker whose own
  // creation failed does not: its FindFirst answers -1, the loop never starts, and the listing is
  // empty without an error.
  if (!g_browser) return EH_New(NATV_ERR_NO_BROWSE, nullptr, "");
  std::unique_ptr<NATV_BROWSER> walker(g_browser());
  if (!walker) return EH_New(NATV_ERR_NO_BROWSE, nullptr, "");
  // The limit counts what the caller's vector already holds: with a limit of 50 and 10 names
  // present, at most 40 are added. Empty names are skipped and do not count. A failure code stops
  // the loop just as the end does, so the names gathered so far are returned as a success.
  for (int rc = walker->FindFirst(server); rc == 0 && out->size() < limit;
       rc = walker->FindNext()) {
    std::string name = walker->RemoteName();
    if (!name.empty()) out->push_back(name);
  }
  return nullptr;
}

}  // namespace

NATV_BROWSER_FACTORY NATV_SetBrowser(NATV_BROWSER_FACTORY factory) {
  NATV_BROWSER_FACTORY old = g_browser;
  // The factory is shared by all caches of the process. The old one is handed back so that a
  // caller can install it again afterwards.
  g_browser = factory;
  return old;
}

int NATVCONN::IsFor(const RESNAME* resource) const {
  return strcasecmp(server_of(resource).c_str(), server.c_str()) == 0 ? 1 : 0;
}

ERRREC* NATVCONN::ListShares(std::vector<std::string>* out) {
  std::vector<std::string> names;
  // Machine names are upper case on this network; the connection keeps the
  // name as the resource gave it.
  std::string upper = server;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can give.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (ERRREC* e = walk(upper.c_str(), NATV_SHARE_LIST_LIMIT, &names)) return e;
  // The walk gives the shares' remote names "\\SERVER\SHARE"; the server
  // part is cut.
  const std::string prefix = "\\\\" + server + "\\";
  // The walk ran with the upper-case name while the prefix has the name as kept, so the comparison
  // ignores case. For server "fs1" the prefix is 6 characters long, and "\\FS1\DATA" yields
  // "DATA". A name with nothing after the prefix is left out. The limit of 100 applies to the
  // names walked, before this filter.
  for (const std::string& n : names) {
    if (n.size() > prefix.size() && strncasecmp(n.c_str(), prefix.c_str(), prefix.size()) == 0) {
      out->push_back(n.substr(prefix.size()));
    }
  }
  return nullptr;
}

ERRREC* NATV::Open(const RESNAME* resource, const char* user_name, const char* secret,
                   NATVCONN** connection) {
  return NATV_Open(this, resource, user_name, secret, connection);
}

void NATV::SetLogin(const char* user_name, const char* secret) {
  user = user_name ? user_name : "";
  password.Set(secret);
  loginSet = 1;
}

void NATV::Clear() {
  // Connections go whatever their use count is, and their close results are dropped; NATV_CloseAll
  // is the variant that collects them. The destructor comes through here too and finds nothing
  // left to do after NATV_CloseAll.
  for (NATV_ENTRY& e : entries) NATV_DeleteConnection(e.connection);
  entries.clear();
}

ERRREC* NATV::ListServers(std::vector<std::string>* out) {
  return walk(nullptr, NATV_SERVER_LIST_LIMIT, out);
}

NATV* NATV_New() { return new NATV; }

void NATV_Delete(NATV* cache) { delete cache; }

ERRREC* NATV_Open(NATV* cache, const RESNAME* resource, const char* user, const char* password,
                  NATVCONN** connection) {
  (void)user;
  (void)password;
  *connection = nullptr;
  // The output is already null at this point, so a refused resource leaves the caller without a
  // connection. The login arguments take no part in the lookup: two opens of one server share a
  // connection even with different users.
  if (resource->kind != 4) return EH_New(NATV_ERR_KIND, nullptr, "%s", text_of(resource).c_str());
  for (NATV_ENTRY& e : cache->entries) {
    if (e.connection->IsFor(resource)) {
      ++e.uses;
      *connection = e.connection;
      return nullptr;
    }
  }
  // The count starts at 1 for this caller. Opening "\\FS1\A" and then "\\fs1\B" gives one entry
  // with two uses, since IsFor compares only the server and ignores case.
  auto* c = new NATVCONN;
  c->server = server_of(resource);
  cache->entries.push_back(NATV_ENTRY{c, 1});
  *connection = c;
  return nullptr;
}

ERRREC* NATV_OpenByName(NATV_PROVIDER* provider, const char* server, const char* user,
                        const char* password, NATVCONN** connection) {
  RESNAME name;
  RESNAME_Init(&name);
  RESNAME_Set(&name, server, "SYS", nullptr, 1);
  return provider->Open(&name, user, password, connection);
}

ERRREC* NATV_ReleaseConnection(NATV* cache, NATVCONN* connection) {
  for (auto it = cache->entries.begin(); it != cache->entries.end(); ++it) {
    if (it->connection != connection) continue;
    // The last user closes the connection and receives the close result; earlier releases only
    // lower the count. The erase invalidates the iterator, so the function returns at once instead
    // of continuing the loop.
    if (--it->uses == 0) {
      ERRREC* e = connection->Close();
      delete connection;
      cache->entries.erase(it);
      return e;
    }
    return nullptr;
  }
  return EH_New(NATV_ERR_NOT_HELD, nullptr, "%s", connection ? connection->server.c_str() : "");
}

ERRREC* NATV_CloseAll(NATV* cache) {
  ERRREC* chain = nullptr;
  // Works from the back so that removing an entry moves no others. A connection is deleted even
  // when its close reports an error, and the errors are joined into the chain returned.
  while (!cache->entries.empty()) {
    NATVCONN* c = cache->entries.back().connection;
    EH_Append(&chain, c->Close());
    delete c;
    cache->entries.pop_back();
  }
  return chain;
}

bool NATV_IsServerKind(const RESNAME* resource) {
  return resource->kind == 1 || resource->kind == 4;
}

void NATV_DeleteConnection(NATVCONN* connection) {
  if (!connection) return;
  // Deleting alone does not close, because the destructor is the default one; Release does so
  // first and drops the result.
  connection->Release();
  delete connection;
}
