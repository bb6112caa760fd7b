// Time records and their conversions; see time_record.h.
#include "foundation/time_record.h"

#include <cstring>

#include "platform/byte_codec.h"

namespace qv {

std::uint16_t EcmaTimestamp::type_and_zone() const { return get_le16(bytes); }
void EcmaTimestamp::set_type_and_zone(std::uint16_t v) { put_le16(bytes, v); }
std::int16_t EcmaTimestamp::year() const { return static_cast<std::int16_t>(get_le16(bytes + 2)); }
void EcmaTimestamp::set_year(std::int16_t v) { put_le16(bytes + 2, static_cast<std::uint16_t>(v)); }

}  // namespace qv

namespace {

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
  if (localtime_r(&t, &tm)) store_tm(record, tm);
}

// mktime over the record's fields with the daylight-saving flag left to the
// run time; the fields come back normalised and the time is stored as is.
void normalise(PTM* record) {
  std::tm tm = PTM_ToTm(record);
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  record->time = static_cast<std::uint32_t>(t);
  store_tm(record, tm);
}

}  // namespace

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

void PTM_AddSeconds(PTM* record, std::int64_t seconds) {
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
    record->time -= 3600;
  } else {
    PTM_SetTime(record, static_cast<std::time_t>(record->time) - 3600);
  }
}

bool PTM_IsDst(const PTM* record) { return record->isdst != 0; }

int PTM_DaysInMonth(const PTM* record) {
  int day = record->mday;
  for (;;) {
    std::tm next = PTM_ToTm(record);
    next.tm_mday = day + 1;
    next.tm_isdst = -1;
    std::mktime(&next);
    if (next.tm_mon != record->mon || day >= 31) return day;
    ++day;
  }
}

int PTM_CompareDate(const PTM* a, const PTM* b) {
  if (a->year != b->year) return a->year - b->year;
  return a->yday - b->yday;
}

int PTM_CompareTimeOfDay(const PTM* a, const PTM* b) {
  if (a->hour != b->hour) return a->hour - b->hour;
  if (a->min != b->min) return a->min - b->min;
  return a->sec - b->sec;
}

std::uint32_t PTM_ToDosDateTime(const PTM* record) {
  if (record->year + 1900 < 1980) return 0;
  const auto field = [](std::int32_t v, std::uint32_t mask, int shift) {
    return (static_cast<std::uint32_t>(v) & mask) << shift;
  };
  return field(record->year - 80, 0x7F, 25) | field(record->mon + 1, 0x0F, 21) |
         field(record->mday, 0x1F, 16) | field(record->hour, 0x1F, 11) |
         field(record->min, 0x3F, 5) | field(record->sec / 2, 0x1F, 0);
}

void PTM_FromDosDateTime(PTM* record, std::uint32_t value) {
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
  tzset();
  const long east_minutes = -::timezone / 60;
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
  record->year = year < 1900 ? 0 : year - 1900;
  record->mon = timestamp->month() - 1;
  record->mday = timestamp->day();
  record->hour = timestamp->hour();
  record->min = timestamp->minute();
  record->sec = timestamp->second();
  normalise(record);

  tzset();
  long adjust = ::timezone;
  const std::uint16_t type_and_zone = timestamp->type_and_zone();
  if ((type_and_zone >> 12) == 1) {
    long minutes = type_and_zone & 0xFFF;
    if (minutes & 0x800) minutes -= 4096;
    adjust += minutes * 60;
  }
  if (adjust != 0) PTM_SetTime(record, static_cast<std::time_t>(record->time) - adjust);
}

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

char* PTM_Format(const PTM* record, char* buffer, std::size_t size, const char* format) {
  if (!buffer) return nullptr;  // allocation for the caller comes with the allocator
  if (size == 0) return buffer;
  std::tm tm = PTM_ToTm(record);
  if (std::strftime(buffer, size, format, &tm) == 0) buffer[0] = '\0';
  return buffer;
}
