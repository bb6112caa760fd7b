// The console's alert engine: one ZQAlertMonitor per Control Panel watches
// one installation's job server (the job channel "ZorJobChannel"), device
// server and migration monitor (whose addresses the job queue's header
// publishes in its client record) and the installation's System Control
// Database, and keeps one flag per alert for the alert palette.
//
// The monitor is a state machine stepped from the application's idle calls
// (Step): each step does one small piece of work; every network read polls
// first and reads at most one message. State 1 reads the job server and the
// migration monitor; states 2 to 8 are one device and media pass (device
// states until 104, media entries until 104, then the media planner on the
// live database). Message layouts: jobnet/console_messages.h.
//
// Beyond the letter of the rules it was built from:
//   - a message that fails its header check or is too short for the fields
//     read counts as a failed read of its channel (the job server shows
//     inactive and is retried; a device pass falls back to state 1);
//   - a device or media pass that has waited kPassTimeout seconds for its
//     list end gives up like a failed read, so a hung device server never
//     keeps the job channel unread;
//   - a failed pass drops the device channel (the next pass connects
//     again), so that the rest of a broken reply is never read as the
//     answer to the next request;
//   - the media library is read again at a server state (message 19) only
//     when a table file of the System Control Database has changed since
//     the last read (its size, times or identity), or kLibraryRefresh
//     seconds after it: a server that reports its state many times a
//     second costs a few file status calls per report, not a session
//     activation. A read is trusted this way only when the files' last
//     change lay kLibrarySettle seconds back, so a write within the file
//     times' granularity after the read is never missed.
//
// Errors: Start returns installation- and queue-level failures; channel
// failures only set flags (the job server's is kept for the operator).
//
// Threads: the user-interface thread only; nothing here blocks on a peer
// except the connection attempts themselves (to addresses of the
// installation's own servers).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"

struct CL;
class ZQSessionAccess;
class ZQTliChannel;

// Jobs that wait for an operator answer (also the Job Queue window's).
class ZQAttentionList {
 public:
  static constexpr std::size_t kLimit = 200;
  // Appends, also a number already listed; a full list refuses (false).
  bool Add(std::uint32_t job);
  // Removes the first equal entry.
  void Remove(std::uint32_t job);
  bool Contains(std::uint32_t job) const;
  bool HasAny() const { return !jobs_.empty(); }
  std::size_t Count() const { return jobs_.size(); }

 private:
  std::vector<std::uint32_t> jobs_;
};

// What the monitor needs of the program around it.
class ZQAlertHost {
 public:
  virtual ~ZQAlertHost() = default;
  // The wait cursor of the main window, around connection, database and
  // planning work.
  virtual void BeginWait() {}
  virtual void EndWait() {}
  // The process's error manager: report and free.
  virtual void ReportAndFree(ERRREC* chain) { EH_Delete(chain); }
  // Whole seconds, for the reconnection deadline and the pass timeout.
  virtual std::time_t Now() { return std::time(nullptr); }
};

class ZQAlertMonitor {
 public:
  static constexpr std::time_t kRetrySeconds = 15;
  static constexpr std::time_t kPassTimeout = 30;
  static constexpr std::time_t kLibraryRefresh = 60, kLibrarySettle = 2;
  static constexpr std::size_t kJobReadSize = 55, kDeviceReadSize = 96, kMediaReadSize = 188,
                               kMigrationReadSize = 1024;
  static constexpr std::size_t kMediaLimit = 5000, kResourceLimit = 2000;

  // session: the Control Panel document's (not owned); host: not owned.
  ZQAlertMonitor(ZQSessionAccess* session, ZQAlertHost* host, bool hsm_enabled);
  ~ZQAlertMonitor();
  ZQAlertMonitor(const ZQAlertMonitor&) = delete;
  ZQAlertMonitor& operator=(const ZQAlertMonitor&) = delete;

  [[nodiscard]] ERRREC* Start();
  void Step();
  // State 0 and closes the channels; true when all closed.
  bool Stop();

  // The first alert on, in palette order; 0 when none.
  int AnyAlert() const;
  int HasAttentionJobs() const { return attention_.HasAny() ? 1 : 0; }
  int IsServerHold() const { return serverHold_; }
  int IsJobServerInactive() const { return jobServerInactive_; }
  int IsLastAutomaticFailed() const { return lastAutomaticFailed_; }
  int IsMediaNotAvailable() const { return mediaNotAvailable_; }
  int IsResourceAlert() const { return resourceAlert_; }
  int GetDeviceAlert() const { return deviceAlert_; }
  int IsMigrationMonitorDown() const { return migrationMonitorDown_; }
  // The error of the last failed connection to or read from the job
  // server; still owned by the monitor.
  const ERRREC* GetJobServerError() const { return jobServerError_; }

  int GetState() const { return state_; }
  // Device and media passes ended so far (completed or given up).
  std::size_t PassesDone() const { return passes_; }
  // Reads of the media library made so far (those left out because the
  // database was unchanged do not count).
  std::size_t LibraryReads() const { return libraryReads_; }
  const ZQAttentionList& Attention() const { return attention_; }
  std::size_t ResourceAlerts() const { return resourceAlerts_.size(); }
  bool HasJobChannel() const { return job_ != nullptr; }
  bool HasDeviceChannel() const { return device_ != nullptr; }
  bool HasMigrationChannel() const { return migration_ != nullptr; }

 private:
  class Activation;
  class PlannerAdapter;

  [[nodiscard]] ERRREC* ConnectJobServer();
  [[nodiscard]] ERRREC* ConnectDeviceServer();
  [[nodiscard]] ERRREC* ConnectMigrationMonitor();
  // Reads the client record's address text at offset (empty when none).
  [[nodiscard]] ERRREC* ReadClientAddress(std::size_t offset, std::string* text);
  bool RetryDue();
  void ReadJobServer();
  void JobServerFailed(ERRREC* chain);
  void OnServerState(const std::uint8_t* message, std::size_t length);
  void ReadMediaLibrary();
  // Whether the database's table files are as the last trusted read of the
  // media library found them.
  bool LibraryUnchanged();
  void ReadMigrationMonitor();
  void OnResourceState(const std::uint8_t* message, std::size_t length);
  void AskDevices(std::uint32_t type, int next);
  // One message of a pass: false when none waits or the pass ended.
  bool ReadPassMessage(std::size_t size, std::vector<std::uint8_t>* message, std::uint32_t* type);
  void ReadDevices();
  void ReadMedia();
  void PlanMedia();
  bool PassTimedOut();
  // A pass that failed: back to state 1, the device channel dropped with
  // whatever it still held.
  void EndPass();
  [[nodiscard]] ERRREC* Activate();
  [[nodiscard]] ERRREC* Deactivate();

  ZQSessionAccess* session_;
  ZQAlertHost* host_;
  ZQAttentionList attention_;
  std::unique_ptr<ZQTliChannel> job_;
  std::unique_ptr<ZQTliChannel> device_;
  std::unique_ptr<ZQTliChannel> migration_;
  std::vector<std::uint16_t> resourceAlerts_;
  ERRREC* jobServerError_ = nullptr;
  int serverHold_ = 0;
  int jobServerInactive_ = 0;
  int mediaNotAvailable_ = 0;
  int lastAutomaticFailed_ = 0;
  int resourceAlert_ = 0;
  int deviceAlert_ = 0;
  int migrationMonitorDown_ = 0;
  std::time_t nextRetry_ = 1;
  int recheckRequested_ = 1;
  int serverBusy_ = 0;
  int state_ = 1;
  CL* media_ = nullptr;  // 188-byte entries of the current pass
  int deviceFlags_ = 0;
  bool hsmEnabled_;
  std::time_t passStarted_ = 0;
  int activations_ = 0;
  std::size_t passes_ = 0;
  // A table file's status as a read of the media library found it.
  struct FileStamp {
    std::string path;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime = 0, mtimeNs = 0, ctime = 0, ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  std::vector<FileStamp> libraryStamps_;  // empty: read at the next message 19
  std::time_t libraryReadAt_ = 0;
  std::size_t libraryReads_ = 0;
};
