// The error manager's display in the graphical programs: every error chain
// the programs report is shown in the "Application Exception" dialog
// (ZQErrorReportDialog) and the user's choice is the answer of the report.
//
// ZQWinApp installs WAPP_ShowErrorDialog as the error manager's display
// callback at start-up; ZQMgrApp replaces it with
// WAPP_ShowErrorDialogWithPrint, whose dialog prints the chain as the
// system messages report of the current installation.
//
// WAPP_DisplayErrorChain: no chain answers 0. The newest record is given
// its catalog information; when the manager shows reports (printEnabled)
// and the record's class marks it for the display (section flags of report
// kind 0), the answer is the dialog's (0 without a dialog) when reports go
// through the callback (printThroughCallback); otherwise the chain's report
// goes to standard output. Every other case answers the catalog's default
// reply for the prompt id.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/error_report_dialog.h"

struct EHMGR;
struct ERRREC;
class QWidget;

int WAPP_ShowErrorDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id);
int WAPP_ShowErrorDialogWithPrint(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id);
int WAPP_DisplayErrorChain(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                           ZQErrorReportDialog* dialog);

// The dialog of the manager programs: Print makes the report of the whole
// chain under the current installation's name and title.
// Prints the chain of `record` (all of it, the newest record first) as the
// system messages report under the current installation of the running
// manager program: the installation's name as heading, the title prefix of
// its edition. Without a current installation nothing is printed. Returns
// the error chain of a failed print; a cancelled print is none.
[[nodiscard]] ERRREC* WAPP_PrintForCurrentInstallation(const std::string& font_name, ERRREC* record,
                                                       QWidget* parent);

class ZQErrorReportPrintDialog : public ZQErrorReportDialog {
 public:
  using ZQErrorReportDialog::ZQErrorReportDialog;

 protected:
  void OnPrint() override;
};
