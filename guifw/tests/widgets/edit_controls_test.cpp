// The number, date and time controls driven with keys and the mouse.
#include "guifw/edit_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "guifw/date_time_edit.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;

// Each test builds its controls as locals on the shared window_, so they are destroyed before it
// and leave its child list by themselves. home_ is declared first and thus outlives the window.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // With UTC, the mktime and localtime_r calls of the date test meet no offset or daylight
    // saving change.
    setenv("TZ", "UTC", 1);
    tzset();
    fs::create_directories(home_.sub("config"));
  }
  // Called after the controls are built: Qt shows children with their parent, but a child added to
  // a visible parent stays hidden. setFocus takes effect only in an active window.
  void Show() {
    window_.show();
    QApplication::setActiveWindow(&window_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // control is built.
  void WinIni(const std::string& text) { std::ofstream(home_.sub("config/win.ini")) << text; }
  qv::testing::ScopedHome home_;
  QWidget window_;
};

TEST_F(Controls, NumericEditStepsWithSignsAndRefusesLetters) {
  ZQNumericEdit edit(&window_);
  edit.SetValue(12, 2);
  // The maximum comes first: from 12, '+' wraps to 1, and '-' then wraps back to 12.
  edit.SetRange(12, 1);
  Show();
  edit.setFocus();
  QTest::keyClick(&edit, '+');
  EXPECT_EQ(edit.text(), "1") << "past the maximum wraps to the minimum";
  QTest::keyClick(&edit, '-');
  EXPECT_EQ(edit.text(), "12");
  QTest::keyClick(&edit, Qt::Key_End);
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(edit.text(), "12") << "letters are refused after SetValue";
}

TEST_F(Controls, BeforeSetValueAnyTextIsTypedAndLeavingRestoresDigits) {
  ZQNumericEdit edit(&window_);
  QLineEdit other(&window_);
  Show();
  edit.setFocus();
  QTest::keyClicks(&edit, "42");
  QTest::keyClicks(&edit, "ab");
  EXPECT_EQ(edit.text(), "42ab");
  // Moving the focus triggers the clean-up: 42ab loses its letters and 42 stays.
  other.setFocus();
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "42");
}

TEST_F(Controls, TwoEditsShareOneSpinAndItStepsTheLastTouched) {
  ZQSpinButton spin(&window_);
  spin.setGeometry(0, 0, 16, 20);
  ZQNumericEdit first(&window_), second(&window_);
  first.SetValue(5, 3);
  second.SetValue(50, 3);
  first.SetSpinButton(&spin);
  second.SetSpinButton(&spin);
  Show();
  // The click makes this edit the spin's target. In the 20 pixel high spin, y = 3 steps up (5 to
  // 6) and y = 17 steps down (50 to 49).
  QTest::mouseClick(&first, Qt::LeftButton);
  QTest::mouseClick(&spin, Qt::LeftButton, {}, QPoint(8, 3));
  EXPECT_EQ(first.text(), "6");
  QTest::mouseClick(&second, Qt::LeftButton);
  QTest::mouseClick(&spin, Qt::LeftButton, {}, QPoint(8, 17));
  EXPECT_EQ(second.text(), "49");
  EXPECT_EQ(first.text(), "6");
}

TEST_F(Controls, HoldingAnArrowRepeatsUntilThePointerLeaves) {
  WinIni("[windows]\nKeyboardDelay = 0\nKeyboardSpeed = 0\n");
  ZQSpinButton spin(&window_);
  spin.setGeometry(0, 0, 16, 20);
  ZQNumericEdit edit(&window_);
  edit.SetValue(100, 4);
  edit.SetSpinButton(&spin);
  Show();
  QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 17));
  EXPECT_EQ(edit.text(), "99") << "one step at once";
  EXPECT_TRUE(spin.IsTracking());
  // Waits at most 20 times 5 ms and stops early at 95; a single repeat below 99 is enough to pass.
  for (int i = 0; i < 20 && edit.GetValue() > 95; ++i) QTest::qWait(5);
  EXPECT_LT(edit.GetValue(), 99) << "the timer repeats the step";
  // The point lies outside the 16 by 20 spin while the left button is still held. sendEvent
  // delivers at once, so tracking can be checked on the next line.
  QMouseEvent away(QEvent::MouseMove, QPointF(40, 40), QPointF(40, 40), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(&spin, &away);
  EXPECT_FALSE(spin.IsTracking());
  const auto stopped = edit.GetValue();
  QTest::qWait(20);
  EXPECT_EQ(edit.GetValue(), stopped) << "off the control the steps stop";
  QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(40, 40));
}

TEST_F(Controls, DateEditOrderAndDayCutWhenAPartIsLeft) {
  WinIni("[intl]\nsShortDate = dd.MM.yy\nsDate = .\n");
  ZQDateEdit date(&window_);
  date.setGeometry(0, 0, 120, 20);
  QLineEdit other(&window_);
  Show();
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so this is 10 February 1996.
  tm.tm_year = 96;
  tm.tm_mon = 1;
  tm.tm_mday = 10;
  date.SetDate(std::mktime(&tm));
  EXPECT_EQ(date.Part(0)->text(), "10") << "day first";
  EXPECT_EQ(date.Part(1)->text(), "2");
  EXPECT_EQ(date.Part(2)->text(), "96");
  date.Part(0)->setFocus();
  date.Part(0)->selectAll();
  // The day is cut only when its field loses the focus: 31 becomes 29, as 1996 is a leap year.
  QTest::keyClicks(date.Part(0), "31");
  other.setFocus();
  QApplication::processEvents();
  EXPECT_EQ(date.Part(0)->text(), "29");
  const std::time_t t = date.GetDate();
  std::tm back{};
  localtime_r(&t, &back);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_year, 96);
}

TEST_F(Controls, TimeEditTwelveHourClockWithTheAmPmField) {
  ZQTimeEdit time(false, true, true, &window_);
  time.setGeometry(0, 0, 120, 20);
  Show();
  ASSERT_NE(time.AmPm(), nullptr);
  EXPECT_TRUE(time.AmPm()->isVisible());
  time.SetTimeOfDay(13 * 3600 + 5 * 60);
  EXPECT_EQ(time.Hours()->text(), "1");
  EXPECT_EQ(time.Minutes()->text(), "05");
  EXPECT_EQ(time.AmPm()->text(), "PM");
  time.AmPm()->setFocus();
  // Only the half of the day changes: the hour field keeps 1, so the time falls from 47100 to 3900
  // seconds.
  QTest::keyClick(time.AmPm(), 'a');
  EXPECT_EQ(time.AmPm()->text(), "AM");
  EXPECT_EQ(time.GetTimeOfDay(), 1 * 3600 + 5 * 60);
  QTest::mouseClick(time.Spin(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(time.AmPm()->text(), "PM") << "the spin steps the field last touched";
}

}  // namespace
