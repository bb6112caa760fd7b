// Test support for the database layer.
#pragma once

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "platform/testing/scoped_home.h"

namespace qv::testing {

// The code of the first record of a chain, dropping the chain (0 for none).
inline unsigned consume(ERRREC* chain) { return EH_Consume(chain); }

}  // namespace qv::testing
