#include "platform/sms/tsa_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/net/net_settings.h"
#include "platform/net/socket_ops.h"
#include "platform/os/home.h"
#include "platform/sms/tsa_errors.h"

namespace qv::sms {

namespace {

constexpr const char* kCaCert = "ca.crt";
constexpr const char* kCaKey = "ca.key";
constexpr const char* kClientCert = "client.crt";
constexpr const char* kClientKey = "client.key";
constexpr const char* kAgentCert = "agent.crt";
constexpr const char* kAgentKey = "agent.key";

constexpr long kDay = 24L * 3600L;
constexpr long kAuthorityDays = 20L * 365L;
constexpr long kLeafDays = 10L * 365L;

// Private keys come from the secure heap once it exists: locked pages,
// left out of core dumps, cleared when freed. It must be set up before the
// first key is made or read.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)CRYPTO_secure_malloc_init(1 << 17, 16);
    OPENSSL_init_ssl(0, nullptr);
  });
}

std::string file_in(const std::string& dir, const char* name) { return dir + "/" + name; }

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// --- The BIO over the platform's socket layer, so that the fault seam of
// platform/net stands under encrypted links as well. ---

// The socket under a session, and whether its sends and receives wait in
// the socket: they do while the link is one thread's (nobody else calls
// the session while it waits there); during the handshake and the close
// (bounded) and once another thread reads the link, they do not: a call
// that would wait answers "try again" (the session's call then wants the
// socket), and the link waits for the socket with the session's lock let
// go.
struct SocketEnd {
  int fd;
  std::atomic<int> flags{MSG_DONTWAIT};
};

SocketEnd* end_of(BIO* b) { return static_cast<SocketEnd*>(BIO_get_data(b)); }

void wait_in_socket(SSL* ssl, bool wait) {
  end_of(SSL_get_rbio(ssl))->flags.store(wait ? 0 : MSG_DONTWAIT);
}

bool would_block(ssize_t r) { return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

int bio_write(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  const SocketEnd* end = end_of(b);
  ssize_t r = qv::net::socket_ops().send(end->fd, data, static_cast<std::size_t>(n),
                                         end->flags.load(std::memory_order_relaxed));
  if (would_block(r)) BIO_set_retry_write(b);
  return r < 0 ? -1 : static_cast<int>(r);
}

int bio_read(BIO* b, char* data, int n) {
  BIO_clear_retry_flags(b);
  const SocketEnd* end = end_of(b);
  ssize_t r = qv::net::socket_ops().recv(end->fd, data, static_cast<std::size_t>(n),
                                         end->flags.load(std::memory_order_relaxed));
  if (r == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  if (would_block(r)) BIO_set_retry_read(b);
  return r < 0 ? -1 : static_cast<int>(r);
}

long bio_ctrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) ? 1 : 0;
    default:
      return 0;
  }
}

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int bio_destroy(BIO* b) {
  delete end_of(b);
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

// Where a call into a session stands: done, failed for good, or waiting
// for the socket to be readable or writable before it is made again.
enum class Want { kDone, kFailed, kToRead, kToWrite };

// After an SSL call that answered r.
Want after(SSL* ssl, int r) {
  if (r == 1) return Want::kDone;
  switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return Want::kToRead;
    case SSL_ERROR_WANT_WRITE:
      return Want::kToWrite;
    default:
      return Want::kFailed;
  }
}

// Sends the records that wait in the session's write buffer.
Want sent_out(SSL* ssl) {
  BIO* out = SSL_get_wbio(ssl);
  if (BIO_wpending(out) <= 0 || BIO_flush(out) > 0) return Want::kDone;
  return BIO_should_retry(out) ? Want::kToWrite : Want::kFailed;
}

using Clock = std::chrono::steady_clock;

// Waits until fd is readable or writable as wanted, or has hung up or
// failed (the next call tells which), at most until the deadline; false
// once it has passed or the wait failed.
bool wait_for_socket(int fd, Want want, Clock::time_point deadline) {
  pollfd p{fd, static_cast<short>(want == Want::kToRead ? POLLIN : POLLOUT), 0};
  for (;;) {
    int ms = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    }
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// One call into a session of fd under its lock, made again (the lock let
// go for the wait) for as long as it wants the socket: true once it is
// done, false when it failed or the deadline passed. Only a read takes
// bytes from the socket once the handshake is done (TLS 1.3 without
// tickets, renegotiation or authentication after the handshake), so a
// reader that found nothing and waits for the socket misses nothing that
// another thread's call took meanwhile.
template <typename Call>
bool call_session(std::mutex& lock, int fd, Call call,
                  Clock::time_point deadline = Clock::time_point::max()) {
  for (;;) {
    Want want;
    {
      std::lock_guard<std::mutex> held(lock);
      // The thread's error queue must be empty for the call's answer to be
      // read right; it is left empty after each call (clearing it costs
      // more than looking).
      if (ERR_peek_error() != 0) ERR_clear_error();
      want = call();
      if (want != Want::kDone) ERR_clear_error();
    }
    if (want == Want::kDone) return true;
    if (want == Want::kFailed || !wait_for_socket(fd, want, deadline)) return false;
  }
}

// --- Files ---

// A key file must be the owner's alone, as ssh wants its keys.
bool private_to_owner(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// Writes the bytes of a BIO to path through a temporary name and a rename;
// the file has the given mode from its creation.
bool write_file(const std::string& path, BIO* content, mode_t mode) {
  char* data = nullptr;
  long n = BIO_get_mem_data(content, &data);
  if (n < 0) return false;
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  for (long done = 0; ok && done < n;) {
    ssize_t w = write(fd, data + done, static_cast<std::size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += w;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool write_cert(const std::string& path, X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  bool ok = b && PEM_write_bio_X509(b, cert) == 1 && write_file(path, b, 0644);
  BIO_free(b);
  return ok;
}

bool write_key(const std::string& path, EVP_PKEY* key) {
  // The key's text is built in the secure heap too.
  BIO* b = BIO_new(BIO_s_secmem());
  bool ok = b && PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            write_file(path, b, 0600);
  BIO_free(b);
  return ok;
}

X509* read_cert(const std::string& path) {
  BIO* b = BIO_new_file(path.c_str(), "r");
  X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return x;
}

EVP_PKEY* read_key(const std::string& path) {
  if (!private_to_owner(path)) return nullptr;
  BIO* b = BIO_new_file(path.c_str(), "r");
  EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return k;
}

// --- Certificates ---

struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Cert = std::unique_ptr<X509, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;

Key new_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_ext(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

enum class Role { kAuthority, kClient, kAgent };

// A certificate for key, issued by (issuer, issuer_key), or self-signed
// when issuer is null.
Cert issue(Role role, const std::string& common_name, EVP_PKEY* key, X509* issuer,
           EVP_PKEY* issuer_key) {
  Cert x(X509_new());
  if (!x || X509_set_version(x.get(), 2) != 1) return nullptr;
  BIGNUM* serial = BN_new();
  bool ok = serial && BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x.get())) != nullptr;
  BN_free(serial);
  const long days = role == Role::kAuthority ? kAuthorityDays : kLeafDays;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(x.get()), days * kDay) != nullptr &&
       X509_set_pubkey(x.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(x.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                        -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name) == 1;
  if (!ok) return nullptr;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  ok = add_ext(x.get(), &v3, NID_subject_key_identifier, "hash") &&
       add_ext(x.get(), &v3, NID_authority_key_identifier, "keyid:always");
  switch (role) {
    case Role::kAuthority:
      ok = ok && add_ext(x.get(), &v3, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
           add_ext(x.get(), &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Role::kClient:
      ok = ok && add_ext(x.get(), &v3, NID_basic_constraints, "critical,CA:FALSE") &&
           add_ext(x.get(), &v3, NID_key_usage, "critical,digitalSignature") &&
           add_ext(x.get(), &v3, NID_ext_key_usage, "clientAuth");
      break;
    case Role::kAgent:
      ok = ok && add_ext(x.get(), &v3, NID_basic_constraints, "critical,CA:FALSE") &&
           add_ext(x.get(), &v3, NID_key_usage, "critical,digitalSignature") &&
           add_ext(x.get(), &v3, NID_ext_key_usage, "serverAuth") &&
           add_ext(x.get(), &v3, NID_subject_alt_name, "DNS:" + common_name);
      break;
  }
  if (!ok || X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
  return x;
}

std::string random_id() {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) return "0";
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

// An agent's full name as it may stand in a certificate: letters, digits,
// "-" and "_" in labels of 1 to 63 characters joined by single dots, at
// least two labels, at most 100 characters in all.
bool valid_agent_name(const std::string& name) {
  if (name.empty() || name.size() > 100 || name.find('.') == std::string::npos) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

constexpr std::size_t kReceiveTogether = 256 * 1024;

// The TLS settings both sides share: 1.3 only, no resumption.
SSL_CTX* new_context(bool server) {
  init_library();
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
  SSL_CTX_set_options(ctx,
                      SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The standard suites, the quickest on small records first: the link
  // carries many small requests and replies.
  ok = ok &&
       SSL_CTX_set_ciphersuites(
           ctx, "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384") == 1;
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  ok = ok && SSL_CTX_set_num_tickets(ctx, 0) == 1;
  // A record's header and body in one receive where they have arrived, as
  // the clear link reads a frame.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Many records in one receive, as many as come together.
  SSL_CTX_set_default_read_buffer_len(ctx, kReceiveTogether);
  // A write of many records lets go of the session after each, so that a
  // reading thread gets its turn.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  ok = ok && SSL_CTX_set_max_early_data(ctx, 0) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

std::int32_t load_context(bool server, const std::string& dir, SSL_CTX** out) {
  *out = nullptr;
  std::unique_ptr<SSL_CTX, Free> ctx(new_context(server));
  if (!ctx) return kTsaErrConfig;
  const std::string cert = file_in(dir, server ? kAgentCert : kClientCert);
  const std::string key = file_in(dir, server ? kAgentKey : kClientKey);
  if (!private_to_owner(key)) return kTsaErrConfig;
  if (SSL_CTX_load_verify_file(ctx.get(), file_in(dir, kCaCert).c_str()) != 1 ||
      SSL_CTX_use_certificate_file(ctx.get(), cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    return kTsaErrConfig;
  // The peer must hold a certificate of the same authority, for the other
  // role.
  SSL_CTX_set_verify(ctx.get(),
                     server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                     nullptr);
  if (SSL_CTX_set_purpose(ctx.get(), server ? X509_PURPOSE_SSL_CLIENT : X509_PURPOSE_SSL_SERVER) !=
      1)
    return kTsaErrConfig;
  *out = ctx.release();
  return 0;
}

}  // namespace

// --- TsaLink ---

TsaLink::~TsaLink() { SSL_free(static_cast<SSL*>(ssl_)); }

namespace {

// Moves all n bytes in steps; a step answers the bytes it moved, 0 for a
// failure or the end of the stream.
template <typename Step>
bool transfer_all(std::uint8_t* p, std::size_t n, Step step) {
  while (n > 0) {
    const std::size_t k = step(p, n);
    if (k == 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

std::size_t moved(ssize_t r) { return r > 0 ? static_cast<std::size_t>(r) : 0; }

}  // namespace

bool TsaLink::write_all(const std::uint8_t* data, std::size_t n) {
  return write_later(data, n) && flush();
}

bool TsaLink::write_later(const std::uint8_t* data, std::size_t n) {
  if (out_.size() + n < kOutLimit) {
    out_.insert(out_.end(), data, data + n);
    return true;
  }
  // Many bytes go as they stand, after those waiting.
  return flush() && send_now(data, n);
}

bool TsaLink::flush() {
  if (out_.empty()) return true;
  std::vector<std::uint8_t> bytes;
  bytes.swap(out_);
  const bool sent = send_now(bytes.data(), bytes.size());
  // The buffer is kept for the next ones.
  bytes.clear();
  out_.swap(bytes);
  return sent;
}

bool TsaLink::send_now(const std::uint8_t* data, std::size_t n) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  const bool written =
      transfer_all(const_cast<std::uint8_t*>(data), n, [&](std::uint8_t* p, std::size_t k) {
        if (!ssl) return moved(qv::net::socket_ops().send(fd_, p, k, 0));
        std::size_t w = 0;
        return call_session(session_, fd_, [&] { return after(ssl, SSL_write_ex(ssl, p, k, &w)); })
                   ? w
                   : 0;
      });
  return written && (!ssl || call_session(session_, fd_, [ssl] { return sent_out(ssl); }));
}

bool TsaLink::read_all(std::uint8_t* data, std::size_t n) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  if (ssl) {
    return transfer_all(data, n, [&](std::uint8_t* p, std::size_t k) {
      // What waits to be written goes once nothing received is left to
      // read, before the link waits for its peer, as on the clear link; or
      // once a few answers wait, so that a peer with requests in flight
      // (bulk writes, each a record or more) hears of them as they go.
      if (flush_on_read_ && out_.size() > 0) {
        bool pending = false;
        if (out_.size() < kAnswersTogether) {
          std::lock_guard<std::mutex> held(session_);
          pending = SSL_has_pending(ssl) == 1;
        }
        if (!pending && !flush()) return std::size_t{0};
      }
      std::size_t got = 0;
      return call_session(session_, fd_, [&] { return after(ssl, SSL_read_ex(ssl, p, k, &got)); })
                 ? got
                 : 0;
    });
  }
  // Up to kInSize bytes a receive; a longer rest goes straight to data.
  constexpr std::size_t kInSize = 64 * 1024;
  return transfer_all(data, n, [&](std::uint8_t* p, std::size_t k) {
    if (in_at_ == in_end_) {
      // Nothing read is left: what waits to be written goes before the
      // link waits for its peer.
      if (flush_on_read_ && !flush()) return std::size_t{0};
      if (k >= kInSize) return moved(qv::net::socket_ops().recv(fd_, p, k, 0));
      if (!in_) in_ = std::make_unique<std::uint8_t[]>(kInSize);
      in_at_ = in_end_ = 0;
      const std::size_t got = moved(qv::net::socket_ops().recv(fd_, in_.get(), kInSize, 0));
      if (got == 0) return got;
      in_end_ = got;
    }
    const std::size_t take = std::min(k, in_end_ - in_at_);
    std::memcpy(p, in_.get() + in_at_, take);
    in_at_ += take;
    return take;
  });
}

void TsaLink::read_without_flush() {
  flush_on_read_ = false;
  if (ssl_) wait_in_socket(static_cast<SSL*>(ssl_), false);
}

void TsaLink::close_notify() {
  if (!ssl_) return;
  SSL* ssl = static_cast<SSL*>(ssl_);
  wait_in_socket(ssl, false);
  // Our close_notify sent is enough (0): the peer's is not waited for.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseMillis);
  if (call_session(
          session_, fd_,
          [ssl] {
            const int r = SSL_shutdown(ssl);
            return after(ssl, r == 0 ? 1 : r);
          },
          deadline))
    (void)call_session(
        session_, fd_, [ssl] { return sent_out(ssl); }, deadline);
}

// --- LinkContext ---

LinkContext::~LinkContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

std::int32_t LinkContext::client(const std::string& dir, std::unique_ptr<LinkContext>* out) {
  SSL_CTX* ctx = nullptr;
  if (std::int32_t c = load_context(false, dir, &ctx)) return c;
  out->reset(new LinkContext);
  (*out)->ctx_ = ctx;
  return 0;
}

std::int32_t LinkContext::agent(const std::string& dir, std::unique_ptr<LinkContext>* out) {
  SSL_CTX* ctx = nullptr;
  if (std::int32_t c = load_context(true, dir, &ctx)) return c;
  out->reset(new LinkContext);
  (*out)->ctx_ = ctx;
  (*out)->server_ = true;
  return 0;
}

namespace {

constexpr long kSendTogether = 256 * 1024;

SSL* new_ssl(void* ctx, int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx));
  if (!ssl) return nullptr;
  // Records are written into a buffer and sent together: a frame of many
  // records in a few sends, not one each.
  BIO* socket = BIO_new(socket_method());
  BIO* out = BIO_new(BIO_f_buffer());
  if (!socket || !out || BIO_set_write_buffer_size(out, kSendTogether) != 1 ||
      BIO_up_ref(socket) != 1) {
    BIO_free(socket);
    BIO_free(out);
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(socket, new SocketEnd{fd});
  BIO_push(out, socket);
  // The session holds a reference of the socket's layer for each side.
  SSL_set_bio(ssl, socket, out);
  return ssl;
}

}  // namespace

namespace {

// The handshake of ssl over fd, bounded by timeout_ms in all; the secured
// link, or kTsaErrLinkRefused (ssl is then freed).
std::int32_t finish_handshake(SSL* ssl, int fd, int timeout_ms, bool server,
                              std::unique_ptr<TsaLink>* out,
                              const std::function<TsaLink*(int)>& make) {
  std::mutex alone;  // nobody else has the session yet
  const bool ok =
      call_session(
          alone, fd,
          [ssl, server] { return after(ssl, server ? SSL_accept(ssl) : SSL_connect(ssl)); },
          Clock::now() + std::chrono::milliseconds(timeout_ms)) &&
      SSL_get_verify_result(ssl) == X509_V_OK;
  ERR_clear_error();
  if (!ok) {
    SSL_free(ssl);
    return kTsaErrLinkRefused;
  }
  wait_in_socket(ssl, true);
  out->reset(make(fd));
  return 0;
}

}  // namespace

TsaLink* LinkContext::secured(int fd, void* ssl) {
  auto* link = new TsaLink(fd);
  link->ssl_ = ssl;
  return link;
}

std::int32_t LinkContext::connect(int fd, const std::string& agent_name,
                                  std::unique_ptr<TsaLink>* out) const {
  if (server_ || !out) return kTsaErrBadArgument;
  SSL* ssl = new_ssl(ctx_, fd);
  if (!ssl) return kTsaErrLinkRefused;
  // The agent's certificate must name the agent asked for.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_WILDCARDS);
  if (SSL_set1_host(ssl, agent_name.c_str()) != 1) {
    SSL_free(ssl);
    return kTsaErrLinkRefused;
  }
  return finish_handshake(ssl, fd, 30000, false, out, [ssl](int f) { return secured(f, ssl); });
}

std::int32_t LinkContext::accept(int fd, int timeout_ms, std::unique_ptr<TsaLink>* out) const {
  if (!server_ || !out) return kTsaErrBadArgument;
  SSL* ssl = new_ssl(ctx_, fd);
  if (!ssl) return kTsaErrLinkRefused;
  return finish_handshake(ssl, fd, timeout_ms, true, out, [ssl](int f) { return secured(f, ssl); });
}

// --- Directories and enrolment ---

std::string link_dir() {
  std::string dir = qv::os::home_subdir("tls");
  return dir.empty() ? qv::os::home_dir() + "/tls" : dir;
}

bool client_link_configured(const std::string& dir) { return exists(file_in(dir, kCaCert)); }

bool agent_link_configured(const std::string& dir) { return exists(file_in(dir, kAgentCert)); }

bool is_loopback_address(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::int32_t make_link_authority(const std::string& dir) {
  init_library();
  if (!qv::os::make_dirs(dir, 0700) || chmod(dir.c_str(), 0700) != 0) return kTsaErrConfig;
  const std::string ca_cert = file_in(dir, kCaCert), ca_key = file_in(dir, kCaKey);
  Key key;
  Cert cert;
  if (exists(ca_cert) || exists(ca_key)) {
    key.reset(read_key(ca_key));
    cert.reset(read_cert(ca_cert));
    if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) return kTsaErrConfig;
  } else {
    key = new_key();
    if (!key) return kTsaErrConfig;
    cert = issue(Role::kAuthority,
                 "Quorvandel installation " + qv::net::computer_name() + " " + random_id(),
                 key.get(), nullptr, nullptr);
    // The key first: a certificate never stands without its key.
    if (!cert || !write_key(ca_key, key.get()) || !write_cert(ca_cert, cert.get()))
      return kTsaErrConfig;
  }
  const std::string client_cert = file_in(dir, kClientCert), client_key = file_in(dir, kClientKey);
  if (exists(client_cert) && exists(client_key)) return 0;
  Key ck = new_key();
  if (!ck) return kTsaErrConfig;
  Cert cc = issue(Role::kClient, "Quorvandel client " + qv::net::computer_name(), ck.get(),
                  cert.get(), key.get());
  if (!cc || !write_key(client_key, ck.get()) || !write_cert(client_cert, cc.get()))
    return kTsaErrConfig;
  return 0;
}

std::int32_t enrol_agent(const std::string& agent_name, const std::string& out_dir,
                         const std::string& ca_dir) {
  if (!valid_agent_name(agent_name) || out_dir.empty()) return kTsaErrBadArgument;
  if (std::int32_t c = make_link_authority(ca_dir)) return c;
  Key ca_key(read_key(file_in(ca_dir, kCaKey)));
  Cert ca_cert(read_cert(file_in(ca_dir, kCaCert)));
  if (!ca_key || !ca_cert) return kTsaErrConfig;
  if (!qv::os::make_dirs(out_dir, 0700) || chmod(out_dir.c_str(), 0700) != 0) return kTsaErrConfig;
  Key key = new_key();
  if (!key) return kTsaErrConfig;
  Cert cert = issue(Role::kAgent, agent_name, key.get(), ca_cert.get(), ca_key.get());
  if (!cert || !write_key(file_in(out_dir, kAgentKey), key.get()) ||
      !write_cert(file_in(out_dir, kAgentCert), cert.get()) ||
      !write_cert(file_in(out_dir, kCaCert), ca_cert.get()))
    return kTsaErrConfig;
  return 0;
}

std::string link_error_text() {
  std::string text;
  char buffer[256];
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

}  // namespace qv::sms
