// The resources of a resource module as the programs see them: menus,
// accelerator tables, dialog templates in dialog units, strings, pictures
// (bitmaps, icons, cursors kept as PNG), dialog-init blocks and the version
// block. The resource compiler fills these from the scripts; the module codec
// (resource_blob.h) stores them in the module and gives them back.
//
// A resource is named by a 16-bit number or by a name; names are matched
// without regard to case (they are kept upper-cased). Everything here is plain
// data, free of the widget toolkit, so it is tested without a screen.
//
// Thread rules: plain values; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::gui {

// Kinds of resources, with the numbers the module's index stores.
enum class ResourceKind : std::uint16_t {
  Cursor = 1,
  Bitmap = 2,
  Icon = 3,
  Menu = 4,
  Dialog = 5,
  String = 6,
  Accelerators = 9,
  Version = 16,
  DialogInit = 240,
};

const char* ResourceKindName(ResourceKind kind);

// A resource's name: a number, or a name matched without regard to case.
class ResourceName {
 public:
  ResourceName() = default;
  ResourceName(std::uint16_t number) : number_(number) {}  // NOLINT: ids read naturally
  explicit ResourceName(std::string_view name);
  static ResourceName FromText(std::string_view text);  // all digits: a number

  bool is_number() const { return name_.empty(); }
  std::uint16_t number() const { return number_; }
  const std::string& name() const { return name_; }  // upper-cased
  std::string ToString() const;

  friend bool operator==(const ResourceName& a, const ResourceName& b) {
    return a.number_ == b.number_ && a.name_ == b.name_;
  }
  friend bool operator<(const ResourceName& a, const ResourceName& b) {
    if (a.is_number() != b.is_number()) return a.is_number();
    return a.is_number() ? a.number_ < b.number_ : a.name_ < b.name_;
  }

 private:
  std::uint16_t number_ = 0;
  std::string name_;
};

// Menu items. A popup holds items; a separator has neither text nor id.
struct MenuItem {
  enum Flag : std::uint8_t {
    kSeparator = 1,
    kPopup = 2,
    kGrayed = 4,
    kChecked = 8,
    kInactive = 16,
    kHelp = 32,  // pushed to the right end of a menu bar
  };
  std::string text;  // "&" marks the mnemonic; a tab separates the shortcut text
  std::uint16_t id = 0;
  std::uint8_t flags = 0;
  std::vector<MenuItem> items;

  bool separator() const { return flags & kSeparator; }
  bool popup() const { return flags & kPopup; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::vector<MenuItem> items;  // the menu bar's popups
};

// Virtual-key codes that accelerator tables use.
namespace vk {
constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kEscape = 0x1B, kSpace = 0x20,
                        kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25,
                        kUp = 0x26, kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E,
                        kF1 = 0x70, kF24 = 0x87, kAdd = 0x6B, kSubtract = 0x6D, kMultiply = 0x6A,
                        kDivide = 0x6F;
}

struct Accelerator {
  enum Flag : std::uint8_t { kVirtKey = 1, kShift = 4, kControl = 8, kAlt = 16 };
  std::uint8_t flags = 0;
  std::uint16_t key = 0;  // virtual-key code with kVirtKey, else a character code
  std::uint16_t command = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

struct AcceleratorTable {
  std::vector<Accelerator> entries;
};

// Window and control style bits the layer reads.
namespace style {
constexpr std::uint32_t kWsPopup = 0x80000000, kWsChild = 0x40000000, kWsVisible = 0x10000000,
                        kWsDisabled = 0x08000000, kWsCaption = 0x00C00000, kWsBorder = 0x00800000,
                        kWsVScroll = 0x00200000, kWsHScroll = 0x00100000, kWsSysMenu = 0x00080000,
                        kWsGroup = 0x00020000, kWsTabStop = 0x00010000;
// Button kinds (low four bits of a button's style).
constexpr std::uint32_t kBsPushButton = 0, kBsDefPushButton = 1, kBsCheckBox = 2,
                        kBsAutoCheckBox = 3, kBsRadioButton = 4, kBs3State = 5, kBsAuto3State = 6,
                        kBsGroupBox = 7, kBsAutoRadioButton = 9, kBsOwnerDraw = 0xB,
                        kBsTypeMask = 0xF;
// Static kinds.
constexpr std::uint32_t kSsLeft = 0, kSsCenter = 1, kSsRight = 2, kSsIcon = 3, kSsBlackFrame = 7,
                        kSsLeftNoWordWrap = 0xC, kSsBitmap = 0xE, kSsEtchedHorz = 0x10,
                        kSsTypeMask = 0x1F, kSsNoPrefix = 0x80;
// Edits.
constexpr std::uint32_t kEsCenter = 1, kEsRight = 2, kEsMultiline = 4, kEsUppercase = 8,
                        kEsPassword = 0x20, kEsAutoVScroll = 0x40, kEsAutoHScroll = 0x80,
                        kEsReadOnly = 0x800, kEsWantReturn = 0x1000, kEsNumber = 0x2000;
// List and combo boxes.
constexpr std::uint32_t kLbsNotify = 1, kLbsSort = 2, kLbsMultipleSel = 8, kLbsUseTabStops = 0x80,
                        kLbsExtendedSel = 0x800;
constexpr std::uint32_t kCbsSimple = 1, kCbsDropDown = 2, kCbsDropDownList = 3, kCbsTypeMask = 3,
                        kCbsSort = 0x100;
// Dialogs.
constexpr std::uint32_t kDs3dLook = 4, kDsSetFont = 0x40, kDsModalFrame = 0x80, kDsControl = 0x400,
                        kDsCenter = 0x800;
}  // namespace style

// Control classes a template may name (upper-cased). The custom classes are
// controls of the programs' own that a dialog creates in place of the control
// the template shows.
bool IsKnownControlClass(std::string_view cls);

struct DialogControl {
  std::string cls;       // upper-cased: BUTTON, EDIT, STATIC, LISTBOX, COMBOBOX, SCROLLBAR, ...
  std::string text;      // caption; for icon or bitmap statics the picture's name or number
  std::uint16_t id = 0;  // 0xFFFF for "no id" (static texts)
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  friend bool operator==(const DialogControl&, const DialogControl&) = default;
};

constexpr std::uint16_t kNoControlId = 0xFFFF;

struct DialogTemplate {
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::string caption;
  std::string font_face;        // empty: the system's dialog font
  std::uint16_t font_size = 0;  // points
  std::vector<DialogControl> controls;

  const DialogControl* Find(std::uint16_t id) const;
  friend bool operator==(const DialogTemplate&, const DialogTemplate&) = default;
};

// One initial item of a list or combo box of a dialog.
struct DialogInitItem {
  std::uint16_t control = 0;
  std::string text;
  friend bool operator==(const DialogInitItem&, const DialogInitItem&) = default;
};

struct DialogInit {
  std::vector<DialogInitItem> items;
};

struct VersionInfo {
  std::uint16_t file_version[4] = {0, 0, 0, 0};
  std::uint16_t product_version[4] = {0, 0, 0, 0};
  std::uint16_t language = 0;
  std::uint16_t code_page = 0;
  std::vector<std::pair<std::string, std::string>> strings;  // name, value
};

// A bitmap, icon or cursor: the PNG bytes with their size and, for a cursor,
// the hot spot.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::uint16_t hot_x = 0, hot_y = 0;
  std::vector<std::uint8_t> png;
};

}  // namespace qv::gui
