/*
 * Changes the list of backup resources kept in the control database, together with the history
 * database that belongs to each resource. A command handler opens the databases, checks that no
 * job runs where the list itself may change, lets a dialog collect the choice, alters the records,
 * rebuilds the tree from them, closes the databases and reports any error. A resource is listed
 * while its sequence number is above 0; setting the number to 0 takes it off the list but keeps
 * its record and identifier. highestSequence_ holds the last number given out, and adding a
 * resource first compares it with the stored records. Errors travel as chains that the receiver
 * must free, pass on or hand to Report.
 */
#include "resmgr/list_commands.h"

#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/path.h"
#include "foundation/path_class.h"
#include "foundation/resource_name.h"
#include "guifw/login_dialog.h"
#include "guifw/machine_chooser.h"
#include "guifw/win_app.h"
#include "jobnet/channel_message.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_submission.h"
#include "jobnet/sms_session.h"
#include "jobnet/target_resource.h"
#include "jobnet/tli_channel.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "platform/settings/path_resolver.h"
#include "resmgr/list_dialogs.h"
#include "resmgr/res_doc.h"
#include "services/message_catalog.h"

namespace fs = std::filesystem;

namespace {

// Both kinds of history database are opened with this same version text when their files are
// removed.
constexpr const char* kHistoryVersion = "4.0a";
// The monitor's address starts at byte 50 of the client record and runs to a terminator. With the
// last of the 127 bytes kept for that terminator, at most 76 characters of address fit.
constexpr std::size_t kClientRecordSize = 127, kMonitorAddressAt = 50;

// Lets a unique_ptr hand the database to DB_Free at the end of its scope. A null pointer never
// reaches it, because unique_ptr does not call its deleter for null.
struct DatabaseFree {
  void operator()(DATABASE* db) const { DB_Free(db); }
};
using DatabasePtr = std::unique_ptr<DATABASE, DatabaseFree>;

// Gives null both when no path can be made and when the text does not fit into one; in the second
// case the path is deleted here first. Otherwise the pointer goes to the caller.
PATH* path_of(const std::string& text) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  if (p && PATH_SetText(p, text.c_str()) != 0) {
    PATH_Delete(p);
    return nullptr;
  }
  return p;
}

// This form names the resource to its history database. The display form made by the next function
// is for messages, and it is also the history location of a resource when histories are
// distributed.
std::string resource_text(DBVOLUME* record) {
  RESNAME name;
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record, &name);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(&name, text);
  return text;
}

std::string display_text(DBVOLUME* record) {
  RESNAME name;
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record, &name);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetDisplayText(&name, text);
  return text;
}

// The number is stored as 16 bits, low byte first, and read as signed. A stored 0xFFFF therefore
// gives -1 and counts as not listed wherever the test is for a number above 0.
std::int16_t sequence_of(const DBREC* r) {
  return static_cast<std::int16_t>(qv::get_le16(r->current->data + dbvolume::kSequence));
}

// Turns the normal end of a search into success. The whole chain is freed when the not-found code
// is anywhere in it, and the caller's pointer becomes null; any other error stays for the caller.
void drop_not_found(ERRREC** chain) {
  if (*chain && EH_Contains(*chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(*chain);
    *chain = nullptr;
  }
}

// The highest value of a resource record's 16-bit field as stored now, by
// the key that orders the records by it: 0 when there is no record. Any
// failure to read it but the end of the records is the result.
ERRREC* highest_stored(DATABASE* db, int key, std::size_t field, std::int16_t* highest) {
  *highest = 0;
  // Starting from the last record of the key gives the highest value in one read. The result stays
  // 0 after a failed read as well as for an empty table, so a caller has to look at the returned
  // error before it trusts a 0.
  qv::RecordPtr<DBVOLUME> last(DBVOLUME_New(db, key));
  ERRREC* err = DBREC_Search(last.get(), DBKEY_Last, DBKEY_Prev);
  if (!err) *highest = static_cast<std::int16_t>(qv::get_le16(last->current->data + field));
  drop_not_found(&err);
  return err;
}

ERRREC* highest_stored_sequence(DATABASE* db, std::int16_t* highest) {
  return highest_stored(db, CDB_KEY_VOLUME_SEQUENCE, dbvolume::kSequence, highest);
}

// Waits until a message is pending on the channel, within the bound.
ERRREC* wait_pending(ZQTliChannel& channel, const std::string& address,
                     std::chrono::milliseconds bound) {
  // The bound is measured on the steady clock, so a change of the system time neither cuts the
  // wait short nor stretches it.
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int pending = 0;
    // Polling comes before the look at the clock, so even a bound of 0 gives the channel one
    // chance, and a message that arrives in the last pause still counts. A failing poll ends the
    // wait at once with its own error.
    if (ERRREC* err = channel.Poll(&pending)) return err;
    if (pending) return nullptr;
    if (std::chrono::steady_clock::now() >= end)
      return EH_New(RESMGR_ERR_MONITOR_SILENT, nullptr, "%s", address.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The history database's directory as this program makes it: its last two
// components are "DB" and the identifier.
bool is_own_history_directory(const fs::path& dir, std::int16_t id) {
  // Normalising first resolves "." and "..", so the test sees the real last components. With
  // identifier 7, /data/DB/7 and /data/DB/x/../7 pass, while /data/DB/8 and /data/7 do not. The
  // callers refuse to rename or delete a directory that fails here, which keeps a wrong location
  // in a record from costing foreign files.
  const fs::path clean = dir.lexically_normal();
  fs::path last = clean.filename();
  if (last.empty()) last = clean.parent_path().filename();
  return last == std::to_string(id) && clean.parent_path().filename() == "DB";
}

}  // namespace

// ---- the migration monitor ----

ERRREC* ZQResDoc::SendHsmRequest(const std::string& address_list) {
  // An empty address means that there is no monitor to tell, which counts as success.
  if (address_list.empty()) return nullptr;
  ZQTliChannel channel;
  ERRREC* chain = channel.SetAddress(address_list.c_str());
  if (!chain) chain = channel.ConnectTo(nullptr, nullptr);
  if (chain) return chain;
  // The monitor greets every new conversation before it takes requests.
  chain = wait_pending(channel, address_list, monitorWait_);
  if (!chain) {
    std::vector<std::uint8_t> greeting(JCM_MONITOR_ADDRESS_MAX);
    std::size_t got = 0;
    chain = channel.Receive(greeting.size(), greeting.data(), &got);
  }
  std::uint8_t request[JCM_HEADER_SIZE] = {};
  // The error of the send itself is dropped; the result carries only failures of connecting, of
  // waiting and of reading the greeting. The answer is awaited but not read before the channel
  // closes.
  EH_Delete(channel.SendControl(request, JCM_MIGRATION_CHANGED, JCM_HEADER_SIZE));
  // Its answer only tells that it took the request.
  if (!chain) chain = wait_pending(channel, address_list, monitorWait_);
  channel.Close();
  return chain;
}

// The monitor's address is not kept in the document: it is read each time from the client record
// of the job queue at the session's location. Any failure on the way is returned, and callers add
// it to their own chain.
ERRREC* ZQResDoc::NotifyHsmServer() {
  ZQPath location;
  session_.GetLocation(location);
  ZQJobQueueSession queue;
  ERRREC* chain = queue.Open(location);
  char record[kClientRecordSize] = {};
  if (!chain) chain = queue.GetClientRecord(record);
  if (!chain) {
    // Forces an end to the text, so that an address filling the rest of the record cannot be read
    // past the buffer.
    record[kClientRecordSize - 1] = '\0';
    chain = SendHsmRequest(record + kMonitorAddressAt);
  }
  return chain;
}

// ---- target services and resources ----

ERRREC* ZQResDoc::FindOrAddTargetService(DBTS* ts, const char* agent, const char* target_service,
                                         const char* user, const char* password) {
  // Services are matched by agent name and service name together, without regard to case. The scan
  // stops at a match, so the highest identifier is complete only when nothing matched, and that is
  // the only case that uses it: with 3, 5 and 7 stored, a new service gets 8.
  DATABASE* db = controlDatabase_;
  qv::RecordPtr<DBTS> scan(DBTS_New(db, CDB_KEY_TS_ID));
  bool found = false;
  std::uint32_t highest = 0;
  ERRREC* chain = nullptr;
  for (chain = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next); !chain;
       chain = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next)) {
    const std::uint8_t* t = scan->current->data;
    highest = std::max(highest, qv::get_le32(t + dbts::kId));
    if (strcasecmp(qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize).c_str(), agent) == 0 &&
        strcasecmp(qv::record_text(t, dbts::kTsName, dbts::kTsNameSize).c_str(), target_service) ==
            0) {
      found = true;
      break;
    }
  }
  drop_not_found(&chain);
  if (chain) return chain;
  std::uint8_t* t = ts->current->data;
  if (found) {
    // The scan's record is separate from the caller's. Copying the identifier over and searching
    // by it loads the stored record into the caller's one, so the fields not changed below are
    // written back with their stored values.
    qv::put_le32(t + dbts::kId, qv::get_le32(scan->current->data + dbts::kId));
    chain = DBREC_Search(ts, DBKEY_Find, DBKEY_Next);
    if (chain) return chain;
  } else {
    std::memset(t, 0, dbts::kSize);
    qv::put_le32(t + dbts::kId, highest + 1);
    qv::put_record_text(t, dbts::kTsaName, dbts::kTsaNameSize, agent);
    qv::put_record_text(t, dbts::kTsName, dbts::kTsNameSize, target_service);
  }
  // Without a user only the default flag changes; a user and password already stored in a matched
  // record stay there unused. With a user, the password is sealed first and the name and flag
  // follow only when that worked.
  if (!user || !*user) {
    t[dbts::kUseDefault] = 1;
  } else {
    // The password is stored only sealed; a refused one leaves the record
    // as it was.
    if ((chain = DBTS_SetPassword(ts, password ? password : ""))) return chain;
    t[dbts::kUseDefault] = 0;
    qv::put_record_text(t, dbts::kUser, dbts::kUserSize, user);
  }
  t[dbts::kRestrict] = static_cast<std::uint8_t>(IsWorkstation(ts));
  return DBREC_Write(ts);
}

// Gives 1 only for a volume whose tree name contains both words, taken from strings 20117 and
// 20118. The volume flag must already be in the record, so AddResource calls this after filling
// it.
int ZQResDoc::IsOnNtFileSystem(DBVOLUME* record) {
  if (!record->current->data[dbvolume::kIsVolume]) return 0;
  RESNAME name;
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record, &name);
  char tree[RESNAME_TREE_SIZE] = {};
  RESNAME_GetTree(&name, tree);
  const std::string upper_tree = [&] {
    std::string t = tree;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  }();
  for (std::uint16_t id : {std::uint16_t{20117}, std::uint16_t{20118}}) {
    const std::string word = ZQResUpperString(id);
    // An empty word has to be tested on its own, because find reports an empty text as present in
    // every name. A missing string thus gives 0 instead of a match.
    if (word.empty() || upper_tree.find(word) == std::string::npos) return 0;
  }
  return 1;
}

// Works in a fixed order: ask the target, read the highest stored sequence, settle the target
// service, then the resource's record, then its history database. The record is written before the
// history database is made and once more after it. The caller must have the control database open;
// an empty user means the default login.
ERRREC* ZQResDoc::AddResource(const char* agent, const char* target_service, const char* resource,
                              const char* user, const char* password, SMSESSION*) {
  DATABASE* db = controlDatabase_;
  if (!db) return EH_New(VOLUME_ERR_NOT_CACHED, nullptr, nullptr);
  // What the target tells of the resource; a target that cannot be asked
  // leaves the starting values.
  std::uint8_t is_volume = 1, case_sensitive = 0;
  std::int32_t name_space = 0;
  std::int32_t size_mb = 0;
  {
    // The target lives only in this block, so the connection is gone before any record is changed.
    // Errors from the target are freed rather than returned, since a resource can be added while
    // its target is out of reach.
    ZQMgrApp* app = ZQMgrApp::Current();
    ZQTargetResource target(app ? app->GetConnectionTable() : nullptr, db);
    target.SetTsaName(agent);
    target.SetTargetServiceName(target_service);
    target.SetResourceName(resource);
    if (user && *user) target.SetCredentials(user, password ? password : "");
    if (host_) host_->EnterBusy();
    ERRREC* err = target.Connect();
    if (host_) host_->LeaveBusy();
    if (!err) {
      // The flag is set back to 1 after a failed question, because the call may have changed it. A
      // resource whose kind is not known is thus treated as a volume.
      std::int32_t flag = 1;
      if (ERRREC* e = target.HasResourceInfo(&flag)) {
        EH_Delete(e);
        flag = 1;
      }
      is_volume = flag ? 1 : 0;
      if (is_volume) {
        XJSM_RESOURCE_INFO info{};
        float share = 0;
        if (ERRREC* e = target.GetResourceInfo(&info, &share)) {
          EH_Delete(e);
        } else {
          // A target that gives no block size is taken to use 65536 bytes. The product is formed
          // in 64 bits before the division, which drops fractions: 262144 blocks of 4096 bytes
          // give 1024 megabytes, and 16 blocks without a size give 1.
          const std::uint64_t block = info.block_size ? info.block_size : 65536;
          size_mb = static_cast<std::int32_t>(block * info.total_blocks / 1048576);
        }
      }
      ZQCollection ids;
      if (ERRREC* e = target.ListNameSpaces(&ids)) {
        EH_Delete(e);
      } else {
        ZQNameSpaceTable table(RSC_GetCurrent());
        name_space = table.ChooseNameSpace(ids.GetCL(), -1);
        ZQNameSpaceInfo info;
        // Case sensitivity follows from the chosen name space, as its IsSelectable tells. It stays
        // 0 when the name spaces cannot be listed or the chosen one is not in the table.
        if (table.Lookup(name_space, &info)) case_sensitive = info.IsSelectable() ? 1 : 0;
      }
      EH_Delete(target.Disconnect());
    } else {
      EH_Delete(err);
    }
  }

  RESNAME name;
  RESNAME_Init(&name);
  RESNAME_Set(&name, agent, target_service, resource, 6);
  // The highest sequence as stored now: another program may have added to
  // the list since this one read it. A list that cannot be read gives no
  // number sure to be free, so nothing is added (and nothing written).
  std::int16_t stored_sequence = 0;
  if (ERRREC* err = highest_stored_sequence(db, &stored_sequence)) {
    char text[RESNAME_TEXT_SIZE] = {};
    RESNAME_GetDisplayText(&name, text);
    EH_Append(&err, EH_New(RESMGR_ERR_LIST_UNREADABLE, nullptr, "%s", text));
    return err;
  }

  qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
  if (ERRREC* err = FindOrAddTargetService(ts.get(), agent, target_service, user, password))
    return err;
  const std::uint32_t ts_id = qv::get_le32(ts->current->data + dbts::kId);

  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  // A resource that already has a record, such as one taken off the list earlier, keeps its
  // identifier. That matters because the history directory ends in this number. Only an unknown
  // resource gets a new one.
  ERRREC* chain = DBVOLUME_FindByResource(volume.get(), &name);
  std::int16_t id = 0;
  if (!chain) {
    id = static_cast<std::int16_t>(qv::get_le16(volume->current->data + dbvolume::kId));
  } else if (EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    // The failed search is not reused: a fresh record takes its place. The new identifier is one
    // above the highest stored, so 12 leads to 13 and an empty table to 1. A failed read of the
    // highest is returned below before the number is used.
    volume.reset(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    chain = highest_stored(db, CDB_KEY_VOLUME_ID, dbvolume::kId, &id);
    id = static_cast<std::int16_t>(id + 1);
  }
  if (chain) return chain;

  // The larger of both numbers wins: with 5 in memory and 8 stored, the new resource gets 9. The
  // value to go back to is taken after this step, so a failed addition returns to 8 and not to the
  // outdated 5.
  highestSequence_ = std::max(highestSequence_, stored_sequence);
  std::uint8_t* v = volume->current->data;
  // Clears all fields of a record found by name as well, so old settings do not survive a new
  // addition. The identifier was copied out above and is put back below.
  std::memset(v, 0, dbvolume::kSize);
  const std::int16_t highest_before = highestSequence_;
  highestSequence_ = static_cast<std::int16_t>(highestSequence_ + 1);
  qv::put_le16(v + dbvolume::kSequence, static_cast<std::uint16_t>(highestSequence_));
  qv::put_le16(v + dbvolume::kId, static_cast<std::uint16_t>(id));
  qv::put_le32(v + dbvolume::kResourceSize, static_cast<std::uint32_t>(is_volume ? size_mb : 0));
  v[dbvolume::kUsesDefaults] = 1;
  v[dbvolume::kCaseSensitive] = case_sensitive;
  qv::put_le32(v + dbvolume::kNameSpace, static_cast<std::uint32_t>(name_space));
  qv::put_record_text(v, dbvolume::kResourceName, dbvolume::kResourceNameSize, resource);
  v[dbvolume::kIsVolume] = is_volume;
  qv::put_le32(v + dbvolume::kTsId, ts_id);
  v[dbvolume::kIsActive] = 1;
  // The choice reads the record, so the fields must be filled by now. With distribution on, a
  // resource on such a file system gets its own display text as location; every other one goes to
  // the default volume.
  const std::string location =
      distribute_ && IsOnNtFileSystem(volume.get()) ? display_text(volume.get()) : defaultVolume_;
  qv::put_record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize, location.c_str());
  if ((chain = DBREC_Write(volume.get()))) {
    highestSequence_ = highest_before;
    return chain;
  }

  if (host_)
    host_->SetStatusText(zqres_pane::kMessage,
                         "<" + display_text(volume.get()) + "> Adding History...");
  ZQPath where;
  if (where.SetText(location.c_str()) != 0) {
    chain = EH_New(RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY, nullptr, "%s", location.c_str());
  } else {
    chain = CreateHistoryDatabase(volume.get(), 1, where);
  }
  if (!chain) return DBREC_Write(volume.get());
  // The resource does not enter the list, and its sequence number is free
  // again for the next one; a record that names a location stays for a
  // later attempt (it keeps its identifier), one without goes.
  highestSequence_ = highest_before;
  // The location is read back from the record after the failed attempt, not taken from the local
  // variable, so the decision follows what the record holds now.
  if (qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize).empty()) {
    EH_Append(&chain, DBREC_Delete(volume.get()));
  } else {
    qv::put_le16(v + dbvolume::kSequence, 0);
    // An error of this write is dropped so that the caller sees the failure that started it, the
    // one from making the history database.
    EH_Delete(DBREC_Write(volume.get()));
  }
  return chain;
}

// ---- history databases ----

ERRREC* ZQResDoc::DeleteHistoryDatabase(DBVOLUME* record) {
  // Only the files go; the record keeps its location and its place in the list. A record without a
  // location has nothing to delete and gives success. The directory must pass the ownership test
  // before the first file is touched.
  const std::uint8_t* v = record->current->data;
  const std::string location =
      qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
  const auto id = static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kId));
  std::string local;
  if (location.empty()) return nullptr;
  if (int e = qv::settings::resolve_path(location, &local))
    return EH_New(EH_ErrnoCode(e), nullptr, "%s", location.c_str());
  if (!is_own_history_directory(local, id))
    return EH_New(RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY, nullptr, "%s", location.c_str());
  return RemoveHistoryFiles(resource_text(record), local);
}

// Takes a path that is already resolved and checked, since it makes no ownership test itself.
// RemoveResourceNode passes the renamed directory here, so the path need not end in the
// identifier.
ERRREC* ZQResDoc::RemoveHistoryFiles(const std::string& resource, const std::string& local) {
  ERRREC* chain = nullptr;
  {
    // Each database object is freed at the end of its block, before the directory is tried. The
    // two file databases are attempted only after the main one is gone; a failure of the first
    // does not stop the second, and both errors are kept.
    DatabasePtr hdb(HDB_New(path_of(local), resource.c_str(), kHistoryVersion, -1, ".KVB"));
    if (hdb) chain = DB_Remove(hdb.get());
  }
  if (!chain) {
    for (const char* extension : {".KVB", ".MIG"}) {
      DatabasePtr efdb(EFDB_New(path_of(local), kHistoryVersion, -1, extension));
      if (efdb) EH_Append(&chain, DB_Remove(efdb.get()));
    }
  }
  if (!chain) {
    // The directory goes when nothing else is in it, and so does the "DB"
    // directory above it; nothing higher is touched.
    const fs::path dir = fs::path(local).lexically_normal();
    // rmdir succeeds only on an empty directory, so it serves as the test and the removal in one
    // step. Its failure is no error: foreign files simply keep the directory.
    if (::rmdir(dir.c_str()) == 0) {
      // A normalised path may end in a slash, which leaves its last component empty, so one more
      // step up is needed. /data/DB/7/ and /data/DB/7 both lead to /data/DB.
      const fs::path parent = (dir.filename().empty() ? dir.parent_path() : dir).parent_path();
      if (parent.filename() == "DB") (void)::rmdir(parent.c_str());
    }
  }
  return chain;
}

// ---- removing ----

ERRREC* ZQResDoc::RemoveResource(int delete_histories) {
  return RemoveResourceNode(currentNode_, delete_histories);
}

// A node of another level or without a record gives success with nothing done. From the opening
// on, each way out passes through CloseDatabases, including the one where opening failed or a job
// is running. The views are told only when the whole removal succeeded.
ERRREC* ZQResDoc::RemoveResourceNode(ZQResTreeNode* node, int delete_history) {
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE || !node->GetResourceRecord())
    return nullptr;
  // The node's record supplies only the sequence number; the record that gets changed is read
  // afresh from the database by it.
  const std::int16_t sequence = sequence_of(node->GetResourceRecord());
  ERRREC* chain = OpenDatabases(1);
  ZQPath location;
  session_.GetLocation(location);
  if (!chain) chain = CheckNoJobRunning(location);
  if (chain) {
    EH_Append(&chain, CloseDatabases());
    return chain;
  }
  DATABASE* db = controlDatabase_;
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  qv::put_le16(volume->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(sequence));
  chain = DBREC_Search(volume.get(), DBKEY_Find, DBKEY_Next);
  std::uint8_t* v = volume->current->data;
  if (!chain) {
    // The history database's directory is first set aside, so that the
    // resource is either still listed with its database or gone from the
    // list; only then do its files go.
    std::string aside;
    const std::string resource = resource_text(volume.get());
    if (delete_history && qv::get_le32(v + dbvolume::kTsId) != 0) {
      const std::string location_text =
          qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
      const auto id = static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kId));
      std::string local;
      ERRREC* history = nullptr;
      if (location_text.empty()) {
        // Nothing to remove.
      } else if (int e = qv::settings::resolve_path(location_text, &local)) {
        history = EH_New(EH_ErrnoCode(e), nullptr, "%s", location_text.c_str());
      } else if (!is_own_history_directory(local, id)) {
        history =
            EH_New(RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY, nullptr, "%s", location_text.c_str());
      } else {
        const fs::path dir = fs::path(local).lexically_normal();
        // A trailing slash must go before the suffix is added, or the new name would lie inside
        // the directory being renamed. For /data/DB/7 and process 4321 the name is
        // /data/DB/7.removed-4321, beside the original.
        const fs::path base = dir.filename().empty() ? dir.parent_path() : dir;
        const std::string candidate = base.string() + ".removed-" + std::to_string(::getpid());
        // A directory that does not exist is no error: nothing was set aside, and the resource
        // leaves the list by the plain write further down. Other failures are reported there and
        // then, and the resource is still removed.
        if (std::rename(base.c_str(), candidate.c_str()) == 0) {
          aside = candidate;
          local = base.string();
        } else if (errno != ENOENT) {
          history = EH_New(EH_ErrnoCode(errno), nullptr, "%s", base.c_str());
        }
      }
      // A history database that cannot be removed is reported; the removal
      // goes on and the database stays where it is.
      if (history && host_)
        host_->ReportAndFree(history);
      else
        EH_Delete(history);
      if (!aside.empty()) {
        qv::put_le16(v + dbvolume::kSequence, 0);
        chain = DBREC_Write(volume.get());
        if (chain) {
          // The record could not be taken off the list, so the directory gets its old name back
          // and the resource keeps its history.
          std::rename(aside.c_str(), local.c_str());
        } else {
          ERRREC* files = RemoveHistoryFiles(resource, aside);
          if (files) {
            // The detailed error is replaced by one that names the directory left behind, which
            // the operator can then find. The resource is already off the list, so this does not
            // fail the removal.
            EH_Delete(files);
            files = EH_New(RESMGR_ERR_HISTORY_LEFT, nullptr, "%s", aside.c_str());
            if (host_)
              host_->ReportAndFree(files);
            else
              EH_Delete(files);
          } else if (fs::exists(aside)) {
            // What else was in the directory is not the database's: it goes
            // back where it was.
            std::rename(aside.c_str(), local.c_str());
          } else {
            // The "DB" directory above, when it became empty.
            const fs::path parent = fs::path(local).parent_path();
            if (parent.filename() == "DB") (void)::rmdir(parent.c_str());
          }
        }
      }
    }
    // Covers the cases in which no directory was set aside: the history is to be kept, there was
    // none, or it could not be moved. After a successful rename the record has been dealt with
    // above.
    if (aside.empty() && !chain) {
      qv::put_le16(v + dbvolume::kSequence, 0);
      chain = DBREC_Write(volume.get());
    }
  }
  if (!chain) {
    // Number the list 1..n again, in its old order.
    // A list that cannot be read stays as it is.
    std::int16_t highest = 0;
    EH_Delete(highest_stored_sequence(db, &highest));
    std::int16_t next = 1;
    // Going upwards, the new number is never above the old one: 1, 2, 4, 7 become 1, 2, 3, 4. The
    // test for i above 0 ends the loop when the highest is 32767, where the 16-bit counter would
    // turn negative and never pass the limit.
    for (std::int16_t i = 1; i > 0 && i <= highest; ++i) {
      qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
      qv::put_le16(r->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(i));
      if (ERRREC* e = DBREC_Search(r.get(), DBKEY_Find, DBKEY_Next)) {
        EH_Delete(e);
        continue;
      }
      if (i != next) {
        qv::put_le16(r->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(next));
        EH_Delete(DBREC_Write(r.get()));
      }
      ++next;
    }
    chain = BuildTree();
    if (!chain && hsmEnabled_) EH_Append(&chain, NotifyHsmServer());
  }
  EH_Append(&chain, CloseDatabases());
  if (!chain) UpdateAllViews(nullptr, 0);
  return chain;
}

// ---- the sequence ----

ERRREC* ZQResDoc::ReadSequenceList(std::vector<ZQResSequenceEntry>* entries) {
  entries->clear();
  qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(controlDatabase_, CDB_KEY_VOLUME_SEQUENCE));
  ERRREC* chain = nullptr;
  for (chain = DBREC_Search(r.get(), DBKEY_First, DBKEY_Next); !chain;
       chain = DBREC_Search(r.get(), DBKEY_Next, DBKEY_Next)) {
    const std::uint8_t* v = r->current->data;
    if (sequence_of(r.get()) <= 0) break;
    // The test stands before the addition, so a list of exactly the limit is no error. One more
    // resource gives the full error, with the entries read so far left in place for a caller that
    // can work with them.
    if (entries->size() == ZQRES_SEQUENCE_LIMIT) {
      return EH_New(CL_ERR_FULL, nullptr, nullptr);
    }
    ZQResSequenceEntry e;
    e.name = display_text(r.get());
    e.id = static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kId));
    // Entries are numbered by position, not by stored number: 1, 2, 5 are read as 1, 2, 3.
    // Applying an unchanged list can therefore still write records, and it closes such gaps.
    e.sequence = static_cast<std::int16_t>(entries->size() + 1);
    e.size = static_cast<std::int32_t>(qv::get_le32(v + dbvolume::kResourceSize));
    e.included = v[dbvolume::kIsActive];
    entries->push_back(e);
  }
  drop_not_found(&chain);
  return chain;
}

ERRREC* ZQResDoc::ApplySequence(const std::vector<ZQResSequenceEntry>& entries) {
  DATABASE* db = controlDatabase_;
  // No two records may share a sequence, and none may leave the list: each
  // record that changes its place first goes above every stored sequence
  // (still listed), then takes its new place and status. A write that fails
  // ends it with its error; every resource stays listed.
  std::int16_t highest = 0;
  if (ERRREC* err = highest_stored_sequence(db, &highest)) return err;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const ZQResSequenceEntry& e = entries[k];
      qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
      // Records are looked up by identifier because their sequence numbers change while the passes
      // run.
      qv::put_le16(r->current->data + dbvolume::kId, static_cast<std::uint16_t>(e.id));
      if (ERRREC* err = DBREC_Search(r.get(), DBKEY_Find, DBKEY_Next)) {
        // A resource removed meanwhile has no place to take.
        drop_not_found(&err);
        if (err) return err;
        continue;
      }
      std::uint8_t* v = r->current->data;
      const std::int16_t stored = sequence_of(r.get());
      if (stored <= 0) continue;  // out of the list meanwhile
      // Say A and B, stored as 1 and 2, swap while C stays at 3. The first pass moves A to 4 and B
      // to 5, the second gives A 2 and B 1. The entry's index keeps the temporary numbers apart,
      // and C is written only if its status changed.
      if (pass == 0) {
        if (stored == e.sequence) continue;
        qv::put_le16(v + dbvolume::kSequence, static_cast<std::uint16_t>(highest + 1 + k));
      } else {
        if (stored == e.sequence && v[dbvolume::kIsActive] == e.included) continue;
        qv::put_le16(v + dbvolume::kSequence, static_cast<std::uint16_t>(e.sequence));
        v[dbvolume::kIsActive] = e.included;
      }
      if (ERRREC* err = DBREC_Write(r.get())) return err;
    }
  }
  return nullptr;
}

// ---- the commands ----

namespace {

// A string that is missing from the resources gives an empty text, so a status line stays blank
// instead of the command failing.
std::string list_text(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// Replaces the first %1 and the first %2, wherever they stand: "%2 on %1" with SRV and DATA
// becomes "DATA on SRV". A mark that the text lacks is skipped, so a translation may change the
// order or leave one out.
std::string fill_marks(std::string text, const std::string& a, const std::string& b = {}) {
  for (auto [mark, value] : {std::pair<const char*, const std::string*>{"%1", &a}, {"%2", &b}}) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, *value);
  }
  return text;
}

ZQConnectionTable* connection_table() {
  ZQMgrApp* app = ZQMgrApp::Current();
  return app ? app->GetConnectionTable() : nullptr;
}

// Needs a matching end_wait on the same path. Both do nothing when no application object exists.
void begin_wait() {
  if (auto* app = qv::gui::Application::Current()) app->BeginWaitCursor();
}
void end_wait() {
  if (auto* app = qv::gui::Application::Current()) app->EndWaitCursor();
}

}  // namespace

void ZQResDoc::MapListCommands() {
  using namespace zqres_list_cmd;
  OnCommand(kAddResource, [this] { OnAddResource(); });
  OnCommand(kRemoveResource, [this] { OnRemoveResource(); });
  OnCommand(kEditResourceInfo, [this] { OnEditResourceInfo(); });
  OnCommand(kEditMigration, [this] { OnEditMigrationParameters(); });
  OnCommand(kChangeSequence, [this] { OnChangeSequence(); });
  OnCommand(kHistoryLocation, [this] { OnHistoryDatabaseLocation(); });
  OnCommand(kManagersFile, [this] { OnManagersFile(); });
  // The test runs each time the state is asked for, so it follows the current node. The handlers
  // check the level again for themselves.
  const auto on_resource = [this](qv::gui::CommandState& s) {
    s.Enable(currentNode_ && currentNode_->GetLevel() == ZQRES_LEVEL_RESOURCE);
  };
  OnUpdate(kRemoveResource, on_resource);
  OnUpdate(kEditResourceInfo, on_resource);
  // Migration applies to volumes only, so the record behind the node must exist and have its
  // volume byte set.
  OnUpdate(kEditMigration, [this](qv::gui::CommandState& s) {
    s.Enable(currentNode_ && currentNode_->GetLevel() == ZQRES_LEVEL_RESOURCE &&
             currentNode_->GetResourceRecord() &&
             currentNode_->GetResourceRecord()->current->data[dbvolume::kIsVolume] != 0);
  });
  OnUpdate(kChangeSequence, [this](qv::gui::CommandState& s) { s.Enable(highestSequence_ > 0); });
}

void ZQResDoc::OnManagersFile() {
  if (!host_) return;
  using zqres_list_cmd::kFileManager;
  ZQResTreeNode* service = nullptr;
  if (currentNode_ && currentNode_->GetLevel() == ZQRES_LEVEL_RESOURCE && treeModel_) {
    // A parent that cannot be read is no error here: the file manager is then only brought
    // forward, without a resource to open.
    if (ERRREC* err = treeModel_->GetNode(currentNode_->GetParent(), &service)) {
      EH_Delete(err);
      service = nullptr;
    }
  }
  if (service && service->GetTargetServiceRecord()) {
    // The resource's name: the agent of the target service above it, that
    // service and the resource; its display text, as much as its field
    // holds.
    const std::string agent = qv::record_text(service->GetTargetServiceRecord()->current->data,
                                              dbts::kTsaName, dbts::kTsaNameSize);
    ZQResourceName name;
    const std::string target = service->GetName(), resource = currentNode_->GetName();
    name.Set(agent.c_str(), target.c_str(), resource.c_str(), 6);
    char buffer[RESNAME_TEXT_SIZE] = {};
    std::string text = RESNAME_GetDisplayText(&name, buffer);
    if (text.size() > 179) text.resize(179);
    // When no message can be made for this text, control falls through to the plain activation, so
    // the command still has an effect.
    if (std::optional<ZQAppMessage> m = ZQMakeOpenResource(installationName_, text)) {
      host_->SendToProgram(kFileManager, *m);
      return;
    }
  }
  host_->SendToProgram(kFileManager, ZQAppMessage(APPMSG_ACTIVATE));
}

// After success the databases are open and the caller must close them on every path. After an
// error they are closed already, so the caller only reports and returns.
ERRREC* ZQResDoc::BeginListChange() {
  ERRREC* chain = OpenDatabases(1);
  ZQPath location;
  session_.GetLocation(location);
  if (!chain) chain = CheckNoJobRunning(location);
  if (chain) EH_Append(&chain, CloseDatabases());
  return chain;
}

// Takes over the chain in every case, so the caller must not use it afterwards. An operator's skip
// is dropped silently only when it is the chain's own first code; under another error it is
// reported with the rest.
void ZQResDoc::Report(ERRREC* chain) {
  if (!chain) return;
  if (EH_Contains(chain, VQ_ERR_SKIP) && chain->code == VQ_ERR_SKIP) {
    EH_Delete(chain);
    return;
  }
  if (host_)
    host_->ReportAndFree(chain);
  else
    EH_Delete(chain);
}

// OnAddResource reports its errors itself, so the null returned here does not tell whether
// anything was added.
ERRREC* ZQResDoc::AddResource() {
  OnAddResource();
  return nullptr;
}

// Asks only for what the current node does not already tell: machine, agent, target service, then
// resources. A cancelled chooser or a failed login clears the go flag, and the rest is skipped up
// to the common end, which frees the session, rebuilds the tree and closes the databases.
void ZQResDoc::OnAddResource() {
  if (ERRREC* err = BeginListChange()) {
    Report(err);
    return;
  }
  ERRREC* chain = nullptr;
  SMSESSION* session = XJSM_NewSession(&chain);
  if (!chain && ndsUser_[0]) chain = XJSM_AddLogin(session, ndsUser_, ndsPassword_);
  if (!chain && defaultUser_[0]) chain = XJSM_AddLogin(session, defaultUser_, defaultPassword_);
  std::string machine, agent, target;
  // Where the chain of choosers starts: below the current node.
  ZQResTreeNode* start = currentNode_;
  // The level is taken before the start moves up to the parent. For a resource node it still says
  // resource while the start is the target service above, whose record then gives agent and
  // target. If the parent cannot be read, the choosers begin at the machine.
  const std::int32_t level = start ? start->GetLevel() : ZQRES_LEVEL_INSTALLATION;
  if (level == ZQRES_LEVEL_RESOURCE && treeModel_) {
    ZQResTreeNode* parent = nullptr;
    if (ERRREC* err = treeModel_->GetNode(start->GetParent(), &parent)) {
      EH_Delete(err);
      parent = nullptr;
    }
    start = parent;
  }
  if (level == ZQRES_LEVEL_CONNECTION_MANAGER && start) machine = start->GetName();
  if ((level == ZQRES_LEVEL_AGENT || level == ZQRES_LEVEL_RESOURCE) && start &&
      start->GetTargetServiceRecord()) {
    target = start->GetName();
    agent = qv::record_text(start->GetTargetServiceRecord()->current->data, dbts::kTsaName,
                            dbts::kTsaNameSize);
  }
  bool go = !chain;
  if (go && agent.empty() && machine.empty()) {
    if (host_) host_->SetStatusText(zqres_pane::kMessage, list_text(20144));
    char chosen[ZQ_SERVER_NAME_SIZE] = {};
    go = WAPP_ChooseMachine(chosen) == 1;
    machine = chosen;
  }
  if (go && agent.empty()) {
    if (host_) host_->SetStatusText(zqres_pane::kMessage, list_text(20145));
    ZQChooseAgentDialog agents(WAPP_GetDefaultParent());
    agents.session = session;
    agents.machine = machine;
    go = RunOptionsDialog(agents) == qv::gui::kIdOk;
    agent = agents.chosen;
    if (go) {
      if (host_) host_->SetStatusText(zqres_pane::kMessage, list_text(20146));
      ZQChooseTargetDialog targets(WAPP_GetDefaultParent());
      targets.session = session;
      targets.agent = agent;
      go = RunOptionsDialog(targets) == qv::gui::kIdOk;
      target = targets.chosen;
    }
  }
  std::vector<std::string> resources;
  std::string user, password;
  if (go) {
    if (host_) host_->SetStatusText(zqres_pane::kMessage, list_text(20147));
    ZQChooseResourcesDialog chooser(WAPP_GetDefaultParent());
    chooser.database = controlDatabase_;
    chooser.session = session;
    chooser.agent = agent;
    chooser.target = target;
    chooser.multiSelect = 1;
    // The target's own login, when its record has one.
    qv::RecordPtr<DBTS> scan(DBTS_New(controlDatabase_, CDB_KEY_TS_ID));
    ERRREC* step = nullptr;
    // The first record with both names ends the search. Without one, or after an error, the
    // chooser simply keeps the default login.
    for (step = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next); !step;
         step = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next)) {
      const std::uint8_t* t = scan->current->data;
      if (strcasecmp(qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize).c_str(),
                     agent.c_str()) != 0 ||
          strcasecmp(qv::record_text(t, dbts::kTsName, dbts::kTsNameSize).c_str(),
                     target.c_str()) != 0)
        continue;
      if (!t[dbts::kUseDefault]) {
        chooser.login = qv::record_text(t, dbts::kUser, dbts::kUserSize);
        char secret[PWD_TEXT_SIZE] = {};
        // A password that cannot be decoded leaves the chooser's password as it was, though the
        // login name is still set. The local copy is wiped right after use in both cases.
        if (PWD_Decode(t + dbts::kPassword, secret)) chooser.password = secret;
        qv::wipe(secret, sizeof secret);
        chooser.useDefaultLogin = 0;
      }
      break;
    }
    EH_Delete(step);
    go = RunOptionsDialog(chooser) == qv::gui::kIdOk;
    if (go) {
      resources = chooser.TakeResources();
      // With the default login both texts stay empty, which FindOrAddTargetService takes as the
      // wish to mark the service so.
      if (!chooser.useDefaultLogin) {
        user = chooser.login;
        password = chooser.password;
      }
    }
  }
  std::int16_t last_added = 0;
  for (std::size_t i = 0; go && i < resources.size(); ++i) {
    if (host_)
      host_->SetStatusText(zqres_pane::kMessage,
                           fill_marks(list_text(zqres_pane::kAdding), target, resources[i]));
    ERRREC* err = AddResource(agent.c_str(), target.c_str(), resources[i].c_str(), user.c_str(),
                              password.c_str(), session);
    if (!err) {
      RESNAME name;
      RESNAME_Init(&name);
      RESNAME_Set(&name, agent.c_str(), target.c_str(), resources[i].c_str(), 6);
      // AddResource does not return the identifier, so the record is looked up by name. Each
      // success overwrites the last one; 0 remains when nothing was added, and the selection is
      // then left alone.
      qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(controlDatabase_, CDB_KEY_VOLUME_ID));
      if (ERRREC* e = DBVOLUME_FindByResource(v.get(), &name)) {
        EH_Delete(e);
      } else {
        last_added = static_cast<std::int16_t>(qv::get_le16(v->current->data + dbvolume::kId));
      }
      continue;
    }
    // The operator's skip is no error; any other is reported.
    if (err->code == VQ_ERR_SKIP)
      EH_Delete(err);
    else
      Report(err);
    // The question whether to go on makes sense only while more resources wait. An answer other
    // than 1 stops the loop, and what was added before stays.
    if (resources.size() < 2) break;
    if (i + 1 < resources.size() && host_ && host_->AskUser(list_text(20148), 0x31) != 1) break;
  }
  qv::wipe(password.data(), password.size());
  XJSM_FreeSession(session);
  // Failures of single resources were reported in the loop and are not in this chain, so the
  // monitor still hears of those that were added.
  if (!chain && hsmEnabled_) EH_Append(&chain, NotifyHsmServer());
  // The tree as the records stand now (another program may have added
  // too), the last resource added current.
  if (ERRREC* err = BuildTree()) EH_Append(&chain, err);
  EH_Append(&chain, CloseDatabases());
  if (last_added && treeModel_) {
    std::int32_t index = -1;
    // The search has to follow the rebuilding, because the index must be that of the new tree.
    // Document and tree model are both set, so that they agree on the current node.
    if (ZQResTreeNode* found = FindResourceNode(last_added, &index)) {
      SetCurrentNode(found);
      EH_Delete(treeModel_->SetCurrentIndex(index, true));
    }
  }
  Report(chain);
  UpdateAllViews(nullptr, 0);
}

// Walks the tree by raw index until -1. A node that cannot be read is passed over, so one bad
// entry does not hide the others. The index is optional and is written only on a match.
ZQResTreeNode* ZQResDoc::FindResourceNode(std::int16_t id, std::int32_t* index) const {
  if (!treeModel_) return nullptr;
  for (std::int32_t i = treeModel_->GetFirstIndex(); i != -1; i = treeModel_->GetRawNext(i)) {
    ZQResTreeNode* node = nullptr;
    if (ERRREC* err = treeModel_->GetNode(i, &node)) {
      EH_Delete(err);
      continue;
    }
    if (node->GetLevel() == ZQRES_LEVEL_RESOURCE && node->ResourceId() == id) {
      if (index) *index = i;
      return node;
    }
  }
  return nullptr;
}

void ZQResDoc::OnRemoveResource() {
  ZQResTreeNode* node = currentNode_;
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE || !host_) return;
  const int answer = host_->AskUser(fill_marks(list_text(20149), node->GetPath()), 3 | 0x30);
  // Answer 6 removes the resource with its history database, 7 removes it and keeps the history;
  // any other answer changes nothing.
  if (answer != 6 && answer != 7) return;
  begin_wait();
  ERRREC* err = RemoveResourceNode(node, answer == 6 ? 1 : 0);
  end_wait();
  Report(err);
}

void ZQResDoc::OnEditResourceInfo() { EditResourceInfo(currentNode_); }

void ZQResDoc::EditResourceInfo(ZQResTreeNode* node) {
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE) return;
  if (ERRREC* err = BeginListChange()) {
    Report(err);
    return;
  }
  qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(controlDatabase_, CDB_KEY_VOLUME_ID));
  qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(node->ResourceId()));
  ERRREC* chain = DBREC_Search(v.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) {
    // The dialog works on this very record, so the old values must be copied before it opens. A
    // changed target service or name can move the node or rename it, which calls for a new tree;
    // for other changes updating the node is enough.
    const std::uint32_t ts_before = qv::get_le32(v->current->data + dbvolume::kTsId);
    const std::string name_before =
        qv::record_text(v->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize);
    ZQResAttributesDialog dialog(v.get(), this, connection_table(), defaultUser_, defaultPassword_);
    if (RunOptionsDialog(dialog) == qv::gui::kIdOk) {
      node->SetResource(v.get());
      if (qv::get_le32(v->current->data + dbvolume::kTsId) != ts_before ||
          qv::record_text(v->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize) !=
              name_before)
        chain = BuildTree();
    }
  }
  EH_Append(&chain, CloseDatabases());
  Report(chain);
  UpdateAllViews(nullptr, 0);
}

void ZQResDoc::OnEditMigrationParameters() {
  ZQResTreeNode* node = currentNode_;
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE) return;
  // Unlike the commands that change the list, this one opens the databases with 0 and does not
  // check for running jobs.
  ERRREC* chain = OpenDatabases(0);
  qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(controlDatabase_, CDB_KEY_VOLUME_ID));
  if (!chain) {
    qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(node->ResourceId()));
    chain = DBREC_Search(v.get(), DBKEY_Find, DBKEY_Next);
  }
  if (chain) {
    EH_Append(&chain, CloseDatabases());
    Report(chain);
    return;
  }
  ZQEditMigrationParamsDialog dialog(
      qv::gui::Application::Current() ? qv::gui::Application::Current()->main_frame() : nullptr);
  dialog.SetResourceRecord(v.get());
  dialog.SetSystemRecord(hsm_);
  dialog.SetDatabase(controlDatabase_);
  // The dialog gets the means to tell the migration monitor itself, so this handler does not
  // notify it after OK.
  dialog.SetNotifier([this] { return NotifyHsmServer(); });
  if (dialog.DoModal() == qv::gui::kIdOk) node->SetResource(v.get());
  EH_Delete(CloseDatabases());
  UpdateAllViews(nullptr, 0);
}

void ZQResDoc::OnChangeSequence() {
  if (ERRREC* err = BeginListChange()) {
    Report(err);
    return;
  }
  std::vector<ZQResSequenceEntry> entries;
  ERRREC* chain = ReadSequenceList(&entries);
  if (chain && chain->code == CL_ERR_FULL) {
    // The first 250 are offered; the rest keep their places.
    Report(chain);
    // The full error has been handed over to Report, so the pointer is cleared before the command
    // goes on.
    chain = nullptr;
  }
  if (!chain && !entries.empty()) {
    ZQResSequenceDialog dialog(WAPP_GetDefaultParent());
    // The dialog is given the list itself, not a copy, so ApplySequence works on the entries as
    // the dialog left them. After a cancel they are discarded.
    dialog.SetItems(&entries);
    if (RunOptionsDialog(dialog) == qv::gui::kIdOk) {
      begin_wait();
      chain = ApplySequence(entries);
      if (!chain) chain = BuildTree();
      end_wait();
    }
  }
  EH_Append(&chain, CloseDatabases());
  Report(chain);
  UpdateAllViews(nullptr, 0);
}

void ZQResDoc::OnHistoryDatabaseLocation() {
  if (ERRREC* err = BeginListChange()) {
    Report(err);
    return;
  }
  ZQHistoryLocationDialog dialog(WAPP_GetDefaultParent());
  dialog.SetConnectionTable(connection_table());
  // The dialog's placement is the reverse of the distribution flag: 1 stands for the one default
  // volume, 0 for distributed histories. It is turned round again when the options are written, so
  // choosing placement 1 stores 0.
  dialog.SetPlacement(distribute_ ? 0 : 1);
  dialog.volumeText = defaultVolume_;
  dialog.SetLogin(defaultUser_, defaultPassword_);
  ERRREC* chain = nullptr;
  if (RunOptionsDialog(dialog) == qv::gui::kIdOk)
    chain = WriteInstallationOptions(dialog.GetPlacement() == 1 ? 0 : 1, dialog.volumeText);
  EH_Append(&chain, CloseDatabases());
  Report(chain);
}
