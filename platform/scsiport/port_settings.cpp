/*
 * Turns INI text into the run of adapter settings that the port layer serves by number. The loader
 * reads the file and passes its text to the parser, which gathers sections in a map by number and
 * copies out the adapters from 0 upward. Values stay text until get_int converts and range-checks
 * them.
 */
#include "platform/scsiport/port_settings.h"

#include <cerrno>
#include <cstdlib>
#include "platform/scsiport/ini_text.h"

namespace qv::scsiport {
namespace {

bool parse_long(const std::string& s, long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // "3x" fails because strtol stops at the x, an out-of-range number because errno is set; out is
  // then left untouched.
  if (errno || !end || *end) return false;
  out = v;
  return true;
}

}  // namespace

std::string AdapterSettings::get(const std::string& key, const std::string& fallback) const {
  auto it = values.find(ini_lower(key));
  return it == values.end() ? fallback : it->second;
}

std::optional<long> AdapterSettings::get_int(const std::string& key, long fallback, long lo,
                                             long hi) const {
  auto it = values.find(ini_lower(key));
  if (it == values.end()) return fallback;
  long v = 0;
  if (!parse_long(it->second, v) || v < lo || v > hi) return std::nullopt;
  return v;
}

PortSettings parse_port_settings(const std::string& text) {
  PortSettings out;
  std::vector<IniSection> sections;
  if (!parse_ini(text, sections, &out.error)) return out;
  std::map<int, AdapterSettings> found;
  for (IniSection& sec : sections) {
    long n = -1;
    if (sec.name.rfind("adapter", 0) != 0 || !parse_long(ini_trim(sec.name.substr(7)), n) ||
        n < 0 || n > 255)
      continue;  // other sections belong to no adapter
    AdapterSettings& a = found[static_cast<int>(n)];
    a.number = static_cast<int>(n);
    // Two sections with the same number merge here, and the later value of a repeated key wins.
    for (auto& [k, v] : sec.values) a.values[k] = v;
  }
  for (int n = 0; found.count(n); ++n) out.adapters.push_back(found[n]);
  return out;
}

PortSettings load_port_settings(const std::string& path) {
  std::string text;
  if (!read_text_file(path, text)) return {};
  return parse_port_settings(text);
}

}  // namespace qv::scsiport
