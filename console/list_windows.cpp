/*
 * Finds or creates the window for an installation and keeps the list of those that are open.
 * Documents enter and leave the list through RegisterWindow and UnregisterWindow, and an open
 * request searches it by document class and installation number before it makes a window from a
 * template. RegisterListWindows has to run first, since it sets the templates; without them a
 * request for a new window does nothing. Closing and idle stepping walk a copy of the same list.
 */
#include "console/list_windows.h"

#include <algorithm>
#include <vector>

#include "console/console_app.h"
#include "console/last_job_window.h"
#include "console/list_window_support.h"
#include "console/message_window.h"
#include "console/queue_window.h"
#include "guifw/trace_log.h"

namespace qv::console {

namespace {

// The pointers are not owned. A document must take itself out when it is destroyed, or find would
// cast a dangling pointer.
std::vector<ZQInstallationDocument*>& windows() {
  static std::vector<ZQInstallationDocument*> open;
  return open;
}

struct Templates {
  gui::DocTemplate* messages = nullptr;
  gui::DocTemplate* queue = nullptr;
  gui::DocTemplate* last = nullptr;
};
Templates& templates() {
  static Templates t;
  return t;
}

template <typename Doc>
Doc* find(int installation) {
  for (ZQInstallationDocument* d : windows())
    if (auto* doc = dynamic_cast<Doc*>(d); doc && doc->GetInstallationNumber() == installation)
      return doc;
  return nullptr;
}

// A new window's document from its template, or null.
template <typename Doc>
Doc* open_new(gui::DocTemplate* tmpl) {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  if (!app || !app->main_frame() || !tmpl) return nullptr;
  gui::ChildFrame* frame = tmpl->OpenNew(*app->main_frame());
  auto* doc = frame ? dynamic_cast<Doc*>(frame->document()) : nullptr;
  // A frame whose document is not of the expected class is closed again, so that no empty window
  // stays behind.
  if (frame && !doc) frame->close();
  return doc;
}

}  // namespace

void RegisterWindow(ZQInstallationDocument* document) { windows().push_back(document); }

void UnregisterWindow(ZQInstallationDocument* document) { std::erase(windows(), document); }

void OpenSystemMessages(int installation, std::uint32_t job) {
  if (auto* open = find<ZQConsErrorDocument>(installation)) {
    // The filter has to be set before the views reload, because the reload lists by it.
    open->SetJobFilter(job);
    for (gui::View* v : open->views())
      if (auto* view = dynamic_cast<ZQConsErrorView*>(v)) view->Reload();
    BringForward(open);
    return;
  }
  auto* doc = open_new<ZQConsErrorDocument>(templates().messages);
  if (!doc) return;
  ERRREC* chain = doc->OpenMessages(static_cast<std::uint16_t>(installation), job);
  XJtrace_Write("system messages: installation " + std::to_string(installation) + " job " +
                std::to_string(job) + (chain ? " failed" : " open"));
  // ReportError accepts null, so success takes the same path as failure.
  ReportError(chain);
}

void OpenJobQueue(int installation) {
  if (auto* open = find<ZQConsQueueDocument>(installation)) {
    BringForward(open);
    return;
  }
  if (auto* doc = open_new<ZQConsQueueDocument>(templates().queue))
    ReportError(doc->OpenQueue(static_cast<std::uint16_t>(installation)));
}

void OpenLastJob(int installation) {
  if (auto* open = find<ZQWhatLastDocument>(installation)) {
    BringForward(open);
    return;
  }
  if (auto* doc = open_new<ZQWhatLastDocument>(templates().last))
    ReportError(doc->OpenLastJob(static_cast<std::uint16_t>(installation)));
}

void CloseListWindows() {
  // The loop runs over a copy: closing a frame can destroy its document, which then erases itself
  // from windows() and would invalidate the iterators of a loop over the list itself.
  for (ZQInstallationDocument* d : std::vector<ZQInstallationDocument*>(windows()))
    if (gui::ChildFrame* frame = d->Frame()) frame->close();
}

bool StepListWindows() {
  bool more = false;
  for (ZQInstallationDocument* d : std::vector<ZQInstallationDocument*>(windows()))
    if (auto* queue = dynamic_cast<ZQConsQueueDocument*>(d)) more = queue->IdleStep() || more;
  return more;
}

void RegisterListWindows(ZQConsoleApp& app) {
  auto add = [&app](std::unique_ptr<gui::DocTemplate> t) {
    // The plain pointer is taken before the move hands the template to the program. templates()
    // only borrows it, so it is valid no longer than the program keeps the template.
    gui::DocTemplate* p = t.get();
    app.AddDocTemplate(std::move(t));
    return p;
  };
  templates().messages = add(ZQMakeSystemMessagesTemplate());
  templates().queue = add(ZQMakeJobQueueTemplate());
  templates().last = add(ZQMakeLastJobTemplate());
  ZQConsoleApp::SetWindowOpener("System Messages",
                                [](int installation) { OpenSystemMessages(installation, 0); });
  ZQConsoleApp::SetWindowOpener("Job Queue", [](int installation) { OpenJobQueue(installation); });
  ZQConsoleApp::SetWindowOpener("Last Automatic Job",
                                [](int installation) { OpenLastJob(installation); });
  // The return value tells the idle loop whether any queue has more to do.
  ZQConsoleApp::AddIdleStep([] { return StepListWindows(); });
}

}  // namespace qv::console
