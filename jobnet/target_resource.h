// Target resources of the storage-management network as the graphical
// programs see them: ZQTargetResource browses from SMDR to TSA, target
// service and resource, connects to a resource to list its name spaces and
// directories, and remembers in the System Control Database (DBTS) the
// login that worked for each target service. ZQNameSpaceTable and
// ZQNameSpaceInfo describe the name spaces of the message catalog.
//
// Logins: the default logins of the installation (DBSYSTEM: the NDS login
// first, then the default login) and a target service's own login (DBTS,
// unless it uses the default login) are read through the password store
// and held only in the object's wiped buffers. SaveLogin stores a password
// sealed, never in the clear.
//
// Every browse works through a storage-management session made for the
// call; operations that need the resource connection connect for the call
// when none is held and disconnect afterwards.
//
// Threads: the graphical program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/path_class.h"
#include "jobnet/resource_login.h"

struct DATABASE;
struct ERRREC;
struct RSC;
struct SMSESSION;
struct SMTSACONN;
struct SMTSCONN;
struct XJSM_RESOURCE_INFO;

class ZQTargetResource : public ZQResourceLogin {
 public:
  ZQTargetResource(ZQConnectionTable* table, DATABASE* database);
  ~ZQTargetResource() override;
  ZQTargetResource(const ZQTargetResource&) = delete;
  ZQTargetResource& operator=(const ZQTargetResource&) = delete;

  void CopyFrom(const ZQResourceLogin& login) { ZQResourceLogin::operator=(login); }
  void SetSmdrName(const char* name);
  void SetTsaName(const char* name);
  void SetTargetServiceName(const char* name);
  void SetResourceName(const char* name);
  const char* GetSmdrName() const { return smdr_; }
  const char* GetTsaName() const { return tsa_; }
  const char* GetTargetServiceName() const { return targetService_; }
  const char* GetResourceName() const { return resource_; }
  int IsComplete() const;
  void BuildResourceName(ZQResourceName* name) const;
  void SetFromResourceName(const ZQResourceName& name);
  std::int32_t GetNameSpace() const { return nameSpace_; }
  void SetNameSpace(std::int32_t id);
  void CopyPathTo(PATH* path) const;
  void SetPath(const PATH* path);

  [[nodiscard]] ERRREC* ListSmdrs(ZQCollection* out);
  [[nodiscard]] ERRREC* ListTsas(ZQCollection* out);
  [[nodiscard]] ERRREC* ListTargetServices(ZQCollection* out);
  [[nodiscard]] ERRREC* ListResources(ZQCollection* out);
  // The resource's name-space ids: a by-value collection of i32, as the
  // name-space table's ChooseNameSpace and FilterNameSpaces take them.
  [[nodiscard]] ERRREC* ListNameSpaces(ZQCollection* out);
  // Last components of the data sets below the path (256-character names).
  [[nodiscard]] ERRREC* ListDirectory(PATH* path, ZQCollection* out);

  [[nodiscard]] ERRREC* Connect();
  [[nodiscard]] ERRREC* Disconnect();
  int IsConnected() const { return session_ && connection_ ? 1 : 0; }
  [[nodiscard]] ERRREC* TestLogin(int* logged_in, int use_defaults);
  [[nodiscard]] ERRREC* HasResourceInfo(std::int32_t* flag);
  [[nodiscard]] ERRREC* GetResourceInfo(XJSM_RESOURCE_INFO* info, float* share);

  // The installation's default logins: user and password of the default
  // login, then of the NDS login (each empty when its user is empty).
  // Buffers of 257 and 129 bytes.
  [[nodiscard]] ERRREC* GetDefaultLogins(char* user1, char* password1, char* user2,
                                         char* password2);
  [[nodiscard]] ERRREC* SaveLogin(const char* tsa, const char* target_service, const char* user,
                                  const char* password);
  [[nodiscard]] ERRREC* ConnectTargetService(SMSESSION* session, SMTSACONN* tsa, int use_defaults);

 private:
  // A user and password of this login's own, given by the caller.
  bool HasOwnLogin() const;
  // Takes the DBTS login of this resource's target service when it has
  // its own.
  [[nodiscard]] ERRREC* TakeServiceLogin();
  template <typename Work>
  ERRREC* Connected(Work work);

  ZQPath path_;
  SMSESSION* session_ = nullptr;
  SMTSCONN* connection_ = nullptr;
  std::int32_t nameSpace_ = 0;
  DATABASE* database_;
  char smdr_[49] = {};
  char tsa_[100] = {};
  char targetService_[49] = {};
  char resource_[31] = {};
};

// A plain value, so that lists hold it by value.
class ZQNameSpaceInfo {
 public:
  int IsSelectable() const { return static_cast<std::int16_t>(selectionFlag); }
  char name[100] = {};
  std::int32_t nameSpaceId = 0;
  std::int32_t selectionFlag = 0;
  std::int32_t textId = 0;
};

class ZQNameSpaceTable {
 public:
  explicit ZQNameSpaceTable(RSC* catalog);
  virtual ~ZQNameSpaceTable() = default;
  int Lookup(std::int32_t id, ZQNameSpaceInfo* info);
  // ids: a by-value collection of i32.
  std::int32_t ChooseNameSpace(CL* ids, std::int32_t preferred);
  // Appends ZQNameSpaceInfo values (by value) of the ids to out.
  [[nodiscard]] ERRREC* FilterNameSpaces(CL* ids, ZQCollection* out, int selectable_only);
  std::uint32_t GetCount() const { return records_.GetCount(); }

 private:
  ZQCollection records_;
  RSC* catalog_;
};

namespace qv {
// Takes a listing's first entry out when it is an agent's pseudo entry (not
// "Full Directory Backup" and not a resource that opens); probing a first
// name that opens releases the agent connection (*conn becomes null).
[[nodiscard]] ERRREC* xjsm_drop_pseudo_resource(SMSESSION* session, SMTSACONN** conn, CL* list);
}  // namespace qv

// The texts of a listing of fixed-size, NUL-padded names (agents, target
// services, resources), in order.
std::vector<std::string> ZQ_CollectionTexts(const ZQCollection& list);
