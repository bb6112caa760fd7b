// INI documents: the one text format of the settings store (machine
// settings, the registry stand-in, private profiles such as "ZOR.INI").
//
// Syntax, one item a line:
//   [section]            section names are matched without regard to case
//   key = value          keys likewise; blanks around key and value are dropped
//   key[] = value        one item of a list value (several lines, in order)
//   ; comment  # comment whole-line comments
// Keys before the first section header belong to the unnamed section ""
// (files of plain "key = value" lines, such as net.conf).
// Values are taken literally (no escapes), so Windows paths with
// backslashes are written as they are. A later plain "key =" line replaces
// an earlier one. Order of sections and keys is kept when saving.
//
// Threads: an IniFile is plain data; files are replaced atomically by save.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::settings {

class IniFile {
 public:
  // Reads a file. A missing file gives an empty document; any other read
  // failure gives nullopt with errno set.
  static std::optional<IniFile> load(const std::string& path);
  // Lines that are none of the forms above are passed over.
  static IniFile parse(std::string_view text);
  // The same, but a line that is none of the forms above (an unclosed
  // section header, a line without "=") is refused: nullopt and *error
  // ("line N: ...").
  static std::optional<IniFile> parse_strict(std::string_view text, std::string* error);

  std::string text() const;
  // Writes the document to a new file beside the target (mode 0600) and
  // renames it over the target. False with errno set on failure; EINVAL
  // (nothing written) when a name or value cannot be written as one line
  // that reads back the same (see representable).
  bool save(const std::string& path) const;
  // False when a section name holds a line break or "]", or a key a line
  // break or "=", or is empty, has blanks around it, begins with ";", "#"
  // or "[" or ends in "[]", or a value holds a line break.
  bool representable() const;

  bool has_section(std::string_view section) const;
  // The value of a plain key, or nullopt.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // The items of a list key ("key[] =" lines), in order; a plain key gives
  // its one value; empty when absent.
  std::vector<std::string> get_list(std::string_view section, std::string_view key) const;
  // True when the key is written as a list.
  bool is_list(std::string_view section, std::string_view key) const;

  void set(std::string_view section, std::string_view key, std::string_view value);
  void set_list(std::string_view section, std::string_view key,
                const std::vector<std::string>& items);
  bool remove(std::string_view section, std::string_view key);
  bool remove_section(std::string_view section);

  std::vector<std::string> sections() const;
  // Key names of a section, each once, in file order.
  std::vector<std::string> keys(std::string_view section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
    bool item = false;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  Section* find(std::string_view name);
  const Section* find(std::string_view name) const;
  Section& find_or_add(std::string_view name);
  // One reader for both forms: strict stops at the first malformed line.
  static bool parse_into(std::string_view text, bool strict, IniFile* doc, std::string* error);

  std::vector<Section> sections_;
};

// Case-insensitive equality of ASCII names.
bool iequal(std::string_view a, std::string_view b);

}  // namespace qv::settings
