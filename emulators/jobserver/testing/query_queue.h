// Test support for the job server: the network settings of a test and the
// queue query a client makes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/error_record.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_endpoint.h"

namespace qv::jobserver::testing {

class Settings {
 public:
  explicit Settings(const char* protocols) {
    setenv("QUORVANDEL_NET_PROTOCOLS", protocols, 1);
    setenv("QUORVANDEL_NET_BIND", "127.0.0.1", 1);
  }
  ~Settings() {
    unsetenv("QUORVANDEL_NET_PROTOCOLS");
    unsetenv("QUORVANDEL_NET_BIND");
  }
};

// Connects to the job channel, sends the queue query and reads the answer.
inline std::string query_queue(std::uint32_t* first_code) {
  *first_code = 0;
  qv::netipc::EndpointPtr ep(NETIPC_Create());
  qv::ErrPtr c(NETIPC_ConnectTo(ep.get(), nullptr, "ZorJobChannel"));
  if (c) {
    *first_code = c->code;
    return {};
  }
  std::uint8_t q[JCM_HEADER_SIZE];
  qv::jcm::build_query_queue(q);
  qv::ErrPtr s(NETIPC_Send(ep.get(), q, sizeof q, 1));
  if (s) {
    *first_code = s->code;
    return {};
  }
  std::uint8_t answer[JCM_QUEUE_PATH_SIZE];
  for (;;) {
    std::uint32_t type = 0;
    std::size_t got = 0;
    qv::ErrPtr w(NETIPC_WaitMessage(ep.get(), answer, sizeof answer, &type, &got));
    if (w) {
      *first_code = w->code;
      return {};
    }
    if (type != JCM_QUEUE_PATH) continue;
    std::string path;
    if (!qv::jcm::read_queue_path(answer, got, &path)) return "<malformed>";
    std::uint8_t close_msg[JCM_HEADER_SIZE];
    qv::jcm::build_close(close_msg);
    qv::ErrPtr x(NETIPC_Send(ep.get(), close_msg, sizeof close_msg, 1));
    return path;
  }
}

}  // namespace qv::jobserver::testing
