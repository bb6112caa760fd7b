/*
 * Serves an emulator to other processes over a Unix stream socket and holds the client calls for
 * its control requests. One thread accepts connections and gives each accepted peer a detached
 * worker, which reads a frame, has answer() turn it into emulator calls, and sends the reply until
 * the peer leaves or a request cannot be read. The list of open connections, guarded by the mutex,
 * lets stop() end the workers and wait for them. The remote functions each open a connection, send
 * one request and decode its reply, so their field order must match that in answer().
 */
#include "emulators/scsi/emulator_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/home.h"
#include "platform/scsiport/emulator_protocol.h"

namespace qv::emul {

namespace proto = qv::scsiport::proto;
using qv::scsiport::Direction;
using qv::scsiport::Outcome;

// Only stores its arguments; nothing listens until start(). The emulator is held by reference and
// must outlive the server.
EmulatorServer::EmulatorServer(Emulator& emulator, std::string media_dir)
    : emulator_(emulator), media_dir_(std::move(media_dir)) {}

EmulatorServer::~EmulatorServer() { stop(); }

// Returns once the socket is listening and the accept thread runs. On failure the listening
// descriptor is closed and set to -1, which stop() takes as not running.
bool EmulatorServer::start(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero needs a place too, so a path exactly as long as the array is refused.
  if (path.size() >= sizeof addr.sun_path) return fail("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty() && !qv::os::make_dirs(dir, 0700)) return fail(std::strerror(errno));
  // A socket file nobody answers at is left over from a dead daemon.
  int probe = proto::connect_unix(path, nullptr);
  if (probe >= 0) {
    ::close(probe);
    return fail("another emulator is already serving here");
  }
  ::unlink(path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(std::strerror(errno));
  // The mask makes bind create the socket file with mode 0600 from the start, leaving no moment
  // with wider access. It belongs to the whole process, so it is restored right after.
  mode_t old = ::umask(0177);
  int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 16) != 0)
    return fail(std::strerror(errno));
  path_ = path;
  // Has to be cleared before the thread starts, or after an earlier stop() the accept loop would
  // end at once.
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// Stops accepting first, then ends the open connections, so none can be added while it waits. A
// second call finds the descriptor at -1 and does nothing.
void EmulatorServer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the mutex is taken, because the accept loop may need that mutex to finish.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // Shut down but not closed: this wakes a worker blocked in a read, and the worker closes its own
  // descriptor.
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  // The wait releases the mutex so that the workers can remove themselves from the list.
  idle_.wait(lock, [this] { return connections_.empty(); });
  ::unlink(path_.c_str());
}

void EmulatorServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that left before being accepted does not concern the
      // listening socket, so the loop goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel reports the peer's user id; a process running as another user is disconnected
    // without a reply.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is read again because stop() may have set it while accept4 was waiting.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before its worker starts, so stop() cannot miss a connection whose thread has not run
    // yet.
    connections_.push_back(fd);
    // Workers are detached; stop() waits until every connection is gone.
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

// Requests on one connection are answered strictly in turn.
void EmulatorServer::serve(int fd) {
  std::vector<std::uint8_t> request;
  while (proto::recv_frame(fd, request, -1) == 1) {
    std::vector<std::uint8_t> reply = answer(request);
    if (reply.empty() || !proto::send_frame(fd, reply)) break;
  }
  // Removal and close happen under one lock, so stop() cannot shut down a descriptor number that
  // has meanwhile been reused. Notifying with the lock still held keeps stop() from returning
  // before notify_all is done.
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(connections_, fd);
  ::close(fd);
  idle_.notify_all();
}

// Builds the reply to one request; an empty reply (a request that cannot be
// read) ends the connection.
std::vector<std::uint8_t> EmulatorServer::answer(const std::vector<std::uint8_t>& req) {
  // The request must hold at least this type byte; the reader below starts behind it.
  const std::uint8_t type = req[0];
  qv::ByteReader r(req.data() + 1, req.size() - 1);
  // A reply carries the request's type with the kReply bit added, which control() compares.
  proto::Builder b(static_cast<std::uint8_t>(type | proto::kReply));
  // Writes the outcome byte and the detail text, the pair that outcome_reply() reads.
  auto outcome = [&](const qv::scsiport::Status& st) {
    b.u8(static_cast<std::uint8_t>(st.outcome)).str(st.detail);
  };
  switch (type) {
    case proto::kCount:
      b.u16(static_cast<std::uint16_t>(emulator_.adapter_count()));
      break;
    case proto::kDescribe: {
      std::uint8_t a = r.u8();
      if (!r.ok()) return {};
      qv::scsiport::AdapterInfo info;
      qv::scsiport::Status st = emulator_.describe(a, info);
      outcome(st);
      // After a failed describe the bus count is 0 and the driver name empty, so the reply has the
      // same layout in both cases.
      b.u8(static_cast<std::uint8_t>(info.buses.size()));
      for (const auto& bus : info.buses) b.u8(bus.path).u8(bus.initiator_id);
      b.str(info.driver);
      break;
    }
    case proto::kInquiryData: {
      std::uint8_t a = r.u8();
      if (!r.ok()) return {};
      std::vector<qv::scsiport::DeviceInquiry> list;
      outcome(emulator_.inquiry_data(a, list));
      b.u16(static_cast<std::uint16_t>(list.size()));
      for (const auto& d : list) {
        b.u8(d.path).u8(d.target).u8(d.lun).u8(d.claimed ? 1 : 0);
        b.u16(static_cast<std::uint16_t>(d.inquiry.size())).raw(d.inquiry.data(), d.inquiry.size());
      }
      break;
    }
    case proto::kPassThrough: {
      qv::scsiport::PassThrough p;
      std::uint8_t a = r.u8();
      p.path = r.u8();
      p.target = r.u8();
      p.lun = r.u8();
      std::uint8_t dir = r.u8();
      p.cdb_length = r.u8();
      // The CDB field has a fixed size on the wire; cdb_length tells how much of it counts.
      r.bytes(p.cdb, sizeof p.cdb);
      p.timeout_seconds = r.le32();
      p.data_length = r.le32();
      // Checked before the cast and the allocation: the direction must be 0 to 2, and the length
      // is limited before a buffer of that size is made.
      if (!r.ok() || dir > 2 || p.data_length > proto::kMaxData) return {};
      p.direction = static_cast<Direction>(dir);
      // One buffer serves both directions: filled from the request for data-out, written by the
      // device for data-in.
      std::vector<std::uint8_t> data(p.data_length);
      if (p.direction == Direction::kOut && !r.bytes(data.data(), data.size())) return {};
      p.data = data.empty() ? nullptr : data.data();
      emulator_.pass_through(a, p);
      b.u8(static_cast<std::uint8_t>(p.outcome)).u8(p.scsi_status).u8(p.sense_length);
      b.raw(p.sense, p.sense_length);
      // Bit 0 says that the transfer count is known, bit 1 that there was an overrun; both
      // together give 3.
      b.u8(static_cast<std::uint8_t>((p.transfer_known ? 1 : 0) | (p.overrun ? 2 : 0)));
      b.u32(p.transferred).str(p.detail);
      // Only the bytes transferred are sent, not the whole buffer; the count just before tells the
      // reader where they end.
      if (p.direction == Direction::kIn) b.raw(data.data(), p.transferred);
      break;
    }
    case proto::kAddFault: {
      std::string line, err;
      if (!proto::read_str(r, line)) return {};
      // A line that cannot be parsed gets an ordinary failure reply, and the connection stays
      // open.
      auto f = parse_fault(line, &err);
      if (f) emulator_.add_fault(*f);
      outcome(f ? qv::scsiport::Status{}
                : qv::scsiport::Status::failure(Outcome::kInvalidRequest, err));
      break;
    }
    case proto::kRecorded: {
      // Works on a copy, so the emulator is not locked while a long reply is built.
      auto list = emulator_.recorded();
      b.u32(static_cast<std::uint32_t>(list.size()));
      for (const auto& c : list) {
        b.u8(c.adapter).u8(c.path).u8(c.target).u8(c.lun).u8(
            static_cast<std::uint8_t>(c.direction));
        b.u8(static_cast<std::uint8_t>(c.cdb.size())).raw(c.cdb.data(), c.cdb.size());
        b.u32(c.data_length).u32(c.timeout_seconds);
        // Sixteen bits are enough, since the recorder keeps at most 4096 bytes of a transfer.
        b.u16(static_cast<std::uint16_t>(c.data_out.size()))
            .raw(c.data_out.data(), c.data_out.size());
      }
      break;
    }
    case proto::kClearRecorded:
      emulator_.clear_recorded();
      // A bare outcome byte without a detail text, so outcome_reply() cannot decode this reply.
      b.u8(0);
      break;
    case proto::kInsertTape: {
      std::uint8_t a = r.u8(), t = r.u8(), l = r.u8();
      std::string name, err;
      if (!proto::read_str(r, name)) return {};
      // The name is joined to the media directory below, so it must be a plain entry name. The
      // test for empty comes first because the last one reads a character.
      if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        outcome(qv::scsiport::Status::failure(Outcome::kInvalidRequest, "bad medium name"));
      } else if (!emulator_.insert_tape(a, t, l, media_dir_ + "/" + name, &err)) {
        outcome(qv::scsiport::Status::failure(Outcome::kInvalidRequest, err));
      } else {
        outcome({});
      }
      break;
    }
    default:
      return {};
  }
  return b.bytes();
}

namespace {

// One control request and its reply, on a connection of its own.
bool control(const std::string& socket, const proto::Builder& b, std::vector<std::uint8_t>& reply,
             std::string* error) {
  int fd = proto::connect_unix(socket, error);
  if (fd < 0) return false;
  // A reply of another type counts as no reply. Success means that the reply has at least its type
  // byte, which the callers skip without a check.
  bool ok = proto::send_frame(fd, b.bytes()) && proto::recv_frame(fd, reply, 10000) == 1 &&
            reply[0] == (b.bytes()[0] | proto::kReply);
  ::close(fd);
  if (!ok && error) *error = "no reply from the emulator";
  return ok;
}

// Returns true for outcome 0; otherwise the detail text sent by the server becomes the error
// message.
bool outcome_reply(const std::vector<std::uint8_t>& reply, std::string* error) {
  qv::ByteReader r(reply.data() + 1, reply.size() - 1);
  std::uint8_t o = r.u8();
  std::string detail;
  if (!proto::read_str(r, detail)) {
    if (error) *error = "malformed reply";
    return false;
  }
  if (o != 0 && error) *error = detail;
  return o == 0;
}

}  // namespace

// The server parses the line, so a syntax error comes back as a failed outcome.
bool remote_add_fault(const std::string& socket, const std::string& line, std::string* error) {
  std::vector<std::uint8_t> reply;
  return control(socket, proto::Builder(proto::kAddFault).str(line), reply, error) &&
         outcome_reply(reply, error);
}

// Takes a bare file name, which the server looks up in its own media directory.
bool remote_insert_tape(const std::string& socket, std::uint8_t adapter, std::uint8_t target,
                        std::uint8_t lun, const std::string& file_name, std::string* error) {
  std::vector<std::uint8_t> reply;
  return control(socket,
                 proto::Builder(proto::kInsertTape).u8(adapter).u8(target).u8(lun).str(file_name),
                 reply, error) &&
         outcome_reply(reply, error);
}

// The arrival of a matching reply is the whole result; there is no outcome to decode.
bool remote_clear_recorded(const std::string& socket, std::string* error) {
  std::vector<std::uint8_t> reply;
  return control(socket, proto::Builder(proto::kClearRecorded), reply, error);
}

bool remote_recorded(const std::string& socket, std::vector<RecordedCommand>& out,
                     std::string* error) {
  std::vector<std::uint8_t> reply;
  if (!control(socket, proto::Builder(proto::kRecorded), reply, error)) return false;
  qv::ByteReader r(reply.data() + 1, reply.size() - 1);
  std::uint32_t n = r.le32();
  out.clear();
  // Testing the reader in each round ends the loop early when the reply is shorter than its count
  // claims.
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    RecordedCommand c;
    c.adapter = r.u8();
    c.path = r.u8();
    c.target = r.u8();
    c.lun = r.u8();
    c.direction = static_cast<Direction>(r.u8());
    std::uint8_t cl = r.u8();
    // take() gives null when the bytes are not there, and the field then stays empty.
    if (const std::uint8_t* p = r.take(cl)) c.cdb.assign(p, p + cl);
    c.data_length = r.le32();
    c.timeout_seconds = r.le32();
    std::uint16_t dl = r.le16();
    if (const std::uint8_t* p = r.take(dl)) c.data_out.assign(p, p + dl);
    out.push_back(std::move(c));
  }
  // After a failure the list may hold the records read so far, the last of them incomplete.
  if (!r.ok() && error) *error = "malformed reply";
  return r.ok();
}

}  // namespace qv::emul
