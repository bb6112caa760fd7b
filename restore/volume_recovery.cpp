#include "restore/volume_recovery.h"

#include <cstring>

#include "database/db_record.h"
#include "database/system_control.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "restore/catalog_recovery.h"
#include "restore/directory_restore.h"
#include "restore/recovery_planner.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"

ERRREC* RestoreOp_ReadVolume(const RESNAME* resource, std::uint8_t* record) {
  CDB* db = CDB_GetCurrent();
  if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(resource, text);
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  if (ERRREC* e = DBVOLUME_FindByResource(volume.get(), resource)) {
    if (e->code != DB_ERR_NOT_FOUND) return e;
    EH_Delete(e);
    return EH_New(HDBLIST_ERR_NO_VOLUME, nullptr, "%s", text);
  }
  std::memcpy(record, volume->current->data, dbvolume::kSize);
  return nullptr;
}

ERRREC* RestoreOp_NewVolumeRecovery(JOBPARM_RESTORE* set, std::uint16_t code,
                                    std::unique_ptr<RestoreOperation>* out) {
  out->reset();
  std::unique_ptr<RestoreOperation> op;
  switch (code) {
    case RESTORE_OP_RRA:
    case RESTORE_OP_RRD:
    case RESTORE_OP_RRF:
      op = std::make_unique<RecoveryPlanner>();
      break;
    case RESTORE_OP_RD:
      op = std::make_unique<DirectoryRestore>();
      break;
    case RESTORE_OP_RH:
      op = std::make_unique<HistoryRestore>();
      break;
    case RESTORE_OP_RC:
      op = std::make_unique<CatalogRecovery>();
      break;
    default:
      return EH_New(VQRS_ERR_NO_OPERATION, nullptr, nullptr);
  }
  const std::int32_t forced = op->overwriteMode;
  if (ERRREC* e = RestoreOp_FillFromSet(set, code, op.get())) return e;
  // Data sets are found on the medium itself, not through a file history.
  op->useHistory = 0;
  if (code == RESTORE_OP_RH || code == RESTORE_OP_RC) op->overwriteMode = forced;
  if (code == RESTORE_OP_RRA || code == RESTORE_OP_RRD || code == RESTORE_OP_RRF) {
    // The plans read no medium and write no target themselves.
    PATH_Delete(op->restorePath);
    op->restorePath = nullptr;
  }
  *out = std::move(op);
  return nullptr;
}
