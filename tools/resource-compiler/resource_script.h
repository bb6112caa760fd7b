// The resource-script reader and checker of the resource compiler.
//
// Scripts are a strict subset of the classic resource-script syntax:
//   #include "file"         another script, relative to the including one
//   #define NAME value      a numeric name for ids
//   #pragma no_prompt(id, ...)   menu commands that have no status-bar prompt
//   #pragma code_page(1252)
//   LANGUAGE primary, sub
//   STRINGTABLE BEGIN id, "text" ... END
//   name MENU BEGIN POPUP "text" BEGIN MENUITEM "text", id [, GRAYED ...]
//                   MENUITEM SEPARATOR ... END ... END
//   name ACCELERATORS BEGIN key, id [, VIRTKEY|ASCII] [, CONTROL] [, SHIFT]
//                   [, ALT] [, NOINVERT] ... END
//   name DIALOG | DIALOGEX x, y, cx, cy  [STYLE s] [EXSTYLE s] [CAPTION "t"]
//                   [FONT size, "face" ...] BEGIN controls END
//        controls: LTEXT RTEXT CTEXT PUSHBUTTON DEFPUSHBUTTON CHECKBOX
//                  AUTOCHECKBOX RADIOBUTTON AUTORADIOBUTTON STATE3 AUTO3STATE
//                  GROUPBOX ("text", id, x, y, cx, cy [, style [, exstyle]]),
//                  EDITTEXT COMBOBOX LISTBOX SCROLLBAR (id, x, y, cx, cy ...),
//                  ICON (picture, id, x, y [, cx, cy ...]),
//                  CONTROL "text", id, class, style, x, y, cx, cy [, exstyle]
//   name BITMAP | ICON | CURSOR "file.png"
//   name DLGINIT BEGIN control, "item" ... END
//   1 VERSIONINFO FILEVERSION a,b,c,d PRODUCTVERSION a,b,c,d ...
//                   BEGIN BLOCK "StringFileInfo" ... BLOCK "VarFileInfo" ... END
// with // and /* */ comments, BEGIN/END or braces, and style expressions
// joined by "|" with "NOT" to remove a default bit.
//
// Every mistake is reported as "file:line: message"; a malformed script is
// refused, never a crash: all recursion is bounded and every number checked.
//
// The checks after reading: unique ids of each kind, known control classes,
// controls inside their dialogs with ids unique within a dialog, a prompt
// (the string of the same id) for every menu command unless the script
// declares it without one, pictures that are PNG files of the size and cell
// grid that the picture table gives, and dialog-init items for list or combo
// boxes that exist in their dialog.
//
// Thread rules: a Script is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/resource_blob.h"
#include "platform/gui/resource_types.h"

namespace qv::rc {

struct Location {
  std::string file;
  int line = 0;
  std::string ToString() const { return file + ":" + std::to_string(line); }
};

struct Diagnostic {
  Location where;
  std::string message;
  std::string ToString() const { return where.ToString() + ": error: " + message; }
};

// Where a picture's expected size comes from: one line per picture of
//   kind name width height cell-width cell-height [hot x y]
struct PictureSpec {
  gui::ResourceKind kind;
  gui::ResourceName name;
  std::uint32_t width = 0, height = 0, cell_width = 0, cell_height = 0;
  std::uint16_t hot_x = 0, hot_y = 0;
  Location where;
};

struct Script {
  struct StringEntry {
    std::string text;
    Location where;
  };
  struct MenuEntry {
    gui::Menu menu;
    Location where;
    std::vector<std::pair<std::uint16_t, Location>> commands;
  };
  struct DialogEntry {
    gui::DialogTemplate dialog;
    Location where;
    std::vector<Location> control_where;
  };
  struct PictureEntry {
    gui::ResourceKind kind;
    std::string file;  // as resolved against the script's directory
    Location where;
  };
  struct Located {
    Location where;
  };

  std::map<std::uint16_t, StringEntry> strings;
  std::map<gui::ResourceName, MenuEntry> menus;
  std::map<gui::ResourceName, std::pair<gui::AcceleratorTable, Location>> accelerators;
  std::map<gui::ResourceName, DialogEntry> dialogs;
  std::map<gui::ResourceName, std::pair<gui::DialogInit, Location>> dialog_inits;
  std::map<gui::ResourceKey, PictureEntry> pictures;
  std::optional<std::pair<gui::VersionInfo, Location>> version;
  std::map<std::uint16_t, Location> no_prompt;
  std::map<std::string, std::uint32_t> defines;
  std::set<std::string> files;  // every script and picture read (for build dependencies)
};

// Reads a script file (and what it includes); appends to `diags`. Returns
// false when any error was found.
bool ReadScriptFile(const std::string& path, Script& script, std::vector<Diagnostic>& diags);
// Reads script text held in memory (the fuzz driver, tests); #include is
// resolved against `base_dir`.
bool ReadScriptText(const std::string& name, const std::string& text, const std::string& base_dir,
                    Script& script, std::vector<Diagnostic>& diags);

bool ReadPictureTable(const std::string& path, std::vector<PictureSpec>& specs,
                      std::vector<Diagnostic>& diags);

// The checks after reading; `pictures` may be null to skip the picture table.
bool CheckScript(const Script& script, const std::vector<PictureSpec>* pictures,
                 std::vector<Diagnostic>& diags);

// The module's entries, with the picture files read. Fails (with a
// diagnostic) when a picture cannot be read.
bool BuildEntries(const Script& script, const std::vector<PictureSpec>* pictures,
                  std::map<gui::ResourceKey, std::vector<std::uint8_t>>& entries,
                  std::vector<Diagnostic>& diags);

// Width, height, bit depth and colour type of a PNG file's header; nullopt
// for anything that is not a well-formed PNG header.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  std::uint8_t bit_depth = 0, colour_type = 0;
};
std::optional<PngHeader> ReadPngHeader(const std::vector<std::uint8_t>& bytes);

// C++ source that defines the module's data symbols over the blob.
std::string ModuleSource(const std::vector<std::uint8_t>& blob, const std::string& origin);

}  // namespace qv::rc
