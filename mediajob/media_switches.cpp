/*
 * Turns the media job's own switches into a VQUT_PARAMS, writes such a set back as option lines,
 * and tells whether the switches given fit an operation. The common parser is handed kOptions,
 * whose handlers return 1 for a switch they take and otherwise record an error on the set through
 * jobparm_reject. A handler stores its value and raises the given flag after the checks have
 * passed, so a refused switch leaves earlier values alone. The set owns the path, time, volume and
 * target device, and VQUT_PARAMS_Destroy releases them. VQUT_SwitchMask condenses the flags into
 * the bits that VQUT_CheckSwitches judges.
 */
#include "mediajob/media_switches.h"

#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/time_record.h"
#include "jobproc/job_logins.h"
#include "mediajob/media_codes.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

VQUT_PARAMS* params_of(JOBPARM* set) { return static_cast<VQUT_PARAMS*>(set); }

int reject(JOBPARM* set, std::uint32_t code, const char* text) {
  return qv::jobparm_reject(set, EH_New(code, nullptr, "%s", text));
}

int option_d(JOBPARM* set, const char* text) {
  VQUT_PARAMS* p = params_of(set);
  if (p->dGiven) return reject(set, CMD_ERR_TWICE, text);
  std::string value(text + 2);
  if (value.empty()) return reject(set, CMD_ERR_NO_VALUE, text);
  // Quotes go before the length check and only as a pair: "ab" in quotes is four characters long
  // but counts as two, which is too short.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.size() < CMD_DESCRIPTION_MIN || value.size() > CMD_DESCRIPTION_MAX)
    return reject(set, CMD_ERR_DESCRIPTION, text);
  // The extra byte is the terminator; the longest name, 44 characters, then fills the 45 bytes of
  // name exactly.
  std::memcpy(p->name, value.c_str(), value.size() + 1);
  p->dGiven = 1;
  return 1;
}

int option_pf(VQUT_PARAMS* p, const char* text) {
  if (p->pfGiven) return reject(p, CMD_ERR_TWICE, text);
  if (!text[3]) return reject(p, CMD_ERR_NO_VALUE, text);
  PTM* time = PTM_New();
  // The parser's own error record goes on the set here, not a CMD code, because it tells what is
  // wrong with the date. The time is not yet the set's, so it is freed on this path.
  if (ERRREC* err = PTM_ParseDateTime(time, text + 3, nullptr)) {
    PTM_Delete(time);
    return qv::jobparm_reject(p, err);
  }
  p->fromTime = time;
  p->pfGiven = 1;
  return 1;
}

int option_pp(VQUT_PARAMS* p, const char* text) {
  if (p->ppGiven) return reject(p, CMD_ERR_TWICE, text);
  if (!text[3]) return reject(p, CMD_ERR_NO_VALUE, text);
  PATH* path = PATH_New(VQUT_PATH_CAPACITY);
  if (PATH_SetText(path, text + 3) != 0) {
    PATH_Delete(path);
    return reject(p, CMD_ERR_BAD_RESTORE_PATH, text);
  }
  p->path = path;
  p->ppGiven = 1;
  return 1;
}

int option_p(JOBPARM* set, const char* text) {
  VQUT_PARAMS* p = params_of(set);
  switch (upper(text[2])) {
    case '\0':
      if (set->op && set->op->opCode != 0) return reject(set, CMD_ERR_BACKUP_TWICE, text);
      return 1;
    case 'F':
      return option_pf(p, text);
    case 'P':
      return option_pp(p, text);
    case 'S':
      if (p->psGiven) return reject(set, CMD_ERR_TWICE, text);
      if (text[3]) return reject(set, CMD_ERR_SYNTAX, text);
      p->psGiven = 1;
      // noPs is the reverse of psGiven, and VQUT_WriteOptions wants both to agree before it writes
      // the switch.
      p->noPs = 0;
      return 1;
    default:
      return reject(set, CMD_ERR_SYNTAX, text);
  }
}

int option_t(JOBPARM* set, const char* text) {
  VQUT_PARAMS* p = params_of(set);
  if (upper(text[2]) != 'D') return reject(set, CMD_ERR_SYNTAX, text);
  if (p->tdGiven) return reject(set, CMD_ERR_TWICE, text);
  // No separate test for a missing value is needed: a bare /TD has length 0 and falls below the
  // minimum.
  const std::size_t length = std::strlen(text + 3);
  if (length < VQUT_TARGET_MIN || length > VQUT_TARGET_MAX) return reject(set, CMD_ERR_USER, text);
  // The copy comes from MEM_Alloc because VQUT_PARAMS_Destroy returns it with MEM_Free.
  p->targetDevice = static_cast<char*>(MEM_Alloc(length + 1));
  std::memcpy(p->targetDevice, text + 3, length + 1);
  p->tdGiven = 1;
  return 1;
}

// A verify switch of the text; the library's default gives way to it.
int set_verify(VQUT_PARAMS* p, std::uint32_t mode, const char* text) {
  // After VQUT_SetDefaultVerify a first /V passes and clears verifyFromDefault; a /VN behind it
  // then finds vGiven set without that mark and is refused.
  if (p->vGiven && !p->verifyFromDefault) return reject(p, CMD_ERR_TWICE, text);
  p->vGiven = 1;
  p->verifyFromDefault = 0;
  p->verifyMode = mode;
  return 1;
}

int option_vs(VQUT_PARAMS* p, const char* text) {
  if (!text[3]) return reject(p, CMD_ERR_NO_VALUE, text);
  if (p->vsGiven) return reject(p, CMD_ERR_TWICE, text);
  RESNAME* name = RESNAME_New();
  // Zero means failure here, the reverse of PATH_SetText above.
  if (RESNAME_Parse(name, text + 3) == 0) {
    RESNAME_Delete(name);
    return reject(p, CMD_ERR_BAD_RESOURCE, text);
  }
  VQ_CompleteResourceName(name);
  p->volume = name;
  p->vsGiven = 1;
  return 1;
}

int option_v(JOBPARM* set, const char* text) {
  VQUT_PARAMS* p = params_of(set);
  switch (upper(text[2])) {
    case '\0':
      return set_verify(p, VQUT_VERIFY_YES, text);
    case 'N':
      if (text[3]) return reject(set, CMD_ERR_SYNTAX, text);
      return set_verify(p, VQUT_VERIFY_NO, text);
    case 'S':
      return option_vs(p, text);
    default:
      return reject(set, CMD_ERR_SYNTAX, text);
  }
}

// The entry with letter 0 closes the table. Switches that share a first letter share a handler,
// which looks at the next letter itself.
const JOBPARM_OPTION kOptions[] = {
    {'D', option_d}, {'P', option_p}, {'T', option_t}, {'V', option_v}, {0, nullptr}};

ERRREC* write(std::FILE* file, const std::string& text) {
  return qv::jobparm_write_line(file, text);
}

}  // namespace

VQUT_PARAMS::~VQUT_PARAMS() { VQUT_PARAMS_Destroy(this); }
int VQUT_PARAMS::ParseArgument(const char* text) { return VQUT_ParseOption(this, text); }
ERRREC* VQUT_PARAMS::WriteFile(PATH* file) { return VQUT_WriteSet(this, file); }
ERRREC* VQUT_PARAMS::WriteSettings(std::FILE* file) { return VQUT_WriteOptions(this, file); }

VQUT_PARAMS* VQUT_PARAMS_New(int argc, char** argv) {
  auto* set = new VQUT_PARAMS;
  VQUT_PARAMS_Init(set, argc, argv);
  return set;
}

void VQUT_PARAMS_Delete(VQUT_PARAMS* set) { delete set; }

void VQUT_PARAMS_Init(VQUT_PARAMS* set, int argc, char** argv) {
  // Releases what an earlier use of the set left behind. On a new set the pointers are still null
  // from their initialisers, so this must not run on raw memory.
  VQUT_PARAMS_Destroy(set);
  CMD_InitBaseParams(set, argc, argv);
  // The kind's own values follow the base initialisation so that they are the ones that stand.
  set->kindOptions = kOptions;
  set->verifyMode = VQUT_VERIFY_NONE;
  std::memset(set->name, 0, sizeof set->name);
  set->noPs = 1;
  set->dGiven = set->pfGiven = set->ppGiven = set->vsGiven = set->psGiven = set->tdGiven = 0;
  set->unused = 0;
  set->verifyFromDefault = 0;
  set->kindId = CMD_KIND_UTILITY;
}

// Each pointer is cleared once freed because this runs more than once on a set: from
// VQUT_PARAMS_Init and again from the destructor.
void VQUT_PARAMS_Destroy(VQUT_PARAMS* set) {
  MEM_Free(set->targetDevice);
  set->targetDevice = nullptr;
  PATH_Delete(set->path);
  set->path = nullptr;
  RESNAME_Delete(set->volume);
  set->volume = nullptr;
  PTM_Delete(set->fromTime);
  set->fromTime = nullptr;
  CMD_DestroyBaseParams(set);
}

int VQUT_ParseOption(JOBPARM* set, const char* text) {
  return CMD_ParseKindOption(set, params_of(set)->kindOptions, text);
}

// Call it after VQUT_PARAMS_Init, which resets these fields, and before parsing, since it
// overwrites the mode without looking at vGiven and would replace a switch from the text.
void VQUT_SetDefaultVerify(VQUT_PARAMS* set, std::uint32_t mode) {
  set->verifyMode = mode;
  set->vGiven = 1;
  set->verifyFromDefault = 1;
}

ERRREC* VQUT_WriteSet(VQUT_PARAMS* set, PATH* file) {
  return qv::jobparm_write_kind_file(set, file);
}

// The first failing write ends the work, and lines written before it stay in the file.
ERRREC* VQUT_WriteOptions(VQUT_PARAMS* set, std::FILE* file) {
  if (ERRREC* err = CMD_WriteOperation(set, file)) return err;
  if (ERRREC* err = CMD_WriteBaseOptions(set, file)) return err;
  if (set->op && set->op->opCode == VQUT_OP_MD) {
    if (set->pfGiven && set->fromTime) {
      char text[64];
      PTM_Format(set->fromTime, text, sizeof text, "%m/%d/%y@%H:%M:%S");
      if (ERRREC* err = write(file, std::string("PF") + text)) return err;
    }
    if (set->vsGiven && set->volume) {
      char text[RESNAME_TEXT_SIZE];
      if (ERRREC* err = write(file, std::string("VS") + RESNAME_GetText(set->volume, text)))
        return err;
    }
    if (set->ppGiven && set->path)
      if (ERRREC* err = write(file, std::string("PP") + qv::path_full_text(set->path))) return err;
    if (set->psGiven && !set->noPs)
      if (ERRREC* err = write(file, "PS")) return err;
  }
  if (set->tdGiven && set->targetDevice)
    if (ERRREC* err = write(file, std::string("TD") + set->targetDevice)) return err;
  if (set->dGiven)
    if (ERRREC* err = write(file, std::string("D") + set->name)) return err;
  // A library default has set vGiven too, so it is written out just like a typed switch.
  if (set->vGiven)
    if (ERRREC* err = write(file, set->verifyMode == VQUT_VERIFY_YES ? "V" : "VN")) return err;
  return nullptr;
}

// The value is stored whether or not the switch was given, so callers go by the return value. The
// pointer goes stale when the set is destroyed or initialised again. The three accessors below
// work alike.
int VQUT_GetTargetDevice(const VQUT_PARAMS* set, const char** out) {
  *out = set->targetDevice;
  return static_cast<int>(set->tdGiven);
}
int VQUT_GetFromTime(const VQUT_PARAMS* set, const PTM** out) {
  *out = set->fromTime;
  return static_cast<int>(set->pfGiven);
}
int VQUT_GetPath(const VQUT_PARAMS* set, const PATH** out) {
  *out = set->path;
  return static_cast<int>(set->ppGiven);
}
int VQUT_GetVolume(const VQUT_PARAMS* set, const RESNAME** out) {
  *out = set->volume;
  return static_cast<int>(set->vsGiven);
}

// /D and /V have no bit here, so the operation rules cannot refuse them. /U with /TD gives 0x008 |
// 0x040 = 0x048.
std::uint32_t VQUT_SwitchMask(const VQUT_PARAMS* set) {
  std::uint32_t mask = 0;
  if (set->lGiven) mask |= VQUT_SW_L;
  if (set->ppGiven) mask |= VQUT_SW_PP;
  if (set->uGiven) mask |= VQUT_SW_U;
  if (set->pfGiven) mask |= VQUT_SW_PF;
  if (set->tdGiven) mask |= VQUT_SW_TD;
  if (set->psGiven) mask |= VQUT_SW_PS;
  if (set->vsGiven) mask |= VQUT_SW_VS;
  return mask;
}

std::uint32_t VQUT_CheckSwitches(std::uint16_t operation, std::uint32_t mask) {
  switch (operation) {
    case VQUT_OP_MC:
      // Missing switches are reported before surplus ones. /U /TD /VS gives 0x248, passes the
      // first two tests, and fails the third because 0x200 lies outside the allowed 0x049.
      if (!(mask & (VQUT_SW_U | VQUT_SW_L))) return VQUT_ERR_MC_NEEDS_SOURCE;
      if (!(mask & VQUT_SW_TD)) return VQUT_ERR_MC_NEEDS_TARGET;
      if (mask & ~(VQUT_SW_U | VQUT_SW_L | VQUT_SW_TD)) return VQUT_ERR_MC_SWITCH;
      return 0;
    case VQUT_OP_MD:
      return (mask & VQUT_SW_TD) ? VQUT_ERR_MD_SWITCH : 0;
    case VQUT_OP_MJ:
    case VQUT_OP_MT:
    case VQUT_OP_MF:
    case VQUT_OP_ME:
    case VQUT_OP_MS:
      return (mask & ~(VQUT_SW_U | VQUT_SW_L)) ? VQUT_ERR_SWITCH : 0;
    default:
      return (mask & VQUT_SW_TD) ? VQUT_ERR_SWITCH : 0;
  }
}
