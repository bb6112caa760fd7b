// The byte stream under the agent link's frames (tsa_wire.h): one TCP
// connection, encrypted and mutually authenticated with TLS 1.3 where the
// link is configured, clear on loopback only where it is not.
//
// Credentials live in $QUORVANDEL_HOME/tls/ (mode 0700):
//
//   ca.crt, ca.key          the installation's certificate authority (the
//                           key 0600, never leaves this directory)
//   client.crt, client.key  the certificate the installation's programs
//                           show to agents (extended key use: client)
//   agent.crt, agent.key    an agent's certificate, issued by enrolment for
//                           its full name (extended key use: server), and
//                           the authority's ca.crt beside it
//
// Configured means: on the installation's side, ca.crt is there (every
// connection to an agent is TLS, to loopback as well); on the agent's side,
// agent.crt is there (every connection from a client is TLS). Once
// configured, a missing or unusable file is an error, never a fall-back to
// the clear link. Unconfigured, a client talks clear only to a loopback
// address and the daemon listens clear only on loopback addresses.
//
// TLS: version 1.3 only, no session tickets, no early data (a replayed
// byte stream finds no handshake to complete); the peer must show a
// certificate issued by the same authority, for the other role: the agent
// a server certificate for the agent's name, the client a client
// certificate. A peer that fails this is dropped before any request of it
// is read. Private keys are held in OpenSSL's secure heap (locked pages,
// left out of core dumps) where the system allows it.
//
// Threads: a link is read on one thread and written on one (the same or
// another: read_without_flush); contexts are shared read-only. An
// encrypted link's session is called under a lock of its own; once two
// threads use it, the lock is let go while either waits for the socket, so
// that a reader waiting for its peer never holds up the writer, nor the
// writer the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::sms {

class LinkContext;

class TsaLink {
 public:
  // A clear link over fd (not owned: the caller closes it).
  explicit TsaLink(int fd) : fd_(fd) {}
  ~TsaLink();
  TsaLink(const TsaLink&) = delete;
  TsaLink& operator=(const TsaLink&) = delete;

  int fd() const { return fd_; }
  bool secured() const { return ssl_ != nullptr; }
  // All n bytes, or false (the link is then unusable). Bytes written
  // later go first.
  bool write_all(const std::uint8_t* data, std::size_t n);
  // The bytes go with the next ones written, at the latest when kOutLimit
  // bytes wait or before the link waits for bytes to read: several small
  // messages in one send.
  bool write_later(const std::uint8_t* data, std::size_t n);
  bool flush();
  // Reads first send what waits to be written (unless read_without_flush).
  bool read_all(std::uint8_t* data, std::size_t n);
  // A link whose reads run on a thread of their own: they leave what waits
  // to be written to the writer, which flushes before it waits for them;
  // the two threads then share nothing of the link but an encrypted link's
  // session, which its lock guards.
  // Called before the reading thread starts.
  void read_without_flush();

  static constexpr std::size_t kOutLimit = 64 * 1024;
  // An encrypted link's reads send what waits once this many bytes do.
  static constexpr std::size_t kAnswersTogether = 256;
  // Ends the TLS session politely (nothing for a clear link); waits at
  // most kCloseMillis for the socket to take its last record.
  void close_notify();
  static constexpr int kCloseMillis = 10000;

 private:
  friend class LinkContext;
  int fd_;
  void* ssl_ = nullptr;  // SSL*
  // Every call into ssl_, from the reading and the writing thread.
  std::mutex session_;
  // A clear link's bytes received and not yet read: a frame's length and
  // its body (and what follows them) come in one receive where they have
  // arrived.
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t in_at_ = 0, in_end_ = 0;
  std::vector<std::uint8_t> out_;  // written later, not yet sent
  bool flush_on_read_ = true;
  bool send_now(const std::uint8_t* data, std::size_t n);
};

// A TLS context of one side, loaded from the credentials directory.
class LinkContext {
 public:
  ~LinkContext();
  LinkContext(const LinkContext&) = delete;
  LinkContext& operator=(const LinkContext&) = delete;

  // The installation's side (ca.crt, client.crt, client.key of dir).
  static std::int32_t client(const std::string& dir, std::unique_ptr<LinkContext>* out);
  // An agent's side (ca.crt, agent.crt, agent.key of dir).
  static std::int32_t agent(const std::string& dir, std::unique_ptr<LinkContext>* out);

  // Client: the TLS handshake over fd with the agent of that full name.
  // Agent: the handshake of an accepted connection, bounded by timeout_ms.
  // 0 and the secured link, or kTsaErrLinkRefused.
  std::int32_t connect(int fd, const std::string& agent_name, std::unique_ptr<TsaLink>* out) const;
  std::int32_t accept(int fd, int timeout_ms, std::unique_ptr<TsaLink>* out) const;

 private:
  LinkContext() = default;
  static TsaLink* secured(int fd, void* ssl);
  void* ctx_ = nullptr;  // SSL_CTX*
  bool server_ = false;
};

// $QUORVANDEL_HOME/tls
std::string link_dir();
bool client_link_configured(const std::string& dir = link_dir());
bool agent_link_configured(const std::string& dir = link_dir());
// Whether a dotted IPv4 text is a loopback address (127.0.0.0/8).
bool is_loopback_address(const std::string& address);

// Makes the installation's authority and its client certificate in dir
// (kept as they are when present). 0 or kTsaErrConfig.
std::int32_t make_link_authority(const std::string& dir = link_dir());
// Enrols an agent: with the authority of ca_dir (made first when missing),
// issues a key and a certificate for the agent's full name into out_dir
// (agent.key 0600, agent.crt, ca.crt; the directory made 0700). An agent
// enrolled again gets a new key. 0, kTsaErrBadArgument or kTsaErrConfig.
std::int32_t enrol_agent(const std::string& agent_name, const std::string& out_dir,
                         const std::string& ca_dir = link_dir());

// OpenSSL's last error texts, for messages; never holds key material.
std::string link_error_text();

}  // namespace qv::sms
