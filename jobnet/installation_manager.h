// The installations known on this machine: ZQInstallationManager is the
// graphical programs' single registry of installations. It owns the
// Installation Database (database/installation_db.h: one DBINST record per
// installation, one DBFILERIGHTS record with the automatic login), keeps a
// cache of ZQInstallation records, each verified against the installation
// itself, and a cache of the protected resources of those installations
// (ZQInstallationVolume), and sets the current installation.
//
// Verifying an installation (VerifyInstallation):
//   1. the machine of its location (the server of the location's resource,
//      the local machine for a local directory) is logged in to with the
//      process's own login, or with what the operator gives when asked;
//   2. its message catalog tells the edition (no entry of type 9, id
//      0x80003: edition flag 1);
//   3. its System Control Database gives the default and NDS logins
//      (DBSYSTEM) and the operator's rights (DBNOTIFY);
//   4. its job queue's description becomes its name (failures ignored).
// The operator's rights come from the DBNOTIFY record of the verified
// login's own account (exact name, the domain part left aside): rights 0
// for user type 1 ("Admin") or 3, 1 for another type, 2 when the account is
// not listed or the login was not verified. A record that only matches in
// another case gives no rights.
//
// Current installation: kept per user in $QUORVANDEL_HOME/run/
// "current-installation" (mode 0600), so the programs of one user agree.
//
// Discovery (ListServerInstallations): a job server's answer is listed only
// when it names an existing directory that holds a System Control
// Database; other answers are reported (NETWORK-6) and left out.
//
// Errors: every operation that can fail returns an error chain, null on
// success. Threads: the graphical program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/installation_db.h"
#include "foundation/collection.h"
#include "foundation/path_class.h"
#include "foundation/secret_field.h"

struct ERRREC;
class ZQConnectionTable;
class ZQResourceLogin;

inline constexpr std::size_t ZQ_INSTALLATION_NAME_SIZE = 128;
// Our own: a job server named a queue that is not an installation
// ("%s%s": server, path).
inline constexpr std::uint32_t NETWORK_ERR_NOT_INSTALLATION = 0x6C0006;
// No registered installation holds the resource ("%s": display text).
inline constexpr std::uint32_t VOLUME_ERR_NO_INSTALLATION = 0x6D0001;

// The hestgate stand-in for the current installation.
int INSTmgr_CurrentInstallation();
int INSTmgr_HaveCurrentInstallation();
void INSTmgr_SetCurrentInstallation(int id);

class ZQInstallation {
 public:
  ZQInstallation();
  ZQInstallation(int id, const char* location);

  void Set(int id, const char* location);
  int GetId() const { return id_; }
  void GetLocation(ZQPathBase& path) const;
  const ZQPath& Location() const { return location_; }
  const char* GetName() const { return name_; }
  void SetName(const char* name);
  int GetState() const { return state_; }
  void SetState(int state) { state_ = state; }
  int GetEdition() const { return edition_; }
  void SetEdition(int edition) { edition_ = edition; }
  int GetRights() const { return rights_; }
  void SetRights(int rights) { rights_ = rights; }
  int GetVolumesLoaded() const { return volumesLoaded_; }
  void SetVolumesLoaded(int loaded) { volumesLoaded_ = loaded; }
  const char* GetSystemUser() const { return systemUser_; }
  const char* GetSystemPassword() const { return systemPassword_.c_str(); }
  const char* GetNdsUser() const { return ndsUser_; }
  const char* GetNdsPassword() const { return ndsPassword_.c_str(); }
  void SetSystemLogin(const char* user, const char* password);
  void SetNdsLogin(const char* user, const char* password);

 private:
  int id_ = 0;
  int state_ = 4;
  int edition_ = 1;
  int rights_ = 2;
  int volumesLoaded_ = 0;
  ZQPath location_;
  char name_[ZQ_INSTALLATION_NAME_SIZE] = {};
  qv::SecretField<129> systemPassword_;
  char systemUser_[257] = {};
  char ndsUser_[257] = {};
  qv::SecretField<129> ndsPassword_;
};

class ZQInstallationVolume {
 public:
  int installationId = -1;
  int trackingNameSpace = 0;
  ZQResourceName resourceName;
  ZQPath historyLocation;
  char user[257] = {};
  qv::SecretField<129> password;
};

// An element of ListInstallations: {index, name}.
struct ZQ_INSTALLATION_ITEM {
  std::uint32_t index;
  char name[ZQ_INSTALLATION_NAME_SIZE];
};

class ZQInstallationManager {
 public:
  explicit ZQInstallationManager(ZQConnectionTable* table);
  virtual ~ZQInstallationManager();
  ZQInstallationManager(const ZQInstallationManager&) = delete;
  ZQInstallationManager& operator=(const ZQInstallationManager&) = delete;

  [[nodiscard]] ERRREC* OpenInstallationDatabase(const ZQPathBase& directory);
  int CurrentInstallation() const { return INSTmgr_CurrentInstallation(); }
  int HaveCurrentInstallation() const { return INSTmgr_HaveCurrentInstallation(); }
  void SetCurrentInstallation(int id);
  int FindCached(int id, ZQInstallation** installation);
  [[nodiscard]] ERRREC* GetInstallation(int id, ZQInstallation* installation, int do_not_cache);
  [[nodiscard]] ERRREC* GetInstallationName(int id, char* buffer);
  int FindByLocation(const ZQPathBase& location, ZQInstallation* installation);
  [[nodiscard]] ERRREC* ListInstallations(ZQCollection* out, int skip_hidden);
  [[nodiscard]] ERRREC* AddInstallation(const ZQPathBase& location, const char* name,
                                        std::uint32_t* index);
  [[nodiscard]] ERRREC* DeleteInstallation(std::uint32_t index);
  [[nodiscard]] ERRREC* GetAutoLogin(char* user, char* password);
  [[nodiscard]] ERRREC* SetAutoLogin(const char* user, const char* password);
  int SelectInstallation();

  // Installation operations.
  [[nodiscard]] ERRREC* VerifyInstallation(ZQInstallation* installation, int ask);
  [[nodiscard]] ERRREC* LoadVolumes(ZQInstallation* installation, int ask);
  [[nodiscard]] ERRREC* FindInstallationForResource(const ZQResourceName& name,
                                                    ZQInstallation* installation,
                                                    ZQInstallationVolume* volume);
  int FindVolume(const ZQResourceName& name, ZQInstallationVolume* volume);
  // 1024-character queue paths a job server reports for its server name.
  [[nodiscard]] ERRREC* ListServerInstallations(const char* server, ZQCollection* out);

  ZQConnectionTable* GetConnectionTable() { return table_; }
  IDB* GetDatabase() { return idb_; }
  std::uint32_t CachedInstallations() const { return cache_.GetCount(); }
  std::uint32_t CachedVolumes() const { return volumes_.GetCount(); }

 private:
  // The machine of a location: the server of its resource, else this one.
  static void LocationMachine(const ZQPath& location, ZQResourceLogin* login);
  ZQInstallation* CacheAt(std::uint32_t index);
  [[nodiscard]] ERRREC* ReadRecord(int id, ZQInstallation* installation);

  ZQConnectionTable* table_;
  IDB* idb_ = nullptr;
  ZQCollection cache_;
  ZQCollection volumes_;
};

namespace qv {
// True when a directory holds the table files of a System Control
// Database.
bool is_installation_directory(const char* path);
}  // namespace qv
