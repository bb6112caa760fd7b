/*
 * Turns resources held as plain structs into the bytes of a resource module and back. A payload's
 * Encode function appends fields through Out in a fixed order; its Decode twin reads them through
 * In in the same order and accepts the payload only if the reads end exactly at its last byte.
 * EncodeBlob packs finished payloads behind a header and index, and DecodeBlobIndex hands back
 * views of them, still undecoded. Payload bytes carry neither kind nor field tags, so the caller
 * picks the decoder by the key's kind, and twins must change together.
 */
#include "platform/gui/resource_blob.h"

#include <algorithm>
#include <cctype>

#include "platform/byte_codec.h"

namespace qv::gui {

// With no default case, a compiler can warn when a new kind is missing here. DecodeBlobIndex casts
// raw 16-bit values to ResourceKind, so a value outside the enumerators can arrive and gets the
// generic word at the end.
const char* ResourceKindName(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Cursor:
      return "cursor";
    case ResourceKind::Bitmap:
      return "bitmap";
    case ResourceKind::Icon:
      return "icon";
    case ResourceKind::Menu:
      return "menu";
    case ResourceKind::Dialog:
      return "dialog";
    case ResourceKind::String:
      return "string";
    case ResourceKind::Accelerators:
      return "accelerator table";
    case ResourceKind::Version:
      return "version block";
    case ResourceKind::DialogInit:
      return "dialog-init block";
  }
  return "resource";
}

ResourceName::ResourceName(std::string_view name) : name_(name) {
  // std::toupper is undefined for most negative values, which UTF-8 bytes above 0x7F become where
  // char is signed; hence the cast.
  for (char& c : name_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// One to five digits that fit 16 bits become a number, anything else a name: "00012" gives number
// 12, while "70000" passes the digit test but exceeds 65535 and stays a name. The length limit
// also keeps std::stoul from throwing on overflow.
ResourceName ResourceName::FromText(std::string_view text) {
  if (!text.empty() && text.size() <= 5 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long v = std::stoul(std::string(text));
    if (v <= 0xFFFF) return ResourceName(static_cast<std::uint16_t>(v));
  }
  return ResourceName(text);
}

std::string ResourceName::ToString() const { return is_number() ? std::to_string(number_) : name_; }

// Compares exactly, so cls must already be upper-cased: "EDIT" is found, "edit" is not.
bool IsKnownControlClass(std::string_view cls) {
  static const char* const kClasses[] = {
      "BUTTON",
      "EDIT",
      "STATIC",
      "LISTBOX",
      "COMBOBOX",
      "SCROLLBAR",
      // the programs' own controls, created in place of the template's
      "QVSPINBUTTON",
      "QVPROGRESS",
      "QVTREEVIEW",
      "QVLISTVIEW",
  };
  return std::any_of(std::begin(kClasses), std::end(kClasses),
                     [&](const char* c) { return cls == c; });
}

// Returns the first match when ids repeat, as kNoControlId may. The pointer leads into controls
// and does not survive a reallocation of that vector.
const DialogControl* DialogTemplate::Find(std::uint16_t id) const {
  for (const DialogControl& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

namespace {

// Appends little-endian fields to a growing buffer.
class Out {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void le16(std::uint16_t v) {
    std::uint8_t b[2];
    put_le16(b, v);
    bytes_.insert(bytes_.end(), b, b + 2);
  }
  void le32(std::uint32_t v) {
    std::uint8_t b[4];
    put_le32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  // The cast keeps the bit pattern: -2 is stored as 0xFFFE, and In::s16 turns it back into -2.
  void s16(std::int16_t v) { le16(static_cast<std::uint16_t>(v)); }
  void text(const std::string& s) {
    le32(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void raw(const std::vector<std::uint8_t>& b) {
    le32(static_cast<std::uint32_t>(b.size()));
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads fields back, failing for good at the first short read.
class In {
 public:
  explicit In(std::span<const std::uint8_t> s) : r_(s) {}
  std::uint8_t u8() { return r_.u8(); }
  std::uint16_t le16() { return r_.le16(); }
  std::uint32_t le32() { return r_.le32(); }
  std::int16_t s16() { return static_cast<std::int16_t>(r_.le16()); }
  // Checks the length against the bytes left before building the string, so a damaged length
  // causes neither a huge allocation nor a read past the end: with 10 bytes left, 11 fails. An
  // empty result may be a real empty text or a failure; ok() tells which.
  std::string text() {
    std::uint32_t n = r_.le32();
    if (!r_.ok() || n > r_.remaining()) {
      r_.skip(r_.remaining() + 1);  // marks the reader failed
      return {};
    }
    std::string s(reinterpret_cast<const char*>(r_.current()), n);
    r_.skip(n);
    return s;
  }
  std::vector<std::uint8_t> raw() {
    std::uint32_t n = r_.le32();
    if (!r_.ok() || n > r_.remaining()) {
      r_.skip(r_.remaining() + 1);
      return {};
    }
    std::vector<std::uint8_t> b(r_.current(), r_.current() + n);
    r_.skip(n);
    return b;
  }
  // Leftover bytes count as damage too: a string payload of length 3 must be exactly 4 + 3 = 7
  // bytes.
  bool done() const { return r_.ok() && r_.remaining() == 0; }
  bool ok() const { return r_.ok(); }

 private:
  ByteReader r_;
};

// Writes depth first: a popup's own fields, then the counted list of its items. Only the popup
// flag tells the reader that a nested list follows, so items under an entry without it are not
// written.
void PutItems(Out& o, const std::vector<MenuItem>& items) {
  o.le16(static_cast<std::uint16_t>(items.size()));
  for (const MenuItem& it : items) {
    o.u8(it.flags);
    o.le16(it.id);
    o.text(it.text);
    if (it.popup()) PutItems(o, it.items);
  }
}

// Menus nest at most this deep; a deeper one is damage, not a menu.
constexpr int kMaxMenuDepth = 8;

// Mirrors PutItems. The top list is depth 0, so a list at depth 8 is still read and one at depth 9
// is refused, which bounds the recursion damaged input can cause. On false, items may hold a
// partial list, which DecodeMenu drops.
bool GetItems(In& in, std::vector<MenuItem>& items, int depth) {
  if (depth > kMaxMenuDepth) return false;
  std::uint16_t n = in.le16();
  // Testing ok() stops a damaged count, up to 65535, from adding blank items after the data has
  // run out.
  for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
    MenuItem it;
    it.flags = in.u8();
    it.id = in.le16();
    it.text = in.text();
    if (it.popup() && !GetItems(in, it.items, depth + 1)) return false;
    items.push_back(std::move(it));
  }
  return in.ok();
}

}  // namespace

std::vector<std::uint8_t> EncodeString(const std::string& text) {
  Out o;
  o.text(text);
  return o.take();
}

std::vector<std::uint8_t> EncodeMenu(const Menu& menu) {
  Out o;
  PutItems(o, menu.items);
  return o.take();
}

std::vector<std::uint8_t> EncodeAccelerators(const AcceleratorTable& table) {
  Out o;
  o.le16(static_cast<std::uint16_t>(table.entries.size()));
  for (const Accelerator& a : table.entries) {
    o.u8(a.flags);
    o.le16(a.key);
    o.le16(a.command);
  }
  return o.take();
}

// DecodeDialog relies on this exact order. Swapping two fields of equal size on one side only
// would pass the length checks and mix up their values.
std::vector<std::uint8_t> EncodeDialog(const DialogTemplate& d) {
  Out o;
  o.s16(d.x);
  o.s16(d.y);
  o.s16(d.cx);
  o.s16(d.cy);
  o.le32(d.style);
  o.le32(d.ex_style);
  o.text(d.caption);
  o.le16(d.font_size);
  o.text(d.font_face);
  o.le16(static_cast<std::uint16_t>(d.controls.size()));
  for (const DialogControl& c : d.controls) {
    o.text(c.cls);
    o.text(c.text);
    o.le16(c.id);
    o.le32(c.style);
    o.le32(c.ex_style);
    o.s16(c.x);
    o.s16(c.y);
    o.s16(c.cx);
    o.s16(c.cy);
  }
  return o.take();
}

std::vector<std::uint8_t> EncodeDialogInit(const DialogInit& init) {
  Out o;
  o.le16(static_cast<std::uint16_t>(init.items.size()));
  for (const DialogInitItem& it : init.items) {
    o.le16(it.control);
    o.text(it.text);
  }
  return o.take();
}

std::vector<std::uint8_t> EncodePicture(const Picture& p) {
  Out o;
  o.le32(p.width);
  o.le32(p.height);
  o.le16(p.hot_x);
  o.le16(p.hot_y);
  o.raw(p.png);
  return o.take();
}

std::vector<std::uint8_t> EncodeVersion(const VersionInfo& v) {
  Out o;
  for (std::uint16_t w : v.file_version) o.le16(w);
  for (std::uint16_t w : v.product_version) o.le16(w);
  o.le16(v.language);
  o.le16(v.code_page);
  o.le16(static_cast<std::uint16_t>(v.strings.size()));
  for (const auto& [name, value] : v.strings) {
    o.text(name);
    o.text(value);
  }
  return o.take();
}

std::optional<std::string> DecodeString(std::span<const std::uint8_t> payload) {
  In in(payload);
  std::string s = in.text();
  if (!in.done()) return std::nullopt;
  return s;
}

std::optional<Menu> DecodeMenu(std::span<const std::uint8_t> payload) {
  In in(payload);
  Menu m;
  // Both tests matter: nesting that is too deep makes GetItems return false while the reader is
  // still ok, and done() catches bytes left after the last item.
  if (!GetItems(in, m.items, 0) || !in.done()) return std::nullopt;
  return m;
}

std::optional<AcceleratorTable> DecodeAccelerators(std::span<const std::uint8_t> payload) {
  In in(payload);
  AcceleratorTable t;
  std::uint16_t n = in.le16();
  // A short read still pushes the entry being read, but done() is then false and the whole table
  // is dropped.
  for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
    Accelerator a;
    a.flags = in.u8();
    a.key = in.le16();
    a.command = in.le16();
    t.entries.push_back(a);
  }
  if (!in.done()) return std::nullopt;
  return t;
}

std::optional<DialogTemplate> DecodeDialog(std::span<const std::uint8_t> payload) {
  In in(payload);
  DialogTemplate d;
  d.x = in.s16();
  d.y = in.s16();
  d.cx = in.s16();
  d.cy = in.s16();
  d.style = in.le32();
  d.ex_style = in.le32();
  d.caption = in.text();
  d.font_size = in.le16();
  d.font_face = in.text();
  std::uint16_t n = in.le16();
  for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
    DialogControl c;
    c.cls = in.text();
    c.text = in.text();
    c.id = in.le16();
    c.style = in.le32();
    c.ex_style = in.le32();
    c.x = in.s16();
    c.y = in.s16();
    c.cx = in.s16();
    c.cy = in.s16();
    d.controls.push_back(std::move(c));
  }
  if (!in.done()) return std::nullopt;
  return d;
}

std::optional<DialogInit> DecodeDialogInit(std::span<const std::uint8_t> payload) {
  In in(payload);
  DialogInit init;
  std::uint16_t n = in.le16();
  for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
    DialogInitItem it;
    it.control = in.le16();
    it.text = in.text();
    init.items.push_back(std::move(it));
  }
  if (!in.done()) return std::nullopt;
  return init;
}

std::optional<Picture> DecodePicture(std::span<const std::uint8_t> payload) {
  In in(payload);
  Picture p;
  p.width = in.le32();
  p.height = in.le32();
  p.hot_x = in.le16();
  p.hot_y = in.le16();
  p.png = in.raw();
  if (!in.done()) return std::nullopt;
  return p;
}

std::optional<VersionInfo> DecodeVersion(std::span<const std::uint8_t> payload) {
  In in(payload);
  VersionInfo v;
  for (std::uint16_t& w : v.file_version) w = in.le16();
  for (std::uint16_t& w : v.product_version) w = in.le16();
  v.language = in.le16();
  v.code_page = in.le16();
  std::uint16_t n = in.le16();
  for (std::uint16_t i = 0; i < n && in.ok(); ++i) {
    std::string name = in.text();
    std::string value = in.text();
    v.strings.emplace_back(std::move(name), std::move(value));
  }
  if (!in.done()) return std::nullopt;
  return v;
}

namespace {
constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'R', 'M'};
constexpr std::uint16_t kLayoutVersion = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntrySize = 16;
}  // namespace

// Lays out header, index, names and payloads in that order. For number 5 with a 3-byte payload and
// name "MAIN" with a 10-byte one, both of one kind, names start at 12 + 2 * 16 = 44 and payloads
// at 44 + 4 = 48, so the entries point at 48 and 51. The map's order is what sorts the index.
std::vector<std::uint8_t> EncodeBlob(
    const std::map<ResourceKey, std::vector<std::uint8_t>>& entries) {
  std::size_t names_at = kHeaderSize + kEntrySize * entries.size();
  std::vector<std::uint8_t> names;
  std::vector<std::uint8_t> payloads;
  std::vector<std::uint8_t> index(kEntrySize * entries.size());
  std::size_t names_size = 0;
  // Payload offsets depend on the total size of the names, so that is summed before any entry is
  // written.
  for (const auto& [key, payload] : entries)
    if (!key.name.is_number()) names_size += key.name.name().size();
  std::size_t payloads_at = names_at + names_size;
  std::size_t i = 0;
  for (const auto& [key, payload] : entries) {
    std::uint8_t* e = index.data() + kEntrySize * i++;
    put_le16(e, static_cast<std::uint16_t>(key.kind));
    if (key.name.is_number()) {
      put_le16(e + 2, key.name.number());
      put_le32(e + 4, 0);
    } else {
      put_le16(e + 2, static_cast<std::uint16_t>(key.name.name().size()));
      // names.size() is read before this name is appended, which makes it the name's own start;
      // the payload offset below works the same way.
      put_le32(e + 4, static_cast<std::uint32_t>(names_at + names.size()));
      names.insert(names.end(), key.name.name().begin(), key.name.name().end());
    }
    put_le32(e + 8, static_cast<std::uint32_t>(payloads_at + payloads.size()));
    put_le32(e + 12, static_cast<std::uint32_t>(payload.size()));
    payloads.insert(payloads.end(), payload.begin(), payload.end());
  }
  std::vector<std::uint8_t> blob(kHeaderSize);
  std::copy(std::begin(kMagic), std::end(kMagic), blob.begin());
  put_le16(blob.data() + 4, kLayoutVersion);
  put_le16(blob.data() + 6, kResourceLanguage);
  put_le32(blob.data() + 8, static_cast<std::uint32_t>(entries.size()));
  blob.insert(blob.end(), index.begin(), index.end());
  blob.insert(blob.end(), names.begin(), names.end());
  blob.insert(blob.end(), payloads.begin(), payloads.end());
  return blob;
}

// The returned spans point into blob, which must outlive them. Payload contents are not examined
// here but when they are decoded. reason may be null and is set only on failure.
std::optional<std::map<ResourceKey, std::span<const std::uint8_t>>> DecodeBlobIndex(
    std::span<const std::uint8_t> blob, std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (blob.size() < kHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), blob.data()))
    return fail("not a resource module (no QVRM header)");
  if (get_le16(blob.data() + 4) != kLayoutVersion) return fail("unknown resource layout version");
  std::uint32_t n = get_le32(blob.data() + 8);
  // Dividing avoids an overflow that multiplying n could cause where size_t is 32 bits. A 44-byte
  // blob has room for (44 - 12) / 16 = 2 entries, so a count of 3 fails before any entry is read.
  if (n > (blob.size() - kHeaderSize) / kEntrySize)
    return fail("index runs past the module's data");
  std::map<ResourceKey, std::span<const std::uint8_t>> index;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* e = blob.data() + kHeaderSize + kEntrySize * i;
    auto kind = static_cast<ResourceKind>(get_le16(e));
    std::uint16_t num = get_le16(e + 2);
    std::uint32_t name_at = get_le32(e + 4);
    std::uint32_t at = get_le32(e + 8);
    std::uint32_t len = get_le32(e + 12);
    // num counts as a number until a nonzero name offset makes it a length. Offset 0 is free to
    // mark a number because the header lies there.
    ResourceName name(num);
    if (name_at != 0) {
      if (name_at > blob.size() || num > blob.size() - name_at)
        return fail("a resource name lies outside the module's data");
      name =
          ResourceName(std::string_view(reinterpret_cast<const char*>(blob.data() + name_at), num));
    }
    // Comparing with the space left avoids wraparound: in a 100-byte blob, offset 90 allows length
    // 10 but not 11. The offset test must come first, or the subtraction itself could wrap.
    if (at > blob.size() || len > blob.size() - at)
      return fail("a resource lies outside the module's data");
    // emplace keeps the first entry when a key repeats, which includes names that differ only in
    // case.
    index.emplace(ResourceKey{kind, name}, blob.subspan(at, len));
  }
  return index;
}

}  // namespace qv::gui
