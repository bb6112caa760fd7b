// The "emulator" back end: the device emulator daemon over its Unix socket
// (emulator_protocol.h). One connection per adapter object, opened on first
// use and again after it broke; a reply that does not come within the
// command's timeout (plus a margin) ends the connection, so that a late reply
// can never be taken for the answer to a later request.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/scsiport/backends.h"
#include "platform/scsiport/emulator_protocol.h"

namespace qv::scsiport {
namespace {

constexpr int kControlTimeoutMs = 10000;
// Added to the command's own timeout so that the wait for the reply outlasts it.
constexpr int kReplyMarginMs = 5000;

// Each public request builds a payload, takes mutex_, and lets call() do the exchange; the reply
// is then decoded under the same lock. A reply that does not decode closes the connection, because
// the two sides may no longer agree on the stream, and the next request opens a new one.
class EmulatorClientAdapter : public ScsiAdapter {
 public:
  EmulatorClientAdapter(int port_number, int emulator_adapter, std::string socket,
                        std::string driver)
      : port_number_(port_number),
        emulator_adapter_(emulator_adapter),
        socket_(std::move(socket)),
        driver_(std::move(driver)) {}
  // Takes no lock, so no request may still be running on this object.
  ~EmulatorClientAdapter() override { drop(); }

  Status describe(AdapterInfo& out) override {
    std::vector<std::uint8_t> reply;
    std::lock_guard<std::mutex> lock(mutex_);
    Status st = call(proto::Builder(proto::kDescribe).u8(adapter_byte()), reply, kControlTimeoutMs);
    if (!st.ok()) return st;
    // call() has checked that the reply is not empty and starts with the right type byte, so the
    // subtraction cannot wrap and decoding starts behind that byte.
    qv::ByteReader r(reply.data() + 1, reply.size() - 1);
    Outcome o = static_cast<Outcome>(r.u8());
    std::string detail, driver;
    (void)proto::read_str(r, detail);
    std::uint8_t n = r.u8();
    AdapterInfo info;
    // The test of r.ok() ends the loop at the first short read instead of adding up to 255 empty
    // buses.
    for (std::uint8_t i = 0; i < n && r.ok(); ++i) {
      BusInfo b;
      b.path = r.u8();
      b.initiator_id = r.u8();
      info.buses.push_back(b);
    }
    (void)proto::read_str(r, driver);
    // The whole layout is read before the outcome is looked at, so a reply that reports a failure
    // must carry the bus count and driver name too, or it counts as malformed.
    if (!r.ok()) return bad_reply();
    if (o != Outcome::kCompleted) return Status::failure(o, detail);
    info.number = static_cast<std::uint8_t>(port_number_);
    info.driver = driver_.empty() ? driver : driver_;
    // Written last, so a failed call leaves the caller's structure as it was.
    out = std::move(info);
    return {};
  }

  Status inquiry_data(std::vector<DeviceInquiry>& out) override {
    std::vector<std::uint8_t> reply;
    std::lock_guard<std::mutex> lock(mutex_);
    Status st =
        call(proto::Builder(proto::kInquiryData).u8(adapter_byte()), reply, kControlTimeoutMs);
    if (!st.ok()) return st;
    qv::ByteReader r(reply.data() + 1, reply.size() - 1);
    Outcome o = static_cast<Outcome>(r.u8());
    std::string detail;
    (void)proto::read_str(r, detail);
    std::uint16_t n = r.le16();
    std::vector<DeviceInquiry> list;
    for (std::uint16_t i = 0; i < n && r.ok(); ++i) {
      DeviceInquiry d;
      d.path = r.u8();
      d.target = r.u8();
      d.lun = r.u8();
      d.claimed = r.u8() != 0;
      std::uint16_t len = r.le16();
      // A null pointer means the reply ended early; the entry is still added, but the check after
      // the loop then discards the whole list.
      if (const std::uint8_t* p = r.take(len)) d.inquiry.assign(p, p + len);
      list.push_back(std::move(d));
    }
    if (!r.ok()) return bad_reply();
    if (o != Outcome::kCompleted) return Status::failure(o, detail);
    out = std::move(list);
    return {};
  }

  void pass_through(PassThrough& req) override {
    if (!check_request(req)) return;
    // Checked before the payload is built, since a frame has room for kMaxData data bytes plus a
    // small allowance for the other fields.
    if (req.data_length > proto::kMaxData)
      return finish_failed(req, Outcome::kInvalidRequest, "data length above 16 MiB");
    proto::Builder b(proto::kPassThrough);
    b.u8(adapter_byte()).u8(req.path).u8(req.target).u8(req.lun);
    b.u8(static_cast<std::uint8_t>(req.direction)).u8(req.cdb_length);
    // The CDB field has a fixed width, so all kMaxCdbBytes are sent and the length byte before it
    // tells how many count.
    b.raw(req.cdb, kMaxCdbBytes);
    b.u32(req.timeout_seconds).u32(req.data_length);
    if (req.direction == Direction::kOut) b.raw(req.data, req.data_length);
    const std::uint32_t secs = req.timeout_seconds ? req.timeout_seconds : kDefaultTimeoutSeconds;
    // Computed in 64 bits because a large 32-bit number of seconds times 1000 does not fit in an
    // int. A timeout of 30 seconds gives 30 * 1000 + 5000 = 35000 ms; anything above the largest
    // int is cut to it in the call below.
    const long long wait = static_cast<long long>(secs) * 1000 + kReplyMarginMs;
    std::vector<std::uint8_t> reply;
    std::lock_guard<std::mutex> lock(mutex_);
    Status st = call(b, reply, wait > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(wait));
    if (!st.ok()) return finish_failed(req, st.outcome, st.detail);
    qv::ByteReader r(reply.data() + 1, reply.size() - 1);
    Outcome o = static_cast<Outcome>(r.u8());
    std::uint8_t status = r.u8();
    std::uint8_t sense_len = r.u8();
    const std::uint8_t* sense = r.take(sense_len);
    std::uint8_t flags = r.u8();
    std::uint32_t moved = r.le32();
    std::string detail;
    (void)proto::read_str(r, detail);
    const std::uint8_t* data = nullptr;
    // The data is taken only when it fits the caller's buffer. The pointer leads into reply, and
    // nothing is copied to the caller until the checks below have passed.
    if (req.direction == Direction::kIn && moved <= req.data_length) data = r.take(moved);
    // The lengths come from the daemon, so sense_len and moved must be held against the sizes of
    // req.sense and req.data before the memcpy calls that use them.
    if (!r.ok() || sense_len > kSenseBytes || moved > req.data_length ||
        (req.direction == Direction::kIn && !data) || o > Outcome::kInvalidRequest) {
      drop();
      return finish_failed(req, Outcome::kAdapterError, "malformed reply from the emulator");
    }
    if (o != Outcome::kCompleted) return finish_failed(req, o, detail);
    if (data && moved) std::memcpy(req.data, data, moved);
    std::memcpy(req.sense, sense, sense_len);
    req.sense_length = sense_len;
    finish_completed(req, status, moved);
    req.overrun = (flags & 2) != 0;
  }

 private:
  std::uint8_t adapter_byte() const { return static_cast<std::uint8_t>(emulator_adapter_); }

  Status bad_reply() {
    drop();
    return Status::failure(Outcome::kAdapterError, "malformed reply from the emulator");
  }

  // Can be called with nothing open. The -1 is what makes the next call() connect again.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends one request and waits for its reply (type checked); caller holds mutex_.
  Status call(const proto::Builder& b, std::vector<std::uint8_t>& reply, int timeout_ms) {
    const std::uint8_t type = b.bytes()[0];
    // The second round serves a connection kept from an earlier request: if sending on it fails,
    // it is dropped and the request goes out once more on a new one. A failure on a connection
    // made in this call is final.
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool fresh = false;
      if (fd_ < 0) {
        std::string err;
        fd_ = proto::connect_unix(socket_, &err);
        if (fd_ < 0) return Status::failure(Outcome::kAdapterError, "emulator: " + err);
        ucred cred{};
        // The peer's user is checked once for each new connection, before any frame is sent on it;
        // it must be the effective user of this process.
        socklen_t len = sizeof cred;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid()) {
          drop();
          return Status::failure(Outcome::kAdapterError, "emulator socket owned by another user");
        }
        fresh = true;
      }
      if (!proto::send_frame(fd_, b.bytes())) {
        drop();
        if (!fresh) continue;  // the daemon closed an idle connection: once more
        return Status::failure(Outcome::kAdapterError, "emulator: connection lost");
      }
      // From here on nothing is repeated: the request was sent, the daemon may have carried it
      // out, and sending a write or a tape movement again could do it twice.
      int got = proto::recv_frame(fd_, reply, timeout_ms);
      if (got == -2) {
        drop();
        return Status::failure(Outcome::kTimedOut, "emulator: no reply in time");
      }
      // The expected type is the request's with the high bit set, so describe, 0x02, wants 0x82. A
      // clean end of the stream, a read error and a wrong type all end the connection here.
      if (got != 1 || reply.empty() || reply[0] != (type | proto::kReply)) {
        drop();
        return Status::failure(Outcome::kAdapterError, "emulator: connection lost");
      }
      return {};
    }
    return Status::failure(Outcome::kAdapterError, "emulator: connection lost");
  }

  const int port_number_;
  // The adapter number sent to the daemon, which may differ from port_number_, the one describe()
  // reports.
  const int emulator_adapter_;
  const std::string socket_;
  const std::string driver_;
  // Guards fd_ and keeps each request together with its reply, as the connection carries one
  // exchange at a time.
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<ScsiAdapter> open_emulator_adapter(const AdapterSettings& s, Status* status) {
  // Without an "adapter" setting the port's own number is used. The range is that of the single
  // byte that carries the number in a request.
  auto n = s.get_int("adapter", s.number, 0, 255);
  if (!n) {
    *status = Status::failure(Outcome::kAdapterError,
                              "adapter " + std::to_string(s.number) + ": bad emulator adapter");
    return nullptr;
  }
  *status = Status{};
  // Nothing is connected here, so an absent daemon shows up at the first request and not as a
  // failure to open.
  return std::make_unique<EmulatorClientAdapter>(
      s.number, static_cast<int>(*n), s.get("socket", default_emulator_socket()), s.get("driver"));
}

}  // namespace qv::scsiport
