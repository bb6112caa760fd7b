// Test support: an X server of the test's own for the graphical programs'
// system tests. XDisplay starts Xvfb on a display number the server chooses
// itself (-displayfd), so parallel tests never meet, gives the environment a
// Qt program needs to run on it, runs X clients (xwininfo, xdotool) against
// it, waits for a window by its name, and stops the server when it goes.
//
// Threads: one object per test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/child_process.h"

namespace qv::testing {

// The path of a program on the search path; empty when there is none.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = (std::filesystem::path(dir) / name).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay() { Stop(); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts the server with one screen of that size; false when Xvfb is not
  // installed (package xvfb) or gives no display within 20 seconds, the
  // reason in error().
  bool Start(int width = 1024, int height = 768) {
    Stop();
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
      error_ = "Xvfb is missing (scripts/packages/gui.txt)";
      return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (!server_.Start({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen}) ||
        server_.firstLine.empty()) {
      error_ = "Xvfb gave no display";
      server_.Stop();
      return false;
    }
    name_ = ":" + server_.firstLine;
    return true;
  }
  // The display's name (":N"); empty before Start.
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

  // The environment of a Qt program on this display: its display, the X
  // platform, the test fonts, and `lsan_suppressions` when given. The X
  // keyboard library copies counted names with strndup and reads past their
  // terminator within their bounds; the strict string checks, which take
  // that for an overflow, are off for the program (all else stays checked).
  std::vector<std::string> ProgramEnv(const std::string& lsan_suppressions = "") const {
    std::vector<std::string> env = {"DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb",
                                    "QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu",
                                    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:"
                                    "strict_string_checks=0"};
    if (!lsan_suppressions.empty()) env.push_back("LSAN_OPTIONS=suppressions=" + lsan_suppressions);
    return env;
  }

  // Runs an X client on the display to its end; its standard output.
  std::string RunClient(const std::vector<std::string>& args,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    ChildProcess::Io io;
    io.env = {"DISPLAY=" + name_};
    return run_captured(args, "", io, bound).out;
  }
  // The windows of the display as xwininfo lists them (package x11-utils).
  std::string Windows() const {
    const std::string xwininfo = find_program("xwininfo");
    return xwininfo.empty() ? std::string() : RunClient({xwininfo, "-root", "-tree"});
  }
  // Waits at most `bound` for a window whose name holds `text`. `between`
  // runs between two looks and may end the wait early by returning false
  // (the program that should show the window has ended, say); it may also
  // do work meanwhile, such as stepping a server.
  bool WaitForWindow(const std::string& text, std::chrono::milliseconds bound,
                     const std::function<bool()>& between = {}) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (Windows().find(text) != std::string::npos) return true;
      if (between) {
        if (!between()) return Windows().find(text) != std::string::npos;
      } else {
        // xwininfo itself takes a while; a short pause between its runs.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);
      }
    }
    return false;
  }

  // A pattern for xdotool's --name that matches exactly this window name.
  static std::string ExactName(const std::string& name) {
    std::string out = "^";
    for (char c : name) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out + "$";
  }
  // Keys (xdotool key names) typed into the window named exactly `window`,
  // only once it is on the screen and holds the keyboard focus: it is given
  // the focus when another window has it, and the keys are sent only when
  // the server reports it as the focused window. A window that is listed
  // but not yet mapped, or that the program has not yet made active, would
  // otherwise lose them. `text` instead of keys types that text. False when
  // no such window held the focus within `bound` (nothing was sent).
  bool SendKeys(const std::string& window, const std::vector<std::string>& keys,
                std::chrono::milliseconds bound = std::chrono::seconds(30),
                int delay_ms = 120) const {
    return SendTo(ExactName(window), keys, "", bound, delay_ms);
  }
  bool TypeText(const std::string& window, const std::string& text,
                std::chrono::milliseconds bound = std::chrono::seconds(30),
                int delay_ms = 60) const {
    return SendTo(ExactName(window), {}, text, bound, delay_ms);
  }
  // The same for a window whose name matches `pattern` (a regular
  // expression, as xdotool's --name takes it). With `patience`, a window
  // on the screen without the focus is left that long to take it itself
  // (a box or dialog the program is about to activate) before the test
  // gives it the focus.
  bool SendKeysMatching(const std::string& pattern, const std::vector<std::string>& keys,
                        std::chrono::milliseconds bound = std::chrono::seconds(30),
                        int delay_ms = 120,
                        std::chrono::milliseconds patience = std::chrono::milliseconds(0)) const {
    return SendTo(pattern, keys, "", bound, delay_ms, patience);
  }
  // A click (button 1) at a point of the window named exactly `window`;
  // false when no such window is on the screen.
  bool Click(const std::string& window, int x, int y) const {
    if (Xdotool().empty()) return false;
    const std::string id = FirstVisible(window);
    if (id.empty()) return false;
    RunClient({Xdotool(), "mousemove", "--window", id, std::to_string(x), std::to_string(y),
               "click", "1"});
    return true;
  }
  // A click at the centre of a dialog's control, given its box in dialog
  // units (x, y, width, height) and the template's size (dw by dh units):
  // a button clicked with the mouse acts at once, where its mnemonic only
  // starts an animated click that a later key can overtake.
  bool ClickControl(const std::string& window, int x, int y, int w, int h, int dw, int dh) const {
    const std::string id = FirstVisible(window);
    if (id.empty()) return false;
    const std::string geometry = RunClient({Xdotool(), "getwindowgeometry", id});
    const auto at = geometry.find("Geometry: ");
    if (at == std::string::npos) return false;
    int width = 0, height = 0;
    if (std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2) return false;
    return Click(window, (2 * x + w) * width / (2 * dw), (2 * y + h) * height / (2 * dh));
  }
  // The visible windows named exactly `window` (xdotool's decimal ids).
  std::vector<std::string> VisibleWindows(const std::string& window) const {
    return VisibleMatching(ExactName(window));
  }
  // The visible windows whose names match `pattern`.
  std::vector<std::string> VisibleMatching(const std::string& pattern) const {
    std::vector<std::string> ids;
    if (Xdotool().empty()) return ids;
    std::stringstream lines(RunClient({Xdotool(), "search", "--onlyvisible", "--name", pattern}));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }

  // The focused window's id as xdotool prints it (decimal); empty when none.
  std::string FocusedWindow() const {
    std::string id = RunClient({Xdotool(), "getwindowfocus"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  void Stop() {
    server_.Stop();
    name_.clear();
  }

 private:
  static const std::string& Xdotool() {
    static const std::string path = find_program("xdotool");
    return path;
  }
  std::string FirstVisible(const std::string& window) const {
    const std::vector<std::string> ids = VisibleWindows(window);
    return ids.empty() ? std::string() : ids.front();
  }
  bool SendTo(const std::string& pattern, const std::vector<std::string>& keys,
              const std::string& text, std::chrono::milliseconds bound, int delay_ms,
              std::chrono::milliseconds patience = std::chrono::milliseconds(0)) const {
    if (Xdotool().empty()) return false;
    const auto end = std::chrono::steady_clock::now() + bound;
    const auto focus_from = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      // Every window of that name on the screen (a closed box may still be
      // listed unmapped under the same name).
      const std::vector<std::string> visible = VisibleMatching(pattern);
      if (!visible.empty()) {
        const std::string focused = FocusedWindow();
        if (std::find(visible.begin(), visible.end(), focused) != visible.end()) {
          std::vector<std::string> args = {Xdotool(), text.empty() ? "key" : "type", "--delay",
                                           std::to_string(delay_ms)};
          if (text.empty())
            args.insert(args.end(), keys.begin(), keys.end());
          else
            args.push_back(text);
          RunClient(args);
          return true;
        }
        if (std::chrono::steady_clock::now() >= focus_from)
          RunClient({Xdotool(), "windowfocus", "--sync", visible.front()}, std::chrono::seconds(5));
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 50);
    }
    return false;
  }

  Daemon server_;
  std::string name_, error_;
};

}  // namespace qv::testing
