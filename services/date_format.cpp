/*
 * Turns a PTM time record into the text of a short date, a long date, a time, or a date and time
 * together. One process-wide country record supplies the separators, field order, clock type and
 * morning and afternoon texts. DATEFMT_Init copies these into the formatter, so the country record
 * must be filled first, and later changes to it do not reach formatters already set up. Long dates
 * also take weekday and month names from the message catalog, once DATEFMT_SetNameIds has given
 * their base ids.
 */
#include "services/date_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "services/message_catalog.h"

namespace {

DATEFMT_COUNTRY g_country{};

// Copies at most size - 1 characters over a zeroed field, so the result always ends in a zero. A
// 2-byte separator field therefore holds one character.
void set_text(char* field, std::size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}

// A 2-character field as a text (it may fill its field without a zero).
std::string field_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// The record counts years from 1900: 124 gives 2024 with four digits and 24 with two. Callers pad
// the result, so 2005 becomes 05 and not 5.
int year_of(const DATEFMT* f) {
  int year = f->time.year + 1900;
  return f->fourDigitYear ? year : year % 100;
}

// A catalog name, cut to the 31 characters of its 32-byte buffer; empty for a
// base id of 0 or a missing entry.
std::string name_of(std::int32_t base, int offset) {
  if (base == 0) return {};
  char* text = qv::rsc_text(RSC_TYPE_TEXT, static_cast<std::uint32_t>(base + offset));
  if (!text) return {};
  std::string name(text, strnlen(text, 31));
  // The catalog text is released here because the string already holds its own copy.
  MEM_Free(text);
  return name;
}

}  // namespace

// Refills the one shared record and returns a pointer to it, so the caller must not free it and
// overwrites any settings made before.
DATEFMT_COUNTRY* DATEFMT_DefaultCountry() {
  std::memset(&g_country, 0, sizeof g_country);
  g_country.filled = 1;
  g_country.dateOrder = 0;
  set_text(g_country.currency, sizeof g_country.currency, "$");
  set_text(g_country.thousands, sizeof g_country.thousands, ",");
  set_text(g_country.decimal, sizeof g_country.decimal, ".");
  set_text(g_country.dateSeparator, sizeof g_country.dateSeparator, "-");
  set_text(g_country.timeSeparator, sizeof g_country.timeSeparator, ":");
  set_text(g_country.morning, sizeof g_country.morning, "am");
  set_text(g_country.afternoon, sizeof g_country.afternoon, "pm");
  g_country.currencyFormat = 0;
  g_country.currencyDigits = 2;
  g_country.clock24 = 0;
  set_text(g_country.listSeparator, sizeof g_country.listSeparator, ",");
  return &g_country;
}

// Only the filled mark is cleared. The separators and other settings stay, and DATEFMT_Init still
// copies them.
void DATEFMT_ResetCountry() { g_country.filled = 0; }
DATEFMT_COUNTRY* DATEFMT_GetCountry() { return &g_country; }

void DATEFMT_Init(DATEFMT* f, const PTM* time, std::uint32_t four_digit_year,
                  std::uint32_t seconds) {
  std::memset(f, 0, sizeof *f);
  f->time = *time;
  f->fourDigitYear = four_digit_year;
  f->seconds = seconds;
  std::memcpy(f->timeSeparator, g_country.timeSeparator, sizeof f->timeSeparator);
  std::memcpy(f->dateSeparator, g_country.dateSeparator, sizeof f->dateSeparator);
  std::memcpy(f->listSeparator, g_country.listSeparator, sizeof f->listSeparator);
  std::memcpy(f->morning, g_country.morning, sizeof f->morning);
  std::memcpy(f->afternoon, g_country.afternoon, sizeof f->afternoon);
  f->dateOrder = g_country.dateOrder;
  f->clock24 = g_country.clock24;
  // With base ids of 0, name_of returns empty names, so a long date has no weekday or month name
  // until DATEFMT_SetNameIds is called.
  f->monthNameBase = 0;
  f->weekdayNameBase = 0;
}

void DATEFMT_Destroy(DATEFMT*) {}

void DATEFMT_SetNameIds(DATEFMT* f, std::int32_t month_base, std::int32_t weekday_base) {
  f->monthNameBase = month_base;
  f->weekdayNameBase = weekday_base;
}

// For 5 March 2024 with "-" as separator, order 0 gives 03-05-2024, order 1 gives 05-03-2024 and
// order 2 gives 2024-03-05. Any other order value is treated as 0.
char* DATEFMT_FormatDate(const DATEFMT* f, char* buffer) {
  const std::string s = field_text(f->dateSeparator, sizeof f->dateSeparator);
  const int y = year_of(f);
  const int yw = f->fourDigitYear ? 4 : 2;
  const int day = f->time.mday;
  const int month = f->time.mon + 1;
  switch (f->dateOrder) {
    case 1:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%02i%s%02i%s%0*i", day, s.c_str(), month,
                    s.c_str(), yw, y);
      break;
    case 2:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%0*i%s%02i%s%02i", yw, y, s.c_str(), month,
                    s.c_str(), day);
      break;
    default:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%02i%s%02i%s%0*i", month, s.c_str(), day,
                    s.c_str(), yw, y);
      break;
  }
  return buffer;
}

char* DATEFMT_FormatTime(const DATEFMT* f, char* buffer) {
  const std::string t = field_text(f->timeSeparator, sizeof f->timeSeparator);
  int h = f->time.hour;
  if (!f->clock24) {
    // On the 12-hour clock 13 becomes 1 and 0 becomes 12, while 12 stays as it is.
    if (h > 12) h -= 12;
    if (h == 0) h = 12;
  }
  int n;
  if (f->seconds) {
    n = std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%02i%s%02i%s%02i", h, t.c_str(), f->time.min,
                      t.c_str(), f->time.sec);
  } else {
    n = std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%02i%s%02i", h, t.c_str(), f->time.min);
  }
  // snprintf returns the length the text needed, which may exceed the buffer. The test keeps the
  // suffix from being written past the end.
  if (!f->clock24 && n > 0 && n < DATEFMT_BUFFER_SIZE) {
    // The suffix depends on the hour in the record, not on h, which no longer tells morning from
    // afternoon. 13:05 becomes 01:05pm, without a space.
    const char* suffix = f->time.hour < 12 ? f->morning : f->afternoon;
    std::snprintf(buffer + n, static_cast<std::size_t>(DATEFMT_BUFFER_SIZE - n), "%s",
                  field_text(suffix, 5).c_str());
  }
  return buffer;
}

// For Tuesday, 5 March 2024 with "," as list separator, order 0 gives "Tuesday March 05, 2024",
// order 1 "Tuesday 05 March, 2024" and order 2 "Tuesday 2024 March 05", which uses no list
// separator. The spaces remain when a name is empty.
char* DATEFMT_FormatLongDate(const DATEFMT* f, char* buffer) {
  const std::string weekday = name_of(f->weekdayNameBase, f->time.wday);
  const std::string month = name_of(f->monthNameBase, f->time.mon);
  const std::string l = field_text(f->listSeparator, sizeof f->listSeparator);
  const int y = year_of(f);
  const int yw = f->fourDigitYear ? 4 : 2;
  const int day = f->time.mday;
  switch (f->dateOrder) {
    case 1:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%s %02i %s%s %0*i", weekday.c_str(), day,
                    month.c_str(), l.c_str(), yw, y);
      break;
    case 2:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%s %0*i %s %02i", weekday.c_str(), yw, y,
                    month.c_str(), day);
      break;
    default:
      std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%s %s %02i%s %0*i", weekday.c_str(),
                    month.c_str(), day, l.c_str(), yw, y);
      break;
  }
  return buffer;
}

char* DATEFMT_FormatDateTime(const DATEFMT* f, char* buffer, int long_form) {
  char date[DATEFMT_BUFFER_SIZE];
  char time[DATEFMT_BUFFER_SIZE];
  if (long_form) {
    DATEFMT_FormatLongDate(f, date);
  } else {
    DATEFMT_FormatDate(f, date);
  }
  DATEFMT_FormatTime(f, time);
  std::string text = std::string(date) + " " + time;
  // The joined text can be longer than either part's buffer, so it is cut to 127 characters and a
  // closing zero.
  std::snprintf(buffer, DATEFMT_BUFFER_SIZE, "%.*s", DATEFMT_BUFFER_SIZE - 1, text.c_str());
  return buffer;
}

bool DATEFMT_IsMorning(const DATEFMT* f) { return f->time.hour < 12; }
bool DATEFMT_Is24Hour(const DATEFMT* f) { return f->clock24 == 1; }
