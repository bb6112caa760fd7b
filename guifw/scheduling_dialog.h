// The Scheduling Options dialog (template 17301): edits the schedule of one
// job record and, on OK, writes it into the record's current buffer (the
// caller saves the record). The schedule's state and rules are
// ZQScheduleOptions (schedule_options.h); this class gives them the
// dialog's controls: the time (id 113) and date (id 114) controls over
// their placeholders, the repeat count (102) and unit list (101), the
// description line (117), the weekday boxes, and the list of the other jobs
// of the database (120), each with its identifier. The description line
// follows the time and date controls once a second (timer 17752).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "guifw/date_time_edit.h"
#include "guifw/schedule_options.h"
#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"

struct DBREC;

inline constexpr std::uint16_t ZQ_SCHEDULING_DIALOG = 17301;
inline constexpr std::uint16_t ZQ_SCHEDULING_TIMER = 17752;

class ZQSchedulingOptionsDialog : public qv::gui::Dialog, public qv::gui::TimerHost {
 public:
  // job: the record whose current buffer the dialog reads and, on OK,
  // changes (not owned).
  ZQSchedulingOptionsDialog(DBREC* job, QWidget* parent = nullptr);
  ~ZQSchedulingOptionsDialog() override;

  ZQScheduleOptions& Schedule() { return *schedule_; }
  ZQDateEdit* DateControl() { return date_; }
  ZQTimeEdit* TimeControl() { return time_; }
  ZQNumericEdit* CountEdit() { return count_; }
  // The start the controls show: the date's local midnight plus the time.
  std::int64_t ShownStart();
  // The timer's work (also for tests): the description line follows the
  // controls.
  void OnTimer(std::uint16_t id) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void RefreshAll();
  void RefreshRepeat();
  void RefreshDescription();
  void RefreshWeekdays(bool enabled);
  void ShowStart();
  void FillJobList();
  void SelectJob(int row);
  std::string Text(std::uint32_t id) const;
  void Message(std::uint32_t id);

  DBREC* job_;
  std::unique_ptr<ZQScheduleOptions> schedule_;
  ZQDateEdit* date_ = nullptr;
  ZQTimeEdit* time_ = nullptr;
  ZQNumericEdit* count_ = nullptr;
  std::int64_t startShown_ = 0;
};
