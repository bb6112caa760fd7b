// The status link: the job program's connections to the console monitors
// that follow a running job, answer its prompts and cancel it.
//
// One link per job program (JSL_New makes it the current one). The monitor
// thread accepts monitors on the listening endpoint, checks them, greets the
// checked ones and watches them; the job's main thread sends status records,
// prompts and results to all of them. A monitor that connects late is
// brought up to date by a short replay:
//
//   212 elapsed time, then the records of the open prompt (if any), then the
//   latest status record (if any), then whatever the job sends from then on.
//
// Monitor check (see docs/status-link.md). Before anything of the job's is
// sent to a monitor, the monitor proves that it belongs to the installation:
//   job -> monitor  JCM_MONITOR_CHALLENGE (230), 54 bytes: 22 32 random bytes
//   monitor -> job  JCM_MONITOR_PROOF (231), 54 bytes: 22 the installation
//                   digest (foundation/password.h, context "qvmonitr") of the
//                   32 challenge bytes
// A monitor that answers anything else, or nothing within
// kJslCheckSeconds, is disconnected and has received nothing but the
// challenge. The listening endpoint is bound to the configured bind address
// (loopback by default, job_app.h), so monitors come only from there.
//
// Message written here (head: marker 1, the error manager's operation id at
// 2 when it has one, type at 14, reserved zero; little-endian):
//   212 JCM_ELAPSED, 26 bytes: 22 u32 seconds since the job program started
//
// Sends never block the job: each monitor has its own queue of frames,
// written without waiting by whoever holds the monitor list (the main
// thread's sends, the thread's passes). A monitor whose queue holds more
// than queueLimit bytes is not reading and is dropped; so is a monitor whose
// connection fails. Dropping one monitor never touches the others or the
// monitor thread. At most kJslMonitorLimit monitors are kept; a further one
// is disconnected unchecked and the link goes on.
//
// Threads: the monitor thread and the job's main thread. Lock order: the
// monitor list before the records, never the other way round. The monitor
// data flag and the cancel flag are atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "jobnet/monitor_check.h"

struct TliEndpoint;

inline constexpr std::size_t JCM_ELAPSED_SIZE = 26;

inline constexpr std::size_t kJslMonitorLimit = 100;
inline constexpr std::size_t kJslRecordLimit = 100;
inline constexpr std::size_t kJslReadBufferSize = 1024;
inline constexpr int kJslPassMilliseconds = 500;
inline constexpr int kJslCheckSeconds = 5;
inline constexpr std::size_t kJslDefaultQueueLimit = 1u << 20;

// VQ-80 "%lu": a record for the monitors that is not a whole message (its
// length); VQ-81 "%lu": a record list of the link is full (its limit).
inline constexpr std::uint32_t VQ_ERR_STATUS_RECORD = EH_Code(23, 80);
inline constexpr std::uint32_t VQ_ERR_PROMPT_FULL = EH_Code(23, 81);

// The two record lists of a link.
enum JSL_LIST { JSL_PROMPT_RECORDS = 0, JSL_LATEST_STATUS = 1 };

struct JslMonitor;

struct JSL {
  TliEndpoint* listening = nullptr;   // not owned
  TliEndpoint* controller = nullptr;  // not owned; for message 16
  std::time_t startTime = 0;          // of the job program (message 212)
  std::uint32_t promptCounter = 0;
  std::uint8_t promptOpen = 0;
  std::size_t queueLimit = kJslDefaultQueueLimit;
  int checkMilliseconds = kJslCheckSeconds * 1000;  // time a monitor has to answer the check

  // Guarded by monitorLock.
  std::vector<JslMonitor*> monitors;
  std::vector<JslMonitor*> checking;  // accepted, not yet checked
  std::mutex monitorLock;
  // Guarded by recordLock.
  std::vector<std::vector<std::uint8_t>> records[2];
  std::mutex recordLock;

  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> monitorData{false};
  // Set when a monitor's cancel (211) was read, by whichever poll read it.
  std::atomic<bool> cancelSeen{false};
  // An answer to the open prompt that the cancel check read (the media
  // manager checks for a cancel between its polls for the answer): the
  // prompt's answer poll takes it before reading the monitors. Empty when
  // none; emptied when the prompt ends. Guarded by monitorLock.
  std::vector<std::uint8_t> heldAnswer;
  int wakeFd = -1;  // eventfd that ends the thread's wait early
  // Counts for tests and the log: monitors refused by the check or the
  // limit, and monitors dropped for a full queue or a failed connection.
  std::atomic<std::uint32_t> refused{0};
  std::atomic<std::uint32_t> dropped{0};
};

[[nodiscard]] JSL* JSL_New(TliEndpoint* listening, TliEndpoint* controller);
void JSL_Init(JSL* link, TliEndpoint* listening, TliEndpoint* controller);
// Starts the monitor thread. Makes the installation key when it is missing,
// so that monitors of the installation can answer the check.
[[nodiscard]] ERRREC* JSL_Start(JSL* link);
// Stops the thread (returns once it has ended), disconnects every monitor
// and empties the lists; the link is no longer current.
void JSL_Stop(JSL* link);
void JSL_Delete(JSL* link);
JSL* JSL_Current();

// Sends one whole message to every checked monitor. A monitor that fails or
// is not reading is dropped; the others still get the message.
[[nodiscard]] ERRREC* JSL_Broadcast(JSL* link, const std::uint8_t* message, std::size_t length);
[[nodiscard]] ERRREC* JSL_SetLatest(JSL* link, const std::uint8_t* message, std::size_t length);
// The result of a request: latest record and broadcast, then a wait (at most
// one second) until every monitor's queue has left, so that the monitors
// have it before the job goes on or ends.
void JSL_FinalBroadcast(JSL* link, const std::uint8_t* message, std::size_t length);
[[nodiscard]] ERRREC* JSL_ReplayList(JSL* link, JSL_LIST list);
// At most kJslRecordLimit records a list (JSL-1 beyond).
[[nodiscard]] ERRREC* JSL_StoreRecord(JSL* link, JSL_LIST list, const std::uint8_t* message,
                                      std::size_t length);
[[nodiscard]] ERRREC* JSL_ClearRecords(JSL* link, JSL_LIST list);
// One waiting monitor message into buffer (kJslReadBufferSize bytes); *got
// is its length, 0 when none waited.
[[nodiscard]] ERRREC* JSL_ReadMonitorMessage(JSL* link, std::size_t* got, std::uint8_t* buffer);

// Message 212 with the head of the current error manager's operation id.
void JSL_BuildElapsed(std::uint8_t out[JCM_ELAPSED_SIZE], std::time_t start, std::time_t now);
// Fills the head of a message sent to monitors: marker 1, the current error
// manager's operation id (zero without one), the type.
void JSL_FillHeader(std::uint8_t* message, std::size_t length, std::uint32_t type);

namespace qv {

// Checked monitors now connected.
std::size_t jsl_monitor_count(JSL* link);
// Walks the checked monitors under the monitor list lock: visit(endpoint)
// for each; a visit that returns false drops that monitor.
template <typename Visit>
void jsl_for_each_monitor(JSL* link, Visit visit);

// The proof a monitor sends for a challenge (the digest of the nonce).
[[nodiscard]] ERRREC* jsl_monitor_proof(const std::uint8_t nonce[JCM_MONITOR_NONCE_SIZE],
                                        std::uint8_t proof[JCM_MONITOR_NONCE_SIZE]);

// The endpoint of a monitor (for the prompt and cancel polls).
TliEndpoint* jsl_monitor_endpoint(JslMonitor* monitor);
void jsl_drop_monitor_locked(JSL* link, std::size_t index);

}  // namespace qv

template <typename Visit>
void qv::jsl_for_each_monitor(JSL* link, Visit visit) {
  std::lock_guard<std::mutex> lock(link->monitorLock);
  for (std::size_t i = 0; i < link->monitors.size();) {
    if (visit(jsl_monitor_endpoint(link->monitors[i]))) {
      ++i;
    } else {
      jsl_drop_monitor_locked(link, i);
    }
  }
}
