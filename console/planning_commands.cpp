/*
 * Turns command ids into planning windows. A table maps each command to a template id; a window
 * already open for the installation is raised, otherwise the template makes a new frame and its
 * document opens the installation. AddPlanningTemplates must run first, because templates are
 * looked up in a static list that it fills. One search over the main window's children serves the
 * opening, the idle steps and the closing. The Automatic command stands apart and works on the
 * session of the current Control Panel.
 */
#include "console/planning_commands.h"

#include <algorithm>
#include <vector>

#include "console/automatic_command.h"
#include "console/console_app.h"
#include "console/planner_windows.h"
#include "console/resource_monitor_window.h"
#include "console/verify_window.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "platform/gui/resource_module.h"

namespace qv::console {

namespace {

// These pointers own nothing: the templates belong to the application once they are added, and the
// list is usable as long as it keeps them.
std::vector<qv::gui::DocTemplate*>& templates() {
  static std::vector<qv::gui::DocTemplate*> list;
  return list;
}

qv::gui::DocTemplate* find_template(std::uint16_t id) {
  for (qv::gui::DocTemplate* t : templates())
    if (t->resource_id() == id) return t;
  return nullptr;
}

// The open planner documents of a template.
std::vector<ZQPlannerDocument*> open_documents(std::uint16_t template_id) {
  // The documents are gathered first, so callers can close windows while they walk the result.
  std::vector<ZQPlannerDocument*> out;
  ZQConsoleApp* app = ZQConsoleApp::Current();
  if (!app || !app->main_frame()) return out;
  for (QMdiSubWindow* w : app->main_frame()->mdi()->subWindowList()) {
    auto* frame = dynamic_cast<qv::gui::ChildFrame*>(w);
    auto* doc = frame ? dynamic_cast<ZQPlannerDocument*>(frame->document()) : nullptr;
    if (doc && frame->doc_template() && frame->doc_template()->resource_id() == template_id)
      out.push_back(doc);
  }
  return out;
}

template <typename Doc>
ERRREC* open_as(qv::gui::Document* doc, std::uint16_t n) {
  // The concrete type is needed to reach its Open, which ZQPlannerDocument does not declare. A
  // failed cast gives null, the same as a successful open.
  auto* d = dynamic_cast<Doc*>(doc);
  return d ? d->Open(n) : nullptr;
}

void open_current(std::uint16_t template_id) {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  if (app && app->GetInstallationManager())
    OpenPlannerWindow(template_id, app->GetInstallationManager()->CurrentInstallation());
}

struct Command {
  std::uint16_t id;
  std::uint16_t template_id;
};
// Several commands can lead to one window: 23210, 23936 and 23223 all open kWhatNextTemplate.
// AddPlanningCommands and RunPlanningCommand both read this table, so a new command needs one
// entry here.
constexpr Command kCommands[] = {
    {23210, kWhatNextTemplate},        {23936, kWhatNextTemplate},
    {23223, kWhatNextTemplate},        {23213, kVaultListTemplate},
    {23939, kVaultListTemplate},       {23212, kNextRotationsTemplate},
    {23940, kNextRotationsTemplate},   {23232, kResourceMonitorTemplate},
    {23987, kResourceMonitorTemplate}, {23233, kResourceMonitorTemplate},
};

}  // namespace

void AddPlanningTemplates(ZQConsoleApp& app) {
  std::vector<std::unique_ptr<qv::gui::DocTemplate>> list = MakePlannerTemplates();
  list.push_back(MakeResourceMonitorTemplate());
  for (auto& t : list) {
    // The pointer is noted before the move below leaves t empty.
    templates().push_back(t.get());
    app.AddDocTemplate(std::move(t));
  }
  // Automatic is enabled exactly when the current installation has an open
  // Control Panel (the main window's own rule decides without a child).
  app.OnUpdate(23218, [](qv::gui::CommandState& s) {
    ZQConsoleApp* a = ZQConsoleApp::Current();
    s.Enable(a && a->FindCurrentControlPanel());
  });
  // Verify Installation Database is the application's; always enabled.
  app.OnCommand(23234, [] { RunVerifyCommand(); });
  app.OnUpdate(23234, [](qv::gui::CommandState& s) { s.Enable(true); });
}

void AddPlanningCommands(qv::gui::CommandTarget& target) {
  for (const Command& c : kCommands) {
    // Captured by value, as the handler runs after the loop has ended.
    const std::uint16_t t = c.template_id;
    target.OnCommand(c.id, [t] { open_current(t); });
  }
  // Automatic is the main window's.
  if (dynamic_cast<qv::gui::MainFrame*>(&target))
    target.OnCommand(23218, [] { RunAutomaticCommand(); });
}

// Without a Control Panel for the current installation, or without its session, nothing happens;
// the panel is also what enables the command.
void RunAutomaticCommand() {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  ZQConsStupidDocument* panel = app ? app->FindCurrentControlPanel() : nullptr;
  ZQInstallationSession* session = panel ? panel->GetSession() : nullptr;
  if (!session) return;
  auto text = [](std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); };
  AutomaticAsk ask;
  ask.question = text(23545);
  ask.resubmit = text(23546);
  ask.none = text(20592);
  ask.box = [app](const std::string& t, unsigned flags) {
    return qv::gui::MessageBox(app->main_frame(), t, "", flags);
  };
  // The callback owns the job it receives and frees it after the status window has been asked for.
  ERRREC* chain = SubmitAutomatic(session, ask, [app, session](QJOB* job) {
    app->OpenJobStatus(job, session, app->GetDatabasePool());
    JOBQ_FreeJob(job);
  });
  app->ReportError(chain);
}

// True says that the id belongs to the table, not that a window was opened: open_current reports
// nothing back.
bool RunPlanningCommand(std::uint16_t id) {
  for (const Command& c : kCommands) {
    if (c.id == id) {
      open_current(c.template_id);
      return true;
    }
  }
  return false;
}

// Null does not mean failure alone: it is also the result when an open window was brought to the
// front. Only a newly opened document is returned.
ZQPlannerDocument* OpenPlannerWindow(std::uint16_t template_id, int installation) {
  for (ZQPlannerDocument* doc : open_documents(template_id)) {
    if (doc->GetInstallationNumber() == installation) {
      doc->BringViewToTop();
      return nullptr;
    }
  }
  ZQConsoleApp* app = ZQConsoleApp::Current();
  qv::gui::DocTemplate* t = find_template(template_id);
  if (!app || !t || !app->main_frame()) return nullptr;
  qv::gui::ChildFrame* frame = t->OpenNew(*app->main_frame());
  if (!frame) return nullptr;
  frame->show();
  // Painted at once, because the open below runs on this same thread and the new form could not
  // draw itself until it ends.
  if (frame->view()) frame->view()->repaint();
  auto n = static_cast<std::uint16_t>(installation);
  ERRREC* chain = nullptr;
  app->BeginWaitCursor();
  switch (template_id) {
    case kWhatNextTemplate:
      chain = open_as<ZQWhatNextDocument>(frame->document(), n);
      break;
    case kNextRotationsTemplate:
      chain = open_as<ZQNextRotationsDocument>(frame->document(), n);
      break;
    case kVaultListTemplate:
      chain = open_as<ZQVaultListDocument>(frame->document(), n);
      break;
    case kResourceMonitorTemplate:
      if (auto* d = dynamic_cast<ZQConsHSMDocument*>(frame->document())) chain = d->OpenMonitor(n);
      break;
    default:
      break;
  }
  app->EndWaitCursor();
  // For the three planner documents fail() has already closed the frame when an error arrives, so
  // the frame is not used again on this path.
  if (chain) {
    app->ReportError(chain);
    return nullptr;
  }
  return dynamic_cast<ZQPlannerDocument*>(frame->document());
}

void StepPlanningWindows() {
  for (ZQPlannerDocument* doc : open_documents(kResourceMonitorTemplate))
    if (auto* d = dynamic_cast<ZQConsHSMDocument*>(doc)) d->IdleStep();
}

// A close is only a request: a planner frame whose document refuses stays open, and the loop goes
// on to the next one.
void ClosePlannerWindows() {
  for (std::uint16_t id :
       {kResourceMonitorTemplate, kWhatNextTemplate, kNextRotationsTemplate, kVaultListTemplate})
    for (ZQPlannerDocument* doc : open_documents(id))
      if (qv::gui::ChildFrame* frame = doc->Frame()) frame->close();
}

}  // namespace qv::console
