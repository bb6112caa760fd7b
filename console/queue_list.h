// The Job Queue window's data and commands, without a window system: the
// installation's job queue read directly from its Job Queue Database beside
// the scheduled jobs of its System Control Database, the list lines, the
// operator's commands (view, hold, submit or resubmit, delete, halt or
// resume servicing) and the channel to the job server, which only announces
// changes (18, 19) and takes the queue-listing request 21.
//
// Every command re-reads the job it acts on under the queue's lock and acts
// only when the job is still as the list showed it: a job that another
// console or the job server changed (or took out of the queue) meanwhile
// is reported as a conflict and the list shows its current state, so that
// no job is lost or run twice through a stale copy. A command changes only
// the field it is about (the control flags) on the job as it is now.
//
// A command that fails (the queue or the schedule could not be changed) is
// reported to the operator: it never ends as if it had been carried out.
// Only a command without a selected line does nothing but refresh.
//
// A queue entry that cannot be read shows as one line that says so; the
// other entries are listed all the same. A schedule longer than the
// schedule list holds (200) shows its first 200 beside the whole queue.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/alert_monitor.h"
#include "foundation/job_id.h"

struct DBJOB;
struct ERRREC;
struct JOBQ;
struct QJOB;
class ZQScheduledJobList;
class ZQSessionAccess;
class ZQTliChannel;

// The console's own messages of the window (strings of venmarch).
constexpr std::uint16_t ZQ_QUEUE_CONFLICT_TEXT = 23590;
constexpr std::uint16_t ZQ_QUEUE_GONE_TEXT = 23591;

struct ZQQueueEntry {
  QJOB* job = nullptr;         // of the listing (not owned by the entry)
  DBJOB* scheduled = nullptr;  // of the scheduled list (not owned)
  std::string damaged;         // a queue entry that cannot be read: its id text
};

// What the commands ask of the window around them.
class ZQQueueUi {
 public:
  virtual ~ZQQueueUi() = default;
  // A question (string id, message box flags); the button's id.
  virtual int Ask(std::uint16_t text, unsigned flags) = 0;
  virtual void Tell(std::uint16_t text) = 0;
  virtual void OpenJobStatus(const QJOB* job) = 0;
  virtual void OpenMessages(std::uint32_t job) = 0;
  // The scheduling options of a scheduled job; true on OK (the record's
  // image then holds the changes).
  virtual bool EditSchedule(DBJOB* record) = 0;
  // Whether Shift is held down (View sends 21 then).
  virtual bool ShiftDown() = 0;
  // A command the operator gave failed: the chain is shown to the operator
  // (and owned by the window from here).
  virtual void Report(ERRREC* chain) = 0;
  // A line for the trace log of what the operator is not told.
  virtual void Trace(const std::string& line) = 0;
};

class ZQQueueListing {
 public:
  ZQQueueListing();
  ~ZQQueueListing();
  ZQQueueListing(const ZQQueueListing&) = delete;
  ZQQueueListing& operator=(const ZQQueueListing&) = delete;

  // Opens the queue of the session's installation and loads the schedule.
  [[nodiscard]] ERRREC* Open(ZQSessionAccess* session);
  // Rebuilds the entries; errors are dropped (the list shows what could be
  // read).
  void Refresh();
  std::size_t Count() const { return entries_.size(); }
  [[nodiscard]] ERRREC* GetEntry(int index, ZQQueueEntry* entry) const;
  // "%s%s\t%s\t%s\t%s\t": image digit, submitter, operation, status, job id.
  std::string FormatEntry(std::size_t index) const;
  std::vector<std::string> Lines() const;

  // The channel: connect, one poll step (18 and 19 refresh), 21, retry.
  void ConnectJobServer();
  [[nodiscard]] ERRREC* PollJobServer();
  void IdleStep(std::uint32_t now, ERRREC** report);
  bool IsRetryDue(std::uint32_t now);
  void SendQueueDebug();
  bool Connected() const { return connected_; }
  // The close query's channel part: false while a call is in progress.
  bool CloseChannel();

  // Commands on the selected line (index -1: none); each ends with a refresh.
  void View(int index, ZQQueueUi* ui);
  void Hold(int index, ZQQueueUi* ui);
  void Submit(int index, ZQQueueUi* ui);
  void Delete(int index, ZQQueueUi* ui);
  // Inverts "jobs are serviced" in the queue header; the error is returned.
  [[nodiscard]] ERRREC* ToggleHalt();
  // Checked exactly when the queue's servicing is off.
  bool HaltChecked();

  JOBQ* Queue() const { return queue_; }
  ZQAttentionList& Attention() { return attention_; }
  // Set when the last refresh refilled the entries (the view refills).
  std::uint64_t Generation() const { return generation_; }

 private:
  // Under the queue lock: the job as it is now, when it is still as shown.
  [[nodiscard]] ERRREC* Recheck(const QJOB* shown, QJOB** now, bool* changed);
  // Under the queue lock: the change on the job as it is now, or the
  // conflict told when it is no longer as shown; *done when it was made.
  [[nodiscard]] ERRREC* ChangeJob(const QJOB* shown, ZQQueueUi* ui, bool* done,
                                  const std::function<ERRREC*(QJOB* now)>& change);
  bool ScheduledChanged(const DBJOB* shown);
  static ERRREC* DropFull(ERRREC* chain);
  // One command on the selected entry with the session active: its error
  // (the activation's among them) reported, then a refresh. Without a
  // selected line only the refresh.
  void RunCommand(int index, ZQQueueUi* ui,
                  const std::function<ERRREC*(const ZQQueueEntry&)>& body);
  // A schedule list operation, with the session released around it.
  [[nodiscard]] ERRREC* OnSchedule(const std::function<ERRREC*()>& operation);
  [[nodiscard]] ERRREC* ChangeScheduled(const DBJOB* shown, ZQQueueUi* ui,
                                        const std::function<ERRREC*()>& operation);
  [[nodiscard]] ERRREC* Resubmit(const QJOB* job, ZQQueueUi* ui);
  void Conflict(ZQQueueUi* ui, bool gone);
  void ClearJobs();

  ZQSessionAccess* session_ = nullptr;
  JOBQ* queue_ = nullptr;
  std::vector<QJOB*> jobs_;  // owned
  std::vector<ZQQueueEntry> entries_;
  std::unique_ptr<ZQScheduledJobList> scheduled_;
  ZQAttentionList attention_;
  std::unique_ptr<ZQTliChannel> channel_;
  bool connected_ = false;
  std::uint32_t retry_ = 1;
  std::uint64_t generation_ = 0;
  std::string serverName_;
};

namespace qv::console {
// The text of a display state (1..9), of a DBJOB state (0..3), of a
// service type; empty when there is none.
std::string QueueStateText(int display_state);
std::string ScheduleStateText(int state);
std::string ServiceTypeText(int service_type);
// The codes of a chain for the trace log, each after a blank (" DB-1 JOBQ-5").
std::string ChainCodes(const ERRREC* chain);
}  // namespace qv::console
