// kestrin: tape drive pools (contract in tape_pool.h).
#include "scsi/tape_pool.h"

namespace {

struct Place {
  int target;
  int lun;
  const SHA* adapter;
};

int located_at(void* element, void* data) {
  const auto* place = static_cast<const Place*>(data);
  return SDEV_IsLocatedAt(static_cast<const TDRV*>(element), place->target, place->lun,
                          place->adapter);
}

void delete_drive(void* element) { TDRV_Delete(static_cast<TDRV*>(element)); }

void add_found(void* user, const SUPPORTED_DEVICE* row, SHA* adapter, int target, int lun,
               const std::uint8_t* inquiry) {
  auto* pool = static_cast<TDP*>(user);
  const int type = inquiry[0] & 0x1F;
  Place place{target, lun, adapter};
  std::uint32_t index = 0;
  void* found = nullptr;
  if (CL_FindIfWithData(pool, located_at, &place, &index, &found) == 1) return;
  if (type != 1 || !row->constructor) return;
  SDEV* device = row->constructor(target, lun, adapter);
  if (!device) return;
  auto* drive = dynamic_cast<TDRV*>(device);
  if (!drive) {
    // A tape table row that builds something other than a tape drive.
    SDEV_Delete(device);
    return;
  }
  // The pool does not report a failed append; the drive then goes again.
  if (ERRREC* error = CL_Append(pool, drive)) {
    EH_Delete(error);
    TDRV_Delete(drive);
  }
}

}  // namespace

TDP* TDP_New() {
  TDP* pool = new TDP();
  CL_InitPtr(pool, CL_NO_LIMIT, 2);
  return pool;
}

std::uint32_t TDP_AddAll(TDP* pool, const SUPPORTED_DEVICE* table, SHA* adapter) {
  return SHA_ScanForDevices(adapter, table, add_found, pool, 0);
}

void TDP_Delete(TDP* pool) {
  if (!pool) return;
  CL_ForEach(pool, delete_drive);
  pool->Release();
  delete pool;
}
