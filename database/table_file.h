// Table files: one ISAM file of a database, bound to its layout entry.
//
// A DBFILE knows its file's path (the database directory, the stem and the
// database's extension), its ISAM file number (database base + relative
// number) and its open mode, counts nested opens, creates the file, and
// switches it between the shared read-only mode in which every process reads
// (0x13, 0x17) and the read-write deny-write mode in which the lock holder
// writes (0x102, 0x106): the mode bits 0x111 are toggled.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/file_copy.h"

struct DATABASE;
struct ERRREC;
struct PATH;

// Kinds of layout entries.
constexpr std::uint32_t DBFILE_KIND_DATA = 0;  // fixed, or variable with mode bit 0x0004
constexpr std::uint32_t DBFILE_KIND_INDEX = 1;

constexpr std::int16_t DBFILE_MODE_TOGGLE = 0x111;

struct DBMEMBERDEF {
  std::int16_t keyLength;
  std::int16_t keyType;
  std::int16_t duplicates;
  std::int16_t member;  // 0 ends a member list
};

// A layout entry. Layouts are static tables ended by an entry whose stem is
// null; an index entry's member list is ended by an entry whose member is 0.
struct DBFILEDEF {
  std::uint32_t kind;
  std::int16_t relativeNumber;
  const char* stem;
  std::int16_t length;
  std::int16_t extensionSize;
  std::int16_t mode;
  std::int16_t keyType;
  std::int16_t duplicates;
  std::int16_t memberCount;
  const DBMEMBERDEF* members;  // null or ended by member 0
};

struct DBFILE {
  DATABASE* database;
  std::int16_t openCount;
  const DBFILEDEF* def;
  std::int16_t mode;
  bool openedByLock;
  std::int16_t lockSavedCount;  // the count before the lock reopened the table
};

DBFILE* DBFILE_New(DATABASE* database, const DBFILEDEF* def);
void DBFILE_Init(DBFILE* table, DATABASE* database, const DBFILEDEF* def);
void DBFILE_Destroy(DBFILE* table);
void DBFILE_Free(DBFILE* table);

// The file's full path into a path object.
[[nodiscard]] ERRREC* DBFILE_Path(const DBFILE* table, PATH* path);
// Stem and extension into buffer (at least 64 bytes).
char* DBFILE_FileName(const DBFILE* table, char* buffer);

[[nodiscard]] ERRREC* DBFILE_Open(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_Close(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_ForceClose(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_IsOpen(DBFILE* table, int* flag);
[[nodiscard]] ERRREC* DBFILE_Exists(DBFILE* table, int* flag);
[[nodiscard]] ERRREC* DBFILE_Create(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_Lock(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_LockWait(DBFILE* table);
[[nodiscard]] ERRREC* DBFILE_Unlock(DBFILE* table);
// Makes the missing levels of the target directory; refuses (DB-91) a target
// that is the table's own file under any name, before anything is written.
// The copy goes through the share layer into a temporary file renamed into
// place (platform/os/file_copy.h): a target file another opener holds is
// refused as a sharing violation and left as it is, and a failed copy leaves
// the target as it was.
[[nodiscard]] ERRREC* DBFILE_CopyTo(DBFILE* table, const PATH* target);
[[nodiscard]] ERRREC* DBFILE_Remove(DBFILE* table);

// The ISAM file number of the table.
int DBFILE_Number(const DBFILE* table);

namespace qv {

// The Linux path of the table file (through the path resolver); 0 or an
// errno value.
int dbfile_linux_path(const DBFILE* table, std::string* out);

// Stages the copy of a table into the target directory as DBFILE_CopyTo
// does, without installing it (DB_CopyTo installs all tables together).
[[nodiscard]] ERRREC* dbfile_stage_copy(DBFILE* table, const PATH* target, os::FileCopy* copy);

}  // namespace qv
