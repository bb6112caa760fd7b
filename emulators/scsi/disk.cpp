/*
 * Emulates a block disk whose medium is one plain file. execute answers the identification and
 * sense commands first, then a pending unit attention, then commands that need no medium, and only
 * after that the ones that require a loaded and started unit. Reads, writes and erases meet in
 * transfer, which opens the file for each command, so no descriptor is held in between. Failures
 * go through check, which keeps the sense for a later REQUEST SENSE.
 */
#include "emulators/scsi/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/os/fd_io.h"

namespace qv::emul {

using qv::scsiport::Direction;
using qv::scsiport::PassThrough;

namespace {

constexpr std::uint16_t kNotFormatted = 0x3100;
constexpr std::uint16_t kStopped = 0x0402;
constexpr std::uint16_t kOutOfRange = 0x2100;

// Writes or reads n bytes at offset; false on any short transfer.
bool file_io(int fd, std::uint8_t* data, std::size_t n, off_t at, bool write) {
  const auto offset = static_cast<std::uint64_t>(at);
  return (write ? qv::os::pwrite_all(fd, data, n, offset)
                : qv::os::pread_all(fd, data, n, offset)) == 0;
}

}  // namespace

// Makes the first command other than INQUIRY and REQUEST SENSE fail with this unit attention
// instead of running.
Disk::Disk(DiskConfig config) : config_(std::move(config)) { unit_attention_ = 0x2900; }

std::vector<std::uint8_t> Disk::inquiry_data() const {
  return build_inquiry(config_.type, config_.removable, config_.vendor, config_.product,
                       config_.revision);
}

// Formatted means that the file has exactly the configured size, for example 2048 * 512 = 1048576
// bytes. Nothing else is stored, so a change of the configured size makes an old file count as
// unformatted.
bool Disk::formatted() const {
  struct stat st {};
  return ::stat(config_.path.c_str(), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) ==
             std::uint64_t{config_.block_count} * config_.block_length;
}

void Disk::check(PassThrough& r, const Sense& s) {
  last_sense_ = s;
  respond_check(r, s);
}

void Disk::execute(PassThrough& r, DeviceContext&) {
  const std::uint8_t op = r.cdb[0];
  // INQUIRY and REQUEST SENSE are answered before the unit attention, so they neither fail on it
  // nor use it up.
  if (op == 0x12) return respond_data(r, inquiry_data());
  if (op == 0x03) {
    std::vector<std::uint8_t> d(kSenseLength, 0);
    encode_sense(last_sense_, d.data());
    // Sense is handed out once; a second request finds it empty.
    last_sense_ = Sense{};
    if (r.cdb[4] < d.size()) d.resize(r.cdb[4]);
    return respond_data(r, d);
  }
  // Any other command discards the sense of the one before it.
  last_sense_ = Sense{};
  if (unit_attention_) {
    const std::uint16_t code = *unit_attention_;
    // Cleared before answering, so the host sees the condition once and its retry goes through.
    unit_attention_.reset();
    return check(r, Sense::of(key::kUnitAttention, code));
  }
  switch (op) {
    // RESERVE, RELEASE and PREVENT ALLOW MEDIUM REMOVAL are acknowledged without recording any
    // state.
    case 0x16:
    case 0x17:
    case 0x1E:
      return respond_good(r);
    case 0x1B: {  // START STOP UNIT: byte 4 bit 0 start, bit 1 load/eject
      const bool start = (r.cdb[4] & 0x01) != 0, loej = (r.cdb[4] & 0x02) != 0;
      // Presence changes only with the load/eject bit: 0x02 ejects and stops, 0x03 loads and
      // starts, 0x00 stops but leaves the medium in.
      if (loej) present_ = start;
      started_ = start;
      return respond_good(r);
    }
    case 0x1A: {  // MODE SENSE(6)
      // The header, and the block descriptor unless DBD is set.
      const bool descriptor = !(r.cdb[1] & 0x08);
      std::vector<std::uint8_t> d(descriptor ? 12 : 4, 0);
      d[1] = config_.medium_type;
      d[2] = config_.write_protected ? 0x80 : 0x00;
      if (descriptor) {
        d[3] = 8;
        // The field has 24 bits, so a larger block count is given as 0.
        qv::put_be24(d.data() + 5, config_.block_count > 0xFFFFFF ? 0 : config_.block_count);
        qv::put_be24(d.data() + 9, config_.block_length);
      }
      // The length leaves out its own byte, giving 11 or 3, and is set before the cut so that the
      // host learns the full size.
      d[0] = static_cast<std::uint8_t>(d.size() - 1);
      if (r.cdb[4] < d.size()) d.resize(r.cdb[4]);
      return respond_data(r, d);
    }
    default:
      break;
  }
  if (!present_) return check(r, Sense::of(key::kNotReady, asc::kMediumNotPresent));
  if (!started_) return check(r, Sense::of(key::kNotReady, kStopped));
  switch (op) {
    case 0x00:
      return respond_good(r);
    case 0x04: {  // FORMAT UNIT
      if (config_.write_protected)
        return check(r, Sense::of(key::kDataProtect, asc::kWriteProtected));
      // Truncating to nothing and then extending makes every block read as zeros and gives the
      // size that formatted tests for.
      const int fd = ::open(config_.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool ok =
          fd >= 0 && ::ftruncate(fd, static_cast<off_t>(std::uint64_t{config_.block_count} *
                                                        config_.block_length)) == 0;
      if (fd >= 0) ::close(fd);
      if (!ok) return check(r, Sense::of(key::kHardwareError, asc::kInternalFailure));
      return respond_good(r);
    }
    case 0x25: {  // READ CAPACITY
      if (!formatted()) return check(r, Sense::of(key::kMediumError, kNotFormatted));
      std::vector<std::uint8_t> d(8, 0);
      // The answer is the address of the last block, not the count: 2048 blocks give 2047.
      qv::put_be32(d.data(), config_.block_count - 1);
      qv::put_be32(d.data() + 4, config_.block_length);
      return respond_data(r, d);
    }
    case 0x08:
    case 0x0A: {
      // In the 6-byte commands a count of 0 means 256 blocks.
      const std::uint32_t count = r.cdb[4] ? r.cdb[4] : 256;
      // The block address has 21 bits; the mask drops the top three bits of byte 1, which are not
      // part of it.
      return transfer(r, qv::get_be24(r.cdb + 1) & 0x1FFFFF, count, op == 0x0A);
    }
    case 0x28:
    case 0x2A:
      // Here a count of 0 is passed on as it is and moves nothing.
      return transfer(r, qv::get_be32(r.cdb + 2), qv::get_be16(r.cdb + 7), op == 0x2A);
    case 0x2C:  // ERASE(10): the blocks become zeros
      return transfer(r, qv::get_be32(r.cdb + 2), qv::get_be16(r.cdb + 7), true);
    default:
      return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidOpcode));
  }
}

void Disk::transfer(PassThrough& r, std::uint64_t block, std::uint32_t count, bool write) {
  if (!formatted()) return check(r, Sense::of(key::kMediumError, kNotFormatted));
  // The sum is 64 bits wide and cannot wrap. With 2048 blocks, 8 from block 2040 fit and 9 do not.
  if (block + count > config_.block_count)
    return check(r, Sense::of(key::kIllegalRequest, kOutOfRange));
  if (write && config_.write_protected)
    return check(r, Sense::of(key::kDataProtect, asc::kWriteProtected));
  const std::uint64_t bytes = std::uint64_t{count} * config_.block_length;
  const bool erase = r.cdb[0] == 0x2C;
  const Direction want = erase ? Direction::kNone : write ? Direction::kOut : Direction::kIn;
  // A larger buffer than needed is accepted, and only the computed bytes are moved. An erase
  // carries no data, so it skips this test.
  if (!erase && (r.direction != want || r.data_length < bytes))
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  std::vector<std::uint8_t> zeros;
  std::uint8_t* data = r.data;
  if (erase) {
    zeros.assign(bytes, 0);
    data = zeros.data();
  }
  const int fd = ::open(config_.path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  const bool ok =
      fd >= 0 && file_io(fd, data, bytes, static_cast<off_t>(block * config_.block_length), write);
  if (fd >= 0) ::close(fd);
  if (!ok)
    return check(r, Sense::of(key::kMediumError, write ? asc::kWriteError : asc::kUnrecoveredRead));
  // An erase reports 0 because its zeros came from here and not from the host.
  respond_good(r, erase ? 0 : static_cast<std::uint32_t>(bytes));
}

}  // namespace qv::emul
