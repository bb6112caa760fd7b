/*
 * Runs the two modal dialogs of the message window. The message dialog keeps a ChainWalk over the
 * caller's error chain; its buttons move the walk or act on the current record, and ShowRecord
 * then redraws the controls from it. The filter dialog loads its controls from the caller's filter
 * when it opens and writes back only on an accepted OK, so Cancel or a refused job number leaves
 * the filter as it was.
 */
#include "console/message_dialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "console/console_app.h"
#include "console/list_window_support.h"
#include "console/text_viewer.h"
#include "console/wait_box.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "guifw/error_report_dialog.h"
#include "guifw/print_job.h"
#include "guifw/report.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_session.h"
#include "services/error_report.h"

namespace {

constexpr std::uint16_t kHeadingText = 23741, kPosition = 23742, kDescription = 23739,
                        kRecommendation = 23740, kPrevious = 23737, kNext = 23736,
                        kAttached = 23718, kPrint = 23746;
constexpr std::uint16_t kPrimaryOnly = 23715, kSeverity = 23709, kModule = 23710,
                        kErrorModule = 23711, kJob = 23717;
constexpr std::uint16_t kOpeningAttached = 23231;
constexpr std::uint32_t kPrefixSecond = 14008, kPrefixFirst = 14007;

void set_text(QWidget* w, const std::string& text) {
  // A control that is missing or is not a label is skipped, since the cast of a null pointer gives
  // null.
  if (auto* l = dynamic_cast<QLabel*>(w)) l->setText(QString::fromStdString(text));
}

std::vector<std::string> combo_texts(QComboBox* box) {
  std::vector<std::string> out;
  // A null box gives an empty list.
  for (int i = 0; box && i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
  return out;
}

}  // namespace

// --- ZQSystemMessageDialog ----------------------------------------------------

ZQSystemMessageDialog::ZQSystemMessageDialog(EHMGR* manager, ERRREC* chain,
                                             ZQInstallationSession* session, STATUSDB* db,
                                             QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName(23824), parent),
      manager_(manager),
      chain_(chain),
      session_(session),
      db_(db),
      walk_(chain) {
  // The walk refers to the records of the chain and does not copy them, so the chain must outlive
  // the dialog.
  OnCommand(kNext, [this] { OnNext(); });
  OnCommand(kPrevious, [this] { OnPrevious(); });
  OnCommand(kPrint, [this] { OnPrint(); });
  OnCommand(kAttached, [this] { OnAttached(); });
}

bool ZQSystemMessageDialog::OnInitDialog() {
  // Read-only fields still let the operator select and copy the text, which disabled ones would
  // not.
  for (std::uint16_t id : {kDescription, kRecommendation})
    if (auto* e = dynamic_cast<QPlainTextEdit*>(Item(id))) e->setReadOnly(true);
  ShowRecord();
  return qv::gui::Dialog::OnInitDialog();
}

void ZQSystemMessageDialog::ShowRecord() {
  ERRREC* r = walk_.Current();
  if (!r) return;
  // The catalog data is loaded before the texts below are asked for, and again for each record the
  // walk comes to.
  EH_LoadCatalogInfo(r);
  set_text(Item(kHeadingText), walk_.Heading());
  set_text(Item(kPosition), walk_.PositionText());
  char description[EH_DESCRIPTION_SIZE] = {};
  EH_GetDescription(r, description);
  // The recommendation is allocated for the caller, and the MemPtr frees it at the end of the
  // call. Null means there is none, and the field is then emptied so that the previous record's
  // text does not stay.
  qv::MemPtr<char> recommendation{EH_GetRecommendation(r)};
  WAPP_SetMultilineText(Item(kDescription), description);
  WAPP_SetMultilineText(Item(kRecommendation), recommendation ? recommendation.get() : "");
  if (QWidget* w = Item(kNext)) w->setEnabled(walk_.HasNext());
  if (QWidget* w = Item(kPrevious)) w->setEnabled(walk_.HasPrevious());
  // The button follows the same check that OnAttached makes, so it is enabled only for a record
  // whose file can be found at that moment.
  if (QWidget* w = Item(kAttached)) w->setEnabled(!qv::console::AttachmentPath(db_, r).empty());
}

void ZQSystemMessageDialog::OnNext() {
  walk_.Next();
  ShowRecord();
}

void ZQSystemMessageDialog::OnPrevious() {
  walk_.Previous();
  ShowRecord();
}

void ZQSystemMessageDialog::OnPrint() {
  // Edition 0 takes prefix 14007; any other edition, and a dialog without a session, takes 14008.
  const bool first = session_ && session_->GetEdition() == 0;
  // The report gets the whole chain, not just the record on display.
  ZQSystemMessagesReport report("Arial", first ? kPrefixFirst : kPrefixSecond, chain_);
  char name[128] = {};
  if (session_) session_->GetInstallationName(name);
  report.SetHeading(name);
  // The job points to the report, so the report is declared first and is destroyed after it.
  ZQPrintJob job(&report, this);
  if (ERRREC* err = job.Run()) {
    qv::console::ReportError(err);
  }
}

void ZQSystemMessageDialog::OnAttached() {
  ERRREC* r = walk_.Current();
  // The path is worked out again because the file may have gone since the record was shown. In
  // that case the dialog simply stays open.
  const std::string path = qv::console::AttachmentPath(db_, r);
  if (path.empty()) return;
  PleaseWaitDialog wait(false);
  wait.SetMessage(kOpeningAttached);
  wait.Show(this);
  ZQConsoleApp* a = ZQConsoleApp::Current();
  // Cleared first, so that Viewer() does not return a window from an earlier call when this one
  // opens none.
  viewer_ = nullptr;
  if (a && a->main_frame() && a->ViewerTemplate())
    viewer_ = qv::console::OpenTextViewer(*a->main_frame(), *a->ViewerTemplate(), path);
  if (viewer_ && viewer_->document()) {
    // The document's title is replaced first and the frame then takes it over, so both show the
    // record's code and job.
    viewer_->document()->SetTitle(qv::console::AttachmentTitle(r));
    viewer_->setWindowTitle(QString::fromStdString(viewer_->document()->title()));
    XJtrace_Write("system message: attachment " + path + " opened," + viewer_->document()->title());
  }
  wait.Close();
  // The dialog ends even when no viewer came up; the caller can tell by a null Viewer().
  EndDialog(qv::gui::kIdOk);
}

// --- ZQMessageFilterDialog ----------------------------------------------------

ZQMessageFilterDialog::ZQMessageFilterDialog(ZQMessageFilter* filter, QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName(23818), parent), filter_(filter) {}

bool ZQMessageFilterDialog::OnInitDialog() {
  if (auto* b = ItemAs<QAbstractButton>(kPrimaryOnly)) b->setChecked(filter_->primaryOnly);
  // In the severity and module boxes, index 0 stands for no condition.
  if (auto* s = ItemAs<QComboBox>(kSeverity))
    s->setCurrentIndex(qv::console::SeverityIndex(*filter_));
  if (auto* m = ItemAs<QComboBox>(kModule))
    m->setCurrentIndex(qv::console::ApplicationIndex(*filter_, combo_texts(m)));
  if (auto* c = ItemAs<QComboBox>(kErrorModule)) {
    // "ALL" (from the dialog's initial items) and the module tags, each
    // with its number; the dialog always starts this condition at "ALL".
    modules_ = qv::console::ErrorModuleEntries();
    c->clear();
    // Each entry carries its module number as item data, so OnOK reads the number from the
    // selection and need not search modules_.
    for (const auto& [tag, number] : modules_) c->addItem(QString::fromStdString(tag), number);
    c->setCurrentIndex(c->findText("ALL"));
  }
  if (auto* j = ItemAs<QLineEdit>(kJob)) {
    j->setText(QString::fromStdString(qv::console::JobText(*filter_)));
    // A job fixed by the opener is shown but cannot be edited.
    j->setEnabled(!filter_->jobFixed);
  }
  return qv::gui::Dialog::OnInitDialog();
}

void ZQMessageFilterDialog::OnOK() {
  // All changes go into a copy. A control that is missing keeps the old value, and the early
  // return for a bad job number leaves *filter_ untouched.
  ZQMessageFilter f = *filter_;
  if (auto* b = ItemAs<QAbstractButton>(kPrimaryOnly)) f.primaryOnly = b->isChecked();
  if (auto* s = ItemAs<QComboBox>(kSeverity)) {
    // Index 0 gives value 0, which switches the condition off; index 2, for example, gives
    // ZQ_SEVERITY_WARNING and switches it on.
    const std::uint16_t value = qv::console::SeverityValue(s->currentIndex());
    f.severityOn = value != 0;
    f.severity = value;
  }
  if (auto* m = ItemAs<QComboBox>(kModule)) {
    const std::string text = m->currentText().toStdString();
    f.applicationOn = !text.empty() && text != "ALL";
    // The name is cut to the filter's size. ApplicationIndex compares by prefix, so a cut name
    // still finds its entry when the dialog opens again.
    f.application = f.applicationOn ? text.substr(0, ZQ_FILTER_APPLICATION_SIZE) : "";
  }
  if (auto* c = ItemAs<QComboBox>(kErrorModule)) {
    // An empty selection has no data and converts to 0, which counts as no condition just as "ALL"
    // does.
    const std::uint16_t number = static_cast<std::uint16_t>(c->currentData().toUInt());
    f.moduleOn = c->currentText() != "ALL" && number != 0;
    f.module = f.moduleOn ? number : 0;
  }
  // The opener's job stays as it was; otherwise the whole field is the
  // number (a field that is not one is refused).
  if (auto* j = ItemAs<QLineEdit>(kJob); j && !filter_->jobFixed) {
    if (!qv::console::SetJobText(&f, j->text().toStdString())) {
      qv::gui::MessageBox(this, "The Job ID must be a number from 0 to 65535.", "", 0x30);
      j->setFocus();
      // Returning without EndDialog keeps the dialog open with the focus on the field to correct.
      return;
    }
  }
  *filter_ = f;
  EndDialog(qv::gui::kIdOk);
}
