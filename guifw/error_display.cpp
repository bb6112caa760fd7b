/*
 * Presents a chain of error records and yields a prompt result, and prints records under the name
 * of the current installation. The manager's settings choose between a modal dialog, a report on
 * standard output and no display at all. The two Show functions differ only in the dialog they
 * pass in.
 */
#include "guifw/error_display.h"

#include <cstdio>
#include <memory>

#include "foundation/error_record.h"
#include "guifw/report_print.h"
#include "guifw/win_app.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "services/error_manager.h"
#include "services/error_report.h"

namespace {

// The title prefix of the manager programs' reports, and that of the other
// edition.
constexpr std::uint32_t kTitlePrefix = 14008;
constexpr std::uint32_t kOtherEditionPrefix = 14007;

}  // namespace

int WAPP_DisplayErrorChain(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                           ZQErrorReportDialog* dialog) {
  if (!chain) return 0;
  ERRREC* last = qv::chain_last_from(chain);
  EH_LoadCatalogInfo(last);
  // The last record's class flags decide for the whole chain; without a manager or with printing
  // off, nothing is shown and only the prompt result is looked up.
  if (manager && manager->printEnabled && EH_ClassFlags(last, 0) != 0) {
    // The dialog's own result is returned here, in place of the lookup below.
    if (manager->printThroughCallback) return dialog ? dialog->RunModal() : 0;
    EH_WriteChainReport(chain, stdout, 1);
    // Pushes the report out at once instead of leaving it in the buffer.
    std::fflush(stdout);
  }
  return EHMGR_LookupPromptResult(manager, prompt_id);
}

int WAPP_ShowErrorDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id) {
  ZQErrorReportDialog dialog(manager, chain, prompt_id, 1, nullptr);
  return WAPP_DisplayErrorChain(manager, chain, prompt_id, &dialog);
}

int WAPP_ShowErrorDialogWithPrint(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id) {
  ZQErrorReportPrintDialog dialog(manager, chain, prompt_id, 1, nullptr);
  return WAPP_DisplayErrorChain(manager, chain, prompt_id, &dialog);
}

// Null means either success or that there was no application, installation manager or installation
// to print under. A non-null record belongs to the caller, which has to free it.
ERRREC* WAPP_PrintForCurrentInstallation(const std::string& font_name, ERRREC* record,
                                         QWidget* parent) {
  ZQMgrApp* app = ZQMgrApp::Current();
  ZQInstallationManager* installations = app ? app->GetInstallationManager() : nullptr;
  if (!installations) return nullptr;
  ZQInstallationSession session;
  if (ERRREC* err = session.OpenById(installations->CurrentInstallation())) {
    // Without an installation there is nothing to print under.
    EH_Delete(err);
    return nullptr;
  }
  char name[ZQ_INSTALLATION_NAME_SIZE] = {};
  session.GetInstallationName(name);
  const std::uint32_t prefix = session.GetEdition() == 0 ? kOtherEditionPrefix : kTitlePrefix;
  return WAPP_PrintSystemMessages(font_name, kTitlePrefix, &prefix, name, record, parent);
}

void ZQErrorReportPrintDialog::OnPrint() {
  std::string font;
  GetPrintFontName(&font);
  // An error from printing is reported and freed here, through the global manager when the dialog
  // has none.
  if (ERRREC* err = WAPP_PrintForCurrentInstallation(font, CurrentRecord(), this))
    EHMGR_ReportAndFree(Manager() ? Manager() : EHMGR_Get(), err);
}
