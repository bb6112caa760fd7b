// The checks of a read script, the picture table, and the module's entries.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/byte_codec.h"
#include "platform/gui/dialog_units.h"
#include "tools/resource-compiler/resource_script.h"

namespace qv::rc {

using gui::ResourceKind;
using gui::ResourceName;

namespace {

// Pictures are regular files of a sane size (a name such as /dev/zero must
// not make the compiler read forever).
constexpr std::uintmax_t kMaxPictureSize = 16u << 20;

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) ||
      std::filesystem::file_size(path, ec) > kMaxPictureSize || ec)
    return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The height of a combo box's edit line in dialog units.
constexpr int kComboEditHeight = 12;

const PictureSpec* FindSpec(const std::vector<PictureSpec>& specs, ResourceKind kind,
                            const ResourceName& name) {
  for (const PictureSpec& s : specs)
    if (s.kind == kind && s.name == name) return &s;
  return nullptr;
}

}  // namespace

std::optional<PngHeader> ReadPngHeader(const std::vector<std::uint8_t>& b) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin()))
    return std::nullopt;
  if (get_be32(b.data() + 8) != 13 || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
    return std::nullopt;
  PngHeader h;
  h.width = get_be32(b.data() + 16);
  h.height = get_be32(b.data() + 20);
  h.bit_depth = b[24];
  h.colour_type = b[25];
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF)
    return std::nullopt;
  return h;
}

bool ReadPictureTable(const std::string& path, std::vector<PictureSpec>& specs,
                      std::vector<Diagnostic>& diags) {
  std::ifstream f(path);
  if (!f) {
    diags.push_back(Diagnostic{Location{path, 0}, "cannot read the picture table"});
    return false;
  }
  std::string line;
  int n = 0;
  bool ok = true;
  while (std::getline(f, line)) {
    ++n;
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind)) continue;
    PictureSpec s;
    s.where = Location{path, n};
    if (kind == "bitmap")
      s.kind = ResourceKind::Bitmap;
    else if (kind == "icon")
      s.kind = ResourceKind::Icon;
    else if (kind == "cursor")
      s.kind = ResourceKind::Cursor;
    else {
      diags.push_back(Diagnostic{s.where, "unknown picture kind '" + kind + "'"});
      ok = false;
      continue;
    }
    std::string name, hot;
    if (!(in >> name >> s.width >> s.height >> s.cell_width >> s.cell_height) || s.width == 0 ||
        s.height == 0 || s.cell_width == 0 || s.cell_height == 0) {
      diags.push_back(
          Diagnostic{s.where, "expected: kind name width height cell-width cell-height"});
      ok = false;
      continue;
    }
    s.name = ResourceName::FromText(name);
    if (in >> hot) {
      unsigned x = 0, y = 0;
      if (hot != "hot" || !(in >> x >> y) || x >= s.width || y >= s.height) {
        diags.push_back(Diagnostic{s.where, "a hot spot is written: hot x y, inside the picture"});
        ok = false;
        continue;
      }
      s.hot_x = static_cast<std::uint16_t>(x);
      s.hot_y = static_cast<std::uint16_t>(y);
    }
    if (FindSpec(specs, s.kind, s.name)) {
      diags.push_back(Diagnostic{s.where, "picture " + name + " listed twice"});
      ok = false;
      continue;
    }
    specs.push_back(s);
  }
  return ok;
}

bool CheckScript(const Script& script, const std::vector<PictureSpec>* pictures,
                 std::vector<Diagnostic>& diags) {
  std::size_t before = diags.size();
  auto error = [&](const Location& at, const std::string& m) {
    diags.push_back(Diagnostic{at, m});
  };

  // Dialogs: known classes, controls inside, ids unique within the dialog.
  for (const auto& [name, entry] : script.dialogs) {
    const gui::DialogTemplate& d = entry.dialog;
    std::map<std::uint16_t, std::size_t> seen;
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
      const gui::DialogControl& c = d.controls[i];
      const Location& at = entry.control_where[i];
      if (!gui::IsKnownControlClass(c.cls))
        error(at, "unknown control class \"" + c.cls + "\" in dialog " + name.ToString());
      // A drop-down combo box's height includes its list, which may hang
      // below the dialog; only its edit line must lie inside.
      int cy = c.cy;
      if (c.cls == "COMBOBOX" && (c.style & gui::style::kCbsTypeMask) != gui::style::kCbsSimple)
        cy = std::min<int>(cy, kComboEditHeight);
      if (c.x < 0 || c.y < 0 || c.cx < 0 || c.cy < 0 || c.x + c.cx > d.cx || c.y + cy > d.cy)
        error(at, "control " + std::to_string(c.id) + " lies outside dialog " + name.ToString() +
                      " (" + std::to_string(d.cx) + " x " + std::to_string(d.cy) + ")");
      if (c.id != gui::kNoControlId) {
        auto [it, fresh] = seen.emplace(c.id, i);
        if (!fresh)
          error(at, "duplicate control id " + std::to_string(c.id) + " in dialog " +
                        name.ToString() + " (first at " +
                        entry.control_where[it->second].ToString() + ")");
      }
      gui::ControlKind kind = gui::KindOf(c);
      if ((kind == gui::ControlKind::Icon || kind == gui::ControlKind::Bitmap) && !c.text.empty()) {
        ResourceKind pk =
            kind == gui::ControlKind::Icon ? ResourceKind::Icon : ResourceKind::Bitmap;
        if (!script.pictures.count(gui::ResourceKey{pk, ResourceName::FromText(c.text)}))
          error(at, std::string("control shows ") + gui::ResourceKindName(pk) + " " + c.text +
                        ", which the script does not hold");
      }
    }
  }

  // Menus: a prompt for every command, unless declared without one.
  for (const auto& [name, entry] : script.menus) {
    for (const auto& [id, at] : entry.commands) {
      bool has = script.strings.count(id) != 0;
      bool none = script.no_prompt.count(id) != 0;
      if (!has && !none)
        error(at, "menu " + name.ToString() + ": command " + std::to_string(id) +
                      " has no prompt (no string " + std::to_string(id) +
                      " and not declared no_prompt)");
    }
  }
  for (const auto& [id, at] : script.no_prompt) {
    if (auto it = script.strings.find(id); it != script.strings.end())
      error(at, "command " + std::to_string(id) + " is declared no_prompt but has string " +
                    std::to_string(id) + " at " + it->second.where.ToString());
  }

  // Dialog-init blocks: items for list or combo boxes of their dialog.
  for (const auto& [name, entry] : script.dialog_inits) {
    auto d = script.dialogs.find(name);
    if (d == script.dialogs.end()) continue;  // a block without its dialog is never applied
    for (const gui::DialogInitItem& item : entry.first.items) {
      const gui::DialogControl* c = d->second.dialog.Find(item.control);
      if (!c || (c->cls != "COMBOBOX" && c->cls != "LISTBOX"))
        error(entry.second, "dialog-init block " + name.ToString() + ": control " +
                                std::to_string(item.control) +
                                " is no list or combo box of its dialog");
    }
  }

  // Pictures: PNG files of the listed size and cells.
  for (const auto& [key, entry] : script.pictures) {
    auto bytes = ReadFileBytes(entry.file);
    if (!bytes) {
      error(entry.where, "cannot read picture file " + entry.file);
      continue;
    }
    auto h = ReadPngHeader(*bytes);
    if (!h) {
      error(entry.where, "picture file " + entry.file + " is not a PNG file");
      continue;
    }
    if (!pictures) continue;
    const PictureSpec* s = FindSpec(*pictures, key.kind, key.name);
    if (!s) {
      error(entry.where, std::string(gui::ResourceKindName(key.kind)) + " " + key.name.ToString() +
                             " is missing from the picture table");
      continue;
    }
    if (h->width != s->width || h->height != s->height)
      error(entry.where, std::string(gui::ResourceKindName(key.kind)) + " " + key.name.ToString() +
                             " is " + std::to_string(h->width) + "x" + std::to_string(h->height) +
                             ", the picture table says " + std::to_string(s->width) + "x" +
                             std::to_string(s->height));
    if (s->width % s->cell_width != 0 || s->height % s->cell_height != 0)
      error(s->where, "picture " + key.name.ToString() + ": " + std::to_string(s->width) + "x" +
                          std::to_string(s->height) + " is no whole number of " +
                          std::to_string(s->cell_width) + "x" + std::to_string(s->cell_height) +
                          " cells");
  }
  if (pictures) {
    for (const PictureSpec& s : *pictures)
      if (!script.pictures.count(gui::ResourceKey{s.kind, s.name}))
        error(s.where, std::string(gui::ResourceKindName(s.kind)) + " " + s.name.ToString() +
                           " of the picture table is not in the script");
  }
  return diags.size() == before;
}

bool BuildEntries(const Script& script, const std::vector<PictureSpec>* pictures,
                  std::map<gui::ResourceKey, std::vector<std::uint8_t>>& entries,
                  std::vector<Diagnostic>& diags) {
  for (const auto& [id, s] : script.strings)
    entries[{ResourceKind::String, id}] = gui::EncodeString(s.text);
  for (const auto& [name, m] : script.menus)
    entries[{ResourceKind::Menu, name}] = gui::EncodeMenu(m.menu);
  for (const auto& [name, a] : script.accelerators)
    entries[{ResourceKind::Accelerators, name}] = gui::EncodeAccelerators(a.first);
  for (const auto& [name, d] : script.dialogs)
    entries[{ResourceKind::Dialog, name}] = gui::EncodeDialog(d.dialog);
  for (const auto& [name, i] : script.dialog_inits)
    entries[{ResourceKind::DialogInit, name}] = gui::EncodeDialogInit(i.first);
  if (script.version)
    entries[{ResourceKind::Version, 1}] = gui::EncodeVersion(script.version->first);
  bool ok = true;
  for (const auto& [key, p] : script.pictures) {
    auto bytes = ReadFileBytes(p.file);
    auto h = bytes ? ReadPngHeader(*bytes) : std::nullopt;
    if (!h) {
      diags.push_back(Diagnostic{p.where, "cannot read PNG picture " + p.file});
      ok = false;
      continue;
    }
    gui::Picture pic;
    pic.width = h->width;
    pic.height = h->height;
    if (pictures)
      if (const PictureSpec* s = FindSpec(*pictures, key.kind, key.name)) {
        pic.hot_x = s->hot_x;
        pic.hot_y = s->hot_y;
      }
    pic.png = std::move(*bytes);
    entries[key] = gui::EncodePicture(pic);
  }
  return ok;
}

std::string ModuleSource(const std::vector<std::uint8_t>& blob, const std::string& origin) {
  std::string out;
  out.reserve(blob.size() * 5 + 1024);
  out += "// The resources compiled from " + origin +
         " by the resource compiler; do not edit.\n"
         "#include <cstdint>\n\n"
         "#define QV_RESOURCE_EXPORT __attribute__((visibility(\"default\")))\n"
         "extern \"C\" {\n"
         "QV_RESOURCE_EXPORT extern const std::uint8_t qv_resource_module[];\n"
         "QV_RESOURCE_EXPORT extern const std::uint32_t qv_resource_module_size;\n"
         "alignas(8) const std::uint8_t qv_resource_module[] = {\n";
  char buf[8];
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", blob[i]);
    out += buf;
    if (i % 24 == 23) out += '\n';
  }
  out += "\n};\nconst std::uint32_t qv_resource_module_size = " + std::to_string(blob.size()) +
         "u;\n}\n";
  return out;
}

}  // namespace qv::rc
