// The two message-catalog entries that switch the console's features: the
// HSM features are on when entry 0x800A2 (class 1) reads "TRUE" in any
// letter case; the first edition is chosen when the catalog holds the
// edition entry (kind 9, id 0x80003), the second when it does not or the
// catalog cannot be read.
#pragma once

struct RSC;

namespace qv::console {

bool CatalogHsmEnabled(RSC* catalog);
bool CatalogFirstEdition(RSC* catalog);

struct CatalogSwitches {
  bool hsm = false;
  bool firstEdition = false;
};
// Opens the catalog of a program directory for the two lookups only (the
// framework opens its own catalog later); both off when it cannot be read.
CatalogSwitches ReadCatalogSwitches(const char* program_directory);

}  // namespace qv::console
