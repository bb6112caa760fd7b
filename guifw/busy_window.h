// The busy window: while a long operation runs, all mouse and keyboard input
// of the program goes to a tiny window of its own that ignores it, and the
// cursor is the wait cursor.
//
// Begin turns the application's wait cursor on and, when the window does not
// exist yet, makes it a visible 2 x 2 child at the top-left corner of the
// main frame; it is raised above its siblings, takes the keyboard focus and
// captures the mouse. Keys (with the frame's shortcuts) and clicks are
// swallowed. End releases the capture, destroys the window, gives the
// keyboard focus back to the widget that had it at Begin (when it still
// exists: the active window's keys work again at once) and turns the wait
// cursor off; it may be called without Begin.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class ZQBusyWindow {
 public:
  ZQBusyWindow() = default;
  ~ZQBusyWindow();
  ZQBusyWindow(const ZQBusyWindow&) = delete;
  ZQBusyWindow& operator=(const ZQBusyWindow&) = delete;

  void Begin();
  void End();
  // The blocking window while it exists.
  QWidget* Window() const { return window_; }

 private:
  QPointer<QWidget> window_;  // a child of the main frame; goes with it
  QPointer<QWidget> focus_;   // had the focus before Begin
};
