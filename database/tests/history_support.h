// Test support for the file history and installation databases.
#pragma once

#include "database/db_key.h"
#include "foundation/error_record.h"

namespace qv::testing {

// The number of entries of an index (unique, stored even when all zero).
inline int count_keys(DATABASE* db, int key_number, int key_length) {
  DBKEY* key = DBKEY_New(db, key_number, key_length, true, false);
  int n = 0;
  ERRREC* chain = DBKEY_First(key);
  while (!chain) {
    ++n;
    chain = DBKEY_Next(key);
  }
  EH_Delete(chain);
  DBKEY_Free(key);
  return n;
}

}  // namespace qv::testing
