/*
 * Gives the console's forms their shared behaviour on top of the form, frame and program objects.
 * The functions keep no state of their own: each finds the program through ZQConsoleApp::Current()
 * when it needs it and copes with there being none. Some are called while a view sets itself up
 * (buttons, heading, frame size), the others while the window is in use (title, errors, message
 * boxes, focus).
 */
#include "console/list_window_support.h"

#include <QApplication>
#include <QListView>
#include <QMdiSubWindow>
#include <QPointer>

#include "console/console_app.h"
#include "console/control_panel.h"
#include "foundation/error_record.h"
#include "guifw/tabbed_static.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "platform/gui/dialog.h"
#include "platform/gui/resource_module.h"

namespace qv::console {

std::string LoadText(std::uint16_t id) { return gui::LoadStringResource(id).value_or(""); }

void RouteFormButtons(gui::FormView* view, std::uint16_t close_id) {
  // The close is queued because closing the frame inside the click handler could destroy the
  // button that is still being handled. The frame is also the context object, so the call is
  // dropped if the frame has gone by then.
  view->OnCommand(close_id, [view] {
    auto* doc = dynamic_cast<ZQInstallationDocument*>(view->document());
    if (gui::ChildFrame* frame = doc ? doc->Frame() : nullptr)
      QMetaObject::invokeMethod(
          frame, [frame] { frame->close(); }, Qt::QueuedConnection);
  });
  view->on_unhandled_click = [](std::uint16_t id) {
    if (ZQConsoleApp* a = ZQConsoleApp::Current(); a && a->main_frame())
      a->main_frame()->SendCommand(id);
  };
}

void FitFrameToForm(gui::FormView* view) {
  if (auto* frame = dynamic_cast<QMdiSubWindow*>(view->parentWidget())) {
    frame->adjustSize();
    // The larger of hint and current size wins in each direction: a hint of 300 x 200 on a frame
    // of 280 x 220 fixes it at 300 x 220.
    frame->setFixedSize(frame->sizeHint().expandedTo(frame->size()));
  }
}

void SetInstallationTitle(ZQInstallationDocument* document, std::uint16_t title_id,
                          std::uint16_t installation) {
  // The zeroed buffer leaves the title string alone in the caption when there is no manager or the
  // lookup fails without writing a name; that error is dropped.
  char name[128] = {};
  ZQConsoleApp* a = ZQConsoleApp::Current();
  if (a && a->GetInstallationManager())
    EH_Delete(a->GetInstallationManager()->GetInstallationName(installation, name));
  document->SetTitle(LoadText(title_id) + name);
  if (gui::ChildFrame* frame = document->Frame())
    frame->setWindowTitle(QString::fromStdString(document->title()));
}

ZQTabbedStatic* MakeHeading(gui::FormView* view, std::uint16_t control, int indent,
                            const std::vector<int>& stops, std::uint16_t text_id) {
  auto* heading = new ZQTabbedStatic(indent, view);
  view->SubclassItem(control, heading);
  // SetTabStops takes 16-bit stops, so the values given must fit that range.
  std::vector<std::int16_t> values(stops.begin(), stops.end());
  heading->SetTabStops(static_cast<int>(values.size()), values.data());
  heading->setText(QString::fromStdString(LoadText(text_id)));
  return heading;
}

void ReportError(ERRREC* chain) {
  if (!chain) return;
  if (ZQConsoleApp* a = ZQConsoleApp::Current())
    a->ReportError(chain);
  else
    EH_Delete(chain);
}

int AskOperator(const std::string& text, unsigned flags) {
  ZQConsoleApp* a = ZQConsoleApp::Current();
  // The box runs its own event loop, in which the focused widget may be destroyed; the QPointer
  // then turns null and no focus is set.
  QPointer<QWidget> focus = QApplication::focusWidget();
  const int answer = qv::gui::MessageBox(a ? a->main_frame() : nullptr, text, "", flags);
  if (focus && QApplication::focusWidget() != focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  return answer;
}

void TellOperator(const std::string& text) {
  XJtrace_Write("message: " + text);
  AskOperator(text, 0x30);
}

QWidget* FirstControl(QWidget* form) {
  // The focus chain is a ring through the whole window. The walk therefore ends when it is back at
  // the form, and widgets outside the form are skipped.
  for (QWidget* w = form->nextInFocusChain(); w && w != form; w = w->nextInFocusChain())
    if (form->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
        w->isVisibleTo(form))
      return w;
  return nullptr;
}

void BringForward(ZQInstallationDocument* document) {
  document->BringViewToTop();
  qv::gui::ChildFrame* frame = document->Frame();
  if (!frame || !frame->widget()) return;
  // A focus already inside the frame stays where the operator left it.
  if (QWidget* focus = QApplication::focusWidget(); focus && frame->isAncestorOf(focus)) return;
  QWidget* view = frame->widget();
  QWidget* first = FirstControl(view);
  (first ? first : view)->setFocus(Qt::ActiveWindowFocusReason);
}

int SelectedLine(const QListView* list) {
  if (!list || !list->currentIndex().isValid()) return -1;
  return list->currentIndex().row();
}

}  // namespace qv::console
