/*
 * Emulates a SCSI tape drive on top of a TapeMedium, seen as a numbered run of blocks and
 * filemarks with pos_ as the index of the next object. Commands enter through execute(), which
 * settles identification, sense and a pending unit attention before it dispatches on the opcode.
 * Handlers for reading, writing, spacing and positioning use medium_ without testing it, because
 * execute() calls not_ready() ahead of them. They share pos_, the block length and the error
 * counters, and report exceptions through check(), which adds the drive's own sense bytes.
 */
#include "emulators/scsi/tape_drive.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/byte_codec.h"

namespace qv::emul {

using qv::scsiport::Direction;
using qv::scsiport::PassThrough;

namespace {

constexpr std::uint16_t kMediumRemovalPrevented = 0x5302;
constexpr std::uint16_t kSavingNotSupported = 0x3900;

// Sign-extends a 24-bit big-endian count. Bytes FF FF FE give 0xFFFFFE; bit 23 is set, so OR-ing
// 0xFF000000 yields 0xFFFFFFFE, which is -2.
std::int32_t signed24(const std::uint8_t* p) {
  std::uint32_t v = qv::get_be24(p);
  return (v & 0x800000u) ? static_cast<std::int32_t>(v | 0xFF000000u)
                         : static_cast<std::int32_t>(v);
}

bool is(const TapeModel& m, std::initializer_list<const char*> objects) {
  for (const char* o : objects)
    if (m.drive_object == o) return true;
  return false;
}

// The quarter-inch models that position with the seek (0x0C) and the 3-byte
// position request (0x02).
bool has_seek(const TapeModel& m) {
  // execute() consults this list before it accepts opcodes 0x02 and 0x0C; a model not named here
  // answers them with an invalid-opcode check.
  return is(m, {"viper", "viper2525", "wt5525", "wt51000", "tdc3800", "wt9500", "ancda2750",
                "ancda2800"});
}

// The models that switch their format mode by log page 0x32.
bool has_format_mode(const TapeModel& m) {
  // Consulted for both reading the mode (LOG SENSE page 0x32) and setting it (LOG SELECT), so one
  // list keeps the two in step.
  return is(m, {"wt9500", "wt5525", "wt51000", "tdc4222"});
}

}  // namespace

// Reads the model from config_, not from the parameter, which has been moved from by then. The
// pending unit attention makes the first command fail once, unless it is INQUIRY or REQUEST SENSE.
TapeDrive::TapeDrive(TapeDriveConfig config) : config_(std::move(config)) {
  unit_attention_ = asc::kPowerOnReset;
  density_ = config_.model.density;
}

std::vector<std::uint8_t> TapeDrive::inquiry_data() const {
  return build_inquiry(1, true, config_.model.vendor, config_.model.product,
                       config_.model.revision);
}

// Returns -1 when no loaded medium gives the position a meaning, so callers must treat a negative
// value as "none".
std::int64_t TapeDrive::fault_position() const {
  return medium_ && loaded_ ? static_cast<std::int64_t>(pos_) : -1;
}

// Puts the drive settings back to their power-on values but keeps the medium, its loaded state and
// the error counters. A block length of 0 means variable mode, so fixed-block transfers are
// refused until MODE SELECT sets a length again.
void TapeDrive::reset() {
  unit_attention_ = asc::kPowerOnReset;
  pos_ = 0;
  position_known_ = true;
  block_length_ = 0;
  buffered_mode_ = 1;
  compression_ = false;
  prevent_removal_ = false;
  density_ = medium_ ? medium_->options().density : config_.model.density;
}

// Drops the medium without consulting prevent_removal_, and clears that flag so the lock does not
// carry over to the next medium.
void TapeDrive::remove_medium() {
  medium_.reset();
  loaded_ = false;
  pos_ = 0;
  position_known_ = true;
  prevent_removal_ = false;
}

// Opens the tape at path, or creates a blank one when access() finds nothing there. An existing
// file that does not open as a tape is refused rather than replaced. Drive state is assigned only
// after a medium is in hand, so a failed insert leaves the previous medium in place.
bool TapeDrive::insert_medium(const std::string& path, Clock& clock, std::string* error) {
  std::unique_ptr<TapeMedium> m = TapeMedium::open(path, nullptr);
  if (!m) {
    if (::access(path.c_str(), F_OK) == 0) {
      m = TapeMedium::open(path, error);  // exists but is not a tape: say why
      return false;
    }
    TapeMediumOptions blank = config_.blank;
    // A density of 0 in the blank options means "use the model's own".
    if (blank.density == 0) blank.density = config_.model.density;
    m = TapeMedium::create(path, blank, error);
    if (!m) return false;
  }
  medium_ = std::move(m);
  loaded_ = true;
  pos_ = 0;
  position_known_ = true;
  density_ = medium_->options().density;
  // Until the clock reaches this time not_ready() answers "becoming ready"; a delay of 0 makes the
  // medium usable at once.
  ready_at_ms_ = clock.now_ms() + config_.ready_delay_ms;
  unit_attention_ = asc::kMediumChanged;
  return true;
}

// An empty result means ready. A medium that is present but unloaded is reported just like an
// empty drive.
std::optional<Sense> TapeDrive::not_ready(Clock& clock) const {
  if (!medium_ || !loaded_) return Sense::of(key::kNotReady, asc::kMediumNotPresent);
  if (clock.now_ms() < ready_at_ms_) return Sense::of(key::kNotReady, asc::kBecomingReady);
  return std::nullopt;
}

// Compares the bytes used on the medium, not pos_, with a threshold near the end. With a capacity
// of 1000 and an early warning of 100, the zone starts at 900 used bytes.
bool TapeDrive::in_early_warning() const {
  if (!medium_) return false;
  const TapeMediumOptions& o = medium_->options();
  // The values are unsigned, so the subtraction needs this guard; a warning zone as large as the
  // tape puts the threshold at 0 and the whole tape inside it.
  std::uint64_t ew = o.capacity > o.early_warning ? o.capacity - o.early_warning : 0;
  return medium_->used_bytes() >= ew;
}

// Fills the 15 device-specific bytes from the drive's state at the moment of the call, so counters
// must be updated before a check is raised.
void TapeDrive::device_bytes(std::uint8_t* out) const {
  // out[i] is sense byte 14 + i.
  std::memset(out, 0, kSenseLength - 14);
  out[0] = static_cast<std::uint8_t>((config_.model.compression ? 1 : 0) | (compression_ ? 2 : 0));
  // The error count follows the direction of the last transfer; do_read() and the write handlers
  // maintain last_was_write_.
  const Counters& c = last_was_write_ ? write_ : read_;
  qv::put_be24(out + 2, std::min<std::uint32_t>(c.corrected, 0xFFFFFF));
  if (cleaning_) {
    out[5] |= 0x02;
    out[7] |= 0x08;
  }
  // Counted in units of 1024 bytes and left at 0 without a medium or when the tape is full. With
  // 10 MiB free it is 10240, which the 4 KB form below reports as 2560.
  std::uint64_t remaining = 0;
  if (medium_) {
    std::uint64_t cap = medium_->options().capacity, used = medium_->used_bytes();
    remaining = cap > used ? (cap - used) / 1024 : 0;
  }
  if (config_.model.drive_object == "tz87") {
    // The half-inch drives report what remains in 4 KB units in bytes 25-28.
    qv::put_be32(out + 11,
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining / 4, 0x7FFFFFFF)));
    return;
  }
  // Lands in sense bytes 23-25; the limit keeps the top bit of the three-byte field clear.
  qv::put_be24(out + 9, static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, 0x7FFFFF)));
}

// The route for each check condition in this file, so that the sense data also carries the device
// bytes. moved is the number of data bytes transferred before the condition arose.
void TapeDrive::check(PassThrough& r, const Sense& s, std::uint32_t moved) {
  std::uint8_t dev[kSenseLength - 14];
  device_bytes(dev);
  respond_check(r, s, moved, dev);
}

// The order of the tests decides which error a host sees: unit attention first, then an unknown
// opcode, then a drive that is not ready.
void TapeDrive::execute(PassThrough& r, DeviceContext& ctx) {
  const std::uint8_t op = r.cdb[0];
  if (op == 0x12) {  // INQUIRY: never held back by a unit attention
    if (r.cdb[1] & 0x01) return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
    return respond_data(r, inquiry_data());
  }
  // Handled ahead of the unit attention test because it returns the pending condition as its own
  // data instead of failing with it.
  if (op == 0x03) return do_request_sense(r);
  // Reported once and cleared before returning. The command that meets it is not carried out, so
  // the host has to send it again.
  if (unit_attention_) {
    std::uint16_t code = *unit_attention_;
    unit_attention_.reset();
    return check(r, Sense::of(key::kUnitAttention, code));
  }
  // These commands work without a ready medium; those that look at the medium test for it
  // themselves.
  switch (op) {
    case 0x05:
      return do_block_limits(r);
    case 0x1A:
      return do_mode_sense(r);
    case 0x4D:
      return do_log_sense(r);
    case 0x4C:
      return do_log_select(r);
    // RESERVE and RELEASE are accepted but keep no state.
    case 0x16:
    case 0x17:
      return respond_good(r);
    case 0x1E:
      // Consulted only when the host asks for an unload, in do_load_unload().
      prevent_removal_ = (r.cdb[4] & 0x01) != 0;
      return respond_good(r);
    case 0x1B:
      return do_load_unload(r, ctx.clock());
    default:
      break;
  }
  // Everything below needs a loaded, ready medium.
  static constexpr std::uint8_t kKnown[] = {0x00, 0x01, 0x08, 0x0A, 0x10,
                                            0x11, 0x15, 0x19, 0x2B, 0x34};
  // Opcodes 0x02, 0x06, 0x07 and 0x0C are accepted only for the models that have them. Without
  // this gate the second switch would run them for every drive.
  const bool vendor_position =
      (config_.model.drive_object == "exb8200sx" && (op == 0x06 || op == 0x07)) ||
      (has_seek(config_.model) && (op == 0x02 || op == 0x0C));
  // Tested before readiness, so an unsupported opcode is an illegal request even when the drive is
  // empty.
  if (!vendor_position && std::find(std::begin(kKnown), std::end(kKnown), op) == std::end(kKnown))
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidOpcode));
  // Changes only drive settings, so it must work before a tape is ready.
  if (op == 0x15) return do_mode_select(r);
  // From here on medium_ is set and loaded; the handlers below dereference it on the strength of
  // this test.
  if (auto s = not_ready(ctx.clock())) return check(r, *s);
  switch (op) {
    case 0x00:
      return respond_good(r);
    case 0x01:
      pos_ = 0;
      position_known_ = true;
      return respond_good(r);
    case 0x08:
      return do_read(r, ctx);
    case 0x0A:
      return do_write(r, ctx);
    case 0x10:
      return do_write_filemarks(r);
    case 0x11:
      return do_space(r);
    case 0x19:
      return do_erase(r);
    case 0x2B:
      return do_locate(r);
    case 0x34:
      return do_read_position(r);
    case 0x06:
    case 0x07:
    case 0x02:
    case 0x0C:
      return do_vendor_position(r);
  }
}

// Serves two command pairs: 0x02 reads and 0x0C sets a 3-byte position, while 0x06 reads and 0x07
// sets a position held in a 10-byte list.
void TapeDrive::do_vendor_position(PassThrough& r) {
  if (r.cdb[0] == 0x02) {  // the 3-byte position
    std::vector<std::uint8_t> d(3, 0);
    qv::put_be24(&d[0], static_cast<std::uint32_t>(std::min<std::uint64_t>(pos_, 0xFFFFFF)));
    return respond_data(r, d);
  }
  if (r.cdb[0] == 0x0C) {  // seek to the block in CDB bytes 2-4
    const std::uint64_t target = qv::get_be24(&r.cdb[2]);
    // A target equal to the object count is valid: it is the end of data, where the next write
    // appends. Anything beyond stops at that point and reports a blank check.
    if (target > medium_->object_count()) {
      pos_ = medium_->object_count();
      return check(r, Sense::of(key::kBlankCheck, asc::kEndOfData));
    }
    pos_ = target;
    return respond_good(r);
  }
  if (r.cdb[0] == 0x06) {  // the 10-byte position: block number in bytes 0-3
    std::vector<std::uint8_t> d(10, 0);
    qv::put_be32(&d[0], static_cast<std::uint32_t>(pos_));
    return respond_data(r, d);
  }
  // Only 0x07 gets this far. Its list must be outbound and at least 10 bytes long before the block
  // number is read from its first four bytes.
  if (r.direction != Direction::kOut || r.data_length < 10)
    return check(r, Sense::of(key::kIllegalRequest, asc::kParameterListLength));
  const std::uint64_t target = qv::get_be32(r.data);
  if (target > medium_->object_count()) {
    pos_ = medium_->object_count();
    return check(r, Sense::of(key::kBlankCheck, asc::kEndOfData));
  }
  pos_ = target;
  respond_good(r);
}

// Byte 0 stays zero, the largest block length goes into bytes 1-3 and the smallest into bytes 4-5.
void TapeDrive::do_block_limits(PassThrough& r) {
  std::vector<std::uint8_t> d(6, 0);
  qv::put_be24(&d[1], config_.max_block);
  qv::put_be16(&d[4], static_cast<std::uint16_t>(config_.min_block));
  respond_data(r, d);
}

// Reads record by record from pos_. In fixed mode the CDB count is a number of blocks of
// block_length_ bytes; in variable mode it is the byte length of a single block. A filemark, end
// of data, a hard fault or a length mismatch ends the loop early with a check condition.
void TapeDrive::do_read(PassThrough& r, DeviceContext& ctx) {
  const bool fixed = r.cdb[1] & 0x01;
  const bool sili = r.cdb[1] & 0x02;
  const std::uint32_t count = qv::get_be24(&r.cdb[2]);
  if (last_was_write_) last_was_write_ = false;
  if (fixed && block_length_ == 0)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  // A zero count succeeds without moving the tape.
  if (count == 0) return respond_good(r);
  const std::uint32_t unit = fixed ? block_length_ : count;
  const std::uint32_t blocks = fixed ? count : 1;
  // Both factors can be 24-bit values, so the product is formed in 64 bits; in 32 bits it could
  // wrap and slip past the buffer test.
  if (static_cast<std::uint64_t>(unit) * blocks > r.data_length || r.direction != Direction::kIn)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  // The residue is counted in blocks in fixed mode, in bytes in variable mode.
  auto residue = [&](std::uint32_t done) {
    // done counts the complete blocks. A fixed read of 10 that stops at i = 3 reports 7; a
    // variable read reports its full byte count.
    return static_cast<std::int32_t>(fixed ? count - done : count);
  };
  std::uint32_t moved = 0;
  std::optional<Sense> recovered;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // pos_ stays at the end of data, so another read gets the same answer.
    if (pos_ >= medium_->object_count())
      return check(r, Sense::of(key::kBlankCheck, asc::kEndOfData).with_info(residue(i)), moved);
    const TapeMedium::Record rec = medium_->record(pos_);
    if (rec.kind == TapeMedium::Kind::kFilemark) {
      // Steps over the mark before reporting it, so the next read starts with the file that
      // follows.
      ++pos_;
      Sense s = Sense::of(key::kNoSense, asc::kFilemark).with_info(residue(i));
      s.filemark = true;
      return check(r, s, moved);
    }
    // A recovered fault does not stop the transfer: it is remembered and reported after the last
    // block, and a later one replaces it. Any other fault ends the read with the position past the
    // bad block.
    if (auto f = ctx.block_fault(0x08, pos_)) {
      Sense s = f->sense_for(0x08);
      if (s.key == key::kRecovered) {
        ++read_.corrected;
        recovered = s;
      } else {
        ++pos_;
        ++read_.uncorrected;
        return check(r, s.with_info(residue(i)), moved);
      }
    }
    // Limits the copy to one unit, so a record longer than requested cannot run past the space
    // checked above.
    std::uint32_t take = std::min(rec.length, unit);
    if (!medium_->read_block(static_cast<std::size_t>(pos_), r.data + moved, take)) {
      ++read_.uncorrected;
      return check(r, Sense::of(key::kMediumError, asc::kUnrecoveredRead).with_info(residue(i)),
                   moved);
    }
    ++pos_;
    read_.bytes += take;
    if (rec.length != unit) {
      // The block of the wrong length is passed over but not counted in moved, so the residue
      // includes it: a mismatch at i = 2 of 5 reports 3.
      if (fixed) {
        Sense s = Sense::of(key::kNoSense, asc::kNone).with_info(residue(i));
        s.ili = true;
        return check(r, s, moved);
      }
      moved += take;
      // SILI silences only blocks shorter than requested; a longer one is still reported, since
      // part of it was cut off.
      if (sili && rec.length < unit) return respond_good(r, moved);
      // The information field is requested minus actual length. Asking for 1000 bytes gives 400
      // for a 600-byte record and -500 for a 1500-byte one.
      Sense s = Sense::of(key::kNoSense, asc::kNone)
                    .with_info(static_cast<std::int32_t>(static_cast<std::int64_t>(unit) -
                                                         static_cast<std::int64_t>(rec.length)));
      s.ili = true;
      return check(r, s, moved);
    }
    moved += take;
  }
  // Reached only when all blocks were transferred; an earlier stop reports its own sense and the
  // recovered one is dropped.
  if (recovered) return check(r, *recovered, moved);
  respond_good(r, moved);
}

// Ends a write that completed in full. Inside the early-warning zone the host gets EOM with a
// residue of 0: everything was written, but the tape is nearly full.
void TapeDrive::report_write_end(PassThrough& r, std::uint32_t moved) {
  if (!in_early_warning()) return respond_good(r, moved);
  Sense s = Sense::of(key::kNoSense, asc::kEndOfMedium).with_info(0);
  s.eom = true;
  check(r, s, moved);
}

// Writes at pos_ and so discards whatever followed it. The request is validated before the medium
// is changed, and pos_ advances with each appended block so that it stays at the end of data.
void TapeDrive::do_write(PassThrough& r, DeviceContext& ctx) {
  const bool fixed = r.cdb[1] & 0x01;
  const std::uint32_t count = qv::get_be24(&r.cdb[2]);
  // Set ahead of the checks, so even a refused write reports the write counters in its sense
  // bytes.
  last_was_write_ = true;
  if (fixed && block_length_ == 0)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  if (medium_->options().write_protected)
    return check(r, Sense::of(key::kDataProtect, asc::kWriteProtected));
  // Must come before the truncation below, or an empty write would erase the rest of the tape.
  if (count == 0) return respond_good(r);
  const std::uint32_t unit = fixed ? block_length_ : count;
  const std::uint32_t blocks = fixed ? count : 1;
  if (unit > config_.max_block || unit < config_.min_block ||
      static_cast<std::uint64_t>(unit) * blocks > r.data_length || r.direction != Direction::kOut)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  // Appending only works at the end, so the objects from pos_ on are cut off first; the new block
  // then gets index pos_.
  if (!medium_->truncate(static_cast<std::size_t>(pos_)))
    return check(
        r,
        Sense::of(key::kMediumError, asc::kWriteError).with_info(static_cast<std::int32_t>(count)));
  auto residue = [&](std::uint32_t done) {
    return static_cast<std::int32_t>(fixed ? count - done : count);
  };
  std::uint32_t moved = 0;
  std::optional<Sense> recovered;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // Tested for each block with its storage overhead, so a multi-block write can stop partway.
    // Blocks already appended stay on tape and are counted in moved.
    if (medium_->used_bytes() + TapeMedium::footprint(unit) > medium_->options().capacity) {
      Sense s = Sense::of(key::kVolumeOverflow, asc::kEndOfMedium).with_info(residue(i));
      s.eom = true;
      return check(r, s, moved);
    }
    // A hard fault leaves the block unwritten and pos_ unchanged, unlike a read fault, which moves
    // past the block.
    if (auto f = ctx.block_fault(0x0A, pos_)) {
      Sense s = f->sense_for(0x0A);
      if (s.key == key::kRecovered) {
        ++write_.corrected;
        recovered = s;
      } else {
        ++write_.uncorrected;
        return check(r, s.with_info(residue(i)), moved);
      }
    }
    if (!medium_->append_block(r.data + moved, unit)) {
      ++write_.uncorrected;
      return check(r, Sense::of(key::kMediumError, asc::kWriteError).with_info(residue(i)), moved);
    }
    ++pos_;
    moved += unit;
    write_.bytes += unit;
  }
  // Only one sense can be returned, so the end-of-medium warning takes precedence over a recovered
  // error.
  if (recovered && !in_early_warning()) return check(r, *recovered, moved);
  report_write_end(r, moved);
}

// Like do_write(), cuts the tape at pos_ before appending, but leaves it alone when the count is
// 0.
void TapeDrive::do_write_filemarks(PassThrough& r) {
  const std::uint32_t count = qv::get_be24(&r.cdb[2]);
  last_was_write_ = true;
  if (medium_->options().write_protected)
    return check(r, Sense::of(key::kDataProtect, asc::kWriteProtected));
  if (count == 0) return respond_good(r);  // only flushes the buffer
  if (!medium_->truncate(static_cast<std::size_t>(pos_)))
    return check(
        r,
        Sense::of(key::kMediumError, asc::kWriteError).with_info(static_cast<std::int32_t>(count)));
  for (std::uint32_t i = 0; i < count; ++i) {
    // A mark takes up space too, so it can overflow the tape. If the second of three marks does
    // not fit, i is 1 and the residue is 2.
    if (medium_->used_bytes() + TapeMedium::footprint(0) > medium_->options().capacity) {
      Sense s = Sense::of(key::kVolumeOverflow, asc::kEndOfMedium)
                    .with_info(static_cast<std::int32_t>(count - i));
      s.eom = true;
      return check(r, s);
    }
    if (!medium_->append_filemark())
      return check(r, Sense::of(key::kMediumError, asc::kWriteError)
                          .with_info(static_cast<std::int32_t>(count - i)));
    ++pos_;
  }
  report_write_end(r, 0);
}

// Moves over blocks (code 0) or filemarks (code 1), forward for a positive count and backward for
// a negative one, looking at one object at a time. A count of 0 succeeds without moving.
void TapeDrive::do_space(PassThrough& r) {
  const std::uint8_t code = r.cdb[1] & 0x07;
  const std::int32_t count = signed24(&r.cdb[2]);
  const std::uint64_t n = medium_->object_count();
  auto is_mark = [&](std::uint64_t i) {
    return medium_->record(static_cast<std::size_t>(i)).kind == TapeMedium::Kind::kFilemark;
  };
  // rest keeps the sign of the request, so a backward move that falls short reports a negative
  // residue.
  auto stop = [&](std::uint8_t k, std::uint16_t c, std::int32_t rest, bool fm, bool eom) {
    Sense s = Sense::of(k, c).with_info(rest);
    s.filemark = fm;
    s.eom = eom;
    check(r, s);
  };
  if (code == 3) {  // end of data
    pos_ = n;
    return respond_good(r);
  }
  if (code > 1) return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  const bool blocks = code == 0;
  if (count >= 0) {
    for (std::int32_t done = 0; done < count;) {
      if (pos_ >= n) return stop(key::kBlankCheck, asc::kEndOfData, count - done, false, false);
      bool mark = is_mark(pos_);
      ++pos_;
      // The mark has been crossed but is not counted. Spacing 5 blocks and meeting a mark after 2
      // reports 3, with the position just behind the mark.
      if (blocks && mark) return stop(key::kNoSense, asc::kFilemark, count - done, true, false);
      // When spacing over filemarks, ordinary blocks are passed without being counted.
      if (blocks || mark) ++done;
    }
  } else {
    for (std::int32_t done = 0; done > count;) {
      // done runs downward here: for a count of -5 that reaches the beginning after 2 steps, the
      // residue is -5 - (-2) = -3.
      if (pos_ == 0) return stop(key::kNoSense, asc::kBeginningOfMedium, count - done, false, true);
      bool mark = is_mark(pos_ - 1);
      --pos_;
      // The position is now on the near side of the mark, so a following read meets that mark
      // first.
      if (blocks && mark) return stop(key::kNoSense, asc::kFilemark, count - done, true, false);
      if (blocks || mark) --done;
    }
  }
  respond_good(r);
}

void TapeDrive::do_locate(PassThrough& r) {
  const bool cp = r.cdb[1] & 0x02;
  // The CDB may ask for a change of partition, but only partition 0 exists.
  if (cp && r.cdb[8] != 0)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  const std::uint64_t target = qv::get_be32(&r.cdb[3]);
  // As with the vendor seek, an exact hit on the end of data is allowed, and a target past it
  // leaves the tape at the end.
  if (target > medium_->object_count()) {
    pos_ = medium_->object_count();
    return check(r, Sense::of(key::kBlankCheck, asc::kEndOfData));
  }
  pos_ = target;
  position_known_ = true;
  respond_good(r);
}

void TapeDrive::do_read_position(PassThrough& r) {
  const std::uint8_t action = r.cdb[1] & 0x1F;
  if (action > 1) return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  std::vector<std::uint8_t> d(20, 0);
  if (!position_known_) {
    d[0] = 0x04;  // BPU: the block fields say nothing
    return respond_data(r, d);
  }
  // Bit 7 marks the beginning of the tape, bit 6 the early-warning zone.
  d[0] = static_cast<std::uint8_t>((pos_ == 0 ? 0x80 : 0) | (in_early_warning() ? 0x40 : 0));
  d[1] = 0;
  // First and last block location are the same because writes go straight to the medium; the
  // buffer counts stay zero for the same reason.
  qv::put_be32(&d[4], static_cast<std::uint32_t>(pos_));
  qv::put_be32(&d[8], static_cast<std::uint32_t>(pos_));
  respond_data(r, d);
}

// Short and long erase have the same effect, cutting the tape at pos_ without moving it; the short
// form is refused on models that lack it.
void TapeDrive::do_erase(PassThrough& r) {
  const bool long_erase = r.cdb[1] & 0x01;
  if (!long_erase && !config_.model.short_erase)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  if (medium_->options().write_protected)
    return check(r, Sense::of(key::kDataProtect, asc::kWriteProtected));
  if (!medium_->truncate(static_cast<std::size_t>(pos_)))
    return check(r, Sense::of(key::kMediumError, asc::kWriteError));
  respond_good(r);
}

// Unloading keeps medium_, so a later load finds the same tape; in between, not_ready() reports
// the drive as empty.
void TapeDrive::do_load_unload(PassThrough& r, Clock& clock) {
  const bool load = r.cdb[4] & 0x01;
  if (!medium_) return check(r, Sense::of(key::kNotReady, asc::kMediumNotPresent));
  if (load) {
    // Only a real load starts the ready delay; on a loaded tape the command is just a rewind.
    if (!loaded_) ready_at_ms_ = clock.now_ms() + config_.ready_delay_ms;
    loaded_ = true;
    pos_ = 0;
    position_known_ = true;
    return respond_good(r);
  }
  if (prevent_removal_) return check(r, Sense::of(key::kIllegalRequest, kMediumRemovalPrevented));
  loaded_ = false;
  pos_ = 0;
  position_known_ = true;
  respond_good(r);
}

// Returns sense as ordinary data with good status. A pending unit attention is handed over and
// cleared, so the next command is not stopped by it; otherwise the key is "no sense".
void TapeDrive::do_request_sense(PassThrough& r) {
  std::vector<std::uint8_t> d(kSenseLength, 0);
  Sense s;
  if (unit_attention_) {
    s = Sense::of(key::kUnitAttention, *unit_attention_);
    unit_attention_.reset();
  }
  encode_sense(s, d.data());
  // Must follow encode_sense(), which zeroes the whole buffer, these bytes included.
  device_bytes(d.data() + 14);
  // Cleared after the bytes were built, so this reply still shows the old counts. Only the
  // corrected counts are reset, not bytes or uncorrected errors.
  if (r.cdb[5] & 0x80) {  // the drive clears its error counters
    read_.corrected = write_.corrected = 0;
  }
  std::uint32_t alloc = r.cdb[4];
  if (alloc < d.size()) d.resize(alloc);
  respond_data(r, d);
}

// Builds one page, or returns an empty vector when the model does not have it, which
// do_mode_sense() turns into an error.
std::vector<std::uint8_t> TapeDrive::mode_page(std::uint8_t page) const {
  std::vector<std::uint8_t> p;
  switch (page) {
    case 0x0F:
      if (!config_.model.compression) return p;
      p.assign(16, 0);
      p[0] = 0x0F;
      p[1] = 0x0E;
      p[2] = static_cast<std::uint8_t>(0x40 | (compression_ ? 0x80 : 0));  // DCC, DCE
      p[3] = 0x80;                                                         // DDE
      qv::put_be32(&p[4], 1);
      qv::put_be32(&p[8], 1);
      return p;
    case 0x10:
      p.assign(16, 0);
      p[0] = 0x10;
      p[1] = 0x0E;
      p[14] = compression_ ? 1 : 0;  // select data compression algorithm
      return p;
    case 0x22: {
      // The 8 mm vendor page: bytes written and write errors since the load
      // (the second form: byte 3 zero, then 4-byte counters at 4 and 9, in
      // units of 1/1024).
      if (!is(config_.model, {"exb8205", "exb8505"})) return p;
      p.assign(13, 0);
      p[0] = 0x22;
      p[1] = 11;
      qv::put_be32(&p[4],
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(write_.bytes, 0xFFFFFFFFu)));
      // The limit keeps the product within 32 bits: 0x3FFFFF * 1024 is 0xFFFFFC00.
      qv::put_be32(&p[9], std::min<std::uint32_t>(write_.corrected, 0x3FFFFF) * 1024);
      return p;
    }
    case 0x11: {
      p.assign(12, 0);
      p[0] = 0x11;
      p[1] = 0x0A;
      p[4] = 0x10;  // PSUM 2: partition sizes in MB
      std::uint64_t mb = medium_ ? medium_->options().capacity >> 20 : 0;
      qv::put_be16(&p[8], static_cast<std::uint16_t>(std::min<std::uint64_t>(mb, 0xFFFF)));
      return p;
    }
    default:
      return p;
  }
}

void TapeDrive::do_mode_sense(PassThrough& r) {
  const bool dbd = r.cdb[1] & 0x08;
  const std::uint8_t pc = r.cdb[2] >> 6;
  const std::uint8_t page = r.cdb[2] & 0x3F;
  if (pc == 3) return check(r, Sense::of(key::kIllegalRequest, kSavingNotSupported));
  std::vector<std::uint8_t> body;
  // Pages the model lacks come back empty and add nothing, so asking for all pages does not fail
  // as a single missing page does.
  if (page == 0x3F) {
    for (std::uint8_t p : {0x0F, 0x10, 0x11}) {
      auto v = mode_page(p);
      body.insert(body.end(), v.begin(), v.end());
    }
  } else if (page != 0x00) {
    body = mode_page(page);
    if (body.empty()) return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  }
  std::vector<std::uint8_t> d(4, 0);
  d[1] = medium_ ? medium_->options().medium_type : 0;
  d[2] = static_cast<std::uint8_t>(((medium_ && medium_->options().write_protected) ? 0x80 : 0) |
                                   ((buffered_mode_ & 7) << 4));
  if (!dbd) {
    d[3] = 8;
    std::uint8_t bd[8] = {};
    bd[0] = density_;
    qv::put_be24(&bd[5], block_length_);
    d.insert(d.end(), bd, bd + 8);
  }
  d.insert(d.end(), body.begin(), body.end());
  // The length byte does not count itself and is set before the cut to the allocation length, so
  // the host learns the full size. Header 4, descriptor 8 and a 16-byte page make 28 bytes, stored
  // as 27.
  d[0] = static_cast<std::uint8_t>(d.size() - 1);
  std::uint32_t alloc = r.cdb[4];
  if (alloc < d.size()) d.resize(alloc);
  respond_data(r, d);
}

// Parses the list into the new_ values and applies them only after the last check. New page types
// must keep to this, or a rejected list would leave the drive half changed.
void TapeDrive::do_mode_select(PassThrough& r) {
  const bool pf = r.cdb[1] & 0x10;
  const std::uint32_t len = r.cdb[4];
  auto bad_list = [&] {
    check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInParameters));
  };
  if (len == 0) return respond_good(r);
  if (len < 4 || len > r.data_length || r.direction != Direction::kOut)
    return check(r, Sense::of(key::kIllegalRequest, asc::kParameterListLength));
  const std::uint8_t* d = r.data;
  const std::uint8_t bd_len = d[3];
  if ((bd_len != 0 && bd_len != 8) || 4u + bd_len > len) return bad_list();
  // Validate everything first: a rejected list changes nothing.
  std::optional<std::uint32_t> new_block;
  std::optional<std::uint8_t> new_density;
  std::optional<bool> new_compression;
  if (bd_len == 8) {
    // The descriptor starts at byte 4 with its block length in its last three bytes, hence offset
    // 9. A length of 0 is exempt from the limits because it selects variable mode.
    std::uint32_t bl = qv::get_be24(d + 9);
    if (bl != 0 && (bl < config_.min_block || bl > config_.max_block)) return bad_list();
    new_block = bl;
    // Density 0 leaves the current density as it is.
    if (d[4] != 0) new_density = d[4];
  }
  if (pf) {
    for (std::uint32_t at = 4u + bd_len; at < len;) {
      // The two page header bytes must lie within the list before they are read, and the page body
      // before it is used. A page at 12 with length 14 ends at 28, where the next one starts.
      if (at + 2 > len) return bad_list();
      std::uint8_t code = d[at] & 0x3F, plen = d[at + 1];
      if (at + 2u + plen > len) return bad_list();
      const std::uint8_t* p = d + at;
      // On a model without compression this page falls through to the rejection at the end of the
      // chain.
      if (code == 0x0F && config_.model.compression && plen >= 0x0E) {
        new_compression = (p[2] & 0x80) != 0;
      } else if (code == 0x10 && plen >= 0x0E) {
        // Device configuration: nothing here changes the emulation.
      } else if (code == 0x11 && plen >= 6) {
        if (p[3] != 0) return bad_list();  // one partition per medium
      } else {
        return bad_list();
      }
      at += 2u + plen;
    }
  }
  // Vendor bytes after the header without PF are accepted as they are.
  if (new_block) block_length_ = *new_block;
  if (new_density) density_ = *new_density;
  if (new_compression) compression_ = *new_compression;
  // Taken from every accepted list that has a header, even one with neither descriptor nor pages.
  buffered_mode_ = (d[2] >> 4) & 7;
  respond_good(r);
}

// Collects parameters behind a 4-byte page header, with layouts that depend on the model. Counter
// values come from read_ and write_, which LOG SELECT can reset.
void TapeDrive::do_log_sense(PassThrough& r) {
  const std::uint8_t page = r.cdb[2] & 0x3F;
  std::vector<std::uint8_t> d(4, 0);
  d[0] = page;
  auto param = [&](std::uint16_t code, std::uint64_t value) {
    std::uint8_t p[8];
    qv::put_be16(p, code);
    p[2] = 0x00;
    p[3] = 4;
    // Values too large for four bytes are held at the maximum instead of wrapping.
    qv::put_be32(p + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu)));
    d.insert(d.end(), p, p + 8);
  };
  // A parameter of n value bytes (big-endian).
  auto param_n = [&](std::uint16_t code, std::uint64_t value, std::uint8_t n) {
    std::uint8_t p[4 + 8] = {};
    qv::put_be16(p, code);
    p[3] = n;
    // Fills from the last byte backward: with n = 5, the value 0x1234 puts 0x34 in p[8] and 0x12
    // in p[7]. The buffer allows n up to 8.
    for (int i = 0; i < n; ++i) p[4 + n - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    d.insert(d.end(), p, p + 4 + n);
  };
  const TapeModel& m = config_.model;
  switch (page) {
    case 0x00:
      for (std::uint8_t p : {0x00, 0x02, 0x03, 0x30, 0x31, 0x32, 0x33, 0x39, 0x3E}) d.push_back(p);
      break;
    case 0x02:
    case 0x03:
      if (is(m, {"exb8205", "exb8505", "tz87"})) {
        // Bytes as a 5-byte number at page bytes 29-33 (8 mm) or an 8-byte
        // one at 48-55 (half-inch).
        const Counters& c = page == 0x02 ? write_ : read_;
        // The sizes of the parameters ahead of the byte count fix its offset, so resizing one of
        // them would move the count away from where the page layout puts it.
        const bool eight = m.drive_object != "tz87";
        param_n(0, c.corrected, 4);
        param_n(1, 0, 4);
        param_n(2, c.corrected, eight ? 1 : 4);
        if (eight) param_n(3, c.bytes, 5);
        if (!eight) param_n(3, c.corrected, 4);
        param_n(4, c.corrected, 4);
        if (!eight) param_n(5, c.bytes, 8);
        param_n(6, c.uncorrected, 4);
        break;
      }
      // Other models use the general layout below, in which each value has four bytes.
      [[fallthrough]];
    case 0x30: {
      const Counters& c = page == 0x03 ? read_ : write_;
      param(0, c.corrected);
      param(1, 0);
      param(2, c.corrected);
      param(3, c.corrected);
      param(4, c.corrected);
      param(5, c.bytes);
      param(6, c.uncorrected);
      break;
    }
    case 0x31: {
      std::uint64_t cap = medium_ ? medium_->options().capacity : 0;
      std::uint64_t used = medium_ ? medium_->used_bytes() : 0;
      // Capacities are in units of 1 MiB and read as zero without a medium.
      param(1, cap > used ? (cap - used) >> 20 : 0);
      param(2, 0);
      param(3, cap >> 20);
      param(4, 0);
      param(5, cleaning_ ? 1441 : 0);
      break;
    }
    case 0x32:
      if (m.drive_object == "tz87") {
        // Compression ratios of the last read and write, then byte counts
        // as MB and bytes.
        param(0, 100);
        param(1, 100);
        // Even codes carry whole MiB and odd codes the bytes left over: 3145738 bytes written give
        // 3 and 10.
        for (std::uint16_t code = 2; code <= 9; ++code)
          param(code, code % 2 ? write_.bytes % (1u << 20) : write_.bytes >> 20);
      } else if (has_format_mode(m)) {
        param(0, 0);
        param(1, format_mode_ == 1 ? 0x08 : 0x00);
      } else {
        return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
      }
      break;
    case 0x33:
      param_n(0, 0, 6);
      param(1, cleaning_ ? 1441 : 0);
      break;
    case 0x39:
      for (std::uint16_t code = 5; code <= 8; ++code) param(code, write_.bytes >> 10);
      break;
    case 0x3E:
      // All values are zero except parameter 9, which follows cleaning_.
      for (std::uint16_t code = 0; code <= 9; ++code) param(code, code == 9 && cleaning_ ? 1 : 0);
      break;
    default:
      return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  }
  // The page length leaves out the 4-byte header and is stored before the cut, so a short
  // allocation still shows how much there is.
  qv::put_be16(&d[2], static_cast<std::uint16_t>(d.size() - 4));
  std::uint32_t alloc = qv::get_be16(&r.cdb[7]);
  if (alloc < d.size()) d.resize(alloc);
  respond_data(r, d);
}

void TapeDrive::do_log_select(PassThrough& r) {
  // Clears byte counts as well as error counts, in both directions, before any parameter list is
  // looked at.
  if (r.cdb[1] & 0x02) read_ = write_ = Counters{};  // PCR: reset the counters
  const std::uint32_t len = qv::get_be16(&r.cdb[7]);
  // The 14-byte minimum guarantees that byte 13 can be read. Lists that do not match these
  // conditions are accepted and ignored.
  if (len >= 14 && r.direction == Direction::kOut && r.data_length >= 14 && r.data[0] == 0x32 &&
      has_format_mode(config_.model)) {
    // The format mode list: its last byte names the mode.
    if (r.data[13] == 0x7C)
      format_mode_ = 1;
    else if (r.data[13] == 0x75)
      format_mode_ = 2;
    else
      return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInParameters));
  }
  respond_good(r);
}

}  // namespace qv::emul
