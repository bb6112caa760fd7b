#include "console/planning_commands.h"

#include <algorithm>
#include <vector>

#include "console/console_app.h"
#include "console/planner_windows.h"
#include "jobnet/installation_manager.h"

namespace qv::console {

namespace {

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
constexpr Command kCommands[] = {
    {23210, kWhatNextTemplate},      {23936, kWhatNextTemplate},  {23223, kWhatNextTemplate},
    {23213, kVaultListTemplate},     {23939, kVaultListTemplate}, {23212, kNextRotationsTemplate},
    {23940, kNextRotationsTemplate},
};

}  // namespace

void AddPlanningTemplates(ZQConsoleApp& app) {
  for (auto& t : MakePlannerTemplates()) {
    templates().push_back(t.get());
    app.AddDocTemplate(std::move(t));
  }
}

void AddPlanningCommands(qv::gui::CommandTarget& target) {
  for (const Command& c : kCommands) {
    const std::uint16_t t = c.template_id;
    target.OnCommand(c.id, [t] { open_current(t); });
  }
}

bool RunPlanningCommand(std::uint16_t id) {
  for (const Command& c : kCommands) {
    if (c.id == id) {
      open_current(c.template_id);
      return true;
    }
  }
  return false;
}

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
    default:
      break;
  }
  app->EndWaitCursor();
  if (chain) {
    app->ReportError(chain);
    return nullptr;
  }
  return dynamic_cast<ZQPlannerDocument*>(frame->document());
}

void ClosePlannerWindows() {
  for (std::uint16_t id : {kWhatNextTemplate, kNextRotationsTemplate, kVaultListTemplate})
    for (ZQPlannerDocument* doc : open_documents(id))
      if (qv::gui::ChildFrame* frame = doc->Frame()) frame->close();
}

}  // namespace qv::console
