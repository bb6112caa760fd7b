/*
 * Defines the two files behind the installation list and the login, and gives typed access to the
 * bytes of both record kinds. The kinds share one data file and differ in the index that finds
 * them, 60 or 61. An Init function gives a record its zeroed buffer and single key; getters and
 * setters then work directly on the current buffer, and nothing here writes it to disk. Init must
 * come first, because the accessors check the record pointer but not its buffer.
 */
#include "database/installation_db.h"

#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/password.h"
#include "platform/byte_codec.h"

namespace {

// The host index takes file number 60, so its first member is 61. The zero row ends the list.
const DBMEMBERDEF kMembers[] = {
    {4, 0, 0, 1},  // 61
    {0, 0, 0, 0},
};

const DBFILEDEF kLayout[] = {
    {DBFILE_KIND_INDEX, IDB_KEY_INDEX, "ENTRNDX", 4, 1048, 0x13, 0, 0, 1, kMembers},
    {DBFILE_KIND_DATA, IDB_DATA_FILE, "ENTRDAT", 136, 1048, 0x17, 0, 0, 0, nullptr},
    {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

constexpr std::size_t kStateOffset = 4;
constexpr std::size_t kNameOffset = 6;
constexpr std::size_t kLocationOffset = 134;
// The password block follows the user field directly: 257 + 129 = 386, the whole record.
constexpr std::size_t kPasswordOffset = DBFILERIGHTS_USER_SIZE;

char* text_at(DBREC* record, std::size_t offset) {
  return reinterpret_cast<char*>(record->current->data + offset);
}

// Cuts the text to size - 1 bytes and zeroes the rest, so the field stays terminated and keeps no
// tail of a longer old value. The text must not lie inside the field, which is cleared before the
// copy.
void copy_text(char* field, std::size_t size, const char* text) {
  const std::size_t n = strnlen(text, size - 1);
  std::memset(field, 0, size);
  std::memcpy(field, text, n);
}

// Wipes a plain password so that no copy stays behind in memory.
void wipe(char* text, std::size_t size) {
  // Volatile keeps the compiler from dropping stores to a buffer that is not read again.
  volatile char* p = text;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

ERRREC* IDB::Create() { return DB_Create(this); }
const DBFILEDEF* IDB::Layout() { return kLayout; }
ERRREC* IDB::ReadVersion() { return DB_CopyExpectedVersion(this); }
ERRREC* IDB::WriteVersion() { return DB_NoVersionRecord(this); }

IDB* IDB_New(PATH* directory, const char* expected_version, int base_file_number,
             const char* extension) {
  auto* db = new IDB;
  if (!DB_Construct(db, directory, expected_version, base_file_number, extension,
                    "Installation Database", "TMPID")) {
    delete db;
    return nullptr;
  }
  return db;
}

// Writing big-endian and reading little-endian swaps the bytes on any host: 0x00000001 becomes
// 0x01000000.
std::uint32_t IDB_SwapBytes32(std::uint32_t value) {
  std::uint8_t b[4];
  qv::put_be32(b, value);
  return qv::get_le32(b);
}

// ---------------------------------------------------------------------------
// DBINST

void DBINST::TypeName(std::FILE* out) { std::fputs("DBINST", out); }

void DBINST::Dump(std::FILE* out) {
  // The bounded lengths stop at the field's end when no zero is found, without changing the record
  // as the getters do.
  const std::string name(text_at(this, kNameOffset), strnlen(text_at(this, kNameOffset), 128));
  const std::string location(text_at(this, kLocationOffset),
                             strnlen(text_at(this, kLocationOffset), 1024));
  qv::format_print(
      out, "\n  Index        :  %lu\n  File Name    :  %s\n  CDB Location :  %s\n",
      {{qv::FormatArg(qv::get_le32(current->data)), qv::FormatArg(name), qv::FormatArg(location)}});
}

void DBINST::ExtractKey(DBKEY* key, const DBBUF* image) {
  // Big-endian bytes sort in numeric order: index 258 is stored as 02 01 00 00 but becomes key 00
  // 00 01 02.
  if (key->keyNumber == IDB_KEY_INDEX) qv::put_be32(key->data, qv::get_le32(image->data));
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

void DBINST_Init(DBINST* record, DATABASE* database, int key_number) {
  if (!record) return;
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(database, IDB_KEY_INDEX, 4, true, false)});
  DBBUF* buffer = DBBUF_New(database, 1, IDB_DATA_FILE, DBINST_SIZE);
  std::memset(buffer->data, 0, DBINST_SIZE);
  // The length for an empty location, matching what DBINST_SetLocation computes.
  buffer->length = 137;
  DBREC_Init(record, keys, buffer, key_number);
}

std::uint32_t DBINST_GetIndex(DBINST* record) {
  return record ? qv::get_le32(record->current->data) : 0;
}
void DBINST_SetIndex(DBINST* record, std::uint32_t index) {
  if (record) qv::put_le32(record->current->data, index);
}
std::uint16_t DBINST_GetState(DBINST* record) {
  return record ? qv::get_le16(record->current->data + kStateOffset) : 4;
}
void DBINST_SetState(DBINST* record, std::uint16_t state) {
  if (record) qv::put_le16(record->current->data + kStateOffset, state);
}
const char* DBINST_GetFileName(DBINST* record) {
  if (!record) return nullptr;
  // Forces a terminator into the record itself, so a full field still ends. The pointer returned
  // refers to the current buffer and shows later changes to it.
  record->current->data[kNameOffset + DBINST_NAME_SIZE - 1] = 0;
  return text_at(record, kNameOffset);
}
void DBINST_SetName(DBINST* record, const char* name) {
  if (record && name) copy_text(text_at(record, kNameOffset), DBINST_NAME_SIZE, name);
}
const char* DBINST_GetLocation(DBINST* record) {
  if (!record) return nullptr;
  record->current->data[kLocationOffset + DBINST_LOCATION_SIZE - 1] = 0;
  return text_at(record, kLocationOffset);
}
void DBINST_SetLocation(DBINST* record, const char* location) {
  if (!record || !location) return;
  copy_text(text_at(record, kLocationOffset), DBINST_LOCATION_SIZE, location);
  // Measured on the stored text, after any cut: 10 characters give 147, and the longest, 1023,
  // gives exactly DBINST_SIZE.
  record->current->length =
      static_cast<std::uint16_t>(137 + std::strlen(text_at(record, kLocationOffset)));
}

// ---------------------------------------------------------------------------
// DBFILERIGHTS

void DBFILERIGHTS::TypeName(std::FILE* out) { std::fputs("DBFILERIGHTS", out); }

void DBFILERIGHTS::Dump(std::FILE* out) {
  const std::string user(text_at(this, 0), strnlen(text_at(this, 0), DBFILERIGHTS_USER_SIZE));
  char plain[PWD_TEXT_SIZE] = {};
  std::string stars;
  // A block that cannot be opened leaves the stars empty; the plain text is wiped in either case.
  if (PWD_Decode(current->data + kPasswordOffset, plain)) stars.assign(std::strlen(plain), '*');
  wipe(plain, sizeof plain);
  qv::format_print(out, "\n  User Name :  %s\n  Password  :  %s\n",
                   {{qv::FormatArg(user), qv::FormatArg(stars)}});
}

void DBFILERIGHTS::ExtractKey(DBKEY* key, const DBBUF* image) {
  if (key->keyNumber == IDB_KEY_RIGHTS) qv::put_be32(key->data, 1);
  key->position = image->position;
  key->isInDb = image->loaded;
  DBKEY_AppendPosition(key);
}

void DBFILERIGHTS_Init(DBFILERIGHTS* record, DATABASE* database, int key_number) {
  if (!record) return;
  // Only key 61 is kept: key 60 belongs to the installations, and an
  // extracted key 60 of this record would name installation 0.
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(database, IDB_KEY_RIGHTS, 4, true, false)});
  DBBUF* buffer = DBBUF_New(database, 1, IDB_DATA_FILE, DBFILERIGHTS_SIZE);
  std::memset(buffer->data, 0, DBFILERIGHTS_SIZE);
  buffer->length = DBFILERIGHTS_SIZE;
  DBREC_Init(record, keys, buffer, key_number);
}

// The user name is copied before the password is opened, so it is filled in even when opening
// fails. A null record counts as success and leaves both buffers untouched.
ERRREC* DBFILERIGHTS_GetLogin(DBFILERIGHTS* record, char* user, char* password) {
  if (!record) return nullptr;
  if (user) {
    std::memcpy(user, text_at(record, 0), DBFILERIGHTS_USER_SIZE);
    user[DBFILERIGHTS_USER_SIZE - 1] = '\0';
  }
  if (password) return qv::pwd_decode(record->current->data + kPasswordOffset, password);
  return nullptr;
}

ERRREC* DBFILERIGHTS_SetLogin(DBFILERIGHTS* record, const char* user, const char* password) {
  if (!record) return nullptr;
  if (password) {
    // Sealed into a local block first, so a failure returns before either field of the record has
    // changed.
    std::uint8_t block[PWD_BLOCK_SIZE];
    if (ERRREC* chain = qv::pwd_encode(password, block)) return chain;
    std::memcpy(record->current->data + kPasswordOffset, block, PWD_BLOCK_SIZE);
  }
  if (user) copy_text(text_at(record, 0), DBFILERIGHTS_USER_SIZE, user);
  record->current->length = DBFILERIGHTS_SIZE;
  return nullptr;
}
