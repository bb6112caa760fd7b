/*
 * Turns a chain of error records into report text. The chain writer goes from the last record back
 * to the first; for each one the report writer attaches catalog entries, takes section flags for
 * the report kind and prints the sections they select. The entries stay on the record, and the
 * functions that need them attach them first, so callers need no set-up call. Message text is
 * checked against the record's own argument format, filled with the packed arguments and wrapped.
 * Where the catalog has no entry, built-in ones are used.
 */
#include "services/error_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/catalog_entry.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

constexpr std::uint16_t kModuleNt = EH_MODULE_NT;
constexpr std::uint16_t kModuleWin32 = EH_MODULE_WIN32;

// The class used for codes of the run-time and system modules that the
// catalog does not know: like the default class, but nothing in notifications.
std::uint8_t* new_system_default_class() {
  auto* entry = static_cast<std::uint8_t*>(MEM_Alloc(EH_CLASS_ENTRY_SIZE));
  // Word 0 is 0x106 = 0x100 + 0x4 + 0x2: previous records, description and code. Word 1, 0x1B47,
  // adds time, extra data, attachment, application and operation id. With word 2 at zero, a kind 2
  // report of such a record prints only its opening newline.
  qv::catalog_entry::encode(qv::catalog_entry::Class{3, 2, {0x106, 0x1B47, 0}}, entry);
  return entry;
}

// A catalog entry of exactly `size` bytes or more, copied into a new block of
// `size` bytes; null when the catalog has none (or a shorter one).
std::uint8_t* fetch_entry(std::uint16_t type, std::uint32_t id, std::size_t size) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return nullptr;
  char* raw = nullptr;
  std::size_t length = 0;
  if (qv::ErrPtr err{qv::rsc_get_data(catalog, &raw, &length, type, id)}) return nullptr;
  qv::MemPtr<char> data(raw);
  // A short entry counts as missing, because its fields are read at fixed offsets and would lie
  // past its end.
  if (length < size) return nullptr;
  auto* entry = static_cast<std::uint8_t*>(MEM_Alloc(size));
  std::memcpy(entry, data.get(), size);
  return entry;
}

// Index 0 is the class id, 1 the module-name id, 2 the message id and 3 the recommendation id.
std::uint32_t error_field(const ERRREC* record, int index) {
  const std::uint8_t* e =
      record->catErrorEntry ? record->catErrorEntry : qv::eh_builtin_error_entry();
  return qv::catalog_entry::error_word(e, index);
}

const std::uint8_t* class_entry(const ERRREC* record) {
  return record->catClassEntry ? record->catClassEntry : qv::eh_builtin_class_entry();
}

// The result is added to a base RSC_TYPE value, so families 1 to 4 have resource types of their
// own. A family above 4 is treated as 0.
std::uint16_t family_offset(const ERRREC* record) {
  return static_cast<std::uint16_t>(record->family <= 4 ? record->family : 0);
}

// Copies text into a 2048-byte buffer, cut when longer.
char* copy_description(char* buffer, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n >= EH_DESCRIPTION_SIZE) n = EH_DESCRIPTION_SIZE - 1;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

// Letter of a message-text conversion starting after the "%" at p: flags,
// width and precision are skipped up to the first letter.
char message_letter(const char*& p) {
  while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
  // For "%5lu" this is 'l', and p then stands on the 'u', which the caller passes over as plain
  // text. At the end of the text the result is 0 and p stays on the terminator.
  char c = *p;
  if (c) ++p;
  return c;
}

// Compares the argument kind in the record's format with the conversion the catalog text asks for.
// The test for a zero letter is needed because strchr also finds the terminating zero of its list.
bool letters_agree(char format_letter, char message) {
  switch (format_letter) {
    case 'c':
    case 'd':
    case 'h':
      return message && std::strchr("Xcdhioux", message) != nullptr;
    case 'g':
      return message && std::strchr("EGefg", message) != nullptr;
    case 'l':
      return message == 'l';
    case 's':
      return message == 's';
    default:
      return false;
  }
}

void put(std::FILE* stream, const char* text) { std::fputs(text, stream); }

template <typename... Args>
void putf(std::FILE* stream, const char* format, const Args&... args) {
  const std::array<qv::FormatArg, sizeof...(Args)> list{qv::FormatArg(args)...};
  qv::format_print(stream, format, list);
}

// One line of the wrapped text, and whether it ended at a line break.
const char* wrap_line(const char* text, char* line, int width, int* length, bool* at_break) {
  *at_break = false;
  // pos counts output columns, p input characters. The width must be at least 1: with 0 only
  // leading blanks would be used up and a caller's loop would not end.
  int pos = 0;
  const char* p = text;
  while (*p == ' ') ++p;
  while (*p && pos < width) {
    char c = *p;
    if (c == '\t') {
      ++p;
      // Tab stops are 4 columns apart: from column 5 the next is (5 / 4 + 1) * 4 = 8. A stop at or
      // past the width fills the line and ends it.
      int next = (pos / 4 + 1) * 4;
      if (next >= width) {
        while (pos < width) line[pos++] = ' ';
        break;
      }
      while (pos < next) line[pos++] = ' ';
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++p;
      *at_break = true;
      break;
    }
    if (c == ' ') {
      while (*p == ' ' && pos < width) line[pos++] = *p++;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      // Other white space (vertical tab, form feed) is a blank: a word ends
      // before it, so it must not be taken as a word of no characters.
      line[pos++] = ' ';
      ++p;
      continue;
    }
    // A word: up to white space, or up to and including a break character.
    int n = 0;
    // The break character stays with the word before it, so "and/or" may be split into "and/" and
    // "or".
    if (std::strchr(",-/\\", c)) {
      n = 1;
    } else {
      while (p[n] && !std::isspace(static_cast<unsigned char>(p[n]))) {
        if (std::strchr(",-/\\", p[n])) {
          ++n;
          break;
        }
        ++n;
      }
    }
    // With width 56 and pos 50, a word of 8 exceeds the 6 columns left and waits for the next
    // line. At pos 0 a word of 60 gives 56 characters now and 4 later, which guarantees progress.
    if (n > width - pos) {
      if (pos > 0) break;  // the word goes to the next line
      n = width;           // a word longer than the whole line is cut hard
    }
    std::memcpy(line + pos, p, static_cast<std::size_t>(n));
    pos += n;
    p += n;
  }
  while (pos > 0 && line[pos - 1] == ' ') --pos;
  line[pos] = '\0';
  *length = pos;
  return *p ? p : nullptr;
}

// The record's own time in local time (a record from the byte stream keeps
// its time as sent, floor or not).
std::string time_text(std::uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A long English date such as "Wednesday September 30, 2020 at 12:00:00" takes 40 characters and
  // the zero. When the text does not fit, strftime returns 0 and leaves the buffer undefined, so
  // it is emptied.
  char buffer[45];
  if (!localtime_r(&t, &local) ||
      std::strftime(buffer, sizeof buffer, "%A %B %d, %Y at %H:%M:%S", &local) == 0) {
    buffer[0] = '\0';
  }
  return buffer;
}

// Copies the debug file through the descriptor that reserved it.
void copy_debug_file(std::FILE* stream, int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return;
  char buffer[4096];
  off_t at = 0;
  while (at < st.st_size) {
    // The size is taken once, so data appended during the copy is left out: 10000 bytes go in
    // reads of 4096, 4096 and 1808. pread leaves the descriptor's own position alone.
    std::size_t want = static_cast<std::size_t>(st.st_size - at) < sizeof buffer
                           ? static_cast<std::size_t>(st.st_size - at)
                           : sizeof buffer;
    ssize_t n = pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stream);
    at += n;
  }
}

void copy_attachment(std::FILE* stream, const PATH* file) {
  std::string linux_path;
  std::FILE* in =
      qv::path_to_linux(file, &linux_path) == 0 ? std::fopen(linux_path.c_str(), "r") : nullptr;
  if (!in) {
    putf(stream, "Attached file <%s> does not exist.\n", qv::path_display_text(file).c_str());
  } else {
    char line[255];
    while (std::fgets(line, sizeof line, in)) put(stream, line);
    std::fclose(in);
  }
  put(stream, "\n");
}

}  // namespace

void EH_LoadCatalogInfo(ERRREC* record) {
  // An attached error entry marks the record as done. Later calls return at once, even after
  // another catalog has become current.
  if (!record || record->catErrorEntry) return;
  const std::uint16_t f = family_offset(record);
  const std::uint16_t type = static_cast<std::uint16_t>(RSC_TYPE_ERROR + f);
  std::uint8_t* error = fetch_entry(type, record->code, EH_ERROR_ENTRY_SIZE);
  if (!error) {
    // Without an entry for the exact code, the general one is tried. In family 0 that is the
    // module's code with number 0, so 0x00080018 falls back to 0x00080000; other families use id
    // 0.
    std::uint32_t general = record->family == 0 ? (record->code & 0xFFFF0000u) : 0;
    error = fetch_entry(type, general, EH_ERROR_ENTRY_SIZE);
  }
  if (error) {
    record->catErrorEntry = error;
    std::uint8_t* cls =
        fetch_entry(RSC_TYPE_CLASS, qv::catalog_entry::error_class(error), EH_CLASS_ENTRY_SIZE);
    // The record may now hold an allocated copy or a built-in entry, so code that releases entries
    // must tell them apart.
    record->catClassEntry = cls ? cls : qv::eh_builtin_class_entry();
    return;
  }
  // Attaching the built-in entry also sets the done mark, so a failed search is not repeated for
  // this record.
  record->catErrorEntry = qv::eh_builtin_error_entry();
  const std::uint32_t module = record->code >> 16;
  if (record->family == 0 && (module == kModuleNt || module == kModuleWin32)) {
    record->catClassEntry = new_system_default_class();
  } else {
    record->catClassEntry = qv::eh_builtin_class_entry();
  }
}

std::uint16_t EH_Severity(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  return qv::catalog_entry::class_severity(class_entry(record));
}

std::uint32_t EH_ClassFlags(ERRREC* record, int word) {
  EH_LoadCatalogInfo(record);
  if (word < 0 || word > 2) word = 1;
  return qv::catalog_entry::class_sections(class_entry(record), word);
}

char* EH_GetClassName(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  return qv::rsc_text(RSC_TYPE_NAME, qv::catalog_entry::class_name(class_entry(record)));
}

char* EH_GetModuleName(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  return qv::rsc_text(static_cast<std::uint16_t>(RSC_TYPE_NAME + family_offset(record)),
                      error_field(record, 1));
}

char* EH_GetRecommendation(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  return qv::rsc_text(static_cast<std::uint16_t>(RSC_TYPE_RECOMMENDATION + family_offset(record)),
                      error_field(record, 3));
}

bool EH_CheckFormat(const ERRREC* record, const char* message) {
  const char* m = message ? message : "";
  const char* f = record->format ? record->format : "";
  // Each round takes one conversion from both sides, and both must run out together. Format
  // "%lu%hu" with "ID: %lu TYPE: %hu not found." pairs l with l and h with h, then returns true; a
  // third conversion on either side would give false.
  for (;;) {
    // Next conversion of the message text ("%%" is no conversion).
    char ml = 0;
    while (*m) {
      if (*m == '%') {
        if (m[1] == '%') {
          m += 2;
          continue;
        }
        ++m;
        ml = message_letter(m);
        if (!ml) return false;  // a "%" with no letter after it
        break;
      }
      ++m;
    }
    // Next conversion of the format: the character right after "%".
    char fl = 0;
    while (*f) {
      if (*f == '%') {
        fl = f[1];
        f += fl ? 2 : 1;
        if (!fl) return false;
        break;
      }
      ++f;
    }
    if (!ml && !fl) return true;
    if (!ml || !fl) return false;
    if (!letters_agree(fl, ml)) return false;
  }
}

char* EH_ArgsList(const ERRREC* record) {
  if (!record->format) return nullptr;
  std::string out;
  const char* f = record->format;
  const char* start = f;
  // Starting at the second character keeps the first "%" from ending an empty piece: "%lu%hu"
  // becomes "<%lu> <%hu> ". The conversions stay in the text for EH_FormatArgs to fill.
  for (const char* p = *f ? f + 1 : f;; ++p) {
    if (*p == '%' || *p == '\0') {
      if (p > start) {
        out += '<';
        out.append(start, static_cast<std::size_t>(p - start));
        out += "> ";
      }
      if (*p == '\0') break;
      start = p;
    }
  }
  return qv::mem_strdup(out.c_str());
}

char* EH_FormatArgs(const ERRREC* record, const char* text, char* buffer) {
  if (!text) {
    buffer[0] = '\0';
    return buffer;
  }
  if (record->notPacked || !record->packedArgs) return copy_description(buffer, text);
  qv::format_into(buffer, EH_DESCRIPTION_SIZE, text,
                  qv::FormatArgs(record->packedArgs, record->packedCount));
  return buffer;
}

char* EH_GetMessage(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  const bool packed = !record->notPacked;
  char* message = qv::rsc_text(static_cast<std::uint16_t>(RSC_TYPE_MESSAGE + family_offset(record)),
                               error_field(record, 2));
  if (!message) {
    // With no message in the catalog, the bare argument list still shows the record's values.
    if (packed && record->format) return EH_ArgsList(record);
    return nullptr;
  }
  if (!packed || EH_CheckFormat(record, message)) return message;
  // The catalog text does not fit the record: show it without conversions,
  // after the notice, and the record's own arguments below it.
  std::string altered;
  // A single "%" becomes "_" so that later formatting takes no argument for it, while "%%" stays
  // doubled: "50%% of %d" gives "50%% of _d".
  for (const char* p = message; *p; ++p) {
    if (*p == '%' && p[1] == '%') {
      altered += "%%";
      ++p;
    } else {
      altered += *p == '%' ? '_' : *p;
    }
  }
  MEM_Free(message);
  qv::MemPtr<char> notice(qv::rsc_text(RSC_TYPE_TEXT, EH_TEXT_MISMATCH_NOTICE));
  qv::MemPtr<char> args(EH_ArgsList(record));
  std::string text =
      std::string(notice ? notice.get() : "") + altered + "\n\n" + (args ? args.get() : "");
  return qv::mem_strdup(text.c_str());
}

char* EH_GetDescription(ERRREC* record, char* buffer) {
  if (qv::MemPtr<char> message{EH_GetMessage(record)}) {
    EH_FormatArgs(record, message.get(), buffer);
    return buffer;
  }
  buffer[0] = '\0';
  // With no message text, the low 16 bits of this module's codes go to strerror as an errno value.
  // Other codes give an empty description.
  if (record->family == 0 && (record->code >> 16) == kModuleNt) {
    copy_description(buffer, std::strerror(static_cast<int>(record->code & 0xFFFF)));
  }
  return buffer;
}

char* EH_GetAltDescription(ERRREC* record, char* buffer) {
  EH_LoadCatalogInfo(record);
  // The alternate text shares the message id and differs only in resource type; when there is
  // none, the ordinary description is used.
  qv::MemPtr<char> alt(
      qv::rsc_text(static_cast<std::uint16_t>(RSC_TYPE_ALT_MESSAGE + family_offset(record)),
                   error_field(record, 2)));
  if (!alt) return EH_GetDescription(record, buffer);
  EH_FormatArgs(record, alt.get(), buffer);
  return buffer;
}

const char* EH_WrapLine(const char* text, char* line, int width, int* length) {
  bool at_break = false;
  return wrap_line(text, line, width, length, &at_break);
}

void EH_WriteWrapped(std::FILE* stream, const char* text, const char* heading) {
  if (!text || !*text) return;
  char line[EH_WRAP_WIDTH + 1];
  int length = 0;
  bool at_break = false;
  // A heading text gives a 16-column label, with later lines indented to match. Null writes
  // "@ERRDESC = " and an empty string no label; in both these cases the wrapped lines are joined
  // into one output line.
  const bool headed = heading && *heading;
  bool first = true;
  const char* rest = text;
  while (rest) {
    rest = wrap_line(rest, line, EH_WRAP_WIDTH, &length, &at_break);
    if (headed) {
      putf(stream, "\n%-16.16s%s", first ? heading : "", line);
    } else if (first) {
      putf(stream, "\n%s%s", heading ? "" : "@ERRDESC = ", line);
    } else {
      const bool numbered = std::isdigit(static_cast<unsigned char>(line[0])) && line[1] == '.';
      putf(stream, "%s%s", at_break || numbered ? "<r>" : " ", line);
    }
    first = false;
  }
}

std::uint32_t EH_WriteReport(ERRREC* record, std::FILE* stream, int kind, int total, int index) {
  EH_LoadCatalogInfo(record);
  std::uint32_t flags;
  switch (kind) {
    case 0:
      flags = EH_ClassFlags(record, 0);
      break;
    case 2:
      flags = EH_ClassFlags(record, 2);
      break;
    case 3:
      flags = EH_ClassFlags(record, 1) | EH_SEC_RECOMMENDATION;
      break;
    case 4:
      // A fixed set, whatever the class says. It lacks EH_SEC_PREVIOUS, so a chain report of this
      // kind ends after one record.
      flags = EH_SEC_CODE | EH_SEC_DESCRIPTION | EH_SEC_RECOMMENDATION;
      break;
    default:
      flags = EH_ClassFlags(record, 1);
      break;
  }
  char code[qv::kEhCodeTextSize];
  EH_FormatCode(record, code);

  put(stream, "\n");
  if (flags & EH_SEC_TIME) {
    putf(stream, "\nTIME:           %s", time_text(record->time));
  }
  if (flags & EH_SEC_APPLICATION) {
    putf(stream, "\nAPPLICATION:    %-15s", record->appName ? record->appName : "<Unknown>");
  } else if (flags & EH_SEC_OPERATION_ID) {
    // The operation id is printed on the application's line; without that section it needs a
    // newline of its own.
    put(stream, "\n");
  }
  if (flags & EH_SEC_OPERATION_ID) {
    char id[OPID_TEXT_MAX_SIZE] = "000000:000000:000000:000";
    if (record->opId) OPID_Format(record->opId, id, sizeof id);
    putf(stream, "OPERATION ID:   %s", id);
  }
  if (flags & EH_SEC_CODE) {
    if (kind == 4) {
      putf(stream, "\n@ERR = %s", code);
    } else {
      if (qv::MemPtr<char> name{EH_GetClassName(record)}) {
        // A class name "ERROR" prints as "ERROR:" padded to 16 columns, in line with the other
        // headings; a longer label is cut.
        std::string label = std::string(name.get()) + ":";
        putf(stream, "\n%-16.16s", label);
      } else {
        put(stream, "\nUNKNOWN:        ");
      }
      putf(stream, "(%d of %d)   ", index, total);
      putf(stream, "%-13.13s  ", code);
      if (qv::MemPtr<char> module{EH_GetModuleName(record)}) putf(stream, "%s", module.get());
    }
  }
  if (flags & EH_SEC_DESCRIPTION) {
    char description[EH_DESCRIPTION_SIZE];
    if (kind == 2) {
      EH_GetAltDescription(record, description);
    } else {
      EH_GetDescription(record, description);
    }
    EH_WriteWrapped(stream, description, kind == 4 ? nullptr : "DESCRIPTION:");
  }
  if (flags & EH_SEC_RECOMMENDATION) {
    qv::MemPtr<char> text(EH_GetRecommendation(record));
    if (text) EH_WriteWrapped(stream, text.get(), kind == 4 ? "" : "RECOMMENDATION:");
  }
  if ((flags & EH_SEC_EXTRA_DATA) && record->extraData) {
    put(stream, "\nEXTRA DATA:     ");
    EH_DumpExtraData(record->extraData, stream);
  }
  if (flags & (EH_SEC_DEBUG_ADDRESS | EH_SEC_DEBUG_OS_ERROR | EH_SEC_DEBUG_FILE)) {
    put(stream, "\nDEBUG:          The following debug information is for Quorvandel Support.");
    if (flags & EH_SEC_DEBUG_OS_ERROR) {
      putf(stream, "\n                OS Error    : %#4.4x", record->sysError);
    }
    if (flags & EH_SEC_DEBUG_ADDRESS) {
      putf(stream, "\n                Address     : %lp", record->address);
    }
    if ((flags & EH_SEC_DEBUG_FILE) && record->debugFile) copy_debug_file(stream, record->debugFd);
  }
  if ((flags & EH_SEC_ATTACHMENT) && record->attachment) {
    put(stream, "\n\nATTACHMENT:\n");
    copy_attachment(stream, record->attachment);
  }
  return flags;
}

void EH_WriteChainReport(ERRREC* chain, std::FILE* stream, int kind) {
  if (!chain) return;
  int total = 0;
  ERRREC* last = chain;
  // The chain must be given by its first record: the count starts here, but the walk back follows
  // prev to the very start.
  for (ERRREC* r = chain; r; r = r->next) {
    ++total;
    last = r;
  }
  int number = 1;
  for (ERRREC* r = last; r; r = r->prev, ++number) {
    // The last record is number 1. A record's own flags decide whether the one before it is
    // written too, yet the total counts the whole chain, so a report may stop at "1 of 3".
    std::uint32_t used = EH_WriteReport(r, stream, kind, total, number);
    if (!(used & EH_SEC_PREVIOUS)) break;
  }
}
