// The Installation Database of a machine: the installations known on it
// (index, state, name, location of their System Control Database) and one
// login record, the user name and password with which the graphical programs
// log in automatically.
//
// Files (every expected version): "ENTRNDX" index 60 (key 4, unique; one
// member, 61: key 4, unique), "ENTRDAT" variable data 59 (minimum 136). The
// record types declare their keys as stored even when all zero; the index's
// declaration (unique) decides, so the keys carry no position suffix. Numbers
// in keys are big-endian; numbers in records little-endian.
//
// DBINST, at most 1160 bytes, key 60 = Index:
//
// | offset | width | field |
// |---|---|---|
// | 0 | u32 LE | Index |
// | 4 | u16 LE | state: 2 added or updated by the installation manager, 3 skipped by listings |
// | 6 | 128 | File Name (text) |
// | 134 | 1024 | CDB Location: directory of the System Control Database (text) |
//
// Written with length 137 + the length of the location.
//
// DBFILERIGHTS, 386 bytes, key 61 = the big-endian 1, so at most one exists:
//
// | offset | width | field |
// |---|---|---|
// | 0 | 257 | User Name (text) |
// | 257 | 129 | password, sealed by the password store (foundation/password.h) |
//
// The password is never stored or shown in the clear: the record holds the
// sealed block only, and the dump shows one "*" per character.
//
// The database has no version record: the stored version is the expected
// one. Threads: one thread per object; processes share through the lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "database/database.h"
#include "database/db_record.h"

constexpr int IDB_DATA_FILE = 59;
constexpr int IDB_KEY_INDEX = 60;
constexpr int IDB_KEY_RIGHTS = 61;
constexpr std::uint16_t DBINST_SIZE = 1160;
constexpr std::size_t DBINST_NAME_SIZE = 128;
constexpr std::size_t DBINST_LOCATION_SIZE = 1024;
constexpr std::uint16_t DBFILERIGHTS_SIZE = 386;
constexpr std::size_t DBFILERIGHTS_USER_SIZE = 257;

struct IDB : DATABASE {
  ERRREC* Create() override;
  const DBFILEDEF* Layout() override;
  ERRREC* ReadVersion() override;
  ERRREC* WriteVersion() override;
};

[[nodiscard]] IDB* IDB_New(PATH* directory, const char* expected_version, int base_file_number,
                           const char* extension);
std::uint32_t IDB_SwapBytes32(std::uint32_t value);

struct DBINST : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override { return new DBINST; }
};

struct DBFILERIGHTS : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  // Key 61 only; its value never changes, so the default UpdateKeys adds it
  // for a new record (refused when one exists) and leaves it on a rewrite.
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override { return new DBFILERIGHTS; }
};

// Do nothing for a null record object.
void DBINST_Init(DBINST* record, DATABASE* database, int key_number);
void DBFILERIGHTS_Init(DBFILERIGHTS* record, DATABASE* database, int key_number);

std::uint32_t DBINST_GetIndex(DBINST* record);  // 0 for null
void DBINST_SetIndex(DBINST* record, std::uint32_t index);
std::uint16_t DBINST_GetState(DBINST* record);  // 4 for null
void DBINST_SetState(DBINST* record, std::uint16_t state);
const char* DBINST_GetFileName(DBINST* record);
void DBINST_SetName(DBINST* record, const char* name);
const char* DBINST_GetLocation(DBINST* record);
void DBINST_SetLocation(DBINST* record, const char* location);

// The user name (257 bytes) and the opened password (129 bytes) into the
// buffers given (either may be null). A block that cannot be opened is the
// password store's error; the password buffer then holds the empty text.
[[nodiscard]] ERRREC* DBFILERIGHTS_GetLogin(DBFILERIGHTS* record, char* user, char* password);
// A null argument leaves its field. A password the store cannot seal (too
// long, no key) is its error; nothing is changed then.
[[nodiscard]] ERRREC* DBFILERIGHTS_SetLogin(DBFILERIGHTS* record, const char* user,
                                            const char* password);
