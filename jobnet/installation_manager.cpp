/*
 * Registers installations in a database, checks them against the systems they point at, and finds
 * which installation holds a given volume. OpenInstallationDatabase has to come first: until idb_
 * is set, record lookups return null or 0 without any data. Readers open and close the tables
 * around their searches, while writers lock and unlock the database instead. A record becomes a
 * ZQInstallation with default rights and edition, VerifyInstallation fills in the rest, and a heap
 * copy goes into cache_. LoadVolumes then logs in with the system login stored by that check and
 * fills volumes_, which FindVolume searches.
 */
#include "jobnet/installation_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "database/database.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/path.h"
#include "jobnet/app_dialogs.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "jobnet/session_access.h"
#include "jobnet/sms_interface.h"
#include "platform/byte_codec.h"
#include "platform/os/fd_io.h"
#include "platform/os/home.h"
#include "platform/settings/machine_settings.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

using InstPtr = qv::RecordPtr<DBINST>;

// The record works on the index key, so a caller either sets an index and searches with
// DBKEY_Find, or walks the records from DBKEY_First or DBKEY_Last.
InstPtr new_inst(DATABASE* db) {
  InstPtr record(new DBINST);
  DBINST_Init(record.get(), db, IDB_KEY_INDEX);
  return record;
}

// The installation a DBINST record registers (id, location, name, state).
ZQInstallation installation_of(DBINST* record) {
  // Rights, edition and volumes-loaded keep their defaults (2, 1 and 0) here, because the record
  // does not supply them; VerifyInstallation and LoadVolumes set them later.
  ZQInstallation installation(static_cast<int>(DBINST_GetIndex(record)),
                              DBINST_GetLocation(record));
  installation.SetName(DBINST_GetFileName(record));
  installation.SetState(DBINST_GetState(record));
  return installation;
}

// Connects a login; when that fails and asking is allowed, once more with
// what the operator gives.
ERRREC* connect_or_ask(ZQResourceLogin* login, int ask) {
  // At most two attempts are made. If AskLogin returns 0, the first failure is what the caller
  // gets; otherwise that chain is deleted and the second attempt alone decides the result.
  ERRREC* chain = login->Connect();
  if (chain && ask && login->AskLogin(1) != 0) {
    EH_Delete(chain);
    chain = login->Connect();
  }
  return chain;
}

// A null chain means success, not the end, so it gives false.
bool is_end(const ERRREC* chain) { return chain && EH_Contains(chain, DB_ERR_NOT_FOUND); }

// Drops a chain that only says the records ended.
ERRREC* drop_end(ERRREC* chain) {
  // Call this before the result of a close or unlock is appended: it deletes the whole chain, and
  // a clean-up error already in it would be lost too.
  if (is_end(chain)) {
    EH_Delete(chain);
    return nullptr;
  }
  return chain;
}

std::string current_file() { return qv::os::home_dir() + "/run/current-installation"; }

// Process-wide copy of the selection; g_current means something only while g_have_current is true.
int g_current = 0;
bool g_have_current = false;

// Points the process's current System Control Database at a database for
// the time of one step.
class CurrentControlDatabase {
 public:
  // The previous pointer comes back when the scope ends. Users close that scope before DB_Free, so
  // the current database never points at a freed one.
  explicit CurrentControlDatabase(CDB* db) : previous_(CDB_GetCurrent()) { CDB_SetCurrent(db); }
  ~CurrentControlDatabase() { CDB_SetCurrent(previous_); }

 private:
  CDB* previous_;
};

// The path is cloned, so the location keeps its own. The result can be null, and both callers test
// for that.
CDB* new_control_database(const ZQPath& location) {
  return CDB_New(PATH_Clone(location.GetPath()), "4.0a", -1, ".KVB");
}

// Carries the target collection and the installation through the untyped argument array of
// DBREC_ForEach; LoadVolumes keeps it on its stack for the length of the scan.
struct VolumeScan {
  ZQCollection* cache;
  ZQInstallation* installation;
};

// Turns one DBVOLUME record into a ZQInstallationVolume. args[0] must be the VolumeScan that
// LoadVolumes passes; a filtered record returns null, just as a stored one does.
ERRREC* volume_callback(DBREC* record, void* const* args) {
  auto* scan = static_cast<VolumeScan*>(args[0]);
  const std::uint8_t* r = record->current->data;
  ZQResourceName name;
  DBVOLUME_GetResourceName(record, &name);
  // Rights 0 lets every record through. With rights 1 or 2, a record is left out when its volume
  // flag is 0 or its name contains "NetWare".
  if (scan->installation->GetRights() != 0 &&
      (r[dbvolume::kIsVolume] == 0 || std::strstr(name.GetText(), "NetWare")))
    return nullptr;
  // The collection holds the bare pointer, and the manager's destructor deletes it.
  auto* volume = new ZQInstallationVolume;
  volume->installationId = scan->installation->GetId();
  volume->trackingNameSpace = static_cast<int>(qv::get_le32(r + dbvolume::kNameSpace));
  volume->resourceName = name;
  char* user = nullptr;
  char* password = nullptr;
  ERRREC* err = DBVOLUME_GetTsaLogin(record, &user, &password);
  if (user) qv::copy_field(volume->user, sizeof volume->user, user);
  if (password) volume->password.Set(password);
  // Both strings are released whether or not the login could be read; the volume has taken its own
  // copies by now.
  qv::cdb_free_secret(user, dbts::kUserSize);
  qv::cdb_free_secret(password, PWD_TEXT_SIZE);
  volume->historyLocation.SetText(
      qv::record_text(r, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize).c_str());
  // A volume whose login could not be read is not stored. One that did not get into the collection
  // has no other owner, so it is deleted here.
  if (!err) err = scan->cache->Append(volume);
  if (err) delete volume;
  return err;
}

}  // namespace

// --- The current installation ----------------------------------------------------

int INSTmgr_HaveCurrentInstallation() {
  // The file is read only until a selection is known. After that the value in memory answers, so a
  // change made by another program is not noticed by this process.
  if (g_have_current) return 1;
  std::ifstream in(current_file());
  int id = 0;
  // An absent file, text that is not a number and the id 0 all count as no selection, and the next
  // call tries the file again.
  if (in >> id && id != 0) {
    g_current = id;
    g_have_current = true;
  }
  return g_have_current ? 1 : 0;
}

// Reads the saved selection on first use through INSTmgr_HaveCurrentInstallation, and gives 0 when
// there is none.
int INSTmgr_CurrentInstallation() { return INSTmgr_HaveCurrentInstallation() ? g_current : 0; }

// The selection in memory changes first, so this process uses the new id even when the file cannot
// be written. File errors are not reported to the caller.
void INSTmgr_SetCurrentInstallation(int id) {
  g_current = id;
  g_have_current = true;
  const std::string dir = qv::os::home_dir() + "/run";
  ::mkdir(dir.c_str(), 0700);
  const std::string path = current_file();
  // The text goes to a second name and is renamed over the real file only after a complete write,
  // so a reader sees the old id or the new one and not a half-written file.
  const std::string temp = path + ".new";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, and mode 0600 keeps
  // the file to its user.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::to_string(id) + "\n";
  const bool written = qv::os::write_all(fd, text.data(), text.size()) == 0;
  ::close(fd);
  if (written)
    ::rename(temp.c_str(), path.c_str());
  else
    ::unlink(temp.c_str());
}

// --- ZQInstallation ---------------------------------------------------------------

ZQInstallation::ZQInstallation() = default;

ZQInstallation::ZQInstallation(int id, const char* location) { Set(id, location); }

// A null location changes the id but leaves the path already held.
void ZQInstallation::Set(int id, const char* location) {
  id_ = id;
  if (location) location_.SetText(location);
}

void ZQInstallation::GetLocation(ZQPathBase& path) const {
  PATH_Copy(location_.GetPath(), path.GetPath());
}

// A null name keeps the present one.
void ZQInstallation::SetName(const char* name) {
  if (name) qv::copy_field(name_, sizeof name_, name);
}

void ZQInstallation::SetSystemLogin(const char* user, const char* password) {
  qv::copy_field(systemUser_, sizeof systemUser_, user);
  systemPassword_.Set(password);
}

void ZQInstallation::SetNdsLogin(const char* user, const char* password) {
  qv::copy_field(ndsUser_, sizeof ndsUser_, user);
  ndsPassword_.Set(password);
}

// --- ZQInstallationManager --------------------------------------------------------

ZQInstallationManager::ZQInstallationManager(ZQConnectionTable* table)
    : table_(table), cache_(1024, 16), volumes_(16384, 32) {}

// Both collections hold pointers to heap objects, so each element is taken off the end and deleted
// by its real type before the collections themselves go.
ZQInstallationManager::~ZQInstallationManager() {
  void* element = nullptr;
  while (cache_.GetCount() > 0) {
    EH_Delete(cache_.RemoveLast(&element));
    delete static_cast<ZQInstallation*>(element);
  }
  while (volumes_.GetCount() > 0) {
    EH_Delete(volumes_.RemoveLast(&element));
    delete static_cast<ZQInstallationVolume*>(element);
  }
  if (idb_) DB_Free(idb_);
}

// Succeeds at once when a database is already open, whatever directory is given. Null is also
// returned when IDB_New yields nothing, so GetDatabase() tells whether there is a database to work
// with.
ERRREC* ZQInstallationManager::OpenInstallationDatabase(const ZQPathBase& directory) {
  if (idb_) return nullptr;
  idb_ = IDB_New(PATH_Clone(directory.GetPath()), "4.0a", 0, ".KVB");
  if (!idb_) return nullptr;
  int exists = 0;
  ERRREC* chain = DB_ForAllTables(idb_, DBFILE_Exists, &exists);
  // The tables are created only when the check ran without error and found none; a failed check
  // must not lead to creating over existing files.
  if (!chain && !exists) {
    chain = DB_Create(idb_);
    if (!chain) chain = DB_Unlock(idb_);
  }
  if (!chain) chain = idb_->Verify();
  return chain;
}

// The id is stored before the name is looked up, so a failed lookup still leaves the installation
// selected and only skips XJSM_SetInstallationPath. The name is parsed as a path to get the server
// part that call needs.
void ZQInstallationManager::SetCurrentInstallation(int id) {
  INSTmgr_SetCurrentInstallation(id);
  char name[ZQ_INSTALLATION_NAME_SIZE] = {};
  ERRREC* err = GetInstallationName(id, name);
  if (err) {
    EH_Delete(err);
    return;
  }
  ZQPath path;
  path.SetText(name);
  ZQResourceName resource;
  path.GetResource(resource);
  char server[RESNAME_SERVER_SIZE] = {};
  resource.GetServer(server, sizeof server);
  XJSM_SetInstallationPath(server);
}

// An error becomes a null pointer, so callers must test the result before using it.
ZQInstallation* ZQInstallationManager::CacheAt(std::uint32_t index) {
  void* element = nullptr;
  if (ERRREC* err = cache_.Get(index, &element)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<ZQInstallation*>(element);
}

// The pointer handed out is the cached object itself, not a copy: LoadVolumes uses it to mark the
// cached entry. Pass null for the second argument to ask only whether the id is cached.
int ZQInstallationManager::FindCached(int id, ZQInstallation** installation) {
  for (std::uint32_t i = 0; i < cache_.GetCount(); ++i) {
    ZQInstallation* cached = CacheAt(i);
    if (cached && cached->GetId() == id) {
      if (installation) *installation = cached;
      return 1;
    }
  }
  return 0;
}

// The caller must have opened the tables. The output is assigned only after a successful search,
// and an id with no record comes back as the search's error.
ERRREC* ZQInstallationManager::ReadRecord(int id, ZQInstallation* installation) {
  InstPtr record = new_inst(idb_);
  DBINST_SetIndex(record.get(), static_cast<std::uint32_t>(id));
  if (ERRREC* err = DBREC_Search(record.get(), DBKEY_Find, DBKEY_Next)) return err;
  *installation = installation_of(record.get());
  return nullptr;
}

// Answers from the cache, or else reads the record, verifies it and caches it. With do_not_cache
// set the verification is skipped as well, so rights, edition and logins are then just the
// defaults.
ERRREC* ZQInstallationManager::GetInstallation(int id, ZQInstallation* installation,
                                               int do_not_cache) {
  ZQInstallation* cached = nullptr;
  if (FindCached(id, &cached)) {
    *installation = *cached;
    return nullptr;
  }
  // Without a database this returns null and leaves the caller's object as it was.
  if (!idb_) return nullptr;
  ERRREC* chain = DB_OpenTables(idb_);
  if (!chain) {
    ZQInstallation read;
    chain = ReadRecord(id, &read);
    if (!chain && !do_not_cache) {
      chain = VerifyInstallation(&read, 1);
      // Stores a separate heap copy; the caller receives its own, so changing that one does not
      // alter the cache.
      if (!chain) chain = cache_.Append(new ZQInstallation(read));
    }
    if (!chain) *installation = read;
    // Runs on success and on failure, so the tables do not stay open; a close error joins whatever
    // is already in the chain.
    EH_Append(&chain, DB_Close(idb_));
  }
  return chain;
}

// The buffer must hold ZQ_INSTALLATION_NAME_SIZE characters. No login takes place here. A cached
// entry may give the job queue's description, while an uncached one gives the name in its record,
// so the text for one id can change once it has been verified.
ERRREC* ZQInstallationManager::GetInstallationName(int id, char* buffer) {
  if (!buffer) return nullptr;
  ZQInstallation* cached = nullptr;
  if (FindCached(id, &cached)) {
    qv::copy_field(buffer, ZQ_INSTALLATION_NAME_SIZE, cached->GetName());
    return nullptr;
  }
  if (!idb_) return nullptr;
  ERRREC* chain = DB_OpenTables(idb_);
  if (!chain) {
    ZQInstallation read;
    chain = ReadRecord(id, &read);
    if (!chain) qv::copy_field(buffer, ZQ_INSTALLATION_NAME_SIZE, read.GetName());
    EH_Append(&chain, DB_Close(idb_));
  }
  return chain;
}

// Returns 1 with a copy when the location is cached, or is registered and passes verification.
// Verifying may ask the operator for a login.
int ZQInstallationManager::FindByLocation(const ZQPathBase& location,
                                          ZQInstallation* installation) {
  for (std::uint32_t i = 0; i < cache_.GetCount(); ++i) {
    ZQInstallation* cached = CacheAt(i);
    if (cached && cached->Location() == location) {
      *installation = *cached;
      return 1;
    }
  }
  if (!idb_) return 0;
  ERRREC* chain = DB_OpenTables(idb_);
  int found = 0;
  if (!chain) {
    InstPtr record = new_inst(idb_);
    for (chain = DBREC_Search(record.get(), DBKEY_First, DBKEY_Next); !chain;
         chain = DBREC_Search(record.get(), DBKEY_Next, DBKEY_Next)) {
      ZQPath stored;
      stored.SetText(DBINST_GetLocation(record.get()));
      // Paths are compared as path objects, not as text. The first record that matches settles the
      // search: the loop ends after it even when its verification fails.
      if (stored != location) continue;
      ZQInstallation candidate = installation_of(record.get());
      chain = VerifyInstallation(&candidate, 1);
      if (!chain) chain = cache_.Append(new ZQInstallation(candidate));
      if (!chain) {
        *installation = candidate;
        found = 1;
      }
      break;
    }
    EH_Append(&chain, DB_Close(idb_));
  }
  // The caller learns only found or not found; a database error, a failed login and the plain end
  // of the records all end as 0.
  EH_Delete(chain);
  return found;
}

ERRREC* ZQInstallationManager::ListInstallations(ZQCollection* out, int skip_hidden) {
  if (!idb_) return nullptr;
  // The caller's collection gets a new list with elements the size of ZQ_INSTALLATION_ITEM,
  // replacing what it was attached to.
  out->Attach(CL_New(1024, 16, sizeof(ZQ_INSTALLATION_ITEM)), 1);
  ERRREC* chain = DB_OpenTables(idb_);
  if (chain) return chain;
  InstPtr record = new_inst(idb_);
  for (chain = DBREC_Search(record.get(), DBKEY_First, DBKEY_Next); !chain;
       chain = DBREC_Search(record.get(), DBKEY_Next, DBKEY_Next)) {
    // State 3 marks an installation as hidden; FindInstallationForResource passes over it too.
    if (skip_hidden && DBINST_GetState(record.get()) == 3) continue;
    ZQ_INSTALLATION_ITEM item{};
    item.index = DBINST_GetIndex(record.get());
    qv::copy_field(item.name, sizeof item.name, DBINST_GetFileName(record.get()));
    if ((chain = out->Append(&item))) break;
  }
  // Running out of records is the normal way out of the loop and becomes success. An Append error
  // is of another kind and stays in the chain.
  chain = drop_end(chain);
  EH_Append(&chain, DB_Close(idb_));
  return chain;
}

// Registers a location once: a known location has its record updated and keeps its index, a new
// one gets a new record. The lock is held from the search to the write, so the proposed index
// cannot be taken in between.
ERRREC* ZQInstallationManager::AddInstallation(const ZQPathBase& location, const char* name,
                                               std::uint32_t* index) {
  if (index) *index = 1;
  if (!idb_) return nullptr;
  ERRREC* chain = DB_Lock(idb_);
  if (chain) return chain;
  InstPtr record = new_inst(idb_);
  std::uint32_t proposed = 1;
  chain = DBREC_Search(record.get(), DBKEY_Last, DBKEY_Prev);
  // One above the highest index in use: with a last record of 7 the proposal is 8, and with no
  // records the search ends at once and 1 stands. Gaps lower down are not filled.
  if (!chain) proposed = DBINST_GetIndex(record.get()) + 1;
  chain = drop_end(chain);
  bool matched = false;
  if (!chain) {
    record = new_inst(idb_);
    for (chain = DBREC_Search(record.get(), DBKEY_First, DBKEY_Next); !chain;
         chain = DBREC_Search(record.get(), DBKEY_Next, DBKEY_Next)) {
      ZQPath stored;
      stored.SetText(DBINST_GetLocation(record.get()));
      if (stored != location) continue;
      // Tells the two ways out of the loop apart. After a match the chain holds the result of the
      // write and must be kept; without one it holds the end of the records, which is dropped
      // below.
      matched = true;
      DBINST_SetState(record.get(), 2);
      // A null or empty name leaves the registered name in place.
      if (name && *name) DBINST_SetName(record.get(), name);
      chain = DBREC_Write(record.get());
      if (!chain && index) *index = DBINST_GetIndex(record.get());
      break;
    }
    if (!matched) chain = drop_end(chain);
  }
  if (!chain && !matched) {
    record = new_inst(idb_);
    // Clears the whole buffer first, so that fields not set below are written as zeros.
    std::memset(record->current->data, 0, record->current->capacity);
    DBINST_SetIndex(record.get(), proposed);
    DBINST_SetState(record.get(), 2);
    DBINST_SetName(record.get(), name ? name : "");
    ZQPath copy(location);
    DBINST_SetLocation(record.get(), copy.GetText());
    chain = DBREC_Write(record.get());
    if (!chain && index) *index = proposed;
  }
  EH_Append(&chain, DB_Unlock(idb_));
  return chain;
}

// The record is found by its index before it is deleted, so an unknown index returns the search's
// error. This touches the database only; cache_ and volumes_ stay as they are.
ERRREC* ZQInstallationManager::DeleteInstallation(std::uint32_t index) {
  if (!idb_) return nullptr;
  ERRREC* chain = DB_Lock(idb_);
  if (chain) return chain;
  InstPtr record = new_inst(idb_);
  DBINST_SetIndex(record.get(), index);
  chain = DBREC_Search(record.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) chain = DBREC_Delete(record.get());
  EH_Append(&chain, DB_Unlock(idb_));
  return chain;
}

// Both buffers are emptied before anything can fail, so a database without a rights record gives
// success with two empty strings.
ERRREC* ZQInstallationManager::GetAutoLogin(char* user, char* password) {
  if (!user || !password) return nullptr;
  user[0] = '\0';
  password[0] = '\0';
  if (!idb_) return nullptr;
  ERRREC* chain = DB_OpenTables(idb_);
  if (chain) return chain;
  qv::RecordPtr<DBFILERIGHTS> rights(new DBFILERIGHTS);
  DBFILERIGHTS_Init(rights.get(), idb_, IDB_KEY_RIGHTS);
  chain = DBREC_Search(rights.get(), DBKEY_First, DBKEY_Next);
  if (!chain) chain = DBFILERIGHTS_GetLogin(rights.get(), user, password);
  chain = drop_end(chain);
  EH_Append(&chain, DB_Close(idb_));
  return chain;
}

ERRREC* ZQInstallationManager::SetAutoLogin(const char* user, const char* password) {
  if (!idb_) return nullptr;
  ERRREC* chain = DB_Lock(idb_);
  if (chain) return chain;
  qv::RecordPtr<DBFILERIGHTS> rights(new DBFILERIGHTS);
  DBFILERIGHTS_Init(rights.get(), idb_, IDB_KEY_RIGHTS);
  // Finding no record is not an error here: the same steps then write the first record, or
  // overwrite the one that was found.
  chain = drop_end(DBREC_Search(rights.get(), DBKEY_First, DBKEY_Next));
  if (!chain)
    chain = DBFILERIGHTS_SetLogin(rights.get(), user ? user : "", password ? password : "");
  if (!chain) chain = DBREC_Write(rights.get());
  EH_Append(&chain, DB_Unlock(idb_));
  return chain;
}

int ZQInstallationManager::SelectInstallation() { return WAPP_ChooseInstallation(this); }

// --- Installation operations -------------------------------------------------------

void ZQInstallationManager::LocationMachine(const ZQPath& location, ZQResourceLogin* login) {
  ZQResourceName resource;
  location.GetResource(resource);
  char server[RESNAME_SERVER_SIZE] = {};
  resource.GetServer(server, sizeof server);
  login->SetMachineName(server[0] ? server : qv::settings::local_machine_name().c_str());
}

// Each step runs only while the chain is still null, and there is no early return, so the
// disconnect at the end is reached on every path. Fields are filled in as the steps go, so a
// failure can leave the object partly updated; the callers here therefore verify a local copy and
// discard it on failure.
ERRREC* ZQInstallationManager::VerifyInstallation(ZQInstallation* installation, int ask) {
  ZQResourceLogin login(table_);
  LocationMachine(installation->Location(), &login);
  ERRREC* chain = connect_or_ask(&login, ask);

  // The edition, from the installation's catalog.
  if (!chain) {
    // The current catalog is shared by the whole process. It is closed while the installation's
    // own catalog is in use, then made current again and reopened if it had been open.
    RSC* remembered = RSC_GetCurrent();
    bool reopen = false;
    if (remembered && RSC_TablesOpen(remembered)) {
      chain = RSC_Close(remembered);
      reopen = true;
    }
    RSC* catalog = RSC_New(PATH_Clone(installation->Location().GetPath()), "4.0a");
    RSC_SetCurrent(catalog);
    if (!chain) chain = RSC_Open(catalog);
    if (!chain) chain = RSC_OpenDatabase(catalog);
    if (!chain) {
      char* text = nullptr;
      // A failed lookup is an answer, not an error: it sets edition 1, a found text sets 0, and
      // the lookup's chain is deleted instead of being returned.
      ERRREC* lookup = RSC_GetText(catalog, &text, 9, 0x80003);
      installation->SetEdition(lookup ? 1 : 0);
      EH_Delete(lookup);
      MEM_Free(text);
      EH_Append(&chain, RSC_Close(catalog));
    }
    RSC_Delete(catalog);
    RSC_SetCurrent(remembered);
    // Also runs when an earlier step failed, since the program still needs its own catalog
    // afterwards.
    if (reopen) EH_Append(&chain, RSC_OpenDatabase(remembered));
  }

  // Logins and rights, from the System Control Database.
  if (!chain) {
    CDB* db = new_control_database(installation->Location());
    {
      // The block ends before DB_Free below, so the record objects are destroyed and the previous
      // current database is restored while db still exists.
      CurrentControlDatabase current(db);
      chain = db ? CDB_Open(db)
                 : EH_New(DB_ERR_OPEN, nullptr, "%s%s", "System Control Database",
                          qv::path_full_text(installation->Location().GetPath()));
      if (!chain) chain = DB_OpenTables(db);
      if (!chain) {
        qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
        chain = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next);
        char plain[PWD_TEXT_SIZE] = {};
        if (!chain) {
          const std::uint8_t* r = system->current->data;
          chain = DBSYSTEM_GetPassword(system.get(), dbsystem::kPassword, plain);
          installation->SetSystemLogin(
              qv::record_text(r, dbsystem::kUser, dbsystem::kUserSize).c_str(), plain);
          // The readable password stays on the stack only until the installation has its own copy;
          // the same buffer then serves for the NDS password.
          qv::wipe(plain, sizeof plain);
        }
        if (!chain) {
          const std::uint8_t* r = system->current->data;
          chain = DBSYSTEM_GetPassword(system.get(), dbsystem::kNdsPassword, plain);
          installation->SetNdsLogin(
              qv::record_text(r, dbsystem::kNdsUser, dbsystem::kUserSize).c_str(), plain);
          qv::wipe(plain, sizeof plain);
        }
        if (!chain) {
          // Rights belong to the account whose login was just verified.
          const std::string account =
              login.IsConnected() ? qv::account_name(login.GetUserName()) : "";
          // Starts from 2, which remains when no record matches or the account is empty; an empty
          // account ends the loop before any record is compared.
          installation->SetRights(2);
          qv::RecordPtr<DBNOTIFY> notify(DBNOTIFY_New(db, CDB_KEY_TYPED));
          ERRREC* scan = nullptr;
          for (scan = DBREC_Search(notify.get(), DBKEY_First, DBKEY_Next);
               !scan && !account.empty();
               scan = DBREC_Search(notify.get(), DBKEY_Next, DBKEY_Next)) {
            const std::uint8_t* n = notify->current->data;
            const std::string listed =
                qv::account_name(qv::record_text(n, dbnotify::kUser, dbnotify::kUserSize).c_str());
            if (listed != account) continue;
            const std::uint8_t type = n[dbnotify::kUserType];
            // The first record for the account decides. Types 1 and 3 give rights 0, and any
            // other, such as 2, gives 1.
            installation->SetRights(type == 1 || type == 3 ? 0 : 1);
            break;
          }
          chain = drop_end(scan);
        }
        // A close error is discarded, because what was needed has been read and the verification
        // should not fail over it.
        EH_Delete(DB_Close(db));
      }
    }
    if (db) DB_Free(db);
  }

  // The job queue's description names the installation.
  if (!chain) {
    JOBQ queue;
    JOBQ_InitQueue(&queue);
    if (ERRREC* err = JOBQ_OpenQueue(&queue, installation->Location().GetPath())) {
      // An installation whose queue cannot be opened or described keeps the name from its record
      // and still counts as verified.
      EH_Delete(err);
    } else {
      char description[129] = {};
      if (ERRREC* err = JOBQ_GetQueueDescription(&queue, description)) {
        EH_Delete(err);
      } else {
        installation->SetName(description);
      }
    }
    JOBQ_DestroyQueue(&queue);
  }
  if (login.IsConnected()) EH_Delete(login.Disconnect());
  return chain;
}

// Needs an installation that VerifyInstallation has filled, because it connects with the system
// login stored there and filters volumes by the rights found there.
ERRREC* ZQInstallationManager::LoadVolumes(ZQInstallation* installation, int ask) {
  ZQResourceLogin login(table_);
  LocationMachine(installation->Location(), &login);
  login.SetCredentials(installation->GetSystemUser(), installation->GetSystemPassword());
  ERRREC* chain = connect_or_ask(&login, ask);
  if (!chain) {
    CDB* db = new_control_database(installation->Location());
    {
      CurrentControlDatabase current(db);
      // Declared inside the block so that the record is gone before its database is freed.
      qv::RecordPtr<DBVOLUME> volume(db ? DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE) : nullptr);
      if (db && volume) {
        chain = CDB_Open(db);
        if (!chain) chain = DB_OpenTables(db);
        if (!chain) {
          VolumeScan scan{&volumes_, installation};
          chain = DBREC_ForEach(volume.get(), DBREC_FROM_FIRST, volume_callback, 1, &scan);
          installation->SetVolumesLoaded(1);
          ZQInstallation* cached = nullptr;
          // The caller may be holding a copy, so the cached entry is marked as well; otherwise a
          // later search would load the same volumes again.
          if (FindCached(installation->GetId(), &cached)) cached->SetVolumesLoaded(1);
          EH_Delete(DB_Close(db));
        }
      }
    }
    if (db) DB_Free(db);
  }
  if (login.IsConnected()) EH_Delete(login.Disconnect());
  return chain;
}

// Works in three stages: verify and cache the registered installations not yet cached, load
// volumes for cached ones, then look the name up in volumes_. volume may be null when only the
// installation is wanted.
ERRREC* ZQInstallationManager::FindInstallationForResource(const ZQResourceName& name,
                                                           ZQInstallation* installation,
                                                           ZQInstallationVolume* volume) {
  ERRREC* chain = nullptr;
  if (idb_) {
    chain = DB_OpenTables(idb_);
    if (!chain) {
      InstPtr record = new_inst(idb_);
      for (chain = DBREC_Search(record.get(), DBKEY_First, DBKEY_Next); !chain;
           chain = DBREC_Search(record.get(), DBKEY_Next, DBKEY_Next)) {
        if (DBINST_GetState(record.get()) == 3) continue;
        const int id = static_cast<int>(DBINST_GetIndex(record.get()));
        if (FindCached(id, nullptr)) continue;
        ZQInstallation candidate = installation_of(record.get());
        // Runs with ask 0, so a search never interrupts the operator. An installation that fails
        // is passed over and, since it is not cached, tried again at the next search.
        if (ERRREC* err = VerifyInstallation(&candidate, 0)) {
          EH_Delete(err);
          continue;
        }
        if ((chain = cache_.Append(new ZQInstallation(candidate)))) break;
      }
      chain = drop_end(chain);
      EH_Append(&chain, DB_Close(idb_));
    }
  }
  for (std::uint32_t i = 0; !chain && i < cache_.GetCount(); ++i) {
    ZQInstallation* cached = CacheAt(i);
    if (!cached) break;
    if (cached->GetVolumesLoaded()) break;
    // A load failure is dropped so that one unreachable installation does not end the search in
    // the others.
    EH_Delete(LoadVolumes(cached, 0));
  }
  ZQInstallationVolume found;
  ZQInstallation* owner = nullptr;
  // The volume's installationId leads back to its owner, so both lookups must succeed before
  // either output is written.
  if (!chain && FindVolume(name, &found) && FindCached(found.installationId, &owner)) {
    *installation = *owner;
    if (volume) *volume = found;
    return nullptr;
  }
  char text[RESNAME_TEXT_SIZE] = {};
  name.GetDisplayText(text, sizeof text);
  // Appended to whatever the chain already holds, so a database error that stopped the search is
  // returned together with the name of the resource.
  EH_Append(&chain, EH_New(VOLUME_ERR_NO_INSTALLATION, nullptr, "%s", text));
  return chain;
}

// Searches only what LoadVolumes has put into volumes_. Server and volume part must both match,
// the first match wins, and volume may be null for a plain test.
int ZQInstallationManager::FindVolume(const ZQResourceName& name, ZQInstallationVolume* volume) {
  for (std::uint32_t i = 0; i < volumes_.GetCount(); ++i) {
    void* element = nullptr;
    if (ERRREC* err = volumes_.Get(i, &element)) {
      EH_Delete(err);
      continue;
    }
    const auto* entry = static_cast<ZQInstallationVolume*>(element);
    ZQResourceName copy(entry->resourceName);
    char server[RESNAME_SERVER_SIZE] = {};
    char part[RESNAME_VOLUME_SIZE] = {};
    copy.GetServer(server, sizeof server);
    copy.GetVolume(part, sizeof part);
    if (name.CompareServer(server) == 0 && name.CompareVolume(part) == 0) {
      if (volume) *volume = *entry;
      return 1;
    }
  }
  return 0;
}

ERRREC* ZQInstallationManager::ListServerInstallations(const char* server, ZQCollection* out) {
  if (!server) return nullptr;
  // The element size of 1024 matches the entry buffer filled below; the two must change together.
  out->Attach(CL_New(1024, 16, 1024), 1);
  ZQResourceLogin login(table_);
  login.SetMachineName(server);
  // Returning here is fine because the discovery has not been set up yet; from here on, every path
  // runs through the clean-up at the end.
  if (ERRREC* err = login.BeginSession()) return err;
  JOBQ_DISCOVERY discovery;
  JOBQ_InitDiscovery(&discovery);
  char name[49] = {};
  qv::copy_field(name, sizeof name, server);
  // Seeds the discovery with the one server asked for.
  ERRREC* chain = CL_InsertSorted(discovery.servers, name);
  if (!chain) chain = JOBQ_DiscoverQueues(&discovery);
  for (std::uint32_t i = 0; !chain && i < discovery.paths->count; ++i) {
    void* element = nullptr;
    if ((chain = CL_Get(discovery.paths, i, &element))) break;
    const char* text = qv::path_full_text(static_cast<PATH*>(element));
    // The answer comes from the network: only a real installation counts.
    if (!qv::is_installation_directory(text)) {
      // Reported and freed on the spot instead of chained, so one unsuitable answer does not stop
      // the remaining paths from being listed.
      EHMGR_ReportAndFree(EHMGR_Get(),
                          EH_New(NETWORK_ERR_NOT_INSTALLATION, nullptr, "%s%s", server, text));
      continue;
    }
    char entry[1024] = {};
    qv::copy_field(entry, sizeof entry, text);
    chain = out->Append(entry);
  }
  JOBQ_DestroyDiscovery(&discovery);
  EH_Append(&chain, login.EndSession());
  return chain;
}

namespace qv {

// A null path, one that cannot be converted, a missing directory and a failed table check all give
// false, so the caller needs no error handling.
bool is_installation_directory(const char* path) {
  std::string dir;
  if (!path || path_text_to_linux(path, &dir) != 0) return false;
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes. The table check below runs only
  // once the directory is known to exist.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  PATH* copy = PATH_New(PATH_DEFAULT_CAPACITY);
  // The database gets the path in its original form; the converted text in dir serves only for the
  // stat call.
  PATH_SetText(copy, path);
  CDB* db = CDB_New(copy, "4.0a", -1, ".KVB");
  if (!db) return false;
  int exists = 0;
  // Only asks whether the table files are there; the database is not opened or logged in to.
  ERRREC* err = DB_ForAllTables(db, DBFILE_Exists, &exists);
  DB_Free(db);
  if (err) {
    EH_Delete(err);
    return false;
  }
  return exists != 0;
}

}  // namespace qv
