/*
 * Opens one installation's home window and keeps its alerts up to date. The document opens the
 * session first and then creates an alert monitor on it, which idle and timer calls drive through
 * the document. The child frame owns two palettes and turns their button ids into actions, while
 * the tab view builds four pages from tables of button ids, picture names and commands. On
 * closing, the frame asks the document, which asks the monitor to stop; a refusal keeps the window
 * open.
 */
#include "console/control_panel.h"

#include <optional>

#include "console/cue_card_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QTimer>

#include "console/console_app.h"
#include "console/planning_commands.h"
#include "console/report_commands.h"
#include "guifw/error_display.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace {

ZQConsoleApp* app() { return ZQConsoleApp::Current(); }

// A string that cannot be loaded becomes an empty one, so callers can build titles and labels
// without checking.
std::string load_string(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// Posts a command to the main window (as a message posted to it would
// arrive: after the current one).
void post_to_main(std::uint16_t id) {
  // The zero delay runs the command from the event loop, after the present handler has returned.
  // The application and its main window are looked up at that point, not at posting, because
  // either may be gone by then.
  QTimer::singleShot(0, [id] {
    if (ZQConsoleApp* a = app(); a && a->main_frame()) a->main_frame()->SendCommand(id);
  });
}

}  // namespace

// --- ZQInstallationDocument ------------------------------------------------

ZQInstallationDocument::ZQInstallationDocument()
    : session_(std::make_unique<ZQInstallationSession>()) {}

ZQInstallationDocument::~ZQInstallationDocument() = default;

// Returns null on success, otherwise the error chain for the caller to handle. The number is
// stored before anything can fail, so GetInstallationNumber gives n even after a failed open. The
// session is made current only if the pool opened it.
ERRREC* ZQInstallationDocument::OpenInstallation(ZQDatabasePool* pool, std::uint16_t n) {
  number_ = n;
  if (!pool) return EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  ERRREC* chain = pool->OpenSessionById(n, session_.get());
  if (!chain) chain = session_->MakeCurrent(0, 0);
  return chain;
}

// Climbs the parent widgets from the first view until it meets a child frame. Callers must expect
// null: there may be no view yet, or the view may not sit inside such a frame.
qv::gui::ChildFrame* ZQInstallationDocument::Frame() const {
  if (views().empty()) return nullptr;
  for (QWidget* w = views().front(); w; w = w->parentWidget())
    if (auto* frame = dynamic_cast<qv::gui::ChildFrame*>(w)) return frame;
  return nullptr;
}

void ZQInstallationDocument::BringViewToTop() {
  if (qv::gui::ChildFrame* frame = Frame()) {
    frame->showNormal();
    frame->raise();
    if (frame->mdiArea()) frame->mdiArea()->setActiveSubWindow(frame);
  }
}

// --- ZQConsStupidDocument --------------------------------------------------

ZQConsStupidDocument::ZQConsStupidDocument() {
  if (ZQConsoleApp* a = app()) a->AddPanel(this);
}

// Leaves the application's panel list first, then drops the monitor while the document is still
// whole, because the monitor was given both this document as its host and the base class's
// session.
ZQConsStupidDocument::~ZQConsStupidDocument() {
  if (ZQConsoleApp* a = app()) a->RemovePanel(this);
  monitor_.reset();
}

// The title is set before the session is opened, then the monitor is created and linked to the
// frame, and started last. A null return means that all of it worked.
ERRREC* ZQConsStupidDocument::Open(std::uint16_t n) {
  ZQConsoleApp* a = app();
  char name[128] = {};
  // A failed name lookup is not reported: its error chain is deleted and opening goes on. The
  // buffer starts zeroed, so without an installation manager the title is just the loaded prefix.
  if (a && a->GetInstallationManager())
    EH_Delete(a->GetInstallationManager()->GetInstallationName(n, name));
  SetTitle(load_string(23544) + name);
  if (qv::gui::ChildFrame* frame = Frame()) frame->setWindowTitle(QString::fromStdString(title()));
  if (ERRREC* chain = OpenInstallation(a ? a->GetDatabasePool() : nullptr, n)) {
    if (qv::gui::ChildFrame* frame = Frame()) {
      // With no monitor CanCloseFrame answers true, so the document cannot refuse the close that
      // follows.
      monitor_.reset();
      frame->close();
    }
    return chain;
  }
  // Needs the opened session, hence its place after OpenInstallation. The document passes itself
  // as the host that receives the wait cursor calls and the errors.
  monitor_ = std::make_unique<ZQAlertMonitor>(GetSession(), this, a && a->HsmEnabled());
  // The frame and its alert palette learn of the document before the monitor starts. Until then
  // the frame's document pointer is null and its users have to test for that.
  if (auto* frame = dynamic_cast<ZQConsStupidChildWnd*>(Frame())) frame->SetDocument(this);
  return monitor_->Start();
}

// Advances the monitor by one step per call. The palettes' cursor check runs even when there is no
// monitor.
void ZQConsStupidDocument::IdleStep() {
  if (monitor_) {
    monitor_->Step();
    // Many steps can make up one pass, so the trace line is written only when the count has
    // changed. When it goes from 3 to 4, "pass 4" is logged once and later steps stay silent until
    // it changes again.
    if (monitor_->PassesDone() != passes_) {
      passes_ = monitor_->PassesDone();
      XJtrace_Write("alert monitor: pass " + std::to_string(passes_) + " of installation " +
                    std::to_string(GetInstallationNumber()));
    }
  }
  if (auto* frame = dynamic_cast<ZQConsStupidChildWnd*>(Frame())) frame->CheckPalettesCursor();
}

// States 2 to 8, both ends included, ask for more idle calls; state 1, state 9 or a missing
// monitor does not.
bool ZQConsStupidDocument::WantsIdle() const {
  return monitor_ && monitor_->GetState() >= 2 && monitor_->GetState() <= 8;
}

// Only an AnyAlert value of exactly 1 gives the result 1 and, with the frame minimized, signals
// the user through the window system. The palette buttons are refreshed whatever the value;
// without a frame or monitor nothing is done and 0 is returned.
int ZQConsStupidDocument::TimerStep() {
  auto* frame = dynamic_cast<ZQConsStupidChildWnd*>(Frame());
  if (!frame || !monitor_) return 0;
  int result = 0;
  if (monitor_->AnyAlert() == 1) {
    if (frame->isMinimized()) QApplication::alert(frame);
    result = 1;
  }
  frame->UpdateAlertButtons();
  return result;
}

// The monitor's Stop decides: false makes the frame's closeEvent turn the close down.
bool ZQConsStupidDocument::CanCloseFrame() { return monitor_ ? monitor_->Stop() : true; }

// Gathers the monitor's present answers into one copy. Without a monitor the caller gets a
// default-built set.
ZQAlertFlags ZQConsStupidDocument::Flags() const {
  ZQAlertFlags f;
  if (!monitor_) return f;
  f.jobServerInactive = monitor_->IsJobServerInactive();
  f.attention = monitor_->HasAttentionJobs();
  f.serverHold = monitor_->IsServerHold();
  f.lastAutomaticFailed = monitor_->IsLastAutomaticFailed();
  f.mediaNotAvailable = monitor_->IsMediaNotAvailable();
  f.deviceAlert = monitor_->GetDeviceAlert();
  f.migrationMonitorDown = monitor_->IsMigrationMonitorDown();
  return f;
}

void ZQConsStupidDocument::BeginWait() {
  if (ZQConsoleApp* a = app()) a->BeginWaitCursor();
}

void ZQConsStupidDocument::EndWait() {
  if (ZQConsoleApp* a = app()) a->EndWaitCursor();
}

// Takes over the chain, so the caller must not use it afterwards. When there is no application to
// show it, it is deleted here rather than leaked.
void ZQConsStupidDocument::ReportAndFree(ERRREC* chain) {
  if (ZQConsoleApp* a = app()) {
    a->ReportError(chain);
  } else {
    EH_Delete(chain);
  }
}

// --- Bitmap buttons and pages ----------------------------------------------

ZQConsStupidPage::ZQConsStupidPage(std::uint16_t template_id, std::vector<Button> buttons)
    : qv::gui::FormView(qv::gui::ResourceName(template_id)), buttons_(std::move(buttons)) {}

// Null when the page is attached to some other kind of document.
ZQConsStupidDocument* ZQConsStupidPage::Doc() const {
  return dynamic_cast<ZQConsStupidDocument*>(document());
}

void ZQConsStupidPage::OnInitialUpdate() {
  const bool hsm = app() && app()->HsmEnabled();
  for (const Button& b : buttons_) {
    auto* button = ItemAs<QAbstractButton>(b.id);
    if (!button) continue;
    // A nonzero hsmLabel marks a button that depends on the HSM setting. With the setting off,
    // button 23987 disappears together with its items 23988 and 23989, and the continue leaves it
    // without pictures or a click handler.
    if (b.hsmLabel && !hsm) {
      button->hide();
      for (std::uint16_t other : {b.hsmLabel, b.hsmText})
        if (QWidget* w = Item(other)) w->hide();
      continue;
    }
    // The form shows the caption's "U" picture; the "D" picture while
    // pressed.
    const QPixmap up = qv::gui::LoadPixmapResource(qv::gui::ResourceKind::Bitmap,
                                                   qv::gui::ResourceName(b.caption + "U"));
    const QPixmap down = qv::gui::LoadPixmapResource(qv::gui::ResourceKind::Bitmap,
                                                     qv::gui::ResourceName(b.caption + "D"));
    // Without a "D" picture the button keeps its look while pressed. The handlers hold their own
    // copies of the pixmaps, since the locals end with this turn of the loop.
    if (!down.isNull()) {
      QObject::connect(button, &QAbstractButton::pressed,
                       [button, down] { button->setIcon(down); });
      QObject::connect(button, &QAbstractButton::released, [button, up] { button->setIcon(up); });
    }
    const std::uint16_t id = b.id;
    QObject::connect(button, &QAbstractButton::clicked, [this, id] {
      // The page's own command table is tried first; on_unhandled_click is the fallback, and it
      // may be unset.
      if (!Execute(id) && on_unhandled_click) on_unhandled_click(id);
    });
  }
  qv::gui::FormView::OnInitialUpdate();
}

namespace {

using Page = ZQConsStupidPage;

// Status: the windows of the installation.
Page* make_status_page() {
  // Only the last row fills the two HSM fields; the zeros in the others keep those buttons visible
  // whatever the setting.
  auto* page = new Page(23814, {{23935, "CONSQUE", 0, 0},
                                {23937, "WHATLST", 0, 0},
                                {23936, "WHATNXT", 0, 0},
                                {23939, "VAULTLS", 0, 0},
                                {23941, "CONSERR", 0, 0},
                                {23987, "CONSHSM", 23988, 23989}});
  ZQConsoleApp::RouteUnavailable(*page, {{23935, "Job Queue"},
                                         {23937, "Last Automatic Job"},
                                         {23936, "Next Required Media"},
                                         {23939, "Off-Site Media Advisor"},
                                         {23941, "System Messages"},
                                         {23987, "Resource Monitor"}});
  qv::console::AddPlanningCommands(*page);
  return page;
}

// Reports: future rotations and the printed summaries.
Page* make_reports_page() {
  auto* page = new Page(23815, {{23940, "NXTROTS", 0, 0},
                                {23943, "RESREP", 0, 0},
                                {23942, "DEVREP", 0, 0},
                                {23944, "MEDREP", 0, 0},
                                {23945, "CFGREP", 0, 0}});
  ZQConsoleApp::RouteUnavailable(*page, {{23940, "Future Media Rotations"},
                                         {23943, "Resource Summary"},
                                         {23942, "Device Summary"},
                                         {23944, "Media Summary"},
                                         {23945, "Configuration Summary"}});
  qv::console::AddPlanningCommands(*page);
  qv::console::AddReportCommands(*page);
  return page;
}

// Managers: each button posts the Managers command to the main window.
Page* make_managers_page() {
  auto* page = new Page(23816, {{23946, "tolvane", 0, 0},
                                {23950, "ZORFIL", 0, 0},
                                {23948, "ZORMED", 0, 0},
                                {23947, "ZORDEV", 0, 0},
                                {23949, "ZORCFG", 0, 0}});
  // Pairs each button with the main window command it posts, so 23950 posts 37201. The commands
  // are not consecutive: 37202 has no button here.
  const std::pair<std::uint16_t, std::uint16_t> managers[] = {
      {23946, 37200}, {23950, 37201}, {23948, 37203}, {23947, 37204}, {23949, 37205}};
  for (const auto& [id, command] : managers) {
    // C++17 lambdas cannot capture a structured binding, so the value is copied to a plain
    // variable. Capturing that by value also matters because the table is gone when a click comes.
    const std::uint16_t c = command;
    page->OnCommand(id, [c] { post_to_main(c); });
  }
  return page;
}

// Basics: the cue cards.
Page* make_basics_page() {
  auto* page = new Page(23819, {{23968, "TSKBKP", 0, 0},
                                {23969, "TSKRST", 0, 0},
                                {23970, "TSKFMT", 0, 0},
                                {23974, "TSKCFG", 0, 0},
                                {23975, "TSKALT", 0, 0},
                                {23997, "TSKMIG", 23998, 23999}});
  // Each button opens the cue card at its topic, where the card was last.
  const std::pair<std::uint16_t, std::uint32_t> topics[] = {
      {23968, qv::console::kCueBackup},       {23969, qv::console::kCueRestore},
      {23970, qv::console::kCueMediaDevices}, {23974, qv::console::kCueAutomatic},
      {23975, qv::console::kCueVigilo},       {23997, qv::console::kCueMigration}};
  for (const auto& [id, topic] : topics) {
    const std::uint32_t page_id = topic;
    // The saved position is read at each click, not when the page is built, so a card moved in the
    // meantime is picked up.
    page->OnCommand(id, [page_id] {
      ZQConsoleApp* a = app();
      std::optional<qv::gui::PixelRect> saved;
      ZQConsoleRect r;
      // The profile stores edges while Open wants an origin and a size: left 100 and right 300
      // become x 100 and width 200. With nothing stored, saved stays empty.
      if (a && a->GetConsoleProfile() && a->GetConsoleProfile()->GetCueCardPos(&r))
        saved = qv::gui::PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
      ZQCueCardWindow::Open(page_id, saved, a ? a->main_frame() : nullptr);
    });
  }
  return page;
}

}  // namespace

// The order of this table fixes the tab numbers, which SetActiveTab below relies on: 0 is the
// Basics page and 1 the Status page. Reordering the rows means changing that call too.
void ZQConsStupidView::OnInitialUpdate() {
  auto* doc = document();
  const struct {
    const char* name;
    Page* (*make)();
    std::uint16_t label;
  } pages[] = {{"ZQConsStupidPage4", make_basics_page, 23565},
               {"ZQConsStupidPage1", make_status_page, 23549},
               {"ZQConsStupidPage2", make_reports_page, 23550},
               {"ZQConsStupidPage3", make_managers_page, 23548}};
  for (const auto& p : pages) {
    auto make = p.make;
    qv::gui::View* page =
        AddPage(ZQViewClass{p.name, [make]() -> qv::gui::View* { return make(); }}, doc,
                load_string(p.label).c_str(), 0, 0, 90);
    // A page is updated only after AddPage has attached it to the document; one that could not be
    // made is skipped.
    if (page) page->OnInitialUpdate();
  }
  CTabView::OnInitialUpdate();
  ZQConsoleProfile* profile = app() ? app()->GetConsoleProfile() : nullptr;
  // Basics comes up first when there is no profile or when the profile asks for basic tasks,
  // otherwise Status.
  SetActiveTab(!profile || profile->GetBasicTasks() ? 0 : 1);
  // The frame keeps the size the largest page gives it.
  QSize page;
  // Takes the largest width and the largest height separately, so pages of 300 by 200 and 280 by
  // 240 give 300 by 240.
  for (int i = 0; i < GetTabCount(); ++i)
    if (const CTabItem* tab = GetTab(i); tab && tab->page)
      page = page.expandedTo(tab->page->minimumSize());
  // Adds the margin on both sides, the tab strip and 10 spare pixels. For a 300 by 240 page, a
  // margin of 5 and a strip of 20, the minimum is 320 by 280.
  setMinimumSize(page.width() + 2 * GetMargin() + 10,
                 page.height() + 2 * GetMargin() + GetStripThickness() + 10);
  // Has to follow setMinimumSize, because it resizes the view to that minimum.
  ZQFitFrameToMinimum(this);
}

void ZQFitFrameToMinimum(QWidget* form) {
  form->resize(form->minimumSize());
  // Only the nearest enclosing child frame is fixed. It is adjusted to the resized form first, and
  // the size it then has becomes its fixed one.
  for (QWidget* w = form->parentWidget(); w; w = w->parentWidget()) {
    if (auto* child = dynamic_cast<qv::gui::ChildFrame*>(w)) {
      child->adjustSize();
      child->setFixedSize(child->size());
      break;
    }
  }
}

// --- ZQConsStupidChildWnd --------------------------------------------------

ZQConsStupidChildWnd::ZQConsStupidChildWnd(qv::gui::DocTemplate* tmpl,
                                           std::unique_ptr<qv::gui::Document> doc,
                                           qv::gui::View* view)
    : qv::gui::ChildFrame(tmpl, std::move(doc), view) {
  // Fixed size: no maximise box, no sizing border.
  setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  ZQConsoleApp* a = app();
  const bool hsm = a && a->HsmEnabled();
  const bool first = a && a->Switches().firstEdition;
  // This setting is global to the cue cards, so each new Control Panel window sets it again.
  // Without an application it becomes false.
  qv::console::SetCueCardFirstEdition(first);
  ZQConsoleProfile* profile = a ? a->GetConsoleProfile() : nullptr;
  auto commands = [this](std::uint16_t id) { PaletteCommand(id); };
  auto prompts = [](std::uint16_t id) {
    if (ZQConsoleApp* ap = app(); ap && ap->main_frame())
      ap->main_frame()->SetMessageText(load_string(id));
  };
  int x = 0, y = 0;
  // A stored position makes the palette at x, y; without one it is created docked.
  const bool alert_made = profile && profile->GetAlertPalettePos(&x, &y)
                              ? alert_.CreateAt(hsm, x, y, commands, prompts)
                              : alert_.CreateDocked(hsm, commands, prompts);
  const ZQPaletteSpec managers = ZQManagerPaletteSpec(first);
  bool managers_made = managers_.Create(25, 25, commands, prompts);
  managers_.SetSizes(38, 36, 32, 30, managers.columns);
  // The bitmap is loaded only if the palette itself was created, and either failure ends up in
  // palettesMade_.
  managers_made = managers_made && managers_.LoadBitmap(managers.bitmap);
  managers_.SetButtons(managers.ids, managers.columns);
  if (profile && profile->GetMgrPalettePos(&x, &y)) {
    managers_.move(x, y);
  } else if (a && a->main_frame()) {
    const QRect g = a->main_frame()->frameGeometry();
    // Default place is the main window's lower right corner, 4 pixels in: a right edge of 1000 and
    // a palette 200 wide give x 796.
    managers_.move(g.right() - managers_.width() - 4, g.bottom() - managers_.height() - 4);
  }
  palettesMade_ = alert_made && managers_made;
  // The defaults differ when there is no profile: the alert palette is shown and the managers
  // palette stays hidden.
  ShowAlertPalette(!profile || profile->GetAlertPalette());
  ShowMgrPalette(profile && profile->GetMgrPalette());
}

ZQConsStupidChildWnd::~ZQConsStupidChildWnd() = default;

void ZQConsStupidChildWnd::SetDocument(ZQConsStupidDocument* document) {
  document_ = document;
  alert_.SetDocument(document);
}

void ZQConsStupidChildWnd::ShowAlertPalette(bool on) {
  alert_.setVisible(on);
  if (on) alert_.repaint();
}

void ZQConsStupidChildWnd::ShowMgrPalette(bool on) {
  managers_.setVisible(on);
  if (on) managers_.repaint();
}

void ZQConsStupidChildWnd::CheckPalettesCursor() {
  alert_.CheckCursorLeft();
  managers_.CheckCursorLeft();
}

void ZQConsStupidChildWnd::PaletteCommand(std::uint16_t id) {
  ZQConsoleApp* a = app();
  if (!a) return;
  switch (id) {
    case 23219:
      // Does nothing unless the monitor holds a job server error. The const_cast is there because
      // the dialog call takes a non-const chain.
      if (document_ && document_->GetJobServerError())
        WAPP_ShowErrorDialog(a->GetErrorManager(),
                             const_cast<ERRREC*>(document_->GetJobServerError()), 0xD0001);
      break;
    case 23220:
    case 23221:
      a->OpenUnavailable("Job Queue");
      break;
    case 23222:
      a->OpenUnavailable("Last Automatic Job");
      break;
    case 23223:
      qv::console::RunPlanningCommand(id);
      break;
    case 23233:
      qv::console::RunPlanningCommand(id);
      break;
    case 23224:
      // Posted rather than sent, so the palette's own click handling finishes before the command
      // runs.
      post_to_main(37204);
      break;
    // This id is swallowed on purpose of the switch: without the case it would fall to the default
    // and be sent to the main window.
    case 23225:
      break;
    default:
      // The Managers commands travel on to the application.
      if (a->main_frame()) a->main_frame()->SendCommand(id);
      break;
  }
}

void ZQConsStupidChildWnd::SavePalettePositions() {
  if (ZQConsoleProfile* profile = app() ? app()->GetConsoleProfile() : nullptr) {
    profile->SetAlertPalettePos(alert_.x(), alert_.y());
    profile->SetMgrPalettePos(managers_.x(), managers_.y());
  }
}

void ZQConsStupidChildWnd::closeEvent(QCloseEvent* event) {
  // Saved before the document is asked, so the positions are kept even if the close is then
  // refused.
  SavePalettePositions();
  if (document_ && !document_->CanCloseFrame()) {
    event->ignore();
    return;
  }
  // The palettes are hidden only once the close is agreed; after a refusal they stay as they were.
  alert_.hide();
  managers_.hide();
  qv::gui::ChildFrame::closeEvent(event);
}

std::unique_ptr<qv::gui::DocTemplate> ZQMakeControlPanelTemplate(bool hsm) {
  auto t = std::make_unique<qv::gui::DocTemplate>(
      static_cast<std::uint16_t>(hsm ? 23827 : 23810),
      [] { return std::make_unique<ZQConsStupidDocument>(); },
      [] { return new ZQConsStupidView(); });
  // Document::Open finds its frame by casting to ZQConsStupidChildWnd, so the template must build
  // that class. With another frame class the palettes would never be linked to the document.
  t->SetFrameFactory([](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                        qv::gui::View* view) -> qv::gui::ChildFrame* {
    return new ZQConsStupidChildWnd(tmpl, std::move(doc), view);
  });
  return t;
}
