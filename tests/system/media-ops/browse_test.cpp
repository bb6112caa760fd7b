// Media browse over the job's status link on loopback: an accepted monitor
// gets the space figures and the sessions, asks for a session's contents
// and ends the browse; a monitor that never answered the link's check is
// given nothing of the medium.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "emulators/monitor/monitor_client.h"
#include "foundation/error_record.h"
#include "mediajob/ops_media_browser.h"
#include "mediajob/tests/raw_sessions.h"
#include "tests/system/monitor/link_fixture.h"

namespace {

using qv::fenmoth::testing::EmulatedMedia;
using qv::mediajob::testing::write_raw_session;

class BrowseOverTheLink : public qv::testing::LinkFixture {};

// Reads until a message of this type (its description kept), at most n.
std::vector<std::string> read_until(qv::monitor::MonitorClient& client, std::uint32_t type,
                                    int n = 40) {
  std::vector<std::string> seen;
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> m;
    ERRREC* err = nullptr;
    if (!client.Next(&m, 15000, &err)) {
      EH_Delete(err);
      break;
    }
    seen.push_back(qv::monitor::describe(m));
    if (qv::monitor::type_of(m) == type) break;
  }
  return seen;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(BrowseOverTheLink, OnlyTheAcceptedMonitorIsServed) {
  // A monitor that connects and never answers the check.
  qv::monitor::MonitorClient stranger;
  ASSERT_EQ(EH_Consume(stranger.Connect(address_, false, 5000, false)), 0u);
  auto monitor = Join();
  WaitForMonitors(1);

  // The emulated media come after the monitors: they have a home of their
  // own, and the monitors prove themselves with the link's installation.
  EmulatedMedia media;
  media.insert(0, "raw");
  media.add_drives();
  ERRREC* e = nullptr;
  MEDIA_VOLUME* m = MD_OpenDriveMedium(media.drive(0), 1, &e);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
  write_raw_session(m, "B1", {{"a.txt", "alpha"}, {"b.bin", std::string(5000, 'b')}}, -1, 1, 0);
  write_raw_session(m, "B2", {{"c.txt", "gamma"}}, -1, 1, 0);

  VQUT_OPS ops;
  ops.medium = m;
  auto channel = VQUT_StatusLinkChannel(link_);
  auto browse = std::async(std::launch::async,
                           [&] { return EH_Consume(VQUT_Browse(&ops, channel.get(), false, 30)); });
  auto first = read_until(*monitor, 302);
  EXPECT_TRUE(contains(first, "310 media"));
  EXPECT_TRUE(contains(first, "301 session position=0 items=0 size=<"));
  EXPECT_TRUE(contains(first, "text=<B2>"));
  ASSERT_EQ(EH_Consume(monitor->SendRaw(qv::monitor::browse_message(JCM_BROWSE_SESSION, 0))), 0u);
  auto contents = read_until(*monitor, JCM_CONTENTS_END);
  EXPECT_TRUE(contains(contents, "304 batch entries=2 a.txt:5 b.bin:5000")) << contents.size();
  ASSERT_EQ(EH_Consume(monitor->SendRaw(qv::monitor::browse_message(JCM_BROWSE_DONE))), 0u);
  EXPECT_EQ(browse.get(), 0u);

  // The stranger saw the challenge at most, never a browse message.
  for (int i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> got;
    ERRREC* err = nullptr;
    if (!stranger.Next(&got, 300, &err)) {
      EH_Delete(err);
      break;
    }
    const std::uint32_t type = qv::monitor::type_of(got);
    EXPECT_TRUE(type < 300 || type > 311) << type;
  }
}
