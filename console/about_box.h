// The console's opening screen and About box. OpeningScreenWindow is a
// timed dialog that shows one picture of the resources unscaled, the window
// sized to it (the template's size when the picture is missing): 10 seconds
// at start-up, 25 seconds for the About box's hidden picture.
// ZQConsoleAboutDialog (template 23821) shows that hidden picture when its
// icon (23983) is clicked with Shift and Control held.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPixmap>

#include "guifw/timed_dialog.h"
#include "platform/gui/dialog.h"

class OpeningScreenWindow : public ZQTimedDialog {
 public:
  OpeningScreenWindow(std::uint16_t template_id, QWidget* parent, std::uint16_t bitmap_id,
                      int seconds);
  bool PictureLoaded() const { return loaded_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  bool loaded_ = false;
};

class ZQConsoleAboutDialog : public qv::gui::Dialog {
 public:
  static constexpr std::uint16_t kTemplate = 23821, kIcon = 23983;
  explicit ZQConsoleAboutDialog(QWidget* parent);
  // What a left click at a point of the dialog does: true when it opened
  // the hidden picture (Shift and Control held, the point on the icon).
  bool OnLeftClick(const QPoint& point, Qt::KeyboardModifiers modifiers);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
