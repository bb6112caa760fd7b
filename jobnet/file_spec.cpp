/*
 * Turns include and exclude options into entries of a parameter set and writes such entries back
 * as option lines. CMD_ParseFileSpecOption picks the form, and CMD_AddFileSpec splits off a date
 * range, has it parsed and appends the entry to one of the set's two lists. The writers depend on
 * the reader's rules, above all those of CMD_FindDateRange, so a change on one side needs a
 * matching change on the other. Option errors go into the set through jobparm_reject; the date
 * parser and the writers return an ERRREC, null on success.
 */
#include "jobnet/file_spec.h"

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/paged_collection.h"
#include "foundation/path.h"
#include "foundation/text_util.h"
#include "jobnet/job_parm.h"

namespace {

// Changes ASCII letters only and doesn't depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int reject_text(JOBPARM* set, std::uint32_t code, const char* text) {
  return qv::jobparm_reject(set, EH_New(code, nullptr, "%s", text));
}

// Has no comma, so the parser can split a pair at its first one. Each time takes 17 characters,
// which makes a written range 17 + 17 + 3 = 37 long, within the 39 that are parsed.
constexpr const char* kDateFormat = "%m-%d-%y@%H:%M:%S";

// The written form of a time; false for a time outside the years that two
// digits give back (1980 to 2079).
bool format_time(const PTM* time, std::string* out) {
  // The year counts from 1900, so 80 to 179 stands for 1980 to 2079.
  if (time->year < 80 || time->year > 179) return false;
  char buffer[32];
  PTM_Format(time, buffer, sizeof buffer, kDateFormat);
  *out = buffer;
  return !out->empty();
}

ERRREC* unwritable(const std::string& text) {
  return EH_New(CMD_ERR_UNWRITABLE, nullptr, "%s", text.c_str());
}

// The length is bounded by the field, so a path that fills it without a zero is still read
// correctly.
std::string spec_path(const JOBPARM_FILESPEC* spec) {
  return std::string(spec->path, strnlen(spec->path, sizeof spec->path));
}

}  // namespace

void JOBPARM_InitFileSpec(JOBPARM_FILESPEC* spec, std::uint32_t wildcard) {
  // CMD_AddFileSpec relies on these zeros: its strncpy leaves the last path byte alone, which
  // therefore stays the terminator.
  std::memset(spec, 0, sizeof *spec);
  PTM_Init(&spec->from);
  PTM_Init(&spec->to);
  spec->wildcard = wildcard;
}

int CMD_ParseFileSpecOption(JOBPARM* set, const char* text) {
  auto* base = static_cast<JOBPARM_BASE*>(set);
  if (!base->nameSpaceKnown) return reject_text(set, CMD_ERR_NO_NAME_SPACE, text);
  // Reading the third character needs at least the two of the option name before it; after a bare
  // "/F" it is the terminating zero, which leads to the plain form with an empty spec, refused for
  // its missing sign.
  const char form = upper(text[2]);
  if (form == 'W') return CMD_AddFileSpec(base, text + 3, 1, 0);
  if (form == 'S') return CMD_AddFileSpec(base, text + 3, 0, 1);
  return CMD_AddFileSpec(base, text + 2, 0, 0);
}

const char* CMD_FindDateRange(const char* spec, int marked) {
  const std::size_t length = std::strlen(spec);
  if (length < 2) return nullptr;
  const char* last = spec + length - 1;
  if (marked) {
    if (upper(spec[1]) != 'Y') return nullptr;
    // "Y" promises a range. Returning the last character instead of null makes the caller treat it
    // as one, and a single character never parses, so the spec is refused rather than stored
    // undated.
    if (*last != '}') return last;
    // The range's "{" stands after the marker and the first path character.
    const char* open = std::strrchr(spec, '{');
    return open && open - spec >= 3 ? open : nullptr;
  }
  if (*last != '}') return nullptr;
  const char* open = std::strrchr(spec, '{');
  // A brace group with a dot in it, or of three characters or fewer, stays part of the path:
  // "+a{,}" has no range, while "+a{1,2}" has one.
  if (!open || std::strchr(open, '.') || std::strlen(open) <= 3) return nullptr;
  return open;
}

int CMD_AddFileSpec(JOBPARM_BASE* set, const char* spec, std::uint32_t wildcard, int marked) {
  if (spec[0] != '+' && spec[0] != '-') return reject_text(set, CMD_ERR_BAD_PATH, spec);
  const std::size_t length = std::strlen(spec);
  // A marked spec needs sign, marker and at least two path characters, which is why the writers
  // give a one-character path the plain form.
  if (length < 2 || (marked && length < 4)) return reject_text(set, CMD_ERR_NO_VALUE, spec);
  const bool include = spec[0] == '+';
  const char* path_start = marked ? spec + 2 : spec + 1;
  const char* range = CMD_FindDateRange(spec, marked);
  const char* path_end = range ? range : spec + length;
  if (include && range && !set->datesAllowed)
    return reject_text(set, CMD_ERR_NO_DATES, marked ? spec + 1 : spec);
  // Excludes take no dates at all, whether or not the set allows them.
  if (!include && range) return reject_text(set, CMD_ERR_EXCLUDE_DATES, spec);
  const std::string path_text(path_start, path_end >= path_start ? path_end : path_start);
  PATH* path = qv::jobparm_new_stable_path(path_text.c_str(), set->nameSpaceId, false);
  if (!path) return reject_text(set, CMD_ERR_BAD_PATH, spec);
  JOBPARM_FILESPEC entry;
  JOBPARM_InitFileSpec(&entry, wildcard);
  const char* stored = PATH_GetPathText(path);
  // The text belongs to the path object, so it has to be copied before PATH_Delete.
  std::strncpy(entry.path, stored ? stored : "", sizeof entry.path - 1);
  PATH_Delete(path);
  if (range) {
    PTM to = entry.to;
    // A failure here leaves the lists untouched, since the entry is still a local.
    if (ERRREC* err = CMD_ParseDateRange(set, &entry, &to, range))
      return qv::jobparm_reject(set, err);
    entry.to = to;
  }
  CL** list = include ? &set->includes : &set->excludes;
  // A list stays null until its first spec arrives.
  if (!*list) *list = CL_New(CL_NO_LIMIT, 12, sizeof(JOBPARM_FILESPEC));
  if (ERRREC* err = CL_Append(*list, &entry)) return qv::jobparm_reject(set, err);
  return 1;
}

ERRREC* CMD_ParseDateRange(JOBPARM_BASE*, JOBPARM_FILESPEC* spec, PTM* to, const char* range) {
  // The cut comes before the whitespace is removed, so blanks count toward the 39 characters.
  std::string copy(range, strnlen(range, CMD_DATE_RANGE_MAX));
  STR_RemoveWhitespace(copy.data());
  copy.resize(std::strlen(copy.c_str()));
  ERRREC* err = nullptr;
  const auto fail = [&](std::uint32_t code) { err = EH_New(code, nullptr, "%s", range); };
  const bool opens = !copy.empty() && copy.front() == '{';
  const bool closes = !copy.empty() && copy.back() == '}';
  // Braces are optional but must come as a pair.
  if (opens || closes) {
    if (!opens || !closes || copy.size() < 2) {
      fail(CMD_ERR_BRACES);
    } else {
      copy = copy.substr(1, copy.size() - 2);
    }
  }
  std::string from_text, to_text;
  bool comma_form = false;
  if (!err) {
    const std::size_t comma = copy.find(',');
    const std::size_t at = copy.find('@');
    // The comma is looked for first because both halves of a pair may contain "@" themselves.
    if (comma != std::string::npos) {
      comma_form = true;
      from_text = copy.substr(0, comma);
      to_text = copy.substr(comma + 1);
      if (from_text.empty() && to_text.empty()) fail(CMD_ERR_BOTH_EMPTY);
    } else if (at != std::string::npos) {
      // A single point needs text on both sides of the "@", a date and a time.
      if (at == 0 || at + 1 == copy.size()) fail(CMD_ERR_AT_EDGE);
      from_text = copy;
    } else {
      fail(CMD_ERR_RANGE_FORM);
    }
  }
  if (!err) {
    err = PTM_ParseDateTime(&spec->from, from_text.empty() ? "01-01-80" : from_text.c_str(),
                            "00:00:00");
  }
  if (!err) {
    if (!comma_form) {
      *to = spec->from;
      // "{01-02-99@10:00}" therefore runs until 10:01.
      PTM_AddSeconds(to, 60);
    } else if (!to_text.empty()) {
      err = PTM_ParseDateTime(to, to_text.c_str(), "23:59:59");
    } else {
      PTM now;
      PTM_Init(&now);
      PTM_SetTime(&now, qv::wall_seconds());
      // Adds what is missing to 23:59:59. At 14:30:15 that is 32400 + 1740 + 44 = 34184 seconds.
      PTM_AddSeconds(&now, 82800 - now.hour * 3600 + 3540 - now.min * 60 + 59 - now.sec);
      *to = now;
    }
  }
  // Equal times pass, which the writer needs for a single instant written twice.
  if (!err && to->time < spec->from.time) fail(CMD_ERR_TO_BEFORE_FROM);
  // The range error is appended to the specific one, so the caller gets both the cause and the
  // text it came from.
  if (err) EH_Append(&err, EH_New(CMD_ERR_DATE_RANGE, nullptr, "%s", range));
  return err;
}

ERRREC* CMD_WriteIncludeSpec(const JOBPARM_FILESPEC* spec, std::FILE* file,
                             const JOBPARM_BASE* set) {
  const std::string path = spec_path(spec);
  if (path.empty()) return unwritable(path);
  // Both times at the floor is how a new spec looks and means no range; two equal times elsewhere
  // are a real instant and are written.
  const bool dated =
      set->datesAllowed && (spec->from.time != spec->to.time || spec->from.time != PTM_TIME_FLOOR);
  std::string line;
  if (dated) {
    if (spec->to.time < spec->from.time)
      return EH_New(CMD_ERR_TO_BEFORE_FROM, nullptr, "%s", path.c_str());
    std::string from, to;
    if (!format_time(&spec->from, &from) || !format_time(&spec->to, &to)) return unwritable(path);
    // One instant is written as itself twice, which reads back as it was.
    line = (spec->wildcard ? "FW+" : "FS+Y") + path + "{" + from + "," + to + "}";
  } else if (spec->wildcard) {
    // Asks the reader's own function whether the tail would be taken for dates: "*{a,b}" would, so
    // it is refused.
    if (CMD_FindDateRange(("+" + path).c_str(), 0)) return unwritable(path);
    line = "FW+" + path;
  } else {
    // The "N" keeps the reader from looking for a range, so a marked path may end in braces.
    line = (path.size() == 1 ? "F+" : "FS+N") + path;
  }
  return qv::jobparm_write_line(file, line);
}

ERRREC* CMD_WriteExcludeSpec(const JOBPARM_FILESPEC* spec, std::FILE* file) {
  const std::string path = spec_path(spec);
  if (path.empty()) return unwritable(path);
  std::string line;
  if (spec->wildcard) {
    // The reader refuses an exclude with a range, so a wildcard path that looks like one can't be
    // written either.
    if (CMD_FindDateRange(("-" + path).c_str(), 0)) return unwritable(path);
    line = "FW-" + path;
  } else {
    line = (path.size() == 1 ? "F-" : "FS-N") + path;
  }
  return qv::jobparm_write_line(file, line);
}
