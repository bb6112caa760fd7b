#include "platform/sms/tsa_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"
#include "platform/settings/ini_file.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_link.h"
#include "platform/sms/tsa_wire.h"

namespace qv::sms {

namespace {

std::atomic<bool> batched_requests{true};
std::atomic<bool> last_opened_known{true};
std::atomic<bool> closes_later_known{true};

void write_chain(WireWriter& w, SMNAMENODE* chain) {
  std::vector<std::string> names;
  for (SMNAMENODE* n = chain; n; n = n->next) names.emplace_back(n->name ? n->name : "");
  while (chain) {
    SMNAMENODE* next = chain->next;
    std::free(chain->name);
    std::free(chain);
    chain = next;
  }
  w.u16(static_cast<std::uint16_t>(names.size()));
  for (const std::string& s : names) w.text(s);
}

// The peer's address without its port ("" when it cannot be had).
std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

// A peer that has not finished its TLS handshake by then is dropped.
constexpr int kHandshakeMillis = 10000;
constexpr std::uint32_t kMaxHello = 512;
// A link reads ahead (FrameReader) once it has carried this many
// bytes in frames of at least kBulkFrame bytes.
constexpr std::size_t kBulkFrame = 32u << 10;
constexpr std::size_t kReadAheadAfter = 1u << 20;
// The most threads of a connection's agent (FileTsa::set_workers).
constexpr unsigned kConnectionFileWorkers = 2;

struct Peer {
  LoginThrottle* throttle = nullptr;
  std::string address;
  // The set the connection's last open made while it is open, or 0.
  std::uint32_t last_opened = 0;
  // A data-set handle of a request (kLastOpenedHandle: the last opened).
  std::uint32_t set(std::uint32_t h) const { return h == kLastOpenedHandle ? last_opened : h; }
  // The closes sent later (kLinkClosesLater) not yet answered, oldest
  // first: given to the agent's CloseDataSetLater under ticket, or with
  // their code known at once (ticket 0).
  struct Later {
    std::uint64_t ticket = 0;
    std::int32_t code = 0;  // with a ticket: the write's failure, told first
    bool done = false;
  };
  std::deque<Later> later;
  std::uint64_t next_ticket = 1;
  // The close of the set (its handle) whose answer is taken later; code:
  // a failure already known, told instead of the close's.
  void close_later(FileTsa& tsa, std::uint32_t handle, std::int32_t code) {
    Later& l = later.emplace_back();
    l.ticket = next_ticket++;
    l.code = code;
    tsa.CloseDataSetLater(&handle, l.ticket);
  }
  void answer_later(std::int32_t code) { later.push_back({0, code, true}); }
  // kTakeClosed: the codes of the oldest closes sent later that are done.
  void take_closed(FileTsa& tsa, bool wait, WireWriter& out) {
    std::vector<ClosedSet> answers;
    tsa.TakeClosed(wait, &answers);
    // The agent answers in the order of the closes, which is theirs.
    auto at = later.begin();
    for (const ClosedSet& a : answers) {
      while (at != later.end() && (at->done || at->ticket != a.ticket)) ++at;
      if (at == later.end()) break;
      if (at->code == 0) at->code = a.code;
      at->done = true;
    }
    std::uint32_t n = 0;
    while (n < later.size() && later[n].done) ++n;
    out.u32(n);
    for (std::uint32_t i = 0; i < n; ++i) out.u32(static_cast<std::uint32_t>(later[i].code));
    later.erase(later.begin(), later.begin() + n);
  }
};

// The open with its bytes of kOpenWrite, kOpenWriteClose and
// kOpenWriteCloseLater: the open's code, *h and *written the handle and
// the write's code; false when the request was malformed.
bool open_write(FileTsa& tsa, WireReader& r, std::int32_t* code, std::uint32_t* h,
                std::int32_t* written) {
  std::uint32_t parent = r.u32();
  std::vector<std::uint8_t> names;
  r.names(&names);
  std::uint32_t mode = r.u32();
  std::uint32_t n = 0;
  const std::uint8_t* data = r.block_in_place(&n);
  if (!r.done()) return false;
  *h = 0;
  *code = tsa.OpenDataSetForRestore(parent, names.empty() ? nullptr : names.data(), mode, h);
  *written = *code != 0 || n == 0 ? 0 : tsa.WriteDataSet(*h, n, data);
  return true;
}

// Runs one request; false when the request was malformed. A close sent
// later (*in_turn false) is answered through kTakeClosed.
bool dispatch(FileTsa& tsa, Peer& peer, TsaOp op, WireReader& r, std::int32_t* code,
              WireWriter& out, bool* in_turn) {
  std::int32_t c = kTsaErrProtocol;
  switch (op) {
    case TsaOp::kBuildResourceList:
      c = tsa.BuildResourceList();
      break;
    case TsaOp::kCloseDataSet: {
      std::uint32_t h = peer.set(r.u32());
      if (!r.done()) return false;
      if (h == peer.last_opened) peer.last_opened = 0;
      c = tsa.CloseDataSet(&h);
      break;
    }
    case TsaOp::kConnectToTargetService: {
      std::string ts = r.text(), user = r.text(), secret = r.text();
      if (!r.done()) return false;
      std::vector<std::uint8_t> pw(secret.size() + 3, 0);
      qv::put_le16(pw.data(), static_cast<std::uint16_t>(secret.size()));
      std::memcpy(pw.data() + 2, secret.data(), secret.size());
      // Repeated failures of this user from this address wait first.
      if (peer.throttle) {
        const auto pause = peer.throttle->wait(peer.address, user, LoginThrottle::Clock::now());
        if (pause > LoginThrottle::Clock::duration::zero()) std::this_thread::sleep_for(pause);
      }
      c = tsa.ConnectToTargetService(ts.c_str(), user.c_str(), pw.data());
      if (peer.throttle && c == kTsaErrLoginFailed) {
        peer.throttle->failed(peer.address, user, LoginThrottle::Clock::now());
      } else if (peer.throttle && c == 0) {
        peer.throttle->succeeded(peer.address, user);
      }
      std::fill(pw.begin(), pw.end(), 0);
      std::fill(secret.begin(), secret.end(), '\0');
      break;
    }
    case TsaOp::kGetErrorText: {
      std::int32_t code_asked = static_cast<std::int32_t>(r.u32());
      if (!r.done()) return false;
      char text[256];
      c = tsa.GetErrorText(code_asked, text);
      if (c == 0) out.text(text);
      break;
    }
    case TsaOp::kDeleteDataSet: {
      std::uint32_t s = r.u32();
      if (!r.done()) return false;
      c = tsa.DeleteDataSet(s);
      break;
    }
    case TsaOp::kListTSResources: {
      if (!r.done()) return false;
      SMNAMENODE* chain = nullptr;
      c = tsa.ListTSResources(&chain);
      if (c == 0) write_chain(out, chain);
      break;
    }
    case TsaOp::kListTargetServices: {
      std::string pattern = r.text();
      if (!r.done()) return false;
      SMNAMENODE* chain = nullptr;
      c = tsa.ListTargetServices(pattern.c_str(), &chain);
      if (c == 0) write_chain(out, chain);
      break;
    }
    case TsaOp::kGetNameSpaceTypeInfo: {
      std::uint32_t ns = r.u32();
      if (!r.done()) return false;
      std::uint16_t rev = 0;
      SMSTRING *a = nullptr, *b = nullptr;
      c = tsa.GetNameSpaceTypeInfo(ns, &rev, &a, &b);
      if (c == 0) {
        out.u16(rev);
        out.text(reinterpret_cast<const char*>(a + 2));
        out.text(reinterpret_cast<const char*>(b + 2));
      }
      std::free(a);
      std::free(b);
      break;
    }
    case TsaOp::kOpenDataSetForRestore: {
      std::uint32_t parent = r.u32();
      std::vector<std::uint8_t> names;
      r.names(&names);
      std::uint32_t mode = r.u32();
      if (!r.done()) return false;
      std::uint32_t h = 0;
      c = tsa.OpenDataSetForRestore(parent, names.empty() ? nullptr : names.data(), mode, &h);
      peer.last_opened = c == 0 ? h : 0;
      if (c == 0) out.u32(h);
      break;
    }
    case TsaOp::kReleaseTargetService:
      c = tsa.ReleaseTargetService();
      break;
    case TsaOp::kReturnToParent: {
      std::uint32_t s = r.u32();
      if (!r.done()) return false;
      c = tsa.ReturnToParent(&s);
      break;
    }
    case TsaOp::kScanDataSetBegin:
    case TsaOp::kScanNextDataSet: {
      std::uint32_t seq = 0;
      std::vector<std::uint8_t> start;
      if (op == TsaOp::kScanDataSetBegin) {
        r.names(&start);
      } else {
        seq = r.u32();
      }
      if (!r.done()) return false;
      std::uint8_t* info = nullptr;
      SMNAMELIST* names = nullptr;
      if (op == TsaOp::kScanDataSetBegin) {
        c = tsa.ScanDataSetBegin(start.empty() ? nullptr : start.data(), nullptr, nullptr, &seq,
                                 &info, &names);
      } else {
        c = tsa.ScanNextDataSet(&seq, &info, &names);
      }
      if (c == 0) {
        out.u32(seq);
        out.block(info, kScanInfoSize);
        out.names(names);
      }
      break;
    }
    case TsaOp::kScanDataSetEnd: {
      std::uint32_t s = r.u32();
      if (!r.done()) return false;
      c = tsa.ScanDataSetEnd(&s, nullptr, nullptr);
      break;
    }
    case TsaOp::kScanSupportedNameSpaces: {
      std::uint32_t seq = r.u32();
      std::string res = r.text();
      if (!r.done()) return false;
      std::uint32_t type = 0;
      char name[48] = {};
      c = tsa.ScanSupportedNameSpaces(&seq, res.c_str(), &type, name);
      if (c == 0) out.u32(seq).u32(type).text(name);
      break;
    }
    case TsaOp::kPrepareRestore: {
      std::uint32_t a = r.u32(), b = r.u32(), d = r.u32();
      if (!r.done()) return false;
      c = tsa.PrepareRestore(a, b, d);
      break;
    }
    case TsaOp::kGetTargetResourceInfo: {
      std::string res = r.text();
      if (!r.done()) return false;
      std::uint16_t bs = 0;
      std::uint32_t v[8] = {};
      c = tsa.GetTargetResourceInfo(res.c_str(), &bs, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                    &v[6], &v[7]);
      if (c == 0) {
        out.u16(bs);
        for (std::uint32_t x : v) out.u32(x);
      }
      break;
    }
    case TsaOp::kGetTargetServiceType: {
      std::string ts = r.text();
      if (!r.done()) return false;
      char type[64] = {}, version[64] = {};
      c = tsa.GetTargetServiceType(ts.c_str(), type, version);
      if (c == 0) out.text(type).text(version);
      break;
    }
    case TsaOp::kGetUnsupportedOptions: {
      if (!r.done()) return false;
      std::uint32_t a = 0, b = 0;
      c = tsa.GetUnsupportedOptions(&a, &b);
      if (c == 0) out.u32(a).u32(b);
      break;
    }
    case TsaOp::kWriteDataSet: {
      std::uint32_t h = peer.set(r.u32());
      std::uint32_t n = 0;
      const std::uint8_t* data = r.block_in_place(&n);
      if (!r.done()) return false;
      c = tsa.WriteDataSet(h, n, data);
      break;
    }
    case TsaOp::kOpenWrite:
    case TsaOp::kOpenWriteClose: {
      if (!batched_requests.load()) return false;
      std::uint32_t h = 0;
      std::int32_t w = 0;
      if (!open_write(tsa, r, &c, &h, &w)) return false;
      peer.last_opened = c == 0 && op == TsaOp::kOpenWrite ? h : 0;
      if (c != 0) break;
      if (op == TsaOp::kOpenWrite) {
        out.u32(h).u32(static_cast<std::uint32_t>(w));
        break;
      }
      const std::int32_t closed = tsa.CloseDataSet(&h);
      out.u32(static_cast<std::uint32_t>(w)).u32(static_cast<std::uint32_t>(closed));
      break;
    }
    case TsaOp::kOpenWriteCloseLater:
    case TsaOp::kCloseDataSetLater: {
      if (!batched_requests.load() || !closes_later_known.load()) return false;
      // Answered through kTakeClosed, a malformed request too.
      *in_turn = false;
      if (op == TsaOp::kCloseDataSetLater) {
        std::uint32_t h = peer.set(r.u32());
        if (!r.done()) {
          peer.answer_later(kTsaErrProtocol);
          return true;
        }
        if (h == peer.last_opened) peer.last_opened = 0;
        peer.close_later(tsa, h, 0);
        return true;
      }
      std::uint32_t h = 0;
      std::int32_t w = 0;
      if (!open_write(tsa, r, &c, &h, &w)) {
        peer.answer_later(kTsaErrProtocol);
        return true;
      }
      peer.last_opened = 0;
      if (c != 0) {
        peer.answer_later(c);
      } else {
        // Closed whatever the write's code was; that code is the answer.
        peer.close_later(tsa, h, w);
      }
      return true;
    }
    case TsaOp::kTakeClosed: {
      if (!closes_later_known.load()) return false;
      const std::uint16_t wait = r.u16();
      if (!r.done() || wait > 1) return false;
      peer.take_closed(tsa, wait == 1, out);
      c = 0;
      break;
    }
    default:
      return false;
  }
  *code = c;
  return true;
}

// Receives the frames of a link on a thread of its own, ahead of
// their requests, so that the connection's thread runs the agent while the
// next bytes come in. Frames of at most kAheadBytes (their buffers' room)
// wait, at least one. The
// connection's thread sends what waits to be written before it waits for
// a frame, as a link's own read does.
class FrameReader {
 public:
  explicit FrameReader(TsaLink& link) : link_(link) {
    link_.read_without_flush();
    thread_ = std::thread([this] { run(); });
  }
  ~FrameReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    // A receive still waiting for the peer ends here.
    if (!ended_) qv::net::socket_ops().shutdown(link_.fd(), SHUT_RD);
    thread_.join();
  }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame into *frame (its buffer goes back for reuse); 0 or the
  // code of the receive that failed.
  std::int32_t next(std::vector<std::uint8_t>* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (frames_.empty() && !failed_) {
      lock.unlock();
      if (!link_.flush()) return kTsaErrUnreachable;
      lock.lock();
      arrived_.wait(lock, [this] { return !frames_.empty() || failed_; });
    }
    if (frames_.empty()) return failed_;
    if (frame->capacity() > 0 && spare_.size() < 2) spare_.push_back(std::move(*frame));
    *frame = std::move(frames_.front());
    frames_.pop_front();
    ahead_ -= frame->capacity();
    lock.unlock();
    room_.notify_one();
    return 0;
  }

 private:
  static constexpr std::size_t kAheadBytes = 2u << 20;
  void run() {
    for (;;) {
      std::vector<std::uint8_t> frame;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
          frame = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      const std::int32_t c = recv_frame(link_, &frame);
      std::unique_lock<std::mutex> lock(mutex_);
      if (c != 0) {
        failed_ = c;
        ended_ = true;
        arrived_.notify_one();
        return;
      }
      ahead_ += frame.capacity();
      frames_.push_back(std::move(frame));
      arrived_.notify_one();
      room_.wait(lock, [this] { return ahead_ < kAheadBytes || stopping_; });
      if (stopping_) return;
    }
  }
  TsaLink& link_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_, room_;
  std::deque<std::vector<std::uint8_t>> frames_;  // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t ahead_ = 0;
  std::int32_t failed_ = 0;
  bool stopping_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace

void serve_tsa_connection(const TsaConfig& config, int fd, LoginThrottle* throttle,
                          const LinkContext* link_context) {
  // Each answer is sent as it is made: a client waits for it before its
  // next request, so the answer must not wait for more bytes to join it.
  int one = 1;
  qv::net::socket_ops().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Where the link is encrypted, a peer that does not complete the
  // handshake with a certificate of this installation is dropped before
  // any of its bytes is taken as a request.
  std::unique_ptr<TsaLink> link;
  if (link_context) {
    if (link_context->accept(fd, kHandshakeMillis, &link) != 0) return;
  } else {
    link = std::make_unique<TsaLink>(fd);
  }
  Peer peer;
  peer.throttle = throttle;
  if (throttle) peer.address = peer_address(fd);
  std::vector<std::uint8_t> req;
  // The hello names the agent the client wants. It is small: anything
  // longer (a TLS client's hello read as a clear frame, say) ends the
  // connection at once instead of waiting for bytes that never come.
  if (recv_frame(*link, &req, kMaxHello) != 0) return;
  {
    WireReader r(req.data(), req.size());
    bool hello = static_cast<TsaOp>(r.u16()) == TsaOp::kHello;
    std::string name = r.text();
    WireWriter reply;
    bool ok = hello && r.done() && strcasecmp(name.c_str(), config.tsa_name.c_str()) == 0;
    reply.u32(static_cast<std::uint32_t>(ok ? 0 : kTsaErrUnreachable));
    if (ok) {
      const std::uint32_t features = (last_opened_known.load() ? kLinkLastOpened : 0) |
                                     (closes_later_known.load() ? kLinkClosesLater : 0);
      if (features) reply.u32(features);
    }
    if (send_frame(*link, reply.bytes()) != 0 || !ok) return;
  }
  FileTsa tsa(config);
  // Closes sent later are finished on the agent's threads: two at most.
  // Here the connection's own thread hands the files over and a client
  // shares the processors: a third made a deep tree slower and cost a
  // third more processor time.
  tsa.set_workers(std::min(tsa_file_workers(), kConnectionFileWorkers));
  // Once a link carries bulk data, its frames come in on a thread of
  // their own: small requests that come one at a time gain nothing from it
  // but the hand-over's cost.
  std::unique_ptr<FrameReader> reader;
  std::size_t bulk = 0;
  while ((reader ? reader->next(&req) : recv_frame(*link, &req)) == 0) {
    if (!reader && req.size() >= kBulkFrame) bulk += req.size();
    if (!reader && bulk >= kReadAheadAfter) reader = std::make_unique<FrameReader>(*link);
    WireReader r(req.data(), req.size());
    TsaOp op = static_cast<TsaOp>(r.u16());
    WireWriter results;
    std::int32_t code = kTsaErrProtocol;
    bool in_turn = true;
    if (!r.ok() || !dispatch(tsa, peer, op, r, &code, results, &in_turn)) code = kTsaErrProtocol;
    // A client that takes no answers of its closes sent later is dropped.
    if (peer.later.size() > kMaxClosesUnanswered) break;
    if (!in_turn) continue;
    WireWriter reply;
    reply.u32(static_cast<std::uint32_t>(code));
    std::vector<std::uint8_t> body = reply.bytes();
    if (code == 0) body.insert(body.end(), results.bytes().begin(), results.bytes().end());
    // Answers to requests that came together go together: the link sends
    // them before it waits for the next request.
    if (send_frame_later(*link, body) != 0) return;
    if (op == TsaOp::kConnectToTargetService) std::fill(req.begin(), req.end(), 0);  // a secret
  }
  reader.reset();
  link->flush();
  link->close_notify();
}

bool set_tsa_batched_requests(bool known) { return batched_requests.exchange(known); }

bool set_tsa_last_opened_handle(bool known) { return last_opened_known.exchange(known); }

bool set_tsa_closes_later(bool known) { return closes_later_known.exchange(known); }

TsaDaemon::~TsaDaemon() { stop(); }

std::int32_t TsaDaemon::start() {
  problem_.clear();
  if (std::int32_t c = load_tsa_config(&config_)) return c;
  auto ini = qv::settings::IniFile::load(tsa_config_path());
  const std::string listen_at =
      ini ? ini->get("daemon", "listen").value_or("127.0.0.1") : "127.0.0.1";
  std::vector<std::string> addresses;
  if (!parse_listen_addresses(listen_at, &addresses)) {
    problem_ = "the listen addresses are not IPv4 addresses: " + listen_at;
    return kTsaErrConfig;
  }
  const std::string port_text = ini ? ini->get("daemon", "port").value_or("0") : "0";
  char* end = nullptr;
  const unsigned long want_port = std::strtoul(port_text.c_str(), &end, 10);
  if (*end || want_port > 65535) {
    problem_ = "the port is not a number from 0 to 65535: " + port_text;
    return kTsaErrConfig;
  }
  // Once the agent is enrolled, every connection is encrypted; before, it
  // may be reached in the clear from this machine only.
  if (agent_link_configured()) {
    std::unique_ptr<LinkContext> context;
    if (LinkContext::agent(link_dir(), &context) != 0) {
      problem_ = "the agent's certificate, key or authority in " + link_dir() +
                 " is missing or unusable (the key must be the owner's alone)";
      return kTsaErrConfig;
    }
    link_ = std::move(context);
  } else {
    link_.reset();
    for (const std::string& a : addresses) {
      if (!is_loopback_address(a)) {
        problem_ = "listening on " + a +
                   " needs the encrypted link: enrol the agent first (qv-tsa --enrol)";
        return kTsaErrConfig;
      }
    }
  }
  auto& ops = qv::net::socket_ops();
  std::uint16_t port = static_cast<std::uint16_t>(want_port);
  for (const std::string& a : addresses) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, a.c_str(), &addr.sin_addr);
    int fd = ops.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      close_listeners();
      return kTsaErrIo;
    }
    int one = 1;
    ops.setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    // Every address listens on the port the first one got.
    if (ops.bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ops.listen(fd, 16) != 0 ||
        ops.getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      problem_ =
          "cannot listen on " + a + " port " + std::to_string(port) + ": " + std::strerror(errno);
      ops.close(fd);
      close_listeners();
      return kTsaErrIo;
    }
    port = ntohs(addr.sin_port);
    listen_fds_.push_back(fd);
  }
  port_ = port;
  PortRegistry* reg = nullptr;
  if (SMTargetGlobal()->GetPortRegistry(&reg) != 0 ||
      reg->Publish(tsa_channel(config_.tsa_name).c_str(), port_) != 0) {
    problem_ = "the port cannot be published";
    close_listeners();
    return kTsaErrConfig;
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return 0;
}

void TsaDaemon::close_listeners() {
  for (int fd : listen_fds_) qv::net::socket_ops().close(fd);
  listen_fds_.clear();
}

void TsaDaemon::accept_loop() {
  auto& ops = qv::net::socket_ops();
  std::vector<pollfd> polls;
  for (int fd : listen_fds_) polls.push_back({fd, POLLIN, 0});
  while (!stopping_) {
    for (pollfd& p : polls) p.revents = 0;
    const int n = ::poll(polls.data(), polls.size(), 200);
    if (n < 0 && errno != EINTR) break;
    for (const pollfd& p : polls) {
      if (!(p.revents & POLLIN)) continue;
      int fd = ops.accept(p.fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      reap_locked();
      if (clients_.size() >= static_cast<std::size_t>(kMaxClients) || stopping_) {
        ops.close(fd);
        continue;
      }
      Client& c = clients_.emplace_back();
      c.fd = fd;
      c.thread = std::thread([this, &c] {
        // Whatever one connection meets (memory running out, say) ends that
        // connection, never the daemon and the others.
        try {
          serve_tsa_connection(config_, c.fd, &throttle_, link_.get());
        } catch (...) {
        }
        // The peer learns at once that the agent is done with it; the
        // descriptor is closed when the thread is reaped.
        shutdown(c.fd, SHUT_RDWR);
        std::lock_guard<std::mutex> l(mutex_);
        c.done = true;
      });
    }
  }
}

void TsaDaemon::reap_locked() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    qv::net::socket_ops().close(it->fd);
    it = clients_.erase(it);
  }
}

void TsaDaemon::stop() {
  if (listen_fds_.empty()) return;
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Client& c : clients_) shutdown(c.fd, SHUT_RDWR);
  }
  for (Client& c : clients_) c.thread.join();
  for (Client& c : clients_) qv::net::socket_ops().close(c.fd);
  clients_.clear();
  PortRegistry* reg = nullptr;
  if (SMTargetGlobal()->GetPortRegistry(&reg) == 0)
    (void)reg->Unpublish(tsa_channel(config_.tsa_name).c_str());
  close_listeners();
}

bool parse_listen_addresses(const std::string& text, std::vector<std::string>* out) {
  out->clear();
  std::string item;
  const auto take = [&]() {
    if (item.empty()) return true;
    in_addr a{};
    if (inet_pton(AF_INET, item.c_str(), &a) != 1) return false;
    out->push_back(item);
    item.clear();
    return true;
  };
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!take()) return false;
    } else {
      item += c;
    }
  }
  return take() && !out->empty();
}

}  // namespace qv::sms
