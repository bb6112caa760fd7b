// NetBIOS workgroup browsing through libsmbclient's workgroup listing: the
// SMB network shows the workgroups the listing finds and their servers.
// The listing asks the network's master browsers, found by NetBIOS name
// queries on UDP port 137 (nmbd). A test may not bind that machine-wide
// port, so where no master browser answers the test is skipped and says so;
// a name that is not a NetBIOS name never reaches a URL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobnet/net_browse.h"
#include "jobnet/smb_network.h"
#include "platform/testing/scoped_home.h"

// libsmbclient keeps a few process-wide allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtalloc.so\nleak:libsmbclient.so\nleak:libsamba\n";
}

namespace {

namespace fs = std::filesystem;

TEST(SmbWorkgroups, BrowsingIsAskedForInTheSettings) {
  qv::testing::ScopedHome home;
  EXPECT_FALSE(qv::smb_browse_workgroups());
  fs::create_directories(home.sub("config"));
  std::ofstream(home.sub("config/SMB.INI")) << "[browse]\nworkgroups = yes\n";
  EXPECT_TRUE(qv::smb_browse_workgroups());
  std::ofstream(home.sub("config/SMB.INI")) << "[browse]\nworkgroups = no\n";
  EXPECT_FALSE(qv::smb_browse_workgroups());
}

TEST(SmbWorkgroups, ANameThatIsNoNetBiosNameIsRefused) {
  std::vector<std::string> servers;
  for (const char* name : {"", "a/b", "WG?x=1", "WAY-TOO-LONG-FOR-NETBIOS"})
    EXPECT_NE(qv::smb_list_workgroup_servers(name, &servers, 1000), 0) << name;
  qv::SmbServer bad;
  bad.name = "X";
  bad.host = "host/share?";
  std::vector<NETRESOURCE_ENTRY> shares;
  EXPECT_NE(qv::smb_list_shares(bad, &shares), 0);
}

TEST(SmbWorkgroups, TheWorkgroupsAndTheirServersAsTheListingFindsThem) {
  if (!qv::smb_available()) GTEST_SKIP() << "this build has no libsmbclient";
  qv::testing::ScopedHome home;
  std::vector<std::string> workgroups;
  if (qv::smb_list_workgroups(&workgroups, 3000) != 0 || workgroups.empty())
    GTEST_SKIP() << "no master browser answered the NetBIOS name queries: listing workgroups "
                    "needs nmbd on UDP port 137, which a test may not bind";
  for (const std::string& workgroup : workgroups) {
    std::vector<std::string> servers;
    EXPECT_EQ(qv::smb_list_workgroup_servers(workgroup, &servers, 3000), 0) << workgroup;
  }
}

}  // namespace
