// The timed dialog: a modeless dialog that goes away by itself after a
// number of seconds, or at the first key or mouse-button press on it (the
// press is consumed and reaches no window). The start-up splash is one,
// on template 17998 for 10 seconds.
//
// It is created and shown at construction, centred over its parent (or the
// screen). Its picture, the bitmap of the picture id when the resources hold
// one, is drawn in a 48 x 48 square at control 123's place, else at (7, 10),
// with RGB(128, 128, 0) transparent over the button-face colour.
// Dismiss (only while the timer runs) stops the timer, closes the window and
// gives the keyboard focus to the application's main window.
//
// Threads: the user-interface thread only.
#pragma once

#include <QRect>

#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"

inline constexpr std::uint16_t ZQ_SPLASH_TEMPLATE = 17998;
inline constexpr int ZQ_SPLASH_SECONDS = 10;
inline constexpr std::uint16_t ZQ_TIMED_PICTURE_CONTROL = 123;

// Moves a window to the middle of its parent's window (or of the screen),
// kept on the screen.
void ZQ_CentreOnParent(QWidget& window);

class ZQTimedDialog : public qv::gui::Dialog, public qv::gui::TimerHost {
 public:
  ZQTimedDialog(const qv::gui::ResourceName& name, QWidget* parent, std::uint16_t picture_id,
                int seconds);
  ~ZQTimedDialog() override;

  void Dismiss();
  // Processes messages until the dialog is dismissed.
  void WaitUntilDismissed();
  // 0 once dismissed.
  int TimerId() const { return timer_id_; }
  const QRect& PictureRect() const { return picture_; }

 protected:
  bool OnInitDialog() override;
  void OnTimer(std::uint16_t id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int timer_id_ = 0;
  std::uint16_t picture_id_;
  QRect picture_;
};
