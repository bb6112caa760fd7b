/*
 * Looks up two catalog entries through a catalog that is opened just for them and closed again.
 * Each lookup turns a missing catalog or an error into "off", so callers get plain flags and no
 * error chain.
 */
#include "console/catalog_switches.h"

#include <strings.h>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "services/message_catalog.h"

namespace qv::console {

bool CatalogHsmEnabled(RSC* catalog) {
  if (!catalog) return false;
  char* text = nullptr;
  if (ERRREC* err = RSC_GetText(catalog, &text, RSC_TYPE_TEXT, 0x800A2)) {
    EH_Delete(err);
    return false;
  }
  const bool on = text && strcasecmp(text, "TRUE") == 0;
  MEM_Free(text);
  return on;
}

bool CatalogFirstEdition(RSC* catalog) {
  if (!catalog) return false;
  char* text = nullptr;
  // The text is fetched only to learn whether the lookup succeeds; its content is not examined.
  if (ERRREC* err = RSC_GetText(catalog, &text, 9, 0x80003)) {
    EH_Delete(err);
    return false;
  }
  MEM_Free(text);
  return true;
}

CatalogSwitches ReadCatalogSwitches(const char* program_directory) {
  CatalogSwitches out;
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, program_directory);
  RSC* catalog = RSC_New(dir, "4.0a");
  if (!catalog) return out;
  // A failed open leaves both switches off.
  if (ERRREC* err = RSC_Open(catalog)) {
    EH_Delete(err);
  } else {
    out.hsm = CatalogHsmEnabled(catalog);
    out.firstEdition = CatalogFirstEdition(catalog);
    EH_Delete(RSC_Close(catalog));
  }
  RSC_Delete(catalog);
  return out;
}

}  // namespace qv::console
