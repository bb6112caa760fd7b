// The number, date and time fields under several regional settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "guifw/date_time_fields.h"
#include "guifw/numeric_field.h"
#include "guifw/regional_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;

// A temporary home whose win.ini holds the given [intl] lines.
class Regional : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone makes mktime and localtime_r give the same results on every machine; tzset
    // makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Each call replaces the whole file, so settings from an earlier call are gone. Fields see the
  // new lines only at their next LoadFormat or ReloadFormat.
  void Intl(const std::string& lines) {
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/win.ini")) << "[intl]\n" << lines;
  }
  qv::testing::ScopedHome home_;
};

TEST(NumericField, RangesWrapAndClamp) {
  ZQNumericField month;
  month.SetValue(12, 2);
  // The upper limit comes first. Stepping past either end wraps round: 12 goes to 1, and 1 back to
  // 12.
  month.SetRange(12, 1);
  month.StepUp();
  EXPECT_EQ(month.Text(), "1");
  month.StepDown();
  EXPECT_EQ(month.Text(), "12");

  ZQNumericField minute;
  minute.SetZeroPad(true);
  minute.SetValue(7, 2);
  EXPECT_EQ(minute.Text(), "07");
  minute.SetRange(59, 0);
  // An emptied field becomes the lower limit when it is validated, here 0, shown as "00" because
  // of the padding.
  minute.TextEdited("");
  minute.Validate();
  EXPECT_EQ(minute.Text(), "00");

  struct Case {
    const char* typed;
    const char* shown;
  } days[] = {{"", "1"}, {"45", "31"}, {"0", "1"}, {"17", "17"}};
  for (const Case& c : days) {
    ZQNumericField day;
    day.SetValue(1, 2);
    day.SetRange(31, 1);
    day.TextEdited(c.typed);
    // Typed values are clamped and not wrapped as steps are: 45 becomes 31, and 0 becomes 1. The
    // corrected text also becomes the last valid one.
    day.Validate();
    EXPECT_EQ(day.Text(), c.shown) << c.typed;
    EXPECT_EQ(day.LastValid(), c.shown);
  }
}

TEST(NumericField, FilterAndTypedSigns) {
  ZQNumericField field;
  EXPECT_EQ(field.Character('a'), ZQNumericField::Typed::kInsert) << "printable before SetValue";
  field.TextEdited("12");
  field.TextEdited("12a");
  EXPECT_EQ(field.GetValue(), 12) << "the value comes from the last all-digit text";
  field.Validate();
  EXPECT_EQ(field.Text(), "12") << "leaving the field restores it";
  field.SetValue(5, 3);
  // SetValue has turned the field into one for digits, so the letter accepted above is now
  // dropped. Backspace still passes, and the two signs step the value and are not inserted.
  EXPECT_EQ(field.Character('a'), ZQNumericField::Typed::kDrop);
  EXPECT_EQ(field.Character('7'), ZQNumericField::Typed::kInsert);
  EXPECT_EQ(field.Character('\b'), ZQNumericField::Typed::kInsert);
  EXPECT_EQ(field.Character('+'), ZQNumericField::Typed::kStepUp);
  EXPECT_EQ(field.Character('-'), ZQNumericField::Typed::kStepDown);
  field.SetStep(10);
  field.StepUp();
  EXPECT_EQ(field.GetValue(), 15);
  EXPECT_FALSE(ZQ_FilterPasses(ZQ_FILTER_LETTERS, '5'));
  EXPECT_TRUE(ZQ_FilterPasses(ZQ_FILTER_LETTERS_DIGITS, '5'));
  EXPECT_TRUE(ZQ_FilterPasses(ZQ_FILTER_PRINTABLE, ' '));
  EXPECT_FALSE(ZQ_FilterPasses(ZQ_FILTER_PRINTABLE, '\x7f'));
}

TEST(DateOrder, FromShortDatePatterns) {
  struct Case {
    const char* pattern;
    int day, month, year;
  } cases[] = {{"dd.MM.yy", 0, 1, 2},
               {"yy/MM/dd", 2, 1, 0},
               {"MDY", 1, 0, 2},
               {"M/d/yyyy", 1, 0, 2},
               {"...", 0, 2, 1}};
  for (const Case& c : cases) {
    // Each result is the position of that part, found by its letter in either case: "yy/MM/dd" has
    // the year at 0, the month at 1 and the day at 2. A pattern with no letters gives day, year,
    // month.
    const ZQDateOrder o = ZQ_ParseDateOrder(c.pattern);
    EXPECT_EQ(o.day, c.day) << c.pattern;
    EXPECT_EQ(o.month, c.month) << c.pattern;
    EXPECT_EQ(o.year, c.year) << c.pattern;
  }
}

TEST_F(Regional, DateFieldsFollowTheSettingsAndOneCenturyWindow) {
  Intl("sShortDate = dd.MM.yy\nsDate = .\n");
  ZQDateFields date;
  date.LoadFormat();
  date.Reset();
  EXPECT_EQ(date.Separator(), '.');
  EXPECT_EQ(date.Order().day, 0);
  struct Case {
    int yy;
    int full;
  } years[] = {{5, 2005}, {35, 2035}, {69, 2069}, {70, 1970}, {80, 1980}, {99, 1999}};
  // The window turns over between 69 and 70: 69 is 2069, 70 is 1970.
  for (const Case& c : years) {
    // The 15th of June exists in every year, so validation has no reason to change the day and the
    // year alone is tested.
    date.Day().SetValue(15, 2);
    date.Month().SetValue(6, 2);
    date.Year().SetValue(c.yy, 2);
    date.ValidateDate();
    EXPECT_EQ(date.Year().GetValue(), c.yy) << "a typed year is never replaced";
    const std::time_t t = date.GetDate();
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, c.full) << c.yy;
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 0) << "local midnight";
  }
}

TEST_F(Regional, DayIsCutToTheMonth) {
  ZQDateFields date;
  date.LoadFormat();
  date.Reset();
  date.Month().SetValue(2, 2);
  date.Year().SetValue(96, 2);
  date.Day().SetValue(31, 2);
  // Validation cuts the day to the length of the month and lowers the field's upper limit with it.
  // February 1996 has 29 days, so 31 becomes 29.
  date.ValidateDate();
  EXPECT_EQ(date.Day().Text(), "29");
  EXPECT_EQ(date.Day().GetMax(), 29);
  date.Year().SetValue(0, 2);
  date.Day().SetValue(31, 2);
  date.ValidateDate();
  EXPECT_EQ(date.Day().GetValue(), 29) << "2000 is a leap year";
  date.Year().SetValue(1, 2);
  // The day is not set again here: the 29 left from 2000 is cut to 28 because 2001 is not a leap
  // year.
  date.ValidateDate();
  EXPECT_EQ(date.Day().GetValue(), 28);
}

TEST_F(Regional, SetDateAndAChangeOfOrderKeepTheDate) {
  ZQDateFields date;
  date.LoadFormat();  // default MDY
  date.Reset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 is December.
  tm.tm_mon = 11;
  tm.tm_mday = 24;
  date.SetDate(std::mktime(&tm));
  EXPECT_EQ(date.Part(0).Text(), "12");
  EXPECT_EQ(date.Part(1).Text(), "24");
  EXPECT_EQ(date.Part(2).Text(), "26");
  Intl("sShortDate = yyyy-MM-dd\n");
  // Part(n) counts by position on the screen. The new order moves the values: 12, 24, 26 becomes
  // 26, 12, 24, and the year keeps two digits although the pattern has four.
  date.ReloadFormat();
  EXPECT_EQ(date.Part(0).Text(), "26");
  EXPECT_EQ(date.Part(1).Text(), "12");
  EXPECT_EQ(date.Part(2).Text(), "24");
}

TEST_F(Regional, TwelveHourClockRoundTrips) {
  ZQTimeFields time(true, true, true);
  time.LoadFormat();  // defaults: 12-hour, AM/PM
  time.Reset();
  ASSERT_TRUE(time.HasAmPm());
  struct Case {
    std::int32_t seconds;
    const char* hours;
    bool am;
    int hours24;
  } cases[] = {{0, "12", true, 0},
               {43200, "12", false, 12},
               {13 * 3600 + 5 * 60 + 9, "1", false, 13},
               {11 * 3600 + 59 * 60 + 59, "11", true, 11}};
  for (const Case& c : cases) {
    // Midnight and noon both show 12 and differ only in the AM/PM part: 0 is 12 AM, 43200 is 12
    // PM. 13:05:09 is 47109 seconds and shows hour 1, which GetHours turns back into 13.
    time.SetTimeOfDay(c.seconds);
    EXPECT_EQ(time.Hours().Text(), c.hours) << c.seconds;
    EXPECT_EQ(time.IsAM(), c.am) << c.seconds;
    EXPECT_EQ(time.GetHours(), c.hours24) << c.seconds;
    EXPECT_EQ(time.GetTimeOfDay(), c.seconds);
  }
  time.SetTimeOfDay(13 * 3600 + 5 * 60 + 9);
  // Minutes and seconds are padded to two digits, while the hour above is the bare "1".
  EXPECT_EQ(time.Minutes().Text(), "05");
  EXPECT_EQ(time.Seconds().Text(), "09");
}

TEST_F(Regional, TwentyFourHourClockAndOwnTexts) {
  Intl("iTime = 1\nsTime = .\ns1159 = vorm\ns2359 = nachm\n");
  ZQTimeFields time(false, true, true);
  time.LoadFormat();
  time.Reset();
  // iTime = 1 selects the 24-hour clock, so there is no AM/PM part even though both texts are set.
  EXPECT_FALSE(time.HasAmPm());
  EXPECT_EQ(time.Separator(), '.');
  EXPECT_EQ(time.Hours().GetMax(), 23);
  time.SetTimeOfDay(23 * 3600 + 30 * 60);
  EXPECT_EQ(time.Hours().Text(), "23");
  EXPECT_EQ(time.GetTimeOfDay(), 23 * 3600 + 30 * 60);
}

TEST(AmPmField, LettersAndSteps) {
  ZQAmPmField field;
  // A field that has loaded no settings already knows AM and PM, and it takes their first letters
  // in either case.
  field.Character('p');
  EXPECT_EQ(field.Text(), "PM");
  field.Character('x');
  EXPECT_EQ(field.Text(), "PM") << "a letter that starts neither text";
  field.Character('A');
  EXPECT_TRUE(field.IsAM());
  field.Toggle();
  EXPECT_FALSE(field.IsAM());
  field.SetTexts("nm", "nf");
  field.Character('n');
  EXPECT_EQ(field.Text(), "nf") << "the PM text wins when both start alike";
}

}  // namespace
