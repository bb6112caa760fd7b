// What the views that hold other views (the tab view, the multi view) need
// of the frame they sit in, and the class of a view they create on demand.
//
// ZQViewFrame: the frame's active view (the view commands go to first) and
// its layout. A view finds its frame as the nearest ancestor widget that is
// a ZQViewFrame; without one, nothing is asked of a frame.
//
// ZQViewClass: a named factory of views, the stand-in for a run-time class
// record; a factory that returns null is a class whose object cannot be
// made.
//
// Threads: the user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "platform/gui/frame_window.h"

class ZQViewFrame {
 public:
  virtual ~ZQViewFrame() = default;
  // notify: the old and the new view learn of the change.
  virtual void SetActiveView(qv::gui::View* view, bool notify) = 0;
  virtual qv::gui::View* GetActiveView() const = 0;
  virtual void RecalcLayout() = 0;
};

// The nearest ancestor of `widget` (not the widget itself) that is a frame.
ZQViewFrame* ZQ_FindParentFrame(const QWidget* widget);

struct ZQViewClass {
  std::string name;
  std::function<qv::gui::View*()> create;
};

// Sends the initial update to a view and then to every view among its
// descendants, parents before children.
void ZQ_SendInitialUpdate(qv::gui::View* view);
