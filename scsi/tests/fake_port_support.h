// Test double of the SCSI port layer for kestrin's unit tests: adapters whose
// devices are small scripted handlers, a record of every command sent, and a
// sleep hook that only counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsiport/scsi_port.h"
#include "scsi/host_adapter.h"

namespace kestrin_test {

namespace port = qv::scsiport;

struct Reply {
  port::Outcome outcome = port::Outcome::kCompleted;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> data;   // data-in bytes the device sends
  std::vector<std::uint8_t> sense;  // sense bytes with a Check Condition
  // Bytes the back end reports as moved; default: all of data (cut to length).
  std::optional<std::uint32_t> transferred;
  // When set, the back end leaves the data-in buffer past `transferred` as it
  // found it (a back end that does not clean up).
  bool leave_stale = false;
};

// Sense data of a Check Condition: fixed format, additional length 10.
std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t ascq = 0,
                                std::uint8_t flags = 0, bool valid = false,
                                std::int32_t information = 0, std::uint8_t additional = 10);
Reply check(std::vector<std::uint8_t> sense_bytes);

struct Sent {
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::vector<std::uint8_t> cdb;
  port::Direction direction = port::Direction::kNone;
  std::uint32_t data_length = 0;
  std::vector<std::uint8_t> data_out;  // the data of a data-out command
  std::uint32_t timeout_seconds = 0;
};

using Handler = std::function<Reply(const port::PassThrough&)>;

// A device that answers from a queue of replies (then Good without data), or
// from a handler when one is set.
struct FakeDevice {
  std::vector<std::uint8_t> inquiry;  // answered to INQUIRY when no handler takes it
  std::deque<Reply> replies;
  Handler handler;
};

class FakeAdapter : public port::ScsiAdapter {
 public:
  std::string driver = "fakehba";
  std::uint8_t initiator_id = 7;
  bool describe_fails = false;
  std::map<std::pair<int, int>, FakeDevice> devices;
  std::vector<Sent> sent;

  port::Status describe(port::AdapterInfo& out) override;
  port::Status inquiry_data(std::vector<port::DeviceInquiry>& out) override;
  void pass_through(port::PassThrough& r) override;

  FakeDevice& device(int target, int lun) { return devices[{target, lun}]; }
  // Commands with this opcode, in order.
  std::vector<Sent> sent_with(std::uint8_t opcode) const;
};

// A port of `count` adapters that all forward to one shared FakeAdapter per
// number; install() makes it this process's port for the life of the object.
class FakePort : public port::ScsiPort {
 public:
  explicit FakePort(int count = 1);
  int adapter_count() override { return static_cast<int>(adapters_.size()); }
  std::unique_ptr<port::ScsiAdapter> open_adapter(int number, port::Status* status) override;
  FakeAdapter& adapter(int number = 0) { return *adapters_.at(static_cast<std::size_t>(number)); }
  int opens = 0;

 private:
  std::vector<std::shared_ptr<FakeAdapter>> adapters_;
};

// Installs a FakePort and a counting sleep hook; removes both when it ends.
class FakePortScope {
 public:
  explicit FakePortScope(int count = 1);
  ~FakePortScope();
  FakePort& port() { return *port_; }
  FakeAdapter& adapter(int number = 0) { return port_->adapter(number); }
  // Every sleep the library asked for, in milliseconds.
  static std::vector<std::uint32_t>& sleeps();

 private:
  std::shared_ptr<FakePort> port_;
};

// A fixture with a FakePort installed and host adapter 0 open on it.
struct FakeAdapterFixture : ::testing::Test {
  FakePortScope scope;
  SHA* sha = nullptr;
  void SetUp() override {
    std::uint32_t error = 1;
    sha = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
  }
  void TearDown() override { SHA_Delete(sha); }
  std::vector<Sent>& sent() { return scope.adapter().sent; }
};

// A standard INQUIRY answer of 36 bytes.
std::vector<std::uint8_t> inquiry_data(std::uint8_t type, const std::string& vendor,
                                       const std::string& product, const std::string& revision,
                                       bool removable = false);

}  // namespace kestrin_test
