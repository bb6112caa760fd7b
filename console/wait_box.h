// The console's "Please Wait" box: a small modeless box shown while the
// console does something that takes a moment without a progress display
// (opening an attached file in the text file viewer). Construct, SetMessage,
// Show, do the work (letting waiting events through so the box is painted),
// Close.
//
// The box shows only the message set for it: without one its text is empty,
// not the template's. Esc does not close it.
//
// Thread rules: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"

class PleaseWaitDialog : public qv::gui::Dialog {
 public:
  // `capture`: take the mouse while shown.
  explicit PleaseWaitDialog(bool capture, QWidget* parent = nullptr);

  void SetMessage(const std::string& text);
  void SetMessage(std::uint16_t string_id);
  // Opens the box modeless over `parent` (none: the desktop); false when the
  // template cannot be built.
  bool Show(QWidget* parent);
  void Close();

  bool shown() const { return shown_; }
  const std::string& message() const { return message_; }

 protected:
  bool OnInitDialog() override;
  void OnCancel() override {}
  virtual void UpdateText();

 private:
  bool shown_ = false;
  bool capture_;
  std::string message_;
};
