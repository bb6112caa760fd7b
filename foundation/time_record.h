// Time records: seconds since 1970 together with the broken-down local time,
// and the conversions to the forms that travel through the system (the
// 32-bit FAT date-time of job ids and database records, the 12-byte ECMA-167
// timestamp of the storage-management interface and our own packed seconds).
//
// Contract:
// - A time set through PTM_SetTime is never below PTM_TIME_FLOOR; every value
//   below it (0 and negative values included) is raised to it.
// - Conversions that build the time from broken-down fields go through
//   mktime and apply no floor; out-of-range fields are normalised by mktime.
// - Conversions never fail.
//
// Threads: the conversions use the C run time's time-zone state (TZ, set once
// per process and taken in with tzset); a record belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/error_record.h"

// 1980-01-01 20:45:14 UTC: still 1 January 1980 in the zones of the Americas
// and of Europe, so that the FAT form of the floor is never 0.
inline constexpr std::uint32_t PTM_TIME_FLOOR = 315607514u;

// Time record (44 bytes): the time and the broken-down local time in the C run
// time's order, then the operator's date order.
struct PTM {
  std::uint32_t time;  // seconds since 1970-01-01 00:00 UTC
  std::int32_t sec;
  std::int32_t min;
  std::int32_t hour;
  std::int32_t mday;       // day of month, 1-31
  std::int32_t mon;        // 0-11
  std::int32_t year;       // since 1900
  std::int32_t wday;       // 0 = Sunday
  std::int32_t yday;       // 0-365
  std::int32_t isdst;      // daylight-saving flag (-1: left to mktime)
  std::int32_t day_first;  // 1: operator dates are day/month/year; 0: month/day/year
};

// 12-byte ECMA-167 timestamp, little-endian, as a byte array with accessors.
//
// clang-format off
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | type (bits 12-15, 1 = local time) and zone (bits 0-11, minutes east of UTC, two's complement) |
// | 2 | 2 | year (signed) |
// | 4 | 1 | month 1-12 |
// | 5 | 1 | day |
// | 6 | 1 | hour |
// | 7 | 1 | minute |
// | 8 | 1 | second |
// | 9 | 1 | centiseconds (written 0) |
// | 10 | 1 | hundreds of microseconds (written 0) |
// | 11 | 1 | microseconds (written 0) |
// clang-format on
namespace qv {
struct EcmaTimestamp {
  static constexpr std::size_t kSize = 12;
  std::uint8_t bytes[kSize];

  std::uint16_t type_and_zone() const;
  void set_type_and_zone(std::uint16_t v);
  std::int16_t year() const;
  void set_year(std::int16_t v);
  std::uint8_t month() const { return bytes[4]; }
  std::uint8_t day() const { return bytes[5]; }
  std::uint8_t hour() const { return bytes[6]; }
  std::uint8_t minute() const { return bytes[7]; }
  std::uint8_t second() const { return bytes[8]; }
  std::uint8_t centiseconds() const { return bytes[9]; }
  std::uint8_t hundreds_of_microseconds() const { return bytes[10]; }
  std::uint8_t microseconds() const { return bytes[11]; }
};
}  // namespace qv

// Codes of module PTM (31) raised by the parsers; each with "%s" and the
// offending text unless said.
constexpr std::uint16_t PTM_MODULE = 31;
constexpr std::uint32_t PTM_ERR_EMPTY = EH_Code(PTM_MODULE, 1);
constexpr std::uint32_t PTM_ERR_LENGTH = EH_Code(PTM_MODULE, 2);
constexpr std::uint32_t PTM_ERR_DATE = EH_Code(PTM_MODULE, 3);
constexpr std::uint32_t PTM_ERR_MONTH = EH_Code(PTM_MODULE, 4);
constexpr std::uint32_t PTM_ERR_DAY = EH_Code(PTM_MODULE, 5);
constexpr std::uint32_t PTM_ERR_TIME = EH_Code(PTM_MODULE, 6);
constexpr std::uint32_t PTM_ERR_MINUTES = EH_Code(PTM_MODULE, 7);
constexpr std::uint32_t PTM_ERR_HOUR = EH_Code(PTM_MODULE, 8);
constexpr std::uint32_t PTM_ERR_COMPACT = EH_Code(PTM_MODULE, 10);  // added after the cause
constexpr std::uint32_t PTM_ERR_COMPACT_SEPARATOR = EH_Code(PTM_MODULE, 11);
constexpr std::uint32_t PTM_ERR_COMPACT_EXPANDED = EH_Code(PTM_MODULE, 12);  // "%s%s"

// Life.
PTM* PTM_New();
void PTM_Delete(PTM* record);
void PTM_Init(PTM* record);
void PTM_Destroy(PTM* record);

// Setting.
void PTM_SetTime(PTM* record, std::time_t seconds);
void PTM_SetTm(PTM* record, const std::tm* broken_down);
void PTM_AddSeconds(PTM* record, std::int64_t seconds);

// The broken-down fields as a struct tm (for strftime and mktime).
std::tm PTM_ToTm(const PTM* record);

// Formats with strftime. A null buffer is replaced by a new allocation of
// `size` bytes that the caller frees with MEM_Free. When the text does not fit,
// the buffer holds the empty text.
char* PTM_Format(const PTM* record, char* buffer, std::size_t size, const char* format);

// Reading and comparing.
bool PTM_IsDst(const PTM* record);
int PTM_DaysInMonth(const PTM* record);
int PTM_CompareDate(const PTM* a, const PTM* b);
int PTM_CompareTimeOfDay(const PTM* a, const PTM* b);

// FAT date-time: bits 25-31 year - 1980, 21-24 month 1-12, 16-20 day,
// 11-15 hour, 5-10 minute, 0-4 seconds / 2; 0 means no time.
std::uint32_t PTM_ToDosDateTime(const PTM* record);
void PTM_FromDosDateTime(PTM* record, std::uint32_t value);

// ECMA-167 timestamps: written with the zone offset in force at the moment
// (daylight time counted); read as that moment, from the fields and the
// zone (a type other than 1 as UTC, zone -2047 as local time).
void PTM_ToEcmaTimestamp(const PTM* record, qv::EcmaTimestamp* timestamp);
void PTM_FromEcmaTimestamp(PTM* record, const qv::EcmaTimestamp* timestamp);

// Packed seconds: bits 25-31 years since 1970 (years before 1970 stored as
// 10), bits 0-24 the seconds within the year counted with 31-day months.
std::uint32_t PTM_ToPackedSeconds(const PTM* record);
std::uint32_t PTM_FromPackedSeconds(PTM* record, std::uint32_t value);

// Parsers of operator input. Each returns an error chain whose first record
// names the cause; the record is changed only when parsing succeeds.
//
// Date and time: DATE[@TIME] (white space removed, 5 to 21 characters), the
// time taken from the separate time text when none follows "@". Dates are
// M/D/Y (D/M/Y with the record's day-first flag) with "-", "/" or "."; years
// of 2 digits are 1980-2079. Times are H:M[:S] (":" or "."), 24-hour, or
// 12-hour with a trailing "a", "p", "am" or "pm".
[[nodiscard]] ERRREC* PTM_ParseDateTime(PTM* record, const char* text, const char* time_text);
[[nodiscard]] ERRREC* PTM_ParseDate(const PTM* record, std::tm* broken_down, const char* text);
[[nodiscard]] ERRREC* PTM_ParseTime(const PTM* record, std::tm* broken_down, const char* text);
// MMDDYY?HHMMSS (DDMMYY with day_first), ? one of "-", "/", ".", ":".
[[nodiscard]] ERRREC* PTM_ParseCompact(PTM* record, const char* text, int day_first);

// The time record of the graphical programs: one owned PTM.
class ZQTime {
 public:
  ZQTime();
  ZQTime(const ZQTime& other);
  ZQTime& operator=(const ZQTime& other);
  virtual ~ZQTime();

  PTM* GetRecord() { return record_; }
  const PTM* GetRecord() const { return record_; }
  void Assign(const ZQTime& other);
  void CopyTo(PTM* record) const;

  std::uint32_t GetTime() const { return record_->time; }
  int GetYear() const { return record_->year; }
  int GetMonth() const { return record_->mon; }
  int GetDay() const { return record_->mday; }
  int GetHour() const { return record_->hour; }
  int GetMinute() const { return record_->min; }
  int GetSecond() const { return record_->sec; }
  int GetDayOfWeek() const { return record_->wday; }
  int GetDayOfYear() const { return record_->yday; }
  bool IsDst() const { return PTM_IsDst(record_); }
  int DaysInMonth() const { return PTM_DaysInMonth(record_); }
  bool IsLastDayOfMonth() const { return DaysInMonth() == record_->mday; }
  bool IsLeapYear() const;

  std::int64_t CompareTime(const PTM* other) const;
  std::int64_t CompareSeconds(std::int64_t seconds) const;
  int CompareDate(const PTM* other) const { return PTM_CompareDate(record_, other); }
  int CompareTimeOfDay(const PTM* other) const { return PTM_CompareTimeOfDay(record_, other); }

  void SetTime(std::time_t seconds) { PTM_SetTime(record_, seconds); }
  void SetNow();
  void SetTm(const std::tm* broken_down) { PTM_SetTm(record_, broken_down); }
  void SetDay(int day);
  void SetMonth(int month);
  void SetHour(int hour);
  void SetMinute(int minute);
  void SetSecond(int second);
  void AddSeconds(std::int64_t seconds) { PTM_AddSeconds(record_, seconds); }
  void Normalize();
  void Refresh();

  char* Format(char* buffer, std::size_t size, const char* format) const {
    return PTM_Format(record_, buffer, size, format);
  }
  char* FormatDefault(char* buffer, std::size_t size) const {
    return PTM_Format(record_, buffer, size, "%m/%d/%y %H:%M:%S");
  }

  std::uint32_t ToDosDateTime() const { return PTM_ToDosDateTime(record_); }
  void FromDosDateTime(std::uint32_t value) { PTM_FromDosDateTime(record_, value); }
  void ToEcmaTimestamp(qv::EcmaTimestamp* timestamp) const {
    PTM_ToEcmaTimestamp(record_, timestamp);
  }
  void FromEcmaTimestamp(const qv::EcmaTimestamp* timestamp) {
    PTM_FromEcmaTimestamp(record_, timestamp);
  }
  std::uint32_t ToPackedSeconds() const { return PTM_ToPackedSeconds(record_); }
  std::uint32_t FromPackedSeconds(std::uint32_t value) {
    return PTM_FromPackedSeconds(record_, value);
  }

  [[nodiscard]] ERRREC* Parse(const char* text, const char* time_text) {
    return PTM_ParseDateTime(record_, text, time_text);
  }
  [[nodiscard]] ERRREC* ParseDate(std::tm* broken_down, const char* text) const {
    return PTM_ParseDate(record_, broken_down, text);
  }
  [[nodiscard]] ERRREC* ParseTime(std::tm* broken_down, const char* text) const {
    return PTM_ParseTime(record_, broken_down, text);
  }

 private:
  PTM* record_;
};
