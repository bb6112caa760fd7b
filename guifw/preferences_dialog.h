// The Preferences dialog (template 17300): the display and layout switches
// of the profile, edited and applied to the running program at once.
//
// Controls and profile keys: 104 "Status Bar", 103 "Tool Bar", 105 "Tool
// Tips" (enabled only while 103 is ticked), 101 both "Save Child Frame" and
// "Save Frame" (it shows "Save Frame"), 107 "Horz Scroll Bars", 106 the font
// chooser for "Font Name", "Font Size", "Font Weight" (an empty name shows
// as string 17150, a size of 0 as -16).
//
// OK writes the switches in the order Status Bar, Tool Bar, Tool Tips, Save
// Child Frame, Save Frame, Horz Scroll Bars; runs OnApplyExtra; and, when the
// application takes preferences (ZQPreferencesTarget), applies them: tips
// and the toolbar, the status bar, a changed font (written to the profile
// and made the application font), scroll bars and the frame's layout.
// Cancel changes nothing, also after a font was chosen. The results of the
// profile writes are not looked at: a failed write leaves the file as it
// was while the program shows the new state.
//
// Threads: the user-interface thread only.
#pragma once

#include <QFont>
#include <cstdint>
#include <string>

#include "guifw/app_profile.h"
#include "platform/gui/dialog.h"

inline constexpr std::uint16_t ZQ_PREFERENCES_TEMPLATE = 17300;
inline constexpr std::uint16_t ZQ_CMD_PREFERENCES = 37019;

// What the Preferences dialog applies in the running program; the
// application object implements it.
class ZQPreferencesTarget {
 public:
  virtual ~ZQPreferencesTarget() = default;
  // False when the program has no toolbar window (then nothing is applied
  // to it).
  virtual bool HasToolBar() const = 0;
  // Tips on: tool tips on and the status-line prompt off; off the reverse.
  virtual void SetToolTips(bool on) = 0;
  virtual void ShowToolBar(bool on) = 0;
  virtual bool HasStatusBar() const = 0;
  virtual void ShowStatusBar(bool on) = 0;
  // Replaces the application font; false when it cannot be made.
  virtual bool SetApplicationFont(const QFont& font) = 0;
  virtual void NotifyFontChanged() = 0;
  virtual void NotifyScrollBarsChanged() = 0;
  virtual void RecalcLayout() = 0;
};

// The profile of a program with windows: its preferences operation runs the
// Preferences dialog modally over the application's main window; 1 when the
// user chose OK.
class ZQWindowProfile : public ZQAppProfile {
 public:
  using ZQAppProfile::ZQAppProfile;
  int RunPreferences() override;
};

class ZQPreferencesDialog : public qv::gui::Dialog {
 public:
  ZQPreferencesDialog(ZQAppProfile* profile, std::uint16_t template_id = ZQ_PREFERENCES_TEMPLATE,
                      QWidget* parent = nullptr);

  // The font as the dialog holds it now.
  const std::string& FontName() const { return font_name_; }
  int FontHeight() const { return font_height_; }
  int FontWeight() const { return font_weight_; }
  bool FontChanged() const { return font_changed_ != 0; }

  // Asks the user for a font; true with `font` set when one was chosen.
  // Tests replace it.
  std::function<bool(QFont* font, QWidget* parent)> choose_font;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  virtual int OnInitExtra() { return 1; }
  virtual void OnApplyExtra() {}
  virtual void OnFont();
  virtual void OnToolBarClicked();

 private:
  bool Checked(std::uint16_t id) const;
  void SetChecked(std::uint16_t id, bool on);

  ZQAppProfile* profile_;
  int status_bar_ = 0, tool_bar_ = 0, tool_tips_ = 0, save_child_frame_ = 0, save_frame_ = 0;
  int font_changed_ = 0;
  int horz_scroll_bars_ = 0;
  std::string font_name_;
  int font_height_ = 0;
  int font_weight_ = 0;
  QFont chosen_;
};
