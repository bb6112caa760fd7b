/*
 * Shows a dialog that waits for a timer or for the first key, left or right button press inside
 * it. The constructor installs an application-wide event filter and starts timer 1, and both
 * routes end in Dismiss. timer_id_ is the shared flag: while it is nonzero the dialog is waiting,
 * and clearing it also ends the loop in WaitUntilDismissed.
 */
#include "guifw/timed_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "guifw/image_strip.h"
#include "platform/gui/dialog_units.h"

namespace {

qv::gui::PixelRect ToPixels(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

ZQTimedDialog::ZQTimedDialog(const qv::gui::ResourceName& name, QWidget* parent,
                             std::uint16_t picture_id, int seconds)
    : qv::gui::Dialog(name, parent), picture_id_(picture_id) {
  // After a failed creation timer_id_ stays 0, so Dismiss does nothing and WaitUntilDismissed
  // returns at once.
  if (!Create()) return;
  // Presses on child controls go to those controls, so the filter sits on the application and
  // eventFilter picks out the ones that belong here.
  qApp->installEventFilter(this);
  timer_id_ = 1;
  SetTimer(1, seconds > 0 ? seconds * 1000 : 0);
}

ZQTimedDialog::~ZQTimedDialog() {
  qApp->removeEventFilter(this);
  if (timer_id_) KillTimer(1);
}

void ZQ_CentreOnParent(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  QWidget* parent = window.parentWidget();
  const QRect owner = parent ? parent->window()->geometry() : area;
  const qv::gui::PixelRect at =
      qv::gui::CentreOver(window.width(), window.height(), ToPixels(owner), ToPixels(area));
  window.move(at.x, at.y);
}

bool ZQTimedDialog::OnInitDialog() {
  ZQ_CentreOnParent(*this);
  QPoint corner(7, 10);
  if (QWidget* control = Item(ZQ_TIMED_PICTURE_CONTROL)) corner = control->pos();
  picture_ = QRect(corner, QSize(48, 48));
  return qv::gui::Dialog::OnInitDialog();
}

void ZQTimedDialog::paintEvent(QPaintEvent* event) {
  qv::gui::Dialog::paintEvent(event);
  ZQImageStrip picture;
  // Without the bitmap the dialog keeps its ordinary painting.
  if (!picture.Load(picture_id_)) return;
  QPainter p(this);
  picture.SetTransparentColor(QColor(128, 128, 0));
  picture.SetBackgroundColor(palette().color(QPalette::Button));
  if (!picture.Begin(&p, ZQ_STRIP_COMPOSED)) return;
  picture.Draw(picture_, 0, 1);
  picture.End();
}

bool ZQTimedDialog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // Presses for other windows pass through untouched, as does everything after the dismissal.
  if (!timer_id_ || !widget || (widget != this && !isAncestorOf(widget))) return false;
  if (event->type() != QEvent::KeyPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
  }
  Dismiss();
  return true;
}

void ZQTimedDialog::OnTimer(std::uint16_t id) {
  if (id == 1) Dismiss();
}

void ZQTimedDialog::Dismiss() {
  if (!timer_id_) return;
  KillTimer(1);
  // Cleared before the window is hidden and the focus moves, so a Dismiss reached from those calls
  // returns at its first line.
  timer_id_ = 0;
  hide();
  qv::gui::Application* app = qv::gui::Application::Current();
  if (app && app->main_frame()) {
    app->main_frame()->activateWindow();
    app->main_frame()->setFocus();
  }
}

void ZQTimedDialog::WaitUntilDismissed() {
  QEventLoop loop;
  while (timer_id_) loop.processEvents(QEventLoop::WaitForMoreEvents);
}
