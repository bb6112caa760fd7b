// What the file history database takes from the services: the message
// catalog's name-space entries (the case rule of a resource's names) and
// the catalog's texts (the classification patterns of file history
// creation). The database layer sits below the catalog and reaches both
// through hooks; this installs them.
//
// The catalog installs them itself whenever a catalog becomes current
// (RSC_SetCurrent), so every program that has a catalog has them. The
// current installation's System Control Database needs no installing: the
// file history code reaches the process's current one (CDB_GetCurrent).
//
// Threads: call at start-up or from the catalog's thread.
#pragma once

#include <cstdint>

struct ERRREC;
struct RSC;

namespace qv {

void hdb_install_services();

// The case flag of a name space (the selection word of its catalog entry)
// from the given catalog, or the current one when null.
[[nodiscard]] ERRREC* hdb_catalog_name_space(RSC* catalog, std::int32_t id,
                                             std::int32_t* case_flag);

}  // namespace qv
