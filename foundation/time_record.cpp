// Time records and their conversions; see time_record.h.
#include "foundation/time_record.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace qv {

// Type and zone take bytes 0 and 1, the year bytes 2 and 3, each with the low byte first whatever
// the byte order of the machine.
std::uint16_t EcmaTimestamp::type_and_zone() const { return get_le16(bytes); }
void EcmaTimestamp::set_type_and_zone(std::uint16_t v) { put_le16(bytes, v); }
std::int16_t EcmaTimestamp::year() const { return static_cast<std::int16_t>(get_le16(bytes + 2)); }
void EcmaTimestamp::set_year(std::int16_t v) { put_le16(bytes + 2, static_cast<std::uint16_t>(v)); }

}  // namespace qv

namespace {

// Copies the broken-down fields only; time and day_first stay as they are, so a date order chosen
// by the caller survives every recalculation.
void store_tm(PTM* record, const std::tm& tm) {
  record->sec = tm.tm_sec;
  record->min = tm.tm_min;
  record->hour = tm.tm_hour;
  record->mday = tm.tm_mday;
  record->mon = tm.tm_mon;
  record->year = tm.tm_year;
  record->wday = tm.tm_wday;
  record->yday = tm.tm_yday;
  record->isdst = tm.tm_isdst;
}

// Fills the broken-down fields from the local time of the record's time
// field, without the floor.
void refresh_fields(PTM* record) {
  std::time_t t = static_cast<std::time_t>(record->time);
  std::tm tm{};
  // If the conversion fails, the record keeps its earlier fields.
  if (localtime_r(&t, &tm)) store_tm(record, tm);
}

// mktime over the record's fields with the daylight-saving flag left to the
// run time; the fields come back normalised and the time is stored as is.
void normalise(PTM* record) {
  std::tm tm = PTM_ToTm(record);
  // A flag left over from another season would make mktime shift the result by an hour; -1 makes
  // it work out the flag from the date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  record->time = static_cast<std::uint32_t>(t);
  store_tm(record, tm);
}

}  // namespace

// The caller owns the record and gives it back through PTM_Delete.
PTM* PTM_New() {
  PTM* record = new PTM;
  PTM_Init(record);
  return record;
}

void PTM_Delete(PTM* record) {
  if (!record) return;
  PTM_Destroy(record);
  delete record;
}

void PTM_Init(PTM* record) {
  std::memset(record, 0, sizeof *record);
  record->day_first = 0;
  // Runs after the clearing so that the fields describe a real local time; the zero is subject to
  // the floor in PTM_SetTime.
  PTM_SetTime(record, 0);
}

void PTM_Destroy(PTM*) {}

void PTM_SetTime(PTM* record, std::time_t seconds) {
  if (seconds < static_cast<std::time_t>(PTM_TIME_FLOOR)) seconds = PTM_TIME_FLOOR;
  // The time field is 32 bits wide; the broken-down fields are made from the
  // value actually stored, so the two always agree.
  record->time = static_cast<std::uint32_t>(seconds);
  refresh_fields(record);
}

// The caller's daylight-saving flag is copied but has no effect, since normalise replaces it.
// Out-of-range fields are carried over: 31 April becomes 1 May. The floor of PTM_SetTime is not
// applied on this path.
void PTM_SetTm(PTM* record, const std::tm* broken_down) {
  store_tm(record, *broken_down);
  normalise(record);
}

std::tm PTM_ToTm(const PTM* record) {
  std::tm tm{};
  tm.tm_sec = record->sec;
  tm.tm_min = record->min;
  tm.tm_hour = record->hour;
  tm.tm_mday = record->mday;
  tm.tm_mon = record->mon;
  tm.tm_year = record->year;
  tm.tm_wday = record->wday;
  tm.tm_yday = record->yday;
  tm.tm_isdst = record->isdst;
  return tm;
}

// Moves the record while keeping the wall-clock time across a daylight-saving change. Noon on the
// day before the clocks go back, plus 86400 seconds, lands on 11:00 standard time; the 3600 added
// below makes it noon again. In the other direction the result would be 13:00 and an hour is taken
// off.
void PTM_AddSeconds(PTM* record, std::int64_t seconds) {
  // Must be read before PTM_SetTime, which overwrites the flag.
  const bool was_dst = PTM_IsDst(record);
  PTM_SetTime(record, static_cast<std::time_t>(record->time) + seconds);
  const bool is_dst = PTM_IsDst(record);
  if (was_dst == is_dst) return;
  if (was_dst) {
    PTM_SetTime(record, static_cast<std::time_t>(record->time) + 3600);
  } else if (record->hour == 1) {
    // Keeps the wall-clock hour where an hour earlier would fall into the
    // previous day of a zone that changes at midnight.
    record->hour = 0;
    // Changed directly, because PTM_SetTime would rebuild the fields from the earlier moment and
    // could bring back 23:00 of the day before.
    record->time -= 3600;
  } else {
    PTM_SetTime(record, static_cast<std::time_t>(record->time) - 3600);
  }
}

bool PTM_IsDst(const PTM* record) { return record->isdst != 0; }

// Counts up from the record's own day until mktime moves the following day into another month.
// From 27 February 2023, day 28 is still February and day 29 becomes 1 March, so the result is 28.
// The record itself is not changed.
int PTM_DaysInMonth(const PTM* record) {
  int day = record->mday;
  for (;;) {
    std::tm next = PTM_ToTm(record);
    next.tm_mday = day + 1;
    // mktime rewrites its argument, so each round starts from a new copy of the record.
    next.tm_isdst = -1;
    std::mktime(&next);
    if (next.tm_mon != record->mon || day >= 31) return day;
    ++day;
  }
}

// Only the sign and zero carry meaning, as the result is a difference in years or in days. It
// relies on yday, so after a direct change of mon or mday the record must be normalised first.
int PTM_CompareDate(const PTM* a, const PTM* b) {
  if (a->year != b->year) return a->year - b->year;
  return a->yday - b->yday;
}

int PTM_CompareTimeOfDay(const PTM* a, const PTM* b) {
  if (a->hour != b->hour) return a->hour - b->hour;
  if (a->min != b->min) return a->min - b->min;
  return a->sec - b->sec;
}

// Packs, from the top bit down, 7 bits of year since 1980, 4 of month, 5 of day, 5 of hour, 6 of
// minute and 5 of seconds halved. An odd second is lost: 31 is stored as 15 and comes back as 30.
// Years before 1980 have no representation and give 0.
std::uint32_t PTM_ToDosDateTime(const PTM* record) {
  if (record->year + 1900 < 1980) return 0;
  // The mask keeps an oversized value from spilling into the neighbouring field.
  const auto field = [](std::int32_t v, std::uint32_t mask, int shift) {
    return (static_cast<std::uint32_t>(v) & mask) << shift;
  };
  return field(record->year - 80, 0x7F, 25) | field(record->mon + 1, 0x0F, 21) |
         field(record->mday, 0x1F, 16) | field(record->hour, 0x1F, 11) |
         field(record->min, 0x3F, 5) | field(record->sec / 2, 0x1F, 0);
}

void PTM_FromDosDateTime(PTM* record, std::uint32_t value) {
  // Zero is what PTM_ToDosDateTime gives for years it cannot hold; unpacked, it would mean month 0
  // and day 0, so it becomes the earliest time the record accepts.
  if (value == 0) {
    PTM_SetTime(record, 0);
    return;
  }
  record->year = static_cast<std::int32_t>(value >> 25) + 80;
  record->mon = static_cast<std::int32_t>((value >> 21) & 0x0F) - 1;
  record->mday = static_cast<std::int32_t>((value >> 16) & 0x1F);
  record->hour = static_cast<std::int32_t>((value >> 11) & 0x1F);
  record->min = static_cast<std::int32_t>((value >> 5) & 0x3F);
  record->sec = static_cast<std::int32_t>(value & 0x1F) * 2;
  normalise(record);
}

void PTM_ToEcmaTimestamp(const PTM* record, qv::EcmaTimestamp* timestamp) {
  // The zone is the offset from UTC in force at the record's moment, daylight
  // time counted, so that a reader in any zone gets the same moment back.
  tzset();
  const std::time_t moment = static_cast<std::time_t>(record->time);
  std::tm local{};
  // tm_gmtoff counts seconds east of UTC and timezone counts seconds west, hence the minus sign in
  // the fallback.
  const long east_minutes = localtime_r(&moment, &local) ? local.tm_gmtoff / 60 : -::timezone / 60;
  // Type 1 goes in the top four bits and the offset in the low twelve as two's complement: 60
  // minutes east gives 0x103C, 300 minutes west gives 0x1ED4.
  timestamp->set_type_and_zone(
      static_cast<std::uint16_t>(0x1000 | (static_cast<std::uint32_t>(east_minutes) & 0xFFF)));
  timestamp->set_year(static_cast<std::int16_t>(record->year + 1900));
  timestamp->bytes[4] = static_cast<std::uint8_t>(record->mon + 1);
  timestamp->bytes[5] = static_cast<std::uint8_t>(record->mday);
  timestamp->bytes[6] = static_cast<std::uint8_t>(record->hour);
  timestamp->bytes[7] = static_cast<std::uint8_t>(record->min);
  timestamp->bytes[8] = static_cast<std::uint8_t>(record->sec);
  timestamp->bytes[9] = 0;
  timestamp->bytes[10] = 0;
  timestamp->bytes[11] = 0;
}

void PTM_FromEcmaTimestamp(PTM* record, const qv::EcmaTimestamp* timestamp) {
  const std::int16_t year = timestamp->year();
  // Years before 1900 are raised to 1900, the zero point of the year field.
  record->year = year < 1900 ? 0 : year - 1900;
  record->mon = timestamp->month() - 1;
  record->mday = timestamp->day();
  record->hour = timestamp->hour();
  record->min = timestamp->minute();
  record->sec = timestamp->second();
  normalise(record);

  // The fields were read as local time; the adjustment is the zone's offset
  // less the local offset in force at those fields (a type other than 1 is
  // UTC; zone -2047, no zone given, stays local time).
  tzset();
  std::tm local = PTM_ToTm(record);
  local.tm_isdst = -1;
  std::mktime(&local);
  // Starts as if the fields were UTC. For 12:00 at zone +60 read five hours west of UTC, normalise
  // yields 17:00 UTC; adjust is 18000 + 3600 = 21600, and taking off those six hours gives 11:00
  // UTC, the moment meant.
  long adjust = -local.tm_gmtoff;
  const std::uint16_t type_and_zone = timestamp->type_and_zone();
  if ((type_and_zone >> 12) == 1) {
    long minutes = type_and_zone & 0xFFF;
    // Extends the sign of the 12-bit number: 0xED4 is 3796, and less 4096 that is -300.
    if (minutes & 0x800) minutes -= 4096;
    adjust = minutes == -2047 ? 0 : adjust + minutes * 60;
  }
  if (adjust != 0) PTM_SetTime(record, static_cast<std::time_t>(record->time) - adjust);
}

// Puts the years since 1970 in the top 7 bits and the seconds within the year in the low 25. Each
// month counts as 31 days, so the values keep calendar order and unpack by plain division. The
// largest, 12 * 31 * 86400 - 1 = 32140799, fits in 25 bits.
std::uint32_t PTM_ToPackedSeconds(const PTM* record) {
  const std::uint32_t years =
      record->year < 70 ? 10u : static_cast<std::uint32_t>(record->year - 70);
  const std::int64_t within =
      (((static_cast<std::int64_t>(record->mon) * 31 + record->mday - 1) * 24 + record->hour) * 60 +
       record->min) *
          60 +
      record->sec;
  return ((years & 0x7F) << 25) | (static_cast<std::uint32_t>(within) & 0x1FFFFFF);
}

std::uint32_t PTM_FromPackedSeconds(PTM* record, std::uint32_t value) {
  // Undoes the 31-day months: 1 March is packed as 62 * 86400 = 5356800; divided by 2678400 it
  // gives month 2, and 62 % 31 + 1 gives day 1.
  const std::uint32_t s = value & 0x1FFFFFF;
  record->year = static_cast<std::int32_t>(value >> 25) + 70;
  record->sec = static_cast<std::int32_t>(s % 60);
  record->min = static_cast<std::int32_t>(s / 60 % 60);
  record->hour = static_cast<std::int32_t>(s / 3600 % 24);
  record->mday = static_cast<std::int32_t>(s / 86400 % 31 + 1);
  record->mon = static_cast<std::int32_t>(s / 2678400);
  normalise(record);
  return record->time;
}

// With a null buffer the text goes into memory from MEM_Alloc, which passes to the caller. A
// caller's buffer of size 0 is left untouched.
char* PTM_Format(const PTM* record, char* buffer, std::size_t size, const char* format) {
  if (!buffer) {
    buffer = static_cast<char*>(MEM_Alloc(size ? size : 1));
    buffer[0] = '\0';
  }
  if (size == 0) return buffer;
  std::tm tm = PTM_ToTm(record);
  // strftime returns 0 when the result does not fit and leaves the buffer contents undefined, so
  // the text is made empty.
  if (std::strftime(buffer, size, format, &tm) == 0) buffer[0] = '\0';
  return buffer;
}

namespace {

using std::string_view;

// True for an empty text as well; callers that need at least one digit check the length
// themselves.
bool all_digits(string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Decimal value of a text of digits (at most 15 of them, so it fits).
long long decimal(string_view s) {
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

ERRREC* text_error(std::uint32_t code, const std::string& text) {
  // The text is passed as an argument, not as the format, so a "%" in the user's input does no
  // harm.
  return EH_New(code, nullptr, "%s", text.c_str());
}

// Appends the higher-level record to a chain and returns the chain.
ERRREC* chain(ERRREC* first, ERRREC* then) {
  EH_Append(&first, then);
  return first;
}

bool is_date_separator(char c) { return c == '-' || c == '/' || c == '.'; }

}  // namespace

// Splits the text at its first two separators, which need not be the same character. A further
// separator ends up in the third field and fails the digit check. broken_down is written only
// after every check has passed, and then only its year, month and day.
ERRREC* PTM_ParseDate(const PTM* record, std::tm* broken_down, const char* text) {
  const std::string given(text ? text : "");
  const string_view t = string_view(given).substr(0, 19);
  std::size_t first = string_view::npos;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_date_separator(t[i])) {
      first = i;
      break;
    }
  }
  std::size_t second = string_view::npos;
  for (std::size_t i = first == string_view::npos ? t.size() : first + 1; i < t.size(); ++i) {
    if (is_date_separator(t[i])) {
      second = i;
      break;
    }
  }
  if (second == string_view::npos) return text_error(PTM_ERR_DATE, given);
  const string_view f1 = t.substr(0, first);
  const string_view f2 = t.substr(first + 1, second - first - 1);
  const string_view f3 = t.substr(second + 1);
  const auto short_field = [](string_view f) { return f.size() >= 1 && f.size() <= 2; };
  // Years may have one, two or four digits; three digits are refused as ambiguous.
  if (!short_field(f1) || !short_field(f2) || f3.empty() || f3.size() == 3 || f3.size() > 4 ||
      !all_digits(f1) || !all_digits(f2) || !all_digits(f3)) {
    return text_error(PTM_ERR_DATE, given);
  }
  // day_first decides the order: "03-04-21" is 3 April when it is set and 4 March otherwise.
  const int day = static_cast<int>(decimal(record->day_first ? f1 : f2));
  const int month = static_cast<int>(decimal(record->day_first ? f2 : f1));
  int year = static_cast<int>(decimal(f3));
  // Short years fall between 1980 and 2079: 80 becomes 1980 and 79 becomes 2079.
  if (year < 100) year += year >= 80 ? 1900 : 2000;
  if (month < 1 || month > 12) return text_error(PTM_ERR_MONTH, given);
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int limit = month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
  if (day < 1 || day > limit) return text_error(PTM_ERR_DAY, given);
  broken_down->tm_year = year - 1900;
  broken_down->tm_mon = month - 1;
  broken_down->tm_mday = day;
  return nullptr;
}

ERRREC* PTM_ParseTime(const PTM*, std::tm* broken_down, const char* text) {
  const std::string given(text ? text : "");
  string_view t = string_view(given).substr(0, 15);
  const auto lower_last = [&] {
    // Works on t as it stands at the call, so after the "m" is removed it returns the letter
    // before it.
    return t.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(t.back())));
  };
  char half = 0;  // 'a' or 'p' in 12-hour form
  char last = lower_last();
  if (last == 'a' || last == 'p' || last == 'm') {
    if (last == 'm') {
      t.remove_suffix(1);
      last = lower_last();
      // An "m" is valid only after "a" or "p"; the single letters "a" and "p" are accepted without
      // it.
      if (last != 'a' && last != 'p') return text_error(PTM_ERR_TIME, given);
    }
    half = last;
    t.remove_suffix(1);
  }
  const std::size_t first = t.find_first_of(":.");
  if (first == string_view::npos) return text_error(PTM_ERR_TIME, given);
  const std::size_t second = t.find_first_of(":.", first + 1);
  const string_view hours = t.substr(0, first);
  const string_view minutes =
      t.substr(first + 1, second == string_view::npos ? string_view::npos : second - first - 1);
  // Without a second separator the field is empty, passes all_digits and gives 0 seconds.
  const string_view seconds = second == string_view::npos ? string_view{} : t.substr(second + 1);
  const auto short_field = [](string_view f) { return f.size() >= 1 && f.size() <= 2; };
  if (!short_field(hours) || !short_field(minutes) || !all_digits(hours) || !all_digits(minutes) ||
      !all_digits(seconds)) {
    return text_error(PTM_ERR_TIME, given);
  }
  int hour = static_cast<int>(decimal(hours));
  const int minute = static_cast<int>(decimal(minutes));
  if (minute >= 60) return text_error(PTM_ERR_MINUTES, given);
  if (half) {
    if (hour < 1 || hour > 12) return text_error(PTM_ERR_HOUR, given);
    // Twelve is the first hour of each half: 12:30a becomes 0:30 and 12:30p stays 12:30, while
    // 1:30p becomes 13:30.
    if (half == 'a' && hour == 12) hour = 0;
    if (half == 'p' && hour != 12) hour += 12;
  } else if (hour >= 24) {
    return text_error(PTM_ERR_HOUR, given);
  }
  broken_down->tm_hour = hour;
  broken_down->tm_min = minute;
  broken_down->tm_sec = static_cast<int>(decimal(seconds));
  return nullptr;
}

// Reads "date@time" with white space removed. The time after "@" wins, then time_text, and with
// neither the result is midnight, because tm starts as zeros. The record is changed only when both
// parts have parsed; on an error the returned chain describes the failure.
ERRREC* PTM_ParseDateTime(PTM* record, const char* text, const char* time_text) {
  const std::string given(text ? text : "");
  std::string t;
  for (char c : string_view(given).substr(0, 39)) {
    if (!std::isspace(static_cast<unsigned char>(c))) t.push_back(c);
  }
  if (t.empty()) return text_error(PTM_ERR_EMPTY, given);
  // The shortest date is "1-1-1" with 5 characters; "12-31-1999@11:59:59pm" has 21.
  if (t.size() < 5 || t.size() > 21) return text_error(PTM_ERR_LENGTH, given);
  const std::size_t at = t.find('@');
  const std::string date = t.substr(0, at);
  std::string time = at == std::string::npos ? std::string() : t.substr(at + 1);
  if (time.empty() && time_text) time = time_text;
  std::tm tm{};
  if (ERRREC* e = PTM_ParseDate(record, &tm, date.c_str())) return e;
  if (!time.empty()) {
    if (ERRREC* e = PTM_ParseTime(record, &tm, time.c_str())) return e;
  }
  PTM_SetTm(record, &tm);
  return nullptr;
}

// Takes six date digits, a separator and six time digits, and expands them for PTM_ParseDateTime.
// With day_first set, "311299-235958" becomes "12-31-99@23:59:58". Errors come back as a chain,
// the specific cause first and the compact-form record after it.
ERRREC* PTM_ParseCompact(PTM* record, const char* text, int day_first) {
  const std::string given(text ? text : "");
  const auto fail = [&](ERRREC* cause) { return chain(cause, text_error(PTM_ERR_COMPACT, given)); };
  if (given.size() != 13) return fail(text_error(PTM_ERR_LENGTH, given));
  const char sep = given[6];
  if (sep != '-' && sep != '/' && sep != '.' && sep != ':') {
    return fail(text_error(PTM_ERR_COMPACT_SEPARATOR, given));
  }
  const std::string date = given.substr(0, 6);
  const std::string time = given.substr(7, 6);
  if (!all_digits(date)) return fail(text_error(PTM_ERR_DATE, date));
  if (!all_digits(time)) return fail(text_error(PTM_ERR_TIME, time));
  const std::string month_day = day_first ? date.substr(2, 2) + "-" + date.substr(0, 2)
                                          : date.substr(0, 2) + "-" + date.substr(2, 2);
  const std::string expanded = month_day + "-" + date.substr(4, 2) + "@" + time.substr(0, 2) + ":" +
                               time.substr(2, 2) + ":" + time.substr(4, 2);
  // The expansion is always month first, whatever the record's own order.
  const std::int32_t own_order = record->day_first;
  record->day_first = 0;
  ERRREC* e = PTM_ParseDateTime(record, expanded.c_str(), nullptr);
  // Restored before the result is looked at, so the record keeps its own date order on failure
  // too.
  record->day_first = own_order;
  if (e) {
    return chain(
        e, EH_New(PTM_ERR_COMPACT_EXPANDED, nullptr, "%s%s", given.c_str(), expanded.c_str()));
  }
  return nullptr;
}

ZQTime::ZQTime() : record_(PTM_New()) {}

// Copies the contents into a record of its own; sharing the pointer would make both destructors
// free the same record.
ZQTime::ZQTime(const ZQTime& other) : record_(PTM_New()) { *record_ = *other.record_; }

ZQTime& ZQTime::operator=(const ZQTime& other) {
  Assign(other);
  return *this;
}

ZQTime::~ZQTime() { PTM_Delete(record_); }

void ZQTime::Assign(const ZQTime& other) {
  if (&other != this) *record_ = *other.record_;
}

void ZQTime::CopyTo(PTM* record) const { *record = *record_; }

bool ZQTime::IsLeapYear() const {
  const int year = record_->year + 1900;
  // 2000 is a leap year through the first test, while 1900 fails both.
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

std::int64_t ZQTime::CompareTime(const PTM* other) const {
  // Widened to 64 bits first, because the difference of two unsigned 32-bit times would wrap
  // instead of going negative.
  return static_cast<std::int64_t>(record_->time) - static_cast<std::int64_t>(other->time);
}

std::int64_t ZQTime::CompareSeconds(std::int64_t seconds) const {
  return static_cast<std::int64_t>(record_->time) - seconds;
}

void ZQTime::SetNow() { PTM_SetTime(record_, qv::wall_seconds()); }

// A day beyond the month's end rolls over: 31 in April gives 1 May.
void ZQTime::SetDay(int day) {
  record_->mday = day;
  normalise(record_);
}

// Months count from 0. The day is kept, so moving 31 March to month 3 gives 1 May.
void ZQTime::SetMonth(int month) {
  record_->mon = month;
  normalise(record_);
}

// Expressed as a difference so that PTM_AddSeconds can correct for daylight saving. Setting hour 4
// from 1:00 on the night the clocks go forward first lands on 5:00 and is then brought back to
// 4:00.
void ZQTime::SetHour(int hour) { PTM_AddSeconds(record_, (hour - record_->hour) * 3600LL); }

void ZQTime::SetMinute(int minute) { PTM_AddSeconds(record_, (minute - record_->min) * 60LL); }

void ZQTime::SetSecond(int second) { PTM_AddSeconds(record_, second - record_->sec); }

// Takes the fields as the truth and recomputes the time from them; needed after fields were
// changed directly.
void ZQTime::Normalize() { normalise(record_); }

// The opposite of Normalize: takes the time as the truth and rebuilds the fields, discarding
// direct changes to them.
void ZQTime::Refresh() { refresh_fields(record_); }
