/*
 * Connects the file history code to the message catalog by installing two lookup hooks, one for
 * name-space entries and one for texts.
 */
#include "services/file_history_services.h"

#include "database/file_history.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace qv {

ERRREC* hdb_catalog_name_space(RSC* catalog, std::int32_t id, std::int32_t* case_flag) {
  CMD_NAME_SPACE_ENTRY entry{};
  // On an error *case_flag keeps its old value.
  if (ERRREC* err = CMD_FindNameSpaceEntry(catalog ? catalog : RSC_GetCurrent(), id, &entry)) {
    return err;
  }
  *case_flag = entry.selectionFlag;
  return nullptr;
}

void hdb_install_services() {
  hdb_set_name_space_lookup(hdb_catalog_name_space);
  hdb_set_text_lookup(rsc_text);
}

}  // namespace qv
