/*
 * Runs the resource manager's application object: it builds the document templates and the
 * database pool at start-up, opens installations as documents and serves those documents as their
 * host. Start-up makes sure an installation is current and then calls OpenCurrentInstallation,
 * which raises the window of a document found in open_ or opens a new one. The documents enter and
 * leave that map themselves. They reach the pool through this object, so it is made before the
 * first document opens and dropped after their windows are gone.
 */
#include "resmgr/res_app.h"

#include <QTimer>

#include "foundation/error_record.h"
#include "guifw/main_frame.h"
#include "guifw/mdi_child.h"
#include "guifw/trace_log.h"
#include "guifw/tree_view.h"
#include "jobnet/installation_manager.h"
#include "resmgr/res_frame.h"
#include "resmgr/res_tree_view.h"
#include "resmgr/scanner.h"

namespace {

std::unique_ptr<qv::gui::DocTemplate> make_template(std::uint16_t id) {
  auto t = std::make_unique<qv::gui::DocTemplate>(
      id, [] { return std::make_unique<ZQResDoc>(); }, [] { return new ZQResTreeView(); });
  t->SetFrameFactory(
      [](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc, qv::gui::View* view) {
        return new ZQResFrameWnd(tmpl, std::move(doc), view);
      });
  return t;
}

// The MDI child that shows a view.
qv::gui::ChildFrame* frame_of(qv::gui::View* view) {
  // Starts at the view itself and climbs the parent chain; a view that sits in no MDI child gives
  // null, which the caller checks.
  for (QWidget* w = view; w; w = w->parentWidget())
    if (auto* child = dynamic_cast<qv::gui::ChildFrame*>(w)) return child;
  return nullptr;
}

}  // namespace

ZQResApp::ZQResApp(const std::string& program_dir) {
  program_id_ = ZQRES_PROGRAM_ID;
  main_frame_id_ = ID_RES_MAIN_FRAME;
  main_frame_class_ = [] { return new ZQResFrame(); };
  program_directory_override_ = program_dir;
  // A ZQResDoc made by a template factory takes its host from ZQResDocHost::Current(), so this
  // must be set before the first document is created.
  ZQResDocHost::SetCurrent(this);
}

ZQResApp::~ZQResApp() {
  EndBusy();
  // The documents go with their windows, before the pool they opened their
  // sessions through.
  delete main_frame();
  SetMainFrame(nullptr);
  pool_.reset();
  if (ZQResDocHost::Current() == this) ZQResDocHost::SetCurrent(nullptr);
}

ZQResApp* ZQResApp::Current() { return dynamic_cast<ZQResApp*>(Application::Current()); }

ERRREC* ZQResApp::PreInitInstance(const ZQPathBase& program_directory) {
  main_frame_id_ = ID_RES_MAIN_FRAME;
  main_frame_class_ = [] { return new ZQResFrame(); };
  return ZQResAppBase::PreInitInstance(program_directory);
}

ERRREC* ZQResApp::PostInitInstance(const ZQPathBase& program_directory) {
  if (ERRREC* err = ZQResAppBase::PostInitInstance(program_directory)) return err;
  auto first = make_template(ID_RES_TEMPLATE_FIRST);
  auto second = make_template(ID_RES_TEMPLATE_SECOND);
  // The raw pointers are taken before the moves below empty first and second. GetTemplate later
  // chooses between them: edition 0 gives first_, any other value second_.
  first_ = first.get();
  second_ = second.get();
  AddDocTemplate(std::move(first));
  AddDocTemplate(std::move(second));
  if (ZQFrameRegistry* registry = GetFrameRegistry())
    (void)registry->Add(ZQFrameClassOf<ZQResFrameWnd>(), ZQRES_CHILD_FRAME_KEY);
  // The tree draws without its pictures rather than not at all.
  EH_Delete(ZQTreeView::LoadBitmaps(ID_RES_TREE_BITMAP));
  // Must exist before an installation is opened, because ZQResDoc::OnOpenDocument fails without a
  // pool.
  pool_ = std::make_unique<ZQDatabasePool>(GetConnectionTable(), GetInstallationManager(),
                                           GetMessageCatalog());
  ZQInstallationManager* manager = GetInstallationManager();
  // A current installation takes precedence. The profile's location is tried only when there is
  // none, and an empty or unregistered location leaves the program running with no document.
  if (manager && manager->HaveCurrentInstallation()) {
    OpenCurrentInstallation();
  } else if (manager && GetProfile()) {
    const std::string initial = GetProfile()->GetInitialDocument();
    if (!initial.empty()) {
      ZQPath location;
      location.SetText(initial.c_str());
      ZQInstallation installation;
      if (manager->FindByLocation(location, &installation)) {
        manager->SetCurrentInstallation(installation.GetId());
        OpenCurrentInstallation();
      }
    }
  }
  return nullptr;
}

void ZQResApp::ExitInstanceHook() { ZQResAppBase::ExitInstanceHook(); }

void ZQResApp::OnMainFrameClosing() {
  ZQFrameRegistry* registry = GetFrameRegistry();
  qv::gui::MainFrame* frame = main_frame();
  if (!registry || !frame) return;
  // Only the active child's placement is saved, and a failed save does not hold up the closing.
  if (auto* child = dynamic_cast<ZQPersMDIChildWnd*>(frame->ActiveChild()))
    (void)ZQSaveChildPlacement(registry, child);
}

void ZQResApp::OpenCurrentInstallation() {
  ZQInstallationManager* manager = GetInstallationManager();
  qv::gui::MainFrame* frame = main_frame();
  if (!manager || !frame) return;
  BeginWaitCursor();
  const int id = manager->CurrentInstallation();
  ERRREC* chain = nullptr;
  ZQResDoc* doc = nullptr;
  if (!open_.empty()) {
    char name[ZQ_INSTALLATION_NAME_SIZE] = {};
    chain = manager->GetInstallationName(id, name);
    // A failed name lookup gives end(), so the error skips both the search and the opening below
    // and is reported at the end.
    auto it = chain ? open_.end() : open_.find(name);
    if (it != open_.end()) {
      doc = it->second;
      // Opened already: its window comes forward, nothing opens twice.
      if (!doc->views().empty()) {
        if (qv::gui::ChildFrame* child = frame_of(doc->views().front())) {
          child->showNormal();
          frame->mdi()->setActiveSubWindow(child);
          child->raise();
        }
      }
    }
  }
  if (!chain && !doc) {
    ZQInstallation installation;
    chain = manager->GetInstallation(id, &installation, 0);
    // Rights of 0 pass; any other value is refused before a document is created.
    if (!chain && installation.GetRights() != 0) {
      chain = EH_New(WAPP_ERR_NOT_ADMINISTRATOR, nullptr, "");
    } else if (!chain) {
      qv::gui::DocTemplate* tmpl = GetTemplate(installation.GetEdition());
      // With no template or no window, chain stays null and nothing is reported from here;
      // OnOpenDocument reports its own errors through the host.
      if (qv::gui::ChildFrame* child = tmpl ? tmpl->OpenNew(*frame) : nullptr) {
        doc = dynamic_cast<ZQResDoc*>(child->document());
        if (doc) {
          doc->SetTitle(doc->GetInstallationName());
          child->setWindowTitle(QString::fromStdString(doc->GetInstallationName()));
        }
        XJtrace_Write("installation opened " + (doc ? doc->GetInstallationName() : ""));
      }
    }
  }
  if (doc) doc->UpdateAllViews(nullptr, 0);
  EndWaitCursor();
  ReportAndFree(chain);
}

int ZQResApp::OnAppMessage(const ZQAppMessage& message) {
  const int handled = ZQResAppBase::OnAppMessage(message);
  if (handled || message.GetCode() != APPMSG_OPEN_INSTALLATION) return handled;
  // Another program asks for an installation: only a registered one that
  // verifies is opened; anything else is ignored.
  if (ERRREC* err = OpenInstallationFromMessage(message)) {
    char code[16];
    // Six hexadecimal digits padded with zeros, so 0x69000D is logged as 69000D.
    std::snprintf(code, sizeof code, "%06X", static_cast<unsigned>(err->code));
    XJtrace_Write(std::string("open-installation request ignored ") + code);
    EH_Delete(err);
  }
  return handled;
}

// Busy states do not nest: a second call replaces the first window, and one EndBusy then clears
// the state. The returned window stays owned here and is gone after EndBusy.
ZQBusyWindow* ZQResApp::BeginBusy() {
  // The busy window keeps the wait cursor on while it exists.
  if (busy_) EndBusy();
  busy_ = std::make_unique<ZQBusyWindow>();
  busy_->Begin();
  return busy_.get();
}

void ZQResApp::EndBusy() {
  if (busy_) {
    busy_->End();
    busy_.reset();
  }
}

void ZQResApp::ReportAndFree(ERRREC* chain) {
  if (chain) ReportError(chain);
}

int ZQResApp::AskUser(const std::string& text, unsigned flags) {
  return qv::gui::MessageBox(main_frame(), text, "", flags);
}

// The base class's result is dropped and null returned, so a status window that cannot be shown
// does not make ZQResDoc::SubmitJob report failure for a job already queued.
ERRREC* ZQResApp::OpenJobStatus(QJOB* job, ZQInstallationSession* session) {
  (void)ZQResAppBase::OpenJobStatus(job, session, pool_.get());
  return nullptr;
}

void ZQResApp::PostCommand(ZQResDoc*, std::uint16_t command) {
  qv::gui::MainFrame* frame = main_frame();
  if (!frame) return;
  // The command runs once control is back in the event loop, not inside the caller. With the frame
  // as context object, Qt drops the call if the frame is destroyed first.
  QTimer::singleShot(0, frame, [frame, command] { frame->SendCommand(command); });
}

ZQResListFiller* ZQResApp::GetListFiller() {
  // One filler serves all documents and stays owned here; its connection table is set again on
  // each call.
  static ZQResMachineFiller filler;
  filler.SetConnectionTable(GetConnectionTable());
  return &filler;
}
