// The console's commands that open its planning windows and print its
// reports: Status > Next Required Media (23210) and Off-Site Media Advisor
// (23213), Reports > Future Media Rotations (23212), the Control Panel's
// buttons of the same windows (23936, 23939, 23940) and the alert palette's
// media button (23223). Each acts on the current installation; at most one
// window of a kind is open per installation (opening it again brings it to
// the front).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/command_target.h"

class ZQConsoleApp;
class ZQPlannerDocument;

namespace qv::console {

// Adds the planner windows' templates to the application (its start-up).
void AddPlanningTemplates(ZQConsoleApp& app);
// Gives a target (the main window, a Control Panel page) the commands of
// these windows that it carries.
void AddPlanningCommands(qv::gui::CommandTarget& target);
// Opens (or brings to the front) the window of a template for an
// installation; the new document, or null.
ZQPlannerDocument* OpenPlannerWindow(std::uint16_t template_id, int installation);
// One idle step of every Resource Monitor window.
void StepPlanningWindows();
// Closes every planner window (File > Open Installation, the end).
void ClosePlannerWindows();
// The main window's Automatic command (23218).
void RunAutomaticCommand();
// Runs a palette or page command of these windows; false when it is none.
bool RunPlanningCommand(std::uint16_t id);

}  // namespace qv::console
