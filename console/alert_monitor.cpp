/*
 * Turns messages from a job server, a device server and a migration monitor into a set of alert
 * flags. Step does one piece of work per call, chosen by state_, so the caller must keep calling
 * it. State 1 listens for server messages; when a busy job server becomes idle, a pass through
 * states 2 to 8 asks for devices and media, plans the media needed next and returns to 1. Failures
 * in a pass end it early. Database work runs between Activate and Deactivate, which count nested
 * calls.
 */
#include "console/alert_monitor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "consoledata/media_planner.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/table_file.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "foundation/path_class.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_queue.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/session_access.h"
#include "jobnet/tli_channel.h"

// --- ZQAttentionList -------------------------------------------------------

bool ZQAttentionList::Add(std::uint32_t job) {
  // The return value tells whether there was room. Duplicates are not looked for: a number added
  // twice is held twice, and one Remove takes out one of them.
  if (jobs_.size() >= kLimit) return false;
  jobs_.push_back(job);
  return true;
}

void ZQAttentionList::Remove(std::uint32_t job) {
  auto it = std::find(jobs_.begin(), jobs_.end(), job);
  if (it != jobs_.end()) jobs_.erase(it);
}

bool ZQAttentionList::Contains(std::uint32_t job) const {
  return std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
}

// --- Session activation ----------------------------------------------------

// The session's activation, counted: the planner activates the session again
// inside the monitor's own activation, and only the outermost pair may open
// and close the databases.
ERRREC* ZQAlertMonitor::Activate() {
  // Just the first call reaches the session: with the monitor's activation at 1, the planner's
  // call raises the count to 2 and returns null. A failed activation sets the count back to 0, so
  // that a Deactivate after it does nothing; the connect methods rely on this.
  if (activations_++ > 0) return nullptr;
  ERRREC* chain = session_->MakeCurrent(0, 0);
  if (chain) activations_ = 0;
  return chain;
}

// Releases the session when the count drops to 0, and does nothing if it is 0 already. It may
// therefore be called after a failed Activate.
ERRREC* ZQAlertMonitor::Deactivate() {
  if (activations_ == 0) return nullptr;
  if (--activations_ > 0) return nullptr;
  return session_->ReleaseCurrent();
}

// Gives the planner the monitor's counted activation instead of the session itself, so its calls
// nest inside the one PlanMedia holds. It keeps a plain pointer and must not outlive the monitor.
class ZQAlertMonitor::PlannerAdapter : public qv::PlannerSession {
 public:
  explicit PlannerAdapter(ZQAlertMonitor* monitor) : monitor_(monitor) {}
  ERRREC* Activate() override { return monitor_->Activate(); }
  ERRREC* Deactivate() override { return monitor_->Deactivate(); }
  CDB* GetControlDatabase() override {
    return static_cast<CDB*>(monitor_->session_->GetControlDatabase());
  }

 private:
  ZQAlertMonitor* monitor_;
};

namespace {

// The wait cursor for one scope.
class Wait {
 public:
  // The host is used without a null check and must outlive the scope. Scopes can nest, as when a
  // connect method runs inside another wait, so each BeginWait has its own EndWait.
  explicit Wait(ZQAlertHost* host) : host_(host) { host_->BeginWait(); }
  ~Wait() { host_->EndWait(); }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

 private:
  ZQAlertHost* host_;
};

struct QueueFree {
  void operator()(JOBQ* q) const { JOBQ_FreeQueue(q); }
};
using QueuePtr = std::unique_ptr<JOBQ, QueueFree>;

// Opens the installation's job queue at its location; server: the name to
// give the queue first (none: leave it).
ERRREC* open_queue(ZQSessionAccess* session, const char* server, QueuePtr* queue) {
  // The callers activate the session first. On failure the queue object still exists in the
  // caller's pointer, which frees it, and the returned chain belongs to the caller.
  ZQPath location;
  session->GetLocation(location);
  queue->reset(JOBQ_NewQueue());
  if (server) JOBQ_SetServerName(queue->get(), server);
  ERRREC* chain = JOBQ_OpenQueue(queue->get(), location.GetPath());
  if (!chain) chain = JOBQ_BeginQueueAccess(queue->get());
  return chain;
}

// Receives one waiting message of at most size bytes.
ERRREC* receive(ZQTliChannel* channel, std::size_t size, std::vector<std::uint8_t>* message) {
  // The buffer is cut to the bytes that arrived, or emptied on error, so the later parsers check
  // against the real length and not against the size asked for.
  message->assign(size, 0);
  std::size_t got = 0;
  ERRREC* chain = channel->Receive(size, message->data(), &got);
  message->resize(chain ? 0 : got);
  return chain;
}

// A failed read of our own: the message that arrived cannot be read.
ERRREC* malformed() { return EH_New(NETIPC_ERR_MARKER, nullptr, "%d%d", 0, 1); }

}  // namespace

// --- ZQAlertMonitor --------------------------------------------------------

ZQAlertMonitor::ZQAlertMonitor(ZQSessionAccess* session, ZQAlertHost* host, bool hsm_enabled)
    : session_(session),
      host_(host),
      media_(CL_New(kMediaLimit, 10, PLANNER_DEVICE_ENTRY_SIZE)),
      hsmEnabled_(hsm_enabled) {}

ZQAlertMonitor::~ZQAlertMonitor() {
  job_.reset();
  device_.reset();
  migration_.reset();
  EH_Delete(jobServerError_);
  CL_Delete(media_);
}

// Returns the first value that is not 0, not a plain yes or no. When the device flags are the
// first one set, the result is those flags, for example 5.
int ZQAlertMonitor::AnyAlert() const {
  for (int v : {HasAttentionJobs(), serverHold_, jobServerInactive_, lastAutomaticFailed_,
                mediaNotAvailable_, resourceAlert_, deviceAlert_, migrationMonitorDown_}) {
    if (v) return v;
  }
  return 0;
}

// The job and device servers' errors are returned and stop the sequence. The migration monitor is
// tried last, and its error goes to the host, so it does not make the start fail.
ERRREC* ZQAlertMonitor::Start() {
  ERRREC* chain = ConnectJobServer();
  if (!chain) chain = ConnectDeviceServer();
  if (!chain && hsmEnabled_) host_->ReportAndFree(ConnectMigrationMonitor());
  return chain;
}

// Comes due strictly after the stored time: with 100 stored, 100 is too early and 101 is due. A
// result of true also moves the time on, so ask just when a retry will really follow. A stored 0
// means that nothing comes due.
bool ZQAlertMonitor::RetryDue() {
  const std::time_t now = host_->Now();
  if (nextRetry_ != 0 && nextRetry_ < now) {
    nextRetry_ = now + kRetrySeconds;
    return true;
  }
  return false;
}

// Takes ownership of the chain and frees the one kept before. Dropping the channel makes the next
// ReadJobServer take its retry branch.
void ZQAlertMonitor::JobServerFailed(ERRREC* chain) {
  job_.reset();
  jobServerInactive_ = 1;
  EH_Delete(jobServerError_);
  jobServerError_ = chain;
}

// Returns errors of the session or the queue. A refused connection is not returned: it is kept in
// jobServerError_ and shown by jobServerInactive_.
ERRREC* ZQAlertMonitor::ConnectJobServer() {
  Wait wait(host_);
  ERRREC* chain = Activate();
  QueuePtr queue;
  if (!chain) {
    char server[ZQ_SESSION_NAME_SIZE] = {};
    session_->GetMachineName(server);
    // The queue is opened to learn the server name that the connection below needs.
    chain = open_queue(session_, server, &queue);
  }
  if (!chain) {
    job_ = std::make_unique<ZQTliChannel>();
    if (ERRREC* err = job_->ConnectTo(queue->serverName, "ZorJobChannel")) {
      // The channel stays: its first poll fails and drops it.
      EH_Delete(jobServerError_);
      jobServerError_ = err;
      jobServerInactive_ = 1;
    } else {
      EH_Delete(jobServerError_);
      jobServerError_ = nullptr;
      jobServerInactive_ = 0;
    }
  }
  // The queue is freed while the session is still active, before Deactivate can close the
  // databases.
  queue.reset();
  EH_Append(&chain, Deactivate());
  return chain;
}

// Needs an active session. An empty text with a null chain means that no address is recorded,
// which the callers handle as a case of its own.
ERRREC* ZQAlertMonitor::ReadClientAddress(std::size_t offset, std::string* text) {
  text->clear();
  QueuePtr queue;
  ERRREC* chain = open_queue(session_, nullptr, &queue);
  if (!chain) {
    // One byte longer than the record and zero-filled. The length is also bounded by the room
    // behind the offset, so a field without a terminator stops at the end of the record.
    char record[dbjobq::kClientRecordSize + 1] = {};
    chain = JOBQ_GetClientRecord(queue.get(), record);
    if (!chain) {
      const std::size_t room = dbjobq::kClientRecordSize - offset;
      text->assign(record + offset, strnlen(record + offset, room));
    }
  }
  return chain;
}

// A null return does not mean connected: a missing address or a refused connection is no error
// here. Callers must test device_ afterwards, as AskDevices does.
ERRREC* ZQAlertMonitor::ConnectDeviceServer() {
  Wait wait(host_);
  ERRREC* chain = Activate();
  std::string address;
  if (!chain) chain = ReadClientAddress(qv::kClientRecordDeviceServer, &address);
  if (!chain && !address.empty()) {
    device_ = std::make_unique<ZQTliChannel>();
    EH_Delete(device_->SetAddress(address.c_str()));
    if (ERRREC* err = device_->ConnectTo(nullptr, nullptr)) {
      EH_Delete(err);
      device_.reset();
    }
  }
  EH_Append(&chain, Deactivate());
  return chain;
}

// Unlike the device server, a missing address or a refused connection raises an alert flag. If the
// activation or the record read fails, the flag keeps its value.
ERRREC* ZQAlertMonitor::ConnectMigrationMonitor() {
  Wait wait(host_);
  ERRREC* chain = Activate();
  std::string address;
  if (!chain) chain = ReadClientAddress(qv::kClientRecordMigrationMonitor, &address);
  if (!chain) {
    if (address.empty()) {
      migrationMonitorDown_ = 1;
    } else {
      migration_ = std::make_unique<ZQTliChannel>();
      EH_Delete(migration_->SetAddress(address.c_str()));
      if (ERRREC* err = migration_->ConnectTo(nullptr, nullptr)) {
        EH_Delete(err);
        migration_.reset();
        migrationMonitorDown_ = 1;
      } else {
        std::uint8_t m[JCM_HEADER_SIZE];
        // Sent on each new connection, so a reconnect subscribes again.
        EH_Delete(migration_->SendControl(m, JCM_MIGRATION_SUBSCRIBE, JCM_HEADER_SIZE));
        migrationMonitorDown_ = 0;
      }
    }
  }
  EH_Append(&chain, Deactivate());
  return chain;
}

// The messages of a pass can take many calls: states 3 and 6 stay as they are until their list
// ends. States 4 and 8 just let one call go by. An unknown state falls back to 0, where nothing is
// done.
void ZQAlertMonitor::Step() {
  switch (state_) {
    case 0:
      break;
    case 1:
      ReadJobServer();
      if (hsmEnabled_) ReadMigrationMonitor();
      break;
    case 2:
      AskDevices(JCM_DEVICE_STATE_REQUEST, 3);
      break;
    case 3:
      ReadDevices();
      break;
    case 4:
      state_ = 5;
      break;
    case 5:
      AskDevices(JCM_MEDIA_LIST_REQUEST, 6);
      break;
    case 6:
      ReadMedia();
      break;
    case 7:
      PlanMedia();
      break;
    case 8:
      state_ = 1;
      break;
    default:
      state_ = 0;
      break;
  }
}

// Handles at most one message per call. The steps share one chain, and an error in any of them
// drops the channel through JobServerFailed. Message types other than the two below are ignored.
void ZQAlertMonitor::ReadJobServer() {
  if (job_) {
    int pending = 0;
    ERRREC* chain = job_->Poll(&pending);
    std::vector<std::uint8_t> m;
    if (!chain && pending) {
      Wait wait(host_);
      chain = receive(job_.get(), kJobReadSize, &m);
    }
    std::uint32_t type = 0;
    if (!chain && pending && !qv::jcm::message_type(m.data(), m.size(), &type)) {
      chain = malformed();
    }
    if (!chain && pending) {
      if (type == JCM_ATTENTION_CHANGED) {
        std::uint32_t job = 0;
        bool waiting = false;
        if (!qv::jcm::read_attention_changed(m.data(), m.size(), &job, &waiting)) {
          chain = malformed();
        } else if (waiting) {
          attention_.Add(job);  // a full list drops the number
        } else {
          attention_.Remove(job);
        }
      } else if (type == JCM_SERVER_STATE) {
        qv::jcm::ServerState s;
        // Checked here because OnServerState returns silently on a message it cannot read, and the
        // failure has to drop the channel.
        if (!qv::jcm::read_server_state(m.data(), m.size(), &s)) {
          chain = malformed();
        } else {
          OnServerState(m.data(), m.size());
        }
      }
    }
    if (chain) JobServerFailed(chain);
  } else if (RetryDue()) {
    EH_Delete(ConnectJobServer());
  }
  // Polled between passes to notice a broken connection. A waiting message is left unread, and a
  // dropped channel is opened again by the next AskDevices.
  if (device_) {
    int pending = 0;
    if (ERRREC* err = device_->Poll(&pending)) {
      EH_Delete(err);
      device_.reset();
    }
  }
}

// A pass starts when work ends, not while it runs. If one message has servicing at 1, serverBusy_
// becomes 1; when a later one has all three counts at 0, a recheck is requested and state_ becomes
// 2. Idle messages in a row start nothing.
void ZQAlertMonitor::OnServerState(const std::uint8_t* message, std::size_t length) {
  qv::jcm::ServerState s;
  if (!qv::jcm::read_server_state(message, length, &s)) return;
  serverHold_ = s.hold > 0 ? 1 : 0;
  ReadMediaLibrary();
  const bool busy = s.servicing > 0 || s.selected > 0 || s.adding > 0;
  if (serverBusy_ == 0) {
    if (busy) serverBusy_ = 1;
  } else if (!busy) {
    recheckRequested_ = 1;
  }
  // Tested apart from the change above, so a request that was already set starts a pass as well.
  // The start time is taken here and limits the whole pass.
  if (recheckRequested_ == 1) {
    state_ = 2;
    recheckRequested_ = 0;
    serverBusy_ = 0;
    passStarted_ = host_->Now();
  }
}

namespace {

// The status of a file, false when it has none.
template <typename Stamp>
bool stamp_file(const std::string& path, Stamp* s) {
  // The inode shows a file that was replaced, and the nanoseconds show a second write within the
  // same second.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  s->path = path;
  s->device = st.st_dev;
  s->inode = st.st_ino;
  s->size = static_cast<std::uint64_t>(st.st_size);
  s->mtime = st.st_mtim.tv_sec;
  s->mtimeNs = st.st_mtim.tv_nsec;
  s->ctime = st.st_ctim.tv_sec;
  s->ctimeNs = st.st_ctim.tv_nsec;
  return true;
}

}  // namespace

// True lets ReadMediaLibrary skip the database. No stamps means that the last read could not be
// relied on, and after kLibraryRefresh the library is read again even if the files look the same.
bool ZQAlertMonitor::LibraryUnchanged() {
  if (libraryStamps_.empty() || host_->Now() - libraryReadAt_ >= kLibraryRefresh) return false;
  for (const FileStamp& was : libraryStamps_) {
    FileStamp now;
    if (!stamp_file(was.path, &now) || !(now == was)) return false;
  }
  return true;
}

void ZQAlertMonitor::ReadMediaLibrary() {
  if (LibraryUnchanged()) return;
  // Cleared before anything can fail, so each early exit makes the next call read again.
  libraryStamps_.clear();
  if (ERRREC* err = Activate()) {
    EH_Delete(err);
    return;
  }
  ++libraryReads_;
  auto* db = static_cast<CDB*>(session_->GetControlDatabase());
  if (db) {
    // The files' status before the search: a write after it changes them.
    const std::time_t now = host_->Now();
    std::vector<FileStamp> stamps;
    // The stamps count just when every table file can be examined and was last changed more than
    // kLibrarySettle ago. After a very recent change, another write could leave the same times and
    // go unnoticed.
    bool settled = db->tables != nullptr;
    for (DBFILE** t = db->tables; settled && t && *t; ++t) {
      std::string path;
      FileStamp s;
      settled = qv::dbfile_linux_path(*t, &path) == 0 && stamp_file(path, &s) &&
                s.mtime + kLibrarySettle < now && s.ctime + kLibrarySettle < now;
      stamps.push_back(std::move(s));
    }
    // The record's image serves as the search key: it is zeroed, given the current library's name,
    // and filled with the record that is found.
    qv::CdbRecordPtr library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    std::uint8_t* image = library->current->data;
    std::memset(image, 0, dbmedia_lib::kSize);
    std::memcpy(image + dbmedia_lib::kName, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
    bool answered = true;
    if (ERRREC* err = DBREC_Search(library.get(), DBKEY_Find, qv::cdb_no_next)) {
      // The flag keeps its value; only "no such library" is an answer.
      answered = EH_Contains(err, DB_ERR_NOT_FOUND);
      EH_Delete(err);
    } else {
      lastAutomaticFailed_ = image[dbmedia_lib::kAutoFailed];
    }
    // Otherwise the stamps stay empty and the next server message searches again.
    if (settled && answered) {
      libraryStamps_ = std::move(stamps);
      libraryReadAt_ = now;
    }
  }
  EH_Delete(Deactivate());
}

// Follows the same pattern as ReadJobServer, with one message per call, but the error itself is
// not kept, just the flag that the monitor is down.
void ZQAlertMonitor::ReadMigrationMonitor() {
  if (migration_) {
    int pending = 0;
    ERRREC* chain = migration_->Poll(&pending);
    std::vector<std::uint8_t> m;
    if (!chain && pending) {
      Wait wait(host_);
      chain = receive(migration_.get(), kMigrationReadSize, &m);
    }
    std::uint32_t type = 0;
    if (!chain && pending && !qv::jcm::message_type(m.data(), m.size(), &type)) {
      chain = malformed();
    }
    if (!chain && pending && type == JCM_RESOURCE_STATE) {
      qv::jcm::ResourceState s;
      if (qv::jcm::read_resource_state(m.data(), m.size(), &s)) {
        OnResourceState(m.data(), m.size());
      } else {
        chain = malformed();
      }
    }
    if (chain) {
      EH_Delete(chain);
      migration_.reset();
      migrationMonitorDown_ = 1;
    }
  } else if (RetryDue()) {
    EH_Delete(ConnectMigrationMonitor());
  }
  // Worked out on each call, after a failure too. Losing the connection does not empty the list,
  // so known resource alerts remain.
  resourceAlert_ = resourceAlerts_.empty() ? 0 : 1;
}

void ZQAlertMonitor::OnResourceState(const std::uint8_t* message, std::size_t length) {
  qv::jcm::ResourceState s;
  if (!qv::jcm::read_resource_state(message, length, &s)) return;
  auto it = std::find(resourceAlerts_.begin(), resourceAlerts_.end(), s.resource);
  // Removing the resource first keeps it in the list at most once and clears it when its new state
  // no longer alerts. It also frees a place, so a listed resource that still alerts fits even when
  // the list was full.
  if (it != resourceAlerts_.end()) resourceAlerts_.erase(it);
  if (qv::jcm::resource_state_alerts(s) && resourceAlerts_.size() < kResourceLimit) {
    resourceAlerts_.push_back(s.resource);
  }
}

// Sends one of the two list requests and moves on to the state that reads the answer. Without a
// device server, or when sending fails, the pass ends and the monitor listens again.
void ZQAlertMonitor::AskDevices(std::uint32_t type, int next) {
  if (!device_) EH_Delete(ConnectDeviceServer());
  if (!device_) {
    EndPass();
    return;
  }
  std::uint8_t m[JCM_HEADER_SIZE];
  if (ERRREC* err = device_->SendControl(m, type, JCM_HEADER_SIZE)) {
    EH_Delete(err);
    EndPass();
    return;
  }
  // The flags are gathered anew for each device list; the media request must leave them alone.
  if (type == JCM_DEVICE_STATE_REQUEST) deviceFlags_ = 0;
  state_ = next;
}

// Measured from the start of the pass, not from the last message, so a slow but steady list is cut
// off too.
bool ZQAlertMonitor::PassTimedOut() {
  if (host_->Now() - passStarted_ < kPassTimeout) return false;
  EndPass();
  return true;
}

// Dropping the channel keeps late answers to this pass from being read as answers to the next one,
// which connects afresh. An ended pass still counts in passes_.
void ZQAlertMonitor::EndPass() {
  device_.reset();
  CL_RemoveAll(media_);
  ++passes_;
  state_ = 1;
}

// False covers two cases: nothing has arrived yet, where the state stays and the next Step tries
// again, or the pass has ended. In both, the caller simply returns.
bool ZQAlertMonitor::ReadPassMessage(std::size_t size, std::vector<std::uint8_t>* m,
                                     std::uint32_t* type) {
  if (!device_) {
    EndPass();
    return false;
  }
  int pending = 0;
  ERRREC* chain = device_->Poll(&pending);
  if (!chain && !pending) {
    PassTimedOut();
    return false;
  }
  if (!chain) chain = receive(device_.get(), size, m);
  if (!chain && !qv::jcm::message_type(m->data(), m->size(), type)) chain = malformed();
  if (chain) {
    EH_Delete(chain);
    EndPass();
    return false;
  }
  return true;
}

void ZQAlertMonitor::ReadDevices() {
  std::vector<std::uint8_t> m;
  std::uint32_t type = 0;
  if (!ReadPassMessage(kDeviceReadSize, &m, &type)) return;
  if (type == JCM_LIST_END) {
    // Published when the list is complete, so until then the previous result stands. Devices with
    // flags 1 and 4 give 5.
    deviceAlert_ = deviceFlags_;
    state_ = 4;
  } else if (type == JCM_DEVICE_STATE) {
    std::uint8_t flags = 0;
    if (qv::jcm::read_device_flags(m.data(), m.size(), &flags)) {
      deviceFlags_ |= flags;
    } else {
      EndPass();
    }
  }
}

void ZQAlertMonitor::ReadMedia() {
  std::vector<std::uint8_t> m;
  std::uint32_t type = 0;
  if (!ReadPassMessage(kMediaReadSize, &m, &type)) return;
  // Messages of other types are taken as media entries, without a further check of the type.
  if (type == JCM_LIST_END) {
    state_ = 7;
  } else {
    // Stored whole, zero-filled past what arrived; beyond the limit dropped.
    m.resize(kMediaReadSize, 0);
    EH_Delete(CL_Append(media_, m.data()));
  }
}

void ZQAlertMonitor::PlanMedia() {
  if (ERRREC* err = Activate()) {
    EH_Delete(err);  // nothing planned; the flag keeps its value
  } else {
    Wait wait(host_);
    {
      // The inner block destroys the planner and then the adapter it uses, both before the session
      // is released below.
      PlannerAdapter adapter(this);
      ZQMediaPlanner planner;
      ERRREC* chain = planner.OpenLive(&adapter, media_);
      if (!chain) chain = planner.PlanNextOperationMedia();
      // Planning that fails counts as media not available, just like needed media that is not
      // mounted.
      mediaNotAvailable_ = chain ? 1 : (planner.NeededMediaMounted() ? 0 : 1);
      EH_Delete(chain);
    }
    // The planner may leave activations of its own open; the session is
    // released once here, whatever the planner's count.
    activations_ = 1;
    EH_Delete(Deactivate());
  }
  // Emptied so that the next pass does not add to this one's list. Unlike EndPass, the device
  // channel stays open for the next pass.
  CL_RemoveAll(media_);
  ++passes_;
  state_ = 8;
}

// Sets the state to 0 first, so a Step in between does nothing. The channels are closed in order,
// a missing one counting as closed; the first Close that returns 0 leaves the later ones untouched
// and makes the result false.
bool ZQAlertMonitor::Stop() {
  state_ = 0;
  int closed = job_ ? job_->Close() : 1;
  if (closed) closed = device_ ? device_->Close() : 1;
  if (closed) closed = migration_ ? migration_->Close() : 1;
  return closed != 0;
}
