/*
 * Parses, stores and writes back the options of restore, backup and migration parameter sets. Each
 * kind has a table that maps an option letter to a handler; ParseArgument goes through
 * CMD_ParseKindOption with that table, and the handler checks the text, fills the set and returns
 * 1, or records an error through qv::jobparm_reject. The "given" flags are shared by both
 * directions: handlers use them to refuse a repeated option, and the writers use them to decide
 * which lines to emit. Order matters, because some handlers look at the set's operation code or at
 * an earlier option, so the writers emit lines in an order the handlers can read again. The Init
 * functions must run before options are parsed, since they allocate the blocks that handlers write
 * into.
 */
#include "jobnet/job_parm_kinds.h"

#include <cstring>
#include <string>

#include "foundation/collection.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/text_util.h"
#include "services/name_space_catalog.h"

namespace {

// Maps only the ASCII letters a to z, independent of locale; other bytes come back unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  // The loop stops at the end of the shorter text, so this is true only when both ended together:
  // "B=Y" against "B=YY" compares the terminator with 'Y' and fails.
  return *a == *b;
}

// The text is passed as an argument of "%s", so a percent sign typed in an option is not taken as
// a format. Handlers return this function's result as their own.
int reject_text(JOBPARM* set, std::uint32_t code, const char* text) {
  return qv::jobparm_reject(set, EH_New(code, nullptr, "%s", text));
}

// The option without its value, for the "given twice" errors of /R.
int reject_twice(JOBPARM* set, const char* text) {
  // Copies exactly three characters, so the text must have at least that many. The callers get
  // here only after matching the letter at text[2]; "/RNabc" is reported as "/RN".
  const std::string option(text, 3);
  return reject_text(set, CMD_ERR_TWICE, option.c_str());
}

// The casts here are unchecked: a handler may only be run on a set of the kind whose table lists
// it.
JOBPARM_RESTORE* restore_of(JOBPARM* set) { return static_cast<JOBPARM_RESTORE*>(set); }
JOBPARM_BACKUP* backup_of(JOBPARM* set) { return static_cast<JOBPARM_BACKUP*>(set); }

// Restore options.

int restore_description(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  if (r->dGiven) return reject_text(set, CMD_ERR_TWICE, text);
  // Set before the value is checked, so a second /D counts as a repeat even when the first was
  // refused.
  r->dGiven = 1;
  std::string value(text + 2);
  if (value.empty()) return reject_text(set, CMD_ERR_NO_VALUE, text);
  // One pair of enclosing quotes is removed before the length is measured, so /D"abc" stores abc
  // with length 3. The size test keeps a lone quote from being treated as both ends of a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.size() < CMD_DESCRIPTION_MIN || value.size() > CMD_DESCRIPTION_MAX)
    return reject_text(set, CMD_ERR_DESCRIPTION, text);
  // The longest accepted value is 44 characters, so with its terminator it takes 45 of the 48
  // bytes.
  std::memcpy(r->description, value.c_str(), value.size() + 1);
  return 1;
}

int restore_incremental(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  if (r->iGiven) return reject_text(set, CMD_ERR_TWICE, text);
  r->iGiven = 1;
  if (text[2]) return reject_text(set, CMD_ERR_SYNTAX, text);
  // /I takes no value and turns the setting off; a new set starts with 1.
  r->iSetting = 0;
  return 1;
}

int restore_policy(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  if (r->pGiven) return reject_text(set, CMD_ERR_TWICE, text);
  r->pGiven = 1;
  static const char kModes[] = "APON";
  const char letter = upper(text[2]);
  // strchr also finds the terminator when asked for a zero character, so a bare /P has to be
  // caught before the search or it would count as a match.
  const char* at = letter ? std::strchr(kModes, letter) : nullptr;
  // The order of the tests matters: text[3] is read only after text[2] is known to be a letter of
  // the list.
  if (!at || text[3]) return reject_text(set, CMD_ERR_SYNTAX, text);
  // The position in "APON" plus one gives the mode, leaving 0 for "none": /PO is found at index 2
  // and stored as 3.
  r->switches->pMode = static_cast<std::uint8_t>(at - kModes + 1);
  return 1;
}

int restore_verify(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  if (r->vGiven) return reject_text(set, CMD_ERR_TWICE, text);
  r->vGiven = 1;
  // A bare /V turns verification on and /VN turns it off; anything longer, such as /VNX, is a
  // syntax error.
  if (!text[2]) {
    r->switches->vSetting = 1;
  } else if (upper(text[2]) == 'N' && !text[3]) {
    r->switches->vSetting = 0;
  } else {
    return reject_text(set, CMD_ERR_SYNTAX, text);
  }
  return 1;
}

// Handles /RN, /RP and /RR, which share one table entry. Each of the three may be given once,
// tracked by its own stored result, while rGiven only tells that some /R option was tried.
int restore_redirect(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  // Once the operation is 0x1207 every /R form is refused, so for such a set these options must
  // come before the operation is set.
  if (set->op->opCode == 0x1207) return reject_text(set, CMD_ERR_SYNTAX, text);
  r->rGiven = 1;
  const char which = upper(text[2]);
  // For a bare /R the value pointer stays on the terminator instead of stepping past the end of
  // the text.
  const char* value = which ? text + 3 : text + 2;
  if (which == 'N') {
    if (r->rnGiven) return reject_twice(set, text);
    std::int32_t id = 0;
    if (ERRREC* err = CMD_FindNameSpaceId(value, &id)) {
      // The lookup's own error is kept, and a second record naming the rejected value is joined to
      // it before both go to the set.
      EH_Append(&err, EH_New(CMD_ERR_NAME_SPACE, nullptr, "%s", value));
      return qv::jobparm_reject(set, err);
    }
    r->rnNameSpaceId = id;
    r->rnGiven = 1;
    return 1;
  }
  if (which == 'P') {
    if (r->restorePath) return reject_twice(set, text);
    // The path is built with the name space id that /RN stored, so /RN has to come first.
    if (!r->rnGiven) return reject_text(set, CMD_ERR_RP_BEFORE_RN, text);
    PATH* path = qv::jobparm_new_stable_path(value, r->rnNameSpaceId, true);
    if (!path)
      return qv::jobparm_reject(
          set, EH_NewWithDebugFile(CMD_ERR_BAD_RESTORE_PATH, nullptr, "%s", value));
    // Stored only on success, and the pointer doubles as the "given" mark for /RP. The set owns
    // the path until CMD_DestroyRestoreParams releases it.
    r->restorePath = path;
    return 1;
  }
  if (which == 'R') {
    if (r->restoreResource) return reject_twice(set, text);
    RESNAME* name = CMD_NewParamResource(value);
    if (!name) return reject_text(set, CMD_ERR_BAD_RESOURCE, value);
    r->restoreResource = name;
    return 1;
  }
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

// Called by CMD_ReadOptionFile for lines of the /! file; it relies on restore_names having created
// the list already.
int add_name_line(JOBPARM* set, const char* line) {
  JOBPARM_RESTORE* r = restore_of(set);
  char element[CMD_RESTORE_NAME_SIZE] = {};
  // Copies at most 1028 characters, so the last byte of the zeroed buffer stays a terminator and a
  // longer line is cut.
  std::strncpy(element, line, sizeof element - 1);
  STR_CollapseWhitespace(element);
  if (ERRREC* err = CL_Append(r->names, element)) return qv::jobparm_reject(set, err);
  return 1;
}

int restore_names(JOBPARM* set, const char* text) {
  JOBPARM_RESTORE* r = restore_of(set);
  // The list itself serves as the "given" mark, so after CMD_TakeRestoreNames has handed it over
  // another /! is accepted.
  if (r->names) return reject_text(set, CMD_ERR_TWICE, text);
  if (!text[2]) return reject_text(set, CMD_ERR_NO_VALUE, text);
  // Must exist before the file is read, because add_name_line appends to it.
  r->names = CL_New(CMD_RESTORE_NAMES_LIMIT, 3, CMD_RESTORE_NAME_SIZE);
  CMD_ReadOptionFile(set, text + 2, add_name_line);
  // The outcome is taken from the set's error, so an error already held by the set also makes this
  // return 0.
  return set->error ? 0 : 1;
}

// Only the option letter is matched here; the handlers check whatever follows it. The zero entry
// ends the table.
const JOBPARM_OPTION kRestoreOptions[] = {{'D', restore_description},
                                          {'I', restore_incremental},
                                          {'P', restore_policy},
                                          {'V', restore_verify},
                                          {'R', restore_redirect},
                                          {'!', restore_names},
                                          {0, nullptr}};

// Backup options.

std::uint8_t* backup_byte(JOBPARM* set, std::size_t offset) {
  // Needs the block that CMD_InitBackupParams allocates.
  return &backup_of(set)->options->bytes[offset];
}

int backup_bits(JOBPARM* set, const char* text) {
  JOBPARM_BACKUP* b = backup_of(set);
  if (b->bGiven) return reject_text(set, CMD_ERR_BACKUP_TWICE, text);
  b->bGiven = 1;
  // Comparison starts after the option's lead character, and the whole rest must match, so /B
  // alone or /B=YES is a syntax error.
  if (equal_ignoring_case(text + 1, "B=Y")) {
    *backup_byte(set, BACKUP_OPT_B) = 1;
  } else if (equal_ignoring_case(text + 1, "B=N")) {
    *backup_byte(set, BACKUP_OPT_B) = 0;
  } else {
    return reject_text(set, CMD_ERR_SYNTAX, text);
  }
  return 1;
}

// /D, /E, /K and /R: a letter alone that sets its byte.
int backup_switch(JOBPARM* set, const char* text) {
  JOBPARM_BACKUP* b = backup_of(set);
  std::uint8_t* given = nullptr;
  std::size_t offset = 0;
  switch (upper(text[1])) {
    case 'D':
      given = &b->dGiven;
      offset = BACKUP_OPT_D;
      break;
    case 'E':
      given = &b->eGiven;
      offset = BACKUP_OPT_E;
      break;
    case 'K':
      given = &b->kGiven;
      offset = BACKUP_OPT_K;
      break;
    // The table sends only D, E, K and R here, so the default case is R. A new letter in the table
    // needs its own case, or it would set R's byte.
    default:
      given = &b->rGiven;
      offset = BACKUP_OPT_R;
      break;
  }
  if (*given) return reject_text(set, CMD_ERR_BACKUP_TWICE, text);
  *given = 1;
  if (text[2]) return reject_text(set, CMD_ERR_SYNTAX, text);
  *backup_byte(set, offset) = 1;
  return 1;
}

int backup_media(JOBPARM* set, const char* text) {
  JOBPARM_BACKUP* b = backup_of(set);
  // One flag covers both forms, so /MM=YY followed by /MN=AT is refused as a repeat.
  if (b->mGiven) return reject_text(set, CMD_ERR_BACKUP_TWICE, text);
  b->mGiven = 1;
  // Reads the operation already stored in the set, so the operation must be known before /MM= or
  // /MN= is parsed.
  if (!qv::jobparm_takes_mm_options(set->op->opCode)) return reject_text(set, CMD_ERR_SYNTAX, text);
  static const char* const kMm[] = {"MM=YY", "MM=YN", "MM=NY", "MM=NN"};
  static const char* const kMn[] = {"MN=AT", "MN=AX", "MN=EX", "MN=ET"};
  // The letters are taken from the matched upper-case form, not from the typed text, so lower case
  // works too. For "MM=YN", form[3] is 'Y' and form[4] is 'N', giving first 1 and second 0.
  for (const char* form : kMm) {
    if (equal_ignoring_case(text + 1, form)) {
      *backup_byte(set, BACKUP_OPT_MM_FIRST) = form[3] == 'Y';
      *backup_byte(set, BACKUP_OPT_MM_SECOND) = form[4] == 'Y';
      *backup_byte(set, BACKUP_OPT_MM_FORM) = 1;
      return 1;
    }
  }
  // Here the bytes record 'A' against 'E' and 'T' against 'X': "MN=AX" gives first 1 and second 0,
  // "MN=ET" gives 0 and 1. Clearing the form byte makes this pair the one in force.
  for (const char* form : kMn) {
    if (equal_ignoring_case(text + 1, form)) {
      *backup_byte(set, BACKUP_OPT_MN_FIRST) = form[3] == 'A';
      *backup_byte(set, BACKUP_OPT_MN_SECOND) = form[4] == 'T';
      *backup_byte(set, BACKUP_OPT_MM_FORM) = 0;
      return 1;
    }
  }
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

int backup_pdu(JOBPARM* set, const char* text) {
  JOBPARM_BACKUP* b = backup_of(set);
  if (b->pduGiven) return reject_text(set, CMD_ERR_TWICE, text);
  b->pduGiven = 1;
  // OFF is the only accepted value; there is no form that turns the byte on.
  if (!equal_ignoring_case(text + 1, "PDU=OFF")) return reject_text(set, CMD_ERR_SYNTAX, text);
  *backup_byte(set, BACKUP_OPT_PDU) = 0;
  return 1;
}

int backup_verify(JOBPARM* set, const char* text) {
  JOBPARM_BACKUP* b = backup_of(set);
  if (b->vGiven) return reject_text(set, CMD_ERR_TWICE, text);
  b->vGiven = 1;
  // The stored values are 3 for /V, 2 for /VC and 1 for /VN, which leaves 0 to mean that no /V
  // option was given.
  std::uint8_t v = 0;
  if (!text[2]) {
    v = 3;
  } else if (!text[3] && upper(text[2]) == 'C') {
    v = 2;
  } else if (!text[3] && upper(text[2]) == 'N') {
    v = 1;
  } else {
    return reject_text(set, CMD_ERR_SYNTAX, text);
  }
  *backup_byte(set, BACKUP_OPT_V) = v;
  return 1;
}

const JOBPARM_OPTION kBackupOptions[] = {{'B', backup_bits},   {'D', backup_switch},
                                         {'E', backup_switch}, {'K', backup_switch},
                                         {'R', backup_switch}, {'L', qv::jobparm_label_option},
                                         {'M', backup_media},  {'P', backup_pdu},
                                         {'V', backup_verify}, {0, nullptr}};

// Migration options.

int migration_refuse(JOBPARM* set, const char* text) {
  // Kind tables are tried before the base's and the root's, so listing a letter with this handler
  // blocks any meaning those tables give it.
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

const JOBPARM_OPTION kMigrationOptions[] = {{'F', migration_refuse},
                                            {'L', migration_refuse},
                                            {'S', migration_refuse},
                                            {'U', migration_refuse},
                                            {'W', migration_refuse},
                                            {'Q', qv::jobparm_quiet_option},
                                            {0, nullptr}};

ERRREC* write(std::FILE* file, const std::string& text) {
  return qv::jobparm_write_line(file, text);
}

// RN is written before RP because restore_redirect refuses a path whose name space is not yet
// known. Stops at the first error and returns it.
ERRREC* write_redirection(JOBPARM_RESTORE* set, std::FILE* file) {
  if (set->rnGiven) {
    char name[CMD_NAME_SPACE_NAME_SIZE];
    if (ERRREC* err = CMD_GetNameSpaceName(set->rnNameSpaceId, name)) return err;
    if (ERRREC* err = write(file, std::string("RN") + name)) return err;
  }
  if (set->restoreResource) {
    // A target under a directory tree keeps its tree, as resource lines do.
    if (ERRREC* err = write(file, "RR" + qv::jobparm_resource_text(*set->restoreResource)))
      return err;
  }
  if (set->restorePath) {
    // The whole text, so that a resource prefix of the path is kept.
    if (ERRREC* err = write(file, std::string("RP") + qv::path_full_text(set->restorePath)))
      return err;
  }
  return nullptr;
}

}  // namespace

namespace qv {

bool jobparm_takes_mm_options(std::uint16_t code) {
  // Both ranges include their ends: 0x1106 to 0x110B and 4 to 7. Parser and writer both ask this
  // function, so they accept and emit the pairs for the same codes.
  return (code >= 0x1106 && code <= 0x110B) || (code >= 4 && code <= 7);
}

}  // namespace qv

// Restore.

JOBPARM_RESTORE::~JOBPARM_RESTORE() { CMD_DestroyRestoreParams(this); }
int JOBPARM_RESTORE::ParseArgument(const char* text) { return CMD_ParseRestoreOption(this, text); }
ERRREC* JOBPARM_RESTORE::WriteFile(PATH* file) { return CMD_WriteRestoreParams(this, file); }
ERRREC* JOBPARM_RESTORE::WriteSettings(std::FILE* file) {
  return CMD_WriteRestoreOptions(this, file);
}

JOBPARM_RESTORE* CMD_NewRestoreParams(int argc, char** argv) {
  auto* set = new JOBPARM_RESTORE;
  CMD_InitRestoreParams(set, argc, argv);
  return set;
}

void CMD_InitRestoreParams(JOBPARM_RESTORE* set, int argc, char** argv) {
  // Releases what an earlier initialization left, so a set can be initialized again. This reads
  // the pointer fields, so the object must have been constructed first; a new one has them null.
  CMD_DestroyRestoreParams(set);
  CMD_InitBaseParams(set, argc, argv);
  set->kindOptions = kRestoreOptions;
  set->switches = static_cast<RESTORE_SWITCHES*>(MEM_Alloc(sizeof(RESTORE_SWITCHES)));
  // Gives verify off and policy mode 0, the "none" value.
  std::memset(set->switches, 0, sizeof *set->switches);
  set->iSetting = 1;
  set->rGiven = set->iGiven = set->pGiven = set->dGiven = set->rnGiven = 0;
  std::memset(set->description, 0, sizeof set->description);
  set->rnNameSpaceId = 0;
  set->datesAllowed = 1;
  set->kindId = CMD_KIND_RESTORE;
}

// Frees what the restore kind owns and then the base part. Pointers are cleared as they are
// released, so a later call, such as the destructor's after an explicit one, does not release them
// twice.
void CMD_DestroyRestoreParams(JOBPARM_RESTORE* set) {
  PATH_Delete(set->restorePath);
  set->restorePath = nullptr;
  RESNAME_Delete(set->restoreResource);
  set->restoreResource = nullptr;
  CL_Delete(set->names);
  set->names = nullptr;
  MEM_Free(set->switches);
  set->switches = nullptr;
  CMD_DestroyBaseParams(set);
}

// Deleting runs the destructor, which does the teardown through CMD_DestroyRestoreParams.
void CMD_FreeRestoreParams(JOBPARM_RESTORE* set) { delete set; }

// The set must be a restore set, since its table is reached by an unchecked cast.
int CMD_ParseRestoreOption(JOBPARM* set, const char* text) {
  return CMD_ParseKindOption(set, restore_of(set)->kindOptions, text);
}

ERRREC* CMD_WriteRestoreParams(JOBPARM_RESTORE* set, PATH* file) {
  return qv::jobparm_write_kind_file(set, file);
}

ERRREC* CMD_WriteRestoreOptions(JOBPARM_RESTORE* set, std::FILE* file) {
  // A set of the RO operation takes /R options only before its /OP= line.
  const bool redirect_first = set->op->opCode == 0x1207;
  if (redirect_first)
    if (ERRREC* err = write_redirection(set, file)) return err;
  // For operations other than 0x1207 the operation line comes first, followed by the base options
  // and then the redirection.
  if (ERRREC* err = CMD_WriteOperation(set, file)) return err;
  if (ERRREC* err = CMD_WriteBaseOptions(set, file)) return err;
  if (!redirect_first)
    if (ERRREC* err = write_redirection(set, file)) return err;
  if (set->iGiven)
    if (ERRREC* err = write(file, "I")) return err;
  if (set->dGiven) {
    // The length is bounded by the field's size, so a description without a terminator is not read
    // past its end. If /D was given but its value was refused, the field is still empty and the
    // range check below returns an error.
    const std::string d(set->description, strnlen(set->description, CMD_DESCRIPTION_SIZE));
    if (d.size() < CMD_DESCRIPTION_MIN || d.size() > CMD_DESCRIPTION_MAX)
      return EH_New(CMD_ERR_DESCRIPTION, nullptr, "%s", d.c_str());
    // Quotes keep a description that begins and ends with a quote, or ends
    // in white space, as it is.
    const bool quote =
        (d.size() >= 2 && d.front() == '"' && d.back() == '"') || !qv::jobparm_value_writable(d);
    if (ERRREC* err = write(file, "D" + (quote ? "\"" + d + "\"" : d))) return err;
  }
  // The range check keeps the index inside the four lines; mode 3 writes kLines[2], "PO". Mode 0
  // writes nothing even when pGiven is set.
  if (set->pGiven && set->switches->pMode >= 1 && set->switches->pMode <= 4) {
    static const char* const kLines[] = {"PA", "PP", "PO", "PN"};
    if (ERRREC* err = write(file, kLines[set->switches->pMode - 1])) return err;
  }
  if (set->vGiven)
    if (ERRREC* err = write(file, set->switches->vSetting ? "V" : "VN")) return err;
  return nullptr;
}

// The caller owns the clone and the set keeps its own path. With no path stored, the output is set
// to null and 0 is returned.
int CMD_GetRestoreToPath(const JOBPARM_RESTORE* set, PATH** path) {
  *path = set->restorePath ? PATH_Clone(set->restorePath) : nullptr;
  return *path ? 1 : 0;
}

int CMD_GetRestoreToResource(const JOBPARM_RESTORE* set, RESNAME** name) {
  *name = set->restoreResource ? RESNAME_Clone(set->restoreResource) : nullptr;
  return *name ? 1 : 0;
}

// Ownership passes to the caller. Clearing the field keeps CMD_DestroyRestoreParams from deleting
// the list, and a second call yields null and 0.
int CMD_TakeRestoreNames(JOBPARM_RESTORE* set, CL** list) {
  *list = set->names;
  set->names = nullptr;
  return *list ? 1 : 0;
}

// Backup.

JOBPARM_BACKUP::~JOBPARM_BACKUP() { CMD_DestroyBackupParams(this); }
int JOBPARM_BACKUP::ParseArgument(const char* text) { return CMD_ParseBackupOption(this, text); }
ERRREC* JOBPARM_BACKUP::WriteFile(PATH* file) { return CMD_WriteBackupParams(this, file); }
ERRREC* JOBPARM_BACKUP::WriteSettings(std::FILE* file) {
  return CMD_WriteBackupOptions(this, file);
}

JOBPARM_BACKUP* CMD_NewBackupParams(int argc, char** argv) {
  auto* set = new JOBPARM_BACKUP;
  CMD_InitBackupParams(set, argc, argv);
  return set;
}

void CMD_InitBackupParams(JOBPARM_BACKUP* set, int argc, char** argv) {
  // As with restore, this needs a constructed object and frees the earlier option block before a
  // new one is allocated.
  CMD_DestroyBackupParams(set);
  CMD_InitBaseParams(set, argc, argv);
  set->kindOptions = kBackupOptions;
  set->bGiven = set->dGiven = set->eGiven = set->kGiven = set->mGiven = set->pduGiven =
      set->rGiven = 0;
  set->options = static_cast<BACKUP_OPTIONS*>(MEM_Alloc(sizeof(BACKUP_OPTIONS)));
  std::memset(set->options, 0, sizeof *set->options);
  // These three bytes start at 1 and the rest at 0. Since K is already 1, giving /K changes only
  // kGiven, which decides whether the line is written.
  set->options->bytes[BACKUP_OPT_PRESET] = 1;
  set->options->bytes[BACKUP_OPT_K] = 1;
  set->options->bytes[BACKUP_OPT_MM_FORM] = 1;
  set->severalResources = 1;
  set->kindId = CMD_KIND_BACKUP;
}

void CMD_DestroyBackupParams(JOBPARM_BACKUP* set) {
  // The block is cleared before release; the test is needed because a newly constructed set has no
  // block yet.
  if (set->options) std::memset(set->options, 0, sizeof *set->options);
  MEM_Free(set->options);
  set->options = nullptr;
  CMD_DestroyBaseParams(set);
}

void CMD_FreeBackupParams(JOBPARM_BACKUP* set) { delete set; }

int CMD_ParseBackupOption(JOBPARM* set, const char* text) {
  return CMD_ParseKindOption(set, backup_of(set)->kindOptions, text);
}

ERRREC* CMD_WriteBackupParams(JOBPARM_BACKUP* set, PATH* file) {
  return qv::jobparm_write_kind_file(set, file);
}

ERRREC* CMD_WriteBackupOptions(JOBPARM_BACKUP* set, std::FILE* file) {
  // The operation goes first because backup_media checks the operation code when it reads an /MM=
  // or /MN= line back.
  if (ERRREC* err = CMD_WriteOperation(set, file)) return err;
  const std::uint8_t* o = set->options->bytes;
  const std::uint16_t code = set->op->opCode;
  // Without /MM= or /MN= on input the preset form is not written, and a pair is also left out if
  // the operation code does not take it.
  if (qv::jobparm_takes_mm_options(code) && set->mGiven) {
    std::string line;
    // The form byte picks the pair to write, reversing backup_media: in the MN form, first 1 and
    // second 0 become "MN=AX".
    if (o[BACKUP_OPT_MM_FORM] == 1) {
      line = std::string("MM=") + (o[BACKUP_OPT_MM_FIRST] ? 'Y' : 'N') +
             (o[BACKUP_OPT_MM_SECOND] ? 'Y' : 'N');
    } else {
      line = std::string("MN=") + (o[BACKUP_OPT_MN_FIRST] ? 'A' : 'E') +
             (o[BACKUP_OPT_MN_SECOND] ? 'T' : 'X');
    }
    if (ERRREC* err = write(file, line)) return err;
  }
  // /D is read for every backup operation, so it is written for every one.
  if (set->dGiven && o[BACKUP_OPT_D] == 1)
    if (ERRREC* err = write(file, "D")) return err;
  if (set->bGiven)
    if (ERRREC* err = write(file, o[BACKUP_OPT_B] ? "B=Y" : "B=N")) return err;
  if (set->eGiven)
    if (ERRREC* err = write(file, "E")) return err;
  if (set->kGiven)
    if (ERRREC* err = write(file, "K")) return err;
  if (set->rGiven)
    if (ERRREC* err = write(file, "R")) return err;
  if (set->vGiven) {
    // Values 1 and 2 have their own lines; any other value is written as plain V.
    const char* line = o[BACKUP_OPT_V] == 1 ? "VN" : o[BACKUP_OPT_V] == 2 ? "VC" : "V";
    if (ERRREC* err = write(file, line)) return err;
  }
  if (set->pduGiven)
    if (ERRREC* err = write(file, "PDU=OFF")) return err;
  // Unlike the restore writer, the base options come after the kind's own lines.
  return CMD_WriteBaseOptions(set, file);
}

// Migration.

int JOBPARM_MIGRATION::ParseArgument(const char* text) {
  return CMD_ParseMigrationOption(this, text);
}
ERRREC* JOBPARM_MIGRATION::WriteFile(PATH* file) { return CMD_WriteMigrationParams(this, file); }
ERRREC* JOBPARM_MIGRATION::WriteSettings(std::FILE* file) {
  return CMD_WriteMigrationOptions(this, file);
}

JOBPARM_MIGRATION* CMD_NewMigrationParams(int argc, char** argv) {
  auto* set = new JOBPARM_MIGRATION;
  CMD_InitMigrationParams(set, argc, argv);
  return set;
}

void CMD_InitMigrationParams(JOBPARM_MIGRATION* set, int argc, char** argv) {
  CMD_InitBaseParams(set, argc, argv);
  // The table is static and not owned by the set, so this kind has nothing of its own to release
  // and its teardown is just the base's.
  set->kindOptions = kMigrationOptions;
  set->kindId = CMD_KIND_MIGRATION;
}

void CMD_DestroyMigrationParams(JOBPARM_MIGRATION* set) { CMD_DestroyBaseParams(set); }

void CMD_FreeMigrationParams(JOBPARM_MIGRATION* set) { delete set; }

int CMD_ParseMigrationOption(JOBPARM* set, const char* text) {
  return CMD_ParseKindOption(set, static_cast<JOBPARM_MIGRATION*>(set)->kindOptions, text);
}

ERRREC* CMD_WriteMigrationParams(JOBPARM_MIGRATION* set, PATH* file) {
  return qv::jobparm_write_kind_file(set, file);
}

// Migration has no option fields of its own, so the operation line and the base options make up
// the whole output.
ERRREC* CMD_WriteMigrationOptions(JOBPARM_MIGRATION* set, std::FILE* file) {
  if (ERRREC* err = CMD_WriteOperation(set, file)) return err;
  return CMD_WriteBaseOptions(set, file);
}
