// A protected resource's file history database, as the document makes and
// moves it (members of ZQResDoc, resmgr/res_doc.h; the files themselves are
// handled by resmgr/history_store.h):
//
//   - CreateHistoryDatabase(record, 1, location): a new resource's database
//     in the location's volume, below the installation directory's path, in
//     "DB" and the resource's identifier. A database already at the older
//     place (the installation directory's path on the resource itself) or
//     at that directory is offered to the operator: keep it for this
//     resource (Yes: translate), replace it with a new one (No) or skip the
//     resource (Cancel: 0x170006, never shown).
//   - CreateHistoryDatabase(record, 0, location): the database moved to
//     another volume. The copy is written whole and checked, the record is
//     written naming it, and only then does the old database go; a database
//     already at the new place is offered as above.
//   - TranslateHistoryDatabase: a database of this version made under
//     another resource name takes this resource's name (through a checked
//     copy); one of another version is refused with 0x17002E and left as it
//     is.
//
// A location whose volume is neither the resource's own nor the
// installation's history volume is refused (RESMGR_ERR_HISTORY_LOCATION).
//
// Threads: the program's user-interface thread.
#pragma once

#include <cstdint>

// A usable history database is already there ("%s": the resource).
inline constexpr std::uint32_t VQ_ERR_HISTORY_EXISTS = 0x17002D;
// The database there is of another version ("%s%s": the version this
// program uses, the stored one).
inline constexpr std::uint32_t VQ_ERR_HISTORY_VERSION = 0x17002E;
// Our own: a history location outside the resource's volume and the
// configured history volume ("%s%s": the location, the resource).
inline constexpr std::uint32_t RESMGR_ERR_HISTORY_LOCATION = 0x6900CE;
