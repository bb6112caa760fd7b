// The Control Panel's report commands: Resource Summary (23943, and the
// main window's 23226), Device Summary (23942, 23227), Media Summary
// (23944, 23228: with or without the sessions, as the operator answers) and
// Configuration Summary (23945, 23229). Each report is made with the
// profile's print font and the current installation's session, then
// printed (a printer of the print service, or a PDF file) with the session
// active; "Do you want to preview the report?" Cancel prints nothing.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "console/console_reports.h"
#include "platform/gui/command_target.h"

namespace qv::console {

// The report of a command for an installation (null for another command);
// sessions: the Media Summary's choice.
std::unique_ptr<ZQReport> MakeSummaryReport(std::uint16_t command, const std::string& font,
                                            const ReportInstallation& inst, bool sessions);
// Gives a target the four report commands it carries (the Reports page's
// buttons, the main window's menu items).
void AddReportCommands(qv::gui::CommandTarget& target);
// Runs one of them for the current installation.
void RunReportCommand(std::uint16_t command);

}  // namespace qv::console
