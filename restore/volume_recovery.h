// The restore operations that recover a whole volume or the installation:
// the directory restore (RD), the history restore (RH), the catalog
// recovery (RC) and the recovery plans (RRA, RRD, RRF). This header holds
// their factory and what they share: the protected resource's record
// (DBVOLUME) of the installation's System Control Database.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "restore/restore_operation.h"

struct JOBPARM_RESTORE;
struct RESNAME;

// The volume record of a resource, read from the current System Control
// Database into record (dbvolume::kSize bytes). HDBLIST_ERR_NO_VOLUME "%s"
// when the installation has none for it; VQ-8 without a database.
[[nodiscard]] ERRREC* RestoreOp_ReadVolume(const RESNAME* resource, std::uint8_t* record);

// The operation object of RC, RH, RD, RRA, RRD and RRF, filled from the set;
// VQRS-0x26 for any other code.
[[nodiscard]] ERRREC* RestoreOp_NewVolumeRecovery(JOBPARM_RESTORE* set, std::uint16_t code,
                                                  std::unique_ptr<RestoreOperation>* out);
