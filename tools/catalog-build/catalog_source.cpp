/*
 * Turns catalog source text into typed entries whose data already has the byte layout of the
 * database records. parse_source reads line by line: the first three words give type, id and kind,
 * and the kind decides whether the rest is taken as raw text or as a list of numbers packed into a
 * fixed layout. Numbers pass through parse_id, so a value may be written like an id, with a module
 * tag. Entries are appended, so several sources can be gathered in one vector, and find_duplicate
 * and catalog_version then work on the whole collection.
 */
#include "tools/catalog-build/catalog_source.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "foundation/catalog_entry.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace qv::catalog {
namespace {

// Base 0 lets the prefix choose the base, so 16, 0x10 and 020 all give 16. On failure out keeps
// its old value.
bool parse_number(const std::string& word, std::uint64_t max, std::uint32_t* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so a leftover value would reject a good
  // number.
  errno = 0;
  unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // A leading minus needs its own test because strtoull negates instead of failing:
  // -18446744073709551615 would come back as 1 and pass the range check. The test of *end refuses
  // trailing characters, as in 12x.
  if (errno || *end || v > max || word[0] == '-') return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

std::string unescape(const std::string& s, bool* ok) {
  std::string out;
  *ok = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) {
      *ok = false;
      break;
    }
    switch (s[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        *ok = false;
        return out;
    }
  }
  return out;
}

void put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  std::uint8_t b[4];
  put_le32(b, v);
  d.insert(d.end(), b, b + 4);
}

// What follows the first n words of a line and the one blank after them.
std::string text_after_words(const std::string& line, int n) {
  std::size_t i = 0;
  for (int w = 0; w < n; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  // i stands on the blank that ends the last word, and only that one is dropped: "1 3 text  two
  // blanks" gives " two blanks". A line that ends at the word or at that blank gives an empty
  // text.
  return i + 1 < line.size() ? line.substr(i + 1) : std::string();
}

}  // namespace

bool parse_id(const std::string& word, std::uint32_t* id) {
  auto dash = word.rfind('-');
  // A word starting with a digit or with the dash itself is no tag form and goes to parse_number,
  // which refuses both 1-2 and -4.
  if (dash != std::string::npos && dash > 0 && !std::isdigit(static_cast<unsigned char>(word[0]))) {
    std::string tag = word.substr(0, dash);
    std::uint32_t number = 0;
    if (!parse_number(word.substr(dash + 1), 0xFFFF, &number)) return false;
    // The tag must match exactly, and module 0 is not searched. DB-24 gives 0x80018: module 8 in
    // the upper half, 24 in the lower.
    for (std::uint32_t m = 1; m < EH_MODULE_COUNT; ++m) {
      const char* t = eh_module_tag(m);
      if (t && tag == t) {
        *id = EH_Code(m, number);
        return true;
      }
    }
    return false;
  }
  return parse_number(word, 0xFFFFFFFFull, id);
}

// Entries from the lines before a bad one stay in the vector when this returns false.
bool parse_source(const std::string& text, const std::string& file, std::vector<Entry>* entries,
                  std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string where = file + ":" + std::to_string(number);
    auto fail = [&](const std::string& what) {
      *error = where + ": " + what;
      return false;
    };
    // Words missing from a short line stay empty and fail the checks below, so no separate count
    // is needed.
    std::istringstream words(line);
    std::string type_word, id_word, kind;
    words >> type_word >> id_word >> kind;
    Entry e;
    e.where = where;
    std::uint32_t type = 0;
    if (!parse_number(type_word, 0xFFFF, &type)) return fail("bad type '" + type_word + "'");
    e.type = static_cast<std::uint16_t>(type);
    if (!parse_id(id_word, &e.id)) return fail("bad id '" + id_word + "'");
    if (kind == "text") {
      // Taken from the line itself, because reading word by word would lose the spacing inside the
      // text.
      std::string rest = text_after_words(line, 3);
      bool ok = true;
      std::string t = unescape(rest, &ok);
      if (!ok) return fail("bad escape in text");
      // The terminating zero counts towards the 16-bit record length, so 65534 characters are the
      // most a text can have.
      if (t.size() + 1 > 0xFFFF) return fail("text too long");
      e.data.assign(t.begin(), t.end());
      e.data.push_back(0);
    } else {
      std::vector<std::uint32_t> values;
      std::string w;
      while (words >> w) {
        std::uint32_t v = 0;
        // A name-space id may be negative; it is stored as its 32-bit form.
        const bool negative = kind == "namespace" && values.empty() && w.size() > 1 && w[0] == '-';
        if (!parse_id(negative ? w.substr(1) : w, &v) || (negative && v > 0x80000000u))
          return fail("bad value '" + w + "'");
        // Unsigned subtraction gives the two's complement form: -4 is parsed as 4 and stored as
        // 0xFFFFFFFC. The limit of 0x80000000 above is the magnitude of the lowest 32-bit signed
        // value.
        values.push_back(negative ? 0u - v : v);
      }
      if (kind == "class") {
        // The sixth value, the notification word, may be left out (0).
        if ((values.size() != 5 && values.size() != 6) || values[1] > 0xFFFF ||
            (values.size() == 6 && values[5] > 0xFFFF))
          return fail("a class takes 5 or 6 values");
        catalog_entry::Class c{
            values[0], static_cast<std::uint16_t>(values[1]), {values[2], values[3], values[4]}};
        c.notification = static_cast<std::uint16_t>(values.size() == 6 ? values[5] : 0);
        const auto b = catalog_entry::bytes(c);
        e.data.assign(b.begin(), b.end());
      } else if (kind == "error") {
        if (values.size() != 4) return fail("an error entry takes 4 values");
        const auto b =
            catalog_entry::bytes(catalog_entry::Error{values[0], values[1], values[2], values[3]});
        e.data.assign(b.begin(), b.end());
      } else if (kind == "namespace") {
        if (values.size() != 3) return fail("a name-space entry takes 3 values");
        for (std::uint32_t v : values) put32(e.data, v);
      } else if (kind == "prompt") {
        // A third value links the prompt to the next choice of its list.
        if ((values.size() != 2 && values.size() != 3) || values[1] > 0xFFFF)
          return fail("a prompt takes 2 or 3 values");
        const auto b = catalog_entry::bytes(
            catalog_entry::Prompt{values[0], static_cast<std::uint16_t>(values[1])});
        e.data.assign(b.begin(), b.end());
        if (values.size() == 3) {
          // The two-value form is shorter than the offset of the link, so the data must grow
          // before the link is written; the bytes between are zero.
          e.data.resize(catalog_entry::kPromptChoiceSize, 0);
          put_le32(e.data.data() + catalog_entry::kPromptNextOffset, values[2]);
        }
      } else {
        return fail("unknown kind '" + kind + "'");
      }
    }
    entries->push_back(std::move(e));
  }
  return true;
}

int find_duplicate(const std::vector<Entry>& entries, std::size_t* first) {
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::size_t> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // emplace leaves an existing key alone, so the map keeps the earliest index. For keys A, B, A
    // the result is 2 and first is set to 0; without a duplicate first is not written.
    auto [it, added] = seen.emplace(std::make_pair(entries[i].type, entries[i].id), i);
    if (!added) {
      *first = it->second;
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string catalog_version(const std::vector<Entry>& entries, const std::string& fallback) {
  std::string version = fallback;
  for (const Entry& e : entries) {
    // An entry with no data is passed over, but an empty text still holds its zero byte and
    // therefore sets an empty version.
    if (e.type != 0xFFFF || e.id != 1 || e.data.empty()) continue;
    // The data need not end with a zero byte: never read past it.
    std::size_t n = 0;
    while (n < e.data.size() && e.data[n] != 0) ++n;
    version.assign(reinterpret_cast<const char*>(e.data.data()), n);
  }
  return version;
}

}  // namespace qv::catalog
