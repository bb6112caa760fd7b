// Small steps of the restore's own databases over the database layer: a
// lookup whose "not found" is an answer, not an error, and the key step to
// the first key at or above a value.
//
// Threads: as the database layer.
#pragma once

#include "database/db_key.h"
#include "foundation/error_record.h"

// A lookup's chain as an answer: *found, or the failure when it is another.
[[nodiscard]] inline ERRREC* RestoreDb_Probe(ERRREC* e, bool* found) {
  *found = e == nullptr;
  if (e && EH_Contains(e, DB_ERR_NOT_FOUND)) {
    EH_Delete(e);
    return nullptr;
  }
  return e;
}

// The first key at or above the key's value (a DBKEY_STEP).
[[nodiscard]] inline ERRREC* RestoreDb_AtOrAbove(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyGE, qv::db_engine().findKeyGT);
}
