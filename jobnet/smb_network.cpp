#include "jobnet/smb_network.h"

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
  if (path.empty()) return servers;
  auto ini = settings::IniFile::load(path);
  if (!ini) return servers;
  for (const std::string& key : ini->keys("servers")) {
    auto name = settings::normalize_machine_name(key);
    auto value = ini->get("servers", key);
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

#ifdef QV_HAVE_SMBCLIENT

namespace {

void guest_login(SMBCCTX*, const char*, const char*, char*, int, char* user, int user_size,
                 char* password, int) {
  std::snprintf(user, static_cast<std::size_t>(user_size), "%s", "guest");
  password[0] = '\0';
}

}  // namespace

bool smb_available() { return true; }

int smb_list_shares(const SmbServer& server, std::vector<NETRESOURCE_ENTRY>* shares) {
  shares->clear();
  SMBCCTX* context = smbc_new_context();
  if (!context) return kBadNetPath;
  smbc_setFunctionAuthDataWithContext(context, guest_login);
  smbc_setPort(context, static_cast<std::uint16_t>(server.port));
  smbc_setOptionUseKerberos(context, 0);
  if (!smbc_init_context(context)) {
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
      if (e->smbc_type != SMBC_FILE_SHARE && e->smbc_type != SMBC_PRINTER_SHARE) continue;
      NETRESOURCE_ENTRY entry;
      entry.type = e->smbc_type == SMBC_FILE_SHARE ? RESOURCETYPE_DISK : RESOURCETYPE_PRINT;
      entry.displayType = RESOURCEDISPLAYTYPE_SHARE;
      entry.usage = RESOURCEUSAGE_CONNECTABLE;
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

#else

bool smb_available() { return false; }

int smb_list_shares(const SmbServer&, std::vector<NETRESOURCE_ENTRY>* shares) {
  shares->clear();
  return kNotSupported;
}

#endif

}  // namespace qv
