// What the history tests share: a file history database with path records
// and its two Eligible File Databases made in a directory, and what a
// directory holds read back from outside.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/path_table.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"

namespace qv::reshist_testing {

inline std::uint32_t first_code(ERRREC* chain) {
  const std::uint32_t code = chain ? chain->code : 0;
  EH_Delete(chain);
  return code;
}

inline bool has_code(ERRREC* chain, std::uint32_t code) {
  const bool found = chain && EH_Contains(chain, code);
  EH_Delete(chain);
  return found;
}

struct DbFree {
  void operator()(DATABASE* db) const { DB_Free(db); }
};
using DbPtr = std::unique_ptr<DATABASE, DbFree>;

inline PATH* path_of(const std::string& text) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(p, text.c_str());
  return p;
}

inline std::string path_text(int i) {
  return "\\DIR" + std::to_string(i % 7) + "\\SUB" + std::to_string(i % 3) + "\\FILE" +
         std::to_string(i) + ".DAT";
}

// A history database of the resource with count file paths, and both
// Eligible File Databases beside it.
inline std::uint32_t make_history(const std::string& dir, const std::string& name, int count) {
  std::filesystem::create_directories(dir);
  DbPtr db(HDB_New(path_of(dir), name.c_str(), "4.0a", -1, ".KVB"));
  auto* hdb = static_cast<HDB*>(db.get());
  std::memcpy(hdb->storedResourceName, hdb->resourceName, sizeof hdb->storedResourceName);
  if (ERRREC* err = DB_Create(db.get())) return first_code(err);
  ERRREC* chain = DB_OpenTables(db.get());
  if (!chain) {
    PathPtr path(PATH_New(1024));
    DBPATH* rec = DBPATH_New(db.get(), HDB_KEY_PATH);
    for (int i = 0; i < count && !chain; ++i) {
      PATH_SetPath(path.get(), path_text(i).c_str());
      DBREC_Release(rec);
      chain = DBPATH_FindOrAdd(rec, path.get());
    }
    DBREC_Free(rec);
    EH_Append(&chain, DB_Close(db.get()));
  }
  EH_Append(&chain, DB_Unlock(db.get()));
  for (const char* extension : {".KVB", ".MIG"}) {
    if (chain) break;
    DbPtr efdb(EFDB_New(path_of(dir), "4.0a", -1, extension));
    chain = DB_Create(efdb.get());
    if (!chain) chain = DB_Unlock(efdb.get());
  }
  return first_code(chain);
}

// A history database as an older version left it: its identity record (the
// marker text, then the packed version at bytes 14-15) in the path file
// under header type 2, and no version or resource-name header.
struct OlderHistory : HDB {
  const char* identityVersion = "3.0s";
  ERRREC* WriteVersion() override {
    DBBUF* buffer = DBBUF_New(this, 1, HDB_PATH_FILE, 258);
    std::memset(buffer->data, 0, 258);
    std::uint8_t* id = buffer->data + 2;
    std::memcpy(id, HDB_IDENTITY_MARKER, sizeof HDB_IDENTITY_MARKER);
    qv::put_le16(id + 14, DB_PackVersion(this, identityVersion));
    buffer->length = 40;
    ERRREC* chain = DBBUF_Write(buffer);
    if (!chain) {
      DBKEY* key = DBKEY_New(this, HDB_KEY_HEADER, 2, true, false);
      qv::put_le16(key->data, HDB_HEADER_IDENTITY);
      key->position = buffer->position;
      chain = DBKEY_Add(key);
      DBKEY_Free(key);
    }
    DBBUF_Free(buffer);
    return chain;
  }
};

inline std::uint32_t make_older_history(const std::string& dir, const char* version) {
  std::filesystem::create_directories(dir);
  auto* old = new OlderHistory;
  old->identityVersion = version;
  if (!DB_Construct(old, path_of(dir), "4.0a", -1, ".KVB", "File History Database", "TMPHD")) {
    delete old;
    return 1;
  }
  DbPtr db(old);
  ERRREC* chain = DB_Create(old);
  if (!chain) chain = DB_Unlock(old);
  return first_code(chain);
}

// The number of file paths of the database, when it verifies under the
// name; -1 otherwise.
inline long count_paths(const std::string& dir, const std::string& name) {
  DbPtr db(HDB_New(path_of(dir), name.c_str(), "4.0a", -1, ".KVB"));
  if (ERRREC* err = db->Verify()) {
    EH_Delete(err);
    return -1;
  }
  if (ERRREC* err = DB_OpenTables(db.get())) {
    EH_Delete(err);
    return -1;
  }
  long n = 0;
  DBKEY* key = DBKEY_New(db.get(), HDB_KEY_PATH, 4, true, false);
  ERRREC* walk = DBKEY_First(key);
  while (!walk) {
    ++n;
    walk = DBKEY_Next(key);
  }
  const bool ended = EH_Contains(walk, DB_ERR_NOT_FOUND);
  EH_Delete(walk);
  DBKEY_Free(key);
  EH_Delete(DB_Close(db.get()));
  return ended ? n : -1;
}

// The bytes of every file of the directory, by name.
inline std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace qv::reshist_testing
