/*
 * Keeps a job's console monitors connected: a background thread accepts connections, challenges
 * each with random bytes and greets those that answer correctly, while the job's thread queues
 * messages for them. A connection moves from the checking list to the monitors list, or is freed,
 * and both lists are guarded by monitorLock. Outgoing messages become length-prefixed frames in a
 * queue per connection, written without waiting whenever either thread handles that connection.
 * Stored records under recordLock bring late monitors up to date. JSL_Start needs an initialised
 * link, and JSL_Stop joins the thread before it frees the connections.
 */
#include "jobproc/status_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/job_id.h"
#include "foundation/password.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_endpoint.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"
#include "services/error_manager.h"

struct JslMonitor {
  TliEndpoint* endpoint = nullptr;
  // Copied from the endpoint's connected socket for send and poll; it is not closed through this
  // field.
  int fd = -1;
  std::uint8_t nonce[JCM_MONITOR_NONCE_SIZE] = {};
  std::uint64_t deadline = 0;  // of the check, on the process's monotonic clock
  // Frames not yet written, each with its 2-byte length prefix.
  std::deque<std::vector<std::uint8_t>> out;
  // Bytes of the front frame already sent, so that a partial send resumes at the right place.
  std::size_t frontDone = 0;
  // Unsent bytes over all frames, prefixes included. A 54-byte challenge makes a 56-byte frame; if
  // the socket takes 20, frontDone is 20 and queued is 36.
  std::size_t queued = 0;
};

namespace {

// Does not own the link; JSL_Init sets it and JSL_Stop clears it.
JSL* g_current = nullptr;

// Bounds the accepts made while pass holds monitorLock. Connections beyond these eight stay
// pending and keep the listening socket readable, so the next wait ends at once.
constexpr std::size_t kAcceptsPerPass = 8;

void free_monitor(JslMonitor* m) {
  if (m->endpoint) {
    NETIPC_DisconnectQuiet(m->endpoint);
    NETIPC_Free(m->endpoint);
  }
  delete m;
}

// Writes what the socket takes now. False when the connection failed.
bool flush(JslMonitor* m) {
  while (!m->out.empty()) {
    std::vector<std::uint8_t>& front = m->out.front();
    const ssize_t r = qv::net::socket_ops().send(m->fd, front.data() + m->frontDone,
                                                 front.size() - m->frontDone, MSG_DONTWAIT);
    if (r < 0) {
      // A full socket buffer is no failure: the rest stays queued for the next flush.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      return false;
    }
    m->frontDone += static_cast<std::size_t>(r);
    m->queued -= static_cast<std::size_t>(r);
    if (m->frontDone == front.size()) {
      m->out.pop_front();
      m->frontDone = 0;
    }
  }
  return true;
}

// Queues one message as a frame and writes what can go. False when the
// monitor is to be dropped: its connection failed or it does not read.
bool enqueue(JSL* link, JslMonitor* m, const std::uint8_t* message, std::size_t length) {
  if (length > JCM_MAX_MESSAGE) return true;  // refused by JSL_Broadcast already
  // The frame is a copy, so the caller may reuse its buffer at once even when nothing could be
  // sent yet.
  std::vector<std::uint8_t> frame(length + 2);
  qv::put_le16(frame.data(), static_cast<std::uint16_t>(length));
  if (length) std::memcpy(frame.data() + 2, message, length);
  m->queued += frame.size();
  m->out.push_back(std::move(frame));
  if (!flush(m)) return false;
  // Tested after the flush, so only what the socket did not take counts. With the default limit of
  // 1048576, a stalled monitor holding 1048570 bytes is dropped by a 26-byte message, whose frame
  // adds 28; exactly the limit is still allowed.
  return m->queued <= link->queueLimit;
}

// Counted before the connection closes, so that a peer that sees the close
// also sees the count.
void drop_at(JSL* link, std::vector<JslMonitor*>& list, std::size_t index, bool refused) {
  if (refused) {
    ++link->refused;
  } else {
    ++link->dropped;
  }
  free_monitor(list[index]);
  // The next monitor moves into this index, so loops that drop one go on without advancing.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// For a connection that is in neither list: one just accepted, or one that pass has already taken
// out of checking.
void refuse(JSL* link, JslMonitor* m) {
  ++link->refused;
  free_monitor(m);
}

// Greets a checked monitor: 212, the open prompt's records, the latest
// status record. Called with the monitor list held.
bool greet(JSL* link, JslMonitor* m) {
  std::uint8_t elapsed[JCM_ELAPSED_SIZE];
  JSL_BuildElapsed(elapsed, link->startTime, qv::wall_seconds());
  if (!enqueue(link, m, elapsed, sizeof elapsed)) return false;
  // Held over both lists, so the records cannot change between the prompt and the status. The
  // caller already holds monitorLock, which keeps the lock order.
  std::lock_guard<std::mutex> lock(link->recordLock);
  if (link->promptOpen) {
    for (const auto& r : link->records[JSL_PROMPT_RECORDS]) {
      if (!enqueue(link, m, r.data(), r.size())) return false;
    }
  }
  for (const auto& r : link->records[JSL_LATEST_STATUS]) {
    if (!enqueue(link, m, r.data(), r.size())) return false;
  }
  return true;
}

// Reads the monitor's answer to the challenge: 1 checked, 0 not yet, -1
// refused.
int check_answer(JslMonitor* m) {
  int pending = 0;
  if (ERRREC* err = NETIPC_Poll(m->endpoint, &pending)) {
    EH_Delete(err);
    return -1;
  }
  // A waiting answer is read even after the deadline; only silence runs out of time. Accepted at
  // 10000 ms with 5000 ms allowed, a silent monitor is still waited for at 15000 and refused from
  // 15001.
  if (!pending) return qv::monotonic_ms() > m->deadline ? -1 : 0;
  std::uint8_t answer[JCM_MONITOR_CHECK_SIZE];
  std::size_t got = 0;
  if (ERRREC* err = NETIPC_Receive(m->endpoint, sizeof answer, answer, &got)) {
    EH_Delete(err);
    return -1;
  }
  JCM_HEADER head;
  // The length is compared first, because after a shorter message part of the buffer is unset.
  if (got != JCM_MONITOR_CHECK_SIZE || !qv::jcm::decode_header(answer, got, &head) ||
      head.type != JCM_MONITOR_PROOF) {
    return -1;
  }
  std::uint8_t expected[JCM_MONITOR_NONCE_SIZE];
  if (ERRREC* err = qv::jsl_monitor_proof(m->nonce, expected)) {
    EH_Delete(err);
    return -1;
  }
  return qv::pwd_digest_equal(expected, answer + JCM_HEADER_SIZE) ? 1 : -1;
}

void accept_new(JSL* link) {
  for (std::size_t n = 0; n < kAcceptsPerPass && NETIPC_HasPendingConnection(link->listening);
       ++n) {
    auto* m = new JslMonitor;
    m->endpoint = NETIPC_Create();
    if (ERRREC* err = NETIPC_AcceptPending(link->listening, m->endpoint)) {
      EH_Delete(err);
      refuse(link, m);
      // A failed accept ends this round instead of being repeated at once; the next pass tries
      // again.
      break;
    }
    m->fd = m->endpoint->connected ? m->endpoint->connected->socket : -1;
    // Unchecked connections take up places too: with 90 checked and 10 being checked, the next one
    // is refused.
    if (m->fd < 0 || link->monitors.size() + link->checking.size() >= kJslMonitorLimit) {
      refuse(link, m);
      continue;
    }
    std::uint8_t challenge[JCM_MONITOR_CHECK_SIZE];
    // Built without the operation id that JSL_FillHeader would put in, since the peer has not
    // proved itself yet.
    qv::jcm::build_header(challenge, sizeof challenge, nullptr, JCM_MONITOR_CHALLENGE);
    // A short or failed read refuses the connection, so a challenge goes out only with a
    // completely random nonce.
    if (::getrandom(m->nonce, sizeof m->nonce, 0) != static_cast<ssize_t>(sizeof m->nonce)) {
      refuse(link, m);
      continue;
    }
    std::memcpy(challenge + JCM_HEADER_SIZE, m->nonce, sizeof m->nonce);
    m->deadline = qv::monotonic_ms() + static_cast<std::uint64_t>(link->checkMilliseconds);
    if (!enqueue(link, m, challenge, sizeof challenge)) {
      refuse(link, m);
      continue;
    }
    link->checking.push_back(m);
  }
}

// One round of the monitor thread, with monitorLock held throughout; broadcasts from the job's
// thread wait until it ends.
void pass(JSL* link) {
  std::lock_guard<std::mutex> lock(link->monitorLock);
  accept_new(link);
  for (std::size_t i = 0; i < link->checking.size();) {
    JslMonitor* m = link->checking[i];
    // Part of the challenge may still be queued, so it is pushed on before the answer is looked
    // for; a failed connection counts as refused.
    const int verdict = flush(m) ? check_answer(m) : -1;
    if (verdict == 0) {
      ++i;
      continue;
    }
    // Taken out before greeting, so that the connection is never in both lists and each branch
    // below decides alone who owns it.
    link->checking.erase(link->checking.begin() + static_cast<std::ptrdiff_t>(i));
    if (verdict > 0 && greet(link, m)) {
      link->monitors.push_back(m);
    } else if (verdict > 0) {
      // It passed the check but its greeting failed, so it counts as dropped, not refused.
      ++link->dropped;
      free_monitor(m);
    } else {
      refuse(link, m);
    }
  }
  for (std::size_t i = 0; i < link->monitors.size();) {
    JslMonitor* m = link->monitors[i];
    int pending = 0;
    // A failed flush is turned into an error record, so that both kinds of failure share the drop
    // below.
    ERRREC* err = flush(m) ? NETIPC_Poll(m->endpoint, &pending)
                           : EH_New(NETIPC_ERR_GONE, nullptr, "%d", m->fd);
    if (err) {
      EH_Delete(err);
      drop_at(link, link->monitors, i, false);
      continue;
    }
    // Only noted here; the message stays in the connection for the job's thread to read.
    if (pending) link->monitorData = true;
    ++i;
  }
}

// Waits up to one pass interval for a connection, a check answer, room for
// queued bytes, a monitor's message (an operator's cancel is noticed when it
// comes, not at the next pass) or the stop signal. A monitor's message is
// waited for only while none is noted for the job's thread: until that thread
// reads it, it would wake every wait at once.
void wait_for_activity(JSL* link) {
  std::vector<pollfd> fds;
  fds.push_back({link->wakeFd, POLLIN, 0});
  {
    // The lock covers only the collecting of descriptors. It is released before poll, which may
    // last the whole interval, so that the job's thread can send meanwhile.
    std::lock_guard<std::mutex> lock(link->monitorLock);
    for (std::uint32_t i = 0; i < qv::netipc::provider_count(link->listening); ++i) {
      const int s = qv::netipc::provider_at(link->listening, i)->socket;
      if (s >= 0) fds.push_back({s, POLLIN, 0});
    }
    for (JslMonitor* m : link->checking) fds.push_back({m->fd, POLLIN, 0});
    const bool noted = link->monitorData;
    for (JslMonitor* m : link->monitors) {
      const short events = static_cast<short>((m->queued ? POLLOUT : 0) | (noted ? 0 : POLLIN));
      // A monitor with nothing to wait for is left out entirely, because poll reports hangups and
      // errors even for an entry with no events.
      if (events) fds.push_back({m->fd, events, 0});
    }
  }
  (void)::poll(fds.data(), fds.size(), kJslPassMilliseconds);
  std::uint64_t value = 0;
  // Reading resets the eventfd counter. The other results are not looked at: those descriptors
  // merely end the wait, and pass examines each connection itself.
  if (fds[0].revents & POLLIN) (void)!::read(link->wakeFd, &value, sizeof value);
}

void monitor_thread(JSL* link) {
  while (!link->stop) {
    pass(link);
    if (link->stop) break;
    wait_for_activity(link);
  }
  link->running = false;
}

}  // namespace

void JSL_FillHeader(std::uint8_t* message, std::size_t length, std::uint32_t type) {
  EHMGR* manager = EHMGR_Get();
  qv::jcm::build_header(message, length, manager ? manager->opId : nullptr, type);
}

void JSL_BuildElapsed(std::uint8_t out[JCM_ELAPSED_SIZE], std::time_t start, std::time_t now) {
  JSL_FillHeader(out, JCM_ELAPSED_SIZE, JCM_ELAPSED);
  // A clock set back gives 0 rather than a huge unsigned value. Start 1000 and now 1090 give 90.
  const std::time_t seconds = now > start ? now - start : 0;
  qv::put_le32(out + 22, static_cast<std::uint32_t>(seconds));
}

void JSL_Init(JSL* link, TliEndpoint* listening, TliEndpoint* controller) {
  link->listening = listening;
  link->controller = controller;
  JOBAPP* app = VQ_CurrentJobApp();
  // Without a job application the time counts from the making of the link.
  link->startTime = app ? app->startTime : qv::wall_seconds();
  link->promptCounter = 0;
  link->promptOpen = 0;
  g_current = link;
}

JSL* JSL_New(TliEndpoint* listening, TliEndpoint* controller) {
  auto* link = new JSL;
  JSL_Init(link, listening, controller);
  return link;
}

JSL* JSL_Current() { return g_current; }

ERRREC* JSL_Start(JSL* link) {
  // The key must exist before a monitor can answer the check.
  std::uint8_t probe[JCM_MONITOR_NONCE_SIZE] = {};
  std::uint8_t digest[JCM_MONITOR_NONCE_SIZE];
  // The digest of the zero probe is discarded; the call is made for the key. A failure returns
  // before the eventfd or the thread exists.
  if (ERRREC* err =
          qv::pwd_installation_digest(kJslDigestContext, probe, sizeof probe, digest, true)) {
    return err;
  }
  link->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (link->wakeFd < 0) return EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
  link->stop = false;
  // Set before the thread exists, because the thread clears it when it ends; set afterwards, it
  // could overwrite that.
  link->running = true;
  try {
    link->thread = std::thread(monitor_thread, link);
  } catch (const std::system_error& e) {
    // The eventfd stays open here and is closed by JSL_Stop.
    link->running = false;
    return EH_New(EH_ErrnoCode(e.code().value()), nullptr, nullptr);
  }
  return nullptr;
}

void JSL_Stop(JSL* link) {
  // Set before the wake-up, so that the woken thread finds it. The eventfd keeps its count, so a
  // write made before the thread reaches poll still ends that poll.
  link->stop = true;
  if (link->wakeFd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(link->wakeFd, &one, sizeof one);
  }
  // Joined without monitorLock, which the thread needs to finish its pass. Not joinable when the
  // thread was never started or has been joined already.
  if (link->thread.joinable()) link->thread.join();
  {
    std::lock_guard<std::mutex> lock(link->monitorLock);
    for (JslMonitor* m : link->monitors) {
      if (m->endpoint) {
        if (ERRREC* err = NETIPC_Disconnect(m->endpoint)) EH_Delete(err);
      }
      free_monitor(m);
    }
    for (JslMonitor* m : link->checking) free_monitor(m);
    link->monitors.clear();
    link->checking.clear();
  }
  {
    std::lock_guard<std::mutex> lock(link->recordLock);
    link->records[0].clear();
    link->records[1].clear();
  }
  if (link->wakeFd >= 0) ::close(link->wakeFd);
  link->wakeFd = -1;
  // A link made current later stays current.
  if (g_current == link) g_current = nullptr;
}

void JSL_Delete(JSL* link) {
  if (!link) return;
  // Harmless after an earlier JSL_Stop: the descriptor is -1, the thread is joined and the lists
  // are empty.
  JSL_Stop(link);
  delete link;
}

ERRREC* JSL_Broadcast(JSL* link, const std::uint8_t* message, std::size_t length) {
  // Checked here because enqueue passes over a message that is too long without an error.
  if (length > JCM_MAX_MESSAGE || length < JCM_HEADER_SIZE) {
    return EH_New(VQ_ERR_STATUS_RECORD, nullptr, "%lu", static_cast<std::uint32_t>(length));
  }
  std::lock_guard<std::mutex> lock(link->monitorLock);
  for (std::size_t i = 0; i < link->monitors.size();) {
    if (enqueue(link, link->monitors[i], message, length)) {
      ++i;
    } else {
      drop_at(link, link->monitors, i, false);
    }
  }
  return nullptr;
}

// Goes to all checked monitors, including those whose greeting already held these records. An
// empty list sends nothing.
ERRREC* JSL_ReplayList(JSL* link, JSL_LIST list) {
  std::lock_guard<std::mutex> lock(link->monitorLock);
  std::lock_guard<std::mutex> records(link->recordLock);
  for (std::size_t i = 0; i < link->monitors.size();) {
    bool ok = true;
    for (const auto& r : link->records[list]) {
      if (!(ok = enqueue(link, link->monitors[i], r.data(), r.size()))) break;
    }
    if (ok) {
      ++i;
    } else {
      drop_at(link, link->monitors, i, false);
    }
  }
  return nullptr;
}

ERRREC* JSL_StoreRecord(JSL* link, JSL_LIST list, const std::uint8_t* message, std::size_t length) {
  if (length > JCM_MAX_MESSAGE || length < JCM_HEADER_SIZE) {
    return EH_New(VQ_ERR_STATUS_RECORD, nullptr, "%lu", static_cast<std::uint32_t>(length));
  }
  std::lock_guard<std::mutex> lock(link->recordLock);
  // A full list is left as it is: after 100 records the next one gets VQ_ERR_PROMPT_FULL. Storing
  // does not send; that takes JSL_Broadcast or JSL_ReplayList.
  if (link->records[list].size() >= kJslRecordLimit) {
    return EH_New(VQ_ERR_PROMPT_FULL, nullptr, "%lu", static_cast<std::uint32_t>(kJslRecordLimit));
  }
  link->records[list].emplace_back(message, message + length);
  return nullptr;
}

ERRREC* JSL_ClearRecords(JSL* link, JSL_LIST list) {
  std::lock_guard<std::mutex> lock(link->recordLock);
  link->records[list].clear();
  return nullptr;
}

ERRREC* JSL_SetLatest(JSL* link, const std::uint8_t* message, std::size_t length) {
  if (length > JCM_MAX_MESSAGE || length < JCM_HEADER_SIZE) {
    return EH_New(VQ_ERR_STATUS_RECORD, nullptr, "%lu", static_cast<std::uint32_t>(length));
  }
  // Replaced in one step, so that a monitor greeted meanwhile sees the old
  // record or the new one, never none.
  std::lock_guard<std::mutex> lock(link->recordLock);
  auto& latest = link->records[JSL_LATEST_STATUS];
  latest.clear();
  latest.emplace_back(message, message + length);
  return nullptr;
}

void JSL_FinalBroadcast(JSL* link, const std::uint8_t* message, std::size_t length) {
  // Stored before it is sent: a monitor greeted between the two steps gets the record twice,
  // whereas the reverse order would let it miss the result. Errors of both steps are discarded.
  EH_Delete(JSL_SetLatest(link, message, length));
  EH_Delete(JSL_Broadcast(link, message, length));
  const std::uint64_t until = qv::monotonic_ms() + 1000;
  for (;;) {
    bool left = false;
    {
      // Released before each sleep, so that the monitor thread can run its passes during the wait.
      std::lock_guard<std::mutex> lock(link->monitorLock);
      for (std::size_t i = 0; i < link->monitors.size();) {
        JslMonitor* m = link->monitors[i];
        if (!flush(m)) {
          drop_at(link, link->monitors, i, false);
          continue;
        }
        left = left || m->queued > 0;
        ++i;
      }
    }
    if (!left || qv::monotonic_ms() >= until) return;
    qv::sleep_ms(10);
  }
}

ERRREC* JSL_ReadMonitorMessage(JSL* link, std::size_t* got, std::uint8_t* buffer) {
  *got = 0;
  // Spares the lock while the monitor thread has noted nothing.
  if (!link->monitorData) return nullptr;
  ERRREC* chain = nullptr;
  {
    std::lock_guard<std::mutex> lock(link->monitorLock);
    for (JslMonitor* m : link->monitors) {
      int pending = 0;
      if (ERRREC* err = NETIPC_Poll(m->endpoint, &pending)) {
        EH_Delete(err);
        // The failed monitor stays in the list; the next pass meets the failure and drops it.
        continue;
      }
      if (!pending) continue;
      chain = NETIPC_Receive(m->endpoint, kJslReadBufferSize, buffer, got);
      // One message a call, from the first monitor in list order that has one.
      break;
    }
  }
  // Cleared even if other monitors have messages waiting: those stay in their connections, and a
  // later pass sets the flag again.
  link->monitorData = false;
  return chain;
}

namespace qv {

std::size_t jsl_monitor_count(JSL* link) {
  std::lock_guard<std::mutex> lock(link->monitorLock);
  return link->monitors.size();
}

ERRREC* jsl_monitor_proof(const std::uint8_t nonce[JCM_MONITOR_NONCE_SIZE],
                          std::uint8_t proof[JCM_MONITOR_NONCE_SIZE]) {
  return jcm::monitor_proof(nonce, proof);
}

// JslMonitor is complete only here, so the template in the header reaches the endpoint through
// this function.
TliEndpoint* jsl_monitor_endpoint(JslMonitor* monitor) { return monitor->endpoint; }

// The caller holds monitorLock, as jsl_for_each_monitor does. The mutex is not recursive, so a
// visit must not call functions that lock it, such as JSL_Broadcast.
void jsl_drop_monitor_locked(JSL* link, std::size_t index) {
  drop_at(link, link->monitors, index, false);
}

}  // namespace qv
