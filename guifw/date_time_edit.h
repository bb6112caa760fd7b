// The date and time controls of the dialogs, on Qt Widgets: numeric part
// edits in the order of the regional settings, the separators drawn in the
// gaps between them, and one spin button that steps the part last touched.
// The state lives in ZQDateFields / ZQTimeFields (date_time_fields.h).
//
// Layout (W: the widest character of the control's font): each part 2W
// wide, the next W + 2 after it; the spin from the last part's right edge
// - (W/2 + 2), 1.5 W wide. The date's separators lie in [2W, 3W+2] and
// [5W+2, 6W+4]; the time's between the fields shown.
//
// A change of the regional settings reaches a control through
// ReloadFormat (the programs call it when they hear of the change).
//
// Threads: the user-interface thread only.
#pragma once

#include <QWidget>
#include <array>
#include <ctime>
#include <memory>

#include "guifw/date_time_fields.h"
#include "guifw/edit_controls.h"

class ZQDateEdit : public QWidget {
 public:
  explicit ZQDateEdit(QWidget* parent = nullptr);
  std::time_t GetDate() { return fields_.GetDate(); }
  void SetDate(std::time_t value);
  // Cuts the day to the month (run when a part is left).
  void ValidateDate();
  void ReloadFormat();
  ZQNumericEdit* Part(int screen_index) { return parts_[screen_index]; }
  ZQSpinButton* Spin() { return spin_; }
  ZQDateFields& Fields() { return fields_; }

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  class PartEdit;
  void Layout();
  void RefreshParts();

  ZQDateFields fields_;
  std::array<ZQNumericEdit*, 3> parts_{};
  ZQSpinButton* spin_ = nullptr;
};

class ZQAmPmEdit : public ZQFilteredEdit {
 public:
  ZQAmPmEdit(QWidget* parent, ZQAmPmField* field);
  void Refresh();
  void StepUp() override;
  void StepDown() override;

 protected:
  void keyPressEvent(class QKeyEvent* event) override;

 private:
  ZQAmPmField* field_;
};

class ZQTimeEdit : public QWidget {
 public:
  ZQTimeEdit(bool showSeconds, bool showMinutes, bool showHours, QWidget* parent = nullptr);
  int GetHours() { return fields_.GetHours(); }
  int GetMinutes() { return fields_.GetMinutes(); }
  int GetSeconds() { return fields_.GetSeconds(); }
  std::int32_t GetTimeOfDay() { return fields_.GetTimeOfDay(); }
  void SetTime(std::time_t value);
  void SetTimeOfDay(std::int32_t seconds);
  bool IsAM() const { return fields_.IsAM(); }
  void ReloadFormat();
  ZQNumericEdit* Hours() { return hours_; }
  ZQNumericEdit* Minutes() { return minutes_; }
  ZQNumericEdit* Seconds() { return seconds_; }
  ZQAmPmEdit* AmPm() { return ampm_; }
  ZQSpinButton* Spin() { return spin_; }

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  void Layout();
  void RefreshAll();

  bool showSeconds_, showMinutes_, showHours_;
  ZQTimeFields fields_;
  ZQNumericEdit* hours_ = nullptr;
  ZQNumericEdit* minutes_ = nullptr;
  ZQNumericEdit* seconds_ = nullptr;
  ZQAmPmEdit* ampm_ = nullptr;
  ZQSpinButton* spin_ = nullptr;
};
