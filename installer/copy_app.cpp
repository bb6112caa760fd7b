/*
 * Runs the copier's windows and hands the file work to the install steps. InitInstance checks the
 * disk before it creates the frame, then opens one document, whose view queues the Install command
 * for the message loop. OnInstall does the work on that same thread: it copies the files behind
 * the progress box, starts the installer if that succeeded, and queues the exit. The application
 * object holds what the parts share, namely the disk found at start-up and the installer's process
 * id.
 */
#include "installer/copy_app.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "platform/gui/device_context.h"
#include "platform/gui/resource_module.h"
#include "platform/os/home.h"
#include "platform/version/version_install.h"

namespace {

constexpr std::uint16_t kProgressDialog = 100;
constexpr std::uint16_t kDocTemplate = 2;

// Red is the lowest byte, so 0x800000 shifted right by 16 gives blue 128, with red and green 0.
QColor FromColourRef(unsigned c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

namespace qv::installer {

qv::gui::PixelRect CopyFramePlacement(int screen_width, int screen_height, int caption_height,
                                      int menu_height) {
  // A 1024 by 768 screen with no caption and a 22 pixel menu gives y -22 and height 790, so the
  // bottom edge still lands at 768.
  return {0, -(caption_height + menu_height), screen_width,
          screen_height + caption_height + menu_height};
}

}  // namespace qv::installer

// ---- the view ----

ZQCopyView::ZQCopyView() {
  OnCommand(kCmdInstall, [this] { OnInstall(); });
}

void ZQCopyView::OnInitialUpdate() {
  // The install starts as soon as the message loop runs.
  QTimer::singleShot(0, this, [] {
    // Looked up when the timer fires, because the frame may have closed by then and been reset to
    // null.
    ZQCopyApp* app = ZQCopyApp::Current();
    if (qv::gui::MainFrame* frame = app ? app->main_frame() : nullptr)
      frame->SendCommand(kCmdInstall);
  });
  View::OnInitialUpdate();
}

void ZQCopyView::OnDraw(qv::gui::DeviceContext& dc) {
  dc.FillRect({0, 0, width(), height()}, FromColourRef(qv::installer::kViewColour));
}

void ZQCopyView::OnInstall() {
  ZQCopyApp* app = ZQCopyApp::Current();
  const qv::installer::InstallDisk& disk = app->disk();
  std::string system_dir = qv::version::SystemDirectory();
  qv::os::make_dirs(system_dir, 0755);
  int ok;
  {
    app->BeginWaitCursor();
    auto progress = std::make_unique<ZQCopyProgressDialog>(this);
    bool shown = progress->Create();
    if (shown) progress->grabMouse();
    // Lets the box paint before the copying, which keeps this thread busy until it returns.
    app->PumpMessages();
    ok = qv::installer::InstallFiles(*app, disk, system_dir + "/");
    if (shown) progress->releaseMouse();
    progress.reset();
    app->EndWaitCursor();
  }
  if (ok == 1) {
    // Built before the chdir, since the search for the option file resolves a relative source
    // directory against the current one.
    qv::installer::InstallerCommand command = qv::installer::BuildInstallerCommand(*app, disk);
    // The installer inherits this directory. A failed change is reported, but the start is still
    // tried.
    if (::chdir(system_dir.c_str()) != 0)
      app->Message("Could not switch to system32 directory.", "", qv::installer::kBoxOk);
    pid_t pid = qv::installer::StartInstaller(command);
    if (pid < 0)
      app->Message(
          app->String(qv::installer::ids::kUnknownError).value_or("") + "\n" + command.line,
          app->String(qv::installer::ids::kErrorCaption).value_or(""), qv::installer::kBoxStop);
    app->SetInstallerPid(pid);
  }
  // Queued after a failure as well as a success. With the frame as context, Qt drops the call if
  // the frame is destroyed first.
  if (auto* frame = app->main_frame())
    QTimer::singleShot(0, frame, [frame] { frame->SendCommand(kCmdExit); });
}

// ---- the frame ----

ZQCopyMainFrame::ZQCopyMainFrame() {
  setWindowFlag(Qt::FramelessWindowHint);
  statusBar()->hide();
  mdi()->setBackground(FromColourRef(qv::installer::kViewColour));
}

void ZQCopyMainFrame::PlaceOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect s = screen ? screen->geometry() : QRect(0, 0, 640, 480);
  // Frameless: no caption; the menu bar sits above the top of the screen.
  int menu = menuBar()->sizeHint().height();
  qv::gui::PixelRect r = qv::installer::CopyFramePlacement(s.width(), s.height(), 0, menu);
  // The maximum is set first because Qt bounds the size given to setGeometry by it.
  setMaximumSize(r.width, r.height);
  setGeometry(r.x, r.y, r.width, r.height);
}

// ---- the progress box ----

ZQCopyProgressDialog::ZQCopyProgressDialog(QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName(kProgressDialog), parent) {}

bool ZQCopyProgressDialog::OnInitDialog() {
  bool r = Dialog::OnInitDialog();
  // Sized first, because the centring below uses the final width and height.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect s = screen->geometry();
    move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
  }
  return r;
}

// ---- the application ----

ZQCopyApp::ZQCopyApp(std::string program_path) : program_path_(std::move(program_path)) {}

ZQCopyApp* ZQCopyApp::Current() {
  return dynamic_cast<ZQCopyApp*>(qv::gui::Application::Current());
}

bool ZQCopyApp::InitInstance() {
  QPalette dialogs = QApplication::palette();
  dialogs.setColor(QPalette::Window, QColor(192, 192, 192));
  dialogs.setColor(QPalette::WindowText, Qt::black);
  // The class name limits this palette to dialogs and leaves other widgets as they were.
  QApplication::setPalette(dialogs, "QDialog");

  auto doc_template = std::make_unique<qv::gui::DocTemplate>(
      kDocTemplate, [] { return std::make_unique<ZQCopyDoc>(); }, [] { return new ZQCopyView; });
  doc_template->SetFrameFactory(
      [](qv::gui::DocTemplate* t, std::unique_ptr<qv::gui::Document> d, qv::gui::View* v) {
        auto* child = new qv::gui::ChildFrame(t, std::move(d), v);
        child->setWindowFlag(Qt::FramelessWindowHint);
        return child;
      });
  // Kept as a plain pointer because the move below empties doc_template, while OpenNew still needs
  // the template.
  qv::gui::DocTemplate* tmpl = doc_template.get();
  AddDocTemplate(std::move(doc_template));

  if (!qv::installer::CheckInstallDisk(*this, qv::installer::DirectoryOfProgram(program_path_),
                                       &disk_))
    return false;

  auto* frame = new ZQCopyMainFrame;
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->LoadFrame(kDocTemplate);
  SetMainFrame(frame);
  // The frame goes with its close; the application must not keep it.
  QObject::connect(frame, &QObject::destroyed, [this] { SetMainFrame(nullptr); });
  frame->PlaceOnScreen();
  frame->show();
  if (qv::gui::ChildFrame* child = tmpl->OpenNew(*frame)) child->showMaximized();
  return true;
}

std::optional<std::string> ZQCopyApp::String(std::uint16_t id) const {
  return qv::gui::LoadStringResource(id);
}

void ZQCopyApp::Message(const std::string& text, const std::string& caption, unsigned flags) {
  qv::gui::MessageBox(main_frame(), text, caption, flags);
}
