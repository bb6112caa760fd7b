/*
 * Converts between points in time and the small numbers the user sees. Setters break a local time
 * into fields, and getters put it together again from whatever the fields hold. The regional
 * format decides which slot holds which date part and how an hour is to be read, so LoadFormat has
 * to run before values are set. Loading a format does not convert values already present; the
 * callers that reload carry them across.
 */
#include "guifw/date_time_fields.h"

#include <cctype>

#include "guifw/regional_settings.h"

namespace {

constexpr std::size_t kDateKeyChars = 19;
constexpr std::size_t kTimeKeyChars = 9;

// The lower-case letter is looked for only when the upper-case one is absent; -1 means neither was
// found.
int first_of(const std::string& text, char upper, char lower) {
  std::size_t at = text.find(upper);
  if (at == std::string::npos) at = text.find(lower);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// "a comes before b": a missing letter (-1) comes before every other.
bool before(int a, int b) { return a < b; }

}  // namespace

// All three positions start at 2 and each branch sets one to 0 and another to 1, so the result is
// a permutation and no two parts share a slot. "dd/MM/yyyy" gives y = 6, m = 3, d = 0: day 0,
// month 1, year 2. With no letters at all the order is day, year, month.
ZQDateOrder ZQ_ParseDateOrder(const std::string& pattern) {
  const int y = first_of(pattern, 'Y', 'y');
  const int m = first_of(pattern, 'M', 'm');
  const int d = first_of(pattern, 'D', 'd');
  ZQDateOrder order;
  if (before(y, m) && before(y, d)) {
    order.year = 0;
    (before(m, d) ? order.month : order.day) = 1;
  } else if (before(m, y) && before(m, d)) {
    order.month = 0;
    (before(y, d) ? order.year : order.day) = 1;
  } else {
    order.day = 0;
    (before(m, y) ? order.month : order.year) = 1;
  }
  return order;
}

int ZQ_FullYear(int two_digit_year) {
  return two_digit_year < 70 ? 2000 + two_digit_year : 1900 + two_digit_year;
}

int ZQ_DaysInMonth(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An unusable month, such as 0, gets the longest length, so the day is not cut on its account.
  if (month < 1 || month > 12) return 31;
  // 2000 is a leap year through the 400 rule; 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void ZQDateFields::LoadFormat() {
  const std::string sep = ZQ_Regional().GetText("sDate", "/", kDateKeyChars);
  separator_ = sep.empty() ? '/' : sep[0];
  order_ = ZQ_ParseDateOrder(ZQ_Regional().GetText("sShortDate", "MDY", kDateKeyChars));
}

void ZQDateFields::Reset() {
  Month().SetRange(12, 1);
  Month().SetValue(1, 2);
  Year().SetRange(99, 0);
  Year().SetValue(80, 2);
  Day().SetRange(31, 1);
  Day().SetValue(1, 2);
}

void ZQDateFields::ReloadFormat() {
  // Read through the old order, since LoadFormat changes which slots Day(), Month() and Year()
  // refer to. With 4, 3, 80 on screen as month, day, year, a change to day first shows 3, 4, 80.
  const std::int64_t day = Day().GetValue(), month = Month().GetValue(), year = Year().GetValue();
  LoadFormat();
  // A slot may still carry the range of the part it held before, so each range is set again ahead
  // of its value. The day goes back to 31 until the next ValidateDate.
  Month().SetRange(12, 1);
  Month().SetValue(month, 2);
  Year().SetRange(99, 0);
  Year().SetValue(year, 2);
  Day().SetRange(31, 1);
  Day().SetValue(day, 2);
}

// std::tm counts months from 0 and years from 1900, so year 5 becomes 2005 and then 105. mktime
// normalizes a day past the month's end into the next month, so run ValidateDate first if that is
// not wanted.
std::time_t ZQDateFields::GetDate() {
  std::tm t{};
  t.tm_mday = static_cast<int>(Day().GetValue());
  t.tm_mon = static_cast<int>(Month().GetValue()) - 1;
  t.tm_year = ZQ_FullYear(static_cast<int>(Year().GetValue())) - 1900;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

void ZQDateFields::SetDate(std::time_t value) {
  std::tm t{};
  localtime_r(&value, &t);
  // The century is dropped, so only years 1970 to 2069 read back as the same year.
  Year().SetValue((t.tm_year + 1900) % 100, 2);
  Month().SetValue(t.tm_mon + 1, 2);
  Day().SetValue(t.tm_mday, 2);
}

// 31 in month 4 becomes 30, and 29 in month 2 of year 99 (1999) becomes 28. The value is cut
// before the range is narrowed, and a longer month widens the range again.
void ZQDateFields::ValidateDate() {
  const int month = static_cast<int>(Month().GetValue());
  const int year = ZQ_FullYear(static_cast<int>(Year().GetValue()));
  const int days = ZQ_DaysInMonth(month, year);
  if (Day().GetValue() > days) Day().SetValue(days, 2);
  Day().SetRange(days, 1);
}

void ZQAmPmField::SetTexts(const std::string& am, const std::string& pm) {
  // IsAM compares the shown text with am_, so the side has to be noted before the texts are
  // replaced and then shown again in the new wording.
  const bool was_am = IsAM();
  am_ = am;
  pm_ = pm;
  SetAM(was_am);
}

void ZQAmPmField::Character(char c) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  const auto upper = [](char x) { return std::toupper(static_cast<unsigned char>(x)); };
  if (!am_.empty() && upper(c) == upper(am_[0])) text_ = am_;
  if (!pm_.empty() && upper(c) == upper(pm_[0])) text_ = pm_;
}

ZQTimeFields::ZQTimeFields(bool showSeconds, bool showMinutes, bool showHours)
    : showSeconds_(showSeconds), showMinutes_(showMinutes), showHours_(showHours) {
  minutes_.SetZeroPad(true);
  seconds_.SetZeroPad(true);
}

void ZQTimeFields::LoadFormat() {
  const std::string am = ZQ_Regional().GetText("s1159", "AM", kTimeKeyChars);
  const std::string pm = ZQ_Regional().GetText("s2359", "PM", kTimeKeyChars);
  const std::string sep = ZQ_Regional().GetText("sTime", ":", kTimeKeyChars);
  separator_ = sep.empty() ? ':' : sep[0];
  is24_ = ZQ_Regional().GetNumber("iTime", 0) != 0;
  // In a 24-hour clock the AM/PM texts stay as they were; GetHours and GetTimeOfDay test is24_
  // before relying on them.
  if (is24_) {
    hours_.SetRange(23, 0);
  } else {
    hours_.SetRange(12, 1);
    ampm_.SetTexts(am, pm);
  }
  minutes_.SetRange(59, 0);
  seconds_.SetRange(59, 0);
}

void ZQTimeFields::Reset() {
  if (showHours_) hours_.SetValue(12, 2);
  if (showMinutes_) minutes_.SetValue(0, 2);
  if (showSeconds_) seconds_.SetValue(0, 2);
}

// 12 AM is 0, 12 PM stays 12 and 1 PM is 13.
int ZQTimeFields::GetHours() {
  const int h = static_cast<int>(hours_.GetValue());
  if (is24_) return h;
  if (IsAM()) return h == 12 ? 0 : h;
  return h == 12 ? 12 : h + 12;
}

std::int32_t ZQTimeFields::GetTimeOfDay() {
  std::int32_t seconds = 0;
  if (showHours_) {
    const auto h = static_cast<std::int32_t>(hours_.GetValue());
    // On the 12-hour clock 12 counts as 0 and PM adds half a day below: 12:30 PM is 0 + 1800 +
    // 43200 = 45000.
    seconds += (!is24_ && h == 12 ? 0 : h) * 3600;
  }
  if (showMinutes_) seconds += static_cast<std::int32_t>(minutes_.GetValue()) * 60;
  if (showSeconds_) seconds += static_cast<std::int32_t>(seconds_.GetValue());
  if (!is24_ && !IsAM()) seconds += 43200;
  return seconds;
}

// A part that is not shown is dropped, not rounded: without seconds, 3661 reads back as 3660.
void ZQTimeFields::ShowHourMinuteSecond(int hours, int minutes, int seconds) {
  if (showHours_) hours_.SetValue(hours, 2);
  if (showMinutes_) minutes_.SetValue(minutes, 2);
  if (showSeconds_) seconds_.SetValue(seconds, 2);
}

void ZQTimeFields::SetTime(std::time_t value) {
  std::tm t{};
  localtime_r(&value, &t);
  SetTimeOfDay(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
}

// Expects 0 to 86399, as nothing here wraps a larger or negative value. 47100 is hour 13 with 300
// left over, shown as 1:05 PM.
void ZQTimeFields::SetTimeOfDay(std::int32_t seconds) {
  int hours = seconds / 3600;
  const int rest = seconds % 3600;
  if (!is24_) {
    // Decided from the 24-hour value, before the next lines fold it into 1 to 12.
    ampm_.SetAM(hours < 12);
    if (hours == 0) hours = 12;
    if (hours > 12) hours -= 12;
  }
  ShowHourMinuteSecond(hours, rest / 60, rest % 60);
}
