/*
 * Sorts the job server's conversations into consoles and other clients, and sends the consoles
 * their messages. Accepted starts a quiet period, Heard marks a peer that speaks during it as
 * another client, and Tick promotes those still silent. Attention keeps the table of waiting jobs,
 * which Tick replays to a new console so that it learns of prompts opened earlier. The
 * conversation pointers are borrowed, so Closed must be called before one is destroyed.
 */
#include "emulators/jobserver/console_link.h"

#include <cstdio>

#include "foundation/collection.h"
#include "jobnet/job_queue.h"
#include "jobnet/net_provider.h"

namespace qv::jobserver {

void ConsoleLink::Accepted(NETPROV* conversation) {
  peers_[conversation] = Peer{Clock::now(), false, false};
}

void ConsoleLink::Closed(NETPROV* conversation) { peers_.erase(conversation); }

// A debug request and a close return before the mark at the end, so they do not turn a silent peer
// into another client. A peer already promoted stays a console whatever type it sends.
void ConsoleLink::Heard(NETPROV* conversation, std::uint32_t type, JOBQ* queue) {
  auto it = peers_.find(conversation);
  if (it == peers_.end()) return;
  if (type == JCM_QUEUE_DEBUG) {
    ++debugRequests_;
    CL* jobs = nullptr;
    if (queue && !EH_Consume(JOBQ_ListJobs(queue, &jobs))) {
      void* element = nullptr;
      for (std::uint32_t i = 0; i < jobs->count; ++i) {
        EH_Delete(CL_Get(jobs, i, &element));
        const auto* job = static_cast<const QJOB*>(element);
        std::printf("queue: job %u state %u flags %u\n", job->jobId.number, job->state,
                    job->controlFlags);
      }
      JOBQ_FreeJobList(jobs);
    }
    std::printf("queue: debug request %zu\n", debugRequests_);
    std::fflush(stdout);
    return;
  }
  if (type == JCM_CLOSE) return;
  if (!it->second.console) it->second.other = true;
}

void ConsoleLink::Send(NETPROV* conversation, const std::uint8_t* message, std::size_t length) {
  if (ERRREC* err = conversation->Send(message, static_cast<std::uint16_t>(length), 1)) {
    // The conversation's next poll finds it gone; until then it is no console.
    EH_Delete(err);
    // The entry is marked, not erased, because the callers are iterating over peers_; the other
    // flag keeps Tick from promoting it again.
    peers_[conversation].console = false;
    peers_[conversation].other = true;
  }
}

void ConsoleLink::Broadcast(const std::uint8_t* message, std::size_t length) {
  for (auto& [conversation, peer] : peers_) {
    if (peer.console) Send(conversation, message, length);
  }
}

void ConsoleLink::Attention(const JOBID& job, bool waiting) {
  if (waiting) {
    waiting_[job.number] = job;
  } else {
    waiting_.erase(job.number);
  }
  std::uint8_t m[JCM_CONSOLE_STATE_SIZE];
  qv::jcm::build_attention_changed(m, job, waiting);
  Broadcast(m, sizeof m);
}

void ConsoleLink::JobEnded(const JOBID& job) {
  if (waiting_.count(job.number)) Attention(job, false);
}

// No queue counts as a successful reading with every count 0. A list that cannot be read gives
// false, and Tick then broadcasts no state.
bool ConsoleLink::ReadState(JOBQ* queue, qv::jcm::ServerState* state) {
  *state = {};
  if (!queue) return true;
  CL* jobs = nullptr;
  if (EH_Consume(JOBQ_ListJobs(queue, &jobs))) return false;
  void* element = nullptr;
  for (std::uint32_t i = 0; i < jobs->count; ++i) {
    EH_Delete(CL_Get(jobs, i, &element));
    switch (static_cast<const QJOB*>(element)->state) {
      case JOBQ_SERVICING:
        ++state->servicing;
        break;
      case JOBQ_SELECTED:
        ++state->selected;
        break;
      case JOBQ_REQUEUED:
        ++state->hold;
        break;
      case JOBQ_ADDING:
        ++state->adding;
        break;
      default:
        break;
    }
  }
  JOBQ_FreeJobList(jobs);
  return true;
}

void ConsoleLink::Tick(JOBQ* queue, bool read_queue) {
  const auto now = Clock::now();
  qv::jcm::ServerState state;
  const bool read = read_queue && ReadState(queue, &state);
  std::uint8_t m[JCM_CONSOLE_STATE_SIZE];
  // New consoles first: the jobs that wait, then the state.
  for (auto& [conversation, peer] : peers_) {
    if (peer.console || peer.other || now - peer.accepted < kQuietBeforeConsole) continue;
    peer.console = true;
    for (const auto& [number, job] : waiting_) {
      qv::jcm::build_attention_changed(m, job, true);
      Send(conversation, m, sizeof m);
    }
    qv::jcm::build_server_state(m, read ? state : state_);
    Send(conversation, m, sizeof m);
  }
  if (!read) return;
  // An unchanged state is held back 3 seconds after the last send and sent again at 5. stateKnown_
  // lets the first reading out even when it equals the initial state_.
  if (stateKnown_ && state == state_ && now - lastState_ < kStateInterval) return;
  state_ = state;
  stateKnown_ = true;
  lastState_ = now;
  qv::jcm::build_server_state(m, state);
  Broadcast(m, sizeof m);
}

// Leaves state_ alone, so a later Tick compares with the last state read from the queue, not with
// this one.
void ConsoleLink::Announce(const qv::jcm::ServerState& state) {
  std::uint8_t m[JCM_CONSOLE_STATE_SIZE];
  qv::jcm::build_server_state(m, state);
  Broadcast(m, sizeof m);
}

std::size_t ConsoleLink::Consoles() const {
  std::size_t n = 0;
  for (const auto& [conversation, peer] : peers_) n += peer.console ? 1 : 0;
  return n;
}

}  // namespace qv::jobserver
