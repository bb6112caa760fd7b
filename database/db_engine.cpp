/*
 * Holds the process-wide pointer to the engine table in use, which starts at the real engine and
 * can be swapped and put back.
 */
#include "database/db_engine.h"

#include "database/isam/isam.h"

namespace qv {
namespace {

// The entries are matched by position: keep the order of the DbEngine fields, since swapped
// neighbours of one type would still compile.
constexpr DbEngine kReal = {
    CT_FindKey,       CT_FindKeyGE,     CT_FindKeyGT,    CT_FindKeyLE,      CT_FindKeyLT,
    CT_AddKey,        CT_DeleteKey,     CT_DeleteKeyAt,  CT_NewRecord,      CT_FreeRecord,
    CT_ReadRecord,    CT_WriteRecord,   CT_NewVarRecord, CT_WriteVarRecord, CT_VarRecordLength,
    CT_ReadVarRecord, CT_FreeVarRecord, CT_LockRecord,   CT_GetHeader,      CT_FileIO,
};

const DbEngine* g_engine = &kReal;

}  // namespace

const DbEngine& db_engine() { return *g_engine; }
const DbEngine& db_real_engine() { return kReal; }

const DbEngine* db_set_engine(const DbEngine* engine) {
  const DbEngine* old = g_engine;
  g_engine = engine ? engine : &kReal;
  return old;
}

}  // namespace qv
