#include "platform/scsiport/ini_text.h"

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
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_ini(const std::string& text, std::vector<IniSection>& out, std::string* error) {
  out.clear();
  out.push_back(IniSection{});
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::string t = ini_trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') {
        if (error) *error = "line " + std::to_string(line_no) + ": unclosed section";
        return false;
      }
      out.push_back(IniSection{ini_lower(ini_trim(t.substr(1, t.size() - 2))), {}});
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
      if (error) *error = "line " + std::to_string(line_no) + ": expected key = value";
      return false;
    }
    out.back().values[ini_lower(ini_trim(t.substr(0, eq)))] = ini_trim(t.substr(eq + 1));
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
