/*
 * Implements the document that shows one installation's protected-resource list, with the profile
 * setting and host defaults it relies on. OnOpenDocument opens a session from the host's pool,
 * opens the databases for reading, builds the tree and reads the settings, then closes the
 * databases again, so the document works from what it has loaded. Later work brackets its database
 * access with OpenDatabases and CloseDatabases, which also set and clear controlDatabase_; the
 * reading and writing methods expect that bracket around them. Errors travel as a chain that the
 * caller must free or report.
 */
#include "resmgr/res_doc.h"

#include <QAction>
#include <QMenuBar>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "guifw/spinner_client_app.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_queue.h"
#include "jobnet/job_submission.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

// Not owned: the application object sets it and clears it in its destructor.
ZQResDocHost* g_host = nullptr;

constexpr std::size_t kUserSize = 257, kPasswordSize = 129, kVolumeSize = 181;
constexpr std::chrono::seconds kWriteLockWait{30};

std::string text_of(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// "%1", "%2" of a string-table text replaced by the arguments.
std::string fill(std::string text, const std::string& a, const std::string& b = {}) {
  // Replaces the first occurrence of each mark: "Scan %1?" with "ALPHA" becomes "Scan ALPHA?". A
  // text without the mark stays as it is.
  for (auto [mark, value] : {std::pair<const char*, const std::string*>{"%1", &a}, {"%2", &b}}) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, *value);
  }
  return text;
}

std::string upper(std::string text) {
  // Changes ASCII letters only, so the result does not depend on the locale and bytes of other
  // characters pass unchanged.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool contains_word(const std::string& text, std::uint16_t id) {
  const std::string word = ZQResUpperString(id);
  // A missing string resource gives an empty word, which find would report in any text; the test
  // makes it match nothing.
  return !word.empty() && upper(text).find(word) != std::string::npos;
}

void wipe(char* buffer, std::size_t size) {
  // Writing through volatile keeps the compiler from dropping the stores when the buffer is freed
  // right afterwards.
  volatile char* p = buffer;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// ---- profile ----

ZQResProfile::ZQResProfile(ZQProfileApp* app) : ZQAppProfile(app) { SetProgramId(2); }

int ZQResProfile::GetTreeType() const {
  // Without an application the answer is 1, the same default as for a missing entry, which means
  // the tree by target service.
  if (!Application()) return 1;
  return Application()->GetProfileInt(BuildSectionName("Profile"), "Tree Type", 1);
}

int ZQResProfile::SetTreeType(int value) {
  if (!Application()) return 0;
  return Application()->WriteProfileInt(BuildSectionName("Profile"), "Tree Type", value) ? 1 : 0;
}

// Values other than 1 and 2, 0 included, give the tree by location. ZQResTreeTypeToProfile is the
// inverse and must change with it, or a saved choice comes back as another one.
std::int32_t ZQResTreeTypeFromProfile(int value) {
  if (value == 1) return ZQRES_TREE_BY_TARGET_SERVICE;
  if (value == 2) return ZQRES_TREE_BY_TYPE;
  return ZQRES_TREE_BY_LOCATION;
}

int ZQResTreeTypeToProfile(std::int32_t tree_type) {
  if (tree_type == ZQRES_TREE_BY_TARGET_SERVICE) return 1;
  if (tree_type == ZQRES_TREE_BY_TYPE) return 2;
  return 0;
}

// ---- host ----

ZQResDocHost* ZQResDocHost::Current() { return g_host; }
void ZQResDocHost::SetCurrent(ZQResDocHost* host) { g_host = host; }

int ZQResDocHost::SendToProgram(std::uint16_t, const ZQAppMessage&) {
  // Without the messaging library no other program can be reached.
  return -1;
}

ERRREC* ZQResDocHost::OpenJobStatus(QJOB*, ZQInstallationSession*) {
  // The job is queued; only its window cannot be shown by this program.
  return EH_New(RESMGR_ERR_NO_STATUS_WINDOW, nullptr, nullptr);
}

// ---- document ----

ZQResDoc::ZQResDoc() : ZQResDoc(ZQResDocHost::Current()) {}

ZQResDoc::ZQResDoc(ZQResDocHost* host)
    : host_(host),
      defaultUser_(static_cast<char*>(MEM_Alloc(kUserSize))),
      defaultPassword_(static_cast<char*>(MEM_Alloc(kPasswordSize))),
      ndsUser_(static_cast<char*>(MEM_Alloc(kUserSize))),
      ndsPassword_(static_cast<char*>(MEM_Alloc(kPasswordSize))) {
  // Clears the four buffers just allocated, so they read as empty texts until ReadDefaultLogins
  // fills them.
  ClearLogins();
  MapJobCommands();
  MapListCommands();
  ZQResProfile profile(host_ ? host_->GetProfileApp() : nullptr);
  treeType_ = ZQResTreeTypeFromProfile(profile.GetTreeType());
}

ZQResDoc::~ZQResDoc() {
  if (inMap_ && host_) {
    auto& map = host_->GetOpenInstallations();
    auto it = map.find(installationName_);
    // The entry is erased only while it still points here; OnOpenDocument overwrites by name, so
    // another document may have taken the place.
    if (it != map.end() && it->second == this) map.erase(it);
  }
  // The logins are wiped before their memory goes back to the allocator.
  ClearLogins();
  for (char* p : {defaultUser_, defaultPassword_, ndsUser_, ndsPassword_}) MEM_Free(p);
  currentNode_ = nullptr;
  activeModel_ = nullptr;
  treeModel_.reset();
  if (hsm_) DBREC_Free(hsm_);
  hsm_ = nullptr;
  EH_Delete(session_.ReleaseCurrent());
}

void ZQResDoc::ClearLogins() {
  wipe(defaultUser_, kUserSize);
  wipe(defaultPassword_, kPasswordSize);
  wipe(ndsUser_, kUserSize);
  wipe(ndsPassword_, kPasswordSize);
}

void ZQResDoc::SetDefaultVolume(const std::string& volume) {
  // Cuts to 181 bytes: a 200-byte path loses its last 19.
  defaultVolume_ = volume.substr(0, kVolumeSize);
}

void ZQResDoc::SetTreeType(std::int32_t tree_type) {
  // The choice is saved first and a failed save is ignored, so the new type still holds for this
  // document. The tree itself changes only at the next BuildTree.
  ZQResProfile profile(host_ ? host_->GetProfileApp() : nullptr);
  (void)profile.SetTreeType(ZQResTreeTypeToProfile(tree_type));
  treeType_ = tree_type;
}

void ZQResDoc::SetCurrentNode(ZQResTreeNode* node) {
  currentNode_ = node;
  if (!node || !host_) return;
  // A resource shows its path, a node of another level its name, cut to 99 bytes for the status
  // pane.
  std::string text = node->GetLevel() == ZQRES_LEVEL_RESOURCE ? node->GetPath() : node->GetName();
  if (text.size() > 99) text.resize(99);
  host_->SetStatusText(zqres_pane::kMessage, text);
}

// Opens the session for reading or writing, or switches between the two, and reads the default
// logins afresh. A failure to read the logins is returned too, although the session is current by
// then.
ERRREC* ZQResDoc::OpenDatabases(int for_write) {
  ERRREC* chain = nullptr;
  // A session that is already current is released first, since the mode is chosen in MakeCurrent.
  if (ZQInstallationSession::Current() == &session_) chain = session_.ReleaseCurrent();
  if (!chain) chain = session_.MakeCurrent(for_write ? 1 : 0, 0);
  // Another program holding the installation's write lock is waited for,
  // within a bound, so that two changes of one installation take turns.
  const auto until = std::chrono::steady_clock::now() + kWriteLockWait;
  // Only a write open that met DB_ERR_LOCKED is tried again; a read open or another error goes
  // straight on. The first ten waits are 5 ms each, 50 ms together, and later ones 50 ms. After 30
  // seconds the last lock error is returned. The calling thread is blocked meanwhile.
  for (int attempt = 0; for_write && chain && EH_Contains(chain, DB_ERR_LOCKED) &&
                        std::chrono::steady_clock::now() < until;
       ++attempt) {
    EH_Delete(chain);
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 5 : 50));
    // An error from this release is dropped, because the MakeCurrent after it decides the outcome.
    chain = session_.ReleaseCurrent();
    EH_Delete(chain);
    chain = session_.MakeCurrent(1, 0);
  }
  if (!chain) {
    if (host_)
      host_->SetStatusText(zqres_pane::kDatabase,
                           text_of(for_write ? zqres_pane::kDbLocked : zqres_pane::kDbOpen));
    chain = ReadDefaultLogins();
  }
  // Taken from the session on failure as well, so callers go by the returned chain and not by this
  // pointer.
  controlDatabase_ = session_.GetControlDatabase();
  return chain;
}

ERRREC* ZQResDoc::CloseDatabases() {
  ERRREC* chain = session_.ReleaseCurrent();
  if (!chain && host_) host_->SetStatusText(zqres_pane::kDatabase, text_of(zqres_pane::kDbClosed));
  // Cleared even when the release failed; methods that test controlDatabase_ then do nothing or
  // return an error.
  controlDatabase_ = nullptr;
  return chain;
}

ERRREC* ZQResDoc::ReadDefaultLogins() {
  // Cleared before reading, so that a missing record or an early error leaves no logins of an
  // earlier open behind.
  ClearLogins();
  DATABASE* db = session_.GetControlDatabase();
  if (!db) return nullptr;
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
  ERRREC* chain = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next);
  if (chain) {
    // An installation without settings has no default logins.
    if (EH_Contains(chain, DB_ERR_NOT_FOUND)) {
      EH_Delete(chain);
      return nullptr;
    }
    return chain;
  }
  const std::uint8_t* r = system->current->data;
  qv::put_record_text(reinterpret_cast<std::uint8_t*>(defaultUser_), 0, kUserSize,
                      qv::record_text(r, dbsystem::kUser, dbsystem::kUserSize).c_str());
  qv::put_record_text(reinterpret_cast<std::uint8_t*>(ndsUser_), 0, kUserSize,
                      qv::record_text(r, dbsystem::kNdsUser, dbsystem::kUserSize).c_str());
  chain = DBSYSTEM_GetPassword(system.get(), dbsystem::kPassword, defaultPassword_);
  if (!chain) chain = DBSYSTEM_GetPassword(system.get(), dbsystem::kNdsPassword, ndsPassword_);
  // If either password cannot be read, both are wiped, so no half-read pair is used; the user
  // names stay.
  if (chain) {
    wipe(defaultPassword_, kPasswordSize);
    wipe(ndsPassword_, kPasswordSize);
  }
  return chain;
}

ERRREC* ZQResDoc::CheckNoJobRunning(const ZQPathBase& installation_directory) {
  JOBQ* queue = JOBQ_NewQueue();
  ERRREC* chain = JOBQ_OpenQueue(queue, installation_directory.GetPath());
  ERRREC* refusal = nullptr;
  if (!chain) {
    CL* jobs = nullptr;
    chain = JOBQ_ListJobs(queue, &jobs);
    if (!chain && jobs) {
      // Stops at the first job in display state 4, the state refused as running. An entry that
      // cannot be read is skipped and does not end the check.
      for (std::uint32_t i = 0; i < jobs->count && !refusal; ++i) {
        QJOB* job = nullptr;
        if (ERRREC* err = CL_Get(jobs, i, &job)) {
          EH_Delete(err);
          continue;
        }
        if (job && JOBQ_GetJobDisplayState(job) == 4)
          refusal = EH_New(VQ_ERR_JOB_RUNNING, nullptr, "");
      }
    }
    if (jobs) JOBQ_FreeJobList(jobs);
  }
  // No queue, or one that cannot be listed: nothing is known to run.
  EH_Delete(chain);
  JOBQ_FreeQueue(queue);
  return refusal;
}

// The databases are opened for writing only when there is a schedule to store. The status window
// is requested while the session is still current and the job still allocated; both are given up
// afterwards, on failure too. An error from closing is appended to the chain and does not replace
// the first one.
ERRREC* ZQResDoc::SubmitJob(JOBPARM* set, DBJOB* schedule, int open_status) {
  ZQJobSubmitter submitter(&session_);
  ERRREC* chain = OpenDatabases(schedule ? 1 : 0);
  QJOB* job = nullptr;
  if (!chain) chain = submitter.Submit(set, schedule, &job);
  if (!chain && job && open_status == 1 && host_) chain = host_->OpenJobStatus(job, &session_);
  if (job) JOBQ_FreeJob(job);
  EH_Append(&chain, CloseDatabases());
  return chain;
}

int ZQResDoc::RunOptionsDialog(qv::gui::Dialog& dialog) {
  qv::gui::Application* app = qv::gui::Application::Current();
  qv::gui::MainFrame* frame = app ? app->main_frame() : nullptr;
  std::vector<QAction*> greyed;
  if (frame) {
    for (QAction* item : frame->menuBar()->actions()) {
      // Items already disabled are left out, so the loop after the dialog enables only what was
      // turned off here.
      if (!item->isEnabled()) continue;
      item->setEnabled(false);
      greyed.push_back(item);
    }
    frame->menuBar()->update();
  }
  const int result = dialog.DoModal();
  for (QAction* item : greyed) item->setEnabled(true);
  if (frame) frame->menuBar()->update();
  return result;
}

// Adds the tagged resources of the tree to the job's list, in the model's index order. A set of
// another kind, or a document without a tree, adds nothing and is no error. If a later step fails,
// the names appended before it stay in the list.
ERRREC* ZQResDoc::AddTaggedResources(JOBPARM* set) {
  auto* base = dynamic_cast<JOBPARM_BASE*>(set);
  if (!base || !treeModel_) return nullptr;
  // Created only when the set has no list yet; existing entries are kept and the tagged ones
  // follow them.
  if (!base->resources) base->resources = CL_New(CL_NO_LIMIT, 16, sizeof(RESNAME));
  for (std::int32_t i = treeModel_->GetFirstIndex(); i != -1; i = treeModel_->GetRawNext(i)) {
    ZQResTreeNode* node = nullptr;
    if (ERRREC* err = treeModel_->GetNode(i, &node)) return err;
    if (!node->IsTagged() || node->GetLevel() != ZQRES_LEVEL_RESOURCE) continue;
    // Id 0 means the resource has no target service record (BuildTree gives it the placeholder),
    // so it is not put into a job.
    if (node->ResourceTargetServiceId() == 0) continue;
    RESNAME name{};
    DBVOLUME_GetResourceName(node->GetResourceRecord(), &name);
    if (ERRREC* err = CL_Append(base->resources, &name)) return err;
  }
  return nullptr;
}

int ZQResDoc::IsWorkstation(const DBTS* record) {
  const std::string agent =
      qv::record_text(record->current->data, dbts::kTsaName, dbts::kTsaNameSize);
  // Tested first, so an agent name holding both words counts as no workstation.
  if (contains_word(agent, zqres_string::kWindowsNt)) return 0;
  return contains_word(agent, zqres_string::kWorkstation) ? 1 : 0;
}

int ZQResDoc::IsBinderyName(const char* text) { return contains_word(text ? text : "", 20143); }

int ZQResDoc::IsDirectoryName(const char* text) {
  std::string t = text ? text : "";
  // Only the part after the first dot is searched: "a.b.c" is tested as "b.c". A text without a
  // dot is tested whole.
  const std::size_t dot = t.find('.');
  if (dot != std::string::npos) t = t.substr(dot + 1);
  return contains_word(t, 20135);
}

int ZQResDoc::IsRegistryName(const char* text) { return contains_word(text ? text : "", 20152); }

// Brings the stored restrict flag into line with IsWorkstation. An equal flag costs no database
// access; otherwise the databases are reopened for writing, the record is written and they are
// reopened for reading for BuildTree's walk. After an error they are not opened again.
ERRREC* ZQResDoc::KeepRestrictFlag(DBTS* ts) {
  const std::uint8_t wanted = static_cast<std::uint8_t>(IsWorkstation(ts));
  if (ts->current->data[dbts::kRestrict] == wanted) return nullptr;
  ERRREC* chain = CloseDatabases();
  if (!chain) chain = OpenDatabases(1);
  if (!chain) {
    ts->current->data[dbts::kRestrict] = wanted;
    chain = DBREC_Write(ts);
  }
  EH_Append(&chain, CloseDatabases());
  if (!chain) chain = OpenDatabases(0);
  return chain;
}

ERRREC* ZQResDoc::BuildTree() {
  DATABASE* db = controlDatabase_;
  // Cleared before the old model is replaced, because it points to one of that model's nodes.
  currentNode_ = nullptr;
  treeModel_ = std::make_unique<ZQResTreeModel>();
  highestSequence_ = 0;
  MakeTreeModelActive();
  ZQResTreeBuilder builder(treeType_, installationName_);
  ERRREC* chain = nullptr;
  if (db) {
    qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
    qv::RecordPtr<DBTS> placeholder(DBTS_New(db, CDB_KEY_TS_ID));
    ZQResFillPlaceholderTs(placeholder.get());
    bool walked = true;
    // Each target service is read (and its restrict flag kept) once per
    // build: the walk changes no other record.
    std::unordered_map<std::uint32_t, qv::RecordPtr<DBTS>> agents;
    // Walks the volumes by the sequence key. The loop ends through chain: DB_ERR_NOT_FOUND is the
    // normal end, anything else a failure.
    for (chain = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next); !chain;
         chain = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next)) {
      const std::uint8_t* v = volume->current->data;
      const auto sequence = static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kSequence));
      if (sequence == 0) continue;  // not in the list
      const std::uint32_t ts_id = qv::get_le32(v + dbvolume::kTsId);
      DBTS* agent = placeholder.get();
      if (ts_id != 0) {
        auto known = agents.find(ts_id);
        if (known == agents.end()) {
          // The id is placed in the record as the search key, and DBKEY_Find then fills the same
          // record with the match.
          qv::put_le32(ts->current->data + dbts::kId, ts_id);
          chain = DBREC_Search(ts.get(), DBKEY_Find, DBKEY_Next);
          if (!chain) chain = KeepRestrictFlag(ts.get());
          if (chain) {
            // Marks that the error came from a target service. Its DB_ERR_NOT_FOUND would
            // otherwise pass for the end of the volumes, and a cut-off tree would be taken as
            // complete.
            walked = false;
            break;
          }
          // A clone is stored because the next search overwrites ts; the map owns the clones until
          // the build ends.
          known = agents.emplace(ts_id, static_cast<DBTS*>(DBREC_Clone(ts.get()))).first;
        }
        agent = known->second.get();
      }
      builder.Add(volume.get(), agent);
      // The highest number, not a count: sequences 1, 2 and 5 give 5. It stays 0 when no volume is
      // in the list, which OnOpenDocument takes as an empty list.
      if (sequence > highestSequence_) highestSequence_ = sequence;
    }
    // The end of the records is no error; a DBTS that cannot be read is.
    if (walked && EH_Contains(chain, DB_ERR_NOT_FOUND)) {
      EH_Delete(chain);
      chain = nullptr;
    }
  }
  // Runs after a failed walk too, with false as its last argument, and its own error joins the
  // chain.
  EH_Append(&chain, builder.Finish(treeModel_.get(), chain == nullptr));
  ZQResTreeNode* root = nullptr;
  if (ERRREC* err = treeModel_->GetNode(0, &root))
    EH_Delete(err);
  else
    SetCurrentNode(root);
  return chain;
}

// Reads the settings record of the current media library. The record stays in hsm_ after the
// databases close, until the next read or the destructor frees it. With the feature off, or no
// open database, hsm_ is left as it was.
ERRREC* ZQResDoc::ReadHsmSettings() {
  hsmEnabled_ = WAPP_IsHsmEnabled();
  if (!hsmEnabled_ || !controlDatabase_) return nullptr;
  if (hsm_) DBREC_Free(hsm_);
  hsm_ = DBHSM_New(controlDatabase_, CDB_KEY_LIBRARY);
  const auto* cdb = static_cast<const CDB*>(controlDatabase_);
  qv::put_record_text(hsm_->current->data, dbhsm::kName, CDB_LIBRARY_NAME_SIZE,
                      cdb->currentMediaLibrary);
  return DBREC_Search(hsm_, DBKEY_Find, DBKEY_Next);
}

ERRREC* ZQResDoc::ReadInstallationOptions() {
  DATABASE* db = controlDatabase_;
  if (!db) return nullptr;
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
  ERRREC* chain = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next);
  // The system record is required here, unlike in ReadDefaultLogins, where a missing one only
  // means no logins.
  if (chain) return chain;
  distribute_ = system->current->data[dbsystem::kDistributeHdbs] ? 1 : 0;
  qv::RecordPtr<DBCENTRAL> central(DBCENTRAL_New(db, CDB_KEY_TYPED));
  chain = DBREC_Search(central.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) {
    SetDefaultVolume(qv::record_text(central->current->data, dbcentral::kVolume, dbcentral::kSize));
  } else if (EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    chain = nullptr;
    // With no central record, the control database's own directory becomes the default volume.
    SetDefaultVolume(qv::cdb_directory_text(db));
  }
  return chain;
}

ERRREC* ZQResDoc::ReadVersionText() {
  // Cleared first, so a failed read shows no version and not the previous one.
  versionText_.clear();
  if (!controlDatabase_) return nullptr;
  ERRREC* chain = CDB_ReadVersion(static_cast<CDB*>(controlDatabase_));
  if (!chain) versionText_ = controlDatabase_->storedVersion;
  return chain;
}

// Writes the system record, then the central one; the caller must have opened the databases for
// writing. Both records must exist already, as a failed search is returned and nothing is created.
ERRREC* ZQResDoc::WriteInstallationOptions(int distribute, const std::string& volume) {
  DATABASE* db = controlDatabase_;
  if (!db) return EH_New(VOLUME_ERR_NOT_CACHED, nullptr, nullptr);
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
  ERRREC* chain = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) {
    system->current->data[dbsystem::kDistributeHdbs] = distribute ? 1 : 0;
    chain = DBREC_Write(system.get());
  }
  if (chain) return chain;
  qv::RecordPtr<DBCENTRAL> central(DBCENTRAL_New(db, CDB_KEY_TYPED));
  chain = DBREC_Search(central.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) {
    qv::put_record_text(central->current->data, dbcentral::kVolume, dbcentral::kSize,
                        volume.substr(0, kVolumeSize).c_str());
    chain = DBREC_Write(central.get());
  }
  // The document's own values change only after both writes succeeded.
  if (!chain) {
    distribute_ = distribute ? 1 : 0;
    SetDefaultVolume(volume);
  }
  return chain;
}

bool ZQResDoc::OnNewDocument() { return OnOpenDocument(" "); }

// The path is ignored: the installation shown is the one the manager holds as current. Each step
// runs only while chain is null, so the first error skips the rest, is reported through the host
// and makes the open fail.
bool ZQResDoc::OnOpenDocument(const char*) {
  if (!host_) return false;
  ZQInstallationManager* manager = host_->GetInstallationManager();
  ZQDatabasePool* pool = host_->GetDatabasePool();
  ERRREC* chain = nullptr;
  ZQInstallation installation;
  if (!manager || !pool) chain = EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  const int id = manager ? manager->CurrentInstallation() : 0;
  if (!chain) {
    char name[ZQ_INSTALLATION_NAME_SIZE] = {};
    chain = manager->GetInstallationName(id, name);
    if (!chain) {
      installationName_ = name;
      SetTitle(installationName_);
      chain = manager->GetInstallation(id, &installation, 0);
    }
  }
  if (!chain) chain = pool->OpenSessionById(id, &session_);
  bool opened = false;
  if (!chain) {
    chain = OpenDatabases(0);
    opened = chain == nullptr;
  }
  if (!chain) chain = BuildTree();
  if (!chain) chain = ReadHsmSettings();
  if (!chain) chain = ReadInstallationOptions();
  if (!chain) chain = ReadVersionText();
  // Closes what was opened above, whichever reading step failed.
  if (opened) EH_Append(&chain, CloseDatabases());
  if (chain) {
    host_->ReportAndFree(chain);
    return false;
  }
  if (highestSequence_ != 0)
    UpdateAllViews(nullptr, 0);
  else
    FillEmptyList(installation);
  // Entered only after loading succeeded, so OpenCurrentInstallation finds no half-opened
  // document. inMap_ tells the destructor that there is an entry to look for.
  host_->GetOpenInstallations()[installationName_] = this;
  inMap_ = true;
  return true;
}

// Offers to fill an empty list from the machine named in the installation's location. Refusing, or
// a failed scan, still leaves the document open; errors are reported here and not returned.
void ZQResDoc::FillEmptyList(const ZQInstallation& installation) {
  ZQResourceName resource;
  installation.Location().GetResource(resource);
  char server[RESNAME_SERVER_SIZE] = {};
  resource.GetServer(server, sizeof server);
  const std::string machine = server;
  // Any answer other than 6 leaves the list empty and the databases closed.
  if (host_->AskUser(text_of(zqres_pane::kAskFill), 4 | 0x20) != 6) return;
  host_->SetStatusText(zqres_pane::kMessage, fill(text_of(zqres_pane::kScanning), machine));
  ZQResListFiller* filler = host_->GetListFiller();
  ERRREC* chain = nullptr;
  int added = 0;
  int failed = 0;
  if (!filler) {
    chain = EH_New(RESMGR_ERR_NO_SCANNER, nullptr, "%s", machine.c_str());
  } else {
    chain = OpenDatabases(1);
    // The filler counts resources it could not add in failed, apart from chain, so such a run
    // still goes on to rebuild the tree from the database.
    if (!chain) chain = filler->Fill(this, machine, &added, &failed);
    // The resources that were added are shown even when others failed.
    if (!chain) chain = BuildTree();
    EH_Append(&chain, CloseDatabases());
  }
  // An automatic backup is offered only for a list filled without failure:
  // it would leave out what could not be added.
  if (!chain && failed == 0 && highestSequence_ > 0) {
    const std::string question =
        fill(text_of(zqres_pane::kAskAutomatic), std::to_string(highestSequence_), machine);
    // Posted and not run here, because the document is still opening and is not yet in the host's
    // map.
    if (host_->AskUser(question, 4 | 0x20) == 6) host_->PostCommand(this, ID_RES_AUTOMATIC);
  }
  if (chain)
    host_->ReportAndFree(chain);
  else
    UpdateAllViews(nullptr, 0);
}
