/*
 * Checks the date and time texts for fixed moments in UTC, with the default country settings and
 * with changed ones. Each check goes through format, which builds a fresh formatter and picks the
 * form by number: 0 date, 1 time, 2 long date, 3 long date with time. The country settings are
 * shared state, so the fixture sets the defaults before a test and resets them afterwards.
 */
#include "services/date_format.h"

#include <gtest/gtest.h>

#include <string>

#include "services/tests/catalog_support.h"

namespace {

using qv::testing::CatalogFixture;

class DateFormat : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    DATEFMT_DefaultCountry();
  }
  void TearDown() override {
    DATEFMT_ResetCountry();
    CatalogFixture::TearDown();
  }
  std::string format(std::uint32_t seconds, std::uint32_t four, std::uint32_t secs, int what) {
    PTM t;
    PTM_Init(&t);
    PTM_SetTime(&t, seconds);
    DATEFMT f;
    DATEFMT_Init(&f, &t, four, secs);
    if (names_) DATEFMT_SetNameIds(&f, 100, 200);
    char buffer[DATEFMT_BUFFER_SIZE];
    // The result is copied into a std::string here, before the formatter is destroyed and the
    // buffer goes out of scope.
    std::string out = what == 0   ? DATEFMT_FormatDate(&f, buffer)
                      : what == 1 ? DATEFMT_FormatTime(&f, buffer)
                      : what == 2 ? DATEFMT_FormatLongDate(&f, buffer)
                                  : DATEFMT_FormatDateTime(&f, buffer, 1);
    DATEFMT_Destroy(&f);
    return out;
  }
  bool names_ = false;
};

constexpr std::uint32_t kAfternoon = 831391389;  // Monday 1996-05-06 14:03:09 UTC
constexpr std::uint32_t kNight = 831341700;      // 1996-05-06 00:15:00
constexpr std::uint32_t k2005 = 1115388189;      // 2005-05-06 14:03:09

TEST_F(DateFormat, DefaultsGiveTheExpectedTexts) {
  struct Case {
    std::uint32_t time, four, secs;
    int what;
    const char* text;
  };
  // The hour after midnight reads 12, not 00. In the last row no name ids are set, so the weekday
  // and month are empty and only their two separating spaces remain.
  const Case cases[] = {
      {kAfternoon, 0, 0, 0, "05-06-96"},   {kAfternoon, 1, 0, 0, "05-06-1996"},
      {kAfternoon, 0, 0, 1, "02:03pm"},    {kAfternoon, 0, 1, 1, "02:03:09pm"},
      {kNight, 0, 0, 1, "12:15am"},        {k2005, 0, 0, 0, "05-06-05"},
      {kAfternoon, 1, 0, 2, "  06, 1996"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.time, c.four, c.secs, c.what), c.text);
}

TEST_F(DateFormat, LongDateTakesNamesFromTheCatalog) {
  // The name ids are bases to which a number is added: weekdays count from Sunday as 0, so Monday
  // is 200 + 1, and months from January as 0, so May is 100 + 4.
  add_text(RSC_TYPE_TEXT, 200 + 1, "Monday");
  add_text(RSC_TYPE_TEXT, 100 + 4, "May");
  names_ = true;
  EXPECT_EQ(format(kAfternoon, 1, 0, 2), "Monday May 06, 1996");
  EXPECT_EQ(format(kAfternoon, 1, 0, 3), "Monday May 06, 1996 02:03pm");
}

TEST_F(DateFormat, CountryOrderAndClockChangeTheForms) {
  DATEFMT_COUNTRY* country = DATEFMT_GetCountry();
  country->dateOrder = 1;
  EXPECT_EQ(format(kAfternoon, 1, 0, 0), "06-05-1996");
  // The settings take effect on the next format call. Order 1 put the day first, and order 2 puts
  // the year first.
  country->dateOrder = 2;
  EXPECT_EQ(format(kAfternoon, 0, 0, 0), "96-05-06");
  country->clock24 = 1;
  EXPECT_EQ(format(kAfternoon, 0, 1, 1), "14:03:09");
}

}  // namespace
