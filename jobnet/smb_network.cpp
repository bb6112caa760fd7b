#include "jobnet/smb_network.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

#ifdef QV_HAVE_SMBCLIENT
#include <libsmbclient.h>
#endif

namespace qv {

namespace {

constexpr int kBadNetPath = 53;    // ERROR_BAD_NETPATH
constexpr int kNotSupported = 50;  // ERROR_NOT_SUPPORTED

// Accepts 1 to 253 letters, digits, dots, hyphens and underscores. A slash, an at sign or a colon
// would change how the URL is split, so each of them is refused.
bool plain_host(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

std::vector<SmbServer> smb_servers() {
  std::vector<SmbServer> servers;
  const std::string path = settings::profile_path("SMB.INI");
  // No profile path and no loadable file both mean an empty list, not an error.
  if (path.empty()) return servers;
  auto ini = settings::IniFile::load(path);
  if (!ini) return servers;
  for (const std::string& key : ini->keys("servers")) {
    auto name = settings::normalize_machine_name(key);
    auto value = ini->get("servers", key);
    // One bad entry is skipped by itself; the entries after it are still read.
    if (!name || !value) continue;
    SmbServer server;
    server.name = *name;
    server.host = *value;
    if (std::size_t colon = value->rfind(':'); colon != std::string::npos) {
      char* end = nullptr;
      const long port = std::strtol(value->c_str() + colon + 1, &end, 10);
      if (*end != '\0' || port <= 0 || port > 65535) continue;
      server.port = static_cast<int>(port);
      server.host = value->substr(0, colon);
    }
    // The host goes into a URL: only names and addresses, nothing else.
    if (!plain_host(server.host)) continue;
    servers.push_back(std::move(server));
  }
  return servers;
}

bool smb_browse_workgroups() {
  const std::string path = settings::profile_path("SMB.INI");
  if (path.empty()) return false;
  auto ini = settings::IniFile::load(path);
  if (!ini) return false;
  // A missing key counts as "no". The comparison is exact, so "Yes" or "on" leaves browsing off.
  const std::string value = ini->get("browse", "workgroups").value_or("no");
  return value == "yes" || value == "1" || value == "true";
}

#ifdef QV_HAVE_SMBCLIENT

namespace {

// libsmbclient calls this when it needs credentials. The workgroup buffer is left as the library
// filled it.
void guest_login(SMBCCTX*, const char*, const char*, char*, int, char* user, int user_size,
                 char* password, int) {
  std::snprintf(user, static_cast<std::size_t>(user_size), "%s", "guest");
  password[0] = '\0';
}

}  // namespace

bool smb_available() { return true; }

int smb_list_shares(const SmbServer& server, std::vector<NETRESOURCE_ENTRY>* shares) {
  shares->clear();
  // The host goes into a URL: only names and addresses.
  if (!plain_host(server.host)) return kBadNetPath;
  SMBCCTX* context = smbc_new_context();
  if (!context) return kBadNetPath;
  smbc_setFunctionAuthDataWithContext(context, guest_login);
  // The port is set on the context because the URL built below carries only the host.
  smbc_setPort(context, static_cast<std::uint16_t>(server.port));
  smbc_setOptionUseKerberos(context, 0);
  if (!smbc_init_context(context)) {
    // A context that failed to initialise is freed with 0; after a listing it is freed with 1,
    // which makes the library close connections that are still open.
    smbc_free_context(context, 0);
    return kBadNetPath;
  }
  int rc = 0;
  const std::string url = "smb://" + server.host + "/";
  SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, url.c_str());
  if (!dir) {
    rc = kBadNetPath;
  } else {
    while (smbc_dirent* e = smbc_getFunctionReaddir(context)(context, dir)) {
      // Readdir also returns entries such as the IPC$ pipe share; only disk and printer shares go
      // on.
      if (e->smbc_type != SMBC_FILE_SHARE && e->smbc_type != SMBC_PRINTER_SHARE) continue;
      NETRESOURCE_ENTRY entry;
      entry.type = e->smbc_type == SMBC_FILE_SHARE ? RESOURCETYPE_DISK : RESOURCETYPE_PRINT;
      entry.displayType = RESOURCEDISPLAYTYPE_SHARE;
      entry.usage = RESOURCEUSAGE_CONNECTABLE;
      // The path uses the configured name, not the host that was contacted: server FILESRV with
      // share DOCS gives \\FILESRV\DOCS.
      entry.remoteName = "\\\\" + server.name + "\\" + e->name;
      entry.comment = e->comment ? e->comment : "";
      entry.provider = kSmbNetworkName;
      shares->push_back(std::move(entry));
    }
    smbc_getFunctionClosedir(context)(context, dir);
  }
  smbc_free_context(context, 1);
  return rc;
}

namespace {

// The names of the entries of one type under a URL.
int list_names(const std::string& url, unsigned type, int timeout_ms,
               std::vector<std::string>* names) {
  // Cleared first, so a failed listing leaves the caller an empty list.
  names->clear();
  SMBCCTX* context = smbc_new_context();
  if (!context) return kBadNetPath;
  smbc_setFunctionAuthDataWithContext(context, guest_login);
  smbc_setOptionUseKerberos(context, 0);
  smbc_setTimeout(context, timeout_ms);
  if (!smbc_init_context(context)) {
    smbc_free_context(context, 0);
    return kBadNetPath;
  }
  int rc = 0;
  SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, url.c_str());
  if (!dir) {
    rc = kBadNetPath;
  } else {
    while (smbc_dirent* e = smbc_getFunctionReaddir(context)(context, dir))
      if (e->smbc_type == type) names->push_back(e->name);
    smbc_getFunctionClosedir(context)(context, dir);
  }
  smbc_free_context(context, 1);
  return rc;
}

// A workgroup or server name goes into a URL: NetBIOS names only.
bool netbios_name(const std::string& name) {
  // NetBIOS names have at most 15 usable characters. A name with a space, such as "MY GROUP", is
  // refused too.
  if (name.empty() || name.size() > 15) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  return true;
}

}  // namespace

int smb_list_workgroups(std::vector<std::string>* workgroups, int timeout_ms) {
  const int rc = list_names("smb://", SMBC_WORKGROUP, timeout_ms, workgroups);
  // Filtered here because a listed workgroup may come back as the argument of
  // smb_list_workgroup_servers, which refuses the same names.
  std::erase_if(*workgroups, [](const std::string& n) { return !netbios_name(n); });
  return rc;
}

int smb_list_workgroup_servers(const std::string& workgroup, std::vector<std::string>* servers,
                               int timeout_ms) {
  servers->clear();
  // The check comes before the URL is built; the result has already been emptied by then.
  if (!netbios_name(workgroup)) return kBadNetPath;
  const int rc = list_names("smb://" + workgroup + "/", SMBC_SERVER, timeout_ms, servers);
  std::erase_if(*servers, [](const std::string& n) { return !netbios_name(n); });
  return rc;
}

#else

bool smb_available() { return false; }

int smb_list_workgroups(std::vector<std::string>* workgroups, int) {
  workgroups->clear();
  return kNotSupported;
}

int smb_list_workgroup_servers(const std::string&, std::vector<std::string>* servers, int) {
  servers->clear();
  return kNotSupported;
}

int smb_list_shares(const SmbServer&, std::vector<NETRESOURCE_ENTRY>* shares) {
  shares->clear();
  return kNotSupported;
}

#endif

}  // namespace qv
