/*
 * Sets up the resource manager's main and child windows and stores what the next start needs. The
 * main frame describes its toolbar and status bar through constant id tables, and guards closing.
 * Each child window puts the tree view it was given and a detail view it creates into one
 * splitter, both on the same document. The detail view is attached to the document before its
 * first update and detached in the child's destructor.
 */
#include "resmgr/res_frame.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QSplitter>
#include <cstring>

#include "foundation/error_record.h"
#include "guifw/win_app.h"
#include "jobnet/installation_manager.h"
#include "jobnet/tli_channel.h"
#include "platform/gui/resource_module.h"
#include "resmgr/res_doc.h"
#include "resmgr/res_tree_view.h"

namespace {

// Automatic; Backup, Restore Full Resource; Add, Remove Resource; Help
// after a double gap.
constexpr std::uint16_t kButtons[] = {40012, 0, 40014, 40027, 0, 40010, 40011, 0, 0, 57669};
constexpr std::uint16_t kPanes[] = {zqres_pane::kMessage, zqres_pane::kTagged,
                                    zqres_pane::kDatabase};

}  // namespace

// ---- ZQResFrame ----

ZQResFrame::ZQResFrame() {
  OnCommand(ID_RES_ABOUT, [this] {
    ZQResAboutDialog about(this);
    about.DoModal();
  });
  for (std::uint16_t pane : kPanes)
    OnUpdate(pane, [](qv::gui::CommandState& s) { s.Enable(true); });
  OnCommand(qv::gui::cmd::kAppExit, [this] { close(); });
}

void ZQResFrame::GetToolBarInfo(int, TOOLBARINFO* info) {
  info->count = static_cast<std::uint16_t>(std::size(kButtons));
  // Only the pointer is handed over, so the table must outlive the call; kButtons has static
  // storage.
  info->ids = kButtons;
  info->bitmap = 20000;
  info->image_width = 32;
  info->image_height = 30;
  info->height = 44;
}

void ZQResFrame::GetStatusBarInfo(STATUSBARINFO* info) {
  info->count = static_cast<std::uint16_t>(std::size(kPanes));
  info->ids = kPanes;
}

void ZQResFrame::closeEvent(QCloseEvent* event) {
  // Tested before anything is stored, so a refused close leaves the profile as it was.
  if (ZQTliChannel::AnyCallInProgress()) {
    ZQTliChannel::ReportCallInProgress();
    event->ignore();
    return;
  }
  auto* app = dynamic_cast<ZQMgrApp*>(GetApplication());
  ZQInstallationManager* manager = app ? app->GetInstallationManager() : nullptr;
  if (manager && manager->HaveCurrentInstallation() && app->GetProfile()) {
    ZQInstallation installation;
    // A failed lookup costs only the stored location: the error is dropped and the window still
    // closes.
    if (ERRREC* err = manager->GetInstallation(manager->CurrentInstallation(), &installation, 0)) {
      EH_Delete(err);
    } else {
      ZQPath location;
      installation.GetLocation(location);
      (void)app->GetProfile()->SetInitialDocument(location.GetText());
    }
  }
  ZQIPCFrameWnd::closeEvent(event);
}

// ---- ZQResFrameWnd ----

ZQResFrameWnd::ZQResFrameWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                             qv::gui::View* view)
    : ZQPersMDIChildWnd(tmpl, std::move(doc), view, &ZQIsKindOf<ZQResTreeView>, false) {
  // Needs the finished base class, which received the document and the tree view read here.
  OnCreateClient();
}

ZQResFrameWnd::~ZQResFrameWnd() {
  if (detail_) detail_->AttachDocument(nullptr);
}

bool ZQResFrameWnd::OnCreateClient() {
  treeWidth_ = ZQRES_TREE_PANE_WIDTH;
  ZQWinApp* app = ZQWinApp::Current();
  if (app && app->GetFrameRegistry()) {
    int extra1 = 0, extra2 = 0;
    // A failed load or a saved width of 0 keeps the default; a saved 300 replaces it.
    if (app->GetFrameRegistry()->LoadPlacement(FrameClass(), &extra1, &extra2) && extra1 > 0)
      treeWidth_ = extra1;
  }
  qv::gui::View* tree = view();
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setObjectName("0xE900");
  splitter_->setChildrenCollapsible(false);
  detail_ = new ZQResMultiView();
  detail_->AttachDocument(document());
  splitter_->addWidget(tree);
  splitter_->addWidget(detail_);
  tree->resize(treeWidth_, 50);
  splitter_->setSizes({treeWidth_, 1});
  // Only the detail pane gets a stretch factor, so it takes the extra width when the window grows.
  splitter_->setStretchFactor(1, 1);
  setWidget(splitter_);
  detail_->OnInitialUpdate();
  SetActiveView(tree, false);
  return true;
}

ZQResTreeView* ZQResFrameWnd::GetTreeView() const { return dynamic_cast<ZQResTreeView*>(view()); }

int ZQResFrameWnd::GetTreePaneWidth() const {
  // Falls back to the width chosen at creation while the splitter reports no sizes.
  return splitter_ && !splitter_->sizes().isEmpty() ? splitter_->sizes().front() : treeWidth_;
}

// ---- About ----

ZQResAboutDialog::ZQResAboutDialog(QWidget* parent)
    : qv::gui::Dialog(ID_RES_ABOUT_DIALOG, parent) {}
