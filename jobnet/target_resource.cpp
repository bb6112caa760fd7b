/*
 * Walks the backup network one level at a time and picks the login to use at each connection. The
 * setters fill the names that the listing calls and the connection read, so a TSA name must be set
 * before target services are listed, and a target service before resources. Listings empty the
 * output first, open a session of their own and close it again, while Connect keeps a session and
 * a connection in the object until Disconnect. Login lookup, connection and SaveLogin form one
 * chain, so a login that works is written back to the database. Failures travel as ERRREC chains
 * that the receiver frees or passes on; null means success.
 */
#include "jobnet/target_resource.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/path.h"
#include "jobnet/session_access.h"
#include "jobnet/sms_resource.h"
#include "jobnet/sms_session.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace {

// A session made for one call.
class CallSession {
 public:
  // A constructor can't return the chain, so it is kept until take_error hands it out. Callers ask
  // for it before they use get().
  CallSession() { XJSM_InitSession(&session_, &error_); }
  // Runs after a failed init as well, because the callers then return early with this object fully
  // constructed.
  ~CallSession() { XJSM_DestroySession(&session_); }
  // Ownership passes to the caller, and a second call returns null.
  ERRREC* take_error() {
    ERRREC* e = error_;
    error_ = nullptr;
    return e;
  }
  SMSESSION* get() { return &session_; }

 private:
  SMSESSION session_{};
  ERRREC* error_ = nullptr;
};

// Finds the DBTS record of a TSA and a target service; *found tells.
ERRREC* find_service(DATABASE* db, const char* tsa, const char* ts, qv::RecordPtr<DBTS>* out,
                     int* found) {
  *found = 0;
  // The record is keyed by id, so the two names are compared by a callback over the table and not
  // looked up by key.
  qv::RecordPtr<DBTS> record(DBTS_New(db, CDB_KEY_TS_ID));
  int stop = 0;
  // A match stops the walk and leaves its row current, which is what the callers read through out.
  // No match is no error: *found stays 0.
  ERRREC* err = DBREC_ForEach(record.get(), DBREC_FROM_FIRST_STOP, DBTS_MatchNames, 3, &stop,
                              const_cast<char*>(tsa), const_cast<char*>(ts));
  if (err) return err;
  *found = stop;
  *out = std::move(record);
  return nullptr;
}

// Matches in any letter case and anywhere in the name, so "Workstation.tsa" counts; null counts as
// an empty name. The cast to unsigned char is needed because toupper is undefined for negative
// char values.
bool contains_workstation(const char* tsa) {
  std::string upper = tsa ? tsa : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("WORKSTATION") != std::string::npos;
}

}  // namespace

// The database may be null: GetDefaultLogins then reports not found, and the DBTS login is neither
// read nor saved.
ZQTargetResource::ZQTargetResource(ZQConnectionTable* table, DATABASE* database)
    : ZQResourceLogin(table), database_(database) {
  path_.SetAbsolute();
}

// A destructor has no way to report the closing error, so the chain is freed here.
ZQTargetResource::~ZQTargetResource() { EH_Delete(Disconnect()); }

// Null keeps the old name, as in the three setters below; an empty string clears it.
void ZQTargetResource::SetSmdrName(const char* name) {
  if (name) qv::copy_field(smdr_, sizeof smdr_, name);
}
void ZQTargetResource::SetTsaName(const char* name) {
  if (name) qv::copy_field(tsa_, 49, name);
}
void ZQTargetResource::SetTargetServiceName(const char* name) {
  if (name) qv::copy_field(targetService_, sizeof targetService_, name);
}
void ZQTargetResource::SetResourceName(const char* name) {
  if (name) qv::copy_field(resource_, sizeof resource_, name);
}

bool ZQTargetResource::HasOwnLogin() const {
  // An account without a password is the process's own identity, which no
  // agent can check: the default and saved logins serve instead.
  return GetUserName()[0] != '\0' && GetPassword()[0] != '\0';
}

// Looks at the four names only; a login, a name space or a path is not required.
int ZQTargetResource::IsComplete() const {
  return smdr_[0] && tsa_[0] && targetService_[0] && resource_[0] ? 1 : 0;
}

// Kind 6 carries the TSA as tree, the target service as server and the resource as volume.
// SetFromResourceName reads them back in the same places, so both must change together.
void ZQTargetResource::BuildResourceName(ZQResourceName* name) const {
  name->Set(tsa_, targetService_, resource_, 6);
}

// A name of another kind leaves the object as it was.
void ZQTargetResource::SetFromResourceName(const ZQResourceName& name) {
  if (name.GetKind() != 6) return;
  char tree[RESNAME_TREE_SIZE] = {};
  char server[RESNAME_SERVER_SIZE] = {};
  char volume[RESNAME_VOLUME_SIZE] = {};
  name.GetTree(tree, sizeof tree);
  name.GetServer(server, sizeof server);
  name.GetVolume(volume, sizeof volume);
  SetTsaName(tree);
  // The resource name has no place for the SMDR, so it is taken from the TSA name up to the first
  // dot: "ALPHA.QVTSA" gives "ALPHA". A name without a dot is used whole.
  std::string smdr = tree;
  if (std::size_t dot = smdr.find('.'); dot != std::string::npos) smdr.erase(dot);
  SetSmdrName(smdr.c_str());
  SetTargetServiceName(server);
  SetResourceName(volume);
}

// Puts the path back to the root, so a caller that wants both must set the name space first and
// the path after it.
void ZQTargetResource::SetNameSpace(std::int32_t id) {
  nameSpace_ = id;
  path_.SetNameSpace(id);
  path_.SetRoot();
}

void ZQTargetResource::CopyPathTo(PATH* path) const { PATH_Copy(path_.GetPath(), path); }

void ZQTargetResource::SetPath(const PATH* path) {
  // The conversion below changes the path it works on, so it is done on a copy and the caller's
  // path stays untouched.
  PATH* copy = PATH_Clone(path);
  // Keeps path_ in the object's name space, whatever name space the caller's path came in.
  if (copy->name_space != nameSpace_) PATH_SetNameSpace(copy, nameSpace_);
  PATH_Copy(copy, path_.GetPath());
  PATH_Delete(copy);
}

// --- Browsing ---------------------------------------------------------------------

ERRREC* ZQTargetResource::ListSmdrs(ZQCollection* out) {
  out->RemoveAll();
  CallSession session;
  if (ERRREC* err = session.take_error()) return err;
  CL* list = nullptr;
  ERRREC* err = XJSM_ListSmdrs(session.get(), "*", &list);
  // A list that came back together with an error is still handed over, so the caller can get a
  // partial listing and the error. Nothing here deletes the list after Attach.
  if (list) out->Attach(list, 1);
  return err;
}

ERRREC* ZQTargetResource::ListTsas(ZQCollection* out) {
  out->RemoveAll();
  // With no SMDR chosen there is nothing to search below, so the answer is an empty list and
  // success.
  if (!smdr_[0]) return nullptr;
  CallSession session;
  if (ERRREC* err = session.take_error()) return err;
  // Limits the listing to one SMDR: "ALPHA" asks for "ALPHA.*".
  const std::string pattern = std::string(smdr_) + ".*";
  CL* list = nullptr;
  ERRREC* err = XJSM_ListTsas(session.get(), pattern.c_str(), &list);
  if (list) out->Attach(list, 1);
  return err;
}

ERRREC* ZQTargetResource::ListTargetServices(ZQCollection* out) {
  out->RemoveAll();
  CallSession session;
  if (ERRREC* err = session.take_error()) return err;
  SMTSACONN* conn = nullptr;
  if (ERRREC* err = XJSM_OpenTsa(session.get(), tsa_, &conn)) return err;
  CL* list = nullptr;
  ERRREC* err = XJSM_ListTargetServices(conn, "*", &list);
  if (list) out->Attach(list, 1);
  // The connection belongs to the session, so it is closed before the session goes at the end of
  // the call. A closing error is dropped in favour of the listing's own result.
  EH_Delete(XJSM_CloseTsa(session.get(), conn));
  return err;
}

ERRREC* ZQTargetResource::ListResources(ZQCollection* out) {
  out->RemoveAll();
  CallSession session;
  if (ERRREC* err = session.take_error()) return err;
  SMTSACONN* conn = nullptr;
  if (ERRREC* err = XJSM_OpenTsa(session.get(), tsa_, &conn)) return err;
  // A target service that refused every login lists nothing: its refusal
  // (XJSM-110) is the answer, so that the caller can ask for a login.
  ERRREC* chain = ConnectTargetService(session.get(), conn, 1);
  // A null chain doesn't prove a login: ConnectTargetService can return without error while
  // ts_connected is still unset.
  if (!chain && !conn->ts_connected)
    chain = EH_New(XJSM_ERR_LOGIN, nullptr, "%s%s", conn->tsa_name, targetService_);
  if (!chain) {
    CL* list = nullptr;
    chain = XJSM_ListResources(conn, &list);
    if (list) {
      out->Attach(list, 1);
      // Works on the list that out already holds, so an entry removed here is gone from out too.
      // It may also close the connection and null conn, hence the test before closing below. Its
      // error is dropped because the listing itself succeeded.
      EH_Delete(qv::xjsm_drop_pseudo_resource(session.get(), &conn, list));
    }
  }
  if (conn) EH_Delete(XJSM_CloseTsa(session.get(), conn));
  return chain;
}

// Runs work on a connection that is already held, or on one made just for this call. Work is
// skipped when connecting fails, and its error then comes back.
template <typename Work>
ERRREC* ZQTargetResource::Connected(Work work) {
  // Must be read before Connect, since afterwards IsConnected would be true either way and a
  // connection held by the caller would be closed below.
  const bool connected_here = !IsConnected();
  ERRREC* chain = connected_here ? Connect() : nullptr;
  if (!chain) chain = work();
  // Joins a disconnect error to the work's result, so neither hides the other. After a failed
  // Connect there is nothing left to close and this adds null.
  if (connected_here) EH_Append(&chain, Disconnect());
  return chain;
}

ERRREC* ZQTargetResource::ListNameSpaces(ZQCollection* out) {
  out->RemoveAll();
  return Connected([&] {
    // The ids alone (32-bit), as the name-space table takes them.
    CL* list = nullptr;
    ERRREC* err = XJSM_ListNameSpaces(connection_, &list);
    // Elements are 4 bytes wide, matching the int32_t that ChooseNameSpace and FilterNameSpaces
    // read out of the list.
    CL* ids = err ? nullptr : CL_New(XJSM_NAME_SPACE_LIMIT, 4, sizeof(std::int32_t));
    for (std::uint32_t i = 0; ids && !err && i < list->count; ++i) {
      XJSM_NAME_SPACE ns{};
      err = CL_Get(list, i, &ns);
      const auto id = static_cast<std::int32_t>(ns.type);
      if (!err) err = CL_Insert(ids, ids->count, &id);
    }
    CL_Delete(list);
    // Attached even if copying stopped halfway, so the ids gathered so far are not leaked.
    if (ids) out->Attach(ids, 1);
    return err;
  });
}

ERRREC* ZQTargetResource::ListDirectory(PATH* path, ZQCollection* out) {
  CL* names = CL_New(10000, 32, 256);
  // Attached before connecting, so out owns the list on every path and a failure leaves it empty
  // or partly filled.
  out->Attach(names, 1);
  return Connected([&]() -> ERRREC* {
    if (connection_->scan_control) {
      connection_->scan_control[4] = 1;
      connection_->scan_control[41] = 1;
    }
    ERRREC* chain = XJSM_SelectNameSpace(connection_, static_cast<std::uint32_t>(nameSpace_));
    if (chain) return chain;
    // A start path that can't be set counts as an empty directory: the error is freed and success
    // returned.
    if (ERRREC* start = XJSM_SetStartPath(connection_, path, 1)) {
      EH_Delete(start);
      return nullptr;
    }
    SMDATASET* data_set = nullptr;
    // The scan itself moves data_set along; a null data_set or an error ends the loop.
    for (chain = XJSM_ScanFirstUsable(connection_, &data_set); !chain && data_set;
         chain = XJSM_ScanNextUsable(connection_, &data_set)) {
      PATH* name = nullptr;
      if ((chain = XJSM_GetDataSetName(data_set, static_cast<std::uint32_t>(nameSpace_), &name)))
        break;
      // Zeroed because CL_Append takes a whole 256-byte element, so the bytes after a short name
      // are NULs and not stack leftovers.
      char last[256] = {};
      qv::copy_field(last, sizeof last, PATH_FileName(name));
      PATH_Delete(name);
      if ((chain = CL_Append(names, last))) break;
    }
    // Finding no data set is how an empty or finished scan shows itself here, so it becomes
    // success. Other errors stay in the chain.
    if (chain && XJSM_ChainHas(chain, XJSM_ERR_NO_DATA_SET)) {
      EH_Delete(chain);
      chain = nullptr;
    }
    // A break above leaves the current data set open, and it has to be ended before the connection
    // is used again or closed.
    if (data_set) EH_Append(&chain, XJSM_ScanDataSetEnd(connection_, &data_set));
    return chain;
  });
}

// --- Connections -------------------------------------------------------------------

ERRREC* ZQTargetResource::GetDefaultLogins(char* user1, char* password1, char* user2,
                                           char* password2) {
  // Cleared before anything can fail, so the buffers hold valid empty strings even when an error
  // is returned.
  for (char* b : {user1, user2}) qv::copy_field(b, 257, "");
  for (char* b : {password1, password2}) qv::copy_field(b, 129, "");
  if (!database_) return EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", 0, "", "");
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(database_, CDB_KEY_TYPED));
  if (ERRREC* err = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next)) return err;
  const std::uint8_t* r = system->current->data;
  // The password is fetched only when the record names a user; otherwise both buffers stay empty,
  // and callers test just the user's first character.
  const std::string nds = qv::record_text(r, dbsystem::kNdsUser, dbsystem::kUserSize);
  if (!nds.empty()) {
    qv::copy_field(user2, 257, nds.c_str());
    if (ERRREC* err = DBSYSTEM_GetPassword(system.get(), dbsystem::kNdsPassword, password2))
      return err;
  }
  const std::string user = qv::record_text(r, dbsystem::kUser, dbsystem::kUserSize);
  if (!user.empty()) {
    qv::copy_field(user1, 257, user.c_str());
    if (ERRREC* err = DBSYSTEM_GetPassword(system.get(), dbsystem::kPassword, password1))
      return err;
  }
  return nullptr;
}

// Null also covers having no database, no record, or a record that uses the default login. The
// object's credentials then stay unchanged, so callers ask HasOwnLogin again to see what they got.
ERRREC* ZQTargetResource::TakeServiceLogin() {
  if (!database_) return nullptr;
  qv::RecordPtr<DBTS> record;
  int found = 0;
  if (ERRREC* err = find_service(database_, tsa_, targetService_, &record, &found)) return err;
  if (!found || record->current->data[dbts::kUseDefault] != 0) return nullptr;
  char plain[PWD_TEXT_SIZE] = {};
  ERRREC* err = qv::pwd_decode(record->current->data + dbts::kPassword, plain);
  if (!err)
    SetCredentials(qv::record_text(record->current->data, dbts::kUser, dbts::kUserSize).c_str(),
                   plain);
  // Reached after a failed decode too, so no plain password stays on the stack.
  qv::wipe(plain, sizeof plain);
  return err;
}

ERRREC* ZQTargetResource::Connect() {
  // One object holds one connection, so an old one is dropped first. Its closing error doesn't
  // stop the new connection.
  if (IsConnected()) {
    if (ERRREC* err = Disconnect()) EH_Delete(err);
  }
  ERRREC* chain = nullptr;
  session_ = XJSM_NewSession(&chain);
  if (chain) return chain;
  char user1[257], password1[129], user2[257], password2[129];
  chain = GetDefaultLogins(user1, password1, user2, password2);
  if (!chain && user2[0]) chain = XJSM_AddLogin(session_, user2, password2);
  if (!chain && user1[0]) chain = XJSM_AddLogin(session_, user1, password1);
  // Wiped before the chain is looked at again, so the failure paths are covered as well.
  qv::wipe(password1, sizeof password1);
  qv::wipe(password2, sizeof password2);
  // A login given by the caller wins over the stored one, which is read only when the caller's
  // lacks a user or a password.
  if (!chain && !HasOwnLogin()) chain = TakeServiceLogin();
  if (!chain) {
    ZQResourceName name;
    BuildResourceName(&name);
    // Asked again because TakeServiceLogin may just have filled the credentials. Without them
    // nulls are passed, and the logins added to the session remain.
    const bool has_user = HasOwnLogin();
    chain = XJSM_ConnectResource(session_, &name, has_user ? GetUserName() : nullptr,
                                 has_user ? GetPassword() : nullptr, &connection_);
  }
  // Leaves the object plainly unconnected after a failure, so IsConnected gives 0 and a later
  // Disconnect finds nothing to close.
  if (chain) {
    XJSM_FreeSession(session_);
    session_ = nullptr;
    connection_ = nullptr;
  }
  return chain;
}

ERRREC* ZQTargetResource::Disconnect() {
  ERRREC* chain = nullptr;
  // The resource is closed while its session still exists; the session is freed next. Both
  // pointers are cleared even when closing fails, so a second call does nothing and returns null.
  if (connection_ && session_) chain = XJSM_CloseResource(session_, connection_);
  connection_ = nullptr;
  if (session_) XJSM_FreeSession(session_);
  session_ = nullptr;
  return chain;
}

ERRREC* ZQTargetResource::ConnectTargetService(SMSESSION*, SMTSACONN* tsa, int use_defaults) {
  // With use_defaults 0 the installation's logins are left out, but a login stored for this target
  // service can still be used below.
  if (use_defaults) {
    char user1[257], password1[129], user2[257], password2[129];
    ERRREC* err = GetDefaultLogins(user1, password1, user2, password2);
    if (!err && user2[0]) err = XJSM_AddTsaLogin(tsa, user2, password2);
    if (!err && user1[0]) err = XJSM_AddTsaLogin(tsa, user1, password1);
    qv::wipe(password1, sizeof password1);
    qv::wipe(password2, sizeof password2);
    if (err) return err;
  }
  if (!HasOwnLogin()) {
    if (ERRREC* err = TakeServiceLogin()) return err;
  }
  const bool has_user = HasOwnLogin();
  ERRREC* chain = XJSM_ConnectTargetService(tsa, targetService_, has_user ? GetUserName() : nullptr,
                                            has_user ? GetPassword() : nullptr);
  // Saves only after the target service accepted the login. When no own login was used, null goes
  // in as the user and the record is marked as using the default.
  if (!chain && tsa->ts_connected)
    chain = SaveLogin(tsa_, targetService_, has_user ? GetUserName() : nullptr,
                      has_user ? GetPassword() : nullptr);
  return chain;
}

ERRREC* ZQTargetResource::SaveLogin(const char* tsa, const char* target_service, const char* user,
                                    const char* password) {
  if (!database_) return nullptr;
  // Held from the search to the write, so another writer can't add the same pair or take the same
  // new id in between.
  ERRREC* chain = DB_Lock(database_);
  if (chain) return chain;
  qv::RecordPtr<DBTS> record;
  int found = 0;
  chain = find_service(database_, tsa, target_service, &record, &found);
  if (!chain && !found) {
    record.reset(DBTS_New(database_, CDB_KEY_TS_ID));
    std::uint32_t id = 1;
    // A new id is one more than that of the last record in id order: after 7 comes 8. An empty
    // table reports not found, and the id stays 1.
    ERRREC* last = DBREC_Search(record.get(), DBKEY_Last, DBKEY_Prev);
    if (!last) {
      id = qv::get_le32(record->current->data + dbts::kId) + 1;
    } else if (EH_Contains(last, DB_ERR_NOT_FOUND)) {
      EH_Delete(last);
    } else {
      chain = last;
    }
    // The search left the last record's data in this one, so a new record is taken and zeroed
    // before the new row is filled in.
    record.reset(DBTS_New(database_, CDB_KEY_TS_ID));
    std::memset(record->current->data, 0, dbts::kSize);
    record->current->length = dbts::kSize;
    qv::put_le32(record->current->data + dbts::kId, id);
    qv::put_record_text(record->current->data, dbts::kTsaName, dbts::kTsaNameSize, tsa);
    qv::put_record_text(record->current->data, dbts::kTsName, dbts::kTsNameSize, target_service);
  }
  // Shared by new and found records. A found record keeps its id and names; only the login fields
  // and the restrict flag change.
  if (!chain) {
    std::uint8_t* r = record->current->data;
    r[dbts::kRestrict] = contains_workstation(tsa) ? 1 : 0;
    if (user && *user) {
      r[dbts::kUseDefault] = 0;
      // The user is written only after the password was stored, so a failure never pairs a new
      // user with an old password.
      chain = DBTS_SetPassword(record.get(), password ? password : "");
      if (!chain) qv::put_record_text(r, dbts::kUser, dbts::kUserSize, user);
    } else {
      // The old user and password are cleared, so a record that switches to the default login
      // keeps no stale secret.
      r[dbts::kUseDefault] = 1;
      qv::put_record_text(r, dbts::kUser, dbts::kUserSize, "");
      std::memset(r + dbts::kPassword, 0, dbts::kPasswordSize);
    }
  }
  if (!chain) chain = DBREC_Write(record.get());
  // Runs on every path once the lock is held, and an unlock error joins the chain.
  EH_Append(&chain, DB_Unlock(database_));
  return chain;
}

ERRREC* ZQTargetResource::TestLogin(int* logged_in, int use_defaults) {
  *logged_in = 0;
  CallSession session;
  if (ERRREC* err = session.take_error()) return err;
  SMTSACONN* conn = nullptr;
  if (ERRREC* err = XJSM_OpenTsa(session.get(), tsa_, &conn)) return err;
  // A success also stores the login through SaveLogin, so this test can change the database.
  ERRREC* chain = ConnectTargetService(session.get(), conn, use_defaults);
  // Read before the connection is closed below. A null chain with *logged_in at 0 means the login
  // wasn't accepted though no error was raised.
  if (!chain) *logged_in = conn->ts_connected ? 1 : 0;
  EH_Delete(XJSM_CloseTsa(session.get(), conn));
  return chain;
}

ERRREC* ZQTargetResource::HasResourceInfo(std::int32_t* flag) {
  // The flag is written only once connected; after a connection error it keeps the caller's value.
  return Connected([&]() -> ERRREC* {
    *flag = connection_->info_flag;
    return nullptr;
  });
}

ERRREC* ZQTargetResource::GetResourceInfo(XJSM_RESOURCE_INFO* info, float* share) {
  return Connected([&] { return XJSM_GetResourceInfo(connection_, info, share); });
}

// --- Name spaces --------------------------------------------------------------------

ZQNameSpaceTable::ZQNameSpaceTable(RSC* catalog)
    : records_(1024, 16, CMD_NAME_SPACE_RECORD_SIZE), catalog_(catalog) {
  // Entries are read in sequence and the first one that can't be read ends the table, so records
  // after a gap are not loaded. A null catalog gives an empty table.
  for (std::uint32_t entry = CMD_NAME_SPACE_FIRST_ENTRY;
       catalog_ && entry < CMD_NAME_SPACE_FIRST_ENTRY + CMD_NAME_SPACE_MAX_ENTRIES; ++entry) {
    std::uint8_t record[CMD_NAME_SPACE_RECORD_SIZE] = {};
    if (ERRREC* err = RSC_GetRecord(catalog_, record, sizeof record, RSC_TYPE_NAME_SPACE, entry)) {
      EH_Delete(err);
      break;
    }
    if (ERRREC* err = records_.Append(record)) {
      EH_Delete(err);
      break;
    }
  }
}

int ZQNameSpaceTable::Lookup(std::int32_t id, ZQNameSpaceInfo* info) {
  for (std::uint32_t i = 0; i < records_.GetCount(); ++i) {
    std::uint8_t record[CMD_NAME_SPACE_RECORD_SIZE] = {};
    if (ERRREC* err = records_.Get(i, record)) {
      EH_Delete(err);
      continue;
    }
    // The record starts with three little-endian 32-bit values: id, selection flag, text id. The
    // signed cast makes negative ids match: 0xFFFFFFFE compares as -2.
    if (static_cast<std::int32_t>(qv::get_le32(record)) != id) continue;
    info->nameSpaceId = id;
    info->selectionFlag = static_cast<std::int32_t>(qv::get_le32(record + 4));
    info->textId = static_cast<std::int32_t>(qv::get_le32(record + 8));
    char* text = nullptr;
    // A missing text is no failure: the name keeps what the caller had in it and the id still
    // counts as found.
    if (ERRREC* err = RSC_GetText(catalog_, &text, 1, static_cast<std::uint32_t>(info->textId))) {
      EH_Delete(err);
    } else {
      qv::copy_field(info->name, sizeof info->name, text);
    }
    MEM_Free(text);
    return 1;
  }
  return 0;
}

std::int32_t ZQNameSpaceTable::ChooseNameSpace(CL* ids, std::int32_t preferred) {
  auto has = [ids](std::int32_t id) {
    for (std::uint32_t i = 0; i < ids->count; ++i) {
      std::int32_t v = 0;
      if (ERRREC* err = CL_Get(ids, i, &v)) {
        EH_Delete(err);
        continue;
      }
      if (v == id) return true;
    }
    return false;
  };
  if (!ids || ids->count == 0) return 0;
  // With a single id there is no choice, so it is returned even when another one is preferred.
  if (ids->count > 1) {
    // A preferred value of -1 means no preference; one that the resource lacks is ignored.
    if (preferred != -1 && has(preferred)) return preferred;
    // Fixed order of choice, first match wins: for ids 0 and 1 with no preference, 4 is absent and
    // 1 is returned.
    for (std::int32_t id : {4, 1, 5, 3, 2, 0, -2, -3, -4})
      if (has(id)) return id;
  }
  // Serves a single id and lists with none of the ids above: 7 and 9 give 7. If the read fails, 0
  // is returned.
  std::int32_t first = 0;
  EH_Delete(CL_Get(ids, 0, &first));
  return first;
}

ERRREC* ZQNameSpaceTable::FilterNameSpaces(CL* ids, ZQCollection* out, int selectable_only) {
  out->RemoveAll();
  for (std::uint32_t i = 0; ids && i < ids->count; ++i) {
    std::int32_t id = 0;
    if (ERRREC* err = CL_Get(ids, i, &id)) return err;
    ZQNameSpaceInfo info;
    // Ids the catalog doesn't know are left out silently, so out can be shorter than ids.
    if (!Lookup(id, &info)) continue;
    // IsSelectable looks at the low 16 bits of the flag only, so 0x10000 counts as not selectable.
    if (info.IsSelectable() == 0 && selectable_only) continue;
    if (ERRREC* err = out->Append(&info)) return err;
  }
  return nullptr;
}

namespace qv {

ERRREC* xjsm_drop_pseudo_resource(SMSESSION* session, SMTSACONN** conn, CL* list) {
  if (!list || list->count == 0 || !conn || !*conn) return nullptr;
  char first[XJSM_RESOURCE_SIZE] = {};
  if (ERRREC* got = CL_Get(list, 0, first)) return got;
  // Agents list a pseudo entry first, which is no resource. An agent that
  // lists only resources loses none: a first name that opens as a resource
  // stays.
  if (strcasecmp(first, "Full Directory Backup") == 0) return nullptr;
  SMTSCONN* probe = nullptr;
  // Any failure to open marks the first name as a pseudo entry. It is removed, and *conn stays
  // open for the caller to close.
  if (ERRREC* open = XJSM_OpenResource(*conn, first, &probe)) {
    EH_Delete(open);
    return CL_Remove(list, 0, first);
  }
  // Closing the resource closes its agent connection as well.
  ERRREC* closed = XJSM_CloseResource(session, probe);
  *conn = nullptr;
  // *conn is already null here even if closing failed, which keeps ListResources from closing the
  // same connection twice.
  return closed;
}

}  // namespace qv

std::vector<std::string> ZQ_CollectionTexts(const ZQCollection& list) {
  std::vector<std::string> out;
  CL* cl = list.GetCL();
  for (std::uint32_t i = 0; cl && i < cl->count; ++i) {
    // One byte more than an element, so a name that fills its whole field still ends in a NUL: a
    // 49-byte element gets 50.
    std::vector<char> buffer(static_cast<std::size_t>(cl->elementSize) + 1, '\0');
    // A read error ends the loop, and the texts gathered so far are returned.
    if (ERRREC* err = CL_Get(cl, i, buffer.data())) {
      EH_Delete(err);
      break;
    }
    out.emplace_back(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  return out;
}
