/*
 * Draws a picture in place of a timed dialog's own content, and opens such a window from the About
 * dialog. A mouse press there passes through OnLeftClick first and then goes on to the base
 * dialog, whether or not the picture was shown.
 */
#include "console/about_box.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/gui/dialog_font.h"

OpeningScreenWindow::OpeningScreenWindow(std::uint16_t template_id, QWidget* parent,
                                         std::uint16_t bitmap_id, int seconds)
    : ZQTimedDialog(qv::gui::ResourceName(template_id), parent, 0, seconds) {
  picture_ =
      qv::gui::LoadPixmapResource(qv::gui::ResourceKind::Bitmap, qv::gui::ResourceName(bitmap_id));
  loaded_ = !picture_.isNull();
  if (loaded_) {
    setFixedSize(picture_.width(), picture_.height());
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
}

void OpeningScreenWindow::paintEvent(QPaintEvent* event) {
  if (!loaded_) {
    ZQTimedDialog::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.drawPixmap(0, 0, picture_);
}

ZQConsoleAboutDialog::ZQConsoleAboutDialog(QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName(kTemplate), parent) {}

bool ZQConsoleAboutDialog::OnLeftClick(const QPoint& point, Qt::KeyboardModifiers modifiers) {
  // Both bits must remain after masking: Shift alone fails, while an additional Alt makes no
  // difference.
  if ((modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) !=
      (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  QWidget* icon = Item(kIcon);
  if (!icon || !icon->geometry().contains(point)) return false;
  // The window is a local object, so it must be dismissed before this method returns.
  OpeningScreenWindow picture(23822, nullptr, 23108, 25);
  picture.show();
  // Paints at once instead of waiting for the event loop.
  picture.repaint();
  picture.WaitUntilDismissed();
  return true;
}

void ZQConsoleAboutDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    OnLeftClick(event->position().toPoint(), event->modifiers());
  qv::gui::Dialog::mousePressEvent(event);
}
