/*
 * Gives each MDI child a starting place from the application's frame registry and collects the
 * values to store there again. The first show event asks the registry for a placement, using the
 * frame's C++ type, whether such a frame is already open, and the number of open documents. For
 * saving, GetPlacementEx measures the frame and up to two panes, which FindOpenWindow locates
 * through class test functions. The frame also remembers which inner view is active.
 */
#include "guifw/mdi_child.h"

#include <QMdiArea>
#include <set>

#include "guifw/win_app.h"

int FindOpenWindow(ZQWidgetClass cls, QWidget* start, QWidget** found) {
  if (!cls || !start) return 0;
  // findChildren searches all levels below start; start itself is not tested, and *found is left
  // alone when nothing matches.
  for (QWidget* w : start->findChildren<QWidget*>()) {
    if (cls(w)) {
      if (found) *found = w;
      return 1;
    }
  }
  return 0;
}

ZQPersMDIChildWnd::ZQPersMDIChildWnd(qv::gui::DocTemplate* tmpl,
                                     std::unique_ptr<qv::gui::Document> doc, qv::gui::View* view,
                                     ZQWidgetClass first_pane, bool first_uses_height,
                                     ZQWidgetClass second_pane, bool second_uses_height)
    : ChildFrame(tmpl, std::move(doc), view),
      first_pane_(first_pane),
      second_pane_(second_pane),
      first_uses_height_(first_uses_height),
      second_uses_height_(second_uses_height) {}

// Runs from showEvent, not the constructor, where typeid(*this) would not yet name the derived
// class.
void ZQPersMDIChildWnd::PreCreateWindow() {
  ZQWinApp* app = ZQWinApp::Current();
  ZQFrameRegistry* registry = app ? app->GetFrameRegistry() : nullptr;
  QMdiArea* area = mdiArea();
  if (!registry || !area) return;
  bool open_already = false;
  // A set, so that several windows on one document count once: three frames over two documents
  // give 2.
  std::set<const qv::gui::Document*> documents;
  for (QMdiSubWindow* w : area->subWindowList()) {
    if (auto* child = dynamic_cast<qv::gui::ChildFrame*>(w); child && child->document())
      documents.insert(child->document());
    if (w != this && typeid(*w) == typeid(*this)) open_already = true;
  }
  create_ =
      registry->GetCreatePlacement(FrameClass(), open_already, static_cast<int>(documents.size()));
  // The rectangle goes first, so a maximized child has a normal size to return to.
  if (create_.rect) setGeometry(create_.x, create_.y, create_.cx, create_.cy);
  if (create_.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void ZQPersMDIChildWnd::SetActiveView(qv::gui::View* view, bool notify) {
  active_ = view;
  if (notify && view) view->setFocus();
}

qv::gui::View* ZQPersMDIChildWnd::ActiveView() const {
  // active_ turns null when its view is destroyed, and the base class's answer is used again.
  return active_ ? active_.data() : ChildFrame::ActiveView();
}

void ZQPersMDIChildWnd::RecalcLayout() {
  if (QWidget* w = widget()) w->updateGeometry();
  update();
}

void ZQPersMDIChildWnd::showEvent(QShowEvent* event) {
  // Only the first show places the window; hiding and showing it again keeps the position the user
  // gave it.
  if (!placed_) {
    placed_ = true;
    PreCreateWindow();
  }
  ChildFrame::showEvent(event);
}

// The extras are written only when their pane is found, so the caller must set them beforehand, as
// ZQSaveChildPlacement does with 0.
void ZQPersMDIChildWnd::GetPlacementEx(ZQPlacement* placement, int* extra1, int* extra2) {
  QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  if (!r.isValid()) r = geometry();
  placement->top = r.top();
  placement->left = r.left();
  placement->bottom = r.top() + r.height();
  placement->right = r.left() + r.width();
  placement->maximized = isMaximized();
  QWidget* pane = nullptr;
  if (extra1 && first_pane_ && FindOpenWindow(first_pane_, this, &pane))
    *extra1 = first_uses_height_ ? pane->height() : pane->width();
  pane = nullptr;
  if (extra2 && second_pane_ && FindOpenWindow(second_pane_, this, &pane))
    *extra2 = second_uses_height_ ? pane->height() : pane->width();
}

// The child must not be in destruction yet, since its key comes from its dynamic type.
int ZQSaveChildPlacement(ZQFrameRegistry* registry, ZQPersMDIChildWnd* child) {
  if (!registry || !child) return 0;
  ZQPlacement placement;
  int extra1 = 0, extra2 = 0;
  child->GetPlacementEx(&placement, &extra1, &extra2);
  return registry->SavePlacement(child->FrameClass(), placement, extra1, extra2);
}
