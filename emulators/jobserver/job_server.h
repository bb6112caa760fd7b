// A job server for tests and the demo. The suite's job server is outside the
// system; this one speaks enough of its side of the channel messages for the
// system's clients:
//   - it listens on every provider of an endpoint and publishes itself under
//     the channel name ("ZorJobChannel" unless told otherwise); a provider
//     that cannot listen is dropped;
//   - JCM_QUERY_QUEUE (23) is answered with JCM_QUEUE_PATH (24) carrying the
//     job queue directory it serves;
//   - JCM_CLOSE (999) ends the conversation; other types are read and
//     ignored, as are messages that fail the header check.
// Every message is checked against its received length before a field is
// read.
//
// Thread rules: one thread runs Open, Step and Close.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"

namespace qv::jobserver {

inline constexpr std::size_t kReceiveBufferSize = 1258;

class JobServer {
 public:
  explicit JobServer(std::string queue_path, std::string channel = "ZorJobChannel");
  ~JobServer();
  JobServer(const JobServer&) = delete;
  JobServer& operator=(const JobServer&) = delete;

  // Listens on every provider and publishes the channel. Fails when no
  // provider could listen.
  [[nodiscard]] ERRREC* Open();
  // Waits at most timeout_ms for activity and handles what arrived.
  void Step(int timeout_ms);
  // Withdraws the publication and closes every conversation.
  void Close();

  // The text address list of the listening providers.
  std::string AddressText() const;
  std::size_t Conversations() const { return conversations_.size(); }
  std::size_t QueriesAnswered() const { return answered_; }

 private:
  void Handle(NETPROV* conversation, bool* keep);

  std::string queue_path_;
  std::string channel_;
  qv::netipc::EndpointPtr endpoint_;
  std::vector<qv::netipc::ProviderPtr> conversations_;
  std::size_t answered_ = 0;
};

}  // namespace qv::jobserver
