// Two suite programs exchanging messages: the console (this test, id 6)
// starts the resource manager stand-in by id through the program table, and
// the two talk; a second copy of the stand-in is refused and activates the
// running one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "guifw/app_message.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

extern char** environ;

namespace {

class Console : public HGNotifyWindow {
 public:
  Console() : messenger(6, this) {}
  void OnHestgateMessage(std::uint32_t handle) override {
    ZQAppMessage m;
    if (messenger.Receive(handle, &m) == 0) got.push_back(m);
  }
  // Dispatches until a message has come (or 10 seconds have passed).
  bool wait_for(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      DLL_DispatchMessages(6);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got.size() >= count;
  }
  static std::string text(const ZQAppMessage& m) {
    std::uint16_t n = 0;
    const std::uint8_t* d = m.GetData(&n);
    return d ? std::string(reinterpret_cast<const char*>(d), n) : std::string();
  }
  ZQAppMessenger messenger;
  std::vector<ZQAppMessage> got;
};

TEST(Messaging, TwoProgramsExchangeMessages) {
  qv::testing::ScopedHome home;
  std::filesystem::create_directories(home.sub("config"));
  std::ofstream(home.sub("config/hestgate.ini")) << "[Programs]\n2 = " << QV_PEER << "\n";

  Console console;
  ASSERT_TRUE(console.messenger.IsRegistered());
  ASSERT_EQ(DLL_IsAppRegistered(2), 0);
  // Not running: sending starts it.
  ASSERT_EQ(console.messenger.Send(2, ZQAppMessage(APPMSG_ACTIVATE)), 0);
  ASSERT_TRUE(console.wait_for(1));
  EXPECT_EQ(console.got[0].GetSender(), 2);
  EXPECT_EQ(console.got[0].GetReceiver(), 6);
  EXPECT_EQ(console.got[0].GetCode(), 10);
  EXPECT_EQ(Console::text(console.got[0]), "activated");
  EXPECT_EQ(DLL_IsAppRegistered(2), 1);

  // An installation location, and one of the wrong length.
  ASSERT_EQ(console.messenger.Send(2, *ZQMakeOpenInstallation("SRV/SYS:\\QV")), 0);
  ZQAppMessage short_one(APPMSG_OPEN_INSTALLATION);
  std::string bytes(1087, '\0');
  bytes.replace(0, 3, "SRV");
  short_one.SetData(1087, bytes.data());
  ASSERT_EQ(console.messenger.Send(2, short_one), 0);
  ASSERT_TRUE(console.wait_for(3));
  EXPECT_EQ(Console::text(console.got[1]), "SRV/SYS:\\QV");
  EXPECT_EQ(Console::text(console.got[2]), "refused");

  // A second copy is refused and brings the running copy forward.
  qv::testing::ChildProcess copy = qv::testing::ChildProcess::spawn({QV_PEER});
  EXPECT_EQ(copy.exit_code(), 3);
  ASSERT_TRUE(console.wait_for(4));
  EXPECT_EQ(console.got[3].GetCode(), 11);

  ASSERT_EQ(console.messenger.Send(2, ZQAppMessage(99)), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (DLL_IsAppRegistered(2) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(DLL_IsAppRegistered(2), 0);
}

}  // namespace
