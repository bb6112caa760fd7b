#include "platform/scsiport/port_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::scsiport {
namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_long(const std::string& s, long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  out = v;
  return true;
}

}  // namespace

std::string AdapterSettings::get(const std::string& key, const std::string& fallback) const {
  auto it = values.find(lower(key));
  return it == values.end() ? fallback : it->second;
}

std::optional<long> AdapterSettings::get_int(const std::string& key, long fallback, long lo,
                                             long hi) const {
  auto it = values.find(lower(key));
  if (it == values.end()) return fallback;
  long v = 0;
  if (!parse_long(it->second, v) || v < lo || v > hi) return std::nullopt;
  return v;
}

PortSettings parse_port_settings(const std::string& text) {
  PortSettings out;
  std::map<int, AdapterSettings> found;
  AdapterSettings* current = nullptr;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') {
        out.error = "line " + std::to_string(line_no) + ": unclosed section";
        return out;
      }
      std::string name = lower(trim(t.substr(1, t.size() - 2)));
      long n = -1;
      if (name.rfind("adapter", 0) == 0 && parse_long(trim(name.substr(7)), n) && n >= 0 &&
          n < 256) {
        current = &found[static_cast<int>(n)];
        current->number = static_cast<int>(n);
      } else {
        current = nullptr;  // other sections belong to no adapter
      }
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
      out.error = "line " + std::to_string(line_no) + ": expected key = value";
      return out;
    }
    if (current) current->values[lower(trim(t.substr(0, eq)))] = trim(t.substr(eq + 1));
  }
  for (int n = 0; found.count(n); ++n) out.adapters.push_back(found[n]);
  return out;
}

PortSettings load_port_settings(const std::string& path) {
  std::ifstream f(path);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return parse_port_settings(ss.str());
}

}  // namespace qv::scsiport
