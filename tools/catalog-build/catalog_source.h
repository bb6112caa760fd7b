// The catalog's source texts: one entry a line, parsed into the entries the
// catalog database holds. The format is described in catalog/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::catalog {

struct Entry {
  std::uint16_t type = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
  std::string where;  // file:line, for messages
};

// Parses one source text into entries (appended). Returns false and sets
// error ("file:line: what") at the first bad line.
bool parse_source(const std::string& text, const std::string& file, std::vector<Entry>* entries,
                  std::string* error);

// An id: decimal, 0x hexadecimal, or TAG-N with a module tag.
bool parse_id(const std::string& word, std::uint32_t* id);

// The catalog's version: the text of the version entry (type 0xFFFF, id 1)
// up to its first zero byte or the end of its data, else the default; the
// last such entry counts.
std::string catalog_version(const std::vector<Entry>& entries, const std::string& fallback);

// The first entry that stands twice, or -1.
int find_duplicate(const std::vector<Entry>& entries, std::size_t* first);

}  // namespace qv::catalog
