// The number entry controls of the dialogs, on Qt Widgets: the spin button
// (a pair of arrows that steps the edit it serves, repeating while the
// mouse button is held), the filtered edit (typed characters filtered by
// kind) and the numeric edit (a whole number with an optional range, a
// width, leading zeros and a step; its state is a ZQNumericField).
//
// Edits that share one spin make themselves its buddy when they get the
// focus, a character or a click, so the arrows step the field last touched.
// The repeat follows the keyboard settings of section "windows" of win.ini:
// the first repeat after KeyboardDelay (0-3, default 1) x 100 ms, then one
// every KeyboardSpeed (0-31, default 31) ms.
//
// Threads: the user-interface thread only.
#pragma once

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "guifw/numeric_field.h"

class ZQFilteredEdit;

class ZQSpinButton : public QWidget {
 public:
  explicit ZQSpinButton(QWidget* parent = nullptr);
  void SetBuddy(ZQFilteredEdit* buddy) { buddy_ = buddy; }
  ZQFilteredEdit* Buddy() const { return buddy_; }
  // Deactivated arrows are drawn etched and do not step.
  void SetInactive(bool inactive);
  bool IsTracking() const { return tracking_; }
  bool UpperPressed() const { return upper_; }
  // The repeat intervals in use (milliseconds).
  static int FirstRepeatMs();
  static int RepeatMs();

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void mouseMoveEvent(class QMouseEvent* event) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;
  void changeEvent(class QEvent* event) override;

 private:
  void Step();
  void Repeat();
  void StopTracking();

  bool inactive_ = false;
  bool tracking_ = false;
  bool upper_ = false;
  bool lower_ = false;
  ZQFilteredEdit* buddy_ = nullptr;
  QTimer timer_;
};

class ZQFilteredEdit : public QLineEdit {
 public:
  explicit ZQFilteredEdit(QWidget* parent = nullptr);
  // False for a null spin; else this edit becomes its buddy.
  bool SetSpinButton(ZQSpinButton* spin);
  ZQSpinButton* SpinButton() const { return spin_; }
  void SetFilterKind(int kind) { filter_ = kind; }
  int FilterKind() const { return filter_; }
  void SetText(const std::string& text, int kind);

  // A step from the spin: line up (true) or line down.
  void Spin(bool up);
  virtual bool IsCharAllowed(char) { return true; }
  virtual void StepUp() {}
  virtual void StepDown() {}
  virtual void Validate() {}
  virtual void FormatText(std::string&) {}

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void focusInEvent(class QFocusEvent* event) override;
  void MakeBuddy();

 private:
  int filter_ = ZQ_FILTER_PRINTABLE;
  ZQSpinButton* spin_ = nullptr;
};

class ZQNumericEdit : public ZQFilteredEdit {
 public:
  // field: the state to show (not owned; null: the edit's own).
  explicit ZQNumericEdit(QWidget* parent = nullptr, ZQNumericField* field = nullptr);
  void SetValue(std::int64_t value, int width);
  std::int64_t GetValue() const { return field_->GetValue(); }
  void SetRange(std::int64_t maximum, std::int64_t minimum);
  std::int64_t GetMax() const { return field_->GetMax(); }
  std::int64_t GetMin() const { return field_->GetMin(); }
  void SetStep(std::int64_t step) { field_->SetStep(step); }
  void SetZeroPad(bool pad) { field_->SetZeroPad(pad); }
  ZQNumericField& Field() { return *field_; }
  // Shows the field's text (after its state was changed from outside).
  void Refresh();

  bool IsCharAllowed(char c) override;
  void StepUp() override;
  void StepDown() override;
  void Validate() override;

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void focusOutEvent(class QFocusEvent* event) override;

 private:
  ZQNumericField own_;
  ZQNumericField* field_;
};
