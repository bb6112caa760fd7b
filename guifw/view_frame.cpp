#include "guifw/view_frame.h"

ZQViewFrame* ZQ_FindParentFrame(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* frame = dynamic_cast<ZQViewFrame*>(w)) return frame;
  }
  return nullptr;
}

void ZQ_SendInitialUpdate(qv::gui::View* view) {
  if (!view) return;
  view->OnInitialUpdate();
  // Views carry no meta-object of their own: the widgets below are tested
  // one by one (a form's labels and buttons are no views).
  for (QWidget* widget : view->findChildren<QWidget*>(Qt::FindChildrenRecursively)) {
    if (auto* child = dynamic_cast<qv::gui::View*>(widget)) child->OnInitialUpdate();
  }
}
