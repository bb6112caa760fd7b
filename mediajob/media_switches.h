// The media job's parameter set (kind 0x1D0005): the common set of
// jobnet/job_parm.h with the media job's own switches, read before the
// common ones and written back after them.
//
// | switch | value | refused with |
// |---|---|---|
// | /D name | 3-44 characters, surrounding quotes dropped | CMD-3 twice, CMD-2 empty, CMD-11 |
// | /P | no effect before /OP=; after it | CMD-4 |
// | /PF date@time | a date and time | CMD-3, CMD-2, the time parser's error |
// | /PP path | a path | CMD-3, CMD-2, CMD-6 |
// | /PS | none | CMD-3 |
// | /TD name | 3-22 characters | CMD-3, CMD-12 |
// | /V, /VN | verify mode 3 or 1 | CMD-3 twice, CMD-1 text after /VN |
// | /VS volume | a resource name | CMD-2, CMD-3, CMD-7 |
//
// Any other letter after /P, /T or /V is CMD-1. Every error names the
// option's text.
//
// The verify default of the media library (VQUT_SetDefaultVerify) fills
// the verify mode before the text is read; a /V or /VN in the text then
// replaces it (only a second switch in the text is CMD-3).
//
// Writing (WriteSettings): the operation and base lines, then for MD only
// /PF (m/d/yy@h:m:s), /VS, /PP and /PS (when the text held it), then /TD,
// /D, and "/V" for mode 3 or "/VN" for any other mode when a verify switch
// is set.
//
// Threads: a set belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"

struct ERRREC;
struct PATH;
struct PTM;
struct RESNAME;

inline constexpr std::size_t VQUT_NAME_SIZE = 45;
inline constexpr std::size_t VQUT_TARGET_MIN = 3;
inline constexpr std::size_t VQUT_TARGET_MAX = 22;
inline constexpr std::size_t VQUT_PATH_CAPACITY = 1024;

// Verify modes.
inline constexpr std::uint32_t VQUT_VERIFY_NONE = 0;
inline constexpr std::uint32_t VQUT_VERIFY_NO = 1;         // /VN
inline constexpr std::uint32_t VQUT_VERIFY_CALCULATE = 2;  // library level "Calculate"
inline constexpr std::uint32_t VQUT_VERIFY_YES = 3;        // /V

struct VQUT_PARAMS : JOBPARM_BASE {
  int ParseArgument(const char* text) override;
  [[nodiscard]] ERRREC* WriteFile(PATH* file) override;
  [[nodiscard]] ERRREC* WriteSettings(std::FILE* file) override;
  ~VQUT_PARAMS() override;

  const JOBPARM_OPTION* kindOptions = nullptr;
  std::uint32_t verifyMode = VQUT_VERIFY_NONE;
  char name[VQUT_NAME_SIZE] = {};
  PTM* fromTime = nullptr;
  PATH* path = nullptr;
  RESNAME* volume = nullptr;
  std::uint32_t noPs = 1;
  std::uint32_t dGiven = 0;
  std::uint32_t pfGiven = 0;
  std::uint32_t ppGiven = 0;
  std::uint32_t vsGiven = 0;
  std::uint32_t psGiven = 0;
  std::uint32_t tdGiven = 0;
  std::uint32_t unused = 0;
  char* targetDevice = nullptr;
  // The verify switch came from the library's default, not from the text.
  std::uint32_t verifyFromDefault = 0;
};

VQUT_PARAMS* VQUT_PARAMS_New(int argc = 0, char** argv = nullptr);
void VQUT_PARAMS_Delete(VQUT_PARAMS* set);
void VQUT_PARAMS_Init(VQUT_PARAMS* set, int argc, char** argv);
void VQUT_PARAMS_Destroy(VQUT_PARAMS* set);

int VQUT_ParseOption(JOBPARM* set, const char* text);
[[nodiscard]] ERRREC* VQUT_WriteSet(VQUT_PARAMS* set, PATH* file);
[[nodiscard]] ERRREC* VQUT_WriteOptions(VQUT_PARAMS* set, std::FILE* file);

// The library's default verify mode, before the text is parsed.
void VQUT_SetDefaultVerify(VQUT_PARAMS* set, std::uint32_t mode);

// Accessors: the given flag, and the value (owned by the set) in *out.
int VQUT_GetTargetDevice(const VQUT_PARAMS* set, const char** out);
int VQUT_GetFromTime(const VQUT_PARAMS* set, const PTM** out);
int VQUT_GetPath(const VQUT_PARAMS* set, const PATH** out);
int VQUT_GetVolume(const VQUT_PARAMS* set, const RESNAME** out);

// Switch mask of a parsed set, and the operation rules over it.
inline constexpr std::uint32_t VQUT_SW_L = 0x001;
inline constexpr std::uint32_t VQUT_SW_PP = 0x004;
inline constexpr std::uint32_t VQUT_SW_U = 0x008;
inline constexpr std::uint32_t VQUT_SW_PF = 0x010;
inline constexpr std::uint32_t VQUT_SW_TD = 0x040;
inline constexpr std::uint32_t VQUT_SW_PS = 0x100;
inline constexpr std::uint32_t VQUT_SW_VS = 0x200;
std::uint32_t VQUT_SwitchMask(const VQUT_PARAMS* set);
// 0 when the switches fit the operation, else the VQUT code of the rule
// broken (VQUT-25, -26, -27, -28 or -35).
std::uint32_t VQUT_CheckSwitches(std::uint16_t operation, std::uint32_t mask);
