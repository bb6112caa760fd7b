/*
 * Trap messages arrive on a background thread and leave through a polled C interface, with a
 * bounded queue between the two. attach builds the one Agent that the exports reach through
 * g_agent, and pipe_thread runs serve_writer for each connection, which decodes a message, has
 * make_record turn it into a TrapRecord and appends that under the agent's mutex.
 * SnmpExtensionTrap copies the queue's head for its caller. SnmpExtensionInit has to run before
 * traps are collected, since it sets the two clock values their time stamps are built from.
 */
#include "snmpagent/agent.h"

#include <sys/eventfd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/local_pipe.h"
#include "platform/snmp/trap_message.h"

#define OSKELBY_EXPORT __attribute__((visibility("default")))

namespace {

using qv::snmp::SnmpOid;
using qv::snmp::SnmpVarBind;
using qv::snmp::SnmpVarBindList;

constexpr int kConnectFailure = 0x82000C;  // NFY-12
constexpr int kReadFailure = 0x820011;     // NFY-17
constexpr std::uint32_t kViewIds[] = {1, 3, 6, 1, 4, 1, 45123};

// Owns the heap memory of its bindings. Records are held through unique_ptr, so entering the queue
// moves only the pointer and the destructor runs once for each record.
struct TrapRecord {
  SnmpVarBindList bindings;
  std::vector<std::uint32_t> enterprise;
  std::uint32_t specific = 0;
  bool sent = false;
  ~TrapRecord() { qv::snmp::snmp_varbind_list_free(&bindings); }
};

// event_fd is set before the thread starts and closed after it is joined, so the thread uses it
// without the mutex. The two clock values are written and read under the mutex.
struct Agent {
  std::mutex mutex;  // the queue and the hand-out state
  std::deque<std::unique_ptr<TrapRecord>> queue;
  bool handed_out = false;  // the queue's head was handed to the host
  qv::os::PipeServer pipe;
  std::thread thread;
  std::atomic<bool> thread_running{false};
  int event_fd = -1;
  std::uint64_t init_ms = 0;    // monotonic milliseconds at SnmpExtensionInit
  std::uint32_t offset_ms = 0;  // time already passed since the host's time zero
};

Agent* g_agent = nullptr;
std::atomic<int> g_read_limit_ms{qv::oskelby::kReadLimitMs};
std::mutex g_log_mutex;
qv::oskelby::LogSink g_log_sink;

void log_event(const std::string& message, int number) {
  // The lock stays held while the sink runs, so a sink that calls log_event or set_log_sink would
  // deadlock.
  std::lock_guard lock(g_log_mutex);
  if (g_log_sink) {
    g_log_sink(number, message);
    return;
  }
  syslog(LOG_ERR, "%s error: %d: %s", "OSKELBY.DLL", number, message.c_str());
}

std::uint64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// Moves the enterprise out of the trap and copies the variables into malloc memory. A null result
// means that an allocation failed; a trap without variables gives a record with an empty list.
std::unique_ptr<TrapRecord> make_record(qv::snmp::DecodedTrap& trap) {
  auto record = std::make_unique<TrapRecord>();
  record->enterprise = std::move(trap.enterprise);
  record->specific = trap.specific;
  const auto count = static_cast<std::uint32_t>(trap.variables.size());
  if (count == 0) return record;
  auto* list = static_cast<SnmpVarBind*>(std::calloc(count, sizeof(SnmpVarBind)));
  if (!list) return nullptr;
  // The record takes the list before it is filled, so an early return below leaves the partly
  // built list to the destructor. calloc has zeroed the entries not yet reached.
  record->bindings = {list, count};
  for (std::uint32_t i = 0; i < count; ++i) {
    qv::snmp::DecodedVariable& v = trap.variables[i];
    SnmpVarBind& b = list[i];
    b.type = qv::snmp::kAsnOctetString;
    b.name.ids = static_cast<std::uint32_t*>(std::malloc(v.oid.size() * sizeof(std::uint32_t)));
    if (!b.name.ids) return nullptr;
    std::memcpy(b.name.ids, v.oid.data(), v.oid.size() * sizeof(std::uint32_t));
    b.name.count = static_cast<std::uint32_t>(v.oid.size());
    // An empty value keeps the zeroed pointer and length, which also avoids malloc(0), whose null
    // result would look like a failure.
    if (!v.value.empty()) {
      b.value.bytes = static_cast<std::uint8_t*>(std::malloc(v.value.size()));
      if (!b.value.bytes) return nullptr;
      std::memcpy(b.value.bytes, v.value.data(), v.value.size());
      b.value.length = static_cast<std::uint32_t>(v.value.size());
      b.value.dynamic = true;
    }
  }
  return record;
}

// One writer: its credentials, then its message within the read limit.
// Returns false when the stop word came from the agent itself.
bool serve_writer(Agent* agent, int fd, const qv::os::PeerCredentials& peer) {
  if (!qv::os::pipe_peer_allowed(peer)) {
    log_event("Quorvandel SNMP Extension Agent - Writer Refused.", static_cast<int>(peer.uid));
    return true;
  }
  // One deadline covers the whole message, however many reads it takes. With 5000 ms, a writer
  // that has used 1200 ms leaves 3800 ms for the next read; once the deadline has passed, the
  // reads get 0.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_read_limit_ms.load());
  qv::snmp::DecodedTrap trap;
  qv::snmp::TrapReadResult result = qv::snmp::trap_read_message(
      [&](void* buffer, std::size_t n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return qv::os::read_all(fd, buffer, n,
                                left.count() > 0 ? static_cast<int>(left.count()) : 0);
      },
      &trap);
  switch (result.status) {
    case qv::snmp::TrapReadStatus::Stop:
      if (peer.pid == ::getpid()) return false;
      log_event("Quorvandel SNMP Extension Agent - Stop Word Refused.", static_cast<int>(peer.pid));
      return true;
    case qv::snmp::TrapReadStatus::ReadFail:
    case qv::snmp::TrapReadStatus::Refused:
      log_event(
          "Quorvandel SNMP Extension Agent failed - Information Exchange. (" + result.what + ")",
          kReadFailure);
      return true;
    case qv::snmp::TrapReadStatus::Trap:
      break;
  }
  std::unique_ptr<TrapRecord> record = make_record(trap);
  if (!record) {
    log_event("Quorvandel SNMP Extension agent Internal Failure - CL.", ENOMEM);
    return true;
  }
  bool queued = false;
  {
    std::lock_guard lock(agent->mutex);
    // The record is moved only when there is room; otherwise it is freed on return. A trap already
    // handed out still counts here until the next SnmpExtensionTrap call removes it.
    if (agent->queue.size() < qv::oskelby::kQueueLimit) {
      agent->queue.push_back(std::move(record));
      queued = true;
    }
  }
  if (!queued) {
    log_event("Quorvandel SNMP Extension Agent - Trap Queue Full.",
              static_cast<int>(qv::oskelby::kQueueLimit));
    return true;
  }
  // The eventfd adds up its writes and one read clears the sum, so a single wake-up can stand for
  // several traps and the host has to collect until it gets a false answer.
  std::uint64_t one = 1;
  (void)!::write(agent->event_fd, &one, sizeof one);
  return true;
}

void pipe_thread(Agent* agent) {
  for (;;) {
    qv::os::PeerCredentials peer;
    int fd = agent->pipe.accept(-1, &peer);
    if (fd < 0) {
      if (errno == ECANCELED) break;
      log_event("Quorvandel SNMP Extension Agent - Connect", kConnectFailure);
      // The pause keeps a lasting accept failure from spinning the thread and flooding the log; it
      // allows about ten attempts a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    bool go_on = serve_writer(agent, fd, peer);
    ::close(fd);
    if (!go_on) break;
  }
  agent->thread_running.store(false);
}

int attach() {
  if (g_agent) return 1;
  auto agent = std::make_unique<Agent>();
  // Non-blocking, so that signalling the event cannot hold up the pipe thread.
  agent->event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (agent->event_fd < 0) {
    log_event("Quorvandel SNMP Extension Agent - Mutex.", errno);
    return 0;
  }
  // The pipe's file lets the agent's group write; the runtime directory
  // above it stays private to the user.
  if (int err = agent->pipe.open(qv::snmp::kTrapPipeName, 0660)) {
    log_event("Quorvandel SNMP Extension Agent - Pipe", err);
    ::close(agent->event_fd);
    return 0;
  }
  try {
    // Set before the thread starts, so that it cannot overwrite the false which the thread stores
    // when it ends.
    agent->thread_running.store(true);
    agent->thread = std::thread(pipe_thread, agent.get());
  } catch (const std::system_error& e) {
    log_event("Quorvandel SNMP Extension Agent - Thread.", e.code().value());
    agent->pipe.close();
    ::close(agent->event_fd);
    return 0;
  }
  g_agent = agent.release();
  return 1;
}

// Returns 0 when the stop word could not be delivered, but the state is torn down in that case
// too. Without an agent it returns 1, so a second unload does nothing.
int detach() {
  Agent* agent = g_agent;
  if (!agent) return 1;
  int result = 1;
  // The stop word through the agent's own pipe ends the thread after the
  // writers before it; where it cannot be delivered, closing the pipe does.
  bool delivered = false;
  if (agent->thread_running.load()) {
    int fd = qv::os::pipe_connect(qv::snmp::kTrapPipeName);
    if (fd >= 0) {
      std::uint8_t stop[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      delivered = qv::os::write_all(fd, stop, sizeof stop, 1000) == 0;
      ::close(fd);
    }
    if (!delivered) {
      log_event("Quorvandel SNMP Extension Agent - Notify Cleanup.", errno);
      result = 0;
    }
  }
  if (!delivered) agent->pipe.close();
  // The join can last as long as the writer now being read is allowed to take. It has to come
  // before the delete, because the thread uses the agent until it ends.
  if (agent->thread.joinable()) agent->thread.join();
  agent->pipe.close();
  ::close(agent->event_fd);
  g_agent = nullptr;
  delete agent;
  return result;
}

}  // namespace

namespace qv::oskelby {

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_log_mutex);
  g_log_sink = std::move(sink);
}

// serve_writer loads the limit once for each writer, so a change leaves a writer already being
// read on its old deadline.
int set_read_limit_ms(int milliseconds) { return g_read_limit_ms.exchange(milliseconds); }

std::size_t pending_traps() {
  if (!g_agent) return 0;
  std::lock_guard lock(g_agent->mutex);
  return g_agent->queue.size();
}

}  // namespace qv::oskelby

extern "C" {

OSKELBY_EXPORT int DllMain(void*, std::uint32_t reason, void*) {
  if (reason == qv::snmp::kProcessAttach) return attach();
  if (reason == qv::snmp::kProcessDetach) return detach();
  return 1;
}

OSKELBY_EXPORT int SnmpExtensionInit(std::uint32_t time_zero_ms, int* trap_event,
                                     SnmpOid* supported_view) {
  Agent* agent = g_agent;
  if (!agent) return 0;
  {
    std::lock_guard lock(agent->mutex);
    agent->init_ms = monotonic_ms();
    // Unsigned subtraction stays right when the tick count has wrapped: a time zero of 0xFFFFFF00
    // and a tick count of 0x100 give 0x200, which is 512 ms.
    agent->offset_ms = qv::snmp::snmp_tick_count() - time_zero_ms;
  }
  if (trap_event) *trap_event = agent->event_fd;
  if (supported_view) {
    SnmpOid view{static_cast<std::uint32_t>(std::size(kViewIds)),
                 const_cast<std::uint32_t*>(kViewIds)};
    if (!qv::snmp::snmp_oid_copy(supported_view, view)) return 0;
  }
  return 1;
}

// Answers success without touching its arguments, so the caller's error status and index keep the
// values they had.
OSKELBY_EXPORT int SnmpExtensionQuery(std::uint8_t, SnmpVarBindList*, std::int32_t*,
                                      std::int32_t*) {
  return 1;
}

OSKELBY_EXPORT int SnmpExtensionTrap(SnmpOid* enterprise, std::int32_t* generic_trap,
                                     std::int32_t* specific_trap, std::uint32_t* time_stamp,
                                     SnmpVarBindList* bindings) {
  Agent* agent = g_agent;
  if (!agent) return 0;
  std::lock_guard lock(agent->mutex);
  // The trap handed out by the previous call is removed first, so that each
  // true answer carries a trap of its own and none is sent twice.
  if (agent->handed_out) {
    agent->queue.pop_front();
    agent->handed_out = false;
  }
  if (agent->queue.empty()) return 0;
  TrapRecord& head = *agent->queue.front();
  SnmpOid oid{static_cast<std::uint32_t>(head.enterprise.size()), head.enterprise.data()};
  // The copies go into locals first, so a failed copy leaves the caller's variables unchanged.
  // handed_out then stays false, and the next call tries the same trap again.
  SnmpOid enterprise_out;
  SnmpVarBindList bindings_out;
  if (!qv::snmp::snmp_oid_copy(&enterprise_out, oid) ||
      !qv::snmp::snmp_varbind_list_copy(&bindings_out, head.bindings)) {
    qv::snmp::snmp_oid_free(&enterprise_out);
    log_event("SNMP Variable Bind List copy failed.", ENOMEM);
    return 0;
  }
  *enterprise = enterprise_out;
  *bindings = bindings_out;
  *generic_trap = qv::snmp::kGenericEnterpriseSpecific;
  *specific_trap = static_cast<std::int32_t>(head.specific);
  // SNMP time stamps count hundredths of a second.
  *time_stamp =
      static_cast<std::uint32_t>((monotonic_ms() - agent->init_ms + agent->offset_ms) / 10);
  // The trap stays at the head until the next call. With A and B queued, the first call gives A,
  // the second removes A and gives B, and the third removes B and returns 0.
  head.sent = true;
  agent->handed_out = true;
  return 1;
}

}  // extern "C"
