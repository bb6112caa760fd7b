/*
 * Gives a small Blocker child of the main frame the focus and both input grabs, so that input ends
 * in its event(). Begin creates the window once and renews the grabs when called again; End undoes
 * this and puts the remembered focus back. Both pointers are QPointers, so a widget deleted
 * elsewhere simply reads as null.
 */
#include "guifw/busy_window.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

#include "platform/gui/frame_window.h"

namespace {

// Takes every input event and does nothing with it.
class Blocker : public QWidget {
 public:
  explicit Blocker(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::WaitCursor);
  }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:  // the frame's shortcuts do not fire
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        event->accept();
        return true;
      default:
        return QWidget::event(event);
    }
  }
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

ZQBusyWindow::~ZQBusyWindow() {
  if (window_) End();
}

void ZQBusyWindow::Begin() {
  qv::gui::Application* app = qv::gui::Application::Current();
  if (app) app->BeginWaitCursor();
  if (!window_) {
    QWidget* frame = app ? app->main_frame() : nullptr;
    if (!frame) return;
    // Read before the Blocker takes the focus, and only on creation; a repeated Begin would
    // otherwise remember the Blocker itself.
    focus_ = QApplication::focusWidget();
    window_ = new Blocker(frame);
    window_->setGeometry(0, 0, 2, 2);
    window_->show();
  }
  window_->raise();
  window_->setFocus();
  window_->grabMouse();
  window_->grabKeyboard();
}

void ZQBusyWindow::End() {
  // Works on whichever widget holds the mouse, even when window_ is null.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  if (window_) {
    window_->releaseKeyboard();
    // The QPointer turns null here, so the next Begin builds a new window.
    delete window_.data();
    if (focus_) focus_->setFocus(Qt::OtherFocusReason);
    focus_.clear();
  }
  if (qv::gui::Application* app = qv::gui::Application::Current()) app->EndWaitCursor();
}
