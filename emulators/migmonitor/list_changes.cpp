// The migration monitor's side of tolvane's list-change request (400): the
// greeting of a new conversation, the request's check, count and answer.
#include <algorithm>

#include "emulators/migmonitor/migration_monitor.h"

namespace qv::migmonitor {

bool MigrationMonitor::IsWellFormedListChange(const std::uint8_t* message, std::size_t length) {
  JCM_HEADER h;
  // The exact length is checked first, which keeps the scans below inside the message.
  if (length != JCM_HEADER_SIZE || !qv::jcm::decode_header(message, length, &h)) return false;
  if (h.marker != JCM_MARKER || h.type != JCM_MIGRATION_CHANGED) return false;
  const auto zero = [](std::uint8_t b) { return b == 0; };
  // The operation id and the reserved bytes must be all zero; a single set byte makes the request
  // malformed.
  return std::all_of(message + JCM_OPID_OFFSET, message + JCM_TYPE_OFFSET, zero) &&
         std::all_of(message + JCM_RESERVED_OFFSET, message + JCM_HEADER_SIZE, zero);
}

bool MigrationMonitor::OnAccepted(NETPROV* conversation) {
  if (!greet_) return true;
  std::uint8_t m[JCM_MONITOR_ADDRESS_MAX];
  const std::size_t n = qv::jcm::build_monitor_address(m, AddressText());
  return Send(conversation, m, n);
}

// Malformed requests are only counted apart: they too cause the file read, the hook call and the
// same answer. A good request followed by one with a set reserved byte calls the hook with (1, 0),
// then (1, 1).
bool MigrationMonitor::OnListChanged(NETPROV* conversation, const std::uint8_t* message,
                                     std::size_t length) {
  if (IsWellFormedListChange(message, length)) {
    ++listChanges_;
  } else {
    ++malformedListChanges_;
  }
  ReadFile(true);
  // Runs after the count and the read but before the answer, so the hook has returned by the time
  // the client hears back.
  if (listChangeHook_) listChangeHook_(listChanges_, malformedListChanges_);
  std::uint8_t answer[JCM_HEADER_SIZE];
  qv::jcm::build_control(answer, JCM_MIGRATION_CHANGED);
  return Send(conversation, answer, sizeof answer);
}

}  // namespace qv::migmonitor
