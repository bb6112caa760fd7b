// kestrin: operations shared by the tape models (contract in tape_variants.h).
#include "scsi/tape_variants.h"

#include <cstring>

#include "scsi/scsi_opcodes.h"

namespace qv::kestrin::tape {

namespace {
using scsi_op::kLocate;
using scsi_op::kReadPosition;
using scsi_op::kRequestSense;
constexpr std::uint8_t kPartitionPage = 0x11;
constexpr std::uint8_t kCompressionPage = 0x0F;
}  // namespace

std::uint32_t clamp32(std::uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// A block_length of 0 means the count is already bytes. The product is taken in 64 bits and before
// the division: 3 blocks of 512 bytes give 1536 / 1024 = 1 KB, where dividing first would give 0.
std::uint64_t kb_of_blocks(std::uint64_t blocks, std::uint32_t block_length) {
  if (block_length == 0) return blocks / 1024;
  return blocks * block_length / 1024;
}

// sense must have room for kSenseLength bytes, since the whole buffer is cleared and offered to
// the device. Clearing it first keeps sense[7] at 0 when the command brings nothing back.
std::uint32_t request_sense(TDRV* drive, std::uint8_t* sense, std::uint8_t byte5) {
  std::memset(sense, 0, kSenseLength);
  SCMD block;
  SCMD_Init(&block, kRequestSense, sense, kSenseLength);
  block.cdb()[4] = kSenseLength;
  block.cdb()[5] = byte5;
  const std::uint32_t result = drive->ExecuteCommand(&block);
  // Byte 7 counts the bytes after the first 8. With sense[7] = 10, bytes 0-17 stay and 18-28 are
  // zeroed; from 21 upward the loop has nothing to do.
  for (std::size_t i = 8u + sense[7]; i < kSenseLength; ++i) sense[i] = 0;
  return result;
}

// Zeroes the buffer so that fields a short reply does not reach read as 0. With block_descriptors
// 0 the page starts at byte 4, behind the mode header; with 1 an 8-byte descriptor comes between
// and it starts at byte 12.
std::uint32_t mode_page(TDRV* drive, int block_descriptors, int page, std::uint8_t* buffer,
                        std::uint32_t length) {
  std::memset(buffer, 0, length);
  return SDEV_ModeSense(drive, block_descriptors, page, buffer, length);
}

std::uint32_t log_page(TDRV* drive, int page, std::uint8_t* buffer, std::uint32_t length) {
  return SDEV_GetLogInfo(drive, SDEV_PC_CUMULATIVE | page, buffer, length);
}

std::uint32_t log_parameter(const std::uint8_t* page, std::uint32_t length, std::uint32_t code) {
  return SDEV_GetLogParmCode(page, length, code);
}

std::uint32_t vendor_command(TDRV* drive, std::uint8_t opcode, void* data, std::uint32_t length,
                             std::uint32_t cdb24) {
  SCMD block;
  SCMD_Init(&block, opcode, data, length);
  SCMD_LoadCdbWithValue(&block, cdb24, 2, 3);
  return drive->ExecuteCommand(&block);
}

int compression_test(TDRV* drive) {
  std::uint8_t page[20];
  // A page that can't be read is answered with 1, the same as compression on.
  if (mode_page(drive, 0, kCompressionPage, page, sizeof page) != 0) return 1;
  return (page[6] & 0x80) ? 1 : 0;
}

// Reads the page, changes bit 7 of byte 6 and sends the page back, so the other settings go back
// as the drive reported them. A flag other than 1 switches compression off. Nothing is sent when
// the read fails.
std::uint32_t set_compression(TDRV* drive, int flag, bool clear_first) {
  std::uint8_t page[20];
  if (clear_first) std::memset(page, 0, sizeof page);
  const std::uint32_t result = SDEV_ModeSense(drive, 0, kCompressionPage, page, sizeof page);
  if (result != 0) return result;
  if (flag == 1) {
    page[6] |= 0x80;
  } else {
    page[6] &= 0x7F;
  }
  // The mode data length is reserved in MODE SELECT, so the value MODE SENSE put in byte 0 must
  // not go back; the medium type beside it is zeroed too.
  page[0] = page[1] = 0;
  return SDEV_ModeSelect(drive, page, sizeof page, 1);
}

namespace {
// Log page 0x31 serves both log_remaining (codes 1 and 2) and log_capacity (codes 3 and 4), the
// higher code of each pair being for a nonzero partition. The value is 0 if the page can't be
// read.
std::uint32_t log_31(TDRV* drive, std::uint32_t code, std::uint32_t* value) {
  *value = 0;
  std::uint8_t page[100];
  const std::uint32_t result = log_page(drive, 0x31, page, sizeof page);
  if (result == 0) *value = log_parameter(page, sizeof page, code);
  return result;
}

std::uint32_t sense_capacity(TDRV* drive, std::uint32_t* value) {
  *value = 0;
  std::uint8_t sense[kSenseLength];
  const std::uint32_t result = request_sense(drive, sense);
  if (result != 0) return result;
  // The figure fills bytes 23-25, so its last byte decides. The additional length must be at least
  // 18 (8 + 18 = 26 bytes); with 17 the value stays 0 and the error tells that from a real 0.
  if (!sense_has(sense, 25)) return TD_ERR_NOT_SUPPORTED;  // not reported: unknown
  *value = qv::get_be24(sense + 23);
  return 0;
}

// The 24 bytes are 4 of header, 8 of block descriptor and 12 of page. Byte 15 is then the count of
// additional partitions, byte 16 holds the size unit, and bytes 20 and 22 start the two partition
// sizes.
std::uint32_t partition_page(TDRV* drive, std::uint8_t* page) {
  return mode_page(drive, 1, kPartitionPage, page, 24);
}
}  // namespace

std::uint32_t log_capacity(TDRV* drive, int partition, std::uint32_t* value) {
  return log_31(drive, partition ? 4 : 3, value);
}

std::uint32_t log_remaining(TDRV* drive, int partition, std::uint32_t* value) {
  return log_31(drive, partition ? 2 : 1, value);
}

std::uint32_t partition_page_capacity(TDRV* drive, int partition, std::uint32_t* value) {
  *value = 0;
  std::uint8_t page[24];
  const std::uint32_t result = partition_page(drive, page);
  if (result != 0) return result;
  const std::uint64_t size = qv::get_be16(page + (partition ? 22 : 20));
  // Bits 3-4 give the unit of the size: 0 bytes, 1 KB, 2 MB. With page[16] = 0x10 the unit is 2,
  // and a size of 2000 becomes 2,048,000 KB. The largest size, 65535 MB, still fits the 32-bit
  // result.
  switch ((page[16] >> 3) & 0x03) {
    case 0:
      *value = static_cast<std::uint32_t>(size / 1024);
      break;
    case 1:
      *value = static_cast<std::uint32_t>(size);
      break;
    case 2:
      *value = static_cast<std::uint32_t>(size * 1024);
      break;
    // Unit 3 leaves the value at 0 while the call still returns success.
    default:
      break;
  }
  return 0;
}

std::uint32_t sense_remaining_less_reserve(TDRV* drive, int partition, std::uint32_t* value) {
  const std::uint32_t result = sense_capacity(drive, value);
  // 40960 KB are held back on partition 0 only. A reading of 50000 gives 9040; one of 30000 gives
  // 0 instead of wrapping below zero.
  if (result == 0 && !partition) *value = *value > 40960 ? *value - 40960 : 0;
  return result;
}

// Takes the size as MB without looking at the unit bits, unlike partition_page_capacity: 1300
// gives 1,331,200 KB.
std::uint32_t partition_size_capacity(TDRV* drive, int partition, std::uint32_t* value) {
  *value = 0;
  std::uint8_t page[24];
  const std::uint32_t result = partition_page(drive, page);
  if (result == 0)
    *value = static_cast<std::uint32_t>(qv::get_be16(page + (partition ? 22 : 20))) * 1024;
  return result;
}

std::uint32_t sense_remaining(TDRV* drive, std::uint32_t* value) {
  return sense_capacity(drive, value);
}

// Splits off a second partition of size_kb, or goes back to a single one for 0. No block
// descriptor is requested, so the page starts at byte 4.
std::uint32_t partition_short_page(TDRV* drive, std::uint32_t size_kb) {
  std::uint8_t page[14];
  std::uint32_t result = mode_page(drive, 0, kPartitionPage, page, sizeof page);
  if (result != 0) return result;
  page[0] = 0;
  // Puts 2 in bits 3-4, the MB unit that partition_page_capacity decodes, which is why size_kb is
  // divided by 1024 below.
  page[8] = 0x30;
  if (size_kb) {
    // The page length leaves out the header and its own two bytes: 4 + 2 + 8 = 14 bytes sent.
    // Without a second partition the size field is dropped and 4 + 2 + 6 = 12 go out, so the
    // length and the byte count must change together.
    page[5] = 8;
    page[7] = 1;
    qv::put_be16(page + 12, static_cast<std::uint16_t>(size_kb / 1024));
    return SDEV_ModeSelect(drive, page, 14, 1);
  }
  page[5] = 6;
  page[7] = 0;
  return SDEV_ModeSelect(drive, page, 12, 0);
}

std::uint32_t partition_with_descriptor(TDRV* drive, std::uint32_t size) {
  std::uint8_t page[24];
  std::uint32_t result = partition_page(drive, page);
  if (result != 0) return result;
  page[0] = 0;
  // Page length again: 12 + 2 + 10 makes the 24 bytes of the buffer.
  page[13] = 10;
  // Leaves 1 in bits 3-4, which partition_page_capacity reads as KB; the size is accordingly
  // stored unscaled, in a 16-bit field.
  page[16] = 0x28;
  qv::put_be16(page + 22, static_cast<std::uint16_t>(size));
  page[15] = size ? 1 : 0;
  return SDEV_ModeSelect(drive, page, sizeof page, 1);
}

std::uint32_t partition_with_blocks_cleared(TDRV* drive, std::uint32_t size_kb) {
  std::uint8_t page[24];
  std::uint32_t result = partition_page(drive, page);
  if (result != 0) return result;
  page[0] = 0;
  // Zeroes the number of blocks in the descriptor, bytes 5-7, and leaves the density code in byte
  // 4 as the drive reported it.
  qv::put_be24(page + 5, 0);
  page[15] = size_kb ? 1 : 0;
  qv::put_be16(page + 22, static_cast<std::uint16_t>(size_kb ? size_kb / 1024 : 0));
  page[16] = 0x30;
  return SDEV_ModeSelect(drive, page, sizeof page, 1);
}

std::uint32_t partition_count_short(TDRV* drive, std::uint32_t* count) {
  std::uint8_t page[14];
  const std::uint32_t result = mode_page(drive, 0, kPartitionPage, page, sizeof page);
  // The page counts the partitions beyond the first, so 0 means one partition. On failure the
  // caller's count is left alone.
  if (result == 0) *count = page[7] + 1u;
  return result;
}

std::uint32_t partition_count_long(TDRV* drive, std::uint32_t* count) {
  std::uint8_t page[22];
  const std::uint32_t result = mode_page(drive, 1, kPartitionPage, page, sizeof page);
  // The same field as in partition_count_short, 8 bytes further on because of the block
  // descriptor.
  if (result == 0) *count = page[15] + 1u;
  return result;
}

namespace {
// The block number goes to CDB bytes 3-6. The partition goes to byte 8 unless the address names
// the current one.
std::uint32_t locate(TDRV* drive, const TAD* address, std::uint8_t byte1, bool with_partition) {
  SCMD block;
  SCMD_Init(&block, kLocate, nullptr, 0);
  block.cdb()[1] = byte1;
  qv::put_be32(block.cdb() + 3, address->block_number());
  if (with_partition && address->partition != TAD_CURRENT_PARTITION) {
    block.cdb()[8] = address->partition;
    // Change-partition is set only for ordinary block addresses. For partition 1,
    // locate_with_partition sends byte 1 as 0x02, while locate_device_block keeps 0x04 and still
    // fills byte 8.
    if (!(byte1 & 0x04)) block.cdb()[1] |= 0x02;  // CP
  }
  return drive->ExecuteCommand(&block);
}
}  // namespace

std::uint32_t locate_with_partition(TDRV* drive, const TAD* address) {
  return locate(drive, address, 0x00, true);
}

std::uint32_t locate_block(TDRV* drive, const TAD* address) {
  return locate(drive, address, 0x00, false);
}

std::uint32_t locate_device_block(TDRV* drive, const TAD* address) {
  return locate(drive, address, 0x04, true);
}

std::uint32_t read_position(TDRV* drive, TAD* address, bool device_block) {
  std::uint8_t data[20] = {};
  SCMD block;
  SCMD_Init(&block, kReadPosition, data, sizeof data);
  // Asks for the device's own block address, the kind locate_device_block takes.
  if (device_block) block.cdb()[1] |= 0x01;
  const std::uint32_t result = drive->ExecuteCommand(&block);
  if (result != 0) return result;
  // With BPU (byte 0 bit 2) the block fields hold no position: the address
  // is left as it was rather than given a block the tape is not at.
  if (data[0] & 0x04) return TD_ERR_POSITION_UNKNOWN;
  TAD_LoadBinary(address, data[1], qv::get_be32(data + 4), 4);
  return 0;
}

std::uint32_t reset_log_counters(TDRV* drive) {
  return SDEV_SetLogInfo(drive, SDEV_PC_CUMULATIVE, nullptr, 0, 1);
}

// A drive that is not ready leaves *kind untouched, while a failed MODE SENSE leaves it 0. The
// result is the density code, the first descriptor byte after the 4-byte header.
std::uint32_t density_kind(TDRV* drive, std::uint32_t* kind) {
  std::uint32_t result = SDEV_IsReady(drive);
  if (result != 0) return result;
  *kind = 0;
  std::uint8_t mode[kModeLength];
  result = mode_page(drive, 1, 0, mode, sizeof mode);
  if (result == 0) *kind = mode[4];
  return result;
}

// The return value is 0 in every case: a failed command and a byte the device did not report both
// read as a clear flag.
std::uint32_t sense_bit(TDRV* drive, int byte, int bit, std::uint32_t* flag) {
  *flag = 0;
  std::uint8_t sense[kSenseLength];
  if (request_sense(drive, sense) == 0 && sense_has(sense, static_cast<std::size_t>(byte)))
    *flag = (sense[byte] >> bit) & 1;
  return 0;
}

// Clears the whole record, so it has to run before fill_base_counters, whose fields are bytes
// 0-15.
void fill_statistics(TDRV_STATISTICS* s, double a, double b, std::uint32_t c, std::uint32_t d) {
  std::memset(s->bytes, 0, TDRV_STATISTICS::kSize);
  s->set_f64(16, a);
  s->set_f64(24, b);
  s->set_u32(32, c);
  s->set_u32(36, d);
}

void fill_base_counters(TDRV* drive, TDRV_STATISTICS* s) {
  TDRV_ReadErrorCount(drive);
  std::uint32_t read = drive->read_counters.total_amount + drive->read_counters.amount;
  std::uint32_t written = drive->write_counters.total_amount + drive->write_counters.amount;
  // Dividing after the sum keeps the partial KB: 600 + 600 bytes give 1, where each part alone
  // would give 0.
  if (!drive->fixed_block) {
    read /= 1024;
    written /= 1024;
  }
  s->set_u32(0, read);
  s->set_u32(4, written);
  s->set_u32(8, drive->read_counters.total_errors + drive->read_counters.errors);
  s->set_u32(12, drive->write_counters.total_errors + drive->write_counters.errors);
}

std::uint32_t remaining_by_position(TDRV* drive, std::uint32_t* value) {
  *value = kNoValue;
  TAD position{};
  std::uint32_t result = drive->ReadPosition(&position);
  std::uint32_t capacity = 0;
  if (result == 0) result = drive->GetCapacity(0, &capacity);
  std::uint32_t block_length = 0;
  if (result == 0) result = TDRV_BlockSize(drive, &block_length);
  if (result != 0) return result;
  if (block_length == 0) return TD_ERR_NOT_SUPPORTED;
  // Block 2048 at 512 bytes is 1024 KB used; of a capacity of 5000 that leaves 3976. A position at
  // or past the capacity gives 0.
  const std::uint64_t used = kb_of_blocks(position.block_number(), block_length);
  *value = used < capacity ? static_cast<std::uint32_t>(capacity - used) : 0;
  return 0;
}

TDRV_COUNTERS& current(TDRV* drive) {
  return drive->last_was_write ? drive->write_counters : drive->read_counters;
}

void switch_direction(TDRV* drive, bool to_write) {
  if (static_cast<bool>(drive->last_was_write) == to_write) return;
  // Folds while last_was_write still names the old direction; the flag changes only afterwards.
  TDRV_FoldCounters(drive);
  drive->last_was_write = to_write ? 1 : 0;
}

// The saved values are replaced, not added to, so a second call without a transfer in between
// saves zeros.
void snapshot_counters(TDRV* drive) {
  for (TDRV_COUNTERS* c : {&drive->read_counters, &drive->write_counters}) {
    c->saved_amount = c->amount;
    c->saved_errors = c->errors;
    c->amount = c->errors = 0;
  }
}

}  // namespace qv::kestrin::tape
