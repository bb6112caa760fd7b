// The installation's device map for the SCSI port layer: a small INI file of
// "[adapter N]" sections with key = value lines (see scsi_port.h for the keys).
// Parsing is strict about structure and lenient about blanks: names are
// case-insensitive, values are trimmed, ';' and '#' start comment lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::scsiport {

struct AdapterSettings {
  int number = 0;
  std::map<std::string, std::string> values;  // lower-case key -> value

  // The value of a key, or fallback.
  std::string get(const std::string& key, const std::string& fallback = {}) const;
  // An integer value in [lo, hi], or fallback when absent; nullopt when present
  // but not such a number.
  std::optional<long> get_int(const std::string& key, long fallback, long lo, long hi) const;
};

struct PortSettings {
  // Consecutive adapters from 0 (a gap ends the list).
  std::vector<AdapterSettings> adapters;
  std::string error;  // why the file was rejected; empty when it was read
};

PortSettings parse_port_settings(const std::string& text);
// Reads and parses a file; a missing file gives no adapters and no error.
PortSettings load_port_settings(const std::string& path);

}  // namespace qv::scsiport
