// The help viewer: the Help commands of the graphical programs open the
// suite's help file (the help path, ZORWIN.HLP in the program's directory)
// in a viewer window and show the page of the help context asked for.
//
// The help file is an HTML page built from the resource scripts
// (resources/make_help.py): every menu with its commands and their
// status-bar prompts, and one anchor "context-N" per context number that
// the Help commands give (the programs' index 17220 + program id and
// legend 17240 + program id, support 37020, products 37021); "index" is
// the contents, shown for context 0 and for a context the file has no page
// for.
//
// Logic (HelpAnchor, HelpFileText) is free of the widget toolkit;
// ZQHelpViewer is one top-level window per process, reused by every Help
// command and closed with the program.
//
// Threads: the user interface thread.
#pragma once

#include <optional>
#include <string>

class QTextBrowser;
class QWidget;

namespace qv::help {

// The anchor of a context's page in the help text: "context-N", or
// "index" for context 0 and for a context the text has no anchor for.
std::string HelpAnchor(const std::string& text, unsigned context);
// The help file's text; nullopt when it cannot be read.
std::optional<std::string> HelpFileText(const std::string& path);

}  // namespace qv::help

class ZQHelpViewer {
 public:
  // Shows the context's page of the help file at path in the viewer
  // (made on first use, parented to nothing so that it outlives the
  // window that asked). False, with a message box on parent, when the file
  // cannot be read.
  static bool Show(QWidget* parent, const std::string& path, unsigned context);
  // The viewer's text browser (null before the first Show); for tests.
  static QTextBrowser* Browser();
  // Closes the viewer window (the program's end, tests).
  static void Close();
};
