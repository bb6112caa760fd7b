// The purge of old system messages at job start: every chain of the error
// manager's Status Database older than the manager's age limit (days) is
// deleted, oldest first, under the database's lock.
#pragma once

#include "foundation/error_record.h"

struct EHMGR;

// Without a Status Database in the manager: nothing, no error.
[[nodiscard]] ERRREC* VQ_PurgeStatusDatabase(EHMGR* manager);
