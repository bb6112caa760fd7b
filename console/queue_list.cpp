/*
 * Merges an installation's job queue and its schedule into one list, keeps the list current and
 * carries out the operator's commands on its lines. Open comes first; Refresh then reads both
 * sources, pairs queued jobs with the schedule records that submitted them and appends the
 * scheduled jobs not yet submitted. Entries point into jobs_ and scheduled_, so a refresh makes
 * entries taken earlier unusable. RunCommand wraps each line command and refreshes afterwards;
 * holds, releases and deletions are first checked against the stored state. A channel to the job
 * server triggers refreshes by message, and without it IdleStep retries on a timer.
 */
#include "console/queue_list.h"

#include <cstring>
#include <map>

#include "console/active_session.h"
#include "consoledata/console_helpers.h"
#include "consoledata/job_schedule.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path_class.h"
#include "jobnet/channel_message.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_queue.h"
#include "jobnet/operation_names.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "jobnet/tli_channel.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

namespace f = dbjob;

std::string text_of(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

constexpr std::uint32_t kRetrySeconds = 15;

// Buttons of the message boxes.
constexpr int kOk = 1, kCancel = 2, kNo = 7;
constexpr unsigned kAskOkCancel = 0x21, kAskYesNoCancel = 0x23;

// Both overloads build the same 64-bit key, one from stored bytes and one from a JOBID, so a
// schedule record can be matched with a queued job. The number fills the upper half: number 5 with
// creation value 7 gives 5 * 4294967296 + 7 = 21474836487.
std::uint64_t id_value(const std::uint8_t* bytes) {
  return std::uint64_t{qv::get_le32(bytes)} << 32 | qv::get_le32(bytes + 4);
}
std::uint64_t id_value(const JOBID& id) { return std::uint64_t{id.number} << 32 | id.created; }

// The queue's entries in job-id order, each read on its own: an entry that
// cannot be read is kept as its id text.
ERRREC* list_entries(JOBQ* queue, std::vector<QJOB*>* jobs, std::vector<std::string>* damaged) {
  // Held until the function returns, so the whole walk takes place under one lock.
  qv::JobQueueLock lock(queue);
  if (ERRREC* err = lock.take_error()) return err;
  std::unique_ptr<DBJOBQJOB, void (*)(DBJOBQJOB*)> cursor(
      DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID), [](DBJOBQJOB* c) { DBREC_Free(c); });
  DBKEY* key = cursor->currentKey;
  ERRREC* step = DBKEY_First(key);
  while (!step) {
    // A record shorter than DBJOBQJOB_SIZE is treated like one that cannot be read, because
    // decoding it would use bytes the record does not have.
    ERRREC* problem = DBBUF_Read(cursor->stored, key->position);
    if (!problem && cursor->stored->length < DBJOBQJOB_SIZE)
      problem = EH_New(JOBQ_ERR_ENTRY, nullptr, "%s", "");
    if (problem) {
      // The key text need not end in a null, so its length is capped at keyLength; a shorter one
      // stops at its first null.
      std::string id(reinterpret_cast<const char*>(key->data),
                     strnlen(reinterpret_cast<const char*>(key->data), key->keyLength));
      damaged->push_back(id);
      // The null keeps the entry's place. For a good, a damaged and a good entry, jobs becomes
      // job, null, job and damaged holds one id; Refresh pairs the two by counting the nulls.
      jobs->push_back(nullptr);
      EH_Delete(problem);
    } else {
      QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
      qv::jobq_record_to_job(cursor->stored->data, job);
      jobs->push_back(job);
    }
    step = DBKEY_Next(key);
  }
  // Running past the last key is reported as not found and is the normal end. Another error is
  // returned, with the jobs read until then left in the caller's lists.
  if (EH_Contains(step, DB_ERR_NOT_FOUND)) {
    EH_Delete(step);
    step = nullptr;
  }
  return step;
}

}  // namespace

namespace qv::console {

// Each code brings its own leading space, so the result can follow a colon directly, and a null
// chain gives an empty text.
std::string ChainCodes(const ERRREC* chain) {
  std::string codes;
  char code[qv::kEhCodeTextSize];
  for (const ERRREC* r = chain; r; r = r->next) codes += std::string(" ") + EH_FormatCode(r, code);
  return codes;
}

// State 1 takes string 23504 and state 9 takes 23512; a state outside 1 to 9 gives an empty text.
std::string QueueStateText(int display_state) {
  return display_state >= 1 && display_state <= 9
             ? text_of(static_cast<std::uint16_t>(23503 + display_state))
             : std::string();
}

// States 0 to 3 take strings 23539 to 23542, so the four must stay consecutive in the resources.
std::string ScheduleStateText(int state) {
  return state >= 0 && state <= 3 ? text_of(static_cast<std::uint16_t>(23539 + state))
                                  : std::string();
}

std::string ServiceTypeText(int service_type) {
  switch (service_type) {
    case JOBQ_BACKUP:
      return text_of(23513);
    case JOBQ_RESTORE:
      return text_of(23514);
    case JOBQ_UTILITY:
      return text_of(23515);
    case JOBQ_TRANSLATION:
      return text_of(23547);
    default:
      return "";
  }
}

}  // namespace qv::console

ZQQueueListing::ZQQueueListing() : scheduled_(std::make_unique<ZQScheduledJobList>()) {}

// The result of Close is ignored here, unlike in CloseChannel, because a destructor cannot put off
// the end.
ZQQueueListing::~ZQQueueListing() {
  ClearJobs();
  if (channel_ && connected_) channel_->Close();
  channel_.reset();
  if (queue_) JOBQ_FreeQueue(queue_);
}

// jobs_ owns the jobs and entries_ only points at them, so the entries go first and none is left
// pointing at a freed job.
void ZQQueueListing::ClearJobs() {
  entries_.clear();
  for (QJOB* job : jobs_) JOBQ_FreeJob(job);
  jobs_.clear();
}

// The session is kept as a plain pointer and must outlive this object. Each step runs only if
// those before it succeeded, so the first error is the one returned; the queue object is then
// freed by the destructor.
ERRREC* ZQQueueListing::Open(ZQSessionAccess* session) {
  session_ = session;
  ZQPath location;
  session->GetLocation(location);
  char server[64] = {};
  session->GetMachineName(server);
  serverName_ = server;
  queue_ = JOBQ_NewQueue();
  JOBQ_SetServerName(queue_, server);
  ERRREC* chain = JOBQ_OpenQueue(queue_, location.GetPath());
  if (!chain) chain = JOBQ_BeginQueueAccess(queue_);
  if (!chain) chain = DropFull(scheduled_->Load(session));
  if (chain) return chain;
  Refresh();
  return nullptr;
}

// The schedule list holds at most 200 records: a longer schedule lists its
// first 200 (and the queue all the same) instead of nothing at all.
ERRREC* ZQQueueListing::DropFull(ERRREC* chain) {
  // Only the full-list error is deleted here. Any other chain goes back unchanged and still
  // belongs to the caller.
  if (chain && EH_Contains(chain, CL_ERR_FULL)) {
    EH_Delete(chain);
    return nullptr;
  }
  return chain;
}

// Returns no error: a failed reload or a session that cannot be entered ends it early. generation_
// is raised only when the list is really rebuilt.
void ZQQueueListing::Refresh() {
  // The reload comes before the ActiveSession below, since the schedule list makes the session
  // current by itself.
  if (ERRREC* err = DropFull(scheduled_->Reload())) {
    EH_Delete(err);
    return;
  }
  qv::console::ActiveSession active(session_);
  if (!active.ok()) return;
  ClearJobs();
  ++generation_;
  std::vector<std::string> damaged;
  // An error is dropped and the jobs read so far are kept, so a queue that fails halfway still
  // leaves a list, with the scheduled jobs after it.
  if (queue_ && queue_->open) EH_Delete(list_entries(queue_, &jobs_, &damaged));
  // The scheduled jobs by the queue job each one submitted.
  std::map<std::uint64_t, DBJOB*> by_queue_job;
  // emplace keeps the first record under a key, so of two records naming the same queue job the
  // one with the lower index is paired.
  for (std::uint32_t i = 0; i < scheduled_->GetCount(); ++i)
    if (DBJOB* s = scheduled_->GetAt(i))
      by_queue_job.emplace(id_value(s->current->data + f::kQueueJob), s);
  std::size_t bad = 0;
  for (QJOB* job : jobs_) {
    ZQQueueEntry entry;
    entry.job = job;
    if (!job) {
      // Works because list_entries adds an id to damaged each time it adds a null to jobs_, so the
      // n-th null belongs to the n-th id.
      entry.damaged = damaged[bad++];
    } else if (auto it = by_queue_job.find(id_value(job->jobId)); it != by_queue_job.end()) {
      entry.scheduled = it->second;
    }
    entries_.push_back(entry);
  }
  // A submitted record is shown through its queue line and gets none of its own; the rest follow
  // after the queue's lines.
  for (std::uint32_t i = 0; i < scheduled_->GetCount(); ++i) {
    DBJOB* s = scheduled_->GetAt(i);
    if (s && qv::dbjob_state(s) != DBJOB_SUBMITTED) entries_.push_back({nullptr, s, {}});
  }
}

// Hands out a copy whose pointers hold until the next Refresh. An index such as -1, for no
// selection, gives CL_ERR_RANGE and leaves *entry alone.
ERRREC* ZQQueueListing::GetEntry(int index, ZQQueueEntry* entry) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
    return EH_New(CL_ERR_RANGE, nullptr, "%ld", static_cast<long>(index));
  *entry = entries_[static_cast<std::size_t>(index)];
  return nullptr;
}

// The fields are separated by tabs, with the image digit glued to the front of the submitter. Job
// 17 from OPER on server hold, without a schedule record, starts with 2OPER, then come its
// operation, its state text and 17. An index out of range gives an empty line.
std::string ZQQueueListing::FormatEntry(std::size_t index) const {
  if (index >= entries_.size()) return "";
  const ZQQueueEntry& e = entries_[index];
  if (!e.damaged.empty()) {
    return "0\t\tDAMAGED: Queue entry cannot be read\t" + e.damaged + "\t";
  }
  std::string image, submitter, operation, status, id;
  if (e.job) image = "0";
  // The last test that matches settles the digit: 0 for a queued job, 1 with a schedule record, 2
  // or 3 on server hold without or with such a record, 4 while serviced and waiting for attention.
  if (e.scheduled) image = "1";
  if (e.job) {
    const int shown = JOBQ_GetJobDisplayState(e.job);
    if (shown == JOBQ_SHOW_SERVER_HOLD) image = e.scheduled ? "3" : "2";
    if (shown == JOBQ_SHOW_SERVICING && attention_.Contains(e.job->jobId.number)) image = "4";
    id = std::to_string(e.job->jobId.number);
    status = qv::console::QueueStateText(shown);
    // An operation of 0 names nothing, so the text of the service type stands in for it.
    if (e.job->operation != 0) {
      qv::MemPtr<char> name{JOBOP_GetName(e.job->operation)};
      if (name) operation = name.get();
    } else {
      operation = qv::console::ServiceTypeText(e.job->serviceType);
    }
    submitter = e.job->submitter;
  }
  // The schedule's label replaces the operation taken from the job, but its state is shown only
  // when no queued job has supplied the status.
  if (e.scheduled) {
    operation = qv::dbjob_label(e.scheduled);
    if (!e.job) status = qv::console::ScheduleStateText(qv::dbjob_state(e.scheduled));
  }
  return image + submitter + "\t" + operation + "\t" + status + "\t" + id + "\t";
}

std::vector<std::string> ZQQueueListing::Lines() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) out.push_back(FormatEntry(i));
  return out;
}

// --- The channel ---------------------------------------------------------------

void ZQQueueListing::ConnectJobServer() {
  // Set again on each connection, from the name that Open stored.
  qv::console::ActiveSession active(session_);
  if (!active.ok()) return;
  if (queue_) JOBQ_SetServerName(queue_, serverName_.c_str());
  if (channel_ && connected_) channel_->Close();
  channel_ = std::make_unique<ZQTliChannel>();
  ERRREC* err = channel_->ConnectTo(serverName_.c_str(), "ZorJobChannel");
  // A failure is not reported; connected_ stays false, which sends IdleStep down its retry path.
  connected_ = err == nullptr;
  EH_Delete(err);
}

// Takes at most one message per call, so several waiting messages are worked off over several idle
// steps. A failed Poll counts as a lost connection and is dropped, while a failed Receive is
// returned to be reported.
ERRREC* ZQQueueListing::PollJobServer() {
  if (!connected_ || !channel_) return nullptr;
  int pending = 0;
  if (ERRREC* err = channel_->Poll(&pending)) {
    EH_Delete(err);
    connected_ = false;
    return nullptr;
  }
  if (!pending) return nullptr;
  std::uint8_t message[JCM_CONSOLE_STATE_SIZE] = {};
  std::size_t got = 0;
  if (ERRREC* err = channel_->Receive(sizeof message, message, &got)) return err;
  std::uint32_t type = 0;
  // A message whose type cannot be read is ignored, as is one of a type not handled below.
  if (!qv::jcm::message_type(message, got, &type)) return nullptr;
  if (type == JCM_ATTENTION_CHANGED) {
    std::uint32_t job = 0;
    bool waiting = false;
    if (!qv::jcm::read_attention_changed(message, got, &job, &waiting)) return nullptr;
    // attention_ must change before the Refresh below, so that the rebuilt lines are formatted
    // with the new attention state.
    if (waiting)
      attention_.Add(job);
    else
      attention_.Remove(job);
    Refresh();
  } else if (type == JCM_SERVER_STATE) {
    Refresh();
  }
  return nullptr;
}

// A retry_ of 0 means that no retry is set. Otherwise one is due once now has passed it: with
// retry_ at 100, a now of 100 gives false, while 101 gives true and moves retry_ to 116.
bool ZQQueueListing::IsRetryDue(std::uint32_t now) {
  if (retry_ == 0 || retry_ >= now) return false;
  retry_ = now + kRetrySeconds;
  return true;
}

void ZQQueueListing::IdleStep(std::uint32_t now, ERRREC** report) {
  *report = nullptr;
  if (connected_) {
    *report = PollJobServer();
  } else if (IsRetryDue(now)) {
    // Refreshed before the connection is tried, so the list is brought up to date even if the
    // server does not answer.
    Refresh();
    ConnectJobServer();
  }
}

void ZQQueueListing::SendQueueDebug() {
  if (!channel_ || !connected_) return;
  std::uint8_t message[JCM_HEADER_SIZE];
  qv::jcm::build_control(message, JCM_QUEUE_DEBUG);
  EH_Delete(channel_->Send(message, sizeof message, 1));
}

// True means that no channel is in the way, also when none was connected. After a refusal
// connected_ stays set, so a later call tries again.
bool ZQQueueListing::CloseChannel() {
  if (!channel_ || !connected_) return true;
  if (!channel_->Close()) return false;
  connected_ = false;
  return true;
}

// --- Commands --------------------------------------------------------------------

ERRREC* ZQQueueListing::ChangeJob(const QJOB* shown, ZQQueueUi* ui, bool* done,
                                  const std::function<ERRREC*(QJOB* now)>& change) {
  if (done) *done = false;
  // Held from the check until the change is made, so the state that Recheck compared is the one
  // that change works on.
  qv::JobQueueLock lock(queue_);
  ERRREC* err = lock.take_error();
  QJOB* now = nullptr;
  bool changed = true;
  if (!err) err = Recheck(shown, &now, &changed);
  // A conflict is told to the operator and is no error: null is returned and *done stays false,
  // which is how a caller tells it from a change that was made.
  if (!err && changed) {
    Conflict(ui, now == nullptr);
  } else if (!err) {
    err = change(now);
    if (done) *done = err == nullptr;
  }
  // The fresh copy is freed on every path, so change must not keep the pointer.
  if (now) JOBQ_FreeJob(now);
  return err;
}

// Only the state and the control flags are compared; a difference in other fields is no conflict.
// A job that is gone leaves *now null and *changed true.
ERRREC* ZQQueueListing::Recheck(const QJOB* shown, QJOB** now, bool* changed) {
  *now = nullptr;
  *changed = true;
  ERRREC* err = JOBQ_FindJob(queue_, &shown->jobId, now);
  if (err) {
    // Gone only when its entry is not found: a queue that cannot be read
    // is the command's failure (every failed look-up carries JOBQ-40).
    if (EH_Contains(err, DB_ERR_NOT_FOUND)) {
      EH_Delete(err);
      return nullptr;  // gone: *now stays null
    }
    return err;
  }
  *changed = (*now)->state != shown->state || (*now)->controlFlags != shown->controlFlags;
  return nullptr;
}

// In doubt the answer is true: without a control database, or when the record cannot be found, the
// change is not carried out.
bool ZQQueueListing::ScheduledChanged(const DBJOB* shown) {
  DATABASE* db = session_ ? session_->GetControlDatabase() : nullptr;
  if (!db) return true;
  std::unique_ptr<DBJOB, void (*)(DBJOB*)> fresh(DBJOB_New(db, CDB_KEY_JOB_ID),
                                                 [](DBJOB* r) { DBREC_Free(r); });
  // The first four bytes hold the job id, which is all the search by CDB_KEY_JOB_ID needs in the
  // new record.
  std::memcpy(fresh->current->data, shown->current->data, 4);
  ERRREC* err = DBREC_Search(fresh.get(), DBKEY_Find, nullptr);
  if (err) {
    EH_Delete(err);
    return true;
  }
  const std::uint8_t* a = fresh->current->data;
  const std::uint8_t* b = shown->current->data;
  // A submission by another console shows in the state byte or in the 8-byte id of the queue job.
  return a[f::kState] != b[f::kState] || std::memcmp(a + f::kQueueJob, b + f::kQueueJob, 8) != 0;
}

void ZQQueueListing::Conflict(ZQQueueUi* ui, bool gone) {
  ui->Tell(gone ? ZQ_QUEUE_GONE_TEXT : ZQ_QUEUE_CONFLICT_TEXT);
}

void ZQQueueListing::RunCommand(int index, ZQQueueUi* ui,
                                const std::function<ERRREC*(const ZQQueueEntry&)>& body) {
  ERRREC* err = nullptr;
  {
    // The inner scope gives the session back before the report and the Refresh, which enters the
    // session anew. The entry is used only inside it, while its pointers still hold.
    qv::console::ActiveSession active(session_);
    ZQQueueEntry e;
    if (!active.ok()) {
      err = active.TakeError();
    } else if (ERRREC* none = GetEntry(index, &e)) {
      EH_Delete(none);  // no line selected: only the refresh
    } else if (e.job || e.scheduled) {
      err = body(e);
    }
  }
  if (err) ui->Report(err);
  Refresh();
}

// The schedule list's own operations make the session current themselves.
ERRREC* ZQQueueListing::OnSchedule(const std::function<ERRREC*()>& operation) {
  // Steps out of the session that RunCommand entered and takes it back afterwards, even when the
  // operation failed. An error in taking it back is appended, so neither error is lost.
  EH_Delete(session_->ReleaseCurrent());
  ERRREC* err = operation();
  if (ERRREC* again = session_->MakeCurrent(0, 0)) EH_Append(&err, again);
  return err;
}

// A scheduled job's change when its stored record is still as shown.
ERRREC* ZQQueueListing::ChangeScheduled(const DBJOB* shown, ZQQueueUi* ui,
                                        const std::function<ERRREC*()>& operation) {
  if (ScheduledChanged(shown)) {
    Conflict(ui, false);
    return nullptr;
  }
  return OnSchedule(operation);
}

void ZQQueueListing::View(int index, ZQQueueUi* ui) {
  // With Shift held the selected line plays no part: the server is sent the debug message and the
  // list is refreshed.
  if (ui->ShiftDown()) {
    SendQueueDebug();
    Refresh();
    return;
  }
  RunCommand(index, ui, [&](const ZQQueueEntry& e) -> ERRREC* {
    if (e.job) {
      // A serviced job opens its status window, and one on server hold opens messages: those of
      // seeAlso when it has a number, otherwise its own. Job 41 with a seeAlso of 40 opens the
      // messages of 40.
      const int shown = JOBQ_GetJobDisplayState(e.job);
      if (shown == JOBQ_SHOW_SERVICING)
        ui->OpenJobStatus(e.job);
      else if (shown == JOBQ_SHOW_SERVER_HOLD)
        ui->OpenMessages(e.job->seeAlso.number ? e.job->seeAlso.number : e.job->jobId.number);
      else
        ui->Tell(23553);
      return nullptr;
    }
    const std::uint8_t state = qv::dbjob_state(e.scheduled);
    if (state != DBJOB_INACTIVE && state != DBJOB_IDLE) {
      ui->Tell(23554);
      return nullptr;
    }
    // The same record goes to the editor and to WriteJob; a false answer writes nothing.
    if (!ui->EditSchedule(e.scheduled)) return nullptr;
    return OnSchedule([&] { return scheduled_->WriteJob(e.scheduled, 1); });
  });
}

void ZQQueueListing::Hold(int index, ZQQueueUi* ui) {
  RunCommand(index, ui, [&](const ZQQueueEntry& e) -> ERRREC* {
    if (e.job) {
      const int shown = JOBQ_GetJobDisplayState(e.job);
      // The tests run in order: server hold is refused first, then a job with flags already set,
      // with a message only for an operator hold. What remains can be held only while it is ready
      // and after an OK.
      if (shown == JOBQ_SHOW_SERVER_HOLD) {
        ui->Tell(23555);
      } else if (e.job->controlFlags != 0) {
        if (e.job->controlFlags == JOBQ_OPERATOR_HOLD) ui->Tell(23557);
      } else if (shown == JOBQ_SHOW_READY && ui->Ask(23556, kAskOkCancel) == kOk) {
        // The flag is set on the copy just read and not on the one shown, so the update does not
        // write back old values.
        return ChangeJob(e.job, ui, nullptr, [this](QJOB* now) {
          JOBQ_SetControlFlags(now, JOBQ_OPERATOR_HOLD);
          return JOBQ_UpdateJob(queue_, now);
        });
      }
      return nullptr;
    }
    const std::uint8_t state = qv::dbjob_state(e.scheduled);
    if (state == DBJOB_INACTIVE) {
      ui->Tell(23557);
    } else if (state != DBJOB_IDLE) {
      ui->Tell(23558);
    } else if (ui->Ask(23556, kAskOkCancel) == kOk) {
      // ToggleHold works in both directions: here it holds an idle job, in Submit it releases an
      // inactive one. The check in ChangeScheduled keeps it from flipping a job that another
      // console has already changed.
      return ChangeScheduled(e.scheduled, ui, [&] { return scheduled_->ToggleHold(e.scheduled); });
    }
    return nullptr;
  });
}

ERRREC* ZQQueueListing::Resubmit(const QJOB* job, ZQQueueUi* ui) {
  // Yes and No both resubmit and differ only in the last argument, 0 for Yes and 1 for No; Cancel
  // leaves the job alone.
  const int answer = ui->Ask(23545, kAskYesNoCancel);
  if (answer == kCancel) return nullptr;
  // The resubmission itself checks, under the lock, that the job is still
  // on server hold: a second console's resubmission fails.
  ERRREC* err = JOBQ_Resubmit(queue_, &job->jobId, 1, answer == kNo ? 1 : 0);
  if (err && (EH_Contains(err, JOBQ_ERR_NOT_REQUEUED) || EH_Contains(err, DB_ERR_NOT_FOUND))) {
    // A job that is there but no longer on server hold gets the conflict text, one that is not
    // found gets the text for a job that is gone.
    Conflict(ui, !EH_Contains(err, JOBQ_ERR_NOT_REQUEUED));
    EH_Delete(err);
    return nullptr;
  }
  if (err) return err;
  // The job is resubmitted: that stands whatever becomes of the look-up
  // that opens its status window. A look-up that fails only leaves the
  // window unopened.
  QJOB* now = nullptr;
  err = JOBQ_FindJob(queue_, &job->jobId, &now);
  if (!err && now) {
    ui->OpenJobStatus(now);
  } else {
    // Also reached when the look-up gave neither an error nor a job; no codes follow the colon
    // then.
    ui->Trace("job " + std::to_string(job->jobId.number) +
              " resubmitted, its status window not opened:" + qv::console::ChainCodes(err));
  }
  EH_Delete(err);
  if (now) JOBQ_FreeJob(now);
  return nullptr;
}

void ZQQueueListing::Submit(int index, ZQQueueUi* ui) {
  RunCommand(index, ui, [&](const ZQQueueEntry& e) -> ERRREC* {
    if (e.job) {
      // Server hold is tested before the flags, since such a job is resubmitted, while one on
      // operator hold is only released.
      if (JOBQ_GetJobDisplayState(e.job) == JOBQ_SHOW_SERVER_HOLD) return Resubmit(e.job, ui);
      if (e.job->controlFlags != JOBQ_OPERATOR_HOLD) {
        ui->Tell(23560);
      } else if (ui->Ask(23559, kAskOkCancel) == kOk) {
        return ChangeJob(e.job, ui, nullptr, [this](QJOB* now) {
          JOBQ_SetControlFlags(now, 0);
          return JOBQ_UpdateJob(queue_, now);
        });
      }
      return nullptr;
    }
    const std::uint8_t state = qv::dbjob_state(e.scheduled);
    // A held schedule record is released here and not submitted at once; that takes a second
    // command, when the record is idle.
    if (state == DBJOB_INACTIVE) {
      if (ui->Ask(23561, kAskOkCancel) != kOk) return nullptr;
      return ChangeScheduled(e.scheduled, ui, [&] { return scheduled_->ToggleHold(e.scheduled); });
    }
    if (state != DBJOB_IDLE) {
      ui->Tell(23560);
      return nullptr;
    }
    const int answer = ui->Ask(23545, kAskYesNoCancel);
    if (answer == kCancel) return nullptr;
    // Stays null after a conflict, so the status window opens only for a job that was really
    // submitted.
    QJOB* job = nullptr;
    ERRREC* err = ChangeScheduled(e.scheduled, ui, [&] {
      return scheduled_->SubmitNow(e.scheduled, answer == kNo ? 1 : 0, nullptr, nullptr, &job);
    });
    if (!err && job) ui->OpenJobStatus(job);
    if (job) JOBQ_FreeJob(job);
    return err;
  });
}

void ZQQueueListing::Delete(int index, ZQQueueUi* ui) {
  RunCommand(index, ui, [&](const ZQQueueEntry& e) -> ERRREC* {
    if (e.job) {
      if (JOBQ_GetJobDisplayState(e.job) == JOBQ_SHOW_SERVICING) {
        ui->Tell(23563);
        return nullptr;
      }
      if (ui->Ask(23562, kAskOkCancel) != kOk) return nullptr;
      // Tells a deletion from a conflict, as both come back without an error; the schedule is
      // synchronized with the queue only after a deletion.
      bool done = false;
      ERRREC* err = ChangeJob(e.job, ui, &done, [this](QJOB* now) {
        return JOBQ_DeleteJob(queue_, now->jobId.number);
      });
      if (done && e.scheduled) {
        if (DATABASE* db = session_->GetControlDatabase()) DBJOB_Synchronize(db, queue_);
      }
      return err;
    }
    const std::uint8_t state = qv::dbjob_state(e.scheduled);
    // Tested before the state, so an automatic job gets this message whatever its state.
    if (e.scheduled->current->data[f::kAutomatic]) {
      ui->Tell(23564);
    } else if (state == DBJOB_SUBMITTED || state == DBJOB_DONE) {
      ui->Tell(23563);
    } else if (ui->Ask(23537, kAskOkCancel) == kOk) {
      return ChangeScheduled(e.scheduled, ui, [&] { return scheduled_->DeleteJob(e.scheduled); });
    }
    return nullptr;
  });
}

ERRREC* ZQQueueListing::ToggleHalt() {
  qv::console::ActiveSession active(session_);
  if (!active.ok()) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  std::uint16_t flags = 0;
  ERRREC* err = JOBQ_GetControlFlags(queue_, &flags);
  // The exclusive or flips JOBQ_CAN_SERVICE alone and writes the other bits back as they were
  // read.
  if (!err) err = JOBQ_SetQueueControlFlags(queue_, flags ^ JOBQ_CAN_SERVICE);
  return err;
}

bool ZQQueueListing::HaltChecked() {
  qv::console::ActiveSession active(session_);
  // Starts with the bit set, so that a failed read that leaves flags alone shows the queue as not
  // halted.
  std::uint16_t flags = JOBQ_CAN_SERVICE;
  EH_Delete(JOBQ_GetControlFlags(queue_, &flags));
  return (flags & JOBQ_CAN_SERVICE) == 0;
}
