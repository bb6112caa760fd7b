/*
 * Client side of the storage-management interface: turns calls into request frames on a TCP link
 * to an agent and the replies back into the caller's buffers. An opened data set first waits here
 * with its bytes, so that open, write and close can go in one request; larger files and closes
 * answered later are sent ahead. Replies come in the order of the requests, so a request sent
 * ahead that has a reply of its own leaves an entry in in_flight_, and those entries are read
 * before a reply that a call waits for. RemoteTsaProvider finds agents by name and connects them.
 */
#include "platform/sms/remote_tsa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"
#include "platform/net/socket_ops.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_link.h"
#include "platform/sms/tsa_wire.h"

namespace qv::sms {

namespace {

// The code of the next reply on the link; its results after the code.
std::int32_t receive_reply(TsaLink* link, std::vector<std::uint8_t>* results) {
  if (!link) return kTsaErrUnreachable;
  std::vector<std::uint8_t> reply;
  if (std::int32_t c = recv_frame(*link, &reply)) return c;
  if (reply.size() < 4) return kTsaErrProtocol;
  std::int32_t code = static_cast<std::int32_t>(qv::get_le32(reply.data()));
  if (results) results->assign(reply.begin() + 4, reply.end());
  return code;
}

// What an open with its bytes and the close (kOpenWriteClose) answers, from
// the reply's code and results: the open's failure, else the write's, else
// the close's.
std::int32_t open_write_close_answer(std::int32_t code, const std::vector<std::uint8_t>& res) {
  // The reply's own code is the open's. With 0 there, a write code and a close code follow as
  // 32-bit values: (w, x) gives w when w is not 0, and (0, x) gives x.
  if (code != 0) return code;
  WireReader r(res.data(), res.size());
  std::int32_t written = static_cast<std::int32_t>(r.u32());
  std::int32_t closed = static_cast<std::int32_t>(r.u32());
  if (!r.done()) return kTsaErrProtocol;
  return written ? written : closed;
}

WireWriter request(TsaOp op) {
  WireWriter w;
  w.u16(static_cast<std::uint16_t>(op));
  return w;
}

std::int32_t read_chain(const std::vector<std::uint8_t>& b, SMNAMENODE** out) {
  WireReader r(b.data(), b.size());
  std::uint16_t n = r.u16();
  std::vector<std::string> names;
  for (std::uint16_t i = 0; i < n && r.ok(); ++i) names.push_back(r.text());
  if (!r.done()) return kTsaErrProtocol;
  // Each node goes in front of *out, so the names are taken last to first: for a, b the node b is
  // made first and a is put before it. Callers set *out to null beforehand, as it becomes the end
  // of the chain.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    SMNAMENODE* node = new_name_node(it->c_str(), *out);
    if (!node) return kTsaErrIo;
    *out = node;
  }
  return 0;
}

void copy_text(char* dest, std::size_t size, const std::string& s) {
  std::snprintf(dest, size, "%s", s.c_str());
}

SMSTRING* string_buffer(const std::string& text) {
  // The size word tells the room, not the text's length: for a text of one byte n is 17, 20 zeroed
  // bytes are allocated, the word is 15 and the text starts at offset 2. The zeros behind the text
  // end it.
  std::size_t n = text.size() + 16;
  auto* b = static_cast<SMSTRING*>(std::calloc(1, n + 3));
  if (!b) return nullptr;
  qv::put_le16(b, static_cast<std::uint16_t>(n - 2));
  std::memcpy(b + 2, text.data(), text.size());
  return b;
}

// True when a field of the bytes held with an open marks a directory, or
// when they do not parse (the agent then says what is wrong): such a set
// goes to the agent at once.
bool held_marks_directory(const std::vector<std::uint8_t>& b) {
  // The scan starts at the first byte each time, since the caller passes everything held so far; a
  // field cut off by the end of one write is judged once a later write completes it. Running out
  // of fields means that no mark has been seen yet, not that the set is a file.
  std::size_t pos = 0;
  while (pos < b.size()) {
    SMDF_FIELD f;
    std::int32_t c = SMDF_ParseField(b.data() + pos, b.size() - pos, &f);
    if (c == SMDF_ERR_INCOMPLETE) return false;
    if (c != 0) return true;
    // A field whose value is not all here yet: data, or a field whose
    // value the next bytes complete.
    if (f.missing > 0) return false;
    if (fs_field_marks_directory(f.id, f.value, f.size)) return true;
    pos += static_cast<std::size_t>(f.total);
  }
  return false;
}

// The most data sets one client keeps (the agent holds at most 512 open).
constexpr std::size_t kMaxClientSets = 1024;

}  // namespace

RemoteTsa::RemoteTsa(const RemoteAgent& agent, std::int32_t* code) {
  auto& ops = qv::net::socket_ops();
  in_addr a{};
  if (inet_pton(AF_INET, agent.host.c_str(), &a) != 1 && !qv::net::resolve_host(agent.host, &a)) {
    *code = kTsaErrUnreachable;
    return;
  }
  // Where this installation has the encrypted link, every agent is reached
  // through it; without it, only an agent on this machine's loopback is
  // spoken to, in the clear, and no byte goes anywhere else.
  const bool encrypted = client_link_configured();
  std::shared_ptr<const LinkContext> context;
  if (encrypted) {
    if ((*code = client_link_context(&context)) != 0) return;
  } else if ((ntohl(a.s_addr) >> 24) != 127) {
    *code = kTsaErrLinkRefused;
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(agent.port);
  addr.sin_addr = a;
  fd_ = ops.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ops.connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) ops.close(fd_);
    fd_ = -1;
    *code = kTsaErrUnreachable;
    return;
  }
  int one = 1;
  ops.setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (encrypted) {
    *code = context->connect(fd_, agent.name, &link_);
  } else {
    link_ = std::make_unique<TsaLink>(fd_);
    *code = 0;
  }
  if (*code == 0) {
    WireWriter hello = request(TsaOp::kHello);
    hello.text(agent.name);
    ++requests_;
    std::vector<std::uint8_t> told;
    *code = round_trip(hello, &told);
    // What the agent knows beyond the first requests (none: an older one).
    if (told.size() >= 4) link_features_ = qv::get_le32(told.data());
  }
  if (*code != 0) {
    // The link goes before the socket under it, and fd_ = -1 keeps the destructor from closing the
    // descriptor a second time.
    link_.reset();
    ops.close(fd_);
    fd_ = -1;
  }
}

std::int32_t client_link_context(std::shared_ptr<const LinkContext>* out) {
  // Loaded once per credentials directory (tests give each case its own)
  // and again when its files were made anew since.
  static std::mutex mutex;
  static std::string loaded_key;
  static std::shared_ptr<const LinkContext> loaded;
  const std::string dir = link_dir();
  // The key is the directory plus inode and modification time of each file, so a file replaced or
  // rewritten changes it. An absent file adds nothing, and its later appearance changes the key as
  // well.
  std::string key = dir;
  for (const char* file : {"/ca.crt", "/client.crt", "/client.key"}) {
    struct stat st {};
    if (stat((dir + file).c_str(), &st) == 0) {
      key += "|" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded || loaded_key != key) {
    std::unique_ptr<LinkContext> context;
    if (std::int32_t c = LinkContext::client(dir, &context)) return c;
    loaded = std::move(context);
    loaded_key = key;
  }
  *out = loaded;
  return 0;
}

RemoteTsa::~RemoteTsa() {
  // Closes sent later go to the agent all the same.
  if (link_) link_->flush();
  if (link_) link_->close_notify();
  link_.reset();
  if (fd_ >= 0) qv::net::socket_ops().close(fd_);
  std::free(info_);
  std::free(names_);
}

std::int32_t RemoteTsa::BuildResourceList() {
  return exchange(request(TsaOp::kBuildResourceList), nullptr);
}

// Unlike round_trip(), this first sends the open that still waits for bytes. send_waiting() clears
// waiting_ before it sends, so the exchange() calls it leads to do not start over with the same
// set.
std::int32_t RemoteTsa::exchange(const WireWriter& request, std::vector<std::uint8_t>* results) {
  // The agent sees every request in the order the caller made them; what
  // it answers to the waiting open goes to that set's next call.
  if (waiting_) send_waiting(true);
  ++requests_;
  return round_trip(request, results);
}

std::int32_t RemoteTsa::round_trip(const WireWriter& request, std::vector<std::uint8_t>* results) {
  // The closes the agent has done since come back with this answer, as
  // they would in their turn.
  if (taken_ > 0) take_closed(false);
  // The agent answers in order: first the requests in flight.
  const std::int32_t sent = link_ ? send_frame(*link_, request.bytes()) : kTsaErrUnreachable;
  // Done even after a failed send: each entry in flight needs its answer, and a reply read before
  // them would be one of theirs. If the link is lost meanwhile, receive_reply() answers
  // kTsaErrUnreachable.
  take_answers_in_flight();
  if (sent) return sent;
  return receive_reply(link_.get(), results);
}

void RemoteTsa::take_answers_in_flight() {
  while (!in_flight_.empty()) take_close_answer();
}

// Reads one reply and gives it to the oldest entry in flight, whatever that was: a write, an open
// with bytes, a request for closes done, or a close. Order alone ties reply to request. The entry
// is removed before the read, so draining the queue ends even with the connection gone.
void RemoteTsa::take_close_answer() {
  const InFlight sent = in_flight_.front();
  in_flight_.pop_front();
  std::vector<std::uint8_t> res;
  std::int32_t c = receive_reply(link_.get(), &res);
  // The connection is gone: so is every answer still to come.
  if (c == kTsaErrUnreachable && link_) lost();
  if (sent.write_of) {
    // Told at the set's next write or its close.
    auto it = sets_.find(sent.write_of);
    if (c != 0 && it != sets_.end() && !it->second.failed) {
      it->second.failed = c;
      it->second.failure_told = false;
    } else if (c != 0 && it == sets_.end()) {
      // The set's close is on its way: the failure is its answer.
      fail_close_of(sent.write_of, c);
    }
    return;
  }
  if (sent.open_of) {
    take_open_answer(sent, c, res);
    return;
  }
  if (sent.take) {
    take_closed_answer(c, res);
    return;
  }
  // A close answered in its turn: the oldest of them.
  for (Later& l : later_) {
    // Closes in turn are answered in the order they were sent, so the first one still in this
    // state is the one meant. Entries in kTaken wait for a kTakeClosed answer instead.
    if (l.state != Later::State::kInTurn) continue;
    // A plain close: its code, after a write's failure.
    l.answer(sent.plain_close || c == kTsaErrUnreachable ? c : open_write_close_answer(c, res));
    break;
  }
}

void RemoteTsa::take_open_answer(const InFlight& sent, std::int32_t c,
                                 const std::vector<std::uint8_t>& res) {
  std::uint32_t agent = 0;
  if (c == 0) {
    WireReader r(res.data(), res.size());
    agent = r.u32();
    // The reply holds the agent's handle and then the write's code. If the open worked but the
    // write failed, both are kept: the set has its handle, so that its close still reaches the
    // agent, and the write's code becomes its failure.
    const auto written = static_cast<std::int32_t>(r.u32());
    if (!r.done()) {
      agent = 0;
      c = kTsaErrProtocol;
    } else {
      c = written;
    }
  }
  if (last_opened_ == sent.open_of) last_opened_ = 0;
  auto it = sets_.find(sent.open_of);
  if (it == sets_.end()) {
    // The set's close is on its way: the open's failure is its answer
    // (before any of its writes', refused for want of the set).
    if (c != 0) fail_close_of(sent.open_of, c);
    return;
  }
  Set& set = it->second;
  set.open_in_flight = false;
  set.agent = agent;
  if (c != 0 && !set.failed) {
    set.failed = c;
    set.failure_told = false;
  }
}

// kLastOpenedHandle names whichever set the agent opened last, so it must be out of use before
// another open is sent. Answers are read, oldest first, only until take_open_answer() has stored
// the real handle; those behind it stay in flight.
void RemoteTsa::resolve_last_opened() {
  while (last_opened_ != 0 && !in_flight_.empty()) take_close_answer();
  last_opened_ = 0;
}

bool RemoteTsa::open_can_go_later(const Set& set, const std::uint8_t* first, std::size_t n) const {
  // batched_known_ matters because an agent without the batched requests has to be noticed by a
  // reply that the client waits for, before anything is sent ahead.
  if (!(link_features_ & kLinkLastOpened) || !batching_ || !batched_known_ || !link_) return false;
  std::vector<std::uint8_t> head = set.held;
  // At most kHeldWithOpen of the new bytes are copied for this look, however large the write is.
  // Bytes that do not parse count as a directory, so they go with a request whose answer is
  // awaited.
  head.insert(head.end(), first, first + std::min(n, kHeldWithOpen));
  return !held_marks_directory(head);
}

std::int32_t RemoteTsa::send_waiting_later() {
  resolve_last_opened();
  const std::uint32_t mine = waiting_;
  waiting_ = 0;
  Set& set = sets_.at(mine);
  WireWriter w = request(TsaOp::kOpenWrite);
  w.u32(set.parent)
      .names(set.names.empty() ? nullptr : set.names.data())
      .u32(set.mode)
      .block(set.held.data(), set.held.size());
  std::vector<std::uint8_t>().swap(set.held);
  ++requests_;
  if (std::int32_t c = send_frame_later(*link_, w.bytes())) {
    lost();
    set.failed = c;
    set.failure_told = true;
    return c;
  }
  InFlight sent;
  sent.open_of = mine;
  in_flight_.push_back(sent);
  // Until the open's answer brings the real handle, writes and the close address the set by this
  // one.
  set.agent = kLastOpenedHandle;
  set.open_in_flight = true;
  last_opened_ = mine;
  while (in_flight_.size() > kClosesInFlight) take_close_answer();
  return 0;
}

// Sends the close without waiting for its answer where it can. A set whose open still waits goes
// as one request with its bytes, an opened one as a plain close. With kLinkClosesLater no reply to
// the close itself is expected and its code comes with a later kTakeClosed; otherwise the reply is
// read in its turn. The ticket comes back through TakeClosed().
void RemoteTsa::CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) {
  auto it = handle ? sets_.find(*handle) : sets_.end();
  const bool waits = it != sets_.end() && waiting_ == it->first;
  // A set the agent has opened (a directory, a larger file) is closed the
  // same way, unless its open failed.
  const bool opened = it != sets_.end() && !waits && it->second.agent != 0;
  Later& later = later_.emplace_back();
  later.ticket = ticket;
  // An unknown handle, a failed open or an agent not yet known to take batched requests is left to
  // CloseDataSet(), which waits. That call can set batched_known_, after which further closes are
  // sent ahead.
  if ((!waits && !opened) || !batching_ || !batched_known_ || !link_) {
    // Closed now; its answer is handed on after those of the closes before.
    later.answer(CloseDataSet(handle));
    return;
  }
  const bool taken = (link_features_ & kLinkClosesLater) != 0;
  const std::uint32_t mine = it->first;
  Set set = std::move(it->second);
  sets_.erase(it);
  *handle = 0;
  InFlight sent;
  sent.close = true;
  sent.plain_close = !waits;
  WireWriter w = request(waits ? (taken ? TsaOp::kOpenWriteCloseLater : TsaOp::kOpenWriteClose)
                               : (taken ? TsaOp::kCloseDataSetLater : TsaOp::kCloseDataSet));
  if (waits) {
    // This request opens a set as well, which changes what the last-opened handle means; another
    // set that still uses it gets its real handle first.
    resolve_last_opened();
    waiting_ = 0;
    w.u32(set.parent)
        .names(set.names.empty() ? nullptr : set.names.data())
        .u32(set.mode)
        .block(set.held.data(), set.held.size());
  } else {
    // The agent's last opened names no set once it is closed.
    if (last_opened_ == mine) last_opened_ = 0;
    w.u32(set.agent);
    // close_of lets a late failure of the set's open or writes find this close, as the set itself
    // is already gone from sets_. The combined request needs none: one answer covers its open,
    // write and close.
    later.close_of = mine;
    // A failure of a write not yet told is the close's answer.
    if (set.failed && !set.failure_told) later.failed = set.failed;
  }
  ++requests_;
  // It goes with the next requests: at the latest when the client waits
  // for an answer.
  if (std::int32_t c = send_frame_later(*link_, w.bytes())) {
    later_.back().answer(c);
    lost();
    return;
  }
  // Here the agent replies to the close itself, so it takes a place in in_flight_. The taken kind
  // below gets no entry there and is counted in taken_ instead.
  if (!taken) {
    later.state = Later::State::kInTurn;
    in_flight_.push_back(sent);
    while (in_flight_.size() > kClosesInFlight) take_close_answer();
    return;
  }
  later.state = Later::State::kTaken;
  later.awaits_take = true;
  ++taken_;
  // A failure already known is its answer.
  if (later.failed) later.answer(later.failed);
  if (++since_take_ >= kClosesPerTake) take_closed(false);
  // The caller waits once too many are unanswered: first for the answers
  // on their way.
  while (taken_ > kClosesUnanswered && !in_flight_.empty()) take_close_answer();
  if (taken_ > kClosesUnanswered) take_closed(true);
}

// Asks the agent for the codes of closes it has taken. Without wait the request joins in_flight_
// and is answered in its turn; with wait everything in flight is read, this answer last.
void RemoteTsa::take_closed(bool wait) {
  since_take_ = 0;
  WireWriter w = request(TsaOp::kTakeClosed);
  w.u16(wait ? 1 : 0);
  ++requests_;
  if (!link_ || send_frame_later(*link_, w.bytes()) != 0) {
    lost();
    return;
  }
  InFlight sent;
  sent.take = true;
  in_flight_.push_back(sent);
  if (wait) {
    take_answers_in_flight();
  } else {
    while (in_flight_.size() > kClosesInFlight) take_close_answer();
  }
}

void RemoteTsa::take_closed_answer(std::int32_t c, const std::vector<std::uint8_t>& res) {
  std::vector<std::int32_t> codes;
  if (c == 0) {
    WireReader r(res.data(), res.size());
    const std::uint32_t n = r.u32();
    // One code more than taken_ may be read, enough to see that there are too many: with taken_ 2
    // and a count of 5 the loop stops after 3 codes, and the answer becomes kTsaErrProtocol.
    for (std::uint32_t i = 0; i < n && r.ok() && i <= taken_; ++i)
      codes.push_back(static_cast<std::int32_t>(r.u32()));
    if (!r.done() || codes.size() > taken_) c = kTsaErrProtocol;
  }
  if (c != 0) {
    // Nothing known of any close the agent was to answer.
    codes.assign(taken_, c);
  }
  // The oldest codes are of closes answered early and handed on.
  std::size_t next = 0;
  // taken_ is dropped_ plus the entries of later_ with awaits_take. Dropped closes left the front
  // of the list, so they are older than what is in it and own the first codes: with taken_ 3,
  // dropped_ 1 and two codes, the first is thrown away, the second goes to the oldest entry, and
  // taken_ is 1.
  for (; next < codes.size() && dropped_ > 0; ++next, --dropped_) --taken_;
  for (Later& l : later_) {
    if (next == codes.size()) break;
    if (!l.awaits_take) continue;
    // An entry answered early by fail_close_of() still uses up its code; otherwise each close
    // after it would get the code of its neighbour.
    if (l.state == Later::State::kTaken) l.answer(codes[next]);
    l.awaits_take = false;
    --taken_;
    ++next;
  }
  if (c == kTsaErrUnreachable) lost();
}

// Gives up the connection for good: nothing here sets link_ again, so later requests end with
// kTsaErrUnreachable. Closes in kInTurn are left alone, because their entries are still in
// in_flight_ and are answered when those are read.
void RemoteTsa::lost() {
  link_.reset();
  for (Later& l : later_) {
    if (l.state == Later::State::kTaken) l.answer(kTsaErrUnreachable);
    l.awaits_take = false;
  }
  taken_ = dropped_ = 0;
}

void RemoteTsa::fail_close_of(std::uint32_t set, std::int32_t code) {
  for (Later& l : later_) {
    if (l.state == Later::State::kDone || l.close_of != set || l.failed) continue;
    l.failed = code;
    // Its answer whatever the agent's close says: told now.
    if (l.state == Later::State::kTaken) l.answer(code);
  }
}

void RemoteTsa::TakeClosed(bool wait, std::vector<ClosedSet>* out) {
  const auto undone = [this] {
    for (const Later& l : later_)
      if (l.state != Later::State::kDone) return true;
    return false;
  };
  if (wait) {
    take_answers_in_flight();
    if (undone()) take_closed(true);
    // Whatever is left has no answer to come.
    if (undone()) lost();
  }
  // Closes are handed on from the front only, to keep the order of the calls: with tickets 7, 8
  // and 9 and only 8 unanswered, 7 goes out now and 9 stays behind 8.
  while (!later_.empty() && later_.front().state == Later::State::kDone) {
    if (later_.front().awaits_take) ++dropped_;
    closed_.push_back({later_.front().ticket, later_.front().code});
    later_.pop_front();
  }
  Tsa::TakeClosed(wait, out);
}

// Sends the waiting open and waits for its answer, as one request or, to an agent that refuses
// that, as an open followed by writes. A failure is stored in the set as well as returned, because
// exchange() and the next open ignore the return value and the set's own caller must still hear of
// it.
std::int32_t RemoteTsa::send_waiting(bool with_held) {
  resolve_last_opened();
  const std::uint32_t handle = waiting_;
  waiting_ = 0;
  Set& set = sets_.at(handle);
  std::vector<std::uint8_t> held;
  if (with_held) held.swap(set.held);
  const std::uint8_t* names = set.names.empty() ? nullptr : set.names.data();
  std::int32_t c = kTsaErrProtocol;
  if (batching_) {
    WireWriter w = request(TsaOp::kOpenWrite);
    w.u32(set.parent).names(names).u32(set.mode).block(held.data(), held.size());
    std::vector<std::uint8_t> res;
    ++requests_;
    c = round_trip(w, &res);
    if (c != kTsaErrProtocol) batched_known_ = true;
    if (c == 0) {
      WireReader r(res.data(), res.size());
      std::uint32_t h = r.u32();
      std::int32_t written = static_cast<std::int32_t>(r.u32());
      if (!r.done()) {
        c = kTsaErrProtocol;
      } else {
        set.agent = h;
        c = written;
      }
    } else if (c == kTsaErrProtocol) {
      // From here on this connection opens, writes and closes by separate requests; the same open
      // is sent again below.
      batching_ = false;
    }
  }
  if (!batching_) {
    WireWriter w = request(TsaOp::kOpenDataSetForRestore);
    w.u32(set.parent).names(names).u32(set.mode);
    std::vector<std::uint8_t> res;
    ++requests_;
    c = round_trip(w, &res);
    if (c == 0) {
      WireReader r(res.data(), res.size());
      set.agent = r.u32();
      if (!r.done()) set.agent = 0, c = kTsaErrProtocol;
    }
    if (c == 0 && !held.empty())
      c = write_chunks(set.agent, static_cast<std::uint32_t>(held.size()), held.data());
  }
  if (c != 0) {
    set.failed = c;
    set.failure_told = false;
  }
  return c;
}

std::int32_t RemoteTsa::CloseDataSet(std::uint32_t* handle) {
  if (!handle) return kTsaErrBadArgument;
  auto it = sets_.find(*handle);
  *handle = 0;
  if (it == sets_.end()) return kTsaErrBadHandle;
  // The answers of writes still in flight belong to their sets.
  if (it->second.agent != 0) take_answers_in_flight();
  // Moved out only after the answers above are read, as those look the set up in sets_ to store a
  // failure.
  Set set = std::move(it->second);
  const std::uint32_t mine = it->first;
  sets_.erase(it);
  if (waiting_ == mine) {
    // The open, its bytes and the close in one request.
    waiting_ = 0;
    const std::uint8_t* names = set.names.empty() ? nullptr : set.names.data();
    if (batching_) {
      WireWriter w = request(TsaOp::kOpenWriteClose);
      w.u32(set.parent).names(names).u32(set.mode).block(set.held.data(), set.held.size());
      std::vector<std::uint8_t> res;
      ++requests_;
      std::int32_t c = round_trip(w, &res);
      if (c != kTsaErrProtocol) {
        batched_known_ = true;
        return open_write_close_answer(c, res);
      }
      batching_ = false;
    }
    // Call by call, to an agent that does not know the batched requests.
    sets_[mine] = std::move(set);
    waiting_ = mine;
    // send_waiting() finds its set through waiting_ and sets_, which is why both were put back. If
    // no handle comes of it, the open failed and the agent has nothing to close.
    std::int32_t c = send_waiting(true);
    Set& sent = sets_.at(mine);
    const std::uint32_t agent = sent.agent;
    sets_.erase(mine);
    if (agent == 0) return c;
    WireWriter w = request(TsaOp::kCloseDataSet);
    w.u32(agent);
    std::int32_t closed = exchange(w, nullptr);
    return c ? c : closed;
  }
  // The open went to the agent on behalf of another call and failed there.
  if (set.agent == 0) return set.failure_told ? 0 : set.failed;
  // The close is sent even after a failed write, so that the agent lets go of the set. A failure
  // not yet told then goes before the close's own code.
  WireWriter w = request(TsaOp::kCloseDataSet);
  w.u32(set.agent);
  std::int32_t c = exchange(w, nullptr);
  if (set.failed && !set.failure_told) return set.failed;
  return c;
}

std::int32_t RemoteTsa::ConnectToTargetService(const char* ts, const char* user,
                                               const std::uint8_t* password) {
  if (!ts || !user || !password) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kConnectToTargetService);
  // The password starts with its length in 16 bits, little-endian, and needs no terminator: 03 00
  // 'a' 'b' 'c' is sent as the three characters abc.
  std::uint16_t len = qv::get_le16(password);
  w.text(ts).text(user).text(std::string_view(reinterpret_cast<const char*>(password + 2), len));
  return exchange(w, nullptr);
}

std::int32_t RemoteTsa::GetErrorText(std::int32_t code, char* buffer) {
  if (!buffer) return kTsaErrBadArgument;
  buffer[0] = 0;
  // Codes with a text here need no request, so they can be explained without a connection too. The
  // buffer must hold 256 bytes.
  const char* local = tsa_error_text(code);
  if (*local) {
    copy_text(buffer, 256, local);
    return 0;
  }
  WireWriter w = request(TsaOp::kGetErrorText);
  w.u32(static_cast<std::uint32_t>(code));
  std::vector<std::uint8_t> res;
  std::int32_t c = exchange(w, &res);
  if (c) return c;
  WireReader r(res.data(), res.size());
  std::string text = r.text();
  if (!r.done()) return kTsaErrProtocol;
  copy_text(buffer, 256, text);
  return 0;
}

std::int32_t RemoteTsa::DeleteDataSet(std::uint32_t sequence) {
  WireWriter w = request(TsaOp::kDeleteDataSet);
  w.u32(sequence);
  return exchange(w, nullptr);
}

std::int32_t RemoteTsa::ListTSResources(SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(request(TsaOp::kListTSResources), &res)) return c;
  return read_chain(res, out);
}

std::int32_t RemoteTsa::ListTargetServices(const char* pattern, SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  WireWriter w = request(TsaOp::kListTargetServices);
  w.text(pattern ? pattern : "*");
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  return read_chain(res, out);
}

std::int32_t RemoteTsa::GetNameSpaceTypeInfo(std::uint32_t ns, std::uint16_t* reversed,
                                             SMSTRING** first, SMSTRING** second) {
  if (!reversed || !first || !second) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kGetNameSpaceTypeInfo);
  w.u32(ns);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  WireReader r(res.data(), res.size());
  *reversed = r.u16();
  std::string a = r.text(), b = r.text();
  if (!r.done()) return kTsaErrProtocol;
  *first = string_buffer(a);
  *second = string_buffer(b);
  // Both buffers or neither: the one that was made is freed, and free() accepts the null of the
  // other. On success the caller owns both.
  if (!*first || !*second) {
    std::free(*first);
    std::free(*second);
    *first = *second = nullptr;
    return kTsaErrIo;
  }
  return 0;
}

// Hands out a number of this client, not the agent's handle. While batching_ holds, nothing is
// sent for the new set yet, so 0 means only that it was noted; a failure of the open itself comes
// from a later write or the close.
std::int32_t RemoteTsa::OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                              std::uint32_t mode, std::uint32_t* handle) {
  if (!handle) return kTsaErrBadArgument;
  *handle = 0;
  if (sets_.size() >= kMaxClientSets) return kTsaErrTooMany;
  // Only one set can wait at a time. The earlier one is opened now, and a failure is kept in that
  // set.
  if (waiting_) send_waiting(true);
  Set set;
  if (parent) {
    auto p = sets_.find(parent);
    // The agent must be given the parent's own handle, so an open still in flight is answered
    // first. A parent whose open failed has agent 0 and is refused below.
    if (p != sets_.end() && p->second.open_in_flight) resolve_last_opened();
    if (p == sets_.end() || p->second.agent == 0) return kTsaErrBadHandle;
    set.parent = p->second.agent;
  }
  set.mode = mode;
  // The list starts with its total size in 16 bits. It is copied because the request may go out
  // after this call has returned.
  if (names) set.names.assign(names, names + qv::get_le16(names));
  std::uint32_t mine = next_handle_++;
  // 0 stands for no data set, so the numbering passes from 4294967295 to 1.
  if (mine == 0) mine = next_handle_++;
  if (batching_) {
    // Waits for the set's bytes.
    sets_[mine] = std::move(set);
    waiting_ = mine;
    *handle = mine;
    return 0;
  }
  WireWriter w = request(TsaOp::kOpenDataSetForRestore);
  w.u32(set.parent).names(names).u32(mode);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  WireReader r(res.data(), res.size());
  set.agent = r.u32();
  if (!r.done()) return kTsaErrProtocol;
  sets_[mine] = std::move(set);
  *handle = mine;
  return 0;
}

std::int32_t RemoteTsa::ReleaseTargetService() {
  return exchange(request(TsaOp::kReleaseTargetService), nullptr);
}

std::int32_t RemoteTsa::ReturnToParent(std::uint32_t* sequence) {
  if (!sequence) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kReturnToParent);
  w.u32(*sequence);
  return exchange(w, nullptr);
}

std::int32_t RemoteTsa::scan_reply(const std::vector<std::uint8_t>& res, std::uint32_t* sequence,
                                   std::uint8_t** scan_info, SMNAMELIST** names) {
  WireReader r(res.data(), res.size());
  std::uint32_t seq = r.u32();
  std::vector<std::uint8_t> info = r.block();
  std::vector<std::uint8_t> list;
  r.names(&list);
  if (!r.done() || info.size() < 64 || list.empty()) return kTsaErrProtocol;
  // The caller gets pointers to the client's own buffers and must not free them. They hold until
  // the next scan reply on this connection, of whichever scan, or the client's end. The old ones
  // are released only once the new reply has proved whole.
  std::free(info_);
  std::free(names_);
  info_ = static_cast<std::uint8_t*>(std::malloc(info.size()));
  names_ = static_cast<SMNAMELIST*>(std::malloc(list.size()));
  if (!info_ || !names_) return kTsaErrIo;
  std::memcpy(info_, info.data(), info.size());
  std::memcpy(names_, list.data(), list.size());
  *sequence = seq;
  *scan_info = info_;
  *names = names_;
  return 0;
}

std::int32_t RemoteTsa::ScanDataSetBegin(const SMNAMELIST* start, const void*, const void*,
                                         std::uint32_t* sequence, std::uint8_t** scan_info,
                                         SMNAMELIST** names) {
  if (!start || !sequence || !scan_info || !names) return kTsaErrBadArgument;
  *sequence = 0;
  *scan_info = nullptr;
  *names = nullptr;
  // The scan control and selection arguments are not sent; the agent gets the start name alone.
  WireWriter w = request(TsaOp::kScanDataSetBegin);
  w.names(start);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  return scan_reply(res, sequence, scan_info, names);
}

std::int32_t RemoteTsa::ScanNextDataSet(std::uint32_t* sequence, std::uint8_t** scan_info,
                                        SMNAMELIST** names) {
  if (!sequence || !scan_info || !names) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kScanNextDataSet);
  w.u32(*sequence);
  std::vector<std::uint8_t> res;
  std::int32_t c = exchange(w, &res);
  if (c == 0) c = scan_reply(res, sequence, scan_info, names);
  // On failure the pointers are cleared but *sequence is left, so the scan can still be ended with
  // ScanDataSetEnd().
  if (c != 0) {
    *scan_info = nullptr;
    *names = nullptr;
  }
  return c;
}

std::int32_t RemoteTsa::ScanDataSetEnd(std::uint32_t* sequence, std::uint8_t** scan_info,
                                       SMNAMELIST** names) {
  if (!sequence) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kScanDataSetEnd);
  w.u32(*sequence);
  std::int32_t c = exchange(w, nullptr);
  *sequence = 0;
  if (scan_info) *scan_info = nullptr;
  if (names) *names = nullptr;
  return c;
}

std::int32_t RemoteTsa::ScanSupportedNameSpaces(std::uint32_t* sequence, const char* resource,
                                                std::uint32_t* name_space, char* name) {
  if (!sequence || !resource || !name_space || !name) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kScanSupportedNameSpaces);
  w.u32(*sequence).text(resource);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  WireReader r(res.data(), res.size());
  std::uint32_t seq = r.u32(), type = r.u32();
  std::string n = r.text();
  // The outputs are set only once the whole reply has been read, so a malformed one leaves the
  // caller's sequence as it was. name must hold 48 bytes.
  if (!r.done()) return kTsaErrProtocol;
  *sequence = seq;
  *name_space = type;
  copy_text(name, 48, n);
  return 0;
}

std::int32_t RemoteTsa::PrepareRestore(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  WireWriter w = request(TsaOp::kPrepareRestore);
  w.u32(a).u32(b).u32(c);
  return exchange(w, nullptr);
}

std::int32_t RemoteTsa::GetTargetResourceInfo(const char* resource, std::uint16_t* block_size,
                                              std::uint32_t* total, std::uint32_t* free_blocks,
                                              std::uint32_t* fourth, std::uint32_t* reclaimable,
                                              std::uint32_t* sixth, std::uint32_t* seventh,
                                              std::uint32_t* eighth, std::uint32_t* ninth) {
  if (!resource || !block_size || !total || !free_blocks || !fourth || !reclaimable || !sixth ||
      !seventh || !eighth || !ninth)
    return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kGetTargetResourceInfo);
  w.text(resource);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  WireReader r(res.data(), res.size());
  *block_size = r.u16();
  // The order of this array is the order of the values on the link; changing it mixes up the
  // figures. The outputs count only when 0 is returned, as they are filled before the reply's end
  // is checked.
  std::uint32_t* outs[] = {total, free_blocks, fourth, reclaimable, sixth, seventh, eighth, ninth};
  for (std::uint32_t* o : outs) *o = r.u32();
  return r.done() ? 0 : kTsaErrProtocol;
}

std::int32_t RemoteTsa::GetTargetServiceType(const char* ts, char* type, char* version) {
  if (!ts || !type || !version) return kTsaErrBadArgument;
  WireWriter w = request(TsaOp::kGetTargetServiceType);
  w.text(ts);
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(w, &res)) return c;
  WireReader r(res.data(), res.size());
  std::string t = r.text(), v = r.text();
  if (!r.done()) return kTsaErrProtocol;
  copy_text(type, 64, t);
  copy_text(version, 64, v);
  return 0;
}

std::int32_t RemoteTsa::GetUnsupportedOptions(std::uint32_t* backup, std::uint32_t* restore) {
  if (!backup || !restore) return kTsaErrBadArgument;
  std::vector<std::uint8_t> res;
  if (std::int32_t c = exchange(request(TsaOp::kGetUnsupportedOptions), &res)) return c;
  WireReader r(res.data(), res.size());
  *backup = r.u32();
  *restore = r.u32();
  return r.done() ? 0 : kTsaErrProtocol;
}

std::int32_t RemoteTsa::WriteDataSet(std::uint32_t handle, std::uint32_t count,
                                     const std::uint8_t* data) {
  if (!data && count) return kTsaErrBadArgument;
  auto it = sets_.find(handle);
  if (it == sets_.end()) return kTsaErrBadHandle;
  Set& set = it->second;
  // A failure not yet told is returned instead of writing. Without an agent handle the open
  // failed, and each further write gets the same code; with one, later writes go to the agent
  // again.
  if (set.failed && (set.agent == 0 || !set.failure_told)) {
    set.failure_told = true;
    return set.failed;
  }
  if (waiting_ == handle) {
    // Small data stays here, so that a small file can go out with its close in one request; 0 then
    // does not mean that the agent has the bytes. A directory's mark ends the holding and leads to
    // the open below.
    if (set.held.size() + count <= kHeldWithOpen) {
      set.held.insert(set.held.end(), data, data + count);
      if (!held_marks_directory(set.held)) return 0;
    } else if (set.held.size() + count <= kMaxWriteChunk) {
      // A file's open goes on with its bytes; what the agent answers comes
      // back at the set's next write or its close.
      const bool later = open_can_go_later(set, data, count);
      set.held.insert(set.held.end(), data, data + count);
      if (later) return send_waiting_later();
    } else if (open_can_go_later(set, data, count)) {
      // The open with what is held, then the rest as writes.
      if (std::int32_t c = send_waiting_later()) return c;
      // waiting_ is 0 now, so this second pass goes on to the writes below.
      return WriteDataSet(handle, count, data);
    } else {
      // The open with what is held, then the rest.
      std::int32_t c = send_waiting(true);
      if (c) set.failure_told = true;
      if (c) return c;
      return write_chunks(set.agent, count, data);
    }
    std::int32_t c = send_waiting(true);
    if (c) set.failure_told = true;
    return c;
  }
  if (!batched_known_ || !link_) return write_chunks(set.agent, count, data);
  // Sent without waiting: the agent writes them while the caller reads its
  // next bytes.
  do {
    // A count of 0 still sends one empty write, as the loop tests only at its end.
    std::uint32_t n = count < kMaxWriteChunk ? count : kMaxWriteChunk;
    WireWriter w = request(TsaOp::kWriteDataSet);
    w.u32(set.agent);
    ++requests_;
    if (std::int32_t c = send_block_frame_later(*link_, w.bytes(), data, n)) {
      lost();
      return c;
    }
    InFlight sent;
    // This is the client's handle, not the agent's: the answer finds the set by it in sets_, or
    // the set's close if the set is gone.
    sent.write_of = handle;
    in_flight_.push_back(sent);
    while (in_flight_.size() > kClosesInFlight) take_close_answer();
    data += n;
    count -= n;
  } while (count > 0);
  return 0;
}

// Each chunk is answered before the next is sent, and the first failure leaves the rest unsent.
std::int32_t RemoteTsa::write_chunks(std::uint32_t agent, std::uint32_t count,
                                     const std::uint8_t* data) {
  do {
    std::uint32_t n = count < kMaxWriteChunk ? count : kMaxWriteChunk;
    WireWriter w = request(TsaOp::kWriteDataSet);
    w.u32(agent).block(data, n);
    if (std::int32_t c = exchange(w, nullptr)) return c;
    data += n;
    count -= n;
  } while (count > 0);
  return 0;
}

std::vector<RemoteAgent> RemoteTsaProvider::known_agents() {
  std::vector<RemoteAgent> all;
  {
    // Only the copy of agents_ needs the lock; the settings are read without it. The provider's
    // own entries come first, so locate() prefers them to a configured one of the same name.
    std::lock_guard<std::mutex> lock(mutex_);
    all = agents_;
  }
  for (RemoteAgent& a : load_remote_agents()) all.push_back(std::move(a));
  return all;
}

std::int32_t RemoteTsaProvider::locate(const std::string& name, RemoteAgent* agent) {
  for (const RemoteAgent& a : known_agents()) {
    if (strcasecmp(a.name.c_str(), name.c_str()) == 0) {
      *agent = a;
      return 0;
    }
  }
  // A name in neither list is looked up in the port registry under this machine's name and the
  // agent's channel; an agent found there is reached through loopback.
  PortRegistry* reg = nullptr;
  if (SMTargetGlobal()->GetPortRegistry(&reg) != 0) return kTsaErrUnreachable;
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t port = 0;
  if (reg->Lookup(qv::net::computer_name().c_str(), &lo, tsa_channel(name).c_str(), &port) != 0)
    return kTsaErrUnreachable;
  agent->name = name;
  agent->host = "127.0.0.1";
  agent->port = static_cast<std::uint16_t>(port);
  return 0;
}

std::int32_t RemoteTsaProvider::Connect(const char* tsa_name, Tsa** out) {
  if (!tsa_name || !out) return kTsaErrBadArgument;
  *out = nullptr;
  RemoteAgent agent;
  if (std::int32_t c = locate(tsa_name, &agent)) return c;
  std::int32_t code = 0;
  // A constructor that reports a failure has left no open connection, so the object is simply
  // deleted. On success it passes to the caller.
  auto* tsa = new RemoteTsa(agent, &code);
  if (code != 0) {
    delete tsa;
    return code;
  }
  *out = tsa;
  return 0;
}

std::int32_t RemoteTsaProvider::ListTsas(const char* pattern, SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  std::vector<std::string> names;
  for (const RemoteAgent& a : known_agents()) {
    bool known = false;
    for (const std::string& n : names) known = known || strcasecmp(n.c_str(), a.name.c_str()) == 0;
    if (!known) names.push_back(a.name);
  }
  TsaConfig own;
  RemoteAgent found;
  // This machine's own agent is listed only if locate() finds it, in the lists or through a
  // registered port; standing in the settings is not enough.
  if (load_tsa_config(&own) == 0 && locate(own.tsa_name, &found) == 0) {
    bool known = false;
    for (const std::string& n : names) known = known || n == own.tsa_name;
    if (!known) names.push_back(own.tsa_name);
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!tsa_pattern_match(pattern ? pattern : "*", *it)) continue;
    SMNAMENODE* node = new_name_node(it->c_str(), *out);
    if (!node) return kTsaErrIo;
    *out = node;
  }
  return 0;
}

std::int32_t RemoteTsaProvider::ListSmdrs(const char* pattern, SMNAMENODE** out) {
  return list_local_smdr(pattern, out);
}

}  // namespace qv::sms
