// Installation sessions and the database pool. A window that shows a
// protected resource or an installation holds a ZQInstallationSession: the
// resource's name, logins to the machines involved, and references to up
// to three open databases: the installation's System Control Database, the
// resource's File History Database and its migration list database (an
// Eligible File Database with the extension ".MIG").
//
// Databases are shared through ZQDatabaseCache objects keyed by directory,
// with reference counts: the cache keeps one master handle per directory,
// callers hold copies of it. Within one cache only the current database is
// open; making another current leaves the previous one first. A database is
// closed and freed when its last reference goes.
//
// ZQDatabasePool owns the three caches and opens sessions; one pool and
// one installation manager exist per program (the pool's constructor
// records both). At most one session is current at a time: it decides the
// process's current System Control Database (CDB_SetCurrent) and current
// File History Database (ZQ_GetCurrentHistoryDatabase).
//
// Logins are connected (and so verified, jobnet/resource_login.h) only
// while a database is acquired and while the session is current.
//
// Errors: operations return error chains; the steps of an opening append
// theirs, and a session that failed to open keeps what it acquired, which
// its destructor releases. VOLUME-2 marks a handle whose database is not in
// its cache, VOLUME-3 an opening without an installation manager.
//
// Threads: the graphical program's one thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/collection.h"
#include "foundation/path_class.h"
#include "jobnet/session_access.h"

struct DATABASE;
struct ERRREC;
struct HDB;
struct RSC;
class ZQConnectionTable;
class ZQDatabaseCache;
class ZQInstallation;
class ZQInstallationManager;
class ZQResourceLogin;

inline constexpr std::uint32_t VOLUME_ERR_NOT_CACHED = 0x6D0002;  // none
inline constexpr std::uint32_t VOLUME_ERR_NO_MANAGER = 0x6D0003;  // none

// The process's current File History Database (none when no session is
// current or its resource has none).
HDB* ZQ_GetCurrentHistoryDatabase();

class ZQDatabaseHandle {
 public:
  ZQDatabaseHandle() = default;
  ZQDatabaseHandle(DATABASE* database, const ZQPathBase& directory);
  ZQDatabaseHandle(const ZQDatabaseHandle& other) { *this = other; }
  ZQDatabaseHandle& operator=(const ZQDatabaseHandle& other);
  virtual ~ZQDatabaseHandle();

  [[nodiscard]] ERRREC* Set(DATABASE* database, const ZQPathBase& directory);
  DATABASE* GetDatabase() const { return database_; }
  const ZQPath& GetDirectory() const { return directory_; }
  ZQDatabaseCache* GetCache() const { return cache_; }
  int GetReferences() const { return references_; }
  [[nodiscard]] ERRREC* OpenTables();
  [[nodiscard]] ERRREC* Close();
  [[nodiscard]] ERRREC* Shutdown();
  [[nodiscard]] ERRREC* LockNoWait();
  [[nodiscard]] ERRREC* Unlock();
  int IsVerified() const;
  int AllTablesOpen() const;
  int IsLocked() const;
  [[nodiscard]] ERRREC* MakeCurrent(int exclusive);
  [[nodiscard]] ERRREC* ReleaseCurrent();

 private:
  friend class ZQDatabaseCache;
  ZQPath directory_;
  ZQDatabaseCache* cache_ = nullptr;
  DATABASE* database_ = nullptr;
  int references_ = 0;
};

class ZQDatabaseCache {
 public:
  ZQDatabaseCache();
  virtual ~ZQDatabaseCache();
  ZQDatabaseCache(const ZQDatabaseCache&) = delete;
  ZQDatabaseCache& operator=(const ZQDatabaseCache&) = delete;

  // A new database object for the directory (null when none can be made).
  virtual DATABASE* Open(const ZQPathBase& directory) = 0;
  virtual void Close(DATABASE* database);

  int Find(const ZQPathBase& directory, ZQDatabaseHandle** master, std::uint32_t* index);
  [[nodiscard]] ERRREC* Acquire(const ZQPathBase& directory, ZQDatabaseHandle* handle);
  [[nodiscard]] ERRREC* MakeCurrent(ZQDatabaseHandle* handle, int exclusive);
  [[nodiscard]] ERRREC* ReleaseCurrent(ZQDatabaseHandle* handle);
  void Release(ZQDatabaseHandle* handle);
  // The master handle of a directory (null when not cached), for tests and
  // status displays.
  ZQDatabaseHandle* Master(const ZQPathBase& directory);
  int GetCurrentIndex() const { return current_; }
  std::uint32_t GetCount() const { return handles_.GetCount(); }

 private:
  [[nodiscard]] ERRREC* LeaveCurrent();
  ZQDatabaseHandle* At(std::uint32_t index);
  ZQCollection handles_;
  int current_ = -1;
};

class ZQControlDatabaseCache : public ZQDatabaseCache {
 public:
  DATABASE* Open(const ZQPathBase& directory) override;
};

class ZQHistoryDatabaseCache : public ZQDatabaseCache {
 public:
  explicit ZQHistoryDatabaseCache(RSC* catalog) : catalog_(catalog) {}
  DATABASE* Open(const ZQPathBase& directory) override;
  [[nodiscard]] ERRREC* AcquireHistory(const ZQPathBase& directory, ZQDatabaseHandle* handle,
                                       const char* resource, const char* version,
                                       std::int32_t name_space, int retry);
  [[nodiscard]] ERRREC* CreateHistory(const ZQPathBase& directory, ZQDatabaseHandle* handle,
                                      const char* resource, const char* version);
  void SetNameSpaceTable(RSC* catalog) { catalog_ = catalog; }

 private:
  RSC* catalog_;
  std::string resource_;
  std::string version_;
};

class ZQMigrationDatabaseCache : public ZQDatabaseCache {
 public:
  DATABASE* Open(const ZQPathBase& directory) override;
};

class ZQInstallationSession;

class ZQDatabasePool {
 public:
  ZQDatabasePool(ZQConnectionTable* table, ZQInstallationManager* manager, RSC* catalog);
  virtual ~ZQDatabasePool();
  ZQDatabasePool(const ZQDatabasePool&) = delete;
  ZQDatabasePool& operator=(const ZQDatabasePool&) = delete;

  [[nodiscard]] virtual ERRREC* OpenSessionForResource(const ZQResourceName& name,
                                                       ZQInstallationSession* session);
  [[nodiscard]] virtual ERRREC* OpenSessionById(int id, ZQInstallationSession* session);

  static ZQDatabasePool* Get();
  static ZQInstallationManager* GetManager();
  ZQControlDatabaseCache& ControlCache() { return control_; }
  ZQHistoryDatabaseCache& HistoryCache() { return history_; }
  ZQMigrationDatabaseCache& MigrationCache() { return migration_; }

 private:
  // The control login of the installation's machine, connected while the
  // control cache acquires the installation's System Control Database.
  [[nodiscard]] ERRREC* AcquireControl(const ZQInstallation& installation,
                                       ZQInstallationSession* session);
  ZQInstallationManager* manager_;
  ZQConnectionTable* table_;
  ZQControlDatabaseCache control_;
  ZQHistoryDatabaseCache history_;
  ZQMigrationDatabaseCache migration_;
};

class ZQInstallationSession : public ZQSessionAccess {
 public:
  ZQInstallationSession();
  ~ZQInstallationSession() override;
  ZQInstallationSession(const ZQInstallationSession&) = delete;
  ZQInstallationSession& operator=(const ZQInstallationSession&) = delete;

  virtual ZQInstallationSession* New() { return new ZQInstallationSession; }
  [[nodiscard]] virtual ERRREC* Open(const ZQResourceName& name);
  [[nodiscard]] virtual ERRREC* OpenById(int id);
  [[nodiscard]] ERRREC* MakeCurrent(int exclusive, int mode) override;
  [[nodiscard]] ERRREC* ReleaseCurrent() override;
  void GetUserName(char* buffer) override;
  void GetMachineName(char* buffer) override;
  void GetLocation(ZQPathBase& path) override;
  DATABASE* GetControlDatabase() override { return control_.GetDatabase(); }

  static ZQInstallationSession* Current();
  DATABASE* GetHistoryDatabase() { return history_.GetDatabase(); }
  int GetEdition() const { return edition_; }
  int GetRights() const { return rights_; }
  int GetTrackingNameSpace() const { return trackingNameSpace_; }
  int GetInstallationId() const { return installationId_; }
  void GetResourceName(ZQResourceName* name) const { *name = resource_; }
  void GetInstallationName(char* buffer);
  ZQDatabaseHandle& ControlHandle() { return control_; }
  ZQDatabaseHandle& HistoryHandle() { return history_; }

 private:
  friend class ZQDatabasePool;
  int edition_ = 1;
  int rights_ = 2;
  ZQResourceName resource_;
  ZQResourceLogin* controlLogin_ = nullptr;
  ZQResourceLogin* historyLogin_ = nullptr;
  ZQDatabaseHandle control_;
  ZQDatabaseHandle history_;
  ZQDatabaseHandle migration_;
  int installationId_ = 0;
  int trackingNameSpace_ = 0;
  int mode_ = 0;
};
