// The installations a job server reports: an answer is listed only when it
// names a real installation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/collection.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "platform/net/net_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

// Runs a job server on a queue directory, asks it over the network layer which installations it
// has, and returns the paths it reports. The server is stepped on a second thread because the
// query occupies this one. The test calls it for a real installation, a plain directory and a
// missing one, and just the first may be listed.
std::vector<std::string> listed(const std::string& queue_dir) {
  qv::jobserver::JobServer server(queue_dir);
  EXPECT_EQ(EH_Consume(server.Open()), 0u);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) server.Step(20);
  });
  ZQConnectionTable table;
  ZQInstallationManager manager(&table);
  ZQCollection paths;
  const std::string local = qv::net::computer_name();
  EXPECT_EQ(EH_Consume(manager.ListServerInstallations(local.c_str(), &paths)), 0u);
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < paths.GetCount(); ++i) {
    char text[1024] = {};
    EH_Delete(paths.Get(i, text));
    out.emplace_back(text);
  }
  // The order matters: the flag ends the loop, join waits for the last Step, and only then is the
  // server closed, so no Step runs on a closed server.
  stop = true;
  t.join();
  server.Close();
  return out;
}

TEST(ServerInstallations, OnlyRealInstallationsAreListed) {
  qv::testing::ScopedHome home;
  const std::string inst = home.sub("inst");
  ASSERT_EQ(qv::testing::make_installation(inst, false), 0u);
  EXPECT_EQ(listed(inst), std::vector<std::string>{inst});
  const std::string plain = home.sub("plain");
  std::filesystem::create_directories(plain);
  EXPECT_EQ(listed(plain), std::vector<std::string>{});
  EXPECT_EQ(listed(home.sub("missing")), std::vector<std::string>{});
}

}  // namespace
