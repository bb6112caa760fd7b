// A migration (HSM) monitor for tests and the demo: the suite's migration
// monitor is outside the system; this one speaks its side of the messages
// that the console and tolvane exchange with it
// (jobnet/console_messages.h):
//   - 405 subscribes the conversation: it is sent the state (406) of every
//     resource known, and from then on every change;
//   - 403 (retry a resource) clears the resource's state code and tells the
//     subscribers;
//   - 400 (the protected-resource list changed) is counted, answered with
//     a 400 of its own (the request was taken), and the resources are read
//     again when they come from a file (list_changes.cpp);
//   - 415 is answered with 416 carrying the monitor's own address text;
//   - 999 ends the conversation; other types are ignored.
// With the greeting on (SetGreeting), every new conversation is first sent
// one message, the monitor's address (416), before it takes requests, as
// tolvane expects of the suite's monitor.
// Resources are set by SetResource (tests) or read from a resource file:
// one line per resource, "ID CODE QUALIFIER ACTUAL PRESTAGED [PARAMETERS]
// NAME" (CODE in hexadecimal, e.g. 5C0014; PARAMETERS the migration
// parameters as low=N high=N (water marks, percent) and amount=N total=N
// (the prestaged amounts); lines starting with '#' are comments), read
// again whenever the file changes.
//
// Thread rules: one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emulators/peer/peer_server.h"
#include "jobnet/console_messages.h"

namespace qv::migmonitor {

class MigrationMonitor : public qv::emul::PeerServer {
 public:
  MigrationMonitor() = default;
  explicit MigrationMonitor(std::string resource_file) : file_(std::move(resource_file)) {}

  // Adds or replaces a resource's state and tells the subscribers.
  void SetResource(const qv::jcm::ResourceState& state);
  const std::map<std::uint16_t, qv::jcm::ResourceState>& Resources() const { return resources_; }
  std::size_t Subscribers() const { return subscribers_.size(); }
  // The resource ids of the retries (403) received, in order.
  const std::vector<std::uint16_t>& Retries() const { return retries_; }

  // Parses one line of a resource file; false for a malformed line.
  static bool ParseLine(const std::string& line, qv::jcm::ResourceState* state);

  // The list-change requests (list_changes.cpp).
  void SetGreeting(bool on) { greet_ = on; }
  // Requests 400 taken: well-formed ones (22 bytes, zero operation id and
  // reserved bytes) and the others.
  std::size_t ListChanges() const { return listChanges_; }
  std::size_t MalformedListChanges() const { return malformedListChanges_; }
  // Called after each request 400 with the two counts.
  void SetListChangeHook(std::function<void(std::size_t, std::size_t)> hook) {
    listChangeHook_ = std::move(hook);
  }
  // Whether a message is a well-formed request 400.
  static bool IsWellFormedListChange(const std::uint8_t* message, std::size_t length);

 protected:
  bool OnAccepted(NETPROV* conversation) override;
  bool OnMessage(NETPROV* conversation, std::uint32_t type, const std::uint8_t* message,
                 std::size_t length) override;
  void OnStep() override;
  void OnClosed(NETPROV* conversation) override;

 private:
  void SendState(NETPROV* conversation, const qv::jcm::ResourceState& state);
  void ReadFile(bool force);
  bool OnListChanged(NETPROV* conversation, const std::uint8_t* message, std::size_t length);

  std::string file_;
  std::time_t fileTime_ = 0;
  off_t fileSize_ = -1;
  std::map<std::uint16_t, qv::jcm::ResourceState> resources_;
  std::set<NETPROV*> subscribers_;
  std::vector<std::uint16_t> retries_;
  bool greet_ = false;
  std::size_t listChanges_ = 0, malformedListChanges_ = 0;
  std::function<void(std::size_t, std::size_t)> listChangeHook_;
};

}  // namespace qv::migmonitor
