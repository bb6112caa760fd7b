// A job server for tests and the demo. The suite's job server is outside the
// system; this one speaks enough of its side of the channel messages for the
// system's clients:
//   - it listens on every provider of an endpoint and publishes itself under
//     the channel name ("ZorJobChannel" unless told otherwise); a provider
//     that cannot listen is dropped;
//   - JCM_QUERY_QUEUE (23) is answered with JCM_QUEUE_PATH (24) carrying the
//     job queue directory it serves;
//   - every new conversation is greeted with an empty JCM_JOB_LOCATION (15)
//     and JCM_FIND_JOB (14) is answered with the running job's listening
//     address list (job_location.cpp);
//   - JCM_CLOSE (999) ends the conversation; JCM_NEXT_PASS (20) of the
//     running job is counted; other types are read and ignored, as are
//     messages that fail the header check.
// With a job program set for a service type it also runs the queue: it
// opens (or creates) the job queue of its directory and marks it served
// ("jobSrvr.Flg"), and whenever no job runs it takes the next runnable job
// (READY or RESUBMITTED, no hold, its target time reached; the highest
// priority first, then the lowest position), marks it SELECTED and starts
// the program with the server's address list, the job's 24-character
// operation id (step 1) and the installation directory. When the program
// registers (1) with that operation id the job becomes SERVICING and the
// program gets its run request (11: the path of the job's parameter-file
// copy, the queue job number, the notification fields, report level and
// quiet flag). Its monitor address (13) is kept; its result (12) ends the
// job: the server sends JCM_CLOSE, removes the job from the queue and keeps
// the result. A program that ends without a result ends its job as well.
// Every message is checked against its received length before a field is
// read. With ServeConsoles it also serves the console (console_link.h);
// with SetServerHold it keeps failed jobs for the operator (server_hold.h)
// and, while no job has just ended, reads its queue at most once a second:
// the queue's lock is shared with the consoles that manage it, and a
// server that polls it at every step would keep their commands waiting.
//
// Thread rules: one thread runs Open, Step and Close.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "emulators/jobserver/console_link.h"
#include "foundation/error_record.h"
#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"

namespace qv::jobserver {

inline constexpr std::size_t kReceiveBufferSize = 1258;

// A job that the server ran.
struct FinishedJob {
  std::uint32_t jobNumber = 0;
  std::uint16_t operation = 0;
  OPID opid{};
  bool answered = false;       // a result (12) arrived
  int nextPasses = 0;          // messages 20 that arrived
  qv::jcm::JobResult result;   // when answered
  std::string monitorAddress;  // the binary list of message 13, when sent
  int exitStatus = -1;         // the program's, once it has ended
};

class JobServer {
 public:
  explicit JobServer(std::string queue_path, std::string channel = "ZorJobChannel");
  ~JobServer();
  JobServer(const JobServer&) = delete;
  JobServer& operator=(const JobServer&) = delete;

  // Listens on every provider and publishes the channel. Fails when no
  // provider could listen.
  [[nodiscard]] ERRREC* Open();
  // Waits at most timeout_ms for activity and handles what arrived.
  void Step(int timeout_ms);
  // Withdraws the publication and closes every conversation.
  void Close();

  // The text address list of the listening providers.
  std::string AddressText() const;
  std::size_t Conversations() const { return conversations_.size(); }
  std::size_t QueriesAnswered() const { return answered_; }

  // Serves consoles (console_link.h): opens the queue (created when there is
  // none) and writes the addresses of the device server and the migration
  // monitor into its header's client record (empty: not running).
  void ServeConsoles(std::string device_server, std::string migration_monitor);
  ConsoleLink& Consoles() { return console_; }

  // Keeps failed jobs on server hold, takes resubmitted jobs back as ready
  // and services jobs only while the queue's header lets it (server_hold.h).
  void SetServerHold(bool on) { serverHold_ = on; }
  // Runs jobs of a service type with the program at path (a full path).
  void SetProgram(std::uint16_t service_type, std::string path);
  // The jobs run so far, in the order they ended.
  const std::vector<FinishedJob>& Finished() const { return finished_; }
  bool Running() const { return running_.pid > 0; }
  // The running job program's process id, -1 when none runs.
  pid_t RunningPid() const { return running_.pid; }
  // The binary address list of the running job's status link (message 13),
  // empty until it has been sent.
  const std::string& RunningMonitorAddress() const { return running_.record.monitorAddress; }

 private:
  struct RunningJob {
    QJOB* job = nullptr;
    pid_t pid = -1;
    OPID opid{};
    NETPROV* conversation = nullptr;
    FinishedJob record;
    bool ended = false;  // its result arrived or its program is gone
  };

  void Handle(NETPROV* conversation, bool* keep);
  [[nodiscard]] ERRREC* OpenQueue();
  void Dispatch();
  // True when a job program ended (and its job with it).
  bool Reap();
  // Runs the queue and the console link after a step.
  void Service();
  // Whether the queue is to be read in this step.
  bool ScanDue(bool job_ended);
  void EndJob();
  void SendRunRequest(NETPROV* conversation);
  // Where the running job listens (job_location.cpp).
  void AnswerFindJob(NETPROV* conversation, const JCM_HEADER& head);
  void GreetWatchers();
  std::vector<NETPROV*> ungreeted_;

  std::string queue_path_;
  std::string channel_;
  qv::netipc::EndpointPtr endpoint_;
  std::vector<qv::netipc::ProviderPtr> conversations_;
  std::size_t answered_ = 0;
  std::vector<std::pair<std::uint16_t, std::string>> programs_;
  JOBQ* queue_ = nullptr;
  RunningJob running_;
  std::vector<FinishedJob> finished_;
  bool serveConsoles_ = false;
  bool serverHold_ = false;
  std::chrono::steady_clock::time_point lastScan_{};
  std::string deviceServer_, migrationMonitor_;
  ConsoleLink console_;
};

}  // namespace qv::jobserver
