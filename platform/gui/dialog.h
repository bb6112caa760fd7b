// Dialogs and form views built at run time from the dialog templates of the
// current resources, on Qt Widgets.
//
// A template's controls become widgets placed in dialog units of the
// dialog's font (dialog_font.h), each found by its id. The control factory
// makes the widget for a control class; a program's own classes register
// their factory, and a dialog can subclass a control by id (put a widget of
// its own in the control's place, with its geometry, state and tab position).
// Tab order follows the template; the default push button answers Enter and
// Escape is Cancel (id 2). A button click is offered as command id to the
// dialog's own handlers; without one, id 1 runs OnOK and id 2 OnCancel.
// The dialog-init block of the same name fills list and combo boxes before
// OnInitDialog. Data exchange helpers move values between members and
// controls (UpdateData).
//
// Thread rules: the user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/command_target.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_types.h"

namespace qv::gui {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// Makes the widget of one control; null falls back to the built-in kinds.
using ControlFactory = std::function<QWidget*(const DialogControl&, QWidget* parent)>;
void RegisterControlClass(const std::string& cls, ControlFactory factory);

// The controls of one template, built into a parent widget.
class ControlSet {
 public:
  // Builds the controls of `dialog` into `parent`; `units` gives the scale.
  void Build(const DialogTemplate& dialog, QWidget* parent, BaseUnits units);
  QWidget* Item(std::uint16_t id) const;
  // Replaces the widget of control `id`; false when there is no such control.
  bool Subclass(std::uint16_t id, QWidget* replacement);
  void ApplyInit(const DialogInit& init);
  // Called with the id of a clicked button.
  std::function<void(std::uint16_t)> on_click;
  const std::vector<QWidget*>& widgets() const { return widgets_; }

 private:
  QWidget* Make(const DialogControl& c, QWidget* parent);
  void ChainTabOrder();
  DialogTemplate template_;
  std::vector<QWidget*> widgets_;  // in template order
  std::map<std::uint16_t, QWidget*> by_id_;
  BaseUnits units_;
};

class Dialog;

// Moves values between a dialog's members and its controls.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saving) : dialog_(dialog), saving_(saving) {}
  bool saving() const { return saving_; }
  bool failed() const { return failed_; }

  void Text(std::uint16_t id, std::string& value);
  void Number(std::uint16_t id, int& value, int minimum, int maximum);
  void Check(std::uint16_t id, int& value);  // 0, 1 or 2 (indeterminate)
  // The index of the checked radio button in the group that starts at `id`;
  // -1 for none.
  void Radio(std::uint16_t id, int& index);
  void ListIndex(std::uint16_t id, int& index);  // list or combo box
  void ComboText(std::uint16_t id, std::string& value);

 private:
  void Fail(std::uint16_t id);
  Dialog& dialog_;
  bool saving_;
  bool failed_ = false;
};

class Dialog : public QDialog, public CommandTarget {
 public:
  Dialog(const ResourceName& name, QWidget* parent);
  ~Dialog() override;

  // Whether the template was found and built.
  bool valid() const { return valid_; }
  // Runs the dialog modally; the code passed to EndDialog, or -1 when the
  // template is missing.
  int DoModal();
  // Shows the dialog without a modal loop; false when the template is missing.
  bool Create();
  void EndDialog(int code);

  QWidget* Item(std::uint16_t id) const { return controls_.Item(id); }
  template <typename T>
  T* ItemAs(std::uint16_t id) const {
    return dynamic_cast<T*>(Item(id));
  }
  bool SubclassItem(std::uint16_t id, QWidget* replacement) {
    return controls_.Subclass(id, replacement);
  }
  bool UpdateData(bool save);
  BaseUnits units() const { return units_; }
  const DialogTemplate& dialog_template() const { return template_; }

  // A message shown when a value fails data exchange (a test can catch it).
  std::function<void(const std::string&)> on_validation_message;

 protected:
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange&) {}
  virtual void OnOK();
  virtual void OnCancel();
  void reject() override;
  void keyPressEvent(class QKeyEvent* event) override;

 private:
  friend class DataExchange;
  void Click(std::uint16_t id);
  bool Prepare();
  ResourceName name_;
  DialogTemplate template_;
  ControlSet controls_;
  BaseUnits units_;
  bool valid_ = false;
  bool prepared_ = false;
};

// A view whose contents are a dialog template's controls (a form), built
// when the view is made; button clicks go to the view's command handlers and
// on along its frame's route.
class FormView : public View {
 public:
  explicit FormView(const ResourceName& name, QWidget* parent = nullptr);
  bool valid() const { return valid_; }
  QWidget* Item(std::uint16_t id) const { return controls_.Item(id); }
  template <typename T>
  T* ItemAs(std::uint16_t id) const {
    return dynamic_cast<T*>(Item(id));
  }
  bool SubclassItem(std::uint16_t id, QWidget* replacement) {
    return controls_.Subclass(id, replacement);
  }
  // Handed the id of a clicked button that the view itself does not handle.
  std::function<void(std::uint16_t)> on_unhandled_click;

 private:
  ControlSet controls_;
  bool valid_ = false;
};

}  // namespace qv::gui
