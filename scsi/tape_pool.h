// kestrin: tape drive pools.
//
// TDP is a pool of tape drive objects: a pointer collection (CL, created
// without a limit and with an expected count of 2) filled by scanning an
// adapter for the sequential-access devices of a device table. The pool owns
// its drives; the adapter given to TDP_AddAll must outlive them.
//
// Threads: no lock; one user at a time.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstdint>

#include "foundation/collection.h"
#include "scsi/host_adapter.h"
#include "scsi/tape_drive.h"

using TDP = CL;

QV_KESTRIN_API TDP* TDP_New();
// Scans the adapter (highest LUN 0) and adds a drive for every sequential
// device that matches a row and is not in the pool yet. 0 when at least one
// row matched, else SHA-4.
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDP_AddAll(TDP* pool, const SUPPORTED_DEVICE* table,
                                                      SHA* adapter);
QV_KESTRIN_API void TDP_Delete(TDP* pool);
