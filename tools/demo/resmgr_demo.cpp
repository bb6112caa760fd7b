/*
 * Prepares a program directory and a separate home under the work directory, then checks the
 * result by reading it back through the installation manager. The steps are chained through ok:
 * catalog files, administrator entry, registration, and then the index from the registration is
 * used to fetch the record and make it current. The command and the home are handed out only if
 * everything succeeded.
 */
#include "tools/demo/resmgr_demo.h"

#include <cstdlib>
#include <filesystem>

#include "foundation/error_record.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "resmgr/testing/resource_installation.h"

namespace fs = std::filesystem;

namespace qv::demo {

std::string resource_manager(const std::string& installation, const std::string& work,
                             const std::string& catalog_dir, const std::string& tolvane,
                             const std::function<void(bool, const std::string&)>& check,
                             std::string* home_out) {
  const std::string program = work + "/resource-manager";
  const std::string home = work + "/resource-manager-home";
  home_out->clear();
  std::error_code ec;
  fs::create_directories(program, ec);
  fs::create_directories(home, ec);
  // Set before the manager is used, so that the current installation is recorded in this home; the
  // setting stays in force for the rest of the process.
  setenv("QUORVANDEL_HOME", home.c_str(), 1);
  bool ok = !ec;
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
    fs::copy_file(catalog_dir + "/" + name, program + "/" + name,
                  fs::copy_options::overwrite_existing, ec);
    ok = ok && !ec;
  }
  // The operator of the demo as the installation's administrator.
  qv::resmgr_testing::Contents admin;
  ok = ok && qv::resmgr_testing::write_contents(installation, admin) == 0;
  std::uint32_t index = 0;
  ok = ok && qv::resmgr_testing::register_installation(program, installation, "Demo", &index) == 0;
  // Stays -1 if the record is never read, which can't be mistaken for the 0 expected of an
  // administrator.
  int rights = -1;
  if (ok) {
    ZQConnectionTable table;
    ZQInstallationManager manager(&table);
    ZQPath idb;
    idb.SetText(program.c_str());
    ZQInstallation record;
    ok = EH_Consume(manager.OpenInstallationDatabase(idb)) == 0 &&
         EH_Consume(manager.GetInstallation(static_cast<int>(index), &record, 0)) == 0;
    rights = record.GetRights();
    if (ok) manager.SetCurrentInstallation(static_cast<int>(index));
  }
  check(ok && rights == 0,
        "the installation registered for the resource manager, the user its administrator");
  if (!ok || rights != 0) return {};
  *home_out = home;
  return tolvane + " --program-dir " + program;
}

}  // namespace qv::demo
