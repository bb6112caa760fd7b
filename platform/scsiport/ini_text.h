// The SCSI port settings' and the device emulator's view of an INI file, read
// by the settings store's reader (platform/settings/ini_file.h) in its strict
// form: "[section]" lines, "key = value" lines, ';' or '#' comment lines.
// Section and key names are compared in lower case; values are trimmed and
// kept as written.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qv::scsiport {

struct IniSection {
  std::string name;  // lower case, trimmed
  std::map<std::string, std::string> values;
};

// Sections in file order; keys before the first section go into a section
// named "". False with *error ("line N: ...") on a malformed line.
bool parse_ini(const std::string& text, std::vector<IniSection>& out, std::string* error);

// The whole file as text; false when it cannot be read.
bool read_text_file(const std::string& path, std::string& out);

std::string ini_lower(std::string s);
std::string ini_trim(const std::string& s);

}  // namespace qv::scsiport
