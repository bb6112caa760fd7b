/*
 * Sends command ids down a chain of targets and checks which handler runs, what state an update
 * leaves in a CommandState, and what a handler may do to its own registration. The route is a list
 * of pointers tried from front to back, so a handler on an earlier link hides one for the same id
 * further on. Tests register handlers on chosen links, route an id, then read the outcome from a
 * log, a state object or a counter.
 */
#include "platform/gui/command_target.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::gui {
namespace {

// A view, its document, a frame and the application, each logging what ran.
struct Route {
  CommandTarget view, document, frame, app;
  std::string log;
  // The list points into this object, so it must not outlive the Route. Its order is the search
  // order.
  CommandRoute route() { return {&view, &document, &frame, &app}; }
};

TEST(RouteCommand, TheFirstTargetWithAHandlerRunsIt) {
  Route r;
  r.document.OnCommand(100, [&] { r.log += "doc;"; });
  r.app.OnCommand(100, [&] { r.log += "app;"; });
  r.app.OnCommand(101, [&] { r.log += "app101;"; });
  // Both ends belong to the range: 203 is taken here, while 206 is one past the end and finds no
  // handler.
  r.frame.OnCommandRange(200, 205,
                         [&](std::uint16_t id) { r.log += "frame" + std::to_string(id) + ";"; });
  EXPECT_TRUE(RouteCommand(r.route(), 100));
  EXPECT_TRUE(RouteCommand(r.route(), 101));
  EXPECT_TRUE(RouteCommand(r.route(), 203));
  EXPECT_FALSE(RouteCommand(r.route(), 206));
  EXPECT_EQ(r.log, "doc;app101;frame203;");
}

TEST(RouteCommand, SkipsMissingTargets) {
  Route r;
  r.app.OnCommand(7, [&] { r.log += "app;"; });
  EXPECT_TRUE(RouteCommand({nullptr, &r.document, nullptr, &r.app}, 7));
  EXPECT_EQ(r.log, "app;");
}

TEST(RouteUpdate, HandledCommandsAreEnabledUnhandledOnesDisabled) {
  Route r;
  r.frame.OnCommand(1, [] {});
  CommandState handled(1), unhandled(2);
  RouteUpdate(r.route(), handled);
  RouteUpdate(r.route(), unhandled);
  EXPECT_TRUE(handled.enabled());
  EXPECT_FALSE(unhandled.enabled());
}

TEST(RouteUpdate, TheFirstUpdateHandlerDecides) {
  Route r;
  r.app.OnCommand(10, [] {});
  r.document.OnUpdate(10, [](CommandState& s) {
    s.Enable(false);
    s.SetCheck(1);
    s.SetText("Large Toolbar");
  });
  // The document comes before the application in the route, so this handler is not reached and the
  // check stays 1 instead of 0.
  r.app.OnUpdate(10, [](CommandState& s) { s.SetCheck(0); });
  CommandState s(10);
  RouteUpdate(r.route(), s);
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(s.check(), 1);
  EXPECT_EQ(s.text(), "Large Toolbar");
  // An update handler with nothing to say leaves the command enabled, even
  // where no target handles it (the handler takes charge of its state).
  r.view.OnUpdate(11, [](CommandState&) {});
  CommandState t(11);
  RouteUpdate(r.route(), t);
  EXPECT_TRUE(t.enabled());
}

TEST(RouteUpdate, RangesAndRadio) {
  Route r;
  // One handler serves the whole range by comparing ids: 40036 gets the radio mark and check 1,
  // 40033 gets check 0.
  r.view.OnUpdateRange(40033, 40037, [](CommandState& s) { s.SetRadio(s.id() == 40036); });
  CommandState a(40036), b(40033);
  RouteUpdate(r.route(), a);
  RouteUpdate(r.route(), b);
  EXPECT_EQ(a.check(), 1);
  EXPECT_TRUE(a.radio());
  EXPECT_EQ(b.check(), 0);
}

TEST(Execute, AHandlerMayReplaceItself) {
  CommandTarget t;
  int runs = 0;
  t.OnCommand(5, [&] {
    ++runs;
    // The new handler counts from the next Execute on: the first run adds 1, the second adds 10,
    // which makes 11.
    t.OnCommand(5, [&] { runs += 10; });
  });
  EXPECT_TRUE(t.Execute(5));
  EXPECT_TRUE(t.Execute(5));
  EXPECT_EQ(runs, 11);
}

}  // namespace
}  // namespace qv::gui
