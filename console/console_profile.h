// The console's own settings, in its program's profile section
// ("<program name>:Profile", program id 6): "Basic Tasks", "Alert Palette",
// "Mgr Palette" and "Splash Screen" (1 on, 0 off) and the saved places
// "Cue Card Pos" ("%d,%d,%d,%d": left, top, right, bottom), "Alert Palette
// Pos" and "Mgr Palette Pos" ("%d,%d": left, top). A position text counts
// only when all its numbers parse (an optional sign and digits each, commas
// between, nothing else); an empty or malformed text means none is saved.
// Without an application attached every read answers the default and
// writes do nothing. The Preferences dialog is the widget layer's
// (RunPreferences is overridden there).
//
// Threads: the user-interface thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "guifw/app_profile.h"

struct ZQConsoleRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ZQConsoleRect&) const = default;
};

class ZQConsoleProfile : public ZQAppProfile {
 public:
  static constexpr std::uint16_t kProgramId = 6;
  explicit ZQConsoleProfile(ZQProfileApp* app = nullptr) : ZQAppProfile(app) {
    SetProgramId(kProgramId);
  }

  bool GetBasicTasks() const { return GetFlag("Basic Tasks", true); }
  void SetBasicTasks(bool on) { SetFlag("Basic Tasks", on); }
  bool GetAlertPalette() const { return GetFlag("Alert Palette", true); }
  void SetAlertPalette(bool on) { SetFlag("Alert Palette", on); }
  bool GetMgrPalette() const { return GetFlag("Mgr Palette", false); }
  void SetMgrPalette(bool on) { SetFlag("Mgr Palette", on); }
  bool GetSplashScreen() const { return GetFlag("Splash Screen", true); }
  void SetSplashScreen(bool on) { SetFlag("Splash Screen", on); }

  bool GetCueCardPos(ZQConsoleRect* rect) const;
  void SetCueCardPos(const ZQConsoleRect& rect);
  bool GetAlertPalettePos(int* x, int* y) const { return GetPoint("Alert Palette Pos", x, y); }
  void SetAlertPalettePos(int x, int y) { SetPoint("Alert Palette Pos", x, y); }
  bool GetMgrPalettePos(int* x, int* y) const { return GetPoint("Mgr Palette Pos", x, y); }
  void SetMgrPalettePos(int x, int y) { SetPoint("Mgr Palette Pos", x, y); }

  // The numbers of a position text, when it holds exactly N of them.
  template <std::size_t N>
  static std::optional<std::array<int, N>> ParseNumbers(std::string_view text);

 private:
  bool GetFlag(std::string_view key, bool def) const;
  void SetFlag(std::string_view key, bool on);
  bool GetPoint(std::string_view key, int* x, int* y) const;
  void SetPoint(std::string_view key, int x, int y);
};
