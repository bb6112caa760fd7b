/*
 * Drives a real main frame, its child windows and the application object through the Qt event loop
 * and checks what they show and which handlers run. The frame tests load resource 20000; several
 * then open a child through a document template, let pending events run and read the menu, the
 * command states or a picture. Other tests take idle processing, timers, message boxes, the wait
 * cursor and PDF printing by themselves. The application object outlives a single test, so a
 * handler put on it, like a message box responder, is taken off again before the test ends.
 */
#include "platform/gui/frame_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/gui/device_context.h"
#include "platform/gui/resource_module.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace qv::gui {
namespace {

// Draws a white ground, the document's title and one line, which gives the screenshot test fixed
// content to compare. A view without a document draws an empty title.
class TextView : public View {
 public:
  void OnDraw(DeviceContext& dc) override {
    dc.FillRect(PixelRect{0, 0, width(), height()}, Qt::white);
    dc.TextOut(8, 8, document() ? document()->title() : "");
    dc.MoveTo(8, 30);
    dc.LineTo(120, 30);
  }
};

// Supplies the two kinds of command entry the routing tests need: 40012 has a handler that counts
// its runs, 40014 has an update handler that disables it. Other ids are left unhandled here, so
// they travel further along the route.
class InstallationDocument : public Document {
 public:
  InstallationDocument() {
    OnCommand(40012, [this] { ++automatic; });
    OnUpdate(40014, [](CommandState& s) { s.Enable(false); });
  }
  int automatic = 0;
};

// The id selects the menu resource, while the document and view are the same for every id. Tests
// can therefore cast the document of a child opened from it to InstallationDocument.
std::unique_ptr<DocTemplate> DocumentTemplate(std::uint16_t id) {
  return std::make_unique<DocTemplate>(
      id, [] { return std::make_unique<InstallationDocument>(); }, [] { return new TextView; });
}

// Returns the texts with their ampersands, so expected values are written as "&File", not "File".
std::vector<std::string> TopMenus(MainFrame& f) {
  std::vector<std::string> out;
  for (QAction* a : f.menuBar()->actions()) out.push_back(a->text().toStdString());
  return out;
}

TEST(MainFrame, TakesMenuTitleAndAcceleratorsOfItsId) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  EXPECT_EQ(f.windowTitle(), "Quorvandel Resource Manager");
  EXPECT_EQ(TopMenus(f), (std::vector<std::string>{"&File", "&Managers", "&Help"}));
  // An id without a frame resource makes LoadFrame report failure instead of leaving the caller
  // with an empty frame unnoticed.
  EXPECT_FALSE(f.LoadFrame(4321));
}

TEST(MainFrame, TheActiveChildsTemplateMenuReplacesTheFramesOwn) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  f.resize(640, 400);
  f.show();
  DocTemplate t = DocTemplate(
      20001, [] { return std::make_unique<InstallationDocument>(); }, [] { return new TextView; });
  ChildFrame* child = t.OpenNew(f);
  ASSERT_NE(child, nullptr);
  // Opening and closing children leaves events pending; they are run before the menu is read, here
  // and after each close.
  QApplication::processEvents();
  EXPECT_EQ(child->windowTitle(), "Cindermoor1");
  EXPECT_EQ(f.current_menu(), 20001);
  // The frame's own menu has three entries, so eight shows that the template's menu took its place
  // and was not merely recorded in current_menu.
  EXPECT_EQ(TopMenus(f).size(), 8u);
  child->close();
  QApplication::processEvents();
  EXPECT_EQ(f.current_menu(), 20000);
}

// A window whose template has no menu of its own leaves the menu bar as it
// is; the frame's own menu comes back only once no window is open, not
// while none is active for a moment (the frame inactive, a window closing).
TEST(MainFrame, TheFramesOwnMenuComesBackOnlyWhenNoWindowIsLeft) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  f.resize(640, 400);
  f.show();
  // LoadFrame refuses 4321 in the first test, and here the same id gives a template without a
  // menu. Opening a window from it must still succeed.
  auto with_menu = DocumentTemplate(20001), without = DocumentTemplate(4321);
  ChildFrame* panel = with_menu->OpenNew(f);
  ASSERT_NE(panel, nullptr);
  ChildFrame* monitor = without->OpenNew(f);
  ASSERT_NE(monitor, nullptr);
  QApplication::processEvents();
  // The window opened last has no menu, so the frame keeps showing 20001 from the panel opened
  // before it.
  EXPECT_EQ(f.current_menu(), 20001);
  // No window active for a while, then the one without a menu again.
  f.mdi()->setActiveSubWindow(nullptr);
  QApplication::processEvents();
  EXPECT_EQ(f.current_menu(), 20001);
  f.mdi()->setActiveSubWindow(monitor);
  QApplication::processEvents();
  EXPECT_EQ(f.current_menu(), 20001);
  // Closed: the window under it is active, with its menu.
  monitor->close();
  QApplication::processEvents();
  EXPECT_EQ(f.mdi()->activeSubWindow(), panel);
  EXPECT_EQ(f.current_menu(), 20001);
  // The last one closed: the frame's own.
  panel->close();
  QApplication::processEvents();
  EXPECT_EQ(f.current_menu(), 20000);
}

TEST(CommandRouting, MenusAndAcceleratorsReachTheActiveDocument) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  f.resize(640, 400);
  f.show();
  // Makes the frame the active window as far as Qt is concerned, without waiting for a window
  // system to do it.
  QApplication::setActiveWindow(&f);
  auto t = DocumentTemplate(20001);
  ChildFrame* child = t->OpenNew(f);
  QApplication::processEvents();
  // The cast holds because the template's factory creates an InstallationDocument and nothing
  // else.
  auto* doc = static_cast<InstallationDocument*>(child->document());
  // The menu item runs the document's handler.
  QAction* automatic = f.ActionFor(40012);
  ASSERT_NE(automatic, nullptr);
  automatic->trigger();
  EXPECT_EQ(doc->automatic, 1);
  // The update handlers along the route decide the menu states.
  f.UpdateMenuStates();
  EXPECT_TRUE(f.ActionFor(40012)->isEnabled());
  EXPECT_FALSE(f.ActionFor(40014)->isEnabled());  // its update handler disables it
  EXPECT_FALSE(f.ActionFor(40015)->isEnabled());  // nobody handles Archive: greyed
  EXPECT_TRUE(f.ActionFor(57602)->isEnabled());   // the frame closes the active child
  // The application is last on the route.
  int app_runs = 0;
  // Until now nothing handled 40015 and it was greyed. A handler on the application alone is
  // enough to enable it, which shows that the route goes on past the document and the frame.
  Application::Current()->OnCommand(40015, [&] { ++app_runs; });
  // Menu states are worked out on request, so the new handler shows in the action only after
  // another update.
  f.UpdateMenuStates();
  EXPECT_TRUE(f.ActionFor(40015)->isEnabled());
  EXPECT_TRUE(f.SendCommand(40015));
  EXPECT_EQ(app_runs, 1);
  // The handler refers to the local app_runs and the application lives on after this test, so it
  // must be removed before the function returns.
  Application::Current()->OnCommand(40015, nullptr);
  child->close();
}

TEST(CommandRouting, AcceleratorsRunEnabledCommandsOnly) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  int opens = 0;
  // The handler sits on the frame itself, as no child is open in this test.
  f.OnCommand(37018, [&] { ++opens; });
  f.show();
  QApplication::setActiveWindow(&f);
  QApplication::processEvents();
  QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);  // Ctrl+O: Open Installation
  EXPECT_EQ(opens, 1);
  bool enabled = false;
  // The update handler is added after the first key press and disables the command. The test makes
  // no UpdateMenuStates call in between, so the second press has to respect the new state by
  // itself and opens stays at 1.
  f.OnUpdate(37018, [&](CommandState& s) { s.Enable(enabled); });
  QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opens, 1);
}

TEST(MainFrame, ThePromptOfAHoveredCommandShowsInTheStatusBar) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  EXPECT_EQ(f.message_pane()->text(), "For Help, press F1");
  // QAction::hover emits its signal directly, so the pane can be read without running the event
  // loop.
  f.ActionFor(37019)->hover();
  EXPECT_EQ(f.message_pane()->text(), "Set user preferences");
  // A command without a prompt must clear the pane; otherwise the text of 37019 would remain and
  // describe the wrong command.
  f.ActionFor(37015)->hover();  // no prompt
  EXPECT_EQ(f.message_pane()->text(), "");
}

TEST(Idle, CountsRiseUntilOnIdleSaysEnough) {
  struct Counting : Application {
    std::vector<long> counts;
    // Returning true asks for another round. Counts 0 and 1 return true and 2 returns false, so
    // one idle period records 0, 1, 2.
    bool OnIdle(long count) override {
      counts.push_back(count);
      return count < 2;
    }
  };
  // A second application object takes over for this test only; the
  // program's own is current again after it.
  Application* before = Application::Current();
  ASSERT_NE(before, nullptr);
  {
    // The inner scope ends the life of this application object before the last check, which looks
    // at what is current after its destruction.
    Counting app;
    app.PumpMessages();
    EXPECT_EQ(app.counts, (std::vector<long>{0, 1, 2}));
    QWidget w;
    w.show();  // an event starts idle processing again from 0
    app.PumpMessages();
    // The first period left three counts, and the restart adds at least 0, 1, 2. The bound is not
    // exact because showing a window can cause more than one idle period; counts[3] is the first
    // entry after the restart.
    ASSERT_GE(app.counts.size(), 6u);
    EXPECT_EQ(app.counts[3], 0);
  }
  EXPECT_EQ(Application::Current(), before);
}

TEST(Timers, ById) {
  struct Host : TimerHost {
    std::vector<std::uint16_t> fired;
    void OnTimer(std::uint16_t id) override {
      fired.push_back(id);
      // A timer goes on firing until it is killed, so killing it from its own callback gives one
      // entry per id. This also checks that a timer may be removed while it is being delivered.
      KillTimer(id);
    }
  } host;
  host.SetTimer(1, 0);
  host.SetTimer(7, 0);
  EXPECT_TRUE(host.HasTimer(7));
  // Waits in steps of 5 ms, at most 20 of them, and stops as soon as both timers have fired.
  for (int i = 0; i < 20 && host.fired.size() < 2; ++i) QTest::qWait(5);
  // The order in which two timers of equal interval fire is not part of the check.
  std::sort(host.fired.begin(), host.fired.end());
  EXPECT_EQ(host.fired, (std::vector<std::uint16_t>{1, 7}));
  EXPECT_FALSE(host.HasTimer(7));
}

TEST(MessageBox, AnswersThroughTheResponderInTests) {
  std::string asked;
  SetMessageBoxResponder([&](const std::string& text, unsigned flags) {
    asked = text;
    // The low four bits of the flags choose the answer: 4 | 0x20 is 0x24, masked with 0xF it gives
    // 4, and the responder returns 7.
    return (flags & 0xF) == 4 ? 7 : 1;
  });
  EXPECT_EQ(MessageBox(nullptr, "Job will be cancelled.  Are you sure?", "", 4 | 0x20), 7);
  EXPECT_EQ(asked, "Job will be cancelled.  Are you sure?");
  // The responder writes to the local string by reference, so it is removed before that string
  // goes out of scope.
  SetMessageBoxResponder(nullptr);
}

TEST(WaitCursor, IsCounted) {
  Application* app = Application::Current();
  app->BeginWaitCursor();
  app->BeginWaitCursor();
  app->EndWaitCursor();
  // Two begins and one end leave a count of one, so the cursor must still be in place; the second
  // end removes it.
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  app->EndWaitCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  app->EndWaitCursor();  // one end too many changes nothing
  EXPECT_EQ(app->wait_cursor_count(), 0);
}

TEST(MainFrame, ScreenshotOfTheMdiFrameMatchesTheGolden) {
  MainFrame f;
  ASSERT_TRUE(f.LoadFrame(20000));
  f.resize(480, 320);
  f.show();
  auto t = DocumentTemplate(20001);
  ChildFrame* child = t->OpenNew(f);
  // Size and position are fixed for the frame and the child alike, because CompareWithGolden
  // rejects a picture of another size and a shifted child would change many pixels.
  child->setGeometry(10, 10, 300, 180);
  QApplication::processEvents();
  std::string diff = testing::CompareWithGolden(f, "mdi_frame_20000");
  EXPECT_TRUE(diff.empty()) << diff;
}

TEST(Printing, PagesGoToAPdfFile) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("report.pdf");
  int pages = 0;
  ASSERT_TRUE(
      PrintToPdf(path, "Device Summary", [&](DeviceContext& dc, int n, const PixelRect& area) {
        ++pages;
        EXPECT_GT(area.width, 400);
        dc.TextOut(0, 0, "Page " + std::to_string(n));
        // The return value says whether another page follows. Pages are numbered from 1: 1 and 2
        // return true, 3 returns false, and the callback has run three times.
        return n < 3;
      }));
  EXPECT_EQ(pages, 3);
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream f(path, std::ios::binary);
  // A PDF file begins with these five characters, so reading them shows that a PDF was written and
  // not just an empty file.
  std::string head(5, '\0');
  f.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // The directory does not exist, so the file cannot be created and the failure has to come back
  // as false.
  EXPECT_FALSE(PrintToPdf(home.sub("no/such/dir/x.pdf"), "x",
                          [](DeviceContext&, int, const PixelRect&) { return false; }));
}

}  // namespace
}  // namespace qv::gui
