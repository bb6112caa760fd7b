// Test support: an emulator with one adapter and one tape drive at 0:2:0
// holding a fresh medium in the case's own QUORVANDEL_HOME, a manual clock,
// and helpers that send one command and read its sense.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "platform/testing/scoped_home.h"

namespace qv::emul::testing {

using qv::scsiport::Direction;
using qv::scsiport::Outcome;
using qv::scsiport::PassThrough;

// Holds the result of one command as copies, so it stays usable after the PassThrough is gone. The
// accessors decode fixed-format sense and fall back to a marker when the sense is too short: key()
// gives 0xFF, which a masked four-bit key can never equal, so a missing sense cannot pass for key
// 0.
struct Reply {
  Outcome outcome = Outcome::kAdapterError;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> data;  // the whole data buffer after the call
  std::uint32_t transferred = 0;

  std::uint8_t key() const { return sense.size() > 2 ? sense[2] & 0x0F : 0xFF; }
  // Puts the sense code in the high byte and its qualifier in the low one: bytes 12 and 13 of 0x29
  // and 0x00 give 0x2900.
  std::uint16_t code() const {
    return sense.size() > 13 ? static_cast<std::uint16_t>(sense[12] << 8 | sense[13]) : 0xFFFF;
  }
  bool valid() const { return !sense.empty() && (sense[0] & 0x80); }
  bool filemark() const { return sense.size() > 2 && (sense[2] & 0x80); }
  bool eom() const { return sense.size() > 2 && (sense[2] & 0x40); }
  bool ili() const { return sense.size() > 2 && (sense[2] & 0x20); }
  // Joins bytes 3 to 6, high byte first, in unsigned arithmetic, then reads them as signed: FF FF
  // FF FE gives -2. Short sense also gives 0, so valid() is what tells a real zero apart.
  std::int32_t info() const {
    return sense.size() > 6 ? static_cast<std::int32_t>(std::uint32_t(sense[3]) << 24 |
                                                        std::uint32_t(sense[4]) << 16 |
                                                        std::uint32_t(sense[5]) << 8 | sense[6])
                            : 0;
  }
};

// A fault from its text; a malformed line fails the test and gives a fault
// that matches nothing.
inline Fault fault_of(const char* line) {
  std::string err;
  auto f = parse_fault(line, &err);
  if (f) return *f;
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
  // the test runs on.
  ADD_FAILURE() << line << ": " << err;
  Fault none;
  none.target = 255;
  return none;
}

// One command to the emulator's adapter 0; the reply keeps the whole data
// buffer after the call.
inline Reply send_to(Emulator& emulator, std::initializer_list<std::uint8_t> cdb, Direction dir,
                     std::vector<std::uint8_t> data, std::uint8_t target, std::uint8_t lun = 0) {
  PassThrough r;
  r.target = target;
  r.lun = lun;
  r.cdb_length = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  r.direction = dir;
  // Points into the by-value parameter, which therefore has to keep its storage until
  // pass_through() returns; the move into the reply comes after that.
  r.data = data.empty() ? nullptr : data.data();
  r.data_length = static_cast<std::uint32_t>(data.size());
  emulator.pass_through(0, r);
  Reply out;
  out.outcome = r.outcome;
  out.status = r.scsi_status;
  out.sense.assign(r.sense, r.sense + r.sense_length);
  out.data = std::move(data);
  out.transferred = r.transferred;
  return out;
}

class TapeFixture {
 public:
  // The model must be a name the table knows, because the result of the lookup is dereferenced
  // unchecked.
  explicit TapeFixture(const char* model = "exabyte-exb-8200", TapeMediumOptions blank = {},
                       std::uint32_t ready_delay_ms = 0)
      : emulator_(clock_) {
    emulator_.add_adapter("qvemul", 7);
    TapeDriveConfig cfg;
    cfg.model = *find_tape_model(model);
    cfg.blank = blank;
    cfg.ready_delay_ms = ready_delay_ms;
    drive_ = emulator_.add_tape(0, 2, 0, cfg);
  }

  Emulator& emulator() { return emulator_; }
  ManualClock& clock() { return clock_; }
  TapeDrive& drive() { return *drive_; }
  std::string medium_path() const { return home_.sub("tape.qvtape"); }

  // Inserts the medium and takes away the unit attentions.
  void insert() {
    std::string err;
    ASSERT_TRUE(emulator_.insert_tape(0, 2, 0, medium_path(), &err)) << err;
    // The reply is dropped on purpose: this TEST UNIT READY is there to collect the pending unit
    // attention. It also counts as a command, so faults and recordings meant for later commands
    // are set up after insert().
    send({0x00, 0, 0, 0, 0, 0});
  }

  Reply send(std::initializer_list<std::uint8_t> cdb, Direction dir = Direction::kNone,
             std::vector<std::uint8_t> data = {}, std::uint8_t target = 2, std::uint8_t lun = 0) {
    return send_to(emulator_, cdb, dir, std::move(data), target, lun);
  }
  // The count is in blocks when fixed, otherwise in bytes, and goes out as 24 bits: 1000 becomes
  // 00 03 E8. The buffer size is separate so that it can differ from the request, and the 0xEE
  // filling shows which bytes were left untouched.
  Reply read(std::uint32_t count, bool fixed, std::uint32_t buffer) {
    return send({0x08, static_cast<std::uint8_t>(fixed ? 1 : 0), std::uint8_t(count >> 16),
                 std::uint8_t(count >> 8), std::uint8_t(count), 0},
                Direction::kIn, std::vector<std::uint8_t>(buffer, 0xEE));
  }
  Reply write_variable(std::uint32_t length, std::uint8_t fill = 0x5A) {
    return send(
        {0x0A, 0, std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length), 0},
        Direction::kOut, std::vector<std::uint8_t>(length, fill));
  }
  Reply write_fixed(std::uint32_t count, std::uint32_t block, std::uint8_t fill = 0x5A) {
    return send(
        {0x0A, 1, std::uint8_t(count >> 16), std::uint8_t(count >> 8), std::uint8_t(count), 0},
        Direction::kOut, std::vector<std::uint8_t>(count * block, fill));
  }
  // The count travels in one byte, so n must stay below 256.
  Reply filemarks(std::uint32_t n) { return send({0x10, 0, 0, 0, std::uint8_t(n), 0}); }
  Reply rewind() { return send({0x01, 0, 0, 0, 0, 0}); }
  // MODE SELECT with a four-byte header and one eight-byte block descriptor, whose last three
  // bytes are the block length: 1024 becomes 00 04 00.
  Reply set_block(std::uint32_t length) {
    return send({0x15, 0, 0, 0, 12, 0}, Direction::kOut,
                {0, 0, 0x10, 8, 0, 0, 0, 0, 0, std::uint8_t(length >> 16),
                 std::uint8_t(length >> 8), std::uint8_t(length)});
  }
  // A negative count moves backwards; its low 24 bits are sent in two's complement, so -2 becomes
  // FF FF FE.
  Reply space(std::uint8_t code, std::int32_t count) {
    std::uint32_t c = static_cast<std::uint32_t>(count);
    return send({0x11, code, std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 0});
  }

 private:
  qv::testing::ScopedHome home_;
  // Must be declared before emulator_, which is constructed from it and goes on reading it when a
  // test advances the time.
  ManualClock clock_;
  Emulator emulator_;
  TapeDrive* drive_ = nullptr;
};

}  // namespace qv::emul::testing
