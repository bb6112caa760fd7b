// The state of the date and time controls apart from their windows: three
// numeric fields for day, month and year in the order of the regional
// settings, and the hour, minute, second and AM/PM fields of a time in the
// 12- or 24-hour clock. The widgets show the fields' texts and hand them
// what the user types.
//
// Two-digit years are read in one century window everywhere: 70 to 99 are
// 1970-1999, 00 to 69 are 2000-2069. Reading and checking a date use the
// same window, so a year the user typed is never replaced by another.
//
// Threads: the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "guifw/numeric_field.h"

struct ZQDateOrder {
  int day = 2;
  int month = 2;
  int year = 2;
};

// The order of day, month and year from a short-date pattern: the earliest
// of the letters Y/y, M/m, D/d comes first. Year first: year, then the
// earlier of month and day; else month first: month, then the earlier of
// year and day; else day, then the earlier of month and year.
ZQDateOrder ZQ_ParseDateOrder(const std::string& pattern);
// The full year of a two-digit year.
int ZQ_FullYear(int two_digit_year);
int ZQ_DaysInMonth(int month, int year);

class ZQDateFields {
 public:
  // Reads "sDate" (the separator's first character) and "sShortDate" (the
  // order), at most 19 characters each.
  void LoadFormat();
  // Ranges and starting values: month 1-12 (1), year 0-99 (80), day 1-31
  // (1), width 2.
  void Reset();
  // After a change of the regional settings: the values keep their
  // meaning, the order and separator follow the new settings.
  void ReloadFormat();

  // Local midnight of the shown date.
  std::time_t GetDate();
  void SetDate(std::time_t value);
  // Run when a part is left: the day is cut to the month's length, and the
  // day's range follows it.
  void ValidateDate();

  ZQNumericField& Part(int screen_index) { return parts_[screen_index]; }
  ZQNumericField& Day() { return parts_[order_.day]; }
  ZQNumericField& Month() { return parts_[order_.month]; }
  ZQNumericField& Year() { return parts_[order_.year]; }
  const ZQDateOrder& Order() const { return order_; }
  char Separator() const { return separator_; }

 private:
  std::array<ZQNumericField, 3> parts_{};
  ZQDateOrder order_{1, 0, 2};
  char separator_ = '/';
};

// The AM/PM field: shows one of two texts.
class ZQAmPmField {
 public:
  void SetTexts(const std::string& am, const std::string& pm);
  void SetAM(bool am) { text_ = am ? am_ : pm_; }
  bool IsAM() const { return text_ == am_; }
  // A typed letter shows the text it starts (the PM text tested second,
  // so it wins when both start alike); nothing is inserted.
  void Character(char c);
  // A step of the spin shows the other text.
  void Toggle() { SetAM(!IsAM()); }
  const std::string& Text() const { return text_; }

 private:
  std::string am_ = "AM";
  std::string pm_ = "PM";
  std::string text_ = "AM";
};

class ZQTimeFields {
 public:
  ZQTimeFields(bool showSeconds, bool showMinutes, bool showHours);
  // Reads "s1159", "s2359", "sTime" (at most 9 characters each) and
  // "iTime"; sets the ranges: hours 0-23 or 1-12, minutes and seconds 0-59.
  void LoadFormat();
  // Starting values: hours 12, minutes 0, seconds 0.
  void Reset();

  int GetHours();
  int GetMinutes() { return static_cast<int>(minutes_.GetValue()); }
  int GetSeconds() { return static_cast<int>(seconds_.GetValue()); }
  // Seconds since midnight of the shown fields.
  std::int32_t GetTimeOfDay();
  void SetTime(std::time_t value);
  void SetTimeOfDay(std::int32_t seconds);
  bool IsAM() const { return ampm_.IsAM(); }

  bool Is24Hour() const { return is24_; }
  // The AM/PM field exists with a 12-hour clock when hours are shown.
  bool HasAmPm() const { return !is24_ && showHours_; }
  char Separator() const { return separator_; }
  ZQNumericField& Hours() { return hours_; }
  ZQNumericField& Minutes() { return minutes_; }
  ZQNumericField& Seconds() { return seconds_; }
  ZQAmPmField& AmPm() { return ampm_; }

 private:
  void ShowHourMinuteSecond(int hours, int minutes, int seconds);

  bool showSeconds_, showMinutes_, showHours_;
  bool is24_ = false;
  char separator_ = ':';
  ZQNumericField hours_, minutes_, seconds_;
  ZQAmPmField ampm_;
};
