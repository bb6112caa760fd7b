/*
 * Turns command words, option files and text lines into a parameter set, and writes a set back as
 * lines in the same syntax. An argument runs through layers of option tables, from a kind's own
 * table to the base table and then the root table; in the base layer, text without a slash is a
 * resource. Handlers return 1 or 0 and append errors to the set's chain, by which the layers tell
 * a refusal from an option that is not theirs. A set must be initialised before use, is parsed
 * once by CMD_IsValid, and owns its lists, operation record and errors until they are taken.
 */
#include "jobnet/job_parm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/local_shares.h"
#include "foundation/memory.h"
#include "foundation/paged_collection.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/text_util.h"
#include "jobnet/file_spec.h"
#include "jobnet/operation_names.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace {

// Optional: while it is null, a resource brings no name space with it.
CMD_VOLUME_LOOKUP g_volume_lookup = nullptr;

// Folds ASCII letters only, so the result does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_ignoring_case(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its terminator, so nothing is read past its end.
  for (; *prefix; ++text, ++prefix)
    if (upper(*text) != upper(*prefix)) return false;
  return true;
}

bool equal_ignoring_case(const char* a, const char* b) {
  return std::strlen(a) == std::strlen(b) && starts_with_ignoring_case(a, b);
}

int reject_text(JOBPARM* set, std::uint32_t code, const char* text) {
  // The result is 0, so a handler can store the error and refuse in one return statement.
  return qv::jobparm_reject(set, EH_New(code, nullptr, "%s", text));
}

// Valid only for sets that really are JOBPARM_BASE, which holds for handlers reached through the
// base table or a table layered above it.
JOBPARM_BASE* base_of(JOBPARM* set) { return static_cast<JOBPARM_BASE*>(set); }

// Root options.

int root_operation(JOBPARM* set, const char* text) {
  // For "/OP=x" the comparison starts at "OP=" and the code text at offset 4. An opCode of 0 means
  // that no operation was given yet, which is how a second /OP= is noticed.
  if (!starts_with_ignoring_case(text + 1, "OP=")) return reject_text(set, CMD_ERR_SYNTAX, text);
  if (set->op->opCode != 0) return reject_text(set, CMD_ERR_TWICE, text);
  std::uint16_t code = 0;
  if (!qv::jobop_find_code(text + 4, &code)) return reject_text(set, CMD_ERR_SYNTAX, text);
  if (code >= 0x1101 && code <= 0x110E) {
    // These operations run only where the catalog knows them.
    char* name = nullptr;
    // Only the presence of the name matters here; the text itself is freed unused.
    if (ERRREC* err = qv::rsc_current_text(RSC_TYPE_TEXT, JOBOP_GetNameId(code), &name)) {
      EH_Delete(err);
      return reject_text(set, CMD_ERR_SYNTAX, text);
    }
    MEM_Free(name);
  }
  set->op->opCode = code;
  return 1;
}

int root_quiet(JOBPARM* set, const char* text) {
  if (set->quietGiven) return reject_text(set, CMD_ERR_TWICE, text);
  // Marked before the syntax check, so a second /Q counts as a repeat even if the first was
  // malformed.
  set->quietGiven = 1;
  if (text[2]) return reject_text(set, CMD_ERR_SYNTAX, text);
  set->op->quiet = 1;
  return 1;
}

int root_ts(JOBPARM* set, const char* text) {
  if (!equal_ignoring_case(text, "/TS")) return reject_text(set, CMD_ERR_SYNTAX, text);
  set->op->tsFlag = 1;
  return 1;
}

// The priority: an optional sign and the digits up to the first other
// character (0 when there are none), of which the low 8 bits count.
std::int8_t priority_value(const char* text) {
  // Masking at each digit keeps the low 8 bits and prevents overflow. "300" gives 44, "200"
  // becomes -56 as a signed byte, and "-5" turns 5 into 251, which reads as -5.
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned v = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    v = (v * 10 + static_cast<unsigned>(*text - '0')) & 0xFF;
  if (negative) v = (256 - v) & 0xFF;
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
}

int root_hash(JOBPARM* set, const char* text) {
  // The letter after "/#" selects the setting. If it is missing, which is the terminator and the
  // text falls through to the syntax error at the end.
  const char which = upper(text[2]);
  if (which == 'D' || which == 'J' || which == 'W' || which == 'N') {
    if (text[3]) return reject_text(set, CMD_ERR_SYNTAX, text);
    if (which == 'D') set->dFlag = 1;
    if (which == 'J') set->jFlag = 1;
    if (which == 'W') set->wFlag = 1;
    if (which == 'N') set->op->nFlag = 1;
    return 1;
  }
  if (which == 'P') {
    if (!text[3]) return reject_text(set, CMD_ERR_SYNTAX, text);
    // The value starts right after the letter, so "/#P-5" passes "-5". Only an empty value is
    // refused; text without digits counts as 0.
    set->op->priority = priority_value(text + 3);
    return 1;
  }
  if (which == 'S') {
    const char what = upper(text[3]);
    // text[4] is read only once text[3] is known to be a letter, so a short text is not overrun.
    // The two switches start at 1 and these options turn them off.
    if ((what != 'C' && what != 'O') || text[4]) return reject_text(set, CMD_ERR_SYNTAX, text);
    if (what == 'C') set->scOn = 0;
    if (what == 'O') set->soOn = 0;
    return 1;
  }
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

// The entry with letter 0 ends the table; CMD_FindOptionHandler relies on it.
const JOBPARM_OPTION kRootOptions[] = {
    {'O', root_operation}, {'Q', root_quiet}, {'T', root_ts}, {'#', root_hash}, {0, nullptr}};

// Base options.

int parse_argument(JOBPARM* set, const char* line) { return set->ParseArgument(line); }
// Both adapters call virtual methods, so a line read from a file reaches the most derived set's
// parser.
int parse_line(JOBPARM* set, const char* line) { return set->ParseLine(line); }

int base_option_file(JOBPARM* set, const char* text) {
  JOBPARM_BASE* base = base_of(set);
  if (base->cGiven) return reject_text(set, CMD_ERR_TWICE, text);
  const int result = CMD_ReadOptionFile(set, text + 2, parse_argument);
  // Set only after the file was read, so that file may itself name another one with /C. Once the
  // inner file is done the flag is set, and a further /C is refused as a repeat.
  base->cGiven = 1;
  return result;
}

int base_label(JOBPARM* set, const char* text) {
  JOBPARM_BASE* base = base_of(set);
  if (base->lGiven) return reject_text(set, CMD_ERR_TWICE, text);
  base->lGiven = 1;
  if (!text[2]) return reject_text(set, CMD_ERR_NO_VALUE, text);
  // Read into a local label so that a bad value leaves the operation's label untouched.
  MEDIA_LABEL label;
  MUM_ClearLabel(&label);
  if (!qv::jobparm_read_label(&label, text + 2)) return reject_text(set, CMD_ERR_BAD_LABEL, text);
  set->op->label = label;
  return 1;
}

int base_name_space(JOBPARM* set, const char* text) {
  JOBPARM_BASE* base = base_of(set);
  if (upper(text[2]) != 'N') return reject_text(set, CMD_ERR_SYNTAX, text);
  if (base->snGiven) return reject_text(set, CMD_ERR_TWICE, text);
  // File specs are read in the set's name space, so it may not change once any spec is stored.
  if (JOBPARM_HasIncludes(base) || JOBPARM_HasExcludes(base))
    return reject_text(set, CMD_ERR_SN_AFTER_SPECS, text);
  std::int32_t id = 0;
  ERRREC* err = CMD_FindNameSpaceId(text + 3, &id);
  base->snGiven = 1;
  base->nameSpaceKnown = 1;
  // The lookup's own error stays first in the chain, followed by the one that names the option's
  // text. nameSpaceId changes only on success.
  if (err) {
    EH_Append(&err, EH_New(CMD_ERR_NAME_SPACE, nullptr, "%s", text + 3));
    return qv::jobparm_reject(set, err);
  }
  base->nameSpaceId = id;
  return 1;
}

int base_user(JOBPARM* set, const char* text) {
  JOBPARM_BASE* base = base_of(set);
  if (base->uGiven) return reject_text(set, CMD_ERR_TWICE, text);
  base->uGiven = 1;
  if (!text[2]) return reject_text(set, CMD_ERR_NO_VALUE, text);
  const std::size_t n = std::strlen(text + 2);
  // The length check must precede the copy, which takes n characters and the terminator.
  if (n < CMD_USER_MIN || n > CMD_USER_MAX) return reject_text(set, CMD_ERR_USER, text);
  std::memcpy(set->op->user, text + 2, n + 1);
  return 1;
}

int base_trace(JOBPARM* set, const char* text) {
  JOBPARM_BASE* base = base_of(set);
  if (base->wGiven) return reject_text(set, CMD_ERR_TWICE, text);
  base->wGiven = 1;
  if (text[2]) return reject_text(set, CMD_ERR_SYNTAX, text);
  set->op->wFlag = 1;
  return 1;
}

// A letter found here is offered to its handler before the root table is asked. /Q goes to the
// same handler in both tables.
const JOBPARM_OPTION kBaseOptions[] = {{'C', base_option_file}, {'F', CMD_ParseFileSpecOption},
                                       {'L', base_label},       {'Q', root_quiet},
                                       {'S', base_name_space},  {'U', base_user},
                                       {'W', base_trace},       {0, nullptr}};

// Option files: lines are taken whole, never split; a line end of "\r\n"
// counts as one.
class LineReader {
 public:
  // The set and the file text are borrowed and must outlive the reader. The text serves only for
  // error messages.
  LineReader(JOBPARM* set, const char* file_text, CMD_LINE_HANDLER handler)
      : set_(set), file_text_(file_text), handler_(handler) {}

  // false once a line was refused (the reason is in the set).
  bool feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        if (!finish()) return false;
      } else if (line_.size() <= CMD_OPTION_LINE_MAX) {
        // The buffer may grow one character past the limit, to leave room for a "\r". A line of
        // exactly CMD_OPTION_LINE_MAX characters that ends in "\r\n" thus passes, and a longer one
        // is dropped up to its line end without using more memory.
        line_ += data[i];
      } else {
        too_long_ = true;
      }
    }
    return true;
  }
  // A last line without a line end still counts; after a final "\n" nothing is left to finish.
  bool end() { return line_.empty() && !too_long_ ? true : finish(); }

 private:
  bool finish() {
    // Empty lines count too, so the number in an error matches the line in the file.
    ++number_;
    if (!line_.empty() && line_.back() == '\r' && !too_long_) line_.pop_back();
    const bool too_long = too_long_ || line_.size() > CMD_OPTION_LINE_MAX;
    // Handlers take C strings, so a zero byte would silently cut the line; it is refused instead.
    const bool zero = line_.find('\0') != std::string::npos;
    std::string line;
    // The reader's state is reset before any return, ready for the next line.
    line.swap(line_);
    too_long_ = false;
    if (too_long) {
      qv::jobparm_reject(set_,
                         EH_New(CMD_ERR_LINE_TOO_LONG, nullptr, "%lu%s", number_, file_text_));
      return false;
    }
    if (zero) {
      qv::jobparm_reject(set_, EH_New(CMD_ERR_LINE_ZERO, nullptr, "%lu%s", number_, file_text_));
      return false;
    }
    STR_Trim(line.data());
    // STR_Trim works on the characters in place, so the string's own length has to be brought into
    // line afterwards.
    line.resize(std::strlen(line.c_str()));
    if (line.empty()) return true;
    if (handler_(set_, line.c_str())) return true;
    // Follows the handler's own error in the chain and adds the line number. With nested files
    // each level adds its record, from the innermost outwards.
    qv::jobparm_reject(set_, EH_New(CMD_ERR_LINE, nullptr, "%lu%s", number_, line.c_str()));
    return false;
  }

  JOBPARM* set_;
  const char* file_text_;
  CMD_LINE_HANDLER handler_;
  std::string line_;
  bool too_long_ = false;
  std::uint32_t number_ = 0;
};

struct PathDeleter {
  void operator()(PATH* p) const { PATH_Delete(p); }
};
using PathPtr = std::unique_ptr<PATH, PathDeleter>;

ERRREC* errno_error(int err, const char* text) {
  return EH_New(EH_ErrnoCode(err), nullptr, "%s", text);
}

}  // namespace

// Operation record.

JOBPARM_OP* JOBPARM_OP_New() {
  auto* op = static_cast<JOBPARM_OP*>(MEM_Alloc(sizeof(JOBPARM_OP)));
  // Zero is the "not given" state that the handlers and writers test for, as with opCode and
  // priority.
  std::memset(op, 0, sizeof *op);
  return op;
}

void JOBPARM_OP_Delete(JOBPARM_OP* op) {
  if (!op) return;
  std::memset(op, 0, sizeof *op);
  MEM_Free(op);
}

// Life.

JOBPARM::~JOBPARM() { CMD_DestroyParams(this); }

// The base class destructor runs CMD_DestroyParams once more afterwards. That frees nothing twice,
// because each pointer is set to null when its object is deleted.
JOBPARM_BASE::~JOBPARM_BASE() { CMD_DestroyBaseParams(this); }

void CMD_InitParams(JOBPARM* set, int argc, char** argv) {
  // Frees what an earlier use left behind, so error and op must be null or valid on entry.
  CMD_DestroyParams(set);
  set->rootOptions = kRootOptions;
  set->kindId = 0;
  set->op = JOBPARM_OP_New();
  set->parsed = 0;
  set->parseResult = 0;
  set->argc = argc;
  // The argument vector is borrowed, not copied. It must live as long as the set, since both
  // parsing and CMD_WriteOptions read it later.
  set->argv = argv;
  set->error = nullptr;
  set->quietGiven = 0;
  // A caller that wants a parameter file must enter its name after this call and before
  // CMD_IsValid.
  std::memset(set->paramFile, 0, sizeof set->paramFile);
  set->soOn = 1;
  set->scOn = 1;
  set->jFlag = set->wFlag = set->dFlag = 0;
  set->fileDepth = 0;
}

void CMD_DestroyParams(JOBPARM* set) {
  EH_Delete(set->error);
  set->error = nullptr;
  JOBPARM_OP_Delete(set->op);
  set->op = nullptr;
}

namespace {

CL* new_spec_list() {
  // Null from the paged constructor is an expected answer here and not an error.
  if (CL* paged = CL_NewPaged(CL_NO_LIMIT, 12, sizeof(JOBPARM_FILESPEC), 4)) return paged;
  // Without a swap store the specs stay in memory.
  return CL_New(CL_NO_LIMIT, 12, sizeof(JOBPARM_FILESPEC));
}

}  // namespace

void CMD_InitBaseParams(JOBPARM_BASE* set, int argc, char** argv) {
  CMD_DestroyBaseParams(set);
  // Resets the shared part first; the fields that follow belong to the base layer alone.
  CMD_InitParams(set, argc, argv);
  set->baseOptions = kBaseOptions;
  set->wGiven = set->vGiven = set->cGiven = set->uGiven = set->lGiven = set->snGiven = 0;
  set->nameSpaceKnown = set->datesAllowed = set->severalResources = 0;
  set->nameSpaceId = 0;
  set->includes = new_spec_list();
  set->excludes = new_spec_list();
  // Unlike the spec lists, this one is limited and stays in memory.
  set->resources = CL_New(CMD_RESOURCE_LIMIT, 5, sizeof(RESNAME));
}

void CMD_DestroyBaseParams(JOBPARM_BASE* set) {
  CL_Delete(set->excludes);
  set->excludes = nullptr;
  CL_Delete(set->includes);
  set->includes = nullptr;
  CL_Delete(set->resources);
  set->resources = nullptr;
  CMD_DestroyParams(set);
}

// The layers' operations.

int JOBPARM::ParseArgument(const char* text) { return CMD_ParseRootOption(this, text); }
// At this level no line is accepted; JOBPARM_BASE overrides this to treat a line as an argument.
int JOBPARM::ParseLine(const char* text) { return CMD_RejectLine(this, text); }
ERRREC* JOBPARM::WriteFile(PATH* file) { return CMD_WriteOptions(this, file); }
ERRREC* JOBPARM::WriteSettings(std::FILE* file) { return CMD_WriteOperation(this, file); }

int JOBPARM_BASE::ParseArgument(const char* text) { return CMD_ParseBaseOption(this, text); }
int JOBPARM_BASE::ParseLine(const char* text) { return CMD_ParseLineAsArgument(this, text); }
ERRREC* JOBPARM_BASE::WriteFile(PATH* file) { return CMD_WriteBaseParams(this, file); }
ERRREC* JOBPARM_BASE::WriteSettings(std::FILE* file) { return CMD_WriteBaseOptions(this, file); }

JOBPARM_HANDLER CMD_FindOptionHandler(const JOBPARM_OPTION* table, char letter) {
  // The cast through unsigned char keeps a letter above 0x7F from turning into a huge number by
  // sign extension. A null table simply has no handlers.
  const auto wanted = static_cast<std::uint32_t>(static_cast<unsigned char>(upper(letter)));
  for (; table && table->letter; ++table)
    if (table->letter == wanted) return table->handler;
  return nullptr;
}

int CMD_ParseRootOption(JOBPARM* set, const char* text) {
  if (text[0] == '/' && text[1]) {
    if (JOBPARM_HANDLER handler = CMD_FindOptionHandler(set->rootOptions, text[1]))
      return handler(set, text);
  }
  // The root is the last layer, so an option that no table knows gets its syntax error here.
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

int CMD_RejectLine(JOBPARM* set, const char* text) {
  return reject_text(set, CMD_ERR_SYNTAX, text);
}

namespace {

// Offers the option to one layer's table: 1 accepted, 0 refused (an error
// stored), -1 not this layer's letter.
int offer(JOBPARM* set, const JOBPARM_OPTION* table, const char* text) {
  JOBPARM_HANDLER handler = CMD_FindOptionHandler(table, text[1]);
  if (!handler) return -1;
  // A handler that returns 0 may have refused the option or merely declined it. The last error
  // record tells which: a new one means refused, an unchanged one passes the option on to the next
  // layer.
  const ERRREC* before = EH_Last(set->error);
  if (handler(set, text)) return 1;
  return EH_Last(set->error) != before ? 0 : -1;
}

}  // namespace

int CMD_ParseBaseOption(JOBPARM* set, const char* text) {
  if (text[0] != '/') return CMD_ParseResourceLine(set, text);
  if (!text[1]) return reject_text(set, CMD_ERR_SYNTAX, text);
  // "/#D" is not in the base table, gives -1 and goes on to the root. "/SX" finds the handler for
  // S, which stores an error, so the result is 0 and the root is not asked.
  const int result = offer(set, base_of(set)->baseOptions, text);
  if (result >= 0) return result;
  return CMD_ParseRootOption(set, text);
}

int CMD_ParseKindOption(JOBPARM* set, const JOBPARM_OPTION* table, const char* text) {
  if (text[0] != '/') return CMD_ParseBaseOption(set, text);
  if (!text[1]) return reject_text(set, CMD_ERR_SYNTAX, text);
  // The kind's table comes first, so a kind can take over a letter that the base or root layer
  // also uses.
  const int result = offer(set, table, text);
  if (result >= 0) return result;
  return CMD_ParseBaseOption(set, text);
}

int CMD_ParseLineAsArgument(JOBPARM* set, const char* text) { return set->ParseArgument(text); }

// Option files.

int CMD_ReadOptionFile(JOBPARM* set, const char* fileText, CMD_LINE_HANDLER handler) {
  // The limit also keeps fileDepth a valid index into openFiles when the file is entered below.
  if (set->fileDepth >= CMD_OPTION_FILE_DEPTH) return reject_text(set, CMD_ERR_TOO_DEEP, fileText);
  PathPtr path(PATH_New(PATH_DEFAULT_CAPACITY));
  if (PATH_SetText(path.get(), fileText) != 0) return reject_text(set, CMD_ERR_BAD_PATH, fileText);
  const std::string full = qv::path_full_text(path.get());
  std::string linux_path;
  int fd = -1;
  int err = qv::path_to_linux(path.get(), &linux_path);
  if (!err) {
    // Read-only, and never a device or a pipe that could block or run on.
    fd = open(linux_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  struct stat st {};
  // The type is checked on the open descriptor, so the file examined is the very one that is read.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // Two records are stored: the first says that an option file could not be opened, the second
    // why.
    ERRREC* chain = EH_New(CMD_ERR_OPEN, nullptr, "%s", full.c_str());
    EH_Append(&chain, errno_error(err, full.c_str()));
    return qv::jobparm_reject(set, chain);
  }
  for (std::uint32_t i = 0; i < set->fileDepth; ++i) {
    // Device and inode identify the file, so a loop is found even through another name or a link.
    // Only files still being read are compared; the same file may be read again after it was
    // finished.
    if (set->openFiles[i].device == st.st_dev && set->openFiles[i].inode == st.st_ino) {
      close(fd);
      return reject_text(set, CMD_ERR_FILE_LOOP, full.c_str());
    }
  }
  // No return lies between this and the matching decrement, so the depth is right again on every
  // way out.
  set->openFiles[set->fileDepth++] = {st.st_dev, st.st_ino};
  LineReader reader(set, fileText, handler);
  bool ok = true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      qv::jobparm_reject(set, errno_error(errno, fileText));
      ok = false;
      break;
    }
    if (n == 0) {
      // Hands over a last line that had no line end.
      ok = reader.end();
      break;
    }
    // Lines accepted before a refused one keep their effect on the set; nothing is rolled back.
    if (!reader.feed(buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  --set->fileDepth;
  if (close(fd) != 0) {
    qv::jobparm_reject(set, EH_New(CMD_ERR_CLOSE, nullptr, "%s", fileText));
    return 0;
  }
  return ok ? 1 : 0;
}

// Resources.

int CMD_ParseResourceLine(JOBPARM* set, const char* text) {
  RESNAME name;
  RESNAME_Init(&name);
  const std::uint32_t kind = RESNAME_Parse(&name, text);
  // Kinds 0 and 3 are refused here, as in CMD_NewParamResource.
  if (kind == 0 || kind == 3) return reject_text(set, CMD_ERR_BAD_RESOURCE, text);
  if (ERRREC* err = CMD_AddResource(base_of(set), &name)) return qv::jobparm_reject(set, err);
  return 1;
}

ERRREC* CMD_AddResource(JOBPARM_BASE* set, const RESNAME* name) {
  if (set->resources->count != 0) {
    for (std::uint32_t i = 0; i < set->resources->count; ++i) {
      RESNAME held;
      if (ERRREC* err = CL_Get(set->resources, i, &held)) return err;
      // Naming a held resource again is no error and adds nothing, even where only one resource is
      // allowed. With A held, a second A is accepted, but B is refused unless severalResources is
      // set.
      if (RESNAME_Compare(&held, name) == 0) return nullptr;
    }
    if (!set->severalResources) {
      char text[RESNAME_TEXT_SIZE];
      RESNAME_GetText(name, text);
      return EH_New(CMD_ERR_SECOND_RESOURCE, nullptr, "%s", text);
    }
    return CL_Append(set->resources, name);
  }
  if (ERRREC* err = CL_Append(set->resources, name)) return err;
  // A name space given by /SN stands: the specs are read in it.
  if (!g_volume_lookup || set->snGiven) return nullptr;
  std::int32_t id = 0;
  int found = 0;
  // Only the first resource gets this far, so later ones do not change the name space. A lookup
  // that fails leaves the resource in the list, and one that finds nothing leaves the name space
  // as it was.
  if (ERRREC* err = g_volume_lookup(name, &id, &found)) return err;
  if (found) {
    set->nameSpaceId = id;
    set->nameSpaceKnown = 1;
  }
  return nullptr;
}

CMD_VOLUME_LOOKUP CMD_SetVolumeLookup(CMD_VOLUME_LOOKUP lookup) {
  // The previous function is returned so that a caller can put it back.
  CMD_VOLUME_LOOKUP old = g_volume_lookup;
  g_volume_lookup = lookup;
  return old;
}

// Parsing once.

int CMD_IsValid(JOBPARM* set) {
  // The parsing runs once and its result is kept. A parameter file takes the place of the argument
  // vector, so the two are not mixed.
  if (!set->parsed) {
    int result = 1;
    if (set->paramFile[0]) {
      result = CMD_ReadOptionFile(set, set->paramFile, parse_line);
    } else {
      // Starts after the program's name and stops at the first refused argument. For a base set
      // given "/Q /Q", the first returns 1, the second 0, and parseResult becomes 0.
      for (int i = 1; i < set->argc && result; ++i) result = set->ParseArgument(set->argv[i]);
    }
    set->parseResult = result ? 1 : 0;
    set->parsed = 1;
  }
  // Both conditions count: taking the errors with CMD_TakeErrors does not make a refused set
  // valid.
  return set->parseResult && !set->error ? 1 : 0;
}

ERRREC* CMD_TakeErrors(JOBPARM* set) {
  // The chain passes to the caller, who must delete it.
  ERRREC* chain = set->error;
  set->error = nullptr;
  return chain;
}

// Lists.

namespace {

// A list with entries passes to the caller, and the set keeps null in its place. An empty list
// stays with the set, and the caller gets null and 0.
int take_list(CL** held, CL** list) {
  if (!*held || (*held)->count == 0) {
    *list = nullptr;
    return 0;
  }
  *list = *held;
  *held = nullptr;
  return 1;
}

}  // namespace

int JOBPARM_TakeIncludeList(JOBPARM_BASE* set, CL** list) {
  return take_list(&set->includes, list);
}
int JOBPARM_TakeExcludeList(JOBPARM_BASE* set, CL** list) {
  return take_list(&set->excludes, list);
}

void JOBPARM_SetIncludeList(JOBPARM_BASE* set, CL* list) {
  // Setting the list that is already held must not delete it. Otherwise the old list is freed and
  // the set owns the new one.
  if (set->includes == list) return;
  CL_Delete(set->includes);
  set->includes = list;
}

int JOBPARM_HasIncludes(const JOBPARM_BASE* set) {
  return set->includes && set->includes->count ? 1 : 0;
}
int JOBPARM_HasExcludes(const JOBPARM_BASE* set) {
  return set->excludes && set->excludes->count ? 1 : 0;
}

int JOBPARM_TakeFirstResource(JOBPARM_BASE* set, RESNAME** name) {
  *name = nullptr;
  if (!set->resources || set->resources->count == 0) return 0;
  // Despite the method's name the entry stays in the list; the caller gets a clone of it to own.
  RESNAME first;
  if (ERRREC* err = CL_Get(set->resources, 0, &first)) {
    EH_Delete(err);
    return 0;
  }
  *name = RESNAME_Clone(&first);
  return 1;
}

std::uint32_t CMD_GetServiceType(const JOBPARM* set) {
  switch (set->kindId) {
    case CMD_KIND_BACKUP:
      return 1;
    case CMD_KIND_RESTORE:
      return 2;
    case CMD_KIND_UTILITY:
      return 3;
    case CMD_KIND_TRANSLATION:
      return 4;
    case CMD_KIND_MIGRATION:
      return 5;
    default:
      return 0;
  }
}

ERRREC* CMD_GetCatalogNumber(std::uint32_t id, std::int16_t* number) {
  char* text = nullptr;
  // On an error the number is left untouched.
  if (ERRREC* err = qv::rsc_current_text(RSC_TYPE_TEXT, id, &text)) return err;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long v = 0;
  // Stops as soon as the value passes 0x7FFF, so v cannot overflow. "40000" ends as 32767 and
  // "-40000" as -32767; a text without digits gives 0.
  for (; *p >= '0' && *p <= '9' && v <= 0x7FFF; ++p) v = v * 10 + (*p - '0');
  if (v > 0x7FFF) v = 0x7FFF;
  *number = static_cast<std::int16_t>(negative ? -v : v);
  MEM_Free(text);
  return nullptr;
}

// Paths and resources.

PATH* CMD_NewNameSpacePath(const char* text, std::int32_t nameSpace) {
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  // The rules are set before the text, so that PATH_SetText reads the text under them.
  PATH_SetNameSpace(path, nameSpace);
  PATH_SetMaxNameLength(path, 255);
  PATH_SetRejectEmptyNames(path, 1);
  if (PATH_SetText(path, text) != 0) {
    PATH_Delete(path);
    return nullptr;
  }
  return path;
}

PATH* CMD_NewParamPath(const char* text) { return CMD_NewNameSpacePath(text, 0); }

namespace qv {

PATH* jobparm_new_stable_path(const char* text, std::int32_t nameSpace, bool whole) {
  PATH* path = CMD_NewNameSpacePath(text, nameSpace);
  if (!path) return nullptr;
  const char* kept = whole ? path_full_text(path) : PATH_GetPathText(path);
  // The text that the path gives back is read once more and must yield the same text again. A path
  // that would change on each reading is refused with null, as is one that cannot be read a second
  // time.
  PATH* again = CMD_NewNameSpacePath(kept, nameSpace);
  const bool stable =
      again && std::strcmp(whole ? path_full_text(again) : PATH_GetPathText(again), kept) == 0;
  PATH_Delete(again);
  if (!stable) {
    PATH_Delete(path);
    return nullptr;
  }
  return path;
}

}  // namespace qv

RESNAME* CMD_NewParamResource(const char* text) {
  RESNAME* name = RESNAME_New();
  // The caller owns the name that is returned; null means that the text was refused.
  const std::uint32_t kind = RESNAME_Parse(name, text);
  if (kind == 0 || kind == 3) {
    RESNAME_Delete(name);
    return nullptr;
  }
  return name;
}

int CMD_SplitResourcePath(const char* text, RESNAME** name, PATH** path) {
  *name = nullptr;
  *path = nullptr;
  // The outcome is in the two outputs, since both ways out return 0. Either output may stay null
  // on its own, and both do when the text is no path.
  PathPtr whole(PATH_New(1025));
  if (PATH_SetText(whole.get(), text) != 0) return 0;
  RESNAME prefix;
  RESNAME_Init(&prefix);
  std::uint32_t kind = PATH_GetResource(whole.get(), &prefix);
  // A resource of kind 4 is read again after PATH_MapLocalShare had its chance to change the path.
  if (kind == 4) {
    PATH_MapLocalShare(whole.get());
    RESNAME_Init(&prefix);
    kind = PATH_GetResource(whole.get(), &prefix);
  }
  if (kind != 0) {
    char server[RESNAME_SERVER_SIZE] = {}, volume[RESNAME_VOLUME_SIZE] = {};
    RESNAME_GetServer(&prefix, server);
    RESNAME_GetVolume(&prefix, volume);
    // The name is rebuilt from server and volume alone, so "SRV" and "VOL" are parsed as "SRV/VOL"
    // and nothing else of the prefix is carried over.
    const std::string joined = std::string(server) + "/" + volume;
    RESNAME* parsed = RESNAME_New();
    if (RESNAME_Parse(parsed, joined.c_str()) != 0) {
      *name = parsed;
    } else {
      RESNAME_Delete(parsed);
    }
  }
  const char* part = PATH_GetPathText(whole.get());
  // A text that names only a resource has no path part, and the path output then stays null.
  if (part && *part) {
    PATH* p = PATH_New(1025);
    if (PATH_SetText(p, part) == 0) {
      *path = p;
    } else {
      PATH_Delete(p);
    }
  }
  return 0;
}

// Writers.

ERRREC* CMD_WriteOptions(JOBPARM* set, PATH* file) {
  std::FILE* f = nullptr;
  if (ERRREC* err = qv::jobparm_open_append(file, &f)) return err;
  ERRREC* err = nullptr;
  for (int i = 0; i < set->argc && !err; ++i) {
    const char* word = set->argv[i];
    // Resources and /F specs are left out because CMD_WriteBaseParams writes them from the set's
    // lists.
    if (!word || word[0] != '/' || upper(word[1]) == 'C' || upper(word[1]) == 'F') continue;
    err = qv::jobparm_write_line(f, word, false);
  }
  if (!err) err = qv::jobparm_write_line(f, "", false);
  // The stream is closed even after a failed write. The first error is the one reported, and a
  // closing error counts only when there was no other.
  ERRREC* closing = qv::jobparm_close(file, f);
  if (err) {
    EH_Delete(closing);
    return err;
  }
  return closing;
}

ERRREC* CMD_WriteOperation(JOBPARM* set, std::FILE* file) {
  const JOBPARM_OP* op = set->op;
  // At most eight lines can be filled below; a further option needs this array checked.
  std::string lines[9];
  std::size_t n = 0;
  if (op->opCode != 0) {
    if (const char* code = qv::jobop_code_text(op->opCode)) {
      lines[n++] = std::string("OP=") + code;
    } else {
      // Room for "0x", four digits and the terminator, which takes seven of the eight characters.
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", op->opCode);
      lines[n++] = std::string("OP=") + hex;
    }
  }
  if (set->quietGiven && op->quiet) lines[n++] = "Q";
  // Settings at their starting value are not written, since a freshly initialised set already has
  // them. soOn and scOn start at 1, so their lines appear at 0.
  if (set->soOn == 0) lines[n++] = "#SO";
  if (set->scOn == 0) lines[n++] = "#SC";
  if (set->jFlag) lines[n++] = "#J";
  if (op->nFlag) lines[n++] = "#N";
  // A priority of -5 gives "#P-5", which root_hash reads back as -5.
  if (op->priority != 0) lines[n++] = "#P" + std::to_string(op->priority);
  if (op->tsFlag) lines[n++] = "TS";
  for (std::size_t i = 0; i < n; ++i)
    if (ERRREC* err = qv::jobparm_write_line(file, lines[i])) return err;
  return nullptr;
}

ERRREC* CMD_WriteBaseOptions(JOBPARM_BASE* set, std::FILE* file) {
  const JOBPARM_OP* op = set->op;
  if (set->wGiven && op->wFlag)
    if (ERRREC* err = qv::jobparm_write_line(file, "W")) return err;
  if (set->uGiven) {
    // Bounded by the field's size in case no terminator is present. A length that base_user would
    // refuse is reported here instead of being written.
    const std::size_t n = strnlen(op->user, CMD_USER_SIZE);
    const std::string user(op->user, n);
    if (n < CMD_USER_MIN || n > CMD_USER_MAX)
      return EH_New(CMD_ERR_USER, nullptr, "%s", user.c_str());
    if (ERRREC* err = qv::jobparm_write_line(file, "U" + user)) return err;
  }
  if (set->lGiven) {
    std::string value;
    if (ERRREC* err = qv::jobparm_label_text(&op->label, &value)) return err;
    // A cleared label gives an empty text and no line, because /L without a value would be refused
    // on reading.
    if (!value.empty())
      if (ERRREC* err = qv::jobparm_write_line(file, "L" + value)) return err;
  }
  if (set->snGiven) {
    char name[CMD_NAME_SPACE_NAME_SIZE];
    if (ERRREC* err = CMD_GetNameSpaceName(set->nameSpaceId, name)) return err;
    if (ERRREC* err = qv::jobparm_write_line(file, std::string("SN") + name)) return err;
  }
  return nullptr;
}

namespace {

ERRREC* write_specs(CL* list, std::FILE* f, JOBPARM_BASE* set, bool include) {
  ERRREC* err = nullptr;
  // A null list writes nothing, and an error ends the loop.
  for (std::uint32_t i = 0; list && i < list->count && !err; ++i) {
    JOBPARM_FILESPEC spec;
    err = CL_Get(list, i, &spec);
    if (!err) err = include ? CMD_WriteIncludeSpec(&spec, f, set) : CMD_WriteExcludeSpec(&spec, f);
  }
  // The list belongs to this function once passed in, so it is deleted after an error too.
  CL_Delete(list);
  return err;
}

// The resource line reads back to the same name: a name under a directory
// tree keeps its tree, which the name's text leaves out.
}  // namespace

std::string qv::jobparm_resource_text(const RESNAME& name) {
  char text[RESNAME_TEXT_SIZE];
  std::string line = RESNAME_GetText(&name, text);
  if (name.kind == 6) {
    char tree[RESNAME_TREE_SIZE];
    line = std::string("[") + RESNAME_GetTree(&name, tree) + "]" + line;
  }
  return line;
}

ERRREC* CMD_WriteBaseParams(JOBPARM_BASE* set, PATH* file) {
  // The options go first, through a stream of their own that is closed before the file is opened
  // again for appending. The order matters on reading: base_name_space refuses /SN once a file
  // spec was read.
  if (ERRREC* err = CMD_WriteOptions(set, file)) return err;
  std::FILE* f = nullptr;
  if (ERRREC* err = qv::jobparm_open_append(file, &f)) return err;
  ERRREC* err = nullptr;
  for (std::uint32_t i = 0; set->resources && i < set->resources->count && !err; ++i) {
    RESNAME name;
    err = CL_Get(set->resources, i, &name);
    if (!err) err = qv::jobparm_write_line(f, qv::jobparm_resource_text(name), false);
  }
  CL* includes = nullptr;
  CL* excludes = nullptr;
  // Taking the lists empties the set, so a second call would write no specs. From here on each
  // list is deleted on either branch, by write_specs or directly.
  JOBPARM_TakeIncludeList(set, &includes);
  JOBPARM_TakeExcludeList(set, &excludes);
  if (!err) {
    err = write_specs(includes, f, set, true);
  } else {
    CL_Delete(includes);
  }
  if (!err) {
    err = write_specs(excludes, f, set, false);
  } else {
    CL_Delete(excludes);
  }
  ERRREC* closing = qv::jobparm_close(file, f);
  if (err) {
    EH_Delete(closing);
    return err;
  }
  return closing;
}

namespace qv {

int jobparm_reject(JOBPARM* set, ERRREC* error) {
  // The set takes over the error chain.
  EH_Append(&set->error, error);
  return 0;
}

ERRREC* jobparm_open_append(PATH* file, std::FILE** stream) {
  *stream = nullptr;
  const char* text = path_full_text(file);
  std::string linux_path;
  if (int err = path_to_linux(file, &linux_path)) return errno_error(err, text);
  // Mode 0600 applies only when the file is created; an existing file keeps its rights and its
  // contents.
  const int fd =
      open(linux_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno_error(errno, text);
  std::FILE* f = fdopen(fd, "a");
  if (!f) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    close(fd);
    return errno_error(err, text);
  }
  *stream = f;
  return nullptr;
}

ERRREC* jobparm_close(PATH* file, std::FILE* stream) {
  // The stream's error state must be read before fclose, after which the stream no longer exists.
  // The path is needed only for the message.
  const bool failed = std::ferror(stream) != 0;
  const int err = errno;
  if (std::fclose(stream) != 0 || failed)
    return errno_error(failed ? err : errno, path_full_text(file));
  return nullptr;
}

bool jobparm_value_writable(const std::string& value) {
  // The explicit length of 3 makes the zero byte part of the searched set; a plain C string would
  // end before it.
  if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return false;
  if (value.empty()) return true;
  const unsigned char last = static_cast<unsigned char>(value.back());
  // A trailing space may be written, but another white-space character at the end, such as a tab,
  // may not.
  return last == ' ' || !std::isspace(last);
}

ERRREC* jobparm_write_line(std::FILE* file, const std::string& text, bool slash) {
  if (!jobparm_value_writable(text)) return EH_New(CMD_ERR_UNWRITABLE, nullptr, "%s", text.c_str());
  // The writing is buffered, so a full disk may show only when the stream is closed; callers must
  // look at the result of jobparm_close as well.
  const std::string line = (slash ? "/" : "") + text + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
    return errno_error(errno ? errno : EIO, text.c_str());
  return nullptr;
}

bool jobparm_read_label(MEDIA_LABEL* label, const char* value) {
  if (!*value) return false;
  if (mum_parse_tag_form(label, value)) return true;
  // An exact match is tried before one that ignores case. Each attempt parses into a fresh label,
  // and its error is dropped because the caller reports its own.
  for (bool ignore_case : {false, true}) {
    MEDIA_LABEL parsed;
    MUM_ClearLabel(&parsed);
    ERRREC* err = mum_parse_label(&parsed, value, ignore_case);
    if (!err) {
      *label = parsed;
      return true;
    }
    EH_Delete(err);
  }
  return false;
}

namespace {

bool same_label(const MEDIA_LABEL& a, const MEDIA_LABEL& b) {
  // The comparisons are bounded by the field sizes, so the fields need no terminator.
  return std::strncmp(a.tag, b.tag, MEDIA_LABEL_TAG_SIZE) == 0 &&
         std::strncmp(a.name, b.name, MEDIA_LABEL_NAME_SIZE) == 0;
}

}  // namespace

ERRREC* jobparm_label_text(const MEDIA_LABEL* label, std::string* value) {
  value->clear();
  MEDIA_LABEL cleared;
  MUM_ClearLabel(&cleared);
  // A cleared label is a valid result with an empty value, not an error.
  if (same_label(*label, cleared)) return nullptr;
  char display[MUM_LABEL_TEXT_SIZE];
  MUM_FormatLabel(label, display);
  MEDIA_LABEL back;
  MUM_ClearLabel(&back);
  // The text is used only if reading it gives back the same label, which keeps a written file from
  // naming another one.
  if (jobparm_read_label(&back, display) && same_label(back, *label)) {
    *value = display;
    return nullptr;
  }
  // The display text would not read back (the cleaning tag, an empty
  // display text, a name with a "}"): the tag itself stands for the type.
  const int index = mum_tag_index(label->tag);
  if (index >= 0) {
    const std::string tag_form =
        std::string(mum_tag_text(index)) +
        std::string(label->name, strnlen(label->name, MEDIA_LABEL_NAME_LENGTH));
    MUM_ClearLabel(&back);
    // The substitute has to pass the same test; if it fails too, the label is reported as bad and
    // nothing is written for it.
    if (mum_parse_tag_form(&back, tag_form.c_str()) && same_label(back, *label)) {
      *value = tag_form;
      return nullptr;
    }
  }
  return EH_New(CMD_ERR_BAD_LABEL, nullptr, "%s", display);
}

// Makes the handler available to option tables outside this file's anonymous namespace.
int jobparm_quiet_option(JOBPARM* set, const char* text) { return root_quiet(set, text); }
int jobparm_label_option(JOBPARM* set, const char* text) { return base_label(set, text); }

ERRREC* jobparm_write_kind_file(JOBPARM_BASE* set, PATH* file) {
  std::FILE* f = nullptr;
  if (ERRREC* err = jobparm_open_append(file, &f)) return err;
  // The virtual call writes the settings of the most derived set, and the stream is closed before
  // the next step appends to the same file.
  ERRREC* err = set->WriteSettings(f);
  ERRREC* closing = jobparm_close(file, f);
  if (err) {
    EH_Delete(closing);
    return err;
  }
  if (closing) return closing;
  // The settings were just written from the set's state, so the original command words must not be
  // written again. argc stays 0 afterwards, which means that the set should be parsed before this
  // call.
  set->argc = 0;
  return CMD_WriteBaseParams(set, file);
}

int jobparm_parse_text(JOBPARM* set, const char* text, std::size_t size) {
  LineReader reader(set, "", parse_line);
  // The text follows the same line rules as an option file, including a last line without a line
  // end. Errors carry a line number but an empty file name.
  return reader.feed(text, size) && reader.end() ? 1 : 0;
}

}  // namespace qv
