// The console monitor's side of a job program's status link, for tests and
// the demo (qv-monitor). It connects to the link's address list, answers the
// link's check (see docs/status-link.md), then reads the job's records and
// sends answers and cancels.
//
// Every record is read with its received length and never past it; the
// descriptions (Describe) check each length against the message.
//
// Threads: one thread per client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/tli_endpoint.h"

namespace qv::monitor {

// The text form of a binary address list (tag and 36 hexadecimal digits per
// entry), as the job server and qv-monitor take it.
std::string address_text(const std::string& binary_list);

class MonitorClient {
 public:
  MonitorClient();
  ~MonitorClient();
  MonitorClient(const MonitorClient&) = delete;
  MonitorClient& operator=(const MonitorClient&) = delete;

  // Connects (text or binary list) and answers the check within timeout_ms.
  // answer_check false: connect only and leave the challenge unanswered.
  [[nodiscard]] ERRREC* Connect(const std::string& address, bool binary, int timeout_ms,
                                bool answer_check = true);
  // Sends a message as it stands (for tests of wrong answers).
  [[nodiscard]] ERRREC* SendRaw(const std::vector<std::uint8_t>& message);
  // The next message within timeout_ms: true with its bytes; false on
  // time-out (error null) or a failed connection (error set).
  bool Next(std::vector<std::uint8_t>* message, int timeout_ms, ERRREC** error);
  [[nodiscard]] ERRREC* Answer(std::uint16_t counter, std::uint16_t choice);
  [[nodiscard]] ERRREC* Command(std::uint16_t counter, std::uint16_t command);
  [[nodiscard]] ERRREC* Cancel();
  void Close();
  TliEndpoint* Endpoint() { return endpoint_.get(); }

 private:
  [[nodiscard]] ERRREC* Reply(std::uint16_t counter, const std::uint16_t* choice,
                              const std::uint16_t* command);
  qv::netipc::EndpointPtr endpoint_;
};

// One line describing a message, e.g. "206 status op=0x170001 ...".
std::string describe(const std::vector<std::uint8_t>& message);
// A browse request of the monitor (306 the sessions again, 307 a session's
// contents at the position, 309 the end).
std::vector<std::uint8_t> browse_message(std::uint32_t type, std::int64_t position = -1);
// The message's type (0 when shorter than a head).
std::uint32_t type_of(const std::vector<std::uint8_t>& message);

}  // namespace qv::monitor
