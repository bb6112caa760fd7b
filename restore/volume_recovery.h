// The restore operations that recover a whole volume or the installation:
// the directory restore (RD), the history restore (RH), the catalog
// recovery (RC) and the recovery plans (RRA, RRD, RRF). This header holds
// their factory and what they share: the protected resource's record
// (DBVOLUME) of the installation's System Control Database.
//
// Threads: the job's main thread.
#pragma once

#include <cstddef>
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
// The parameter reader's volume lookup (CMD_SetVolumeLookup): the name
// space the resource's DBVOLUME record keeps; *found 0 for a resource that
// is not protected (or without a current System Control Database).
[[nodiscard]] ERRREC* RestoreOp_VolumeNameSpace(const RESNAME* resource, std::int32_t* name_space,
                                                int* found);

// The media list of RD and RH: the one mount request of the medium whose id
// the source's volume record keeps at the offset (dbvolume::kLastDirAvid,
// the medium of its last data set; dbvolume::kLastHdbAvid, of its newest
// history data set). none "%s" (the resource) when the record names no
// medium; failed "%s" appended to every failure.
[[nodiscard]] ERRREC* RestoreOp_VolumeMediaList(RestoreOperation* op, std::size_t offset,
                                                std::uint32_t none, std::uint32_t failed);

// Through the volume's session records: *known when the data set (the
// number behind the first two characters of its text) is a session of the
// source's volume on the medium being read (its record found by the name
// of its label); the session's name space in *name_space.
[[nodiscard]] ERRREC* RestoreOp_KnownSession(RestoreOperation* op, const RestoreDataSet* data_set,
                                             bool* known, std::int32_t* name_space);

// The operation object of RC, RH, RD, RRA, RRD and RRF, filled from the set;
// VQRS-0x26 for any other code.
[[nodiscard]] ERRREC* RestoreOp_NewVolumeRecovery(JOBPARM_RESTORE* set, std::uint16_t code,
                                                  std::unique_ptr<RestoreOperation>* out);
