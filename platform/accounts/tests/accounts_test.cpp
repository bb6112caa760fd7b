// Accounts from a name service fixture in the passwd and group formats (read
// by the C library's own parsers) and from the machine's own name service;
// the domain role from Samba configurations and a process directory of the
// test's own.
#include "platform/accounts/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/accounts/testing/name_service_fixture.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace qv::accounts;

// Each test runs on its own fixture object, so home_ lasts until the test body ends. That matters
// because the service holds just the paths of its files, which have to stay readable while it is
// in use.
class AccountsTest : public ::testing::Test {
 protected:
  FileNameService Fixture() { return qv::testing::name_service_fixture(home_.sub("etc")); }
  qv::testing::ScopedHome home_;
};

// Both functions return sorted names, so the expected lists are in sorted order and compared
// element by element.
TEST_F(AccountsTest, UsersAndAdministratorsBySource) {
  FileNameService ns = Fixture();
  struct Case {
    const char* source;
    Names users;
    Names administrators;
  };
  // The first row covers the account rules together: daemon (uid 1) and nobody (65534) are left
  // out, alice is an administrator as a listed member of sudo, and carol because her primary gid
  // 27 is that of sudo, though its member list doesn't name her. The "corp" and "LAB.EXAMPLE" rows
  // differ in case from the spelling in the files and still match. An unknown domain gives empty
  // lists.
  const Case cases[] = {
      {"", {"alice", "bob", "carol", "root"}, {"alice", "carol", "root"}},
      {"CORP", {"dave", "erin"}, {"dave"}},
      {"corp", {"dave", "erin"}, {"dave"}},
      {"LAB.EXAMPLE", {"frank"}, {}},
      {"ELSEWHERE", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(users(ns, c.source), c.users);
    EXPECT_EQ(administrators(ns, c.source), c.administrators);
  }
  // Domains come back in upper case, so lab.example turns into LAB.EXAMPLE, and once each,
  // although CORP has two accounts.
  EXPECT_EQ(domains(ns), (Names{"CORP", "LAB.EXAMPLE"}));
}

TEST_F(AccountsTest, WhoIsAnAdministrator) {
  FileNameService ns = Fixture();
  struct Case {
    const char* name;
    bool exists, local, domain;
  };
  // The two kinds of administrator are independent: root is one here but of no domain, and dave
  // the reverse. Erin's primary group is 20000 (domain users), not 20512 (domain admins), so she
  // is neither. The last row pairs a known domain with a user it doesn't have.
  const Case cases[] = {
      {"root", true, true, false},       {"alice", true, true, false},
      {"carol", true, true, false},      {"bob", true, false, false},
      {"CORP\\dave", true, false, true}, {"CORP\\erin", true, false, false},
      {"mallory", false, false, false},  {"CORP\\mallory", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_exists(ns, c.name), c.exists);
    EXPECT_EQ(is_local_administrator(ns, c.name), c.local);
    EXPECT_EQ(is_domain_administrator(ns, c.name), c.domain);
  }
}

TEST(AccountNames, DomainAndUser) {
  struct Case {
    const char* name;
    const char* domain;
    const char* user;
  };
  // With several @ signs the last one splits the name, so "a@b@c" is user "a@b" in domain "c".
  const Case cases[] = {{"alice", "", "alice"},
                        {"CORP\\dave", "CORP", "dave"},
                        {"frank@lab.example", "lab.example", "frank"},
                        {"a@b@c", "c", "a@b"}};
  for (const Case& c : cases) {
    EXPECT_EQ(account_domain(c.name), c.domain) << c.name;
    EXPECT_EQ(account_user(c.name), c.user) << c.name;
  }
}

// Accounts differ from machine to machine, so this checks just what holds on any with a root
// account: root is listed, and the administrators are a subset of the users.
TEST(AccountNames, TheMachinesOwnNameServiceListsRootAsAnAdministrator) {
  SystemNameService ns;
  const Names all = users(ns, "");
  EXPECT_NE(std::find(all.begin(), all.end(), "root"), all.end());
  const Names admins = administrators(ns, "");
  EXPECT_NE(std::find(admins.begin(), admins.end(), "root"), admins.end());
  EXPECT_TRUE(is_local_administrator(ns, "root"));
  for (const std::string& a : admins)
    EXPECT_NE(std::find(all.begin(), all.end(), a), all.end()) << a;
}

TEST_F(AccountsTest, TheDomainRoleComesFromTheSambaConfiguration) {
  struct Case {
    const char* what;
    const char* conf;
    Role role;
    const char* netbios;
    const char* workgroup;
  };
  // The names are expected in upper case: "dc1" is read as "DC1". A null conf stands for a
  // configuration file that doesn't exist.
  const Case cases[] = {
      {"none", nullptr, Role::kStandalone, "", ""},
      {"active directory DC",
       "[global]\n  netbios name = dc1\n  workgroup = corp\n  server role = active directory "
       "domain controller\n[netlogon]\n  path = /x\n",
       Role::kDomainController, "DC1", "CORP"},
      {"classic PDC", "[global]\nserver role = classic primary domain controller\n",
       Role::kDomainController, "", ""},
      {"old form", "[global]\n domain logons = yes\n", Role::kDomainController, "", ""},
      {"member", "[global]\n security = ADS\n workgroup = CORP\n", Role::kMember, "", "CORP"},
      {"a share's setting does not count",
       "[global]\n workgroup = W\n[share]\n server role = active directory domain controller\n",
       Role::kStandalone, "", "W"},
      {"comments", "[global]\n# server role = active directory domain controller\n",
       Role::kStandalone, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home_.sub("smb.conf");
    // The rows share one path; without the removal, a null row placed after another would read
    // that row's file.
    fs::remove(path);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is read.
    if (c.conf) std::ofstream(path) << c.conf;
    const ServerRole role = read_server_role(path);
    EXPECT_EQ(role.role, c.role);
    EXPECT_EQ(role.netbios_name, c.netbios);
    EXPECT_EQ(role.workgroup, c.workgroup);
  }
}

TEST_F(AccountsTest, ADomainControllerIsThisMachineConfiguredAsOneWithSambaRunning) {
  const std::string conf = home_.sub("smb.conf");
  std::ofstream(conf) << "[global]\n netbios name = DC1\n server role = active directory domain "
                         "controller\n";
  const std::string proc = home_.sub("proc");
  fs::create_directories(proc + "/17");
  // A running process of another name must not count as a domain controller.
  std::ofstream(proc + "/17/comm") << "bash\n";
  const std::string local = qv::settings::local_machine_name();
  EXPECT_FALSE(samba_dc_running(proc));
  EXPECT_FALSE(is_domain_controller("DC1", conf, proc)) << "not running";
  fs::create_directories(proc + "/42");
  std::ofstream(proc + "/42/comm") << "samba\n";
  EXPECT_TRUE(samba_dc_running(proc));
  struct Case {
    const char* computer;
    bool controller;
  };
  // This machine's own name is accepted although the configuration calls it DC1.
  const Case cases[] = {{"DC1", true}, {"dc1", true}, {"OTHER", false}, {local.c_str(), true}};
  for (const Case& c : cases)
    EXPECT_EQ(is_domain_controller(c.computer, conf, proc), c.controller) << c.computer;
  // Opening the file again truncates it, which drops the server role while the samba process entry
  // stays, so the configuration alone decides here.
  std::ofstream(conf) << "[global]\n netbios name = DC1\n";
  EXPECT_FALSE(is_domain_controller("DC1", conf, proc)) << "not configured as one";
  // This machine answers from its own configuration and processes.
  const bool here = read_server_role().role == Role::kDomainController && samba_dc_running();
  EXPECT_EQ(is_domain_controller(local), here);
}

}  // namespace
