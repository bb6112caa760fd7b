/*
 * Looks up the first chain by the link key, deletes it and searches again, until a chain is young
 * enough, none is left or a call fails.
 */
#include "jobproc/status_purge.h"

#include "consoledata/status_database.h"
#include "database/db_key.h"
#include "foundation/clock.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

ERRREC* VQ_PurgeStatusDatabase(EHMGR* manager) {
  auto* db = dynamic_cast<STATUSDB*>(manager->database);
  if (!db) return nullptr;
  const std::uint64_t now = qv::clock().wall_ms() / 1000;
  const std::uint64_t age = std::uint64_t{manager->statusAgeLimit} * 86400;
  // An age limit that reaches back past the epoch gives cutoff 0; no unsigned time is below 0, so
  // nothing is deleted.
  const std::uint64_t cutoff = now > age ? now - age : 0;
  if (ERRREC* err = STATUSDB_Lock(db)) return err;
  qv::RecordPtr<DBSTATUS> oldest(DBSTATUS_New(db, STATUSDB_KEY_LINK));
  ERRREC* chain = DBREC_Search(oldest.get(), DBKEY_First, nullptr);
  while (!chain && qv::get_le32(oldest->current->data + dbstatus::kChainTime) < cutoff) {
    chain = STATUSDB_DeleteChain(oldest.get());
    if (!chain) chain = DBREC_Search(oldest.get(), DBKEY_First, nullptr);
  }
  // Running out of chains is a normal end, not an error for the caller.
  if (chain && EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    chain = nullptr;
  }
  EH_Append(&chain, STATUSDB_Unlock(db));
  return chain;
}
