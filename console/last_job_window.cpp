/*
 * Fills the last-job form from a ZQLastJob owned by its document. The document opens the
 * installation, loads the job through the resulting session and then has each of its views set up
 * and fill itself. The view keeps no copy of the data: it reads the job through Doc() and shows
 * one list row per line, row n being Lines()[n]. Selecting a row loads that line's session on
 * first use and writes it to six labels.
 */
#include "console/last_job_window.h"

#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>

#include "console/console_app.h"
#include "console/list_window_support.h"
#include "console/list_windows.h"
#include "foundation/error_record.h"
#include "guifw/job_prompts.h"
#include "guifw/tabbed_static.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kTitle = 23526, kHeading = 23578;
constexpr std::uint16_t kHeader = 23980, kList = 23913, kJobId = 23911, kOperation = 23756,
                        kSubmitTime = 23758, kMessages = 23910, kClose = 23750;
// The order is that of DetailTexts (media, session, start, end, size, items), not that of the ids:
// index 3, the end time, goes to control 23764.
constexpr std::uint16_t kDetails[] = {23759, 23760, 23761, 23764, 23762, 23763};
const std::vector<int> kStops = {140, 240};

ZQConsoleApp* app() { return ZQConsoleApp::Current(); }

void set_text(QWidget* w, const std::string& text) {
  if (auto* l = dynamic_cast<QLabel*>(w)) l->setText(QString::fromStdString(text));
}

}  // namespace

ZQWhatLastDocument::ZQWhatLastDocument() { qv::console::RegisterWindow(this); }
ZQWhatLastDocument::~ZQWhatLastDocument() { qv::console::UnregisterWindow(this); }

ERRREC* ZQWhatLastDocument::OpenLastJob(std::uint16_t installation) {
  ZQConsoleApp* a = app();
  qv::console::SetInstallationTitle(this, kTitle, installation);
  // On failure the window goes away at once, and the chain passes to the caller, who must report
  // or free it.
  if (ERRREC* chain = OpenInstallation(a ? a->GetDatabasePool() : nullptr, installation)) {
    if (qv::gui::ChildFrame* frame = Frame()) frame->close();
    return chain;
  }
  if (a) a->BeginWaitCursor();
  job_.Load(GetSession());
  if (a) a->EndWaitCursor();
  // OnInitialUpdate comes first because Fill does nothing until list_ is set.
  for (qv::gui::View* v : views())
    if (auto* view = dynamic_cast<ZQWhatLastView*>(v)) {
      view->OnInitialUpdate();
      view->Fill();
    }
  return nullptr;
}

ZQWhatLastView::ZQWhatLastView() : qv::gui::FormView(qv::gui::ResourceName(23809)) {
  OnCommand(kMessages, [this] { OnMessages(); });
  qv::console::RouteFormButtons(this, kClose);
}

ZQWhatLastDocument* ZQWhatLastView::Doc() const {
  return dynamic_cast<ZQWhatLastDocument*>(document());
}

void ZQWhatLastView::OnInitialUpdate() {
  // OpenLastJob calls this again on a view that may be set up already. A set list_ means that
  // heading, delegate and connection exist, and a second connection would run OnSelChange twice
  // per change.
  if (list_) {
    qv::gui::FormView::OnInitialUpdate();
    return;
  }
  heading_ = qv::console::MakeHeading(this, kHeader, 0, kStops, kHeading);
  list_ = ItemAs<QListWidget>(kList);
  if (list_) {
    auto* delegate = new ZQTabStopDelegate(list_, ZQ_DialogUnitsOf(this));
    delegate->SetTabStops(kStops);
    list_->setItemDelegate(delegate);
    // With list_ as the context object, the connection ends with the list.
    QObject::connect(list_, &QListWidget::currentRowChanged, list_, [this] { OnSelChange(); });
  }
  qv::gui::FormView::OnInitialUpdate();
  qv::console::FitFrameToForm(this);
}

void ZQWhatLastView::ShowJob() {
  if (!Doc()) return;
  set_text(Item(kJobId), Doc()->Job().JobText());
  set_text(Item(kOperation), Doc()->Job().OperationText());
  set_text(Item(kSubmitTime), Doc()->Job().SubmitText());
}

void ZQWhatLastView::Fill() {
  if (!Doc() || !list_) return;
  ShowJob();
  list_->clear();
  for (const ZQLastOperationLine& line : Doc()->Job().Lines())
    list_->addItem(QString::fromStdString(line.text));
  if (list_->count() > 0) list_->setCurrentRow(0);
  // With an empty list no row is selected, so this call is what blanks the detail labels left from
  // an earlier fill.
  OnSelChange();
}

void ZQWhatLastView::OnSelChange() {
  if (!Doc() || !list_) return;
  const int row = list_->currentRow();
  auto& lines = Doc()->Job().Lines();
  // Six empty strings blank the labels when no row is valid. The last loop indexes kDetails by
  // texts.size(), so DetailTexts may return at most six strings.
  std::vector<std::string> texts(6);
  if (row >= 0 && static_cast<std::size_t>(row) < lines.size()) {
    ZQLastOperationLine& line = lines[static_cast<std::size_t>(row)];
    if (!line.loaded) {
      ZQConsoleApp* a = app();
      if (a) a->BeginWaitCursor();
      Doc()->Job().LoadDetails(Doc()->GetSession(), &line);
      if (a) a->EndWaitCursor();
    }
    texts = ZQLastJob::DetailTexts(line);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) set_text(Item(kDetails[i]), texts[i]);
}

void ZQWhatLastView::OnMessages() {
  ZQConsoleApp* a = app();
  // With no last job the number is 0, which OpenSystemMessages takes as no job filter.
  if (a && a->GetInstallationManager() && Doc())
    qv::console::OpenSystemMessages(a->GetInstallationManager()->CurrentInstallation(),
                                    Doc()->GetJobNumber());
}

std::unique_ptr<qv::gui::DocTemplate> ZQMakeLastJobTemplate() {
  return std::make_unique<qv::gui::DocTemplate>(
      23809, [] { return std::make_unique<ZQWhatLastDocument>(); },
      [] { return new ZQWhatLastView(); });
}
