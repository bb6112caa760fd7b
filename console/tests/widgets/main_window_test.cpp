// The console's main window: no toolbar, its two status panes, and the
// Status and Reports commands enabled exactly while a Control Panel is
// open; Legend always disabled.
#include <gtest/gtest.h>

#include <QApplication>

#include "console/console_app.h"
#include "console/control_panel.h"
#include "console/tests/widgets/console_test_app.h"
#include "platform/gui/command_target.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::TestConsoleApp;

bool enabled(ZQConsoleWnd& frame, std::uint16_t id) {
  qv::gui::CommandState state(id);
  qv::gui::RouteUpdate(frame.Route(), state);
  return state.enabled();
}

TEST(ConsoleMainWindow, StatusAndReportsNeedAnOpenControlPanel) {
  qv::testing::ScopedHome home;
  TestConsoleApp app;
  ZQConsoleWnd frame;
  frame.SetApplication(&app);
  ASSERT_TRUE(frame.Create(23002));
  EXPECT_EQ(frame.GetToolBar(), nullptr);
  const std::uint16_t panel_commands[] = {23208, 23209, 23210, 23211, 23212,
                                          23213, 23226, 23227, 23228, 23229};
  for (std::uint16_t id : panel_commands) EXPECT_FALSE(enabled(frame, id)) << id;
  EXPECT_FALSE(enabled(frame, 37023));
  {
    // A Control Panel document registers itself with the application.
    ZQConsStupidDocument panel;
    for (std::uint16_t id : panel_commands) EXPECT_TRUE(enabled(frame, id)) << id;
    EXPECT_FALSE(enabled(frame, 37023));
  }
  for (std::uint16_t id : panel_commands) EXPECT_FALSE(enabled(frame, id)) << id;
}

}  // namespace
