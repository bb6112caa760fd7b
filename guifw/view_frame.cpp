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
  for (auto* child : view->findChildren<qv::gui::View*>(Qt::FindChildrenRecursively)) {
    child->OnInitialUpdate();
  }
}
