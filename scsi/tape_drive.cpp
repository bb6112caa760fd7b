// kestrin: tape drives and the base model (contract in tape_drive.h).
#include "scsi/tape_drive.h"
#include "scsi/scsi_opcodes.h"

#include <cstring>
#include <vector>

#include "scsi/kestrin_object.h"
#include "scsi/tape_variants.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

using qv::kestrin::tape::current;
using qv::kestrin::tape::request_sense;
using qv::kestrin::tape::switch_direction;

constexpr std::uint8_t kSpaceBlocks = 0;
constexpr std::uint8_t kSpaceFilemarks = 1;
constexpr std::uint8_t kSpaceEndOfData = 3;

constexpr std::uint32_t kModeLength = 12;  // 4-byte header and one block descriptor
constexpr std::uint32_t kSenseLength = qv::kestrin::tape::kSenseLength;

// The negative end of a 24-bit two's complement field reaches one further than the positive end:
// -8388608 against 8388607.
constexpr std::int32_t kMinSpace = -0x800000;

bool is_positioning(std::uint8_t op) {
  return op == scsi_op::kRewind || op == scsi_op::kReassignBlocks || op == scsi_op::kSeekBlock ||
         op == scsi_op::kSpace || op == scsi_op::kLocate;
}
bool is_writing(std::uint8_t op) {
  return op == scsi_op::kWrite6 || op == scsi_op::kWriteFilemarks || op == scsi_op::kModeSelect6;
}

// The mode data holds its block descriptor (block descriptor length 8).
bool has_block_descriptor(const std::uint8_t* mode) { return mode[3] >= 8; }

// Zeroes the buffer first, so bytes the drive doesn't send read as 0. The callers index up to byte
// 11 and rely on this; the buffer must hold kModeLength bytes.
std::uint32_t mode_sense_page0(TDRV* drive, std::uint8_t* buffer) {
  std::memset(buffer, 0, kModeLength);
  return SDEV_ModeSense(drive, 1, 0, buffer, kModeLength);
}

std::uint32_t space(TDRV* drive, std::uint8_t code, std::int32_t count) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kSpace, nullptr, 0);
  block.cdb()[1] = code;
  // The count is signed, so spacing back one block puts FF FF FF into bytes 2 to 4. The caller
  // keeps it within 24 bits.
  SCMD_c_ValueToScsiNum(count, block.cdb() + 2, 3);
  return drive->ExecuteCommand(&block);
}

// One SPACE carries a 24-bit signed count; longer distances go in steps of
// the largest count, stopping at the first error, so that no count wraps
// into a space the other way.
std::uint32_t space_in_steps(TDRV* drive, std::uint8_t code, std::int32_t count) {
  std::uint32_t result = 0;
  std::int32_t rest = count;
  // The body runs once even for a count of 0, so the drive still gets a command and its error, if
  // any, is reported. A count of 10000000 goes out as 8388607 and then 1611393.
  do {
    std::int32_t step = rest;
    if (step > TDRV_MAX_SPACE) step = TDRV_MAX_SPACE;
    if (step < kMinSpace) step = kMinSpace;
    result = space(drive, code, step);
    rest -= step;
  } while (result == 0 && rest != 0);
  return result;
}

// Byte 5 is the command's control byte, whose top bits SCSI leaves to the vendor; it is the one
// difference between the ordinary and the short filemark. A count of 0 writes no mark, but by the
// SCSI standard makes the drive flush its buffered data.
std::uint32_t write_filemarks(TDRV* drive, std::uint32_t count, std::uint8_t byte5) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kWriteFilemarks, nullptr, 0);
  SCMD_LoadCdbWithValue(&block, count, 2, 3);
  block.cdb()[5] = byte5;
  return drive->ExecuteCommand(&block);
}

std::uint32_t load_unload(TDRV* drive, std::uint8_t byte1, std::uint8_t byte4) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kLoadUnload, nullptr, 0);
  block.cdb()[1] = byte1;
  block.cdb()[4] = byte4;
  return drive->ExecuteCommand(&block);
}

// The unit of count depends on the block mode: blocks when fixed_block is set, bytes otherwise.
// With 512-byte blocks a count of 20 moves 10240 bytes, while the command still carries 20 and has
// the fixed bit set in byte 1. The drive's fixed_block and block_length must therefore agree with
// the mode the device is in, which TDRV_BlockSize and SetBlockSize see to.
std::uint32_t transfer(TDRV* drive, std::uint8_t opcode, void* buffer, std::uint32_t count) {
  const std::uint64_t length =
      drive->fixed_block ? static_cast<std::uint64_t>(count) * drive->block_length : count;
  SCMD block;
  SCMD_Init(&block, opcode, buffer, static_cast<std::uint32_t>(length));
  if (drive->fixed_block) block.cdb()[1] |= 0x01;
  SCMD_LoadCdbWithValue(&block, count, 2, 3);
  return drive->ExecuteCommand(&block);
}

constexpr std::uint32_t kBaseMediaKinds[] = {20};

}  // namespace

// ---- tape command path ---------------------------------------------------

std::uint32_t TDRV::ExecuteCommand(SCMD* block) { return TDRV_ExecuteCommand(this, block); }

std::uint32_t TDRV_ExecuteCommand(TDRV* drive, SCMD* block) {
  for (;;) {
    std::uint32_t result = SDEV_ExecuteCommand(drive, block);
    if (result != 0) result = TDRV_TranslateError(drive, block, result);
    // Only positioning commands are sent again; reads and writes get other codes from
    // TDRV_TranslateError and return at once. The limit relies on the block's execution count
    // rising with each send: after the first and second failure the loop goes on, after the third
    // the error is returned.
    if ((result == TD_ERR_HARDWARE_POSITIONING || result == TD_ERR_MEDIUM_POSITIONING) &&
        block->execution_count() <= 2)
      continue;
    return result;
  }
}

// Turns a general SCSI error into a tape code by looking at the command that met it and at its
// sense data. It can also turn an error into success, and it changes eom_reported, so it should
// run once for each failed execution.
std::uint32_t TDRV_TranslateError(TDRV* drive, const SCMD* block, std::uint32_t result) {
  const std::uint8_t op = block->opcode();
  const std::uint8_t* sense = SCMD_SenseData(block);
  switch (result) {
    case SD_ERR_POWER_ON_RESET:
    case SD_ERR_UNIT_ATTENTION:
      // After a reset or a change of tape the old end-of-tape report no longer holds, so the next
      // early warning must be told to the caller again.
      drive->eom_reported = 0;
      return result;
    case SD_ERR_MEDIUM:
      if (is_positioning(op)) return TD_ERR_MEDIUM_POSITIONING;
      if (op == scsi_op::kRead6) return TD_ERR_MEDIUM_READING;
      if (is_writing(op)) return TD_ERR_MEDIUM_WRITING;
      return TD_ERR_MEDIUM;
    case SD_ERR_HARDWARE:
      if (is_positioning(op)) return TD_ERR_HARDWARE_POSITIONING;
      if (op == scsi_op::kRead6) return TD_ERR_HARDWARE_READING;
      if (is_writing(op)) return TD_ERR_HARDWARE_WRITING;
      return TD_ERR_HARDWARE;
    case SD_ERR_BLANK_CHECK:
      // With the valid bit set and nothing left over, the whole request was carried out before the
      // blank area was met, so this counts as success.
      return (sense[0] & 0x80) && SCMD_ResidualLength(block) == 0 ? 0 : TD_ERR_BLANK_CHECK;
    case SD_ERR_RECOVERED:
      return 0;
    case SD_ERR_VOLUME_OVERFLOW:
      return TD_ERR_VOLUME_OVERFLOW;
    case SD_ERR_NO_SENSE:
      if (op != scsi_op::kWrite6 && op != scsi_op::kWriteFilemarks) {
        // The bits are tested in this order and one code is returned: sense byte 2 with both
        // filemark and illegal length set (0xA0) is reported as a filemark.
        if (sense[2] & 0x80) return TD_ERR_FILEMARK;
        if (sense[2] & 0x20) return TD_ERR_ILLEGAL_LENGTH;
        if (sense[2] & 0x40) return TD_ERR_EARLY_WARNING;
        return SD_ERR_NO_SENSE;
      }
      if (!(sense[2] & 0x40)) return SD_ERR_NO_SENSE;
      // While writing near the end of the tape a drive flags early warning on every command. The
      // first is reported and later ones count as success, so the caller can still write its
      // closing data. A successful rewind, a reset or a unit attention arms the report again.
      if (drive->eom_reported) return 0;
      drive->eom_reported = 1;
      return TD_ERR_EARLY_WARNING;
    default:
      return result;
  }
}

// ---- object life ---------------------------------------------------------

void TDRV_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  SDEV_Init(drive, target, lun, adapter);
  drive->fixed_block = 0;
  drive->block_length = 0;
  drive->eom_reported = 0;
  drive->last_was_write = 0;
  drive->prepared = 0;
  drive->read_counters = TDRV_COUNTERS{};
  drive->write_counters = TDRV_COUNTERS{};
}

// Accepts null. Cleanup must come before the memory is freed, since it is virtual and works on the
// live object; its result can't stop the deletion.
void TDRV_Delete(TDRV* drive) {
  if (!drive) return;
  (void)drive->Cleanup();
  qv::kestrin::free_object(drive);
}

TDRV* TDRVexb8200_New(int target, int lun, SHA* adapter) {
  TDRV* drive = qv::kestrin::new_object<TDRVexb8200>();
  TDRVexb8200_Init(drive, target, lun, adapter);
  return drive;
}

void TDRVexb8200_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRV_Init(drive, target, lun, adapter);
}

void TDRV_SetTraceLevel(TDRV* drive, int level, int dumpData, SDEV_TRACE_FN callback,
                        std::uintptr_t user) {
  SDEV_SetTraceLevel(drive, level, dumpData, callback, user);
}

// ---- exports common to all models ----------------------------------------

std::uint32_t TDRV_BlockLimits(TDRV* drive, std::uint32_t* minimum, std::uint32_t* maximum) {
  std::uint8_t data[6] = {};
  SCMD block;
  SCMD_Init(&block, scsi_op::kReadBlockLimits, data, sizeof data);
  // The limits sit at bytes 1 to 3 (maximum) and 4 to 5 (minimum) of the answer. On failure both
  // outputs become 0.
  const std::uint32_t result = drive->ExecuteCommand(&block);
  *maximum = result ? 0 : qv::get_be24(data + 1);
  *minimum = result ? 0 : qv::get_be16(data + 4);
  return result;
}

// More than a query: a successful call also brings the object's block mode into line with the
// drive, and later transfers and amounts depend on it. A size of 0 means variable-length blocks.
// On failure neither *size nor the object changes.
std::uint32_t TDRV_BlockSize(TDRV* drive, std::uint32_t* size) {
  std::uint8_t mode[kModeLength];
  const std::uint32_t result = mode_sense_page0(drive, mode);
  if (result == 0) {
    *size = qv::get_be24(mode + 9);
    drive->block_length = *size;
    drive->fixed_block = *size != 0 ? 1 : 0;
  }
  return result;
}

std::uint32_t TDRV_IsWriteProtected(TDRV* drive, std::uint32_t* flag) {
  std::uint8_t mode[kModeLength];
  const std::uint32_t result = mode_sense_page0(drive, mode);
  if (result == 0) *flag = (mode[2] & 0x80) ? 1 : 0;
  return result;
}

std::uint32_t TDRV_MediumType(TDRV* drive, std::uint32_t* type) {
  *type = 0;
  std::uint32_t result = SDEV_IsReady(drive);
  if (result != 0) return result;
  std::uint8_t mode[kModeLength];
  result = mode_sense_page0(drive, mode);
  if (result == 0) *type = mode[1];
  return result;
}

std::uint32_t TDRV_LoadTape(TDRV* drive) { return load_unload(drive, 0x00, 0x01); }

std::uint32_t TDRV_EjectTape(TDRV* drive, int wait) {
  // Not waiting sets the immediate bit, so the drive answers before the tape is out and a later
  // mechanical failure doesn't show in this result.
  return load_unload(drive, wait == 0 ? 0x01 : 0x00, 0x00);
}

std::uint32_t TDRV_Erase(TDRV* drive, int long_erase) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kErase, nullptr, 0);
  if (long_erase) block.cdb()[1] |= 0x01;
  std::uint32_t partitions = 0;
  std::uint32_t result = drive->GetPartitionCount(&partitions);
  if (result != 0) return result;
  if (partitions < 2) {
    result = drive->Rewind(0);
    if (result != 0) return result;
    result = drive->ExecuteCommand(&block);
    // A drive may refuse the short erase as an illegal request; the same block is then sent once
    // more with the long bit set. A refused long erase has nothing to fall back on.
    if (result == SD_ERR_ILLEGAL_REQUEST && !long_erase) {
      block.cdb()[1] |= 0x01;
      result = drive->ExecuteCommand(&block);
    }
    return result;
  }
  TAD address{};
  // The position is read for the length of its address, which each Locate below reuses so that the
  // drive gets addresses in its own form.
  result = drive->ReadPosition(&address);
  // Goes from the last partition down, so two partitions are erased as 1, then 0. The signed
  // 64-bit index can reach -1 and end the loop.
  for (std::int64_t p = static_cast<std::int64_t>(partitions) - 1; result == 0 && p >= 0; --p) {
    TAD_LoadBinary(&address, static_cast<int>(p), 0, address.length);
    result = drive->Locate(&address);
    if (result == 0) result = drive->ExecuteCommand(&block);
  }
  return result;
}

std::uint32_t TDRV_WriteFileMark(TDRV* drive, std::uint32_t count) {
  return write_filemarks(drive, count, 0x00);
}

std::uint32_t TDRVh8m_WriteShortFileMark(TDRV* drive, std::uint32_t count) {
  return write_filemarks(drive, count, 0x80);
}

std::uint32_t TDRV_SpaceFileMark(TDRV* drive, std::int32_t count) {
  return space_in_steps(drive, kSpaceFilemarks, count);
}

std::uint32_t TDRV_ResidualCount(TDRV* drive, std::int32_t* residue) {
  // The residue is meaningful only if a command has failed and its sense data has the valid bit
  // set; otherwise *residue is left alone.
  if (!drive->last_failed || !(SCMD_SenseData(drive->last_failed)[0] & 0x80))
    return TD_ERR_NO_RESIDUE;
  *residue = SCMD_ResidualLength(drive->last_failed);
  return 0;
}

std::uint32_t TDRVirwn_PartitionUsage(TDRV* drive, int partition, std::uint32_t* bytes) {
  TAD saved{};
  std::uint32_t result = drive->ReadPosition(&saved);
  if (result != 0) return result;
  // Any nonzero partition means partition 1. If the tape already stands in the wanted one, the
  // Locate to its start is skipped, since the space to end of data below works from any point in
  // it.
  const int wanted = partition ? 1 : 0;
  if (wanted != saved.partition) {
    TAD start{};
    TAD_LoadBinary(&start, wanted, 0, 4);
    result = drive->Locate(&start);
  }
  if (result == 0) result = drive->SpaceToEndOfData();
  if (result == 0) {
    std::uint8_t data[14] = {};
    SCMD block;
    SCMD_Init(&block, scsi_op::kPartitionUsage, data, sizeof data);
    block.cdb()[4] = sizeof data;
    result = drive->ExecuteCommand(&block);
    // The 16-bit field counts units of 1024 bytes: 0x0100 gives 262144. Even 0xFFFF gives
    // 67107840, which fits in 32 bits.
    if (result == 0) *bytes = static_cast<std::uint32_t>(qv::get_be16(data + 6)) * 1024;
  }
  if (result == 0) result = drive->Locate(&saved);
  return result;
}

// ---- internal steps ------------------------------------------------------

void TDRV_ReadErrorCount(TDRV* drive) {
  std::uint8_t sense[kSenseLength];
  if (request_sense(drive, sense) == 0 && qv::kestrin::tape::sense_has(sense, 18))
    current(drive).errors = qv::get_be24(sense + 16);
}

// The error count is fetched first so that it enters the total; the running values are zeroed
// afterwards so that the next fold doesn't add them twice.
void TDRV_FoldCounters(TDRV* drive) {
  TDRV_ReadErrorCount(drive);
  TDRV_COUNTERS& c = current(drive);
  c.total_amount += c.amount;
  c.total_errors += c.errors;
  c.amount = 0;
  c.errors = 0;
}

void TDRV_AddAmount(TDRV* drive, TDRV_COUNTERS* counters, std::uint32_t count) {
  // Brings fixed blocks to KB: 100 blocks of 512 bytes add 50. The product is formed in 64 bits
  // because it can exceed 32 before the division, which rounds down at each call. Blocks of 1024
  // bytes need no conversion, and in variable mode count is already in bytes.
  if (drive->fixed_block && drive->block_length != 1024) {
    counters->amount +=
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) * drive->block_length / 1024);
  } else {
    counters->amount += count;
  }
}

std::uint32_t TDRV_ReadBlocks(TDRV* drive, void* buffer, std::uint32_t count) {
  return transfer(drive, scsi_op::kRead6, buffer, count);
}

std::uint32_t TDRV_WriteBlocks(TDRV* drive, const void* buffer, std::uint32_t count) {
  // WRITE only reads the buffer; the block's data pointer is not const.
  return transfer(drive, scsi_op::kWrite6, const_cast<void*>(buffer), count);
}

std::uint32_t TDRV_SpaceCommand(TDRV* drive, std::int32_t count) {
  return space_in_steps(drive, kSpaceBlocks, count);
}

std::uint32_t TDRV_RewindCommand(TDRV* drive, int immediate) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kRewind, nullptr, 0);
  if (immediate) block.cdb()[1] |= 0x01;
  const std::uint32_t result = drive->ExecuteCommand(&block);
  // Cleared only when the rewind succeeded, so a failed one doesn't bring back an early warning
  // already reported.
  if (result == 0) drive->eom_reported = 0;
  return result;
}

// The drive ignores the count with this code, so a single command is enough and no steps are
// needed.
std::uint32_t TDRV_SpaceToEodCommand(TDRV* drive) { return space(drive, kSpaceEndOfData, 0); }

std::uint32_t TDRV_PrepareBase(TDRV* drive) {
  // A SCSI device reports a pending unit attention once, to the next command. The ready checks can
  // take it up, so that the block size query after them isn't the one to fail. Their results are
  // dropped; the query's result is what the caller gets.
  std::uint32_t state = 0;
  (void)drive->GetReadyState(&state);
  (void)drive->GetReadyState(&state);
  std::uint32_t size = 0;
  const std::uint32_t result = TDRV_BlockSize(drive, &size);
  (void)drive->ClearCounters();
  // Set even when the block size query failed, so it tells that preparation ran, not that it
  // succeeded.
  drive->prepared = 1;
  return result;
}

std::uint32_t TDRV_SelectDefaults(TDRV* drive) {
  std::uint8_t data[9] = {0x00, 0x00, 0x10, 0x00, 0x8E, 0x01, 0xD0, 0x80, 0x01};
  return SDEV_ModeSelect(drive, data, sizeof data, 0);
}

// ---- the base model's operation table ------------------------------------

int TDRV::ModelFlag() { return 1; }

std::uint32_t TDRV::GetCapacity(int partition, std::uint32_t* value) {
  *value = 0;
  if (partition) return TD_ERR_NOT_SUPPORTED;
  std::uint8_t mode[kModeLength];
  const std::uint32_t result = mode_sense_page0(this, mode);
  if (result == 0) *value = qv::get_be24(mode + 5);
  return result;
}

// Releases what the SDEV part holds but not the object itself, which TDRV_Delete frees afterwards.
std::uint32_t TDRV::Cleanup() {
  SDEV_Cleanup(this);
  return 0;
}

int TDRV::IsCompressing() { return 0; }

std::uint32_t TDRV::GetCompressionRatio(std::uint32_t* percent) {
  *percent = 100;
  return TD_ERR_NOT_SUPPORTED;
}

int TDRV::CanCompress() { return 0; }

std::uint32_t TDRV::GetMediaKind(std::uint32_t* kind) {
  *kind = 20;
  return 0;
}

int TDRV::ModelValue() { return 140; }

int TDRV::GetExpectedCompression(std::uint32_t* percent) {
  *percent = 100;
  return 0;
}

std::uint32_t TDRV::PrepareMedia() {
  const std::uint32_t result = TDRV_PrepareBase(this);
  (void)TDRV_SelectDefaults(this);
  return result;
}

std::uint32_t TDRV::NeedsCleaning(std::uint32_t* flag) {
  *flag = 0;
  return TD_ERR_NOT_SUPPORTED;
}

// Not ready and becoming ready are answers here, not errors: they return 0 with the state set. Any
// other error is returned as it is, with the state at not ready, so the state should be read
// together with the result.
std::uint32_t TDRV::GetReadyState(std::uint32_t* state) {
  const std::uint32_t result = SDEV_IsReady(this);
  *state = TDRV_NOT_READY;
  switch (result) {
    case 0:
      *state = TDRV_READY;
      return 0;
    case SD_ERR_BECOMING_READY:
      *state = TDRV_BECOMING_READY;
      return 0;
    case SD_ERR_NOT_READY:
      return 0;
    default:
      return result;
  }
}

std::uint32_t TDRV::Locate(const TAD*) { return TD_ERR_NOT_SUPPORTED; }

const char* TDRV::TechnologyCode() { return "ha"; }

// Overwrites the tape from its start with zero blocks, ends with a filemark and rewinds. The fixed
// size of 1024 has to be set first, since it makes each Write of count 1 put down one KB; in
// variable mode that would be one byte.
std::uint32_t TDRV::Partition(std::uint32_t size_kb) {
  std::uint32_t result = Rewind(0);
  if (result == 0) result = SetBlockSize(1024);
  if (result == 0) {
    const std::vector<std::uint8_t> zeros(1024, 0);
    // The requested size plus a fifth plus 10000 blocks: 1000 KB gives 200 + 1000 + 10000 = 11200.
    // The sum is 64 bits wide so that a large size_kb can't wrap it.
    const std::uint64_t blocks = static_cast<std::uint64_t>(size_kb) / 5 + size_kb + 10000;
    for (std::uint64_t i = 0; i < blocks && result == 0; ++i) result = Write(zeros.data(), 1);
  }
  if (result == 0) result = TDRV_WriteFileMark(this, 1);
  if (result != 0) return result;
  return Rewind(0);
}

std::uint32_t TDRV::GetPartitionCount(std::uint32_t* count) {
  *count = 2;
  return 0;
}

std::uint32_t TDRV::Read(void* buffer, std::uint32_t count) {
  switch_direction(this, false);
  const std::uint32_t result = TDRV_ReadBlocks(this, buffer, count);
  TDRV_AddAmount(this, &read_counters, count);
  return result;
}

std::uint32_t TDRV::ReadPosition(TAD*) { return TD_ERR_NOT_SUPPORTED; }

std::uint32_t TDRV::GetRemainingCapacity(int partition, std::uint32_t* value) {
  *value = 0;
  if (partition) return TD_ERR_NOT_SUPPORTED;
  std::uint8_t sense[kSenseLength];
  const std::uint32_t result = request_sense(this, sense);
  if (result != 0) return result;
  // Bytes 23-25 only when the device reported them; else unknown.
  if (!qv::kestrin::tape::sense_has(sense, 25)) return TD_ERR_NOT_SUPPORTED;
  // The 24-bit field is signed. With its top bit set the remainder is negative, and the value
  // stays at the 0 set above.
  if (!(sense[23] & 0x80)) *value = qv::get_be24(sense + 23);
  return 0;
}

std::uint32_t TDRV::ClearCounters() {
  TDRV_ReadErrorCount(this);
  read_counters.amount = read_counters.errors = 0;
  write_counters.amount = write_counters.errors = 0;
  std::uint8_t sense[kSenseLength];
  return request_sense(this, sense, 0x80);
}

// Runs the tape forward and back by spacing over 8000 filemarks each way. A tape with fewer marks
// ends this with an error, which is expected, so only the rewind decides the result.
std::uint32_t TDRV::Retension() {
  const std::uint32_t result = Rewind(0);
  if (result == 0) {
    (void)TDRV_SpaceFileMark(this, 8000);
    (void)TDRV_SpaceFileMark(this, -8000);
  }
  return result;
}

std::uint32_t TDRV::Rewind(int immediate) {
  // The fold happens before the command, so the running amounts move into the totals even if the
  // rewind then fails.
  TDRV_FoldCounters(this);
  return TDRV_RewindCommand(this, immediate);
}

std::uint32_t TDRV::SetBlockSize(std::uint32_t size) {
  std::uint8_t mode[kModeLength];
  std::uint32_t result = mode_sense_page0(this, mode);
  if (result != 0) return result;
  // Must be worked out before the size is overwritten below. The descriptor test matters for size
  // 0: without a descriptor bytes 9 to 11 can be plain zeros and would pass for variable mode.
  const bool already = has_block_descriptor(mode) && qv::get_be24(mode + 9) == size;
  mode[0] = mode[1] = 0;
  // Bit 7 is the write-protect flag in data read from the drive and has no place in data sent to
  // it; the buffered mode in the other bits is kept.
  mode[2] &= 0x7F;
  qv::put_be24(mode + 5, 0);
  qv::put_be24(mode + 9, size);
  result = SDEV_ModeSelect(this, mode, kModeLength, 0);
  if (result != 0 && already) result = 0;  // refused, but the drive has that size
  // The object takes over the new mode only once the drive holds it, so transfers never use a size
  // the drive refused.
  if (result == 0) {
    fixed_block = size != 0 ? 1 : 0;
    block_length = size;
  }
  return result;
}

std::uint32_t TDRV::SetBufferedMode(int flag) {
  std::uint8_t mode[kModeLength];
  const std::uint32_t result = mode_sense_page0(this, mode);
  if (result != 0) return result;
  const bool already = (mode[2] & 0x70) == (flag ? 0x10 : 0x00);
  mode[0] = mode[1] = 0;
  qv::put_be24(mode + 5, 0);
  // Replaces the whole byte, unlike SetBlockSize, which keeps the buffered mode. The block size
  // and density in the descriptor go back as they were read.
  mode[2] = flag ? 0x10 : 0x00;
  const std::uint32_t selected = SDEV_ModeSelect(this, mode, kModeLength, 0);
  return selected != 0 && already ? 0 : selected;
}

std::uint32_t TDRV::SetCompression(int flag) { return flag ? TD_ERR_NOT_SUPPORTED : 0; }

std::uint32_t TDRV::SetDensity(int code) {
  std::uint8_t mode[kModeLength];
  const std::uint32_t result = mode_sense_page0(this, mode);
  if (result != 0) return result;
  // Only the low 8 bits of code are compared and sent, as the density field is one byte.
  const bool already = has_block_descriptor(mode) && mode[4] == static_cast<std::uint8_t>(code);
  mode[0] = mode[1] = 0;
  qv::put_be24(mode + 5, 0);
  mode[4] = static_cast<std::uint8_t>(code);
  const std::uint32_t selected = SDEV_ModeSelect(this, mode, kModeLength, 0);
  return selected != 0 && already ? 0 : selected;
}

std::uint32_t TDRV::SpaceBlocks(std::int32_t count) {
  const std::uint32_t result = TDRV_SpaceCommand(this, count);
  // Blocks spaced over forward count as read; spacing back takes nothing off
  // (the amount is unsigned and would wrap).
  if (result == 0 && count > 0) read_counters.amount += static_cast<std::uint32_t>(count);
  return result;
}

std::uint32_t TDRV::SpaceToEndOfData() { return TD_ERR_NOT_SUPPORTED; }

std::uint32_t TDRV::GetStatistics(TDRV_STATISTICS* statistics) {
  qv::kestrin::tape::fill_statistics(statistics, 3.0, 4.0, 1024, 1024);
  qv::kestrin::tape::fill_base_counters(this, statistics);
  return 0;
}

// The list is a static array the caller must not free. The count is written by hand and must
// follow kBaseMediaKinds, whose single entry is the kind GetMediaKind answers.
int TDRV::GetMediaKinds(const std::uint32_t** list) {
  *list = kBaseMediaKinds;
  return 1;
}

std::uint32_t TDRV::TransferRate() { return 251904; }

std::uint32_t TDRV::Write(const void* buffer, std::uint32_t count) {
  // The direction is switched before the transfer because the error counter is chosen by the
  // current direction, and a failing command must already belong to writing.
  switch_direction(this, true);
  const std::uint32_t result = TDRV_WriteBlocks(this, buffer, count);
  TDRV_AddAmount(this, &write_counters, count);
  return result;
}
