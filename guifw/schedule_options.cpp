/*
 * Keeps a working copy of one job's schedule, read from the record image by the constructor and
 * written back only by Apply. Commands change the copy, while the unit, the count and the
 * description line are derived from it. A schedule follows another job exactly when predecessor_
 * is not 0, whatever its type, so Default, Once and Periodically clear that field. interval_ is
 * read as seconds only for ZQ_SCHED_INTERVAL.
 */
#include "guifw/schedule_options.h"

#include <cstring>

#include "database/job_records.h"
#include "platform/byte_codec.h"

namespace {

// Indexed by the unit selection 0 to 3. Each entry is a multiple of the one before, which lets
// UnitSelection search from the largest down.
constexpr std::uint32_t kSecondsPerUnit[] = {60, 3600, 86400, 604800};
constexpr std::int64_t kMaxStoredTime = 0xFFFFFFFFll;

// strftime returns 0 when the text does not fit the buffer, so an overlong result becomes an empty
// string.
std::string local_text(const std::string& format, std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char buffer[256];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &t);
  return std::string(buffer, n);
}

// The string's first "%d" replaced by the number (the texts are never
// handed to a formatter of arguments).
std::string with_number(std::string text, int number) {
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

}  // namespace

ZQScheduleOptions::ZQScheduleOptions(const std::uint8_t* record) {
  start_ = qv::get_le32(record + dbjob::kNextTime);
  interval_ = qv::get_le32(record + dbjob::kInterval);
  predecessor_ = qv::get_le32(record + dbjob::kPrevious);
  type_ = record[dbjob::kPeriod];
  badDays_ = record[dbjob::kBadDays] & ZQ_SCHED_ALL_DAYS;
  automatic_ = record[dbjob::kAutomatic] != 0;
  // A label may fill its field without a terminating zero, so the length is bounded by the field
  // size.
  const char* label = reinterpret_cast<const char*>(record + dbjob::kLabel);
  description_.assign(label, strnlen(label, dbjob::kLabelSize));
}

// Picks the largest unit that divides the interval evenly: 172800 is no whole number of weeks but
// is 2 days, giving unit 2 and Count() 2; 5400 gives 90 minutes.
int ZQScheduleOptions::UnitSelection() const {
  switch (type_) {
    case ZQ_SCHED_ONCE:
      return ZQ_SCHED_NO_UNIT;
    case ZQ_SCHED_INTERVAL:
      for (int unit = 3; unit > 0; --unit) {
        if (interval_ % kSecondsPerUnit[unit] == 0) return unit;
      }
      return 0;
    case ZQ_SCHED_MONTHLY:
      return 4;
    case ZQ_SCHED_QUARTERLY:
      return 5;
    case ZQ_SCHED_YEARLY:
      return 6;
    default:
      return ZQ_SCHED_NO_UNIT;
  }
}

std::int64_t ZQScheduleOptions::Count() const {
  if (type_ != ZQ_SCHED_INTERVAL) return 1;
  return interval_ / kSecondsPerUnit[UnitSelection()];
}

// The product is formed in 64 bits and clamped to the 32-bit field: 7102 weeks would be 4295289600
// seconds and is stored as 0xFFFFFFFF. Month, quarter and year store a plain 1, as their length is
// no fixed number of seconds.
void ZQScheduleOptions::ReadInterval(int selection, std::int64_t count) {
  if (selection >= 0 && selection <= 3) {
    const std::int64_t seconds = count * kSecondsPerUnit[selection];
    interval_ = seconds < 0              ? 0
                : seconds > 0xFFFFFFFFll ? 0xFFFFFFFFu
                                         : static_cast<std::uint32_t>(seconds);
  } else if (selection >= 4 && selection <= 6) {
    interval_ = 1;
  }
}

std::string ZQScheduleOptions::Description(std::time_t start, const ZQStringLookup& strings) const {
  const std::string at = local_text(strings(ZQ_SCHED_STR_AT_TIME), start);
  std::tm t{};
  localtime_r(&start, &t);
  switch (type_) {
    case ZQ_SCHED_INTERVAL:
      // Whole weeks name the weekday, whole days give only the time, and shorter intervals have no
      // line. Weeks are tested first because they are whole days too.
      if (interval_ % 604800 == 0) {
        return strings(ZQ_SCHED_STR_WEEKDAYS + static_cast<std::uint32_t>(t.tm_wday)) + " " + at;
      }
      if (interval_ % 86400 == 0) return at;
      return "";
    case ZQ_SCHED_MONTHLY:
      return with_number(strings(ZQ_SCHED_STR_MONTHLY), t.tm_mday) + " " + at;
    case ZQ_SCHED_QUARTERLY:
      return with_number(strings(ZQ_SCHED_STR_QUARTERLY), t.tm_mday) + " " + at;
    case ZQ_SCHED_YEARLY:
      return local_text(strings(ZQ_SCHED_STR_YEARLY), start);
    default:
      return "";
  }
}

void ZQScheduleOptions::Default(std::time_t now) {
  type_ = ZQ_SCHED_ONCE;
  start_ = now;
  predecessor_ = 0;
  badDays_ = 0;
}

void ZQScheduleOptions::Once() {
  // A schedule after another job can itself have the type once, so the type alone does not show
  // that nothing has to change.
  if (type_ == ZQ_SCHED_ONCE && !AfterJob()) return;
  type_ = ZQ_SCHED_ONCE;
  predecessor_ = 0;
  badDays_ = 0;
}

void ZQScheduleOptions::Periodically() {
  if (type_ != ZQ_SCHED_ONCE && !AfterJob()) return;
  type_ = ZQ_SCHED_INTERVAL;
  interval_ = 86400;
  predecessor_ = 0;
  badDays_ = 0;
}

// Takes over the other job's timing as well as its id, so type_ may be periodic while AfterJob()
// is true.
void ZQScheduleOptions::SelectJob(const std::uint8_t* other) {
  if (!other) return;
  predecessor_ = qv::get_le32(other + dbjob::kId);
  type_ = other[dbjob::kPeriod];
  interval_ = qv::get_le32(other + dbjob::kInterval);
  start_ = qv::get_le32(other + dbjob::kNextTime);
  badDays_ = other[dbjob::kBadDays] & ZQ_SCHED_ALL_DAYS;
}

void ZQScheduleOptions::SelectUnit(int selection, std::int64_t count) {
  if (selection >= 0 && selection <= 3) type_ = ZQ_SCHED_INTERVAL;
  if (selection == 4) type_ = ZQ_SCHED_MONTHLY;
  if (selection == 5) type_ = ZQ_SCHED_QUARTERLY;
  if (selection == 6) type_ = ZQ_SCHED_YEARLY;
  ReadInterval(selection, count);
}

// All checks come before the first write to the record, so a refusal leaves it unchanged. The
// interval is read first because the checks depend on it: for an automatic job 7 days (604800)
// pass, 8 days (691200) are refused.
std::uint32_t ZQScheduleOptions::Apply(std::uint8_t* record, int selection, std::int64_t count,
                                       std::int64_t start) {
  ReadInterval(selection, count);
  if ((badDays_ & ZQ_SCHED_ALL_DAYS) == ZQ_SCHED_ALL_DAYS) return ZQ_SCHED_STR_ONE_DAY_USABLE;
  if (automatic_ && type_ == ZQ_SCHED_ONCE) return ZQ_SCHED_STR_AUTOMATIC_ONCE;
  if (automatic_ && (type_ != ZQ_SCHED_INTERVAL || interval_ > 604800)) {
    return ZQ_SCHED_STR_AUTOMATIC_WEEKLY;
  }
  if (type_ == ZQ_SCHED_INTERVAL && interval_ == 0 && !AfterJob()) return ZQ_SCHED_STR_NO_INTERVAL;
  if (start < 0 || start > kMaxStoredTime) return ZQ_SCHED_STR_START_RANGE;
  start_ = start;
  std::memset(record + dbjob::kLabel, 0, dbjob::kLabelSize);
  // Copies at most one byte less than the field, so the zero fill leaves a terminator.
  std::memcpy(record + dbjob::kLabel, description_.data(),
              std::min(description_.size(), dbjob::kLabelSize - 1));
  qv::put_le32(record + dbjob::kPrevious, predecessor_);
  record[dbjob::kPeriod] = type_;
  qv::put_le32(record + dbjob::kInterval, interval_);
  qv::put_le32(record + dbjob::kRepeat, type_ == ZQ_SCHED_ONCE ? 1 : 0);
  qv::put_le32(record + dbjob::kNextTime, static_cast<std::uint32_t>(start));
  record[dbjob::kBadDays] = badDays_;
  return 0;
}
