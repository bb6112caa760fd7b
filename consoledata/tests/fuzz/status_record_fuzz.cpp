// Fuzz target over the status database's record reader: the input is the
// bytes of one stored link (any length up to the record's room), read into
// a buffer that first held a whole record with names, as the console reads
// the links of a chain. A record that does not fit its bytes is reported,
// and nothing outside its bytes or the earlier record's stands in its
// fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consoledata/status_database.h"
#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/testing/fuzz_seeds.h"
#include "services/error_manager.h"

namespace {

PATH* dir_path(const std::string& directory) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, directory.c_str());
  return path;
}

struct Environment {
  std::string dir;
  EHMGR* manager = nullptr;
  Environment() {
    const char* t = std::getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/status_record_fuzz.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    setenv("QUORVANDEL_HOME", dir.c_str(), 1);
    if (CT_Init(3, 132, 4) != 0) std::abort();
    std::filesystem::create_directories(dir + "/inst");
    manager = EHMGR_New(dir_path(dir + "/debug"), nullptr, nullptr);
    manager->printEnabled = 0;
    PATH* path = dir_path(dir + "/inst");
    if (EH_Consume(EHMGR_OpenStatusDatabase(manager, path)) != 0) std::abort();
    PATH_Delete(path);
    // One whole record whose fields a short one must not inherit.
    ERRREC* e = EH_New(0x170001, EH_NewExtraData("\x01\x02", 2), "%d%s", 7, "seven");
    EHMGR_ReportAndFree(manager, e);
  }
  ~Environment() {
    EHMGR_CloseStatusDatabase(manager);
    EHMGR_Delete(manager);
    CT_Free();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Environment& env() {
  static Environment e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment& e = env();
  auto* db = static_cast<STATUSDB*>(e.manager->database);
  if (EH_Consume(db->OpenTables()) != 0) std::abort();
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  EH_Delete(DBREC_Search(r, DBKEY_First, nullptr));
  const std::size_t n = std::min<std::size_t>(size, r->current->capacity);
  if (n) std::memcpy(r->current->data, data, n);
  r->current->length = static_cast<std::uint16_t>(n);
  ERRREC* back = nullptr;
  EH_Delete(STATUSDB_ReadRecord(db, r, &back));
  EH_Delete(back);
  DBREC_Free(r);
  EH_Delete(db->Close());
  return 0;
}

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  Environment& e = env();
  auto* db = static_cast<STATUSDB*>(e.manager->database);
  std::vector<std::vector<std::uint8_t>> seeds;
  if (EH_Consume(db->OpenTables()) != 0) return seeds;
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  if (ERRREC* found = DBREC_Search(r, DBKEY_First, nullptr)) {
    EH_Delete(found);
  } else {
    seeds.emplace_back(r->current->data, r->current->data + r->current->length);
    seeds.emplace_back(r->current->data, r->current->data + 40);
  }
  DBREC_Free(r);
  EH_Delete(db->Close());
  return seeds;
}
