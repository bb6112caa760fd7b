/*
 * Drives a verification from the console: picks the installation, closes its message windows, runs
 * the verifier under a progress dialog and reports the outcome. The dialog is both the display and
 * the cancel switch. While the verifier runs, its callbacks pump the dialog's events; afterwards
 * RunVerifyCommand pumps them itself until the dialog is closed. An error from looking up the
 * installation skips the run and goes straight to the report.
 */
#include "console/verify_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <cstdio>
#include <cstdlib>

#include "console/console_app.h"
#include "console/control_panel.h"
#include "consoledata/database_verifier.h"
#include "foundation/clock.h"
#include "foundation/memory.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "platform/gui/resource_module.h"
#include "services/message_catalog.h"

namespace {

constexpr std::uint16_t kPhaseEdit = 23995, kItemEdit = 23996;
constexpr std::uint16_t kSystemMessagesTemplate = 23803;

}  // namespace

ZQVerifyProgressDialog::ZQVerifyProgressDialog()
    : qv::gui::Dialog(qv::gui::ResourceName(23828), nullptr) {}

bool ZQVerifyProgressDialog::OnInitDialog() {
  for (std::uint16_t id : {kPhaseEdit, kItemEdit})
    if (auto* edit = ItemAs<QLineEdit>(id)) edit->clear();
  return qv::gui::Dialog::OnInitDialog();
}

// Only marks and hides the dialog. The object must outlive this call, because the verifier's
// callbacks still hold a pointer to it and read the flag.
void ZQVerifyProgressDialog::OnCancel() {
  done_ = true;
  hide();
}

// The 1 is a time limit in milliseconds, which keeps a busy event queue from holding up the
// verifier for long.
void ZQVerifyProgressDialog::PumpOne() { QApplication::processEvents(QEventLoop::AllEvents, 1); }

void ZQVerifyProgressDialog::SetPhase(int phase) {
  XJtrace_Write("verify: phase " + std::to_string(phase));
  const std::uint32_t id = DBCHECK_PhaseTextId(phase);
  if (id != 0) {
    char* text = nullptr;
    RSC* catalog = RSC_GetCurrent();
    ERRREC* err = catalog ? RSC_GetText(catalog, &text, RSC_TYPE_TEXT, id) : nullptr;
    if (err) {
      EH_Delete(err);
    } else if (text) {
      if (auto* edit = ItemAs<QLineEdit>(kPhaseEdit)) edit->setText(QString::fromUtf8(text));
    }
    // The edit field has its own converted copy by now, so the catalog's text can be released.
    MEM_Free(text);
  }
  SetItem(0);
}

void ZQVerifyProgressDialog::SetItem(std::uint32_t count) {
  if (auto* edit = ItemAs<QLineEdit>(kItemEdit)) edit->setText(QString::number(count));
}

namespace qv::console {

namespace {

std::string text_of(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

}  // namespace

void RunVerifyCommand() {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  ZQInstallationManager* manager = app ? app->GetInstallationManager() : nullptr;
  if (!manager) return;
  // An open Control Panel already settles which installation is meant. Otherwise the operator
  // chooses, and a result other than 1 ends the command.
  if (!app->FindCurrentControlPanel() && manager->SelectInstallation() != 1) return;
  const int n = manager->CurrentInstallation();
  // The System Messages windows of the installation close first.
  if (app->main_frame()) {
    // Qt returns this list by value, so closing a window doesn't alter the list being walked.
    for (QMdiSubWindow* w : app->main_frame()->mdi()->subWindowList()) {
      auto* frame = dynamic_cast<qv::gui::ChildFrame*>(w);
      auto* doc = frame ? dynamic_cast<ZQInstallationDocument*>(frame->document()) : nullptr;
      // A null frame gives a null doc, so testing doc first also guards the uses of frame that
      // follow.
      if (!doc || !frame->doc_template() ||
          frame->doc_template()->resource_id() != kSystemMessagesTemplate ||
          doc->GetInstallationNumber() != n)
        continue;
      // Asked again for each matching window. An answer other than 1 ends the whole command, but
      // windows closed before it stay closed.
      if (qv::gui::MessageBox(app->main_frame(), text_of(23587), "", 1 | 0x20) != 1) return;
      frame->close();
      app->PumpMessages();
    }
  }
  ZQInstallation installation;
  ERRREC* chain = manager->GetInstallation(n, &installation, 0);
  std::string location;
  if (!chain) {
    ZQPath path;
    installation.GetLocation(path);
    location = path.GetText();
  }
  ZQVerifyProgressDialog dialog;
  if (!chain) {
    dialog.Create();
    dialog.show();
    chain = VerifyInstallation(location, &dialog);
    char code[16];
    // Writes 0 for a cancelled run as well as for one without errors, as both come back as a null
    // chain.
    std::snprintf(code, sizeof code, "%x", chain ? chain->code : 0u);
    XJtrace_Write(std::string("verify: outcome ") + code);
    // The outcome goes into the installation's own records too.
    RecordVerification(location, chain);
  }
  app->ReportError(chain);
  // The window stays until the operator closes it.
  while (dialog.valid() && !dialog.IsDone() && dialog.isVisible()) {
    // The dialog is a local object, so returning sooner would take it off the screen. Without
    // pumping here the operator's close would never arrive.
    dialog.PumpOne();
    qv::sleep_ms(20);
  }
  XJtrace_Write("verify: closed");
}

}  // namespace qv::console
