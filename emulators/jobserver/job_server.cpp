/*
 * Runs queued jobs one at a time and answers the programs that connect to its channel. Each Step
 * polls the sockets, handles messages, accepts new conversations, and then lets Service collect a
 * finished program, start the next job and update the consoles. running_ ties these together:
 * Dispatch fills it and spawns the program, Handle gives the job to the program that registers,
 * and Reap clears it after the exit. Programs and console service must be set before Open, which
 * opens the queue only for them; without a queue, Dispatch does nothing.
 */
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/server_hold.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"

extern char** environ;

namespace qv::jobserver {

JobServer::JobServer(std::string queue_path, std::string channel)
    : queue_path_(std::move(queue_path)), channel_(std::move(channel)) {}

JobServer::~JobServer() { Close(); }

void JobServer::ServeConsoles(std::string device_server, std::string migration_monitor) {
  serveConsoles_ = true;
  deviceServer_ = std::move(device_server);
  migrationMonitor_ = std::move(migration_monitor);
}

void JobServer::SetProgram(std::uint16_t service_type, std::string path) {
  programs_.emplace_back(service_type, std::move(path));
}

// Any failure to open leads to one attempt to create the queue and open it again. The flag file is
// written only once the queue is open, and Close removes it.
ERRREC* JobServer::OpenQueue() {
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, queue_path_.c_str());
  queue_ = JOBQ_NewQueue();
  ERRREC* chain = JOBQ_OpenQueue(queue_, dir);
  if (chain) {
    // No queue yet: this server makes the one it serves.
    EH_Delete(chain);
    chain = jobq_create_queue(dir, "QV-JOBSERVER", "Job queue", JOBQ_CAN_ADD | JOBQ_CAN_SERVICE);
    if (!chain) chain = JOBQ_OpenQueue(queue_, dir);
  }
  PATH_Delete(dir);
  if (!chain) std::ofstream(queue_path_ + "/jobSrvr.Flg") << "";
  return chain;
}

ERRREC* JobServer::Open() {
  if ((!programs_.empty() || serveConsoles_) && !queue_) {
    if (ERRREC* err = OpenQueue()) return err;
  }
  if (serveConsoles_) {
    if (ERRREC* err =
            jobq_set_client_record(queue_, deviceServer_.c_str(), migrationMonitor_.c_str())) {
      return err;
    }
  }
  endpoint_.reset(NETIPC_Create());
  ERRREC* failures = nullptr;
  std::uint32_t i = 0;
  // Removing a failed provider moves the next one to index i, so i advances only after a success.
  // One listening provider is enough for Open to succeed; the collected failures are returned only
  // when none is left.
  while (i < qv::netipc::provider_count(endpoint_.get())) {
    NETPROV* p = qv::netipc::provider_at(endpoint_.get(), i);
    if (ERRREC* e = p->ListenAndPublish(channel_.c_str())) {
      p->listenFailed = 1;
      EH_Append(&failures, e);
      void* removed = nullptr;
      EH_Delete(CL_Remove(endpoint_->providers, i, &removed));
      p->Destroy();
      continue;
    }
    ++i;
  }
  if (qv::netipc::provider_count(endpoint_.get()) == 0) {
    EH_Append(&failures, EH_New(NETIPC_ERR_NO_PROVIDERS, nullptr, nullptr));
    return failures;
  }
  EH_Delete(failures);
  return nullptr;
}

std::string JobServer::AddressText() const {
  if (!endpoint_) return {};
  char* text = NETIPC_BuildAddressText(endpoint_.get());
  std::string s(text);
  MEM_Free(text);
  return s;
}

// Asks a registered program to close, waits about 2 seconds (100 rounds of 20 ms) for its exit,
// then kills it. The queue is freed last because Reap ends the job in it.
void JobServer::Close() {
  if (running_.pid > 0) {
    if (running_.conversation) {
      std::uint8_t close[JCM_HEADER_SIZE];
      qv::jcm::build_close(close);
      EH_Delete(running_.conversation->Send(close, sizeof close, 1));
    }
    // Cleared so that EndJob, reached through Reap, does not send a second close.
    running_.conversation = nullptr;
    for (int i = 0; i < 100 && running_.pid > 0; ++i) {
      Reap();
      if (running_.pid > 0) ::usleep(20000);
    }
    if (running_.pid > 0) {
      ::kill(running_.pid, SIGKILL);
      ::waitpid(running_.pid, nullptr, 0);
      running_.pid = -1;
    }
  }
  JOBQ_FreeJob(running_.job);
  running_ = RunningJob{};
  for (const auto& c : conversations_) console_.Closed(c.get());
  conversations_.clear();
  endpoint_.reset();
  if (queue_) {
    ::unlink((queue_path_ + "/jobSrvr.Flg").c_str());
    JOBQ_FreeQueue(queue_);
    queue_ = nullptr;
  }
}

// Hands the job to the program that registered. The conversation and the servicing state are set
// only after the send succeeds, so after a failure the program can register again. If the job
// file's path cannot be built, the request goes out without it.
void JobServer::SendRunRequest(NETPROV* conversation) {
  QJOB* job = running_.job;
  qv::jcm::RunJob request;
  if (job->fileName[0] != '\0') {
    std::string path;
    if (ERRREC* err = jobq_job_file_path(queue_, job->fileName, &path)) {
      EH_Delete(err);
    } else {
      request.parameterPath = path;
    }
  }
  request.queueJobNumber = job->jobId.number;
  request.recipient = job->messageName;
  request.server = job->messageServer;
  request.mail = job->emailName;
  // The queue's notify bits are mapped one by one to those of the message: e-mail is 1, net
  // message is 2, and both together give 3.
  request.notifyFlags =
      static_cast<std::uint8_t>(((job->notifyType & JOBQ_NOTIFY_EMAIL) ? 1 : 0) |
                                ((job->notifyType & JOBQ_NOTIFY_NET_MESSAGE) ? 2 : 0));
  request.reportLevel = job->reportType;
  request.quiet = job->quiet;
  std::uint8_t message[JCM_RUN_JOB_SIZE];
  qv::jcm::build_run_job(message, running_.opid, request);
  if (ERRREC* err = conversation->Send(message, sizeof message, 1)) {
    EH_Delete(err);
    return;
  }
  running_.conversation = conversation;
  job->state = JOBQ_SERVICING;
  EH_Delete(JOBQ_UpdateJob(queue_, job));
}

// Takes effect once per job: a job result ends it while the program may still be running, and the
// later call from Reap finds ended set. With server hold on, a failed job goes to hold_failed_job
// instead of being removed from the queue.
void JobServer::EndJob() {
  if (running_.ended) return;
  running_.ended = true;
  if (serveConsoles_) console_.JobEnded(running_.job->jobId);
  if (serverHold_ && job_failed(running_.record))
    EH_Delete(hold_failed_job(queue_, running_.job));
  else
    EH_Delete(jobq_remove_job(queue_, &running_.job->jobId));
  if (running_.conversation) {
    std::uint8_t close[JCM_HEADER_SIZE];
    qv::jcm::build_close(close);
    EH_Delete(running_.conversation->Send(close, sizeof close, 1));
  }
}

// Collects the program's exit without waiting for it. A program that exits without a result has
// its job ended here. Exit code 3 is recorded as 3, death by signal 9 as 137 (128 + 9).
bool JobServer::Reap() {
  if (running_.pid <= 0) return false;
  int status = 0;
  if (::waitpid(running_.pid, &status, WNOHANG) != running_.pid) return false;
  running_.record.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EndJob();
  finished_.push_back(running_.record);
  JOBQ_FreeJob(running_.job);
  running_ = RunningJob{};
  return true;
}

// Without server hold the queue is scanned every time. With it, scans are at least a second apart
// unless a job has just ended, so that the next job need not wait out the second.
bool JobServer::ScanDue(bool job_ended) {
  if (!serverHold_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!job_ended && now - lastScan_ < std::chrono::seconds(1)) return false;
  lastScan_ = now;
  return true;
}

void JobServer::Service() {
  const bool scan = ScanDue(Reap());
  if (scan) Dispatch();
  GreetWatchers();
  if (serveConsoles_) console_.Tick(queue_, scan);
}

void JobServer::Dispatch() {
  if (!queue_ || running_.pid > 0) return;
  if (serverHold_) {
    accept_resubmitted(queue_);
    if (!queue_services(queue_)) return;
  }
  CL* jobs = nullptr;
  if (ERRREC* err = JOBQ_ListJobs(queue_, &jobs)) {
    EH_Delete(err);
    return;
  }
  const auto now = static_cast<std::uint32_t>(qv::wall_seconds());
  // The best candidate so far: priority 0 at position 5 beats priority -10 at position 1, and at
  // equal priority position 1 beats position 5. It points into the list until it is copied below.
  QJOB* next = nullptr;
  const std::string* program = nullptr;
  void* element = nullptr;
  for (std::uint32_t i = 0; i < jobs->count; ++i) {
    EH_Delete(CL_Get(jobs, i, &element));
    auto* job = static_cast<QJOB*>(element);
    if (job->state != JOBQ_READY && job->state != JOBQ_RESUBMITTED) continue;
    if (job->controlFlags & (JOBQ_USER_HOLD | JOBQ_OPERATOR_HOLD)) continue;
    if (JOBQ_HasTargetTime(job) && job->targetTime > now) continue;
    auto it = std::find_if(programs_.begin(), programs_.end(),
                           [&](const auto& p) { return p.first == job->serviceType; });
    if (it == programs_.end()) continue;
    // Priority 0 comes first, -10 last; then the queue's order.
    if (!next || job->priority > next->priority ||
        (job->priority == next->priority && job->position < next->position)) {
      next = job;
      program = &it->second;
    }
  }
  // The copy must be made before the list is freed; running_.job then holds it until JOBQ_FreeJob.
  if (next) next = JOBQ_CopyJob(next);
  JOBQ_FreeJobList(jobs);
  if (!next) return;

  next->state = JOBQ_SELECTED;
  EH_Delete(JOBQ_UpdateJob(queue_, next));
  running_.job = next;
  running_.opid = OPID{};
  running_.opid.job = next->jobId;
  running_.opid.step = 1;
  running_.record.jobNumber = next->jobId.number;
  running_.record.operation = next->operation;
  running_.record.opid = running_.opid;
  char opid_text[OPID_TEXT_MAX_SIZE];
  OPID_Format(&running_.opid, opid_text, sizeof opid_text);
  std::string address = AddressText();
  std::vector<char*> argv = {const_cast<char*>(program->c_str()), address.data(), opid_text,
                             queue_path_.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    // Nothing was started, so Reap will have no exit to collect. The record gets 127, the shell's
    // code for a command not found, and the job is ended and its record filed here.
    running_.record.exitStatus = 127;
    EndJob();
    finished_.push_back(running_.record);
    JOBQ_FreeJob(running_.job);
    running_ = RunningJob{};
    return;
  }
  running_.pid = pid;
}

// Clearing keep makes Step drop the conversation. A message whose header does not decode or whose
// marker is wrong is ignored, and the conversation stays.
void JobServer::Handle(NETPROV* conversation, bool* keep) {
  std::uint8_t buffer[kReceiveBufferSize];
  std::size_t received = 0;
  ERRREC* err = conversation->Receive(sizeof buffer, buffer, &received);
  if (err) {
    // A frame longer than any message served here is dropped whole; any
    // other failure means the peer is gone.
    *keep = EH_Contains(err, NETIPC_ERR_TOO_LONG) && !EH_Contains(err, NETIPC_ERR_GONE);
    EH_Delete(err);
    return;
  }
  JCM_HEADER h;
  if (!qv::jcm::decode_header(buffer, received, &h) || h.marker != JCM_MARKER) return;
  if (serveConsoles_) console_.Heard(conversation, h.type, queue_);
  if (h.type == JCM_QUERY_QUEUE) {
    std::uint8_t answer[JCM_QUEUE_PATH_SIZE];
    std::size_t n = qv::jcm::build_queue_path(answer, queue_path_);
    if (ERRREC* s = conversation->Send(answer, static_cast<std::uint16_t>(n), 1)) {
      EH_Delete(s);
      *keep = false;
      return;
    }
    ++answered_;
  } else if (h.type == JCM_FIND_JOB) {
    AnswerFindJob(conversation, h);
  } else if (h.type == JCM_CLOSE) {
    *keep = false;
  } else if (running_.pid > 0 && !running_.ended &&
             std::memcmp(&h.opid.job, &running_.opid.job, sizeof(JOBID)) == 0 &&
             h.opid.step == running_.opid.step) {
    // Only the program started for the running job, under its operation id,
    // is given the job.
    if (h.type == JCM_REGISTER && !running_.conversation) {
      SendRunRequest(conversation);
    } else if (conversation != running_.conversation) {
      return;
    } else if (h.type == JCM_ATTENTION) {
      bool open = false;
      if (serveConsoles_ && qv::jcm::read_attention(buffer, received, &open)) {
        console_.Attention(running_.job->jobId, open);
      }
    } else if (h.type == JCM_NEXT_PASS) {
      ++running_.record.nextPasses;
    } else if (h.type == JCM_PROCESS_STARTED) {
      qv::jcm::read_process_started(buffer, received, &running_.record.monitorAddress);
    } else if (h.type == JCM_JOB_RESULT &&
               qv::jcm::read_job_result(buffer, received, &running_.record.result)) {
      // Set before EndJob, which passes the record to job_failed. The running_ entry stays until
      // Reap sees the program exit, so no other job starts before that.
      running_.record.answered = true;
      EndJob();
    }
  }
}

void JobServer::Step(int timeout_ms) {
  if (!endpoint_) return;
  std::uint32_t listeners = qv::netipc::provider_count(endpoint_.get());
  // Listeners come first, then the conversations in their order: with 2 listeners, conversation 0
  // is fds[2]. New conversations are appended only after the old ones are handled, because adding
  // them earlier would break this match.
  std::vector<pollfd> fds;
  for (std::uint32_t i = 0; i < listeners; ++i) {
    fds.push_back({qv::netipc::provider_at(endpoint_.get(), i)->socket, POLLIN, 0});
  }
  for (const auto& c : conversations_) fds.push_back({c->socket, POLLIN, 0});
  int r = ::poll(fds.data(), fds.size(), timeout_ms);
  // A timeout or an interrupted poll still runs Service, so jobs start and programs are collected
  // when there is no traffic.
  if (r <= 0) {
    Service();
    return;
  }
  std::vector<qv::netipc::ProviderPtr> kept;
  for (std::size_t i = 0; i < conversations_.size(); ++i) {
    bool keep = true;
    if (fds[listeners + i].revents) {
      int pending = 0;
      ERRREC* e = conversations_[i]->Poll(&pending);
      if (e) {
        keep = false;
        EH_Delete(e);
      } else if (pending) {
        Handle(conversations_[i].get(), &keep);
      }
    }
    if (keep) {
      kept.push_back(std::move(conversations_[i]));
      continue;
    }
    // The console table and running_ let go of the pointer while the provider still exists; the
    // assignment to conversations_ below destroys it.
    console_.Closed(conversations_[i].get());
    if (conversations_[i].get() == running_.conversation) running_.conversation = nullptr;
  }
  conversations_ = std::move(kept);
  for (std::uint32_t i = 0; i < listeners; ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    NETPROV* l = qv::netipc::provider_at(endpoint_.get(), i);
    qv::netipc::ProviderPtr fresh(l->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
    if (ERRREC* e = l->Accept(fresh.get())) {
      EH_Delete(e);
      continue;
    }
    ungreeted_.push_back(fresh.get());
    if (serveConsoles_) console_.Accepted(fresh.get());
    conversations_.push_back(std::move(fresh));
  }
  // A program's last messages are read before its end is taken.
  Service();
}

}  // namespace qv::jobserver
