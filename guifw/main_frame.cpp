/*
 * Builds a program's main window with its toolbar and status bar, keeps both in step with the
 * user's profile, and saves the window's placement on closing. Construction only registers the
 * command handlers; Create must follow to load the frame, ask the derived class for the bar
 * descriptions and start the idle timer. Until then the bar pointers are null, which most methods
 * that use them test for. The application object supplies the profile, the error reporting and the
 * idle work, and may be absent.
 */
#include "guifw/main_frame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <ctime>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "guifw/win_app.h"
#include "platform/gui/resource_module.h"

namespace {
constexpr std::uint16_t kIdleTimer = 1;
constexpr int kIdlePeriodMs = 1200;
}  // namespace

ZQFrameWnd::ZQFrameWnd() : app_(ZQWinApp::Current()) { Init(); }

ZQFrameWnd::ZQFrameWnd(ZQWinApp* app) : app_(app) { Init(); }

void ZQFrameWnd::Init() {
  OnCommand(ID_TOGGLE_TOOLBAR, [this] { OnToggleToolBar(); });
  // The menu text follows toolbar_kind_, so it changes with each toggle.
  OnUpdate(ID_TOGGLE_TOOLBAR, [this](qv::gui::CommandState& s) {
    s.Enable(true);
    s.SetText(qv::gui::LoadStringResource(toolbar_kind_ == 1 ? 17131 : 17130).value_or(""));
  });
  for (std::uint16_t id : {37011, 37012, 37013, 37014})
    OnCommand(id, [this] {
      qv::gui::MessageBox(this, "Help is not currently available.", "Help", 0x30);
    });
  OnCommand(ID_FRAME_EXIT, [this] { close(); });
  OnUpdate(102, [](qv::gui::CommandState& s) { s.Enable(true); });
}

ZQFrameWnd::~ZQFrameWnd() {
  // Clears the application's pointer only if it still refers to this frame, so that another main
  // frame stays registered.
  if (app_ && app_->main_frame() == this) app_->SetMainFrame(nullptr);
}

void ZQFrameWnd::GetToolBarInfo(int, TOOLBARINFO* info) { *info = TOOLBARINFO{}; }
void ZQFrameWnd::GetStatusBarInfo(STATUSBARINFO* info) { *info = STATUSBARINFO{}; }

// Needs toolbar_ to exist. Create and OnToggleToolBar share it, so a new kind replaces bitmap,
// sizes and buttons together. An image of 16 by 15 gives buttons of 24 by 22.
bool ZQFrameWnd::ApplyToolBar(const TOOLBARINFO& info) {
  if (!toolbar_->LoadBitmap(info.bitmap)) return false;
  toolbar_->SetSizes(info.image_width + 8, info.image_height + 7, info.image_width,
                     info.image_height);
  toolbar_->SetHeight(info.height);
  return toolbar_->SetButtons(info.ids, info.count);
}

// Only a failed LoadFrame returns at once. Later failures set result to -1 while the building goes
// on, so even a frame reported as failed has its timer running.
bool ZQFrameWnd::Create(std::uint16_t resource_id) {
  if (!LoadFrame(resource_id)) return false;
  ZQAppProfile* profile = app_ ? app_->GetProfile() : nullptr;
  // The kind the bar is built with; the member changes only by command.
  const int kind = profile && profile->GetSaveFrame() ? profile->GetToolbarStyle() : 0;
  // Called before the bars are described, so a derived frame can prepare here what GetToolBarInfo
  // and GetStatusBarInfo return.
  int result = OnCreateFrame();

  TOOLBARINFO tb;
  GetToolBarInfo(kind, &tb);
  if (tb.count != 0) {
    toolbar_ = new ZQTipToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    if (!toolbar_->Create() || !ApplyToolBar(tb)) result = -1;
    addToolBar(Qt::TopToolBarArea, toolbar_);
  }
  STATUSBARINFO sb;
  GetStatusBarInfo(&sb);
  if (sb.count != 0) {
    // The layer's own message label stays the frame's (hidden); the panes
    // of the new bar take its place.
    if (QLabel* label = message_pane()) {
      label->setParent(this);
      label->hide();
    }
    status_ = new ZQProgressBar(this);
    setStatusBar(status_);
    if (!status_->SetIndicators(sb.ids, sb.count)) result = -1;
    // Pane 0 takes the spare width; the OR keeps its other style bits.
    status_->SetPaneStyle(0, status_->PaneStyle(0) | SBPS_STRETCH);
    for (int i = 1; i < status_->PaneCount(); ++i) status_->SetPaneText(i, "", false);
    // Must come after status_ is set, since SetMessageText copies the text to pane 0 only when the
    // bar exists.
    SetMessageText(qv::gui::LoadStringResource(57345).value_or(""));
    status_->repaint();
  } else if (statusBar()) {
    statusBar()->hide();
  }
  if (profile) {
    const bool tips = profile->GetToolTips();
    if (toolbar_) {
      // Tips and prompts exclude each other: turning one on turns the other off.
      toolbar_->EnableTips(tips);
      toolbar_->EnablePrompts(!tips);
      toolbar_->setVisible(profile->GetToolBar());
    }
    if (status_) status_->setVisible(profile->GetStatusBar());
  }
  SetTimer(kIdleTimer, kIdlePeriodMs);
  idle_timer_id_ = kIdleTimer;
  updateGeometry();
  return result == 0;
}

void ZQFrameWnd::SetMessageText(const std::string& text) {
  MainFrame::SetMessageText(text);
  if (status_) status_->SetPaneText(0, text);
}

void ZQFrameWnd::SetPaneText(std::uint16_t pane_id, const std::string& text) {
  if (!status_) return;
  int index = status_->CommandToIndex(pane_id);
  // An unknown pane id is ignored, and unchanged text is not written again, which spares a
  // repaint.
  if (index < 0 || status_->PaneText(index) == text) return;
  status_->SetPaneText(index, text, true);
}

void ZQFrameWnd::SetPaneTextColored(std::uint16_t pane_id, const std::string& text, QColor colour) {
  if (!status_) return;
  // Written even when the text is the same, because the colour may have changed.
  status_->SetPaneTextColored(status_->CommandToIndex(pane_id), text, colour, true);
  status_->update();
}

void ZQFrameWnd::IdleUpdateBars() {
  if (toolbar_) toolbar_->IdleUpdate();
}

void ZQFrameWnd::OnTimer(std::uint16_t id) {
  if (id != idle_timer_id_ || !app_) return;
  // 0 means there is no idle time to measure from. The times are whole seconds: after a last idle
  // at 100, second 101 is still too early and 102 triggers the call.
  const long t = app_->GetLastIdleTime();
  if (t != 0 && static_cast<long>(qv::wall_seconds()) > t + 1) app_->OnIdle(2);
}

void ZQFrameWnd::ReportProfileFailure() {
  if (app_) app_->ReportError(EH_New(WAPP_ERR_PROFILE_WRITE, nullptr, nullptr));
}

void ZQFrameWnd::OnToggleToolBar() {
  toolbar_kind_ = toolbar_kind_ == 0 ? 1 : 0;
  ZQAppProfile* profile = app_ ? app_->GetProfile() : nullptr;
  // A missing profile is reported like a failed write, and in both cases the new kind still
  // applies to this session.
  if (!profile || profile->SetToolbarStyle(toolbar_kind_) == 0) ReportProfileFailure();
  TOOLBARINFO tb;
  GetToolBarInfo(toolbar_kind_, &tb);
  if (tb.count == 0 || !toolbar_) return;
  if (ApplyToolBar(tb)) {
    toolbar_->updateGeometry();
    toolbar_->update();
  }
}

Qt::KeyboardModifiers ZQFrameWnd::CloseModifiers() const {
  // Asks for the keys held right now, not those recorded with the last input event. Being virtual,
  // it lets a derived frame supply other keys.
  return QGuiApplication::queryKeyboardModifiers();
}

void ZQFrameWnd::closeEvent(QCloseEvent* event) {
  // Comes first, so the application is told of the closing before the placement is saved.
  if (app_) app_->OnMainFrameClosing();
  ZQAppProfile* profile = app_ ? app_->GetProfile() : nullptr;
  if (profile && profile->GetSaveFrame()) {
    const Qt::KeyboardModifiers held = CloseModifiers();
    const bool override_lock = (held & Qt::ShiftModifier) && (held & Qt::ControlModifier);
    if (!profile->GetExtension("Persistence Lock") || override_lock) {
      // A maximized or minimized window saves the rectangle it would return to; the current
      // geometry stands in if that one is not valid.
      QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
      if (!r.isValid()) r = geometry();
      ZQPlacement p;
      p.top = r.top();
      p.left = r.left();
      // Bottom and right lie one past the last pixel, unlike QRect::bottom(): top 100 and height
      // 600 give 700, not 699.
      p.bottom = r.top() + r.height();
      p.right = r.left() + r.width();
      p.maximized = isMaximized();
      if (profile->SavePlacement("Frame", p) == 0) ReportProfileFailure();
    }
  }
  event->accept();
}

int ZQIPCFrameWnd::OnAppMessageArrived(std::uint32_t handle) {
  // The cast also yields null for a null application, so a message is dropped unless a ZQMgrApp is
  // attached.
  if (auto* app = dynamic_cast<ZQMgrApp*>(GetApplication())) app->ReceiveAppMessage(handle);
  return 0;
}
