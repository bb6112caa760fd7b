// The accounts of this machine and of the domains it belongs to, as the
// name service knows them: getpwent and getgrent, so local files, LDAP, or a
// domain joined through SSSD or winbind all appear.
//
// Administrators are root and the members of the administrator groups
// (sudo, wheel, admin), listed in the group or having it as their primary
// group. Normal accounts are root and the accounts with a user id from 1000
// up, except the overflow account (65534); system accounts are left out.
//
// An account of a domain carries its domain in its name: "DOMAIN\user" (the
// winbind form) or "user@domain" (the SSSD form); every other account is an
// account of this computer. The administrators of a domain are the members
// of its "domain admins" group.
//
// The domain role comes from the machine itself: a machine is a domain
// controller when its Samba configuration says so ("server role" of an
// active directory or classic domain controller) and a Samba domain
// controller (the process "samba") runs here; never a fixed answer.
//
// Threads: the name service calls are not reentrant; one thread at a time.
#pragma once

#include <string>
#include <vector>

namespace qv::accounts {

struct Account {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
};

struct Group {
  std::string name;
  unsigned gid = 0;
  std::vector<std::string> members;
};

// Where accounts and groups come from.
class NameService {
 public:
  virtual ~NameService() = default;
  virtual std::vector<Account> Users() = 0;
  virtual std::vector<Group> Groups() = 0;
};

// The system's name service (getpwent, getgrent).
class SystemNameService : public NameService {
 public:
  std::vector<Account> Users() override;
  std::vector<Group> Groups() override;
};

// Files in the formats of passwd(5) and group(5), read by the C library's
// own parsers (fgetpwent, fgetgrent); a file that cannot be read gives no
// entries.
class FileNameService : public NameService {
 public:
  FileNameService(std::string passwd, std::string group)
      : passwd_(std::move(passwd)), group_(std::move(group)) {}
  std::vector<Account> Users() override;
  std::vector<Group> Groups() override;

 private:
  std::string passwd_, group_;
};

// The name service in use (the system's unless one is set); set returns
// the previous one (null: the system's).
NameService& name_service();
NameService* set_name_service(NameService* service);

inline constexpr const char* kAdministratorGroups[] = {"sudo", "wheel", "admin"};
inline constexpr const char* kDomainAdminsGroup = "domain admins";

bool is_normal_account(const Account& account);
// The domain of an account name ("" for an account of this computer) and
// the user name without it.
std::string account_domain(const std::string& name);
std::string account_user(const std::string& name);

// User names (without domain) of the normal accounts of a source: "" for
// this computer, else a domain (compared without regard to case); sorted.
std::vector<std::string> users(NameService& service, const std::string& domain);
// The administrators of a source, the same way.
std::vector<std::string> administrators(NameService& service, const std::string& domain);
// The domains the name service's accounts belong to, sorted.
std::vector<std::string> domains(NameService& service);
// Whether the user (a name as the name service spells it) exists, and is an
// administrator of this computer (root or a member of an administrator
// group) or of its domain (a member of its "domain admins").
bool user_exists(NameService& service, const std::string& name);
bool is_local_administrator(NameService& service, const std::string& name);
bool is_domain_administrator(NameService& service, const std::string& name);

// The machine's role as its Samba configuration gives it.
enum class Role { kStandalone, kMember, kDomainController };
struct ServerRole {
  Role role = Role::kStandalone;
  std::string netbios_name;  // upper case; "" when not set
  std::string workgroup;     // upper case; "" when not set
};
inline constexpr const char* kSambaConfig = "/etc/samba/smb.conf";
ServerRole read_server_role(const std::string& smb_conf = kSambaConfig);
// Whether a Samba domain controller process runs (a "samba" process below
// the proc directory).
bool samba_dc_running(const std::string& proc = "/proc");
// Whether the computer (its name or NetBIOS name, without regard to case)
// is this machine and this machine is a running domain controller.
bool is_domain_controller(const std::string& computer, const std::string& smb_conf = kSambaConfig,
                          const std::string& proc = "/proc");

}  // namespace qv::accounts
