/*
 * Shows a short message in a small modeless box centred over its parent's window; the text may be
 * set before or after showing, because it is stored and copied to the label only while the box is
 * shown.
 */
#include "console/wait_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "platform/gui/resource_module.h"

namespace {
constexpr std::uint16_t kMessageControl = 100;
}

PleaseWaitDialog::PleaseWaitDialog(bool capture, QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName("PLEASE_WAIT"), parent), capture_(capture) {}

void PleaseWaitDialog::SetMessage(const std::string& text) {
  message_ = text;
  UpdateText();
}

void PleaseWaitDialog::SetMessage(std::uint16_t string_id) {
  SetMessage(qv::gui::LoadStringResource(string_id).value_or(""));
}

bool PleaseWaitDialog::Show(QWidget* parent) {
  // Set before Create, because UpdateText, which OnInitDialog calls, does nothing while this is
  // false; a failed Create takes it back.
  shown_ = true;
  // Passing the window flags keeps the box a window of its own, since setParent without them makes
  // it a child widget.
  if (parent != nullptr && parent != parentWidget()) setParent(parent, windowFlags());
  if (!Create()) {
    shown_ = false;
    return false;
  }
  if (capture_) grabMouse();
  return true;
}

bool PleaseWaitDialog::OnInitDialog() {
  adjustSize();
  QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  QRect area =
      over ? over->geometry()
           : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                               : QRect(0, 0, 640, 480));
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  UpdateText();
  return true;
}

void PleaseWaitDialog::UpdateText() {
  if (!shown_) return;
  if (auto* label = qobject_cast<QLabel*>(Item(kMessageControl)))
    label->setText(QString::fromStdString(message_));
}

void PleaseWaitDialog::Close() {
  if (!shown_) return;
  shown_ = false;
  if (capture_) releaseMouse();
  hide();
}
