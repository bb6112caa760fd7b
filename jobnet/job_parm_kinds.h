// The three kinds of job parameter set: restore (0x1D0004), backup
// (0x1D0001) and migration (0x1D000A). Each adds an option table tried
// before the base's and the root's (jobnet/job_parm.h), its own fields and
// its own writers.
//
// Restore: /D description, /I, /PA /PP /PO /PN, /V /VN, /RN name space of
// the restore-to path, /RP restore-to path, /RR restore-to resource, /!
// file of job lines; include specs may carry date ranges. A set whose
// operation is already RO (0x1207) takes no /R option; such a set's /R
// lines are therefore written before its /OP= line.
//
// Backup: /B=Y /B=N, /D /E /K /R, /L, /MM= and /MN= letter pairs (only for
// the backup operation codes), /PDU=OFF, /V /VN /VC; it may name several
// resources. Its options end up in a 44-byte block (BACKUP_OPTIONS) that the
// backup side outside this system reads:
//
// | offset | field |
// |---|---|
// | 2 | B: 1 for /B=Y |
// | 4 | V: 3 /V, 2 /VC, 1 /VN |
// | 13 | preset, 1 when new |
// | 17, 18 | MM second and first letter, 1 for Y |
// | 19 | K, 1 when new |
// | 20, 21 | MN second (1 T, 0 X) and first (1 A, 0 E) letter |
// | 22 | E |
// | 23 | PDU, 0 for /PDU=OFF |
// | 24 | D |
// | 40 | MM form: 1 while the MM pair is in force (when new), 0 for MN |
// | 41 | R |
//
// every other byte zero.
//
// Migration: only the root options, /C and resource lines.
//
// Threads: as the set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "jobnet/job_parm.h"

struct CL;
struct ERRREC;
struct PATH;
struct RESNAME;

inline constexpr std::size_t CMD_DESCRIPTION_SIZE = 48;
inline constexpr std::size_t CMD_DESCRIPTION_MIN = 3;
inline constexpr std::size_t CMD_DESCRIPTION_MAX = 44;
inline constexpr std::size_t CMD_RESTORE_NAME_SIZE = 1029;
inline constexpr std::uint32_t CMD_RESTORE_NAMES_LIMIT = 65535;

struct RESTORE_SWITCHES {
  std::uint8_t vSetting;  // 1 /V, 0 /VN
  std::uint8_t pMode;     // 0 none, 1 A, 2 P, 3 O, 4 N
};

struct JOBPARM_RESTORE : JOBPARM_BASE {
  int ParseArgument(const char* text) override;
  [[nodiscard]] ERRREC* WriteFile(PATH* file) override;
  [[nodiscard]] ERRREC* WriteSettings(std::FILE* file) override;
  ~JOBPARM_RESTORE() override;

  const JOBPARM_OPTION* kindOptions = nullptr;
  RESTORE_SWITCHES* switches = nullptr;
  std::uint32_t iSetting = 1;
  PATH* restorePath = nullptr;
  RESNAME* restoreResource = nullptr;
  std::uint32_t rGiven = 0;
  CL* names = nullptr;  // CMD_RESTORE_NAME_SIZE-byte lines of the /! file
  std::uint32_t iGiven = 0;
  std::uint32_t pGiven = 0;
  std::uint32_t dGiven = 0;
  char description[CMD_DESCRIPTION_SIZE] = {};
  std::uint32_t rnGiven = 0;
  std::int32_t rnNameSpaceId = 0;
};

inline constexpr std::size_t BACKUP_OPTIONS_SIZE = 44;
inline constexpr std::size_t BACKUP_OPT_B = 2;
inline constexpr std::size_t BACKUP_OPT_V = 4;
inline constexpr std::size_t BACKUP_OPT_PRESET = 13;
inline constexpr std::size_t BACKUP_OPT_MM_SECOND = 17;
inline constexpr std::size_t BACKUP_OPT_MM_FIRST = 18;
inline constexpr std::size_t BACKUP_OPT_K = 19;
inline constexpr std::size_t BACKUP_OPT_MN_SECOND = 20;
inline constexpr std::size_t BACKUP_OPT_MN_FIRST = 21;
inline constexpr std::size_t BACKUP_OPT_E = 22;
inline constexpr std::size_t BACKUP_OPT_PDU = 23;
inline constexpr std::size_t BACKUP_OPT_D = 24;
inline constexpr std::size_t BACKUP_OPT_MM_FORM = 40;
inline constexpr std::size_t BACKUP_OPT_R = 41;

struct BACKUP_OPTIONS {
  std::uint8_t bytes[BACKUP_OPTIONS_SIZE];
};

struct JOBPARM_BACKUP : JOBPARM_BASE {
  int ParseArgument(const char* text) override;
  [[nodiscard]] ERRREC* WriteFile(PATH* file) override;
  [[nodiscard]] ERRREC* WriteSettings(std::FILE* file) override;
  ~JOBPARM_BACKUP() override;

  const JOBPARM_OPTION* kindOptions = nullptr;
  std::uint8_t bGiven = 0;
  std::uint8_t dGiven = 0;
  std::uint8_t eGiven = 0;
  std::uint8_t kGiven = 0;
  std::uint8_t mGiven = 0;
  std::uint8_t pduGiven = 0;
  std::uint8_t rGiven = 0;
  BACKUP_OPTIONS* options = nullptr;
};

struct JOBPARM_MIGRATION : JOBPARM_BASE {
  int ParseArgument(const char* text) override;
  [[nodiscard]] ERRREC* WriteFile(PATH* file) override;
  [[nodiscard]] ERRREC* WriteSettings(std::FILE* file) override;

  const JOBPARM_OPTION* kindOptions = nullptr;
};

// Life.
JOBPARM_RESTORE* CMD_NewRestoreParams(int argc = 0, char** argv = nullptr);
void CMD_InitRestoreParams(JOBPARM_RESTORE* set, int argc, char** argv);
void CMD_DestroyRestoreParams(JOBPARM_RESTORE* set);
void CMD_FreeRestoreParams(JOBPARM_RESTORE* set);
JOBPARM_BACKUP* CMD_NewBackupParams(int argc = 0, char** argv = nullptr);
void CMD_InitBackupParams(JOBPARM_BACKUP* set, int argc, char** argv);
void CMD_DestroyBackupParams(JOBPARM_BACKUP* set);
void CMD_FreeBackupParams(JOBPARM_BACKUP* set);
JOBPARM_MIGRATION* CMD_NewMigrationParams(int argc = 0, char** argv = nullptr);
void CMD_InitMigrationParams(JOBPARM_MIGRATION* set, int argc, char** argv);
void CMD_DestroyMigrationParams(JOBPARM_MIGRATION* set);
void CMD_FreeMigrationParams(JOBPARM_MIGRATION* set);

// The kinds' operations.
int CMD_ParseRestoreOption(JOBPARM* set, const char* text);
int CMD_ParseBackupOption(JOBPARM* set, const char* text);
int CMD_ParseMigrationOption(JOBPARM* set, const char* text);
[[nodiscard]] ERRREC* CMD_WriteRestoreParams(JOBPARM_RESTORE* set, PATH* file);
[[nodiscard]] ERRREC* CMD_WriteBackupParams(JOBPARM_BACKUP* set, PATH* file);
[[nodiscard]] ERRREC* CMD_WriteMigrationParams(JOBPARM_MIGRATION* set, PATH* file);
[[nodiscard]] ERRREC* CMD_WriteRestoreOptions(JOBPARM_RESTORE* set, std::FILE* file);
[[nodiscard]] ERRREC* CMD_WriteBackupOptions(JOBPARM_BACKUP* set, std::FILE* file);
[[nodiscard]] ERRREC* CMD_WriteMigrationOptions(JOBPARM_MIGRATION* set, std::FILE* file);

// Restore accessors: new copies (1), or none and 0; the names list is handed
// over.
int CMD_GetRestoreToPath(const JOBPARM_RESTORE* set, PATH** path);
int CMD_GetRestoreToResource(const JOBPARM_RESTORE* set, RESNAME** name);
int CMD_TakeRestoreNames(JOBPARM_RESTORE* set, CL** list);

namespace qv {
// True for the operation codes that take /MM= and /MN=.
bool jobparm_takes_mm_options(std::uint16_t code);
}  // namespace qv
