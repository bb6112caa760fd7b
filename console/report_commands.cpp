/*
 * Maps eight command ids onto four summary reports and runs the chosen one for the current control
 * panel. Both ids of a pair reach the same report, because building and running go through one
 * mapping from id to kind. A run needs a panel with a session, then builds the report, asks its
 * questions, and activates the session only around the print job.
 */
#include "console/report_commands.h"

#include "console/console_app.h"
#include "console/console_summaries.h"
#include "console/control_panel.h"
#include "guifw/print_job.h"
#include "jobnet/installation_session.h"
#include "platform/gui/resource_module.h"

namespace qv::console {

namespace {

enum Kind { kResources, kDevices, kMedia, kConfiguration, kNone };

Kind kind_of(std::uint16_t command) {
  switch (command) {
    case 23943:
    case 23226:
      return kResources;
    case 23942:
    case 23227:
      return kDevices;
    case 23944:
    case 23228:
      return kMedia;
    case 23945:
    case 23229:
      return kConfiguration;
    default:
      return kNone;
  }
}

std::string text(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

}  // namespace

std::unique_ptr<ZQReport> MakeSummaryReport(std::uint16_t command, const std::string& font,
                                            const ReportInstallation& inst, bool sessions) {
  switch (kind_of(command)) {
    case kResources:
      return std::make_unique<ZQProtectedResourcesReport>(font, inst);
    case kDevices:
      return std::make_unique<ZQDeviceSummaryReport>(font, inst);
    case kMedia:
      return std::make_unique<ZQMediaSummaryReport>(font, inst, sessions);
    case kConfiguration:
      return std::make_unique<ZQSystemConfigReport>(font, inst);
    case kNone:
      break;
  }
  return nullptr;
}

void AddReportCommands(qv::gui::CommandTarget& target) {
  for (std::uint16_t id : {23943, 23942, 23944, 23945, 23226, 23227, 23228, 23229}) {
    // Each handler captures its own copy of the id, which stays valid after the loop has ended.
    const std::uint16_t c = id;
    target.OnCommand(c, [c] { RunReportCommand(c); });
  }
}

void RunReportCommand(std::uint16_t command) {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  ZQConsStupidDocument* panel = app ? app->FindCurrentControlPanel() : nullptr;
  ZQInstallationSession* session = panel ? panel->GetSession() : nullptr;
  // Without a session, or for an id outside the four kinds, nothing is asked or printed. Beyond
  // this point app is not null, since the session was reached through it.
  if (!session || kind_of(command) == kNone) return;
  QWidget* parent = app->main_frame();
  bool sessions = false;
  // Only the answer 6 includes the sessions; the other reports skip this question.
  if (kind_of(command) == kMedia)
    sessions = qv::gui::MessageBox(parent, text(23551), "", 4 | 0x20) == 6;
  static std::unique_ptr<ZQReport> kept;  // the page keeps its last report
  kept = MakeSummaryReport(command, app->GetProfile() ? app->GetProfile()->GetPrintFont() : "",
                           ReportInstallation(session), sessions);
  if (qv::gui::MessageBox(parent, text(23552), "", 3 | 0x20) == 2) return;
  // Preview and print both go through the print dialog (a PDF file where no
  // printer is set up).
  ERRREC* chain = session->MakeCurrent(0, 0);
  // The session is released only if it was activated, and a release error is appended to the job's
  // chain so that neither is lost.
  if (!chain) {
    ZQPrintJob job(kept.get(), parent);
    chain = job.Run();
    EH_Append(&chain, session->ReleaseCurrent());
  }
  app->ReportError(chain);
}

}  // namespace qv::console
