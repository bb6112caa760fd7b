// The job server's side of the console: what the console reads on its job
// channel (jobnet/console_messages.h).
//
//   - A conversation that has said nothing for half a second after it was
//     accepted is a console (job programs register and queue queries ask at
//     once, and they are never sent console traffic). A console is greeted
//     with message 18 for every job that waits for an operator answer and
//     with the server state 19.
//   - 19 goes to every console whenever the state changes and at least
//     every five seconds: jobs servicing, jobs selected, jobs on server hold
//     (entries requeued after a fatal error) and jobs being added.
//   - 18 goes to every console when the running job's program says that an
//     operator prompt opened or closed (16), and "no longer waits" when a
//     job that waited ends.
//   - 21 (the queue's debug request) is counted and the queue's entries are
//     written to standard output.
//   - The client record of the queue header is written with the addresses
//     of the device server and the migration monitor when given.
//
// Thread rules: the job server's one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "jobnet/console_messages.h"

class NETPROV;
struct JOBQ;

namespace qv::jobserver {

class ConsoleLink {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuietBeforeConsole = std::chrono::milliseconds(500);
  static constexpr auto kStateInterval = std::chrono::seconds(5);

  void Accepted(NETPROV* conversation);
  void Closed(NETPROV* conversation);
  // A message arrived from the conversation (any type but those below
  // makes it a client that is no console).
  void Heard(NETPROV* conversation, std::uint32_t type, JOBQ* queue);
  // The running job's program opened or closed an operator prompt.
  void Attention(const JOBID& job, bool waiting);
  // The running job ended.
  void JobEnded(const JOBID& job);
  // Greets new consoles and sends the server state when due; without
  // read_queue the queue is not read (new consoles get the last state).
  void Tick(JOBQ* queue, bool read_queue = true);

  // Scripted replies for tests: a server state of the test's choice, and
  // any bytes as one message, to every console.
  void Announce(const qv::jcm::ServerState& state);
  void Inject(const std::uint8_t* bytes, std::size_t length) { Broadcast(bytes, length); }

  std::size_t Consoles() const;
  std::size_t QueueDebugRequests() const { return debugRequests_; }
  const qv::jcm::ServerState& LastState() const { return state_; }

 private:
  struct Peer {
    Clock::time_point accepted;
    bool console = false;
    bool other = false;  // spoke first: a job program or a query
  };
  void Send(NETPROV* conversation, const std::uint8_t* message, std::size_t length);
  void Broadcast(const std::uint8_t* message, std::size_t length);
  bool ReadState(JOBQ* queue, qv::jcm::ServerState* state);

  std::map<NETPROV*, Peer> peers_;
  std::map<std::uint32_t, JOBID> waiting_;
  qv::jcm::ServerState state_;
  bool stateKnown_ = false;
  Clock::time_point lastState_{};
  std::size_t debugRequests_ = 0;
};

}  // namespace qv::jobserver
