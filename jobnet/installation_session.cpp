/*
 * Gives a session its logins and databases, and makes one session at a time the source of the
 * process's current databases. Opening goes through the pool, which looks up the installation,
 * connects a login, acquires a handle from the matching cache and disconnects again. MakeCurrent
 * then reconnects the logins and opens the tables, and ReleaseCurrent undoes both. The pool, the
 * manager, the current session and the current history database are file-wide pointers shared by
 * these steps. A pool must exist before a session is opened, and handles must be gone before their
 * cache, because a handle's destructor calls back into it.
 */
#include "jobnet/installation_session.h"

#include <cstdio>
#include <cstring>

#include "database/database.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "database/table_file.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "platform/settings/machine_settings.h"

namespace {

// Set by the pool's constructor and cleared by its destructor. Both pointers are borrowed, and
// sessions check them for null before use.
ZQDatabasePool* g_pool = nullptr;
ZQInstallationManager* g_manager = nullptr;
// Written only by ZQInstallationSession::MakeCurrent and ReleaseCurrent, as is g_current_history.
ZQInstallationSession* g_current_session = nullptr;
HDB* g_current_history = nullptr;

ERRREC* not_cached() { return EH_New(VOLUME_ERR_NOT_CACHED, nullptr, nullptr); }

PATH* copy_of(const ZQPathBase& directory) { return PATH_Clone(directory.GetPath()); }

// A login to the server of a location, with the installation's default
// login.
ZQResourceLogin* new_login(ZQConnectionTable* table, const ZQPathBase& location,
                           const ZQInstallation& installation) {
  // The caller owns the login, which is set up here but not yet connected. A location without a
  // server name gets the local machine's name instead.
  auto* login = new ZQResourceLogin(table);
  ZQResourceName resource;
  location.GetResource(resource);
  char server[RESNAME_SERVER_SIZE] = {};
  resource.GetServer(server, sizeof server);
  login->SetMachineName(server[0] ? server : qv::settings::local_machine_name().c_str());
  login->SetCredentials(installation.GetSystemUser(), installation.GetSystemPassword());
  return login;
}

}  // namespace

HDB* ZQ_GetCurrentHistoryDatabase() { return g_current_history; }

// --- ZQDatabaseHandle -------------------------------------------------------------

ZQDatabaseHandle::ZQDatabaseHandle(DATABASE* database, const ZQPathBase& directory) {
  // Errors from verifying are dropped here; IsVerified gives the outcome.
  EH_Delete(Set(database, directory));
}

ZQDatabaseHandle& ZQDatabaseHandle::operator=(const ZQDatabaseHandle& other) {
  // The release comes before directory_ is overwritten because Release finds the master by the old
  // directory. Copying does not count a reference: ZQDatabaseCache::Acquire does the counting.
  // Assigning an empty handle is how a session gives a reference back.
  if (this == &other) return *this;
  // A handle that held a reference gives it back before it takes another.
  if (cache_) cache_->Release(this);
  directory_ = other.directory_;
  cache_ = other.cache_;
  database_ = other.database_;
  references_ = other.references_;
  return *this;
}

ZQDatabaseHandle::~ZQDatabaseHandle() {
  if (cache_) cache_->Release(this);
}

ERRREC* ZQDatabaseHandle::Set(DATABASE* database, const ZQPathBase& directory) {
  directory_ = directory;
  database_ = database;
  // A null database is no error, so a null chain alone does not prove that there is a database to
  // use.
  return database_ ? database_->Verify() : nullptr;
}

ERRREC* ZQDatabaseHandle::OpenTables() { return database_ ? database_->OpenTables() : nullptr; }
ERRREC* ZQDatabaseHandle::Close() { return database_ ? database_->Close() : nullptr; }
ERRREC* ZQDatabaseHandle::Shutdown() { return database_ ? database_->Shutdown() : nullptr; }
ERRREC* ZQDatabaseHandle::LockNoWait() { return database_ ? DB_LockNoWait(database_) : nullptr; }
ERRREC* ZQDatabaseHandle::Unlock() { return database_ ? DB_Unlock(database_) : nullptr; }
int ZQDatabaseHandle::IsVerified() const { return database_ && database_->verified ? 1 : 0; }
int ZQDatabaseHandle::IsLocked() const { return database_ && database_->lockCount != 0 ? 1 : 0; }

int ZQDatabaseHandle::AllTablesOpen() const {
  if (!database_) return 0;
  // A walk that fails counts as "not all open", so callers then skip the close or shutdown that
  // depends on this answer.
  int all = 0;
  if (ERRREC* err = DB_ForAllTables(database_, DBFILE_IsOpen, &all)) {
    EH_Delete(err);
    return 0;
  }
  return all;
}

ERRREC* ZQDatabaseHandle::MakeCurrent(int exclusive) {
  // A handle that holds no reference does nothing here and reports success.
  return cache_ ? cache_->MakeCurrent(this, exclusive) : nullptr;
}

ERRREC* ZQDatabaseHandle::ReleaseCurrent() {
  return cache_ ? cache_->ReleaseCurrent(this) : nullptr;
}

// --- ZQDatabaseCache --------------------------------------------------------------

ZQDatabaseCache::ZQDatabaseCache() : handles_(1024, 16) {}

ZQDatabaseCache::~ZQDatabaseCache() {
  // Masters are freed from the end, whatever their counts still say. A master's own cache_ stays
  // null, so deleting it does not come back through Release. The virtual Close resolves to this
  // class's version here, since the derived part is already gone.
  void* element = nullptr;
  while (handles_.GetCount() > 0) {
    EH_Delete(handles_.RemoveLast(&element));
    auto* master = static_cast<ZQDatabaseHandle*>(element);
    if (master->AllTablesOpen()) EH_Delete(master->Shutdown());
    Close(master->database_);
    delete master;
  }
}

void ZQDatabaseCache::Close(DATABASE* database) {
  if (database) DB_Free(database);
}

ZQDatabaseHandle* ZQDatabaseCache::At(std::uint32_t index) {
  void* element = nullptr;
  if (ERRREC* err = handles_.Get(index, &element)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<ZQDatabaseHandle*>(element);
}

int ZQDatabaseCache::Find(const ZQPathBase& directory, ZQDatabaseHandle** master,
                          std::uint32_t* index) {
  // The index found holds only until a master is removed, because the later ones then move down.
  for (std::uint32_t i = 0; i < handles_.GetCount(); ++i) {
    ZQDatabaseHandle* h = At(i);
    if (h && h->directory_.Compare(directory) == 0) {
      if (master) *master = h;
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

ZQDatabaseHandle* ZQDatabaseCache::Master(const ZQPathBase& directory) {
  ZQDatabaseHandle* master = nullptr;
  return Find(directory, &master, nullptr) ? master : nullptr;
}

ERRREC* ZQDatabaseCache::Acquire(const ZQPathBase& directory, ZQDatabaseHandle* handle) {
  // The handle is filled and a reference counted even when Set reports an error, so a caller can
  // receive a database together with an error chain. Only a failed Append leaves the handle as it
  // was. Verification runs for a new master only.
  ZQDatabaseHandle* master = nullptr;
  ERRREC* chain = nullptr;
  if (Find(directory, &master, nullptr)) {
    // Raised before the assignment below, which releases whatever the handle held. If it held this
    // same directory, a count of 1 goes to 2 and back to 1 instead of reaching 0 and freeing the
    // master.
    ++master->references_;
  } else {
    master = new ZQDatabaseHandle;
    master->references_ = 1;
    chain = master->Set(Open(directory), directory);
    if (ERRREC* err = handles_.Append(master)) {
      EH_Append(&chain, err);
      Close(master->database_);
      delete master;
      return chain;
    }
  }
  *handle = *master;
  // The master has no cache_ of its own. Setting it on the copy is what makes the handle's
  // destructor give the reference back.
  handle->cache_ = this;
  return chain;
}

ERRREC* ZQDatabaseCache::LeaveCurrent() {
  if (current_ < 0) return nullptr;
  ZQDatabaseHandle* master = At(static_cast<std::uint32_t>(current_));
  // Cleared before the steps that can fail, so an error does not leave the cache tied to the old
  // database.
  current_ = -1;
  if (!master || !master->database_) return nullptr;
  // A lock is undone with Unlock, plainly opened tables with Close. If all tables are still open
  // after that, Shutdown follows.
  ERRREC* chain = master->IsLocked() ? master->Unlock() : master->Close();
  if (master->AllTablesOpen()) EH_Append(&chain, master->Shutdown());
  return chain;
}

ERRREC* ZQDatabaseCache::MakeCurrent(ZQDatabaseHandle* handle, int exclusive) {
  // An error from leaving the previous database stays in the chain but does not stop the switch.
  ERRREC* chain = LeaveCurrent();
  ZQDatabaseHandle* master = nullptr;
  std::uint32_t index = 0;
  if (!Find(handle->directory_, &master, &index)) {
    EH_Append(&chain, not_cached());
    return chain;
  }
  // Recorded before the open, so a database that opened only in part is still left by the next
  // LeaveCurrent.
  current_ = static_cast<int>(index);
  EH_Append(&chain, exclusive ? master->LockNoWait() : master->OpenTables());
  return chain;
}

ERRREC* ZQDatabaseCache::ReleaseCurrent(ZQDatabaseHandle* handle) {
  ZQDatabaseHandle* master = nullptr;
  std::uint32_t index = 0;
  if (!Find(handle->directory_, &master, &index)) {
    current_ = -1;
    return not_cached();
  }
  ERRREC* chain = nullptr;
  // This acts on the handle's own directory, which need not be the current one; current_ is reset
  // only when the two match.
  if (master->AllTablesOpen()) chain = master->IsLocked() ? master->Unlock() : master->Close();
  if (current_ == static_cast<int>(index)) current_ = -1;
  return chain;
}

void ZQDatabaseCache::Release(ZQDatabaseHandle* handle) {
  ZQDatabaseHandle* master = nullptr;
  std::uint32_t index = 0;
  // Cleared first so that neither the handle's destructor nor a later assignment releases the same
  // reference twice.
  handle->cache_ = nullptr;
  if (!Find(handle->directory_, &master, &index)) return;
  if (master->references_ > 0) --master->references_;
  if (current_ == static_cast<int>(index)) current_ = -1;
  if (master->references_ > 0) return;
  if (master->AllTablesOpen()) EH_Delete(master->Shutdown());
  void* removed = nullptr;
  EH_Delete(handles_.Remove(index, &removed));
  // Masters behind the removed one move down: with current_ at 3 and index 1 removed, the current
  // master is now at 2. Equality was dealt with above.
  if (current_ > static_cast<int>(index)) --current_;
  Close(master->database_);
  delete master;
}

DATABASE* ZQControlDatabaseCache::Open(const ZQPathBase& directory) {
  // File numbers are taken from the free runs, so that the control
  // databases of several installations may be open together.
  return CDB_New(copy_of(directory), "4.0a", -1, ".KVB");
}

DATABASE* ZQMigrationDatabaseCache::Open(const ZQPathBase& directory) {
  return EFDB_New(copy_of(directory), "4.0a", -1, ".MIG");
}

DATABASE* ZQHistoryDatabaseCache::Open(const ZQPathBase& directory) {
  // Acquire passes on only the directory, so the resource name and the version reach this override
  // through members that AcquireHistory and CreateHistory set beforehand.
  return HDB_New(copy_of(directory), resource_.c_str(),
                 version_.empty() ? "4.0a" : version_.c_str(), -1, ".KVB");
}

ERRREC* ZQHistoryDatabaseCache::AcquireHistory(const ZQPathBase& directory,
                                               ZQDatabaseHandle* handle, const char* resource,
                                               const char* version, std::int32_t name_space,
                                               int retry) {
  resource_ = resource ? resource : "";
  version_ = version ? version : "";
  ERRREC* chain = Acquire(directory, handle);
  // A version error still leaves the handle with its database, which knows the version it was
  // stored with. That version is copied before the release, because giving back the last reference
  // frees the database.
  if (chain && retry && EH_Contains(chain, DB_ERR_VERSION) && handle->GetDatabase()) {
    // An existing database of another version is taken as it is.
    version_ = handle->GetDatabase()->storedVersion;
    EH_Delete(chain);
    // Release clears the handle's cache_, so the assignment that follows does not release a second
    // time.
    Release(handle);
    *handle = ZQDatabaseHandle();
    chain = Acquire(directory, handle);
  }
  if (!chain && catalog_ && handle->GetDatabase())
    HDB_SetNameSpace(static_cast<HDB*>(handle->GetDatabase()), catalog_, name_space);
  // Emptied so that a later plain Acquire does not open a database with these values.
  resource_.clear();
  version_.clear();
  return chain;
}

ERRREC* ZQHistoryDatabaseCache::CreateHistory(const ZQPathBase& directory, ZQDatabaseHandle* handle,
                                              const char* resource, const char* version) {
  resource_ = resource ? resource : "";
  version_ = version ? version : "";
  ERRREC* chain = nullptr;
  // The object that creates the database stays outside the cache. It is unlocked and freed before
  // Acquire opens the directory afresh, and resource_ and version_ stay set until then so that
  // both objects are built alike.
  if (DATABASE* maker = Open(directory)) {
    chain = HDB_Create(static_cast<HDB*>(maker));
    if (maker->lockCount > 0) EH_Append(&chain, DB_Unlock(maker));
    DB_Free(maker);
  }
  if (!chain) chain = Acquire(directory, handle);
  resource_.clear();
  version_.clear();
  return chain;
}

// --- ZQDatabasePool ---------------------------------------------------------------

ZQDatabasePool::ZQDatabasePool(ZQConnectionTable* table, ZQInstallationManager* manager,
                               RSC* catalog)
    : manager_(manager), table_(table), history_(catalog) {
  g_pool = this;
  g_manager = manager;
}

ZQDatabasePool::~ZQDatabasePool() {
  // A pool that a newer one has replaced leaves the newer one's pointers alone.
  if (g_pool == this) {
    g_pool = nullptr;
    g_manager = nullptr;
  }
}

ZQDatabasePool* ZQDatabasePool::Get() { return g_pool; }
ZQInstallationManager* ZQDatabasePool::GetManager() { return g_manager; }

ERRREC* ZQDatabasePool::AcquireControl(const ZQInstallation& installation,
                                       ZQInstallationSession* session) {
  delete session->controlLogin_;
  session->controlLogin_ = new_login(table_, installation.Location(), installation);
  ERRREC* chain = session->controlLogin_->Connect();
  if (!chain) {
    chain = control_.Acquire(installation.Location(), &session->control_);
    // Disconnects whether or not the acquisition worked; MakeCurrent connects again when the
    // tables are needed.
    EH_Append(&chain, session->controlLogin_->Disconnect());
  }
  return chain;
}

ERRREC* ZQDatabasePool::OpenSessionForResource(const ZQResourceName& name,
                                               ZQInstallationSession* session) {
  // The current session steps back during the opening and returns at the end, non-exclusive and in
  // mode 0. If it cannot be released, the opening stops before the new session is touched.
  ZQInstallationSession* was_current = g_current_session;
  if (was_current) {
    if (ERRREC* err = was_current->ReleaseCurrent()) return err;
  }
  if (!manager_) return nullptr;
  ZQInstallation installation;
  ZQInstallationVolume volume;
  ERRREC* chain = manager_->FindInstallationForResource(name, &installation, &volume);
  if (!chain) {
    // The UNC form is the directory key for the history and migration databases. They share the
    // key but not the cache, so they do not clash. The login uses the location as the volume gives
    // it.
    ZQPath history(volume.historyLocation);
    history.ToUncForm();
    // Filled before any acquisition, so a session whose databases fail to open still knows its
    // resource and installation.
    session->resource_ = volume.resourceName;
    session->rights_ = installation.GetRights();
    session->edition_ = installation.GetEdition();
    session->installationId_ = installation.GetId();
    session->trackingNameSpace_ = volume.trackingNameSpace;

    chain = AcquireControl(installation, session);

    delete session->historyLogin_;
    session->historyLogin_ = new_login(table_, volume.historyLocation, installation);
    // The history steps run even if the control database failed, and their errors join the chain
    // afterwards.
    ERRREC* step = session->historyLogin_->Connect();
    if (!step) {
      char text[RESNAME_TEXT_SIZE] = {};
      step = history_.AcquireHistory(history, &session->history_,
                                     volume.resourceName.GetTextWithoutTree(text, sizeof text),
                                     "4.0a", volume.trackingNameSpace, 0);
      // Errors of the migration list are dropped, so a resource without one opens just the same.
      EH_Delete(migration_.Acquire(history, &session->migration_));
      EH_Append(&step, session->historyLogin_->Disconnect());
    }
    EH_Append(&chain, step);
  }
  if (was_current) EH_Append(&chain, was_current->MakeCurrent(0, 0));
  return chain;
}

ERRREC* ZQDatabasePool::OpenSessionById(int id, ZQInstallationSession* session) {
  ZQInstallationSession* was_current = g_current_session;
  if (was_current) {
    if (ERRREC* err = was_current->ReleaseCurrent()) return err;
  }
  if (!manager_) return EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  ZQInstallation installation;
  ERRREC* chain = manager_->GetInstallation(id, &installation, 0);
  if (!chain) {
    // Only the control database is acquired here, so a new session's history_ stays empty and
    // MakeCurrent passes over it.
    installation.Location().GetResource(session->resource_);
    session->rights_ = installation.GetRights();
    session->edition_ = installation.GetEdition();
    session->installationId_ = installation.GetId();
    chain = AcquireControl(installation, session);
  }
  if (was_current) EH_Append(&chain, was_current->MakeCurrent(0, 0));
  return chain;
}

// --- ZQInstallationSession --------------------------------------------------------

ZQInstallationSession::ZQInstallationSession() = default;

ZQInstallationSession::~ZQInstallationSession() {
  // Must come first, while the logins and handles that ReleaseCurrent uses still exist.
  if (g_current_session == this) EH_Delete(ReleaseCurrent());
  for (ZQResourceLogin** login : {&historyLogin_, &controlLogin_}) {
    if (!*login) continue;
    // Repeats until the login reports itself disconnected. An error ends the loop, which might
    // otherwise never finish.
    while ((*login)->IsConnected()) {
      ERRREC* err = (*login)->Disconnect();
      if (err) {
        EH_Delete(err);
        break;
      }
    }
    delete *login;
    *login = nullptr;
  }
  // Empty handles give the references back; the member destructors then find no cache_ and do
  // nothing.
  migration_ = ZQDatabaseHandle();
  history_ = ZQDatabaseHandle();
  control_ = ZQDatabaseHandle();
}

ZQInstallationSession* ZQInstallationSession::Current() { return g_current_session; }

ERRREC* ZQInstallationSession::Open(const ZQResourceName& name) {
  if (!g_pool) return EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  return g_pool->OpenSessionForResource(name, this);
}

ERRREC* ZQInstallationSession::OpenById(int id) {
  if (!g_pool) return EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  return g_pool->OpenSessionById(id, this);
}

ERRREC* ZQInstallationSession::MakeCurrent(int exclusive, int mode) {
  // An exclusive request goes on even for the session that is already current: it is released and
  // then opened again under a lock.
  if (g_current_session == this && !exclusive && mode == mode_) return nullptr;
  mode_ = mode;
  ERRREC* chain = nullptr;
  if (g_current_session) EH_Append(&chain, g_current_session->ReleaseCurrent());
  if (g_manager) g_manager->SetCurrentInstallation(installationId_);
  if (controlLogin_) EH_Append(&chain, controlLogin_->Connect());
  // Any error so far, including one from releasing the previous session, keeps the tables from
  // being opened.
  if (!chain) {
    chain = control_.MakeCurrent(exclusive);
    if (!chain) CDB_SetCurrent(static_cast<CDB*>(control_.GetDatabase()));
  }
  // Without a verified history database the session still becomes current, with its control
  // database alone.
  if (!chain && history_.IsVerified()) {
    if (historyLogin_) chain = historyLogin_->Connect();
    if (!chain) chain = history_.MakeCurrent(exclusive);
    if (!chain) g_current_history = static_cast<HDB*>(history_.GetDatabase());
  }
  // Set even after an error, because ReleaseCurrent acts only on the current session and has to
  // undo whatever part succeeded.
  g_current_session = this;
  return chain;
}

ERRREC* ZQInstallationSession::ReleaseCurrent() {
  if (g_current_session != this) return nullptr;
  // The database is released before its login is disconnected, since its files may lie on the
  // server that the login connects to. Errors are collected and the remaining steps still run.
  ERRREC* chain = control_.ReleaseCurrent();
  if (!chain && CDB_GetCurrent() == static_cast<CDB*>(control_.GetDatabase()))
    CDB_SetCurrent(nullptr);
  if (controlLogin_ && controlLogin_->IsConnected()) EH_Append(&chain, controlLogin_->Disconnect());
  if (history_.IsVerified()) {
    ERRREC* step = history_.ReleaseCurrent();
    if (!step && g_current_history == static_cast<HDB*>(history_.GetDatabase()))
      g_current_history = nullptr;
    EH_Append(&chain, step);
    if (historyLogin_ && historyLogin_->IsConnected())
      EH_Append(&chain, historyLogin_->Disconnect());
  }
  g_current_session = nullptr;
  return chain;
}

void ZQInstallationSession::GetUserName(char* buffer) {
  qv::session_copy_name(buffer, controlLogin_ ? controlLogin_->GetUserName() : "");
}

void ZQInstallationSession::GetMachineName(char* buffer) {
  qv::session_copy_name(buffer, controlLogin_ ? controlLogin_->GetMachineName() : "");
}

void ZQInstallationSession::GetLocation(ZQPathBase& path) {
  // The path stays unchanged when there is no manager or the installation cannot be read.
  if (!g_manager) return;
  ZQInstallation installation;
  if (ERRREC* err = g_manager->GetInstallation(installationId_, &installation, 0)) {
    EH_Delete(err);
    return;
  }
  installation.GetLocation(path);
}

void ZQInstallationSession::GetInstallationName(char* buffer) {
  if (!buffer) return;
  // Emptied first so that a failed lookup yields an empty name. The buffer must hold
  // ZQ_INSTALLATION_NAME_SIZE bytes, and longer names are cut.
  buffer[0] = '\0';
  if (!g_manager) return;
  ZQInstallation installation;
  if (ERRREC* err = g_manager->GetInstallation(installationId_, &installation, 0)) {
    EH_Delete(err);
    return;
  }
  std::snprintf(buffer, ZQ_INSTALLATION_NAME_SIZE, "%s", installation.GetName());
}
