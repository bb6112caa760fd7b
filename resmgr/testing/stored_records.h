// Test support: the protected-resource list as another program reads it
// from the installation's System Control Database (no lock taken): the
// resource records (DBVOLUME) and the target-service records (DBTS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/db_record.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace qv::resmgr_testing {

struct StoredVolume {
  std::int16_t sequence, id;
  std::string name;
  std::uint32_t ts;
  std::string location;
  std::uint8_t active;
  bool operator==(const StoredVolume&) const = default;
};

struct StoredService {
  std::uint32_t id;
  std::string tsa, ts, user;
  std::uint8_t useDefault;
  bool operator==(const StoredService&) const = default;
};

// Runs f on the installation's System Control Database, opened and
// verified; 0 or the code of the failure to open it.
template <typename F>
std::uint32_t with_control_database(const std::string& dir, F f) {
  CDB* db = CDB_New(qv::testing::dir_path(dir), "4.0a", -1, ".KVB");
  ERRREC* err = db->Verify();
  if (!err) err = db->OpenTables();
  if (!err) f(db);
  const std::uint32_t code = EH_Consume(err);
  EH_Delete(DB_Close(db));
  DB_Free(db);
  return code;
}

namespace stored_detail {
// Visits every record of the object in key order; 0 at the end of the
// records, else the code that ended the walk.
template <typename R, typename F>
std::uint32_t visit(R* r, F f) {
  ERRREC* e = nullptr;
  for (e = DBREC_Search(r, DBKEY_First, DBKEY_Next); !e;
       e = DBREC_Search(r, DBKEY_Next, DBKEY_Next))
    f(r->current->data);
  const bool end = EH_Contains(e, DB_ERR_NOT_FOUND);
  const std::uint32_t code = EH_Consume(e);
  return end ? 0 : code;
}
}  // namespace stored_detail

// The resource records in identifier order; 0 or the code of the failure.
inline std::uint32_t read_volumes(const std::string& dir, std::vector<StoredVolume>* out) {
  out->clear();
  std::uint32_t walked = 0;
  const std::uint32_t opened = with_control_database(dir, [&](CDB* db) {
    qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    walked = stored_detail::visit(r.get(), [&](const std::uint8_t* v) {
      out->push_back({static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kSequence)),
                      static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kId)),
                      qv::record_text(v, dbvolume::kResourceName, dbvolume::kResourceNameSize),
                      qv::get_le32(v + dbvolume::kTsId),
                      qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize),
                      v[dbvolume::kIsActive]});
    });
  });
  return opened ? opened : walked;
}

// The target-service records in identifier order; 0 or the code of the
// failure.
inline std::uint32_t read_services(const std::string& dir, std::vector<StoredService>* out) {
  out->clear();
  std::uint32_t walked = 0;
  const std::uint32_t opened = with_control_database(dir, [&](CDB* db) {
    qv::RecordPtr<DBTS> r(DBTS_New(db, CDB_KEY_TS_ID));
    walked = stored_detail::visit(r.get(), [&](const std::uint8_t* t) {
      out->push_back({qv::get_le32(t + dbts::kId),
                      qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize),
                      qv::record_text(t, dbts::kTsName, dbts::kTsNameSize),
                      qv::record_text(t, dbts::kUser, dbts::kUserSize), t[dbts::kUseDefault]});
    });
  });
  return opened ? opened : walked;
}

}  // namespace qv::resmgr_testing
