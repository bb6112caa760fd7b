// Job parameter sets: the description of one job, and its parameter text.
//
// A set (JOBPARM) holds the operation code, its flags, the media label and
// user it runs under, the resources it works on, the include and exclude
// file specs (jobnet/file_spec.h) and the options of its kind
// (jobnet/job_parm_kinds.h). The graphical programs fill a set and write it
// into a parameter file; the job programs parse a set from that file, or
// from their command line, and read its fields. The parameter text is one
// option a line (or a command-line word): "/" and a case-insensitive letter,
// or a word without "/" that names a resource.
//
// Layers: the root part (/OP=, /Q, /TS, /#...), the base part that every
// real set has (/C option files, /F specs, /L, /SN, /U, /W, resource lines)
// and the kind part. An option is offered to the kind, then to the base,
// then to the root (ParseArgument); a line of a parameter file is read
// exactly like a command-line word (ParseLine). The writers append to the
// parameter file in this order: the settings lines, one empty line, the
// resource lines, the include lines, the exclude lines.
//
// A parameter file is outside input: nothing in it is ever run or expanded
// by a shell, and every path and name in it stays data. Option files (/C,
// and the restore kind's /!) are opened read-only, only when they are
// regular files, at most CMD_OPTION_FILE_DEPTH deep, and never while the
// same file is already being read further up (a loop of files naming each
// other); a line longer than CMD_OPTION_LINE_MAX characters or holding a
// zero byte is refused, never split. Every refusal is an error record in
// the set's error field that names the option, and for a file the line.
//
// Writers write only what reads back to an equal set: a code without a
// letter code as its "0x" form, a label in a form the /L reader takes, a
// value that holds a line break (or would lose white space to the reader's
// trimming) is refused with CMD_ERR_UNWRITABLE rather than written.
//
// Ownership: a set owns its operation record, error chain, lists and every
// object it made from option values; not the argument vector. Whoever takes
// a list or an object out of the set (the Take operations) owns it.
//
// Threads: a set belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "jobnet/media_label.h"

struct CL;
struct ERRREC;
struct PATH;
struct RESNAME;

// Codes of module CMD (29).
inline constexpr std::uint16_t CMD_MODULE = 29;
inline constexpr std::uint32_t CMD_ERR_SYNTAX = 0x1D0001;            // "%s" option
inline constexpr std::uint32_t CMD_ERR_NO_VALUE = 0x1D0002;          // "%s"
inline constexpr std::uint32_t CMD_ERR_TWICE = 0x1D0003;             // "%s"
inline constexpr std::uint32_t CMD_ERR_BACKUP_TWICE = 0x1D0004;      // "%s"
inline constexpr std::uint32_t CMD_ERR_BAD_PATH = 0x1D0005;          // "%s"
inline constexpr std::uint32_t CMD_ERR_BAD_RESTORE_PATH = 0x1D0006;  // "%s" value
inline constexpr std::uint32_t CMD_ERR_BAD_RESOURCE = 0x1D0007;      // "%s"
inline constexpr std::uint32_t CMD_ERR_OPEN = 0x1D0008;              // "%s" file
inline constexpr std::uint32_t CMD_ERR_CLOSE = 0x1D0009;             // "%s" file
inline constexpr std::uint32_t CMD_ERR_BAD_LABEL = 0x1D000A;         // "%s"
inline constexpr std::uint32_t CMD_ERR_DESCRIPTION = 0x1D000B;       // "%s"
inline constexpr std::uint32_t CMD_ERR_USER = 0x1D000C;              // "%s"
inline constexpr std::uint32_t CMD_ERR_BRACES = 0x1D000D;            // "%s" range
inline constexpr std::uint32_t CMD_ERR_RANGE_FORM = 0x1D000E;        // "%s" range
inline constexpr std::uint32_t CMD_ERR_BOTH_EMPTY = 0x1D000F;        // "%s" range
inline constexpr std::uint32_t CMD_ERR_TO_BEFORE_FROM = 0x1D0010;    // "%s" range
inline constexpr std::uint32_t CMD_ERR_EXCLUDE_DATES = 0x1D0011;     // "%s"
inline constexpr std::uint32_t CMD_ERR_SECOND_RESOURCE = 0x1D0012;   // "%s"
inline constexpr std::uint32_t CMD_ERR_LINE = 0x1D0013;              // "%lu%s" number, line
inline constexpr std::uint32_t CMD_ERR_AT_EDGE = 0x1D0015;           // "%s" range
inline constexpr std::uint32_t CMD_ERR_DATE_RANGE = 0x1D0016;        // "%s" range
inline constexpr std::uint32_t CMD_ERR_NO_DATES = 0x1D0018;          // "%s"
inline constexpr std::uint32_t CMD_ERR_NO_NAME_SPACE = 0x1D0019;     // "%s"
inline constexpr std::uint32_t CMD_ERR_RP_BEFORE_RN = 0x1D001A;      // "%s"
inline constexpr std::uint32_t CMD_ERR_NAME_SPACE = 0x1D001B;        // "%s" name
inline constexpr std::uint32_t CMD_ERR_SN_AFTER_SPECS = 0x1D001C;    // "%s"
inline constexpr std::uint32_t CMD_ERR_TOO_DEEP = 0x1D001D;          // "%s" file
inline constexpr std::uint32_t CMD_ERR_FILE_LOOP = 0x1D001E;         // "%s" file
inline constexpr std::uint32_t CMD_ERR_LINE_TOO_LONG = 0x1D001F;     // "%lu%s" number, file
inline constexpr std::uint32_t CMD_ERR_LINE_ZERO = 0x1D0020;         // "%lu%s" number, file
inline constexpr std::uint32_t CMD_ERR_UNWRITABLE = 0x1D0021;        // "%s" value

// Kind ids.
inline constexpr std::uint32_t CMD_KIND_BACKUP = 0x1D0001;
inline constexpr std::uint32_t CMD_KIND_RESTORE = 0x1D0004;
inline constexpr std::uint32_t CMD_KIND_UTILITY = 0x1D0005;
inline constexpr std::uint32_t CMD_KIND_TRANSLATION = 0x1D0008;
inline constexpr std::uint32_t CMD_KIND_MIGRATION = 0x1D000A;

// Longest option line an option file may hold, without its line end.
inline constexpr std::size_t CMD_OPTION_LINE_MAX = 1023;
// How deep option files may name further option files.
inline constexpr std::uint32_t CMD_OPTION_FILE_DEPTH = 8;
inline constexpr std::size_t CMD_PARAM_FILE_SIZE = 1024;
inline constexpr std::size_t CMD_USER_SIZE = 23;
inline constexpr std::size_t CMD_USER_MIN = 3;
inline constexpr std::size_t CMD_USER_MAX = 22;
inline constexpr std::uint32_t CMD_RESOURCE_LIMIT = 100;

// The operation record.
struct JOBPARM_OP {
  std::uint16_t opCode;      // 0 until /OP= is given
  std::uint8_t quiet;        // /Q
  std::uint8_t nFlag;        // /#N
  std::uint8_t wFlag;        // /W
  std::uint8_t tsFlag;       // /TS
  std::int8_t priority;      // /#P
  MEDIA_LABEL label;         // /L
  char user[CMD_USER_SIZE];  // /U
  std::uint8_t reserved[9];
};

JOBPARM_OP* JOBPARM_OP_New();
void JOBPARM_OP_Delete(JOBPARM_OP* op);

struct JOBPARM;
// An option handler: 1 when it accepted the option, 0 when it did not (and
// then it stored an error in the set, or the option goes on to the next
// layer when the error field is still empty).
using JOBPARM_HANDLER = int (*)(JOBPARM* set, const char* text);
struct JOBPARM_OPTION {
  std::uint32_t letter;  // 0 ends a table
  JOBPARM_HANDLER handler;
};
// A line handler of an option file.
using CMD_LINE_HANDLER = int (*)(JOBPARM* set, const char* line);

namespace qv {
struct OpenFileId {
  dev_t device;
  ino_t inode;
};
}  // namespace qv

// The root part. A set constructed as JOBPARM has the root operations:
// ParseArgument takes the root options, ParseLine rejects every line,
// WriteFile writes the option words of the command line, WriteSettings the
// operation and flag lines.
struct JOBPARM {
  JOBPARM() = default;
  JOBPARM(const JOBPARM&) = delete;
  JOBPARM& operator=(const JOBPARM&) = delete;
  virtual ~JOBPARM();

  virtual int ParseArgument(const char* text);
  virtual int ParseLine(const char* text);
  [[nodiscard]] virtual ERRREC* WriteFile(PATH* file);
  [[nodiscard]] virtual ERRREC* WriteSettings(std::FILE* file);

  const JOBPARM_OPTION* rootOptions = nullptr;
  std::uint32_t kindId = 0;
  JOBPARM_OP* op = nullptr;
  std::uint32_t parsed = 0;
  std::uint32_t parseResult = 0;
  std::int32_t argc = 0;
  char** argv = nullptr;
  ERRREC* error = nullptr;
  std::uint32_t quietGiven = 0;
  char paramFile[CMD_PARAM_FILE_SIZE] = {};
  std::uint32_t soOn = 1;
  std::uint32_t scOn = 1;
  std::uint32_t jFlag = 0;
  std::uint32_t wFlag = 0;
  std::uint32_t dFlag = 0;
  // Option files being read, outermost first.
  std::uint32_t fileDepth = 0;
  qv::OpenFileId openFiles[CMD_OPTION_FILE_DEPTH] = {};
};

// Finds the name space of a resource among the protected resources of the
// process's current System Control Database. The database code installs
// it; without it no lookup is made and the name space stays unknown until
// /SN names it.
using CMD_VOLUME_LOOKUP = ERRREC* (*)(const RESNAME* resource, std::int32_t* nameSpaceId,
                                      int* found);
CMD_VOLUME_LOOKUP CMD_SetVolumeLookup(CMD_VOLUME_LOOKUP lookup);

// The base part.
struct JOBPARM_BASE : JOBPARM {
  int ParseArgument(const char* text) override;
  int ParseLine(const char* text) override;
  [[nodiscard]] ERRREC* WriteFile(PATH* file) override;
  [[nodiscard]] ERRREC* WriteSettings(std::FILE* file) override;
  ~JOBPARM_BASE() override;

  const JOBPARM_OPTION* baseOptions = nullptr;
  CL* resources = nullptr;  // RESNAME by value
  CL* includes = nullptr;   // JOBPARM_FILESPEC by value (paged)
  CL* excludes = nullptr;
  std::uint32_t wGiven = 0;
  std::uint32_t vGiven = 0;
  std::uint32_t cGiven = 0;
  std::uint32_t uGiven = 0;
  std::uint32_t lGiven = 0;
  std::uint32_t snGiven = 0;
  std::uint32_t nameSpaceKnown = 0;
  std::uint32_t datesAllowed = 0;
  std::uint32_t severalResources = 0;
  std::int32_t nameSpaceId = 0;
};

// Life of the root and the base part.
void CMD_InitParams(JOBPARM* set, int argc, char** argv);
void CMD_DestroyParams(JOBPARM* set);
void CMD_InitBaseParams(JOBPARM_BASE* set, int argc, char** argv);
void CMD_DestroyBaseParams(JOBPARM_BASE* set);

// The layers' operations.
int CMD_ParseRootOption(JOBPARM* set, const char* text);
int CMD_RejectLine(JOBPARM* set, const char* text);
int CMD_ParseBaseOption(JOBPARM* set, const char* text);
int CMD_ParseLineAsArgument(JOBPARM* set, const char* text);
[[nodiscard]] ERRREC* CMD_WriteOptions(JOBPARM* set, PATH* file);
[[nodiscard]] ERRREC* CMD_WriteOperation(JOBPARM* set, std::FILE* file);
[[nodiscard]] ERRREC* CMD_WriteBaseParams(JOBPARM_BASE* set, PATH* file);
[[nodiscard]] ERRREC* CMD_WriteBaseOptions(JOBPARM_BASE* set, std::FILE* file);

// The handler of a letter in a table (the letter compared in upper case),
// or null.
JOBPARM_HANDLER CMD_FindOptionHandler(const JOBPARM_OPTION* table, char letter);
// The kind dispatch over a kind's table, then the base.
int CMD_ParseKindOption(JOBPARM* set, const JOBPARM_OPTION* table, const char* text);

// Reads an option file and hands each line to the handler. 1 when every
// line was accepted; else 0 with the reason in the set's error field.
int CMD_ReadOptionFile(JOBPARM* set, const char* fileText, CMD_LINE_HANDLER handler);
// A resource line.
int CMD_ParseResourceLine(JOBPARM* set, const char* text);
[[nodiscard]] ERRREC* CMD_AddResource(JOBPARM_BASE* set, const RESNAME* name);

// Parses the set once: from the parameter file when its path is set, else
// from the command-line words after word 0; it stops at the first refusal.
// 1 when everything was accepted. Later calls give the first result.
int CMD_IsValid(JOBPARM* set);
// Hands the set's error chain to the caller and clears it.
[[nodiscard]] ERRREC* CMD_TakeErrors(JOBPARM* set);

// Lists and resources.
int JOBPARM_TakeIncludeList(JOBPARM_BASE* set, CL** list);
int JOBPARM_TakeExcludeList(JOBPARM_BASE* set, CL** list);
// Gives the set a list back as its include list (the restore job hands
// back what it did not restore); the set's own list is freed.
void JOBPARM_SetIncludeList(JOBPARM_BASE* set, CL* list);
int JOBPARM_HasIncludes(const JOBPARM_BASE* set);
int JOBPARM_HasExcludes(const JOBPARM_BASE* set);
int JOBPARM_TakeFirstResource(JOBPARM_BASE* set, RESNAME** name);
// The job programs' name of JOBPARM_TakeFirstResource.
inline int JOBPARM_GetResource(JOBPARM_BASE* set, RESNAME** name) {
  return JOBPARM_TakeFirstResource(set, name);
}

// The job queue service type of the set's kind (0 for a kind outside the
// five known ones).
std::uint32_t CMD_GetServiceType(const JOBPARM* set);
// A catalog text of type 1 read as a decimal number.
[[nodiscard]] ERRREC* CMD_GetCatalogNumber(std::uint32_t id, std::int16_t* number);

// Paths and resources from option values.
PATH* CMD_NewNameSpacePath(const char* text, std::int32_t nameSpace);
PATH* CMD_NewParamPath(const char* text);
RESNAME* CMD_NewParamResource(const char* text);
int CMD_SplitResourcePath(const char* text, RESNAME** name, PATH** path);

namespace qv {

// Stores an error of the set: the first one becomes the error field, later
// ones are appended. Returns 0 for the handler to return.
int jobparm_reject(JOBPARM* set, ERRREC* error);
// Opens a parameter file for appending (created with mode 0600).
[[nodiscard]] ERRREC* jobparm_open_append(PATH* file, std::FILE** stream);
[[nodiscard]] ERRREC* jobparm_close(PATH* file, std::FILE* stream);
// Writes one line: "/" + text + "\n", or the text alone when slash is
// false. A text that would not read back as one equal line is refused with
// CMD_ERR_UNWRITABLE.
[[nodiscard]] ERRREC* jobparm_write_line(std::FILE* file, const std::string& text,
                                         bool slash = true);
// True when a value survives a line of a parameter file unchanged: no line
// break or zero byte, and no white space at its end other than blanks.
bool jobparm_value_writable(const std::string& value);
// A /L value read into a label: one of the twelve tags followed by the
// name, else a display text whose type part matches a catalog text exactly,
// else one that matches it without regard to case. The name keeps its case.
bool jobparm_read_label(MEDIA_LABEL* label, const char* value);
// The /L value that reads back to the label: its display text, or the tag
// followed by the name where the display text would not read back; empty
// for a cleared label. CMD_ERR_BAD_LABEL for a label of no known tag that
// its display text does not give back.
[[nodiscard]] ERRREC* jobparm_label_text(const MEDIA_LABEL* label, std::string* value);
// The handlers of /Q and /L, which kind tables share with the root and the
// base.
int jobparm_quiet_option(JOBPARM* set, const char* text);
int jobparm_label_option(JOBPARM* set, const char* text);
// A kind's WriteFile: its settings lines, then the base's lines, without
// echoing the command-line words.
[[nodiscard]] ERRREC* jobparm_write_kind_file(JOBPARM_BASE* set, PATH* file);
// CMD_NewNameSpacePath for a value that a parameter file keeps: none also
// when the text the path gives back (its path part, or its whole text with
// the resource prefix) would not read back to itself, as a path part
// holding a ":" that reads as a resource prefix.
PATH* jobparm_new_stable_path(const char* text, std::int32_t nameSpace, bool whole);
// A resource as a parameter line names it: its text, after its directory
// tree in brackets for a resource under a tree ("[T]SRV/SYS:"), so that it
// reads back to the same resource.
std::string jobparm_resource_text(const RESNAME& name);
// Parses a set from a text as if it were a parameter file (fuzz target and
// tests): the lines of text go to the set's ParseLine as CMD_ReadOptionFile
// hands them over. 1 when every line was accepted.
int jobparm_parse_text(JOBPARM* set, const char* text, std::size_t size);

}  // namespace qv
