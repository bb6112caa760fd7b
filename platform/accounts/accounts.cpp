/*
 * Answers questions about the machine's accounts: which users, administrators and domains there
 * are, whether a name has administrator rights, and whether the machine is a running Samba domain
 * controller. The account queries take a name service, read its complete lists anew on each call
 * and filter them, splitting every name into a domain and a user part. A name without a domain
 * part counts as local. The service in use is one process-wide pointer that can be replaced. The
 * domain controller check does not use accounts: it combines the role read from the Samba
 * configuration with a scan of the process directory.
 */
#include "platform/accounts/accounts.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

#include "platform/settings/machine_settings.h"

namespace qv::accounts {

namespace {

// Null selects the built-in system service. The pointer is not owned, so a service set here must
// outlive its use.
NameService* g_service = nullptr;

// Ordinary users start at 1000 by the usual Linux convention; 65534 is the overflow ID and lies
// above that, so it has to be excluded by name.
constexpr unsigned kFirstNormalUid = 1000;
constexpr unsigned kOverflowUid = 65534;

std::string Lower(std::string s) {
  // The cast matters: passing a negative char to tolower is undefined, and bytes above 127 may be
  // negative.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Copies the name, because the C library may reuse the record's storage on the next call.
Account FromPasswd(const passwd& p) { return {p.pw_name ? p.pw_name : "", p.pw_uid, p.pw_gid}; }

Group FromGroup(const group& g) {
  Group out{g.gr_name ? g.gr_name : "", g.gr_gid, {}};
  for (char** m = g.gr_mem; m && *m; ++m) out.members.emplace_back(*m);
  return out;
}

// Ignores case, so "CORP" matches "corp". Two empty domains match as well, which is how local
// accounts are selected.
bool SameDomain(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Matches the full name with exact case. The result points into the caller's vector and is valid
// only as long as that vector is unchanged.
const Account* FindUser(const std::vector<Account>& users, const std::string& name) {
  for (const Account& a : users)
    if (a.name == name) return &a;
  return nullptr;
}

// Whether the account is a member of the group (listed, or by its primary
// group).
bool MemberOf(const Account& account, const Group& group) {
  // A group's member list usually leaves out users who have it as their primary group, so the
  // group ID is compared first.
  if (account.gid == group.gid) return true;
  return std::find(group.members.begin(), group.members.end(), account.name) != group.members.end();
}

bool IsAdministratorGroup(const std::string& name) {
  for (const char* g : kAdministratorGroups)
    if (name == g) return true;
  return false;
}

}  // namespace

std::vector<Account> SystemNameService::Users() {
  std::vector<Account> out;
  ::setpwent();
  while (passwd* p = ::getpwent()) out.push_back(FromPasswd(*p));
  ::endpwent();
  return out;
}

std::vector<Group> SystemNameService::Groups() {
  std::vector<Group> out;
  ::setgrent();
  while (group* g = ::getgrent()) out.push_back(FromGroup(*g));
  ::endgrent();
  return out;
}

std::vector<Account> FileNameService::Users() {
  std::vector<Account> out;
  // A file that cannot be opened gives an empty list, not an error.
  if (std::FILE* f = std::fopen(passwd_.c_str(), "re")) {
    while (passwd* p = ::fgetpwent(f)) out.push_back(FromPasswd(*p));
    std::fclose(f);
  }
  return out;
}

std::vector<Group> FileNameService::Groups() {
  std::vector<Group> out;
  if (std::FILE* f = std::fopen(group_.c_str(), "re")) {
    while (group* g = ::fgetgrent(f)) out.push_back(FromGroup(*g));
    std::fclose(f);
  }
  return out;
}

NameService& name_service() {
  static SystemNameService system;
  return g_service ? *g_service : system;
}

// Returns the previous pointer so that a caller can put it back; passing null returns to the
// system service.
NameService* set_name_service(NameService* service) {
  NameService* previous = g_service;
  g_service = service;
  return previous;
}

bool is_normal_account(const Account& a) {
  // Root counts as normal although its ID is low: 0 and 1000 pass, 999 and 65534 do not.
  return a.uid == 0 || (a.uid >= kFirstNormalUid && a.uid != kOverflowUid);
}

// "CORP\ann" and "ann@CORP" both give "CORP". The backslash is looked for first, so an @ after it
// belongs to the user part; a plain name gives an empty domain.
std::string account_domain(const std::string& name) {
  if (const std::size_t b = name.find('\\'); b != std::string::npos) return name.substr(0, b);
  if (const std::size_t at = name.rfind('@'); at != std::string::npos) return name.substr(at + 1);
  return {};
}

// Must split in the same order as account_domain, so that the two parts belong together:
// "CORP\ann" gives "ann".
std::string account_user(const std::string& name) {
  if (const std::size_t b = name.find('\\'); b != std::string::npos) return name.substr(b + 1);
  if (const std::size_t at = name.rfind('@'); at != std::string::npos) return name.substr(0, at);
  return name;
}

std::vector<std::string> users(NameService& service, const std::string& domain) {
  // The set sorts the names and merges duplicates, so "CORP\ann" and "ann@corp" appear as one
  // "ann".
  std::set<std::string> out;
  for (const Account& a : service.Users())
    if (is_normal_account(a) && SameDomain(account_domain(a.name), domain))
      out.insert(account_user(a.name));
  return {out.begin(), out.end()};
}

std::vector<std::string> administrators(NameService& service, const std::string& domain) {
  const std::vector<Account> accounts = service.Users();
  const std::vector<Group> groups = service.Groups();
  std::set<std::string> out;
  for (const Account& a : accounts) {
    // Unlike users(), this does not filter by ID range, so a system account that belongs to an
    // administrator group is listed.
    if (!SameDomain(account_domain(a.name), domain)) continue;
    bool admin = false;
    if (domain.empty()) {
      admin = a.uid == 0;
      for (const Group& g : groups)
        if (!admin && IsAdministratorGroup(g.name) && MemberOf(a, g)) admin = true;
    } else {
      // The group's own domain has to match too; belonging to another domain's administrators does
      // not count. The group name is lowered before the comparison, so the constant must be lower
      // case.
      for (const Group& g : groups)
        if (!admin && Lower(account_user(g.name)) == kDomainAdminsGroup &&
            SameDomain(account_domain(g.name), domain) && MemberOf(a, g))
          admin = true;
    }
    if (admin) out.insert(account_user(a.name));
  }
  return {out.begin(), out.end()};
}

std::vector<std::string> domains(NameService& service) {
  std::set<std::string> out;
  // Upper case merges spellings: "corp" and "CORP" come out as one domain.
  for (const Account& a : service.Users())
    if (std::string d = account_domain(a.name); !d.empty()) out.insert(Upper(d));
  return {out.begin(), out.end()};
}

bool user_exists(NameService& service, const std::string& name) {
  const std::vector<Account> accounts = service.Users();
  return FindUser(accounts, name) != nullptr;
}

// The name may carry a domain: a domain account in a local administrator group passes here,
// whereas administrators() with an empty domain lists only names without one.
bool is_local_administrator(NameService& service, const std::string& name) {
  const std::vector<Account> accounts = service.Users();
  const Account* a = FindUser(accounts, name);
  if (!a) return false;
  if (a->uid == 0) return true;
  for (const Group& g : service.Groups())
    if (IsAdministratorGroup(g.name) && MemberOf(*a, g)) return true;
  return false;
}

bool is_domain_administrator(NameService& service, const std::string& name) {
  const std::vector<Account> accounts = service.Users();
  const Account* a = FindUser(accounts, name);
  const std::string domain = account_domain(name);
  // A name without a domain part can never be a domain administrator.
  if (!a || domain.empty()) return false;
  for (const Group& g : service.Groups())
    if (Lower(account_user(g.name)) == kDomainAdminsGroup &&
        SameDomain(account_domain(g.name), domain) && MemberOf(*a, g))
      return true;
  return false;
}

// Reads only the [global] section, and a later line for the same key replaces an earlier one. If
// the file cannot be opened the loop does not run and the role stays as constructed.
ServerRole read_server_role(const std::string& smb_conf) {
  ServerRole role;
  std::ifstream in(smb_conf);
  std::string line, section;
  bool domain_logons = false;
  std::string security;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      // "[ Global ]" becomes "global".
      section = Lower(Trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    if (section != "global") continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    // Spaces inside the key are dropped, so "server role" and "serverrole" are the same key.
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    const std::string v = Lower(value);
    if (key == "serverrole") {
      // Tested before "member"; any value that matches neither, such as "auto", becomes standalone
      // and can still be changed by the rules after the loop.
      if (v.find("domain controller") != std::string::npos || v == "dc" || v == "pdc" ||
          v == "bdc") {
        role.role = Role::kDomainController;
      } else if (v.find("member") != std::string::npos) {
        role.role = Role::kMember;
      } else {
        role.role = Role::kStandalone;
      }
    } else if (key == "netbiosname") {
      role.netbios_name = Upper(value);
    } else if (key == "workgroup") {
      role.workgroup = Upper(value);
    } else if (key == "domainlogons") {
      domain_logons = v == "yes" || v == "true" || v == "1";
    } else if (key == "security") {
      security = v;
    }
  }
  // The older form of a classic domain controller, without "server role".
  if (role.role == Role::kStandalone && domain_logons && (security.empty() || security == "user"))
    role.role = Role::kDomainController;
  // Runs after the domain logon rule and only on a role that is still standalone, so it cannot
  // undo a domain controller found above.
  if (role.role == Role::kStandalone && (security == "ads" || security == "domain"))
    role.role = Role::kMember;
  return role;
}

// Looks for a process whose command is exactly "samba", so a plain file server running only "smbd"
// does not count.
bool samba_dc_running(const std::string& proc) {
  DIR* dir = ::opendir(proc.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Only entries named entirely in digits are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream comm(proc + "/" + name + "/comm");
    std::string command;
    // A process may end between the listing and this read; the line then cannot be read and the
    // entry is passed over.
    if (std::getline(comm, command) && Trim(command) == "samba") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool is_domain_controller(const std::string& computer, const std::string& smb_conf,
                          const std::string& proc) {
  const ServerRole role = read_server_role(smb_conf);
  if (role.role != Role::kDomainController) return false;
  const std::string name = Upper(computer);
  // The configured name is stored in upper case, hence the raised computer name. The empty check
  // keeps an empty computer name from matching a configuration that sets no name.
  const bool this_machine = name == qv::settings::local_machine_name() ||
                            (!role.netbios_name.empty() && name == role.netbios_name);
  // The process scan comes last, so it runs only when the role and the name already fit.
  return this_machine && samba_dc_running(proc);
}

}  // namespace qv::accounts
