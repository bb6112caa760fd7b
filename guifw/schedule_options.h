// The schedule of one job as the Scheduling Options dialog edits it, apart
// from its window: the description, once / every interval / monthly /
// quarterly / yearly or after another job, the first start and the
// weekdays on which the job must not run. It reads the job's DBJOB record
// image, follows the dialog's commands, builds the description line, and
// on OK checks the schedule and writes it back into the image (the caller
// saves the record).
//
// Units of the repeat list (selection → meaning): 0 minutes, 1 hours,
// 2 days, 3 weeks (type 1, seconds per count 60, 3600, 86400, 604800),
// 4 "Month" (type 2), 5 "Quarter" (type 3), 6 "Year" (type 4).
//
// What OK refuses, with the string id of the message to show: all seven
// weekdays excluded (17408); an automatic job that runs once (17420) or
// less than once a week (17421); an interval of 0 for a periodic job
// (17422: it would be due again at once, for ever); a start that the
// record's 32-bit time field cannot hold (17423).
//
// Threads: the GUI thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

inline constexpr std::uint32_t ZQ_SCHED_STR_UNITS = 17401;  // 17401..17407
inline constexpr std::uint32_t ZQ_SCHED_STR_ONE_DAY_USABLE = 17408;
inline constexpr std::uint32_t ZQ_SCHED_STR_WEEKDAYS = 17409;  // Sunday first
inline constexpr std::uint32_t ZQ_SCHED_STR_MONTHLY = 17416;
inline constexpr std::uint32_t ZQ_SCHED_STR_AT_TIME = 17417;
inline constexpr std::uint32_t ZQ_SCHED_STR_YEARLY = 17418;
inline constexpr std::uint32_t ZQ_SCHED_STR_QUARTERLY = 17419;
inline constexpr std::uint32_t ZQ_SCHED_STR_AUTOMATIC_ONCE = 17420;
inline constexpr std::uint32_t ZQ_SCHED_STR_AUTOMATIC_WEEKLY = 17421;
inline constexpr std::uint32_t ZQ_SCHED_STR_NO_INTERVAL = 17422;
inline constexpr std::uint32_t ZQ_SCHED_STR_START_RANGE = 17423;

inline constexpr std::uint8_t ZQ_SCHED_ONCE = 0;
inline constexpr std::uint8_t ZQ_SCHED_INTERVAL = 1;
inline constexpr std::uint8_t ZQ_SCHED_MONTHLY = 2;
inline constexpr std::uint8_t ZQ_SCHED_QUARTERLY = 3;
inline constexpr std::uint8_t ZQ_SCHED_YEARLY = 4;
inline constexpr int ZQ_SCHED_NO_UNIT = -1;
inline constexpr std::size_t ZQ_SCHED_DESCRIPTION_EDIT_LIMIT = 25;
inline constexpr std::uint8_t ZQ_SCHED_ALL_DAYS = 0x7F;

// The texts of the string table by id.
using ZQStringLookup = std::function<std::string(std::uint32_t id)>;

class ZQScheduleOptions {
 public:
  // Reads start, interval, predecessor, type, excluded days, description
  // and the automatic flag from a DBJOB image.
  explicit ZQScheduleOptions(const std::uint8_t* record);

  // The repeat controls for the current type: the unit selection (or
  // ZQ_SCHED_NO_UNIT) and the count shown.
  int UnitSelection() const;
  std::int64_t Count() const;
  // The interval from the count and the unit; no unit: unchanged.
  void ReadInterval(int selection, std::int64_t count);
  // The description line for a start.
  std::string Description(std::time_t start, const ZQStringLookup& strings) const;

  // Commands. The weekday boxes: WeekdaysEnabled() after each.
  void Default(std::time_t now);
  void Once();
  void Periodically();
  // A job chosen from the list: its record image (not found: nullptr, and
  // nothing changes).
  void SelectJob(const std::uint8_t* other);
  void SelectUnit(int selection, std::int64_t count);
  void SetExcludedDays(std::uint8_t days) { badDays_ = days & ZQ_SCHED_ALL_DAYS; }
  void SetDescription(const std::string& text) { description_ = text; }

  // OK: 0 when the schedule was written into the record, else the string
  // id of the message to show (the record then is unchanged).
  std::uint32_t Apply(std::uint8_t* record, int selection, std::int64_t count, std::int64_t start);

  bool AfterJob() const { return predecessor_ != 0; }
  bool WeekdaysEnabled() const { return type_ != ZQ_SCHED_ONCE && !AfterJob(); }
  std::uint8_t Type() const { return type_; }
  std::uint32_t Interval() const { return interval_; }
  std::uint32_t Predecessor() const { return predecessor_; }
  std::int64_t Start() const { return start_; }
  std::uint8_t ExcludedDays() const { return badDays_; }
  const std::string& GetDescription() const { return description_; }
  bool IsAutomatic() const { return automatic_; }

 private:
  std::int64_t start_ = 0;
  std::uint32_t interval_ = 0;
  std::uint32_t predecessor_ = 0;
  std::uint8_t type_ = ZQ_SCHED_ONCE;
  std::uint8_t badDays_ = 0;
  bool automatic_ = false;
  std::string description_;
};
