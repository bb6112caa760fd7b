/*
 * Finds, steps through, adds and removes index entries through the engine table. A caller puts the
 * value into data and the record position into position; the main operations then test the key's
 * predicate, work out the file number, call the engine and turn its failures into an error chain.
 * For a key that allows duplicates the position follows the value as a suffix, which tells entries
 * of equal value apart. The isInDb flag links the calls: a successful search or add sets it, a
 * removal clears it, and DBKEY_Add does nothing while it is set.
 */
#include "database/db_key.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/db_path.h"
#include "database/isam/isam.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

std::uint16_t isam_length(const DBKEY* key) {
  return static_cast<std::uint16_t>(key->keyLength + (key->allowsDups ? DBKEY_SUFFIX_SIZE : 0));
}

// The engine writes at most its longest key into a result buffer; a scratch
// key is never shorter than that, nor than the key itself.
constexpr std::size_t kEngineMaxKey = 64;
std::vector<std::uint8_t> scratch(const DBKEY* key) {
  return std::vector<std::uint8_t>(std::max<std::size_t>(kEngineMaxKey, isam_length(key)), 0);
}

ERRREC* engine_record(int number, bool debug_file) {
  const std::uint32_t code = qv::db_ct_code(number ? number : CT_SHORT_READ);
  return debug_file ? EH_NewWithDebugFile(code, nullptr, nullptr) : EH_New(code, nullptr, nullptr);
}

// The DB record of a key operation, with the key bytes as extra data.
ERRREC* key_record(const DBKEY* key, std::uint32_t code) {
  const std::string dir = key->database ? qv::db_path_text(key->database->directory) : "";
  const char* name = key->database && key->database->name ? key->database->name : "";
  return EH_New(code, EH_NewExtraData(key->data, key->keyLength), "%hu%s%s",
                static_cast<std::uint16_t>(DBKEY_FileNumber(key)), name, dir.c_str());
}

// DB_ERR_REJECTED heads the chain, so a caller that tests the first code for DB_ERR_NOT_FOUND does
// not take a refused key for an absent one.
ERRREC* rejected(const DBKEY* key, std::uint32_t code, bool debug_file) {
  ERRREC* chain = debug_file ? EH_NewWithDebugFile(DB_ERR_REJECTED, nullptr, nullptr)
                             : EH_New(DB_ERR_REJECTED, nullptr, nullptr);
  EH_Append(&chain, key_record(key, code));
  return chain;
}

ERRREC* engine_failure(const DBKEY* key, std::uint32_t code, int number) {
  ERRREC* chain = engine_record(number, true);
  EH_Append(&chain, key_record(key, code));
  return chain;
}

void fill(DBKEY* key, std::uint8_t byte) { std::memset(key->data, byte, isam_length(key)); }

}  // namespace

DBKEY* DBKEY_New(DATABASE* database, int key_number, int key_length, bool write_zeros,
                 bool allows_dups) {
  auto* key = static_cast<DBKEY*>(MEM_Alloc(sizeof(DBKEY)));
  key->data = nullptr;
  key->criteria = nullptr;
  DBKEY_Init(key, database, key_number, key_length, write_zeros, allows_dups);
  return key;
}

// For a fresh or destroyed key: old data and criteria pointers are overwritten, not freed.
void DBKEY_Init(DBKEY* key, DATABASE* database, int key_number, int key_length, bool write_zeros,
                bool allows_dups) {
  key->accept = DBKEY_AcceptAll;
  key->criteria = nullptr;
  key->criteriaLength = 0;
  key->keyNumber = static_cast<std::int16_t>(key_number);
  key->keyLength = static_cast<std::uint16_t>(key_length);
  key->allowsDups = allows_dups;
  key->writeZeros = write_zeros;
  // isam_length reads keyLength and allowsDups, so both must be set before this line.
  key->data = static_cast<std::uint8_t*>(MEM_Alloc(isam_length(key)));
  fill(key, 0);
  key->position = 0;
  key->isInDb = false;
  key->database = database;
}

void DBKEY_Destroy(DBKEY* key) {
  if (!key) return;
  MEM_Free(key->data);
  key->data = nullptr;
  MEM_Free(key->criteria);
  key->criteria = nullptr;
  key->criteriaLength = 0;
}

void DBKEY_Free(DBKEY* key) {
  if (!key) return;
  DBKEY_Destroy(key);
  MEM_Free(key);
}

DBKEY* DBKEY_Clone(const DBKEY* key) {
  DBKEY* copy =
      DBKEY_New(key->database, key->keyNumber, key->keyLength, key->writeZeros, key->allowsDups);
  // Only the value is copied; the suffix stays zero until DBKEY_AppendPosition writes it.
  std::memcpy(copy->data, key->data, key->keyLength);
  copy->position = key->position;
  copy->isInDb = key->isInDb;
  copy->accept = key->accept;
  if (key->criteria && key->criteriaLength) {
    // Each key frees its own criteria, so a shared block would be freed twice.
    void* block = MEM_Alloc(key->criteriaLength);
    std::memcpy(block, key->criteria, key->criteriaLength);
    DBKEY_SetCriteria(copy, block, key->criteriaLength);
  }
  return copy;
}

void DBKEY_Fill(DBKEY* key, std::uint8_t byte) {
  fill(key, byte);
  key->isInDb = false;
}

bool DBKEY_IsZero(const DBKEY* key) {
  // The suffix is left out: a zero value at position 7 still counts as zero.
  return std::all_of(key->data, key->data + key->keyLength, [](std::uint8_t b) { return b == 0; });
}

void DBKEY_AppendPosition(DBKEY* key) {
  // Big endian makes byte order follow the number: 255 is 00 00 00 FF and 256 is 00 00 01 00,
  // whereas a little-endian 256 would compare below 255.
  if (key->allowsDups) qv::put_be32(key->data + key->keyLength, key->position);
}

void DB_SwapBytes(void* buffer, int n) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (n > 1) std::reverse(bytes, bytes + n);
}

void DBKEY_Swap(DBKEY* key) { DB_SwapBytes(key->data, key->keyLength); }

int DBKEY_FileNumber(const DBKEY* key) {
  return (key->database ? key->database->baseFileNumber : 0) + key->keyNumber;
}

void DBKEY_SetCriteria(DBKEY* key, void* block, std::uint16_t length) {
  // The key takes over the block, which must come from MEM_Alloc. Passing the block it already has
  // changes just the length and does not free memory still in use.
  if (key->criteria != block) MEM_Free(key->criteria);
  key->criteria = block;
  key->criteriaLength = block ? length : 0;
}

void DBKEY_ClearPredicate(DBKEY* key) {
  DBKEY_SetCriteria(key, nullptr, 0);
  key->accept = DBKEY_AcceptAll;
}

void DBKEY_SetTypePrefix(DBKEY* key, std::int16_t type) {
  auto* block = static_cast<std::uint8_t*>(MEM_Alloc(2));
  qv::put_le16(block, static_cast<std::uint16_t>(type));
  DBKEY_SetCriteria(key, block, 2);
  key->accept = DBKEY_AcceptTypePrefix;
}

void DBKEY_SetTypeRange(DBKEY* key, std::int16_t low, std::int16_t high) {
  auto* block = static_cast<std::uint8_t*>(MEM_Alloc(4));
  qv::put_le16(block, static_cast<std::uint16_t>(low));
  qv::put_le16(block + 2, static_cast<std::uint16_t>(high));
  DBKEY_SetCriteria(key, block, 4);
  key->accept = DBKEY_AcceptTypeRange;
}

bool DBKEY_AcceptAll(const DBKEY*) { return true; }

bool DBKEY_AcceptTypePrefix(const DBKEY* key) {
  if (key->keyLength < 2 || !key->criteria || key->criteriaLength < 2) return false;
  const auto* c = static_cast<const std::uint8_t*>(key->criteria);
  // The criteria hold the type little endian, the key big endian: type 0x0102 is 02 01 in the
  // block and 01 02 in the key. So the decoded numbers are compared, not the bytes.
  return qv::dbkey_type(key->data) == qv::get_le16(c);
}

bool DBKEY_AcceptTypeRange(const DBKEY* key) {
  if (key->keyLength < 2 || !key->criteria || key->criteriaLength < 4) return false;
  const auto* c = static_cast<const std::uint8_t*>(key->criteria);
  const std::uint16_t type = qv::dbkey_type(key->data);
  // Both ends belong to the range and the comparison is unsigned: 3 to 5 accepts 3, 4 and 5.
  return qv::get_le16(c) <= type && type <= qv::get_le16(c + 2);
}

bool DBKEY_Accepts(const DBKEY* key) { return !key->accept || key->accept(key); }

ERRREC* DBKEY_Find(DBKEY* key) {
  bool found = false;
  if (ERRREC* e = DBKEY_Lookup(key, &found)) return e;
  return found ? nullptr : key_record(key, DB_ERR_NOT_FOUND);
}

// Absence is not an error here: the result is null with the out flag false, position 0 and isInDb
// false.
ERRREC* DBKEY_Lookup(DBKEY* key, bool* found) {
  *found = false;
  key->isInDb = false;
  key->position = 0;
  if (!DBKEY_Accepts(key)) return rejected(key, DB_ERR_KEY_FIND, false);
  const int file = DBKEY_FileNumber(key);
  const qv::DbEngine& ct = qv::db_engine();
  std::uint32_t position = 0;
  if (key->allowsDups) {
    // The position was just cleared, so the search starts at suffix 0, below the position of any
    // entry: with entries for 40 and 90, the one for 40 is found.
    DBKEY_AppendPosition(key);
    std::vector<std::uint8_t> found = scratch(key);
    position = ct.findKeyGE(file, key->data, found.data());
    if (CT_Errno != 0) return engine_failure(key, DB_ERR_KEY_FIND, CT_Errno);
    // findKeyGE may land on the next higher value, which means that this value has no entry.
    if (position != 0 && std::memcmp(found.data(), key->data, key->keyLength) == 0) {
      std::memcpy(key->data, found.data(), isam_length(key));
    } else {
      position = 0;
    }
  } else {
    position = ct.findKey(file, key->data);
    if (CT_Errno != 0) return engine_failure(key, DB_ERR_KEY_FIND, CT_Errno);
  }
  if (position == 0) return nullptr;
  key->position = position;
  key->isInDb = true;
  *found = true;
  return nullptr;
}

// Moves from the key's own bytes and position to the nearest accepted entry; entries the predicate
// refuses are passed over, up to the end of the index if need be. On failure the bytes, position
// and flag are put back, so the caller can go on from where it was.
ERRREC* DBKEY_Step(DBKEY* key, qv::CtStep first, qv::CtStep next) {
  const std::uint16_t length = isam_length(key);
  std::vector<std::uint8_t> saved(key->data, key->data + length);
  const std::uint32_t saved_position = key->position;
  const bool saved_in_db = key->isInDb;
  key->isInDb = false;
  DBKEY_AppendPosition(key);
  const int file = DBKEY_FileNumber(key);
  std::vector<std::uint8_t> buffer = scratch(key);
  std::uint8_t* found = buffer.data();
  std::uint32_t position = first(file, key->data, found);
  ERRREC* chain = nullptr;
  for (;;) {
    if (CT_Errno != 0) {
      chain = engine_failure(key, DB_ERR_KEY_FIND, CT_Errno);
      break;
    }
    if (position == 0) {
      // Restored before the record is built, so that the not-found record shows the key the step
      // began with and not the last refused entry.
      std::memcpy(key->data, saved.data(), length);
      chain = key_record(key, DB_ERR_NOT_FOUND);
      break;
    }
    // The predicate reads the key's data and the next call searches from it, so even an entry that
    // will be refused must be copied in first.
    std::memcpy(key->data, found, length);
    key->position = position;
    if (DBKEY_Accepts(key)) {
      key->isInDb = true;
      return nullptr;
    }
    position = next(file, key->data, found);
  }
  std::memcpy(key->data, saved.data(), length);
  key->position = saved_position;
  key->isInDb = saved_in_db;
  return chain;
}

ERRREC* DBKEY_First(DBKEY* key) {
  fill(key, 0);
  // DBKEY_Step writes the position into the suffix, so zero bytes alone would not give the lowest
  // key. The caller's value is lost, and a failed step puts back the zeros.
  key->position = 0;
  return DBKEY_Step(key, qv::db_engine().findKeyGE, qv::db_engine().findKeyGT);
}

ERRREC* DBKEY_Next(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyGT, qv::db_engine().findKeyGT);
}

ERRREC* DBKEY_Last(DBKEY* key) {
  fill(key, 0xFF);
  key->position = 0xFFFFFFFFu;
  return DBKEY_Step(key, qv::db_engine().findKeyLE, qv::db_engine().findKeyLT);
}

ERRREC* DBKEY_Prev(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyLT, qv::db_engine().findKeyLT);
}

ERRREC* DBKEY_Add(DBKEY* key) {
  if (key->isInDb) return nullptr;
  // Success without an entry: nothing is written and isInDb stays false.
  if (!key->writeZeros && DBKEY_IsZero(key)) return nullptr;
  if (!DBKEY_Accepts(key)) return rejected(key, DB_ERR_KEY_ADD, false);
  if (qv::db_engine().addKey(DBKEY_FileNumber(key), key->data, key->position, 0) != 0) {
    ERRREC* chain = engine_record(CT_Errno, false);
    EH_Append(&chain, key_record(key, DB_ERR_KEY_ADD));
    return chain;
  }
  key->isInDb = true;
  return nullptr;
}

ERRREC* DBKEY_Remove(DBKEY* key) {
  if (!DBKEY_Accepts(key)) return rejected(key, DB_ERR_KEY_REMOVE, true);
  const qv::DbEngine& ct = qv::db_engine();
  const int file = DBKEY_FileNumber(key);
  if (key->allowsDups) {
    DBKEY_AppendPosition(key);
    // With duplicates the value alone would not say which entry to remove. The outcome is read
    // from CT_Errno below, for both branches.
    ct.deleteKeyAt(file, key->data, key->position);
  } else {
    ct.deleteKey(file, key->data);
  }
  if (CT_Errno != 0) return engine_failure(key, DB_ERR_KEY_REMOVE, CT_Errno);
  key->isInDb = false;
  return nullptr;
}

ERRREC* DBKEY_Delete(DBKEY* key) {
  ERRREC* chain = DBKEY_Remove(key);
  // An entry that is already gone is the state wanted, so this error becomes success; other
  // failures go to the caller.
  if (chain && EH_Contains(chain, qv::db_ct_code(CT_KEY_NOT_FOUND))) {
    EH_Delete(chain);
    key->isInDb = false;
    return nullptr;
  }
  return chain;
}

void DBKEY_TypeName(const DBKEY*, std::FILE* out) { std::fputs("DBKEY", out); }

void DBKEY_Dump(const DBKEY* key, std::FILE* out) {
  auto flag = [](bool b) { return b ? "TRUE" : "FALSE"; };
  std::fputs("\n\nInstance :  ", out);
  DBKEY_TypeName(key, out);
  qv::format_print(out, "\n  File Number   : %u", {{qv::FormatArg(key->keyNumber)}});
  qv::format_print(out, "\n  Position      : %ld", {{qv::FormatArg(key->position)}});
  qv::format_print(out, "\n  IsInDb        : %s", {{qv::FormatArg(flag(key->isInDb))}});
  qv::format_print(out, "\n  Write Zeros   : %s", {{qv::FormatArg(flag(key->writeZeros))}});
  qv::format_print(out, "\n  AllowsDups    : %s", {{qv::FormatArg(flag(key->allowsDups))}});
  std::fputs("\n  Data          :", out);
  EH_EXTRA_DATA block;
  EH_InitExtraData(&block, key->data, key->keyLength);
  block.dumpKind = EH_DUMP_HEX;
  EH_DumpExtraData(&block, out);
}

namespace qv {

std::uint16_t dbkey_type(const std::uint8_t* key_bytes) { return get_be16(key_bytes); }
void dbkey_set_type(std::uint8_t* key_bytes, std::uint16_t type) { put_be16(key_bytes, type); }

std::uint32_t dbkey_suffix(const DBKEY* key) {
  // Reads the bytes in data, which agree with position only after DBKEY_AppendPosition or a search
  // has written them.
  return key->allowsDups ? get_be32(key->data + key->keyLength) : 0;
}

// Unlike DBKEY_Remove, it does not ask the predicate, and it passes the position for a unique key
// too.
ERRREC* dbkey_remove_at(DBKEY* key) {
  DBKEY_AppendPosition(key);
  const int file = DBKEY_FileNumber(key);
  if (db_engine().deleteKeyAt(file, key->data, key->position) != 0) {
    return engine_failure(key, DB_ERR_KEY_REMOVE, CT_Errno);
  }
  key->isInDb = false;
  return nullptr;
}

ERRREC* dbkey_has_entry(const DBKEY* key, bool* found) {
  *found = false;
  const int file = DBKEY_FileNumber(key);
  std::vector<std::uint8_t> probe = scratch(key);
  std::memcpy(probe.data(), key->data, isam_length(key));
  // The suffix goes into a copy, so the caller's key stays unchanged.
  if (key->allowsDups) put_be32(probe.data() + key->keyLength, key->position);
  // For a unique key the value may be found under another record: an entry for 80 does not count
  // for a key at 120, hence the comparison of positions below.
  const std::uint32_t position = db_engine().findKey(file, probe.data());
  if (CT_Errno != 0) return engine_failure(key, DB_ERR_KEY_FIND, CT_Errno);
  *found = position != 0 && position == key->position;
  return nullptr;
}

ERRREC* dbkey_record(const DBKEY* key, std::uint32_t code) { return key_record(key, code); }

}  // namespace qv
