// Test, benchmark and demo support: an installation whose System Control
// Database lists protected resources (DBVOLUME) of target services (DBTS),
// with its message catalog, the settings record and the process's account
// listed as an administrator, registered in an installation database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"

namespace qv::resmgr_testing {

struct Agent {
  std::uint32_t id;
  std::string tsa;  // agent (TSA) name
  std::string ts;   // target-service name
};

struct Resource {
  std::int16_t sequence;
  std::int16_t id;
  std::string name;
  std::uint32_t ts_id;  // 0: not translated yet
  bool volume = true;
  bool active = true;  // included in automatic operations
  std::string hdb_location = {};
};

struct Contents {
  std::vector<Agent> agents;
  std::vector<Resource> resources;
  std::string central;  // the DBCENTRAL text; empty: no record
  bool distribute = false;
  std::uint8_t user_type = 1;  // the process's account: 1 Admin, 2 an operator
  bool hsm = false;            // the migration settings record (DBHSM) of the active library
};

// Agents of every kind the tree tells apart, as agent names a network
// shows them (machine name, a dot, the kind of agent).
inline std::vector<Agent> agents_of_every_kind(std::size_t count) {
  static const char* const kinds[] = {
      "NetWare File System",      "Workstation Agent", "DATABASE Agent",         "NFS Agent",
      "Directory Services Agent", "Windows NT Server", "Windows NT File System", "Tape Service",
  };
  std::vector<Agent> agents;
  for (std::size_t i = 0; i < count; ++i) {
    char machine[32];
    std::snprintf(machine, sizeof machine, "HOST%03zu", i / 3);
    Agent a;
    a.id = static_cast<std::uint32_t>(i + 1);
    a.tsa = std::string(machine) + "." + kinds[i % std::size(kinds)];
    char ts[48];
    std::snprintf(ts, sizeof ts, "%s-TS%zu", machine, i % 3);
    a.ts = ts;
    agents.push_back(a);
  }
  return agents;
}

// n resources spread over the agents, every seventh not a volume, every
// eleventh left out of automatic operations, names in mixed case.
inline std::vector<Resource> many_resources(std::size_t n, const std::vector<Agent>& agents) {
  std::vector<Resource> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Resource r;
    r.sequence = static_cast<std::int16_t>(i + 1);
    r.id = static_cast<std::int16_t>(i + 1);
    char name[31];
    std::snprintf(name, sizeof name, "%s%05zu", i % 2 ? "vol" : "VOL", (i * 7919) % 100000);
    r.name = name;
    r.ts_id = agents.empty() ? 0 : agents[i % agents.size()].id;
    r.volume = i % 7 != 0;
    r.active = i % 11 != 0;
    out.push_back(r);
  }
  return out;
}

// Writes the target-service records of the agents and the resource records
// into an open database that the caller holds locked; 0 or the code of the
// first failure.
inline std::uint32_t write_resources(DATABASE* db, const std::vector<Agent>& agents,
                                     const std::vector<Resource>& resources) {
  std::uint32_t code = 0;
  for (const Agent& a : agents) {
    if (code) break;
    DBTS* ts = DBTS_New(db, CDB_KEY_TS_ID);
    std::uint8_t* t = ts->current->data;
    std::memset(t, 0, dbts::kSize);
    ts->current->length = dbts::kSize;
    qv::put_le32(t + dbts::kId, a.id);
    qv::put_record_text(t, dbts::kTsaName, dbts::kTsaNameSize, a.tsa.c_str());
    qv::put_record_text(t, dbts::kTsName, dbts::kTsNameSize, a.ts.c_str());
    t[dbts::kUseDefault] = 1;
    code = EH_Consume(DBREC_Write(ts));
    DBREC_Free(ts);
  }
  for (const Resource& r : resources) {
    if (code) break;
    DBVOLUME* v = DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE);
    std::uint8_t* d = v->current->data;
    std::memset(d, 0, dbvolume::kSize);
    v->current->length = dbvolume::kSize;
    qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(r.sequence));
    qv::put_le16(d + dbvolume::kId, static_cast<std::uint16_t>(r.id));
    qv::put_record_text(d, dbvolume::kResourceName, dbvolume::kResourceNameSize, r.name.c_str());
    qv::put_record_text(d, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize,
                        r.hdb_location.c_str());
    qv::put_le32(d + dbvolume::kTsId, r.ts_id);
    d[dbvolume::kIsVolume] = r.volume ? 1 : 0;
    d[dbvolume::kIsActive] = r.active ? 1 : 0;
    code = EH_Consume(DBREC_Write(v));
    DBREC_Free(v);
  }
  return code;
}

// 0 or the code of the first failure. Records go in under one lock.
inline std::uint32_t write_contents(const std::string& dir, const Contents& contents) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  std::uint32_t code = EH_Consume(CDB_Open(db));
  if (!code) code = EH_Consume(DB_OpenTables(db));
  if (!code) code = EH_Consume(DB_Lock(db));
  if (code) {
    EH_Delete(DB_Close(db));
    DB_Free(db);
    return code;
  }
  CDB* old = CDB_GetCurrent();
  CDB_SetCurrent(db);
  {
    // The settings record, unless the installation has one.
    DBSYSTEM* system = DBSYSTEM_New(db, CDB_KEY_TYPED);
    const bool present = EH_Consume(DBREC_Search(system, DBKEY_Find, DBKEY_Next)) == 0;
    if (!present) {
      std::memset(system->current->data, 0, dbsystem::kSize);
      system->current->length = dbsystem::kSize;
      system->current->data[dbsystem::kDistributeHdbs] = contents.distribute ? 1 : 0;
      code = EH_Consume(DBREC_Write(system));
    }
    DBREC_Free(system);
  }
  if (!code) {
    DBNOTIFY* notify = DBNOTIFY_New(db, CDB_KEY_TYPED);
    std::memset(notify->current->data, 0, dbnotify::kSize);
    notify->current->length = dbnotify::kSize;
    std::snprintf(reinterpret_cast<char*>(notify->current->data), 257, "%s",
                  qv::process_user_name().c_str());
    qv::put_le16(notify->current->data + dbnotify::kKeyValue, 111);
    notify->current->data[dbnotify::kUserType] = contents.user_type;
    code = EH_Consume(DBREC_Write(notify));
    DBREC_Free(notify);
  }
  if (!code && !contents.central.empty()) {
    DBCENTRAL* central = DBCENTRAL_New(db, CDB_KEY_TYPED);
    std::memset(central->current->data, 0, dbcentral::kSize);
    central->current->length = dbcentral::kSize;
    qv::put_record_text(central->current->data, dbcentral::kVolume, dbcentral::kSize,
                        contents.central.c_str());
    code = EH_Consume(DBREC_Write(central));
    DBREC_Free(central);
  }
  if (!code && contents.hsm) {
    // Named after the active media library, as every installation-wide
    // record of key 16; marks 70/90, the resources monitored.
    DBHSM* hsm = DBHSM_New(db, CDB_KEY_LIBRARY);
    std::uint8_t* h = hsm->current->data;
    std::memset(h, 0, dbhsm::kSize);
    hsm->current->length = dbhsm::kSize;
    qv::put_record_text(h, dbhsm::kName, CDB_LIBRARY_NAME_SIZE, db->currentMediaLibrary);
    h[dbhsm::kLowWater] = 70;
    h[dbhsm::kHighWater] = 90;
    h[dbhsm::kMonitoring] = 1;
    code = EH_Consume(DBREC_Write(hsm));
    DBREC_Free(hsm);
  }
  if (!code) code = write_resources(db, contents.agents, contents.resources);
  CDB_SetCurrent(old);
  const std::uint32_t unlocked = EH_Consume(DB_Unlock(db));
  if (!code) code = unlocked;
  EH_Delete(DB_Close(db));
  DB_Free(db);
  return code;
}

// The installation directory with its job queue (named by description),
// its catalog copied from catalog_dir and the contents written.
inline std::uint32_t make_resource_installation(const std::string& dir,
                                                const std::string& catalog_dir,
                                                const Contents& contents, const char* description) {
  std::uint32_t code = qv::testing::make_installation(dir, true, description);
  if (code) return code;
  std::error_code ec;
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
    std::filesystem::copy_file(catalog_dir + "/" + name, dir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 1;
  }
  return write_contents(dir, contents);
}

// Registers the installation in the installation database of a program
// directory (created there when missing); 0 or the first failure's code.
inline std::uint32_t register_installation(const std::string& program_dir, const std::string& dir,
                                           const char* name, std::uint32_t* index) {
  return qv::testing::enter_installation(program_dir, dir, name, index);
}

}  // namespace qv::resmgr_testing
