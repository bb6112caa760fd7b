// The agent daemon: serves the file-system agent of the settings
// (tsa_config.h) to clients over TCP (tsa_wire.h). Each connection gets an
// agent object of its own on a thread of its own (at most kMaxClients at a
// time), so that one client's login and open data sets are never another's.
// The agent finishes the closes a client sends later (kLinkClosesLater,
// tsa_wire.h) on threads of its own (tsa_file_workers), while the
// connection's thread serves the next requests.
//
// The daemon listens on the addresses and port of the [daemon] section of
// TSA.INI ("listen": IPv4 addresses separated by commas or blanks, default
// 127.0.0.1; "port", default 0: any free port, the same one on every
// address) and publishes the port in the port registry under
// tsa_channel(name), where clients on this machine find it.
//
// The link: once the agent is enrolled (tsa_link.h, agent.crt in
// $QUORVANDEL_HOME/tls), every connection is TLS 1.3 with a client
// certificate of the same installation, checked before any request is
// read; start() refuses when the enrolment's files are unusable. Before,
// connections are clear and start() refuses any listen address that is not
// a loopback address.
//
// Bounds: at most kMaxClients connections; per connection one frame of at
// most 1 MiB, 512 open data sets and 64 scans and 4 MiB of fields held
// across its sets; at most two password verifications at a time in the
// daemon; failed logins slowed per peer address and user.
//
// Threads: start() and stop() from one thread; the connection threads end
// when their client goes or the daemon stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sms/login_throttle.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_link.h"

namespace qv::sms {

inline constexpr int kMaxClients = 64;

class TsaDaemon {
 public:
  TsaDaemon() = default;
  ~TsaDaemon();
  TsaDaemon(const TsaDaemon&) = delete;
  TsaDaemon& operator=(const TsaDaemon&) = delete;

  // Loads the settings, listens and publishes. 0 or an agent code.
  std::int32_t start();
  // Stops accepting, ends the connections, unpublishes.
  void stop();
  std::uint16_t port() const { return port_; }
  // Why start() refused, for the operator ("" when it did not, or when the
  // code says it all). Never holds a secret.
  const std::string& problem() const { return problem_; }
  bool encrypted() const { return link_ != nullptr; }
  const TsaConfig& config() const { return config_; }

 private:
  void accept_loop();
  void serve(int fd);

  void close_listeners();

  TsaConfig config_;
  std::vector<int> listen_fds_;
  std::unique_ptr<LinkContext> link_;  // null: the clear link
  std::string problem_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  struct Client {
    std::thread thread;
    int fd = -1;
    bool done = false;
  };
  std::list<Client> clients_;  // guarded by mutex_ (done, fd)
  LoginThrottle throttle_;
  void reap_locked();
};

// Test seam: false makes the daemon answer the batched requests (kOpenWrite,
// kOpenWriteClose) as an agent that does not know them. Returns the
// previous setting.
bool set_tsa_batched_requests(bool known);
// Test seam: false makes the daemon's hello tell no kLinkLastOpened (and
// the client then never names kLastOpenedHandle). The previous setting.
bool set_tsa_last_opened_handle(bool known);
// Test seam: false makes the daemon's hello tell no kLinkClosesLater (the
// client then closes later as before: each close answered in its turn,
// done on the connection's thread). The previous setting.
bool set_tsa_closes_later(bool known);

// Serves one connection with a fresh agent for config until the peer goes;
// with a throttle, repeated failed logins of a user from the peer's address
// wait first (login_throttle.h); with a link context, the connection's TLS
// handshake comes first and a peer that fails it is dropped unread.
void serve_tsa_connection(const TsaConfig& config, int fd, LoginThrottle* throttle = nullptr,
                          const LinkContext* link = nullptr);

// The addresses of a "listen" value (IPv4, separated by commas or blanks);
// false when one is not an address or there is none.
bool parse_listen_addresses(const std::string& text, std::vector<std::string>* out);

}  // namespace qv::sms
