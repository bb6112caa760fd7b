/*
 * Translates operation codes through two constant tables: one leads from a code to the catalog
 * text id of its name, the other pairs letter codes with values in both directions. Lookups are
 * linear and take the first match. The tables are independent, so a code may have a name and no
 * letter code, as 0x110A does, or a letter code and no name of its own, as H (0xFFFF) does.
 */
#include "jobnet/operation_names.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace {

struct NameId {
  std::uint16_t code;
  std::uint32_t id;
};

// Codes may share a text id: 0x1205, 0x1207 and 0x1208 all give 0x22001E, so an id cannot be
// turned back into a code.
constexpr NameId kNameIds[] = {
    {4, 0x21000F},      {5, 0x210013},      {6, 0x210015},      {7, 0x210018},
    {8, 0x210010},      {9, 0x210012},      {10, 0x210017},     {11, 0x21000E},
    {12, 0x210014},     {14, 0x21001A},     {18, 0x210011},     {19, 0x210016},
    {20, 0x210019},     {22, 0x21001B},     {55, 0x21000B},     {101, 0x21000C},
    {105, 0x21000D},    {0x1101, 0x210040}, {0x1102, 0x210041}, {0x1103, 0x210044},
    {0x1104, 0x210042}, {0x1105, 0x210045}, {0x1106, 0x210043}, {0x1107, 0x210047},
    {0x1108, 0x210048}, {0x1109, 0x210046}, {0x110A, 0x21004B}, {0x110B, 0x210049},
    {0x110C, 0x21004A}, {0x110D, 0x21004C}, {0x110E, 0x21004D}, {0x1201, 0x22001A},
    {0x1202, 0x22001B}, {0x1203, 0x22001C}, {0x1204, 0x22001D}, {0x1205, 0x22001E},
    {0x1206, 0x220023}, {0x1207, 0x22001E}, {0x1208, 0x22001E}, {0x1209, 0x220030},
    {0x120A, 0x220031}, {0x120B, 0x220032}, {0x120C, 0x22003F}, {0x1301, 0x240010},
    {0x1302, 0x240011}, {0x1303, 0x240012}, {0x1304, 0x240013}, {0x1305, 0x240014},
    {0x1306, 0x240015}, {0x1307, 0x240016}, {0x1308, 0x240017}, {0x1309, 0x240019},
    {0x130A, 0x24001A}, {0x130B, 0x24001B}, {0x130C, 0x24001C}, {0x130D, 0x24001D},
    {0x130E, 0x240030}, {0x130F, 0x240031}, {0x1310, 0x240032}, {0x1311, 0x240032},
    {0x1601, 0x5C0061}, {0x1602, 0x5C0062}, {0x1603, 0x5C0063}, {0x1701, 0x4D0017},
};

constexpr qv::JobOpCode kCodes[] = {
    {"CC", 0x1101},  {"AA", 0x1102},  {"AL", 0x1103},  {"MA", 0x1104},  {"ML", 0x1105},
    {"BF", 0x1106},  {"BI", 0x1107},  {"BD", 0x1108},  {"BL", 0x1109},  {"DM", 0x110D},
    {"DV", 0x110E},  {"RH", 0x1202},  {"RN", 0x1203},  {"RD", 0x1204},  {"RF", 0x1205},
    {"RR", 0x1206},  {"RO", 0x1207},  {"RQ", 0x1208},  {"RRA", 0x1209}, {"RRD", 0x120A},
    {"RRF", 0x120B}, {"RC", 0x1201},  {"RL", 0x120C},  {"MC", 0x1301},  {"MJ", 0x1302},
    {"MT", 0x1303},  {"MF", 0x1304},  {"MD", 0x1305},  {"ME", 0x1306},  {"MS", 0x1307},
    {"MV", 0x1308},  {"LU", 0x1309},  {"LL", 0x130A},  {"LE", 0x130B},  {"LI", 0x130C},
    {"DST", 0x130E}, {"DLT", 0x130F}, {"DMT", 0x1310}, {"DLM", 0x1311}, {"HM", 0x1601},
    {"HP", 0x1602},  {"HPM", 0x1603}, {"XH", 0x1701},  {"H", 0xFFFF},
};
static_assert(std::size(kCodes) == 44);

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  // At least one text has ended here, so they are equal only if both have. "RR" against "RRA"
  // compares the terminator with 'A' and fails, which keeps a prefix from matching.
  return *a == *b;
}

}  // namespace

std::uint32_t JOBOP_GetNameId(std::uint32_t code) {
  // The high half is dropped before the search: 0x00011101 finds the entry of 0x1101.
  const auto low = static_cast<std::uint16_t>(code & 0xFFFF);
  for (const NameId& entry : kNameIds)
    if (entry.code == low) return entry.id;
  return JOBOP_UNKNOWN_NAME_ID;
}

char* JOBOP_GetName(std::uint32_t code) {
  const std::uint32_t id = JOBOP_GetNameId(code);
  char* text = nullptr;
  if (ERRREC* err = qv::rsc_current_text(RSC_TYPE_TEXT, id, &text)) {
    EH_Delete(err);
    auto* fallback = static_cast<char*>(MEM_Alloc(JOBOP_FALLBACK_NAME_SIZE));
    // The longest result fits: 31 fixed characters, up to 5 digits of code and 7 of id make 43,
    // plus the terminator, within the 60 bytes.
    std::snprintf(fallback, JOBOP_FALLBACK_NAME_SIZE, "Unknown (Op Code = %d, Rsc Id = %d)",
                  static_cast<int>(code & 0xFFFF), static_cast<int>(id));
    return fallback;
  }
  return text;
}

namespace qv {

const JobOpCode* jobop_codes(std::size_t* count) {
  *count = std::size(kCodes);
  return kCodes;
}

const char* jobop_code_text(std::uint16_t value) {
  for (const JobOpCode& c : kCodes)
    if (c.value == value) return c.text;
  return nullptr;
}

bool jobop_find_code(const char* text, std::uint16_t* value) {
  for (const JobOpCode& c : kCodes) {
    if (equal_ignoring_case(c.text, text)) {
      *value = c.value;
      return true;
    }
  }
  // The order of the tests matters: an empty text fails on its first character, so text[1] is not
  // read past the terminator.
  if (text[0] != '0' || upper(text[1]) != 'X') return false;
  const char* digits = text + 2;
  const std::size_t n = std::strlen(digits);
  if (n < 1 || n > 4) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = qv::hex_value(digits[i]);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "120a" gives 0x1, 0x12, 0x120, 0x120A.
    // The limit of four digits keeps the result within 16 bits.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  if (v == 0) return false;
  *value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace qv
