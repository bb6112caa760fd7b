// The timed dialog: the splash's picture, dismissal by its timer, by a key
// or a mouse press (consumed), and the busy window's capture of all input.
#include "guifw/timed_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "guifw/busy_window.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

// Records the key presses that reach a widget.
class KeyRecorder : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) ++seen;
    return false;
  }
  int seen = 0;
};

TEST(TimedDialog, TheSplashPicture) {
  ZQTimedDialog splash(ZQ_SPLASH_TEMPLATE, nullptr, ZQ_SPLASH_TEMPLATE, ZQ_SPLASH_SECONDS);
  ASSERT_TRUE(splash.valid());
  EXPECT_TRUE(splash.isVisible()) << "shown at construction";
  EXPECT_EQ(splash.TimerId(), 1);
  EXPECT_EQ(splash.PictureRect(), QRect(7, 10, 48, 48)) << "no control 123";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(splash, "splash_17998"), "");
}

TEST(TimedDialog, ThePictureFillsItsSquare) {
  // Bitmap 17105 (a strip of four cells) stretched into the 48 x 48 square.
  ZQTimedDialog timed(ZQ_SPLASH_TEMPLATE, nullptr, 17105, 10);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(timed, "timed_dialog_picture"), "");
}

TEST(TimedDialog, ZeroSecondsIsDismissedAtTheFirstTimerMessage) {
  ZQTimedDialog timed(ZQ_SPLASH_TEMPLATE, nullptr, 0, 0);
  EXPECT_EQ(timed.TimerId(), 1);
  timed.WaitUntilDismissed();
  EXPECT_EQ(timed.TimerId(), 0);
  EXPECT_FALSE(timed.isVisible());
  timed.Dismiss();  // once only
  EXPECT_EQ(timed.TimerId(), 0);
}

TEST(TimedDialog, AKeyOrAButtonPressDismissesAndIsConsumed) {
  struct Case {
    const char* what;
    bool key;
    Qt::MouseButton button;
    bool dismisses;
  };
  const Case cases[] = {{"key", true, Qt::NoButton, true},
                        {"left button", false, Qt::LeftButton, true},
                        {"right button", false, Qt::RightButton, true},
                        {"middle button", false, Qt::MiddleButton, false}};
  for (const Case& c : cases) {
    ZQTimedDialog timed(ZQ_SPLASH_TEMPLATE, nullptr, 0, 10);
    auto* text = timed.findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    KeyRecorder recorder;
    text->installEventFilter(&recorder);
    if (c.key) {
      QTest::keyClick(text, Qt::Key_A);
    } else {
      QTest::mousePress(text, c.button, {}, QPoint(2, 2));
    }
    EXPECT_EQ(timed.TimerId() == 0, c.dismisses) << c.what;
    EXPECT_EQ(recorder.seen, c.dismisses ? 0 : 1) << c.what;
    if (!c.key) QTest::mouseRelease(text, c.button, {}, QPoint(2, 2));
  }
}

TEST(TimedDialog, AKeyElsewhereLeavesItAlone) {
  ZQTimedDialog timed(ZQ_SPLASH_TEMPLATE, nullptr, 0, 10);
  QWidget other;
  other.show();
  QTest::keyClick(&other, Qt::Key_A);
  EXPECT_EQ(timed.TimerId(), 1);
}

TEST(BusyWindow, TakesAllInputUntilItEnds) {
  qv::gui::Application* app = qv::gui::Application::Current();
  ASSERT_NE(app, nullptr);
  qv::gui::MainFrame frame;
  frame.resize(300, 200);
  frame.show();
  app->SetMainFrame(&frame);
  const int cursors = app->wait_cursor_count();
  {
    ZQBusyWindow busy;
    busy.Begin();
    ASSERT_NE(busy.Window(), nullptr);
    EXPECT_EQ(busy.Window()->parentWidget(), &frame);
    EXPECT_EQ(busy.Window()->geometry(), QRect(0, 0, 2, 2));
    EXPECT_EQ(QWidget::mouseGrabber(), busy.Window());
    EXPECT_EQ(QWidget::keyboardGrabber(), busy.Window());
    EXPECT_EQ(app->wait_cursor_count(), cursors + 1);
    busy.Begin();  // a nested operation: same window, one more wait cursor
    EXPECT_EQ(app->wait_cursor_count(), cursors + 2);
    busy.End();
    EXPECT_EQ(busy.Window(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(app->wait_cursor_count(), cursors + 1);
    busy.End();  // without a window: the capture and the cursor only
    EXPECT_EQ(app->wait_cursor_count(), cursors);
  }
  app->SetMainFrame(nullptr);
}

TEST(BusyWindow, GivesTheFocusBackWhenItEnds) {
  qv::gui::Application* app = qv::gui::Application::Current();
  ASSERT_NE(app, nullptr);
  qv::gui::MainFrame frame;
  frame.resize(300, 200);
  auto* edit = new QLineEdit(&frame);
  edit->move(10, 40);
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  app->SetMainFrame(&frame);
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  {
    ZQBusyWindow busy;
    busy.Begin();
    EXPECT_EQ(QApplication::focusWidget(), busy.Window());
    busy.End();
    // The window's keys (and its shortcuts, which need a focus inside an
    // active child window) reach it again.
    EXPECT_EQ(QApplication::focusWidget(), edit);
  }
  {
    // A widget that went meanwhile is not given anything.
    auto* gone = new QLineEdit(&frame);
    gone->setFocus();
    ZQBusyWindow busy;
    busy.Begin();
    delete gone;
    busy.End();
    EXPECT_EQ(busy.Window(), nullptr);
  }
  app->SetMainFrame(nullptr);
}

}  // namespace
