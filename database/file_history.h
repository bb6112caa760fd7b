// The File History Database of a protected resource: its layouts (4.0a and
// the older ones), the header records on key 33 that carry its version and
// its resource name, how the stored version is found (also in databases of
// older versions), the resource-name check of Verify, the name space whose
// case rule decides how path names compare; and its creation with the
// default backup rules of the resource's kinds.
//
// Header records: key 33 (2 bytes) is the header type as a u16 LE, unique:
//
// | type | data file | record |
// |---|---|---|
// | 5 | 26 | 6 bytes: stored version text ("4.0a", NUL-padded) |
// | 4 | 26 | 112 bytes: stored resource name |
// | 2 | 20 | identity of older databases: bytes 2 to 21 of the record |
//
// Identity (20 bytes): bytes 0-11 the marker "{{::QEL::}}" and its NUL,
// bytes 14-15 the packed version (LE).
//
// What this layer cannot reach itself goes through hooks the program
// installs (services are above the database layer):
// - the name-space lookup of the message catalog (CMD_FindNameSpaceEntry);
// - the catalog texts of the classification patterns (0x60002 to 0x60006);
// - the current installation's System Control Database (its directory and
//   the DBVOLUME records of its resources), qv::HdbInstallation.
// Without them the operations that need them report a clear error.
//
// Threads: one thread per object, as every database.
#pragma once

#include <cstdint>
#include <string>

#include "database/database.h"
#include "database/db_check.h"

struct DBBACKUP_RULE;
struct RSC;
struct SEMA;

// The database belongs to another resource. "%s%s" resource name, stored name.
constexpr std::uint32_t DB_ERR_OTHER_RESOURCE = DB_MODULE << 16 | 40;
// No current installation (System Control Database) is known to this
// process. "%s" what needed it.
constexpr std::uint32_t DB_ERR_NO_INSTALLATION = DB_MODULE << 16 | 122;

constexpr std::size_t HDB_RESOURCE_SIZE = 112;
constexpr int HDB_HEADER_FILE = 26;
constexpr int HDB_KEY_HEADER = 33;
constexpr std::uint16_t HDB_HEADER_IDENTITY = 2;
constexpr std::uint16_t HDB_HEADER_RESOURCE = 4;
constexpr std::uint16_t HDB_HEADER_VERSION = 5;
constexpr std::size_t HDB_IDENTITY_SIZE = 20;
inline constexpr char HDB_IDENTITY_MARKER[] = "{{::QEL::}}";

// Kinds of resources (the default rule tables).
enum : std::uint32_t {
  HDB_KIND_VOLUME = 0x1,
  HDB_KIND_NOT_VOLUME = 0x2,
  HDB_KIND_DATABASES = 0x4,
  HDB_KIND_INSTALL_VOLUME = 0x8,
  HDB_KIND_DOS_BOOT = 0x10,
  HDB_KIND_OS2_BOOT = 0x20,
  HDB_KIND_NETWARE_SPECIAL = 0x40,
  HDB_KIND_SYS_VOLUME = 0x80,
  HDB_KIND_NT_SYSTEM = 0x100,
  HDB_KIND_WIN95_SYSTEM = 0x200,
  HDB_KIND_WIN95_REGISTRY = 0x400,
};

// Catalog texts (type 1) of the classification patterns.
enum : std::uint32_t {
  HDB_PATTERN_OS2 = 0x60002,
  HDB_PATTERN_DOS = 0x60003,
  HDB_PATTERN_NETWARE = 0x60004,
  HDB_PATTERN_SERVER = 0x60005,
  HDB_PATTERN_REGISTRY = 0x60006,
};

// Row flags of the default rules.
constexpr std::uint32_t HDB_RULE_WILDCARD = 0x1;  // Wildcard and Inherited 1
constexpr std::uint32_t HDB_RULE_EXACT = 0x2;     // Wildcard and Inherited 0
constexpr std::uint32_t HDB_RULE_BASE = 0x4;      // path below the base directory

struct HDB_DEFAULT_RULE {
  std::uint32_t kind;
  std::uint32_t flags;
  const char* path;
  const char* name;
  std::int32_t checkpointAge;
  std::int32_t saveAge;
  std::int32_t migrateAge;
};

// The default rules, kinds in processing order, rows in order; ended by a
// row of kind 0.
extern const HDB_DEFAULT_RULE HDB_DefaultRules[];
extern const std::uint32_t HDB_KindOrder[11];

struct HDB : DATABASE {
  ERRREC* Destroy() override;
  ERRREC* Create() override;
  const DBFILEDEF* Layout() override;
  ERRREC* Verify() override;
  ERRREC* ReadVersion() override;
  ERRREC* WriteVersion() override;

  // Up to HDB_RESOURCE_SIZE bytes of the name, and a zero behind them.
  char resourceName[HDB_RESOURCE_SIZE + 1] = {};
  char storedResourceName[HDB_RESOURCE_SIZE + 1] = {};
  std::int32_t nameSpace = 0;
  SEMA* semaphore = nullptr;  // owned when present
};

// Null only when the version has no layout.
[[nodiscard]] HDB* HDB_New(PATH* directory, const char* resource_name, const char* expected_version,
                           int base_file_number, const char* extension);
void HDB_SetNameSpace(HDB* db, RSC* catalog, std::int32_t name_space);
[[nodiscard]] ERRREC* HDB_ReadIdentity(HDB* db, std::uint8_t* identity);
[[nodiscard]] ERRREC* HDB_WriteVersionHeader(HDB* db);
[[nodiscard]] ERRREC* HDB_WriteResourceName(HDB* db);
[[nodiscard]] ERRREC* HDB_Create(HDB* db);
[[nodiscard]] ERRREC* HDB_ClassifyResource(HDB* db, std::uint32_t* mask);
[[nodiscard]] ERRREC* HDB_FindSystemRoot(const PATH* unc, PATH* out);
[[nodiscard]] ERRREC* HDB_AddDefaultRules(DBBACKUP_RULE* rules, const PATH* base,
                                          std::uint32_t mask);
[[nodiscard]] ERRREC* HDB_PostCreateHook(HDB* db);

namespace qv {

// The catalog's name-space lookup: the selection (case) flag of the name
// space with that id. Programs install a wrapper of CMD_FindNameSpaceEntry.
using HdbNameSpaceLookup = ERRREC* (*)(RSC* catalog, std::int32_t id, std::int32_t* case_flag);
HdbNameSpaceLookup hdb_set_name_space_lookup(HdbNameSpaceLookup lookup);
// Texts of the classification patterns (type 1 catalog texts; MEM_Alloc
// result, null when missing). Programs install the catalog's text lookup.
DbTextLookup hdb_set_text_lookup(DbTextLookup lookup);

// What file history creation needs of the current installation.
struct HdbInstallation {
  virtual ~HdbInstallation() = default;
  // The directory text of the System Control Database.
  [[nodiscard]] virtual ERRREC* DirectoryText(std::string* text) = 0;
  // The DBVOLUME of the resource: its resource-is-a-volume byte is 1. An
  // error (DB-1 when there is none) otherwise.
  [[nodiscard]] virtual ERRREC* FindVolume(const char* resource_name, bool* is_volume) = 0;
};
HdbInstallation* hdb_set_installation(HdbInstallation* installation);

// The name space of a file history database (0 for other databases).
std::int32_t hdb_name_space_of(DATABASE* db);

}  // namespace qv
