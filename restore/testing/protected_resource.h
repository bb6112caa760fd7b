// Test and demo support: a protected resource of an installation with the
// stored login of its target service, as the console leaves them in the
// System Control Database (DBTS with the sealed password, DBVOLUME naming
// the resource and the target service).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "restore/testing/catalog_records.h"

namespace qv::restore_testing {

// 0, or the code of the first failure.
inline std::uint32_t add_protected_resource(const std::string& installation, const char* tsa_name,
                                            const char* target_service, const char* resource,
                                            const char* user, const char* secret,
                                            const char* hdb_location = nullptr) {
  return catalog_detail::change_database(installation, [&](CDB* db) {
    CDB* old = CDB_GetCurrent();
    CDB_SetCurrent(db);
    std::uint32_t code = 0;
    {
      DBTS* ts = DBTS_New(db, CDB_KEY_TS_ID);
      std::uint8_t* t = ts->current->data;
      std::memset(t, 0, dbts::kSize);
      qv::put_le32(t + dbts::kId, 1);
      std::strncpy(reinterpret_cast<char*>(t + dbts::kTsaName), tsa_name, dbts::kTsaNameSize - 1);
      std::strncpy(reinterpret_cast<char*>(t + dbts::kTsName), target_service,
                   dbts::kTsNameSize - 1);
      std::strncpy(reinterpret_cast<char*>(t + dbts::kUser), user, dbts::kUserSize - 1);
      code = EH_Consume(DBTS_SetPassword(ts, secret));
      if (!code) code = EH_Consume(DBREC_Write(ts));
      DBREC_Free(ts);
    }
    if (!code) {
      DBVOLUME* v = DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE);
      std::uint8_t* r = v->current->data;
      std::memset(r, 0, dbvolume::kSize);
      qv::put_le16(r + dbvolume::kSequence, 1);
      qv::put_le16(r + dbvolume::kId, 1);
      std::strncpy(reinterpret_cast<char*>(r + dbvolume::kResourceName), resource,
                   dbvolume::kResourceNameSize - 1);
      qv::put_le32(r + dbvolume::kTsId, 1);
      r[dbvolume::kIsVolume] = 1;
      // Its files are named as the file agent names them (NFS, 2), as a
      // backup records it: a job's parameters that name the resource are
      // read in that name space.
      qv::put_le32(r + dbvolume::kNameSpace, 2);
      if (hdb_location)
        std::strncpy(reinterpret_cast<char*>(r + dbvolume::kHdbLocation), hdb_location,
                     dbvolume::kHdbLocationSize - 1);
      r[dbvolume::kIsActive] = 1;
      code = EH_Consume(DBREC_Write(v));
      DBREC_Free(v);
    }
    CDB_SetCurrent(old);
    return code;
  });
}

}  // namespace qv::restore_testing
