/*
 * Plays the SCSI adapters for unit tests. A command that reaches a fake adapter is recorded,
 * checked, looked up by target and LUN, and finished with the reply its device was given, so a
 * test scripts its devices first, sends, then reads the record. FakePortScope keeps the port and
 * the sleep hook in place for its lifetime. The library gets forwarders rather than the adapters
 * themselves, so scripts and records outlive an opened handle.
 */
#include "scsi/tests/fake_port_support.h"

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"

namespace kestrin_test {

std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                std::uint8_t flags, bool valid, std::int32_t information,
                                std::uint8_t additional) {
  std::vector<std::uint8_t> s(18, 0);
  s[0] = static_cast<std::uint8_t>(0x70 | (valid ? 0x80 : 0));
  s[2] = static_cast<std::uint8_t>((key & 0x0F) | flags);
  // Unsigned first, so that a negative value is stored as two's complement, high byte first: -2
  // gives FF FF FF FE.
  const auto info = static_cast<std::uint32_t>(information);
  s[3] = static_cast<std::uint8_t>(info >> 24);
  s[4] = static_cast<std::uint8_t>(info >> 16);
  s[5] = static_cast<std::uint8_t>(info >> 8);
  s[6] = static_cast<std::uint8_t>(info);
  s[7] = additional;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

Reply check(std::vector<std::uint8_t> sense_bytes) {
  Reply r;
  // Check Condition is a status of a completed command, so the outcome keeps its default
  // kCompleted.
  r.status = 0x02;
  r.sense = std::move(sense_bytes);
  return r;
}

port::Status FakeAdapter::describe(port::AdapterInfo& out) {
  if (describe_fails) return port::Status::failure(port::Outcome::kAdapterError, "describe");
  out.driver = driver;
  out.buses = {port::BusInfo{0, initiator_id}};
  return {};
}

port::Status FakeAdapter::inquiry_data(std::vector<port::DeviceInquiry>& out) {
  for (auto& [key, dev] : devices) {
    port::DeviceInquiry d;
    d.target = static_cast<std::uint8_t>(key.first);
    d.lun = static_cast<std::uint8_t>(key.second);
    d.inquiry = dev.inquiry;
    out.push_back(d);
  }
  return {};
}

void FakeAdapter::pass_through(port::PassThrough& r) {
  Sent s;
  s.target = r.target;
  s.lun = r.lun;
  // Copied before the check below, so a rejected request is in the record too.
  s.cdb.assign(r.cdb, r.cdb + r.cdb_length);
  s.direction = r.direction;
  s.data_length = r.data_length;
  s.timeout_seconds = r.timeout_seconds;
  if (r.direction == port::Direction::kOut && r.data)
    s.data_out.assign(r.data, r.data + r.data_length);
  sent.push_back(s);
  if (!port::check_request(r)) return;

  // find() rather than device(), which would create the missing device and turn kNoDevice into
  // Good.
  auto it = devices.find({r.target, r.lun});
  if (it == devices.end()) {
    port::finish_failed(r, port::Outcome::kNoDevice, "no device");
    return;
  }
  FakeDevice& dev = it->second;
  Reply reply;
  // A handler leaves the queue untouched. A queued reply is used up by whichever command comes
  // next, INQUIRY included; the stored inquiry is sent only once the queue is empty.
  if (dev.handler) {
    reply = dev.handler(r);
  } else if (!dev.replies.empty()) {
    reply = dev.replies.front();
    dev.replies.pop_front();
  } else if (r.cdb[0] == 0x12) {
    reply.data = dev.inquiry;
  }
  if (reply.outcome != port::Outcome::kCompleted) {
    port::finish_failed(r, reply.outcome, "scripted");
    return;
  }
  std::uint32_t moved = 0;
  if (r.direction == port::Direction::kIn && r.data) {
    moved = static_cast<std::uint32_t>(std::min<std::size_t>(reply.data.size(), r.data_length));
    if (moved) std::memcpy(r.data, reply.data.data(), moved);
  } else if (r.direction == port::Direction::kOut) {
    moved = r.data_length;
  }
  // Changes the count alone, as the bytes are already copied. With 8 bytes of data and transferred
  // 4, a 16-byte buffer holds 8 new bytes and the report says 4.
  if (reply.transferred) moved = std::min(*reply.transferred, r.data_length);
  r.sense_length =
      static_cast<std::uint8_t>(std::min<std::size_t>(reply.sense.size(), port::kSenseBytes));
  if (r.sense_length) std::memcpy(r.sense, reply.sense.data(), r.sense_length);
  if (reply.leave_stale) {
    // Set by hand, without finish_completed, so the buffer keeps what lies past the count.
    r.outcome = port::Outcome::kCompleted;
    r.scsi_status = reply.status;
    r.transfer_known = true;
    r.transferred = moved;
    return;
  }
  port::finish_completed(r, reply.status, moved);
}

std::vector<Sent> FakeAdapter::sent_with(std::uint8_t opcode) const {
  std::vector<Sent> out;
  for (const Sent& s : sent)
    if (!s.cdb.empty() && s.cdb[0] == opcode) out.push_back(s);
  return out;
}

namespace {
class Forwarder : public port::ScsiAdapter {
 public:
  explicit Forwarder(std::shared_ptr<FakeAdapter> a) : a_(std::move(a)) {}
  port::Status describe(port::AdapterInfo& out) override { return a_->describe(out); }
  port::Status inquiry_data(std::vector<port::DeviceInquiry>& out) override {
    return a_->inquiry_data(out);
  }
  void pass_through(port::PassThrough& r) override { a_->pass_through(r); }

 private:
  std::shared_ptr<FakeAdapter> a_;
};

void record_sleep(std::uint32_t ms) { FakePortScope::sleeps().push_back(ms); }
}  // namespace

FakePort::FakePort(int count) {
  for (int i = 0; i < count; ++i) adapters_.push_back(std::make_shared<FakeAdapter>());
}

std::unique_ptr<port::ScsiAdapter> FakePort::open_adapter(int number, port::Status* status) {
  // Numbers run from 0 to count - 1. A refusal writes through status, so it must not be null
  // there.
  if (number < 0 || number >= adapter_count()) {
    *status = port::Status::failure(port::Outcome::kAdapterError, "no such adapter");
    return nullptr;
  }
  ++opens;
  return std::make_unique<Forwarder>(adapters_[static_cast<std::size_t>(number)]);
}

FakePortScope::FakePortScope(int count) : port_(std::make_shared<FakePort>(count)) {
  port::install_port(port_);
  // The list is one static shared by the whole process, so entries of an earlier test must go.
  sleeps().clear();
  qv::set_sleep_hook(record_sleep);
}

FakePortScope::~FakePortScope() {
  qv::set_sleep_hook(nullptr);
  port::install_port(nullptr);
}

std::vector<std::uint32_t>& FakePortScope::sleeps() {
  static std::vector<std::uint32_t> s;
  return s;
}

std::vector<std::uint8_t> inquiry_data(std::uint8_t type, const std::string& vendor,
                                       const std::string& product, const std::string& revision,
                                       bool removable) {
  std::vector<std::uint8_t> d(36, ' ');
  d[0] = type;
  d[1] = removable ? 0x80 : 0x00;
  d[2] = 0x02;
  d[3] = 0x02;
  d[4] = 31;
  // The fill above left spaces (0x20) here, which would read as feature flags.
  d[5] = d[6] = d[7] = 0;
  auto put = [&](std::size_t at, const std::string& s, std::size_t n) {
    // Short names keep their space padding; long ones are cut so that they cannot run into the
    // next field.
    for (std::size_t i = 0; i < n && i < s.size(); ++i) d[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  put(8, vendor, 8);
  put(16, product, 16);
  put(32, revision, 4);
  return d;
}

}  // namespace kestrin_test
