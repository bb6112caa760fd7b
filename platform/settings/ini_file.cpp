/*
 * Parses INI text into an ordered list of sections, each an ordered list of entries, lets callers
 * edit it and writes it back. A list value is several entries with the same key and the item flag
 * set, and parsing and editing keep the entries of one key all plain or all items. Lenient and
 * strict reading share parse_into, which stores plain values through set. Comments and skipped
 * lines are not stored, so loading and saving a file drops them. Saving first checks that the text
 * would read back, then replaces the target by a rename.
 */
#include "platform/settings/ini_file.h"

#include <string>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/fd_io.h"

namespace qv::settings {

namespace {

// A carriage return is dropped only at the end, which lets files with CRLF line ends read like the
// others. The result points into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Folds A to Z only, whatever the locale; bytes above 0x7F have to match exactly.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool write_all(int fd, const std::string& s) {
  return qv::os::write_all(fd, s.data(), s.size()) == 0;
}

}  // namespace

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<IniFile> IniFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is an empty document, so a caller can load, set and save without creating the
    // file first.
    if (errno == ENOENT) return IniFile{};
    return std::nullopt;
  }
  std::ostringstream ss;
  // For an empty file this sets the fail bit on ss, not on in, so the file still parses to an
  // empty document.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse(ss.str());
}

// Adds to doc as it goes. When strict reading refuses a line, doc already holds the lines before
// it, and parse_strict throws that partial document away.
bool IniFile::parse_into(std::string_view text, bool strict, IniFile* doc, std::string* error) {
  Section* current = nullptr;
  int line_no = 0;
  auto refuse = [&](const char* what) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++line_no;
    std::size_t nl = text.find('\n');
    // Without a final newline nl is npos, and substr then takes the rest of the text.
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        if (strict) return refuse("unclosed section");
        continue;
      }
      // current points into the sections_ vector, which may move when a section is added. It stays
      // valid because it is reassigned at each such point, and the set call below finds the
      // section already there. Text after the "]" is ignored, and a repeated header continues the
      // earlier section.
      current = &doc->find_or_add(trim(line.substr(1, close - 1)));
      continue;
    }
    // The first "=" splits the line, so "a = b=c" gives key "a" and value "b=c".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (strict) return refuse("expected key = value");
      continue;
    }
    // Keys before the first section header belong to the unnamed section.
    if (!current) current = &doc->find_or_add("");
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // "Path [] = x" becomes an item of "Path": the brackets go first, then the blank before them.
    bool item = key.size() > 2 && key.substr(key.size() - 2) == "[]";
    if (item) key = trim(key.substr(0, key.size() - 2));
    if (key.empty()) {
      if (strict) return refuse("expected key = value");
      continue;
    }
    if (item) {
      // A list replaces a plain value of the same name.
      auto& es = current->entries;
      std::erase_if(es, [&](const Entry& e) { return !e.item && iequal(e.key, key); });
      es.push_back(Entry{std::string(key), std::string(value), true});
    } else {
      // set replaces an earlier plain value, or a whole list of that name, in its old place.
      doc->set(current->name, key, value);
    }
  }
  return true;
}

IniFile IniFile::parse(std::string_view text) {
  IniFile doc;
  parse_into(text, false, &doc, nullptr);
  return doc;
}

std::optional<IniFile> IniFile::parse_strict(std::string_view text, std::string* error) {
  IniFile doc;
  if (!parse_into(text, true, &doc, error)) return std::nullopt;
  return doc;
}

// An empty value is written as "key = " with a trailing blank, which trim drops on reading.
std::string IniFile::text() const {
  std::string out;
  const auto entries = [&out](const Section& s) {
    for (const Entry& e : s.entries) out += e.key + (e.item ? "[] = " : " = ") + e.value + '\n';
  };
  // The unnamed section has no header, so it goes first.
  if (const Section* top = find("")) entries(*top);
  for (const Section& s : sections_) {
    if (s.name.empty()) continue;
    if (!out.empty()) out += '\n';
    out += '[' + s.name + "]\n";
    entries(s);
  }
  return out;
}

// True when the text of the document reads back as the same document: no
// line breaks anywhere, no "]" in a section name, no "=" in a key and no key
// that would read as a comment, a section or a list item.
bool IniFile::representable() const {
  auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != s.npos; };
  for (const Section& sec : sections_) {
    if (breaks(sec.name) || sec.name.find(']') != std::string::npos) return false;
    for (const Entry& e : sec.entries) {
      std::string_view k = e.key;
      if (breaks(k) || breaks(e.value) || k.find('=') != k.npos || trim(k) != k || k.empty() ||
          k.front() == ';' || k.front() == '#' || k.front() == '[' ||
          (k.size() >= 2 && k.substr(k.size() - 2) == "[]"))
        return false;
    }
  }
  return true;
}

bool IniFile::save(const std::string& path) const {
  if (!representable()) {
    errno = EINVAL;
    return false;
  }
  // The temporary file sits in the target's directory, so the rename stays within one file system
  // and swaps the file in a single step.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // The data is flushed before the rename, so that after a crash the target name does not stand
  // for a half-written file.
  bool ok = write_all(fd, text()) && ::fsync(fd) == 0;
  // close and unlink can change errno, so the first failure's code is kept and put back at the
  // end.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  if (ok) saved = errno;
  ::unlink(tmp.c_str());
  errno = saved;
  return false;
}

IniFile::Section* IniFile::find(std::string_view name) {
  for (Section& s : sections_)
    if (iequal(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view name) const {
  for (const Section& s : sections_)
    if (iequal(s.name, name)) return &s;
  return nullptr;
}

// The reference holds only until another section is added. A new section keeps the spelling given
// here; later lookups ignore case.
IniFile::Section& IniFile::find_or_add(std::string_view name) {
  if (Section* s = find(name)) return *s;
  sections_.push_back(Section{std::string(name), {}});
  return sections_.back();
}

bool IniFile::has_section(std::string_view section) const { return find(section) != nullptr; }

// List items are passed over, so a key written as a list gives nullopt here, while get_list
// accepts both forms.
std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
  if (const Section* s = find(section))
    for (const Entry& e : s->entries)
      if (!e.item && iequal(e.key, key)) return e.value;
  return std::nullopt;
}

std::vector<std::string> IniFile::get_list(std::string_view section, std::string_view key) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const Entry& e : s->entries)
      if (iequal(e.key, key)) out.push_back(e.value);
  return out;
}

// The first match is enough, since a key's entries are all of one kind.
bool IniFile::is_list(std::string_view section, std::string_view key) const {
  if (const Section* s = find(section))
    for (const Entry& e : s->entries)
      if (iequal(e.key, key)) return e.item;
  return false;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
  Section& s = find_or_add(section);
  auto& es = s.entries;
  for (auto it = es.begin(); it != es.end(); ++it) {
    if (!iequal(it->key, key)) continue;
    if (!it->item) {
      it->value = value;
      return;
    }
    // Replace a list by the plain value, in the list's place.
    it->value = value;
    // Clearing the flag first protects this entry from the erase below. With items a and b,
    // setting c turns a's entry into plain c and removes b's. The erase invalidates the iterator,
    // hence the return.
    it->item = false;
    std::erase_if(es, [&](const Entry& e) { return e.item && iequal(e.key, key); });
    return;
  }
  es.push_back(Entry{std::string(key), std::string(value), false});
}

void IniFile::set_list(std::string_view section, std::string_view key,
                       const std::vector<std::string>& items) {
  Section& s = find_or_add(section);
  auto& es = s.entries;
  auto pos = std::find_if(es.begin(), es.end(), [&](const Entry& e) { return iequal(e.key, key); });
  // Kept as an index because the erase invalidates iterators. Entries X, K, Y, K give 1; erasing K
  // leaves X, Y, and the new items go between them. An absent key gives the old size, so its items
  // are appended. With no items the key is simply removed.
  std::size_t at = static_cast<std::size_t>(pos - es.begin());
  std::erase_if(es, [&](const Entry& e) { return iequal(e.key, key); });
  std::vector<Entry> add;
  for (const std::string& v : items) add.push_back(Entry{std::string(key), v, true});
  es.insert(es.begin() + static_cast<std::ptrdiff_t>(std::min(at, es.size())), add.begin(),
            add.end());
}

// Takes out the plain value or all items of a list. The section stays, even when it is left empty.
bool IniFile::remove(std::string_view section, std::string_view key) {
  Section* s = find(section);
  if (!s) return false;
  return std::erase_if(s->entries, [&](const Entry& e) { return iequal(e.key, key); }) > 0;
}

bool IniFile::remove_section(std::string_view section) {
  return std::erase_if(sections_, [&](const Section& s) { return iequal(s.name, section); }) > 0;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const Entry& e : s->entries) {
      bool seen = false;
      // Compares with the names collected so far, so a list appears once, in the spelling of its
      // first entry.
      for (const std::string& k : out) seen = seen || iequal(k, e.key);
      if (!seen) out.push_back(e.key);
    }
  return out;
}

}  // namespace qv::settings
