/*
 * Reads the help text on each request and scrolls one shared browser window to the anchor picked
 * for the context. g_loaded names the path behind the browser's content, so the two must change
 * together, as they do in Show and Close.
 */
#include "guifw/help_viewer.h"

#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/gui/frame_window.h"

namespace qv::help {

std::string HelpAnchor(const std::string& text, unsigned context) {
  if (context == 0) return "index";
  const std::string anchor = "context-" + std::to_string(context);
  // The closing quote is part of the search, so context 12 does not match an anchor named
  // context-120.
  if (text.find("name=\"" + anchor + "\"") == std::string::npos) return "index";
  return anchor;
}

std::optional<std::string> HelpFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace qv::help

namespace {

std::unique_ptr<QTextBrowser> g_viewer;
std::string g_loaded;  // the path of the text the viewer holds

}  // namespace

bool ZQHelpViewer::Show(QWidget* parent, const std::string& path, unsigned context) {
  const std::optional<std::string> text = qv::help::HelpFileText(path);
  if (!text) {
    qv::gui::MessageBox(parent, "The help file " + path + " cannot be read.", "Help", 0x30);
    return false;
  }
  if (!g_viewer) {
    g_viewer = std::make_unique<QTextBrowser>();
    g_viewer->setWindowTitle(QStringLiteral("Quorvandel Help"));
    g_viewer->setOpenLinks(true);
    g_viewer->resize(640, 480);
  }
  // A repeated request for the same path keeps the loaded page and only scrolls.
  if (g_loaded != path || g_viewer->toHtml().isEmpty()) {
    g_viewer->setHtml(QString::fromStdString(*text));
    g_loaded = path;
  }
  g_viewer->scrollToAnchor(QString::fromStdString(qv::help::HelpAnchor(*text, context)));
  g_viewer->show();
  g_viewer->raise();
  g_viewer->activateWindow();
  return true;
}

QTextBrowser* ZQHelpViewer::Browser() { return g_viewer.get(); }

void ZQHelpViewer::Close() {
  // Without this call the widget would live until static destruction, after main has returned.
  g_viewer.reset();
  g_loaded.clear();
}
