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

#include "guifw/error_report_dialog.h"

struct EHMGR;
struct ERRREC;

int WAPP_ShowErrorDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id);
int WAPP_ShowErrorDialogWithPrint(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id);
int WAPP_DisplayErrorChain(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                           ZQErrorReportDialog* dialog);

// The dialog of the manager programs: Print makes the report of the whole
// chain under the current installation's name and title.
class ZQErrorReportPrintDialog : public ZQErrorReportDialog {
 public:
  using ZQErrorReportDialog::ZQErrorReportDialog;

 protected:
  void OnPrint() override;
};
