/*
 * Flattens a parsed INI document into a list of sections with lower-case section and key names,
 * and offers the small text helpers that go with it. The parsing itself is left to the settings
 * store's reader; parse_ini copies its result over.
 */
#include "platform/scsiport/ini_text.h"

#include <optional>

#include "platform/settings/ini_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace qv::scsiport {

std::string ini_trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string ini_lower(std::string s) {
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_ini(const std::string& text, std::vector<IniSection>& out, std::string* error) {
  out.clear();
  // The nameless section is always the first element, even for empty text or after a failed parse.
  out.push_back(IniSection{});
  // The settings store's reader, in its strict form.
  std::optional<settings::IniFile> doc = settings::IniFile::parse_strict(text, error);
  if (!doc) return false;
  for (const std::string& name : doc->sections()) {
    // Taken anew in each round, because push_back may move the sections and leave an older pointer
    // dangling.
    IniSection* section = &out.front();
    if (!name.empty()) {
      out.push_back(IniSection{ini_lower(name), {}});
      section = &out.back();
    }
    for (const std::string& key : doc->keys(name)) {
      // Keys of one section that differ only in case fall together here, and the later one in the
      // reader's order wins.
      section->values[ini_lower(key)] = doc->get(name, key).value_or(std::string());
    }
  }
  return true;
}

bool read_text_file(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace qv::scsiport
