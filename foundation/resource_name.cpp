// Resource names; see resource_name.h.
#include "foundation/resource_name.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using std::string_view;
// Builds, changes, reads and compares resource names held as one text with a kind. Parsing first
// produces a separate Parsed value, and a setter first assembles the whole new text in a string;
// both then pass through store, which checks the size before it touches the record, so a failed
// call leaves the name as it was. Reading works the other way: small helpers return views into the
// record's text, and copy_out cuts them to the caller's buffer. Such views must not be used after
// store, which zeroes the field they point into. Nothing is kept between calls.
constexpr auto npos = string_view::npos;

// The length is bounded by the field, so a text that fills it without a NUL is still read within
// its limits.
string_view text_of(const RESNAME* name) {
  return string_view(name->text, strnlen(name->text, sizeof name->text));
}

// The label of a kind-5 name sits right behind the NUL of its text.
string_view label_of(const RESNAME* name) {
  // For "C:" the text has size 2 and its NUL sits at 2, so the label starts at 3.
  const std::size_t at = text_of(name).size() + 1;
  if (name->kind != 5 || at >= sizeof name->text) return {};
  return string_view(name->text + at, strnlen(name->text + at, sizeof name->text - at));
}

// Stores a text (and for kind 5 its label) with the rest of the field zeroed;
// -1 when it does not fit, the name then unchanged.
int store(RESNAME* name, string_view text, std::uint32_t kind, string_view label = {}) {
  // Counts both NULs of a kind 5 name: "C:" with label "DATA" needs 3 + 5 = 8 bytes. The longest
  // kind 6 text, with 99, 48 and 30 character parts, brackets, slash and colon, takes 181
  // characters and a NUL, 182 of the 183 bytes.
  const std::size_t need = text.size() + 1 + (kind == 5 ? label.size() + 1 : 0);
  if (need > sizeof name->text) return -1;
  // Zeroing the whole field supplies the NULs behind text and label and removes leftovers of a
  // longer old text. The text and label passed in must therefore not point into this field.
  std::memset(name->text, 0, sizeof name->text);
  if (!text.empty()) std::memcpy(name->text, text.data(), text.size());
  if (kind == 5 && !label.empty()) {
    std::memcpy(name->text + text.size() + 1, label.data(), label.size());
  }
  name->kind = kind;
  return 0;
}

// Only the value 1 asks for an exact comparison; any other flag value ignores case.
int compare_texts(std::uint8_t case_flag, string_view a, string_view b) {
  return qv::compare_name_text(case_flag == 1, a, b);
}

bool has_separator(string_view s) { return s.find_first_of("/\\") != npos; }

string_view drop_trailing_colon(string_view s) {
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

// A name-space suffix: at most 12 characters, hexadecimal digits and at most
// one comma.
bool valid_name_space(string_view s) {
  if (s.size() > RESNAME_NAMESPACE_MAX) return false;
  int commas = 0;
  for (char c : s) {
    if (c == ',') {
      if (++commas > 1) return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Kind 0, the default, means the text was not recognised.
struct Parsed {
  std::uint32_t kind = 0;
  std::string text;
};

Parsed parse(string_view t) {
  if (t.size() == 2 && t[1] == ':') {
    if (!RESNAME_IsDriveLetter(static_cast<unsigned char>(t[0]))) return {};
    return {5, std::string(t)};
  }
  if (!t.empty() && t[0] == '[') {
    const std::size_t close = t.find(']');
    // With the bracket at index 0, close is the tree's length plus 1, so this allows exactly 99
    // characters.
    if (close == npos || close > RESNAME_TREE_MAX + 1) return {};
    const string_view rest = t.substr(close + 1);
    std::size_t sep = rest.find('/');
    if (sep == npos) sep = rest.find('\\');
    if (sep == npos || sep > RESNAME_SERVER_MAX) return {};
    const string_view volume = rest.substr(sep + 1);
    if (volume.size() > RESNAME_VOLUME_MAX || has_separator(volume)) return {};
    // Rebuilt with a slash, so [T]SRV\SYS and [T]SRV/SYS are stored as the same text.
    return {
        6,
        std::string(t.substr(0, close + 1)).append(rest.substr(0, sep)).append("/").append(volume)};
  }
  if (t.starts_with("\\\\")) {
    const string_view rest = t.substr(2);
    const std::size_t sep = rest.find('\\');
    if (sep == npos || sep > RESNAME_SERVER_MAX) return {};
    if (rest.size() - sep - 1 > RESNAME_VOLUME_MAX) return {};
    return {4, std::string(t)};
  }
  // A single leading backslash names no server; the double one has been handled above.
  if (!t.empty() && t[0] == '\\') return {};
  std::size_t sep = t.find('/');
  if (sep == npos) sep = t.find('\\');
  // Without a separator only a volume with its colon counts, such as SYS:, and the colon is not
  // counted in the 30 characters.
  if (sep == npos) {
    if (!t.empty() && t.back() == ':' && t.size() - 1 <= RESNAME_VOLUME_MAX) {
      return {2, std::string(t)};
    }
    return {};
  }
  if (sep > RESNAME_SERVER_MAX) return {};
  const string_view volume = t.substr(sep + 1);
  if (has_separator(volume)) return {};
  std::string text = std::string(t.substr(0, sep)).append("/").append(volume);
  std::size_t colon = volume.find(':');
  if (colon == npos) {
    if (volume.size() > RESNAME_VOLUME_MAX) return {};
    return {1, text};
  }
  // Steps over a doubled colon, so SYS:: is measured and tested from its second colon on.
  if (colon + 1 < volume.size() && volume[colon + 1] == ':') ++colon;
  if (colon > RESNAME_VOLUME_MAX) return {};
  // A colon at the very end makes SRV/SYS: kind 1. This must come before the next test, which
  // reads the character behind the colon. SRV/SYS:,1A goes on to become kind 3.
  if (colon + 1 == volume.size()) return {1, text};
  if (volume[colon + 1] == ',' && valid_name_space(volume.substr(colon + 2))) return {3, text};
  return {};
}

// Finds the resource at the front of a longer path and drops the rest, where parse demands that
// the whole text be a name. Drive paths and paths with a single leading backslash give kind 0.
Parsed parse_from_path(string_view t) {
  if (!t.empty() && t[0] == '[') {
    const std::size_t close = t.find(']');
    if (close == npos || close > RESNAME_TREE_MAX + 1) return {};
    const std::size_t sep = t.find_first_of("/\\", close + 1);
    if (sep == npos || sep - close - 1 > RESNAME_SERVER_MAX) return {};
    // The volume ends at a colon, a separator or the end of the text. In [T]SRV/SYS:dir, close is
    // 2, sep 6 and end 10, so server and volume have 3 characters each; the result is [T]SRV/SYS:
    // and carries a colon even if the path had none.
    std::size_t end = t.find_first_of(":/\\", sep + 1);
    if (end == npos) end = t.size();
    if (end - sep - 1 > RESNAME_VOLUME_MAX) return {};
    return {6, std::string(t.substr(0, sep))
                   .append("/")
                   .append(t.substr(sep + 1, end - sep - 1))
                   .append(":")};
  }
  if (t.starts_with("\\\\")) {
    // The search starts behind the two leading backslashes, so \\SRV\SHARE\dir gives \\SRV\SHARE.
    const std::size_t sep = t.find('\\', 2);
    if (sep == npos || sep - 2 > RESNAME_SERVER_MAX) return {};
    std::size_t end = t.find_first_of("/\\", sep + 1);
    if (end == npos) end = t.size();
    if (end - sep - 1 > RESNAME_VOLUME_MAX) return {};
    return {4, std::string(t.substr(0, end))};
  }
  if (!t.empty() && t[0] == '\\') return {};
  if (t.size() >= 2 && t[1] == ':') return {};
  const std::size_t colon = t.find(':');
  const std::size_t sep = t.find_first_of("/\\");
  if (colon != npos) {
    // A colon before any separator ends a lone volume: SYS:dir/x gives SYS: as kind 2.
    if (sep == npos || sep > colon) {
      if (colon > RESNAME_VOLUME_MAX) return {};
      return {2, std::string(t.substr(0, colon + 1))};
    }
    if (sep > RESNAME_SERVER_MAX || colon - sep - 1 > RESNAME_VOLUME_MAX) return {};
    std::string text = std::string(t.substr(0, sep)).append("/");
    if (colon + 1 < t.size() && t[colon + 1] == ',') {
      // Everything behind the comma must be a valid suffix; otherwise the whole path is refused
      // rather than taken as kind 1.
      if (!valid_name_space(t.substr(colon + 2))) return {};
      return {3, text.append(t.substr(sep + 1))};
    }
    // The length colon - sep keeps the colon: in SRV/SYS:dir, sep is 3 and colon 7, so 4
    // characters, SYS:, are taken.
    return {1, text.append(t.substr(sep + 1, colon - sep))};
  }
  // Without a colon only a forward slash marks a server, so a relative path like dir\file is not
  // mistaken for one.
  if (sep != npos && t[sep] == '/' && sep <= RESNAME_SERVER_MAX &&
      t.size() - sep - 1 <= RESNAME_VOLUME_MAX) {
    return {1, std::string(t)};
  }
  return {};
}

// The parts of a stored name, as views into its text.
string_view server_of(const RESNAME* name) {
  const string_view t = text_of(name);
  switch (name->kind) {
    case 1:
    case 3: {
      const std::size_t slash = t.find('/');
      return slash == npos ? string_view{} : t.substr(0, slash);
    }
    case 4: {
      const std::size_t sep = t.find('\\', 2);
      return t.size() < 2 ? string_view{} : t.substr(2, sep == npos ? npos : sep - 2);
    }
    case 6: {
      const std::size_t close = t.find(']');
      // Looking for the slash from the bracket on keeps a slash inside the tree name from being
      // taken for the one behind the server.
      const std::size_t slash = t.find('/', close == npos ? 0 : close);
      if (close == npos || slash == npos) return {};
      return t.substr(close + 1, slash - close - 1);
    }
    default:
      return {};
  }
}

// Offset of the volume part in the text, npos when the kind has none there.
std::size_t volume_offset(const RESNAME* name) {
  const string_view t = text_of(name);
  switch (name->kind) {
    case 1:
    case 3: {
      const std::size_t slash = t.find('/');
      return slash == npos ? npos : slash + 1;
    }
    case 6: {
      const std::size_t close = t.find(']');
      const std::size_t slash = t.find('/', close == npos ? 0 : close);
      return slash == npos ? npos : slash + 1;
    }
    case 4: {
      const std::size_t sep = t.find('\\', 2);
      return sep == npos ? npos : sep + 1;
    }
    default:
      return npos;
  }
}

// What comes back depends on the kind: kinds 1, 2 and 6 keep a colon that is in the text, kind 3
// stops before it, and kind 5 gives the label. Callers that compare across kinds drop the colon
// themselves.
string_view volume_of(const RESNAME* name) {
  const string_view t = text_of(name);
  switch (name->kind) {
    case 2:
      return t;
    case 5:
      return label_of(name);
    case 1:
    case 4:
    case 6: {
      const std::size_t at = volume_offset(name);
      return at == npos ? string_view{} : t.substr(at);
    }
    case 3: {
      const std::size_t at = volume_offset(name);
      if (at == npos) return {};
      const std::size_t colon = t.find(':', at);
      return t.substr(at, colon == npos ? npos : colon - at);
    }
    default:
      return {};
  }
}

string_view after_tree(const RESNAME* name) {
  const string_view t = text_of(name);
  const std::size_t close = t.find(']');
  return close == npos ? t : t.substr(close + 1);
}

// Cuts to size - 1 characters and ends with a NUL: "SERVER" into 4 bytes gives "SER". With size 0
// nothing is written, not even the NUL.
char* copy_out(string_view part, char* out, std::size_t size) {
  if (size == 0) return out;
  const std::size_t n = part.size() < size ? part.size() : size - 1;
  if (n) std::memcpy(out, part.data(), n);
  out[n] = '\0';
  return out;
}

// A null pointer counts as too long, so one test refuses both before the text is used.
bool too_long(const char* s, std::size_t max) { return !s || std::strlen(s) > max; }

}  // namespace

// The first differing byte decides, and if there is none the shorter text comes first: "SYS"
// against "SYS:" gives -1. Bytes are taken as unsigned, which tolower requires and which sorts
// values from 128 up behind ASCII.
int qv::compare_name_text(bool exact, std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    if (!exact) {
      ca = std::tolower(ca);
      cb = std::tolower(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

RESNAME* RESNAME_New() {
  RESNAME* name = new RESNAME;
  RESNAME_Init(name);
  return name;
}

// All zero means kind 0, empty text and comparison ignoring case. A record needs this, or a full
// copy, before its first use, since the setters read the old kind and text.
void RESNAME_Init(RESNAME* name) { std::memset(name, 0, sizeof *name); }

void RESNAME_Delete(RESNAME* name) {
  if (!name) return;
  name->kind = 0;
  delete name;
}

void RESNAME_Copy(const RESNAME* source, RESNAME* target) {
  // The test is needed because memcpy must not be given overlapping memory.
  if (source != target) std::memcpy(target, source, sizeof *target);
}

// The copy belongs to the caller, who frees it with RESNAME_Delete. No RESNAME_Init is needed, as
// the copy fills the whole record.
RESNAME* RESNAME_Clone(const RESNAME* name) {
  RESNAME* copy = new RESNAME;
  RESNAME_Copy(name, copy);
  return copy;
}

// Returns the kind found, or 0 with the name unchanged. The case flag is kept in either case.
std::uint32_t RESNAME_Parse(RESNAME* name, const char* text) {
  if (!text) return 0;
  const Parsed p = parse(text);
  if (p.kind == 0 || store(name, p.text, p.kind) != 0) return 0;
  return p.kind;
}

std::uint32_t RESNAME_ParseFromPath(RESNAME* name, const char* path_text) {
  if (!path_text) return 0;
  const Parsed p = parse_from_path(path_text);
  if (p.kind == 0 || store(name, p.text, p.kind) != 0) return 0;
  return p.kind;
}

int RESNAME_Set(RESNAME* name, const char* first, const char* second, const char* third,
                std::uint32_t kind) {
  // The result is assembled outside the record and stored at the end, so a refused argument has
  // changed nothing.
  std::string text;
  switch (kind) {
    case 1:
      if (too_long(first, RESNAME_SERVER_MAX) || too_long(second, RESNAME_VOLUME_MAX)) return -1;
      text = std::string(first) + "/" + second;
      break;
    case 2:
      if (too_long(second, RESNAME_VOLUME_MAX)) return -1;
      text = std::string(second) + ":";
      break;
    case 3:
      if (too_long(first, RESNAME_SERVER_MAX) || too_long(second, RESNAME_VOLUME_MAX) ||
          too_long(third, RESNAME_NAMESPACE_MAX)) {
        return -1;
      }
      text = std::string(first) + "/" + second + ":," + third;
      break;
    case 4:
      if (too_long(first, RESNAME_SERVER_MAX) || too_long(second, RESNAME_VOLUME_MAX)) return -1;
      text = std::string("\\\\") + first + "\\" + second;
      break;
    case 6:
      if (too_long(first, RESNAME_TREE_MAX) || too_long(second, RESNAME_SERVER_MAX) ||
          too_long(third, RESNAME_VOLUME_MAX)) {
        return -1;
      }
      text = std::string("[") + first + "]" + second + "/" + third;
      break;
    default:
      // Kind 5 lands here as well, because a drive needs a letter and a label; RESNAME_SetDrive
      // builds it.
      return -1;
  }
  return store(name, text, kind);
}

int RESNAME_SetDrive(RESNAME* name, char letter, const char* label) {
  if (!RESNAME_IsDriveLetter(static_cast<unsigned char>(letter))) return -1;
  if (label && std::strlen(label) > RESNAME_LABEL_MAX) return -1;
  const char text[3] = {letter, ':', '\0'};
  // A null label is stored as an empty one.
  return store(name, text, 5, label ? label : "");
}

int RESNAME_SetServer(RESNAME* name, const char* server) {
  if (too_long(server, RESNAME_SERVER_MAX)) return -1;
  const string_view t = text_of(name);
  std::string text;
  std::uint32_t kind = name->kind;
  switch (name->kind) {
    case 1:
    case 3:
    case 4:
    case 6: {
      const string_view old = server_of(name);
      if (old.data() == nullptr) return -1;
      // The old server's position in the text is the distance between the two views. For \\SRV\SYS
      // that is 2, and only the characters of SRV are exchanged; everything around them stays.
      const std::size_t at = static_cast<std::size_t>(old.data() - t.data());
      text = std::string(t.substr(0, at)).append(server).append(t.substr(at + old.size()));
      break;
    }
    case 2:
      // A lone volume gains a server and so changes kind: SYS: with SRV becomes SRV/SYS: of kind
      // 1.
      text = std::string(server) + "/" + std::string(t);
      kind = 1;
      break;
    default:
      return -1;
  }
  return store(name, text, kind);
}

int RESNAME_SetVolume(RESNAME* name, const char* volume) {
  if (too_long(volume, RESNAME_VOLUME_MAX)) return -1;
  const string_view t = text_of(name);
  std::string text;
  switch (name->kind) {
    case 0:
      // A name without a kind has no volume to replace; the call succeeds and leaves it empty.
      return 0;
    case 1:
    case 4:
    case 6: {
      const std::size_t at = volume_offset(name);
      if (at == npos) return -1;
      // Everything from the volume on is replaced, a colon included: SRV/SYS: with DATA becomes
      // SRV/DATA. A caller who wants the colon has to pass it.
      text = std::string(t.substr(0, at)).append(volume);
      break;
    }
    case 2:
      // Here the colon is added, so the volume is passed without one.
      text = std::string(volume) + ":";
      break;
    case 3: {
      const std::size_t at = volume_offset(name);
      const std::size_t comma = t.find(',', at == npos ? 0 : at);
      if (at == npos || comma == npos) return -1;
      // The name space stays: SRV/SYS:,1A with DATA becomes SRV/DATA:,1A.
      text = std::string(t.substr(0, at)).append(volume).append(":").append(t.substr(comma));
      break;
    }
    case 5: {
      // The drive text is copied first, because store zeroes the field that t points into before
      // it writes.
      const std::string drive(t);
      return store(name, drive, 5, volume);
    }
    default:
      return -1;
  }
  return store(name, text, name->kind);
}

// Makes a kind 6 name of kinds 1 and 4 and exchanges the tree of a kind 6 name; other kinds are
// refused. \\SRV\SYS with T becomes [T]SRV/SYS, with the slash that the kind 6 readers look for.
int RESNAME_SetTree(RESNAME* name, const char* tree) {
  if (too_long(tree, RESNAME_TREE_MAX)) return -1;
  const string_view t = text_of(name);
  std::string text = std::string("[") + tree + "]";
  switch (name->kind) {
    case 1:
      text.append(t);
      break;
    case 4: {
      const std::size_t at = volume_offset(name);
      if (at == npos) return -1;
      text.append(server_of(name)).append("/").append(t.substr(at));
      break;
    }
    case 6:
      text.append(after_tree(name));
      break;
    default:
      return -1;
  }
  return store(name, text, 6);
}

int RESNAME_SetNameSpace(RESNAME* name, const char* name_space) {
  if (!name_space) return -1;
  // The suffix may come with or without its comma, so what RESNAME_GetNameSpace returned can be
  // passed back in.
  if (name_space[0] == ',') ++name_space;
  if (std::strlen(name_space) > RESNAME_NAMESPACE_MAX) return -1;
  const string_view t = text_of(name);
  std::size_t keep;
  if (name->kind == 1) {
    const std::size_t colon = t.find(':');
    // The suffix follows the volume's colon, so SRV/SYS without one cannot take it.
    if (colon == npos) return -1;
    keep = colon + 1;
  } else if (name->kind == 3) {
    const std::size_t comma = t.find(',');
    if (comma == npos) return -1;
    keep = comma;
  } else {
    return -1;
  }
  // Keeps the text through the colon, drops an old suffix and adds the new: SRV/SYS:,1A with 2B
  // becomes SRV/SYS:,2B.
  return store(name, std::string(t.substr(0, keep)).append(",").append(name_space), 3);
}

char* RESNAME_GetServer(const RESNAME* name, char* out, std::size_t size) {
  return copy_out(server_of(name), out, size);
}

char* RESNAME_GetVolume(const RESNAME* name, char* out, std::size_t size) {
  return copy_out(volume_of(name), out, size);
}

char* RESNAME_GetTree(const RESNAME* name, char* out, std::size_t size) {
  string_view tree;
  if (name->kind == 6) {
    const string_view t = text_of(name);
    const std::size_t close = t.find(']');
    if (close != npos && close >= 1) tree = t.substr(1, close - 1);
  }
  return copy_out(tree, out, size);
}

char* RESNAME_GetNameSpace(const RESNAME* name, char* out, std::size_t size) {
  if (name->kind != 3) return out;
  const string_view t = text_of(name);
  const std::size_t colon = t.find(':');
  return copy_out(colon == npos ? string_view{} : t.substr(colon + 1), out, size);
}

char* RESNAME_GetText(const RESNAME* name, char* out, std::size_t size) {
  if (name->kind == 0) return copy_out({}, out, size);
  return copy_out(name->kind == 6 ? after_tree(name) : text_of(name), out, size);
}

char* RESNAME_GetDisplayText(const RESNAME* name, char* out, std::size_t size) {
  if (name->kind == 5) {
    const string_view label = label_of(name);
    // Gives "Drive C:(DATA)", or "Drive C:(no label)" when the label is empty.
    const std::string text = std::string("Drive ") + name->text[0] + ":(" +
                             (label.empty() ? std::string("no label") : std::string(label)) + ")";
    return copy_out(text, out, size);
  }
  return copy_out(name->kind == 6 ? after_tree(name) : text_of(name), out, size);
}

std::size_t RESNAME_GetLength(const RESNAME* name) { return text_of(name).size(); }

const char* RESNAME_GetVolumePosition(const RESNAME* name) {
  const std::size_t at = volume_offset(name);
  // Falls back to the start of the text, which for kind 2 is the volume itself. The pointer aims
  // into the record.
  return at == npos ? name->text : name->text + at;
}

int RESNAME_IsDriveLetter(int letter) {
  // The six characters that follow Z in ASCII count as drive letters too, which gives 32 drives
  // with the 26 letters.
  if (letter >= '[' && letter <= '`') return 1;
  // isalpha is defined only for unsigned char values and EOF, so others are turned away first.
  if (letter < 0 || letter > 255) return 0;
  return std::isalpha(letter) ? 1 : 0;
}

int RESNAME_Compare(const RESNAME* a, const RESNAME* b) {
  const std::uint8_t c = a->case_flag;
  // SRV/SYS: and \\SRV\SYS name the same place in different spelling, so these two kinds are
  // compared part by part and without the colon. Other pairs compare as whole texts.
  if ((a->kind == 1 && b->kind == 4) || (a->kind == 4 && b->kind == 1)) {
    if (const int r = compare_texts(c, server_of(a), server_of(b))) return r;
    string_view va = volume_of(a);
    string_view vb = volume_of(b);
    if (a->kind == 1) va = drop_trailing_colon(va);
    if (b->kind == 1) vb = drop_trailing_colon(vb);
    return compare_texts(c, va, vb);
  }
  if (const int r = compare_texts(c, text_of(a), text_of(b))) return r;
  // The label counts only if the first name has one; a first name without a label matches on the
  // drive alone.
  if (a->kind == 5 && !label_of(a).empty()) return compare_texts(c, label_of(a), label_of(b));
  return 0;
}

int RESNAME_CompareText(const RESNAME* name, const char* text) {
  // A drive is compared by its text only, so the label plays no part here.
  if (name->kind == 5) return compare_texts(name->case_flag, text_of(name), text ? text : "");
  RESNAME other;
  RESNAME_Init(&other);
  // Parsing first brings the text into stored form, so SRV\SYS: matches SRV/SYS:. A null or
  // unrecognised text leaves the second name empty, which sorts before any name with a text.
  if (text) RESNAME_Parse(&other, text);
  return RESNAME_Compare(name, &other);
}

int RESNAME_CompareServer(const RESNAME* name, const char* server) {
  return compare_texts(name->case_flag, server_of(name), server ? server : "");
}

int RESNAME_CompareVolume(const RESNAME* name, const char* volume) {
  return compare_texts(name->case_flag, volume_of(name), volume ? volume : "");
}

// Answers 1 or 0, not an order, and looks at a's kind first: a name with a server matches a lone
// volume of the same name, whereas a lone volume as a matches only another lone volume. Pairs not
// listed, such as those with kind 3, give 0.
int RESNAME_SameResource(const RESNAME* a, const RESNAME* b) {
  const std::uint8_t c = a->case_flag;
  // A volume stands with or without its colon (SRV/SYS:, SYS:, \\SRV\SYS).
  const auto same_volume = [&] {
    return compare_texts(c, drop_trailing_colon(volume_of(a)), drop_trailing_colon(volume_of(b))) ==
           0;
  };
  const bool a14 = a->kind == 1 || a->kind == 4;
  const bool b14 = b->kind == 1 || b->kind == 4;
  if (a14 && b14) return RESNAME_Compare(a, b) == 0;
  if (a14 && b->kind == 2) return same_volume();
  if (a->kind == 2 && b->kind == 2) return compare_texts(c, text_of(a), text_of(b)) == 0;
  if (a->kind == 5 && b->kind == 5) return compare_texts(c, text_of(a), text_of(b)) == 0;
  // The tree aside, a server and its volume (SRV/SYS: and [T]SRV/SYS).
  if (a->kind == 6 && b14)
    return compare_texts(c, server_of(a), server_of(b)) == 0 && same_volume();
  if (a->kind == 6 && b->kind == 2) return same_volume();
  if (a->kind == 6 && b->kind == 6) return compare_texts(c, text_of(a), text_of(b)) == 0;
  return 0;
}
