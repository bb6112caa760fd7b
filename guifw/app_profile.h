// The graphical programs' user settings: one private profile file, "ZOR.INI",
// shared by every program of the suite and kept in the user's own
// configuration directory ($QUORVANDEL_HOME/config/, mode 0700; never a
// shared place).
//
// ZQPrivateProfile is the file itself with the four profile operations of the
// class library (string and integer read with a default, string and integer
// write). Every call reads the file afresh, as the programs share it; a
// write re-reads, changes and atomically replaces the file under a lock
// (config/ZOR.INI.lock), so two programs writing at once lose no setting. A
// write that fails returns false with errno set; it is never ignored.
//
// ZQProfileApp is what the settings need of the application object: those
// four operations and its string table. ZQAppProfile owns the key names, the
// defaults and the value forms:
//   - booleans are "On" and "Off"; only exactly "On" reads as true;
//   - the toolbar style is "Standard" (0), "Alternate" (1) or "None" (2);
//   - a placement is "top,left,bottom,right,extra1,extra2" with ",Maximize"
//     after it for a maximized window (all six 16-bit signed numbers).
// Without an application every read gives its not-set value (false, empty,
// 0) and every write 0. Setters return 1 when the write succeeded (a font:
// all three writes, name, size, weight in that order), else 0.
//
// Threads: the user interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The profile operations and the string table of the application object.
class ZQProfileApp {
 public:
  virtual ~ZQProfileApp() = default;
  virtual std::string GetProfileString(std::string_view section, std::string_view key,
                                       std::string_view def) = 0;
  virtual int GetProfileInt(std::string_view section, std::string_view key, int def) = 0;
  virtual bool WriteProfileString(std::string_view section, std::string_view key,
                                  std::string_view value) = 0;
  virtual bool WriteProfileInt(std::string_view section, std::string_view key, int value) = 0;
  // A string of the resource module; nullopt when it has none of that id.
  virtual std::optional<std::string> LoadString(std::uint32_t id) = 0;
};

// A private profile file of the user's configuration directory.
class ZQPrivateProfile {
 public:
  // file: a bare file name such as "ZOR.INI".
  explicit ZQPrivateProfile(std::string file);

  // The file's full path; empty when the name is not a bare file name.
  std::string Path() const;

  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  // The value's leading decimal number (optional sign; 0 when none); def
  // when the key is missing.
  int GetInt(std::string_view section, std::string_view key, int def) const;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, int value);

 private:
  std::string file_;
};

struct ZQProfileFont {
  std::string name;
  int size = 0;    // font height in logical units (negative: character height)
  int weight = 0;  // 100..900
};

struct ZQPlacement {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool maximized = false;
};

class ZQAppProfile {
 public:
  explicit ZQAppProfile(ZQProfileApp* app = nullptr) : app_(app) {}
  virtual ~ZQAppProfile() = default;

  void SetApplication(ZQProfileApp* app) { app_ = app; }
  ZQProfileApp* Application() const { return app_; }
  void SetProgramId(std::uint16_t id) { program_id_ = id; }
  std::uint16_t ProgramId() const { return program_id_; }

  // Runs the Preferences dialog; the widget layer's profile provides it.
  // Returns 1 when the user accepted it.
  virtual int RunPreferences() { return 0; }

  // "<program name>:<name>" (program name: string 17200 + program id), or the
  // bare name with program id 0 or without that string.
  std::string BuildSectionName(std::string_view name) const;

  int GetToolbarStyle() const;
  int SetToolbarStyle(int style);
  bool GetStatusBar() const;
  int SetStatusBar(bool on);
  bool GetToolBar() const;
  int SetToolBar(bool on);
  bool GetToolTips() const;
  int SetToolTips(bool on);
  bool GetSaveFrame() const;
  int SetSaveFrame(bool on);
  bool GetSaveChildFrame() const;
  int SetSaveChildFrame(bool on);
  bool GetHorzScrollBars() const;
  int SetHorzScrollBars(bool on);
  bool GetTraceLog() const;
  int SetTraceLog(bool on);
  bool GetExtension(std::string_view key) const;
  int SetExtension(std::string_view key, bool on);

  ZQProfileFont GetFont() const;
  int SetFont(const ZQProfileFont& font);
  ZQProfileFont GetTabFont() const;
  int SetTabFont(const ZQProfileFont& font);
  ZQProfileFont GetToolFont() const;
  int SetToolFont(const ZQProfileFont& font);
  std::string GetPrintFont() const;
  int SetPrintFont(std::string_view name);

  std::string GetInitialDocument() const;
  int SetInitialDocument(std::string_view path);

  // A placement of the program's own section ("Frame" or a child-frame
  // key): 1 and the outputs filled when the key holds a value, else 0.
  // The extras are filled only when given.
  int LoadPlacement(std::string_view key, ZQPlacement* placement, int* extra1 = nullptr,
                    int* extra2 = nullptr) const;
  int SavePlacement(std::string_view key, const ZQPlacement& placement, int extra1 = 0,
                    int extra2 = 0);

  // Reads the numbers in order, each after the next comma; stops at the first
  // missing comma and leaves the rest untouched. Maximized when "Maximize"
  // occurs anywhere.
  static void ParsePlacement(std::string_view text, ZQPlacement* placement, int* extra1,
                             int* extra2);
  static std::string FormatPlacement(const ZQPlacement& placement, int extra1, int extra2);

 private:
  bool GetFlag(std::string_view section, std::string_view key, bool def) const;
  int SetFlag(std::string_view section, std::string_view key, bool on);
  ZQProfileFont GetFontKeys(std::string_view prefix, const ZQProfileFont& def) const;
  int SetFontKeys(std::string_view prefix, const ZQProfileFont& font);
  std::string Text(std::uint32_t id, std::string_view fallback) const;

  ZQProfileApp* app_ = nullptr;
  std::uint16_t program_id_ = 0;
};
