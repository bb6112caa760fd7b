// kestrin: the helical-scan tape models, 8 mm ("ha") and 4 mm DAT ("hb").
#include <cstring>

#include "scsi/scsi_opcodes.h"
#include "scsi/tape_models.h"
#include "scsi/tape_variants.h"

namespace tape = qv::kestrin::tape;

namespace {

constexpr std::uint8_t kRead8200sx = qv::kestrin::scsi_op::kReadPosition8200sx;
constexpr std::uint8_t kLocate8200sx = qv::kestrin::scsi_op::kLocate8200sx;
constexpr std::uint8_t kVendorCountersPage = 0x22;

// The product is formed in 64 bits before clamp32, so a large capacity saturates instead of
// wrapping. With on false the value passes through untouched, whatever the factor is.
std::uint32_t times_if(std::uint32_t value, std::uint32_t factor, bool on) {
  return on ? tape::clamp32(static_cast<std::uint64_t>(value) * factor) : value;
}

// ---- 8 mm ----------------------------------------------------------------

struct Exb8200sx : TDRVexb8200 {
  // An address that unloads to ten zero bytes is refused here, before either the error count is
  // read or the locate command goes out.
  std::uint32_t Locate(const TAD* address) override {
    std::uint8_t data[10];
    TAD_Unload(address, data, sizeof data);
    static constexpr std::uint8_t kZero[10] = {};
    if (std::memcmp(data, kZero, sizeof data) == 0) return TD_ERR_HARDWARE_POSITIONING;
    TDRV_ReadErrorCount(this);
    return tape::vendor_command(this, kLocate8200sx, data, sizeof data);
  }
  // The caller's address is written only when the command succeeds; on an error it keeps its old
  // contents.
  std::uint32_t ReadPosition(TAD* address) override {
    std::uint8_t data[10] = {};
    const std::uint32_t result = tape::vendor_command(this, kRead8200sx, data, sizeof data);
    if (result == 0) TAD_Load(address, 0, 10, data);
    return result;
  }
  std::uint32_t SpaceBlocks(std::int32_t count) override { return TDRV_SpaceCommand(this, count); }
};

// The drive's own write counters of the vendor page 0x22.
bool vendor_write_counters(TDRV* drive, std::uint32_t* amount, std::uint32_t* errors) {
  // Seventeen bytes is the exact need: the furthest read below is the four-byte number at offset
  // 13, which ends at byte 16.
  std::uint8_t page[17];
  if (tape::mode_page(drive, 0, kVendorCountersPage, page, sizeof page) != 0) return false;
  // Byte 7 selects the layout. Nonzero puts the two counters at offsets 7 and 12 and scales them
  // by 4; zero puts them at 8 and 13 and scales them by 1024. For example, byte 7 = 0 with bytes 8
  // to 11 = 00 10 00 00 is 1048576, stored as 1024.
  if (page[7] != 0) {
    std::uint32_t a = qv::get_be32(page + 7);
    std::uint32_t e = qv::get_be32(page + 12);
    // An all-ones first counter is taken as no count at all, and the second is dropped with it, so
    // neither reaches the totals as a huge number.
    if (a == 0xFFFFFFFFu) a = e = 0;
    *amount = a / 4;
    *errors = e / 4;
  } else {
    *amount = qv::get_be32(page + 8) / 1024;
    *errors = qv::get_be32(page + 13) / 1024;
  }
  // Both outputs are written only on this path; a false return leaves the caller's values alone.
  return true;
}

// The 8205 and 8505 fold: only after a write, the drive's write counters
// become the current values and go into the totals. The transfer is then
// taken as a read, so that the same counters are never folded twice.
void fold_vendor_write(TDRV* drive) {
  // Read and Rewind call this on every use, so the flag is what keeps them from asking for the
  // vendor page when nothing was written since the last fold.
  if (!drive->last_was_write) return;
  TDRV_COUNTERS& w = drive->write_counters;
  std::uint32_t amount = 0, errors = 0;
  // When the page can't be read, the write counters keep what they already held, and those values
  // are what gets folded.
  if (vendor_write_counters(drive, &amount, &errors)) {
    w.amount = amount;
    w.errors = errors;
  }
  // Folding moves the current values rather than copying them: totals of 500 with a current amount
  // of 120 become 620 and 0. Readers can therefore add total and current at any moment without
  // counting twice.
  w.total_amount += w.amount;
  w.total_errors += w.errors;
  w.amount = w.errors = 0;
  drive->last_was_write = 0;
}

// Returns the first counter as a percentage of the second, read from the raw page and not from the
// scaled write counters. The answer stays 100 when the page fails or the second counter is 0.
// Counters of 3000000 and 2000000 give 150.
std::uint32_t vendor_compression_ratio(TDRV* drive, std::uint32_t* percent) {
  *percent = 100;
  std::uint8_t page[17];
  const std::uint32_t result = tape::mode_page(drive, 0, kVendorCountersPage, page, sizeof page);
  if (result != 0) return result;
  // The same layout choice as in vendor_write_counters; the two must change together.
  const bool late = page[7] == 0;
  // Held in 64 bits so that the multiplication by 100 can't overflow.
  const std::uint64_t first = qv::get_be32(page + (late ? 8 : 7));
  const std::uint64_t second = qv::get_be32(page + (late ? 13 : 12));
  // In bytes: the ratio of the counters' KB would divide by 0 for a second
  // counter below 1024.
  if (second != 0) *percent = tape::clamp32(first * 100 / second);
  return 0;
}

// The 8500-series clearing.
std::uint32_t clear_8500_series(TDRV* drive) {
  // The outcome of this log reset is kept for the return value only; the counters below are
  // cleared even when it fails.
  const std::uint32_t result = SDEV_SetLogInfo(drive, SDEV_PC_THRESHOLD, nullptr, 0, 1);
  drive->write_counters.total_amount = drive->write_counters.total_errors = 0;
  drive->write_counters.amount = drive->write_counters.errors = 0;
  // After a write the drive is sent to the position it has just reported. If the position can't be
  // read, as with kind 20 on an Exb8505, whose inherited ReadPosition refuses it, the locate is
  // skipped. The flag is dropped either way, so the next Read or Rewind doesn't fold counts from
  // before the clearing.
  if (drive->last_was_write) {
    TAD here{};
    if (drive->ReadPosition(&here) == 0) (void)drive->Locate(&here);
    drive->last_was_write = 0;
  }
  return result;
}

// T8.
std::uint32_t statistics_t8(TDRV* drive, TDRV_STATISTICS* s) {
  tape::fill_statistics(s, 3.0, 4.0, 1024, 1024);
  std::uint8_t page[128];
  std::uint32_t result = tape::log_page(drive, 0x03, page, sizeof page);
  if (result != 0) return result;
  // A five-byte count is brought to units of 1024 and clamped: 5368709120 becomes 5242880. Five
  // bytes fit a double exactly, so the detour through floating point loses nothing.
  const std::uint32_t read_kb =
      tape::clamp32(static_cast<std::uint64_t>(SCMD_ScsiNumToDouble(page + 29, 5)) / 1024);
  s->set_u32(0, read_kb);
  s->set_u32(44, read_kb);
  s->set_u32(8, tape::log_parameter(page, sizeof page, 4));
  s->bytes[40] = static_cast<std::uint8_t>(tape::log_parameter(page, sizeof page, 6));
  result = tape::log_page(drive, 0x02, page, sizeof page);
  if (result != 0) return result;
  s->set_u32(4,
             tape::clamp32(static_cast<std::uint64_t>(SCMD_ScsiNumToDouble(page + 29, 5)) / 1024));
  s->set_u32(12, tape::log_parameter(page, sizeof page, 2));
  s->bytes[41] = static_cast<std::uint8_t>(tape::log_parameter(page, sizeof page, 6));
  TDRV_COUNTERS& w = drive->write_counters;
  // Refreshes the current counters without folding them. A later fold_vendor_write overwrites
  // these values with a new reading before adding them, so asking for statistics in the middle of
  // writing doesn't inflate the totals. If the page fails, the previous current values are used.
  if (drive->last_was_write) (void)vendor_write_counters(drive, &w.amount, &w.errors);
  s->set_u32(48, w.total_amount + w.amount);
  s->set_u32(56, w.total_errors + w.errors);
  return 0;
}

// Callers of GetMediaKinds receive a pointer to this static array, so it stays valid after the
// call and must not be freed. The returned count has to match its length.
const std::uint32_t kKinds8205[] = {144, 20};
const std::uint32_t kKinds8500[] = {133, 20};

struct Exb8205 : TDRVexb8200 {
  // SD-8 from READ POSITION, or block 0 and SD-8 from a LOCATE to it.
  bool refuses_positioning() {
    // GetPartitionCount, Retension and SpaceToEndOfData all branch on this probe, and each call
    // sends its commands anew because no answer is cached.
    TAD here{};
    const std::uint32_t result = tape::read_position(this, &here);
    if (result == SD_ERR_ILLEGAL_REQUEST) return true;
    // Any other error, or a block other than 0, counts as not refusing. The LOCATE is tried only
    // when the drive already reports block 0, so the probe asks for the place where the tape
    // stands.
    if (result != 0 || here.block_number() != 0) return false;
    return tape::locate_block(this, &here) == SD_ERR_ILLEGAL_REQUEST;
  }
  // The doubling is applied only to a successful result, so the compression state isn't queried
  // after a failure.
  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override {
    const std::uint32_t result = TDRV::GetCapacity(partition, value);
    if (result == 0) *value = times_if(*value, 2, tape::compression_test(this));
    return result;
  }
  int IsCompressing() override { return tape::compression_test(this); }
  std::uint32_t GetCompressionRatio(std::uint32_t* percent) override {
    return vendor_compression_ratio(this, percent);
  }
  int CanCompress() override { return 1; }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    const std::uint32_t result = tape::density_kind(this, kind);
    // A density kind of 0 is reported as 144, which is also the kind TransferRate gives the double
    // rate.
    if (result == 0 && *kind == 0) *kind = 144;
    return result;
  }
  std::uint32_t NeedsCleaning(std::uint32_t* flag) override {
    return tape::sense_bit(this, 21, 3, flag);
  }
  std::uint32_t Locate(const TAD* address) override { return tape::locate_block(this, address); }
  std::uint32_t Partition(std::uint32_t) override { return TD_ERR_NOT_SUPPORTED; }
  // A tape that refuses positioning is counted as having two partitions. Success is returned in
  // every case, since the probe turns its own errors into false.
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    *count = refuses_positioning() ? 2 : 1;
    return 0;
  }
  // The fold must come before the read: it looks at last_was_write, which still describes the
  // transfer before this one.
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    fold_vendor_write(this);
    return TDRV_ReadBlocks(this, buffer, count);
  }
  std::uint32_t ReadPosition(TAD* address) override { return tape::read_position(this, address); }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    const std::uint32_t result = TDRV::GetRemainingCapacity(partition, value);
    if (result == 0) *value = times_if(*value, 2, tape::compression_test(this));
    return result;
  }
  std::uint32_t ClearCounters() override { return clear_8500_series(this); }
  // Retension and SpaceToEndOfData use the probe in opposite senses, so for a given probe result
  // exactly one of them is refused without a command.
  std::uint32_t Retension() override {
    return refuses_positioning() ? TDRV::Retension() : TD_ERR_NOT_SUPPORTED;
  }
  std::uint32_t Rewind(int immediate) override {
    fold_vendor_write(this);
    return TDRV_RewindCommand(this, immediate);
  }
  std::uint32_t SetCompression(int flag) override {
    return tape::set_compression(this, flag, true);
  }
  std::uint32_t SpaceBlocks(std::int32_t count) override { return TDRV_SpaceCommand(this, count); }
  std::uint32_t SpaceToEndOfData() override {
    return refuses_positioning() ? TD_ERR_NOT_SUPPORTED : TDRV_SpaceToEodCommand(this);
  }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override { return statistics_t8(this, s); }
  int GetMediaKinds(const std::uint32_t** list) override {
    *list = kKinds8205;
    return 2;
  }
  // Kind 144 gives 503808 and any other kind 251904; 0 means that the kind couldn't be read.
  std::uint32_t TransferRate() override {
    std::uint32_t kind = 0;
    if (GetMediaKind(&kind) != 0) return 0;
    return kind == 144 ? 2 * 251904 : 251904;
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    // Set before the command goes out, so even a failed write makes the next Read or Rewind fold
    // the counters.
    last_was_write = 1;
    return TDRV_WriteBlocks(this, buffer, count);
  }
};

struct Exb8500 : TDRVexb8200 {
  // True only if the sense request succeeds, the data reaches byte 14 and every bit of the mask is
  // set. IsCompressing needs both low bits and CanCompress only the lowest, so a byte of 0x01
  // means able to compress but not doing so. A failed request reads as no to both.
  bool sense_14(std::uint8_t mask) {
    std::uint8_t sense[tape::kSenseLength];
    return tape::request_sense(this, sense) == 0 && tape::sense_has(sense, 14) &&
           (sense[14] & mask) == mask;
  }
  // Calls the virtual GetMediaKind, so an Exb8505 is judged by its own mapping. An error becomes
  // 0, which the callers treat like any kind other than 20.
  std::uint32_t kind_or_zero() {
    std::uint32_t kind = 0;
    return GetMediaKind(&kind) == 0 ? kind : 0;
  }
  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override {
    const std::uint32_t result = TDRV::GetCapacity(partition, value);
    // The factor here is 3, and IsCompressing is virtual; a derived model with another factor has
    // to replace this method and not just IsCompressing.
    if (result == 0) *value = times_if(*value, 3, IsCompressing());
    return result;
  }
  int IsCompressing() override { return sense_14(0x03) ? 1 : 0; }
  int CanCompress() override { return sense_14(0x01) ? 1 : 0; }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    const std::uint32_t result = tape::density_kind(this, kind);
    // Density kind 0 falls back to 133, the first entry of kKinds8500.
    if (result == 0 && *kind == 0) *kind = 133;
    return result;
  }
  std::uint32_t NeedsCleaning(std::uint32_t* flag) override {
    return tape::sense_bit(this, 21, 3, flag);
  }
  std::uint32_t Locate(const TAD* address) override { return tape::locate_block(this, address); }
  std::uint32_t Partition(std::uint32_t) override { return TD_ERR_NOT_SUPPORTED; }
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    *count = kind_or_zero() == 20 ? 2 : 1;
    return 0;
  }
  std::uint32_t ReadPosition(TAD* address) override {
    // Kind 20 is refused before any position command is sent. The same kind is the one that
    // reports two partitions and allows Retension.
    if (kind_or_zero() == 20) return TD_ERR_NOT_SUPPORTED;
    return tape::read_position(this, address);
  }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    const std::uint32_t result = TDRV::GetRemainingCapacity(partition, value);
    if (result == 0) *value = times_if(*value, 3, IsCompressing());
    return result;
  }
  std::uint32_t Retension() override {
    return kind_or_zero() == 20 ? TDRV::Retension() : TD_ERR_NOT_SUPPORTED;
  }
  std::uint32_t SpaceBlocks(std::int32_t count) override { return TDRV_SpaceCommand(this, count); }
  std::uint32_t SpaceToEndOfData() override { return TDRV_SpaceToEodCommand(this); }
  int GetMediaKinds(const std::uint32_t** list) override {
    *list = kKinds8500;
    return 2;
  }
  std::uint32_t TransferRate() override { return kind_or_zero() == 20 ? 251904 : 512000; }
};

// Keeps the positioning, partition count and retension rules of Exb8500, but takes the compression
// state from compression_test instead of sense byte 14. It adds the write counter bookkeeping:
// Write raises the flag, Read and Rewind fold, ClearCounters resets.
struct Exb8505 : Exb8500 {
  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override {
    // Goes straight to TDRV and past Exb8500, whose factor of 3 would otherwise be applied on top
    // of the 2 used here.
    const std::uint32_t result = TDRV::GetCapacity(partition, value);
    if (result == 0) *value = times_if(*value, 2, tape::compression_test(this));
    return result;
  }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    const std::uint32_t result = TDRV::GetRemainingCapacity(partition, value);
    if (result == 0) *value = times_if(*value, 2, tape::compression_test(this));
    return result;
  }
  int IsCompressing() override { return tape::compression_test(this); }
  std::uint32_t GetCompressionRatio(std::uint32_t* percent) override {
    return vendor_compression_ratio(this, percent);
  }
  int CanCompress() override { return 1; }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    const std::uint32_t result = tape::density_kind(this, kind);
    // Two separate mappings: 0 becomes 140 and 21 becomes 133. The first can't trigger the second,
    // so their order doesn't matter.
    if (result == 0 && *kind == 0) *kind = 140;
    if (result == 0 && *kind == 21) *kind = 133;
    return result;
  }
  std::uint32_t PrepareMedia() override { return TDRV_PrepareBase(this); }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    fold_vendor_write(this);
    return TDRV_ReadBlocks(this, buffer, count);
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    last_was_write = 1;
    return TDRV_WriteBlocks(this, buffer, count);
  }
  std::uint32_t Rewind(int immediate) override {
    fold_vendor_write(this);
    return TDRV_RewindCommand(this, immediate);
  }
  std::uint32_t ClearCounters() override { return clear_8500_series(this); }
  std::uint32_t SetCompression(int flag) override {
    return tape::set_compression(this, flag, false);
  }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override { return statistics_t8(this, s); }
  // Needs its own test for a failed GetMediaKind: with kind_or_zero the 0 would land in the
  // default case and report 1024000 instead of 0.
  std::uint32_t TransferRate() override {
    std::uint32_t kind = 0;
    if (GetMediaKind(&kind) != 0) return 0;
    switch (kind) {
      case 20:
        return 251904;
      case 133:
        return 512000;
      case 144:
        return 2 * 251904;
      default:
        return 2 * 512000;
    }
  }
};

// ---- 4 mm DAT ------------------------------------------------------------

enum class Capacity { K1, K2, K3 };
// Selects the source that TDRVdat::NeedsCleaning consults: a log page, a bit of the sense data, or
// the implementation in TDRV.
enum class Cleaning { Base, Log31, Log33, Sense21, Log3E, Sense19 };

// One constant row describes one DAT model, and TDRVdat reads its differences from it instead of
// having a subclass for each. The rows are filled by position, so a field added or moved here
// means changing every row of the table below.
struct DatTraits {
  Capacity capacity;
  // Also multiplies the transfer rate, so it must not be 0.
  std::uint32_t always_times;      // a factor of the capacities whatever the compression
  // Zero also makes SetCompression fall back to TDRV and keeps compression_test from being called.
  std::uint32_t compressed_times;  // 0: the model has no compression
  bool hp_scale;                   // capacities * 27 / 22
  int partition;                   // P1, P2 or P3
  bool long_count;                 // N2 instead of N1
  bool rewind_never_immediate;
  Cleaning cleaning;
  // Must not exceed 128, the size of the buffer in GetCompressionRatio that receives the page.
  std::uint32_t ratio_length;  // log page 0x39 of this length, 0: the base's
  int statistics;              // T1-T7, 0: TD-1
  bool two_kinds;              // {19, 147}
};

const std::uint32_t kKindsDat[] = {19, 147};

struct TDRVdat : TDRV {
  // Null until an Init calls install. The overrides read it without a null test, so nothing that
  // runs before install may call them.
  const DatTraits* traits = nullptr;
  std::uint32_t extra = 0;  // the 0x2801 flag of TDRVc1533_New
  bool watch_2801 = false;  // its command path sets it

  // The traits are tested first, so a model without compression never gets as far as
  // compression_test.
  bool compressing() { return traits->compressed_times && tape::compression_test(this); }
  // Applies the factors in 64 bits and clamps once at the end. Multiplying by 27 before dividing
  // by 22 keeps the precision. For an hp35480, 22000 becomes 27000, and 81000 while compressing.
  std::uint32_t scale(std::uint32_t value) {
    std::uint64_t v = static_cast<std::uint64_t>(value) * traits->always_times;
    if (traits->hp_scale) v = v * 27 / 22;
    if (compressing()) v *= traits->compressed_times;
    return tape::clamp32(v);
  }

  std::uint32_t ExecuteCommand(SCMD* block) override {
    const std::uint32_t result = TDRV_ExecuteCommand(this, block);
    // Only a failed command can set the flag, and the error still goes back to the caller. A later
    // success doesn't clear it; it stays until TDRVc1533_Init runs or someone writes through the
    // pointer from TDRVc1533_MediaChangedFlag.
    if (watch_2801 && result != 0 && SCMD_SenseCodeQual(block) == 0x2801) extra = 1;
    return result;
  }

  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override {
    std::uint32_t result;
    // The same trait selects the source here and in GetRemainingCapacity, and both results go
    // through scale, so total and remaining stay in the same measure.
    switch (traits->capacity) {
      case Capacity::K1:
        result = tape::log_capacity(this, partition, value);
        break;
      case Capacity::K2:
        result = tape::partition_page_capacity(this, partition, value);
        break;
      default:
        result = tape::partition_size_capacity(this, partition, value);
        break;
    }
    if (result == 0) *value = scale(*value);
    return result;
  }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    std::uint32_t result;
    switch (traits->capacity) {
      case Capacity::K1:
        result = tape::log_remaining(this, partition, value);
        break;
      case Capacity::K2:
        result = tape::sense_remaining_less_reserve(this, partition, value);
        break;
      default:
        // This source takes no partition, so the argument is ignored for the K3 models.
        result = tape::sense_remaining(this, value);
        break;
    }
    if (result == 0) *value = scale(*value);
    return result;
  }
  int IsCompressing() override {
    return traits->compressed_times ? tape::compression_test(this) : 0;
  }
  // Parameter 5 as a percentage of parameter 7: 5000 and 2000 give 250. The result is preset to
  // 100, which stands if the page fails or either parameter is 0.
  std::uint32_t GetCompressionRatio(std::uint32_t* percent) override {
    if (!traits->ratio_length) return TDRV::GetCompressionRatio(percent);
    *percent = 100;
    std::uint8_t page[128];
    const std::uint32_t result = tape::log_page(this, 0x39, page, traits->ratio_length);
    if (result != 0) return result;
    const std::uint64_t p5 = tape::log_parameter(page, traits->ratio_length, 5);
    const std::uint64_t p7 = tape::log_parameter(page, traits->ratio_length, 7);
    // A drive that counted no bytes after compression has no ratio yet.
    if (p5 != 0 && p7 != 0) *percent = tape::clamp32(p5 * 100 / p7);
    return 0;
  }
  int CanCompress() override { return traits->compressed_times ? 1 : 0; }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    return tape::density_kind(this, kind);
  }
  int ModelValue() override { return 120; }
  std::uint32_t PrepareMedia() override { return TDRV_PrepareBase(this); }
  // The log page cases answer 0 with success when their page can't be read, so a failing request
  // looks like no cleaning needed. The sense cases return whatever sense_bit reports.
  std::uint32_t NeedsCleaning(std::uint32_t* flag) override {
    std::uint8_t page[144];
    switch (traits->cleaning) {
      case Cleaning::Log31:
        *flag = 0;
        if (tape::log_page(this, 0x31, page, 144) == 0)
          *flag = tape::log_parameter(page, 144, 5) > 1440 ? 1 : 0;
        return 0;
      case Cleaning::Log33:
        *flag = 0;
        // The value is taken from a fixed offset, bytes 18 to 21, and not looked up by parameter
        // code; the 26 bytes requested cover it.
        if (tape::log_page(this, 0x33, page, 26) == 0)
          *flag = qv::get_be32(page + 18) > 1440 ? 1 : 0;
        return 0;
      case Cleaning::Sense21:
        return tape::sense_bit(this, 21, 3, flag);
      case Cleaning::Sense19:
        return tape::sense_bit(this, 19, 1, flag);
      case Cleaning::Log3E:
        *flag = 0;
        if (tape::log_page(this, 0x3E, page, 128) == 0)
          *flag = tape::log_parameter(page, 128, 9) & 1;
        return 0;
      default:
        return TDRV::NeedsCleaning(flag);
    }
  }
  std::uint32_t Locate(const TAD* address) override {
    return tape::locate_with_partition(this, address);
  }
  const char* TechnologyCode() override { return "hb"; }
  std::uint32_t Partition(std::uint32_t size) override {
    // Only 2 and 3 are tested; 1 and any other value take the short page.
    switch (traits->partition) {
      case 2:
        return tape::partition_with_descriptor(this, size);
      case 3:
        return tape::partition_with_blocks_cleared(this, size);
      default:
        return tape::partition_short_page(this, size);
    }
  }
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    return traits->long_count ? tape::partition_count_long(this, count)
                              : tape::partition_count_short(this, count);
  }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    return TDRV_ReadBlocks(this, buffer, count);
  }
  std::uint32_t ReadPosition(TAD* address) override { return tape::read_position(this, address); }
  std::uint32_t ClearCounters() override { return tape::reset_log_counters(this); }
  std::uint32_t Retension() override { return TD_ERR_NOT_SUPPORTED; }
  std::uint32_t Rewind(int immediate) override {
    // For rows with this trait the caller's wish for an immediate return is overridden with 0.
    return TDRV_RewindCommand(this, traits->rewind_never_immediate ? 0 : immediate);
  }
  std::uint32_t SetCompression(int flag) override {
    return traits->compressed_times ? tape::set_compression(this, flag, true)
                                    : TDRV::SetCompression(flag);
  }
  std::uint32_t SpaceBlocks(std::int32_t count) override { return TDRV_SpaceCommand(this, count); }
  std::uint32_t SpaceToEndOfData() override { return TDRV_SpaceToEodCommand(this); }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override;
  int GetMediaKinds(const std::uint32_t** list) override {
    *list = kKindsDat;
    // A count of 1 hides the second entry of the shared array, so such a model lists 19 alone.
    return traits->two_kinds ? 2 : 1;
  }
  std::uint32_t TransferRate() override {
    // A wangdat2600 reports 562176 at all times through its fixed factor of 3; a model with a
    // compression factor of 3 reaches that rate only while compressing.
    std::uint32_t rate = 187392 * traits->always_times;
    if (compressing()) rate *= traits->compressed_times;
    return rate;
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    return TDRV_WriteBlocks(this, buffer, count);
  }
};

std::uint32_t TDRVdat::GetStatistics(TDRV_STATISTICS* s) {
  const int t = traits->statistics;
  // Refused before s is touched, so the caller's structure is unchanged for a model without
  // statistics.
  if (t == 0) return TD_ERR_NOT_SUPPORTED;
  std::uint8_t page[128];
  const std::uint32_t n = sizeof page;
  // Captures the buffer by reference, so p looks in whichever log page was fetched last. Each p
  // call must stay between its own log_page and the next one.
  auto p = [&](std::uint32_t code) { return tape::log_parameter(page, n, code); };
  std::uint32_t result;
  if (t == 7) {
    tape::fill_statistics(s, 1.0, 5.0, 16384, 8192);
    // Every step reads one page and stores the number at its bytes 16 to 19, multiplied, at offset
    // at. A value of 1000 on page 0x31 is stored as 44000 at offset 0.
    struct Step {
      int page;
      std::size_t at;
      std::uint32_t times;
    } steps[] = {{0x03, 8, 1}, {0x31, 0, 44}, {0x02, 12, 1}, {0x30, 4, 22}};
    for (const Step& step : steps) {
      // Later steps are skipped on an error, while the values of the earlier ones remain in s.
      if ((result = tape::log_page(this, step.page, page, n)) != 0) return result;
      s->set_u32(step.at,
                 tape::clamp32(static_cast<std::uint64_t>(qv::get_be32(page + 16)) * step.times));
    }
    return 0;
  }
  // Types 2 and 3 pass their two sizes here; the others pass 0 and store theirs at offsets 32 and
  // 36 further down.
  if (t == 2 || t == 3) {
    tape::fill_statistics(s, 0.5, 5.0, 126632, 8192);
  } else {
    tape::fill_statistics(s, 0.55, 5.0, 0, 0);
  }
  // Read side.
  if ((result = tape::log_page(this, 0x03, page, n)) != 0) return result;
  s->set_u32(0, p(5));
  // The parameter code depends on the type: 0x8008 for 6, 4 for 2 and 3, and 3 for 1, 4 and 5.
  s->set_u32(8, p(t == 6 ? 0x8008 : (t == 2 || t == 3) ? 4 : 3));
  if (t == 1 || t == 4 || t == 5 || t == 6) s->set_u32(32, 126632);
  if (t != 1 && t != 6) s->bytes[40] = static_cast<std::uint8_t>(p(6));
  // Write side.
  if ((result = tape::log_page(this, 0x02, page, n)) != 0) return result;
  if (t == 1) {
    s->set_u32(4, p(5));
    s->set_u32(12, p(3));
    s->set_u32(36, 126632);
  } else if (t == 6) {
    // Type 6 divides by the same 8192 that it stores at offset 36, so 819200 is kept as 100.
    s->set_u32(4, p(5) / 8192);
    s->set_u32(12, p(2));
    s->set_u32(36, 8192);
  } else {
    // Types 2 to 5 arrive here. The factor of 22 is applied in 64 bits and clamped, as the product
    // can exceed 32 bits.
    s->set_u32(4, tape::clamp32(static_cast<std::uint64_t>(p(5)) * 22));
    s->set_u32(12, p((t == 2 || t == 3) ? 4 : 3));
    if (t == 4 || t == 5) s->set_u32(36, 8192);
    s->bytes[41] = static_cast<std::uint8_t>(p(6));
  }
  // This request overwrites the buffer, so it has to follow the last use of the write page.
  if (t == 3 || t == 5) {
    if ((result = tape::log_page(this, 0x39, page, n)) != 0) return result;
    s->set_u32(48, p(5));
    s->set_u32(56, p(7));
    s->set_u32(44, p(6));
    s->set_u32(52, p(8));
  }
  return 0;
}

using C = Capacity;
using L = Cleaning;
//                                cap  always comp   hp  part  N2   rew  cleaning    ratio T  two
constexpr DatTraits kWangdat2600{C::K2, 3, 0, false, 2, false, false, L::Base, 0, 7, true};
constexpr DatTraits kWangdat1300{C::K2, 1, 0, false, 2, false, false, L::Base, 0, 7, false};
constexpr DatTraits kSdt2000{C::K3, 1, 0, false, 3, true, true, L::Base, 0, 1, false};
// Shares the K3 capacities and the non-immediate rewind with the sdt2000 row, and adds compression
// and a cleaning source.
constexpr DatTraits kSdt4000{C::K3, 1, 3, false, 3, true, true, L::Log31, 0, 1, false};
constexpr DatTraits kLegacy4000{C::K2, 1, 2, false, 2, false, false, L::Base, 0, 7, false};
constexpr DatTraits kLegacy8000{C::K2, 1, 2, false, 2, false, false, L::Log33, 0, 7, false};
constexpr DatTraits kHp35470{C::K1, 1, 0, false, 1, false, false, L::Base, 0, 2, false};
// This row and the next are the ones scaled by 27 / 22; they differ only in the cleaning source.
constexpr DatTraits kHp35480{C::K1, 1, 3, true, 1, false, false, L::Base, 128, 3, false};
constexpr DatTraits kC1533{C::K1, 1, 3, true, 1, false, false, L::Sense21, 128, 3, false};
constexpr DatTraits kExb4200{C::K1, 1, 0, false, 1, false, false, L::Log3E, 0, 4, false};
constexpr DatTraits kExb4200c{C::K1, 1, 3, false, 1, false, false, L::Log3E, 52, 5, false};
constexpr DatTraits kArchdatA{C::K1, 1, 0, false, 1, false, false, L::Base, 0, 6, false};
// Differs from kArchdatA only in the compression factor.
constexpr DatTraits kArchdatB{C::K1, 1, 3, false, 1, false, false, L::Base, 0, 6, false};
// Statistics type 0 makes GetStatistics return TD_ERR_NOT_SUPPORTED for this model.
constexpr DatTraits kGd201{C::K1, 1, 3, false, 1, false, false, L::Sense19, 0, 0, false};

// The cast is unchecked, so drive must really be a TDRVdat; each _New guarantees this by building
// one. Only the pointer is stored, which is fine for the rows above because they have static
// lifetime.
void install(TDRV* drive, const DatTraits* traits) {
  static_cast<TDRVdat*>(drive)->traits = traits;
}

}  // namespace

// ---- constructors and Inits ----------------------------------------------

#define QV_DAT_MODEL(tag, base_init, traits)                                  \
  TDRV* TDRV##tag##_New(int target, int lun, SHA* adapter) {                  \
    return tape::make_drive<TDRVdat>(TDRV##tag##_Init, target, lun, adapter); \
  }                                                                           \
  void TDRV##tag##_Init(TDRV* drive, int target, int lun, SHA* adapter) {     \
    base_init(drive, target, lun, adapter);                                   \
    install(drive, &traits);                                                  \
  }

// Each use defines a _New and an _Init. Where the base is another model's Init, that one installs
// its own row first and the outer install replaces it, so install must stay after base_init.
QV_DAT_MODEL(wangdat2600, TDRV_Init, kWangdat2600)
QV_DAT_MODEL(wangdat1300, TDRV_Init, kWangdat1300)
QV_DAT_MODEL(sdt2000, TDRV_Init, kSdt2000)
QV_DAT_MODEL(sdt4000, TDRVsdt2000_Init, kSdt4000)
QV_DAT_MODEL(legacy4000, TDRV_Init, kLegacy4000)
QV_DAT_MODEL(legacy8000, TDRVlegacy4000_Init, kLegacy8000)
QV_DAT_MODEL(hp35470, TDRV_Init, kHp35470)
QV_DAT_MODEL(hp35480, TDRV_Init, kHp35480)
QV_DAT_MODEL(exb4200, TDRV_Init, kExb4200)
QV_DAT_MODEL(exb4200c, TDRVexb4200_Init, kExb4200c)
QV_DAT_MODEL(archdatA, TDRV_Init, kArchdatA)
QV_DAT_MODEL(archdatB, TDRVarchdatA_Init, kArchdatB)
QV_DAT_MODEL(gd201, TDRV_Init, kGd201)

#undef QV_DAT_MODEL

TDRV* TDRVc1533_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<TDRVdat>(TDRVc1533_Init, target, lun, adapter);
}
void TDRVc1533_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  // The base Init comes first because it installs kHp35480, which the next line replaces. Watching
  // is turned on last, after the flag is cleared.
  TDRVhp35480_Init(drive, target, lun, adapter);
  install(drive, &kC1533);
  static_cast<TDRVdat*>(drive)->extra = 0;
  static_cast<TDRVdat*>(drive)->watch_2801 = true;
}

// The dynamic_cast lets a caller pass any drive, null included; all but a c1533 get a null pointer
// back. The result points into the drive, so it is valid only as long as the drive exists.
std::uint32_t* TDRVc1533_MediaChangedFlag(TDRV* drive) {
  auto* dat = dynamic_cast<TDRVdat*>(drive);
  return dat && dat->watch_2801 ? &dat->extra : nullptr;
}

TDRV* TDRVexb8200sx_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<Exb8200sx>(TDRVexb8200sx_Init, target, lun, adapter);
}
void TDRVexb8200sx_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVexb8200_Init(drive, target, lun, adapter);
}
TDRV* TDRVexb8205_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<Exb8205>(TDRVexb8205_Init, target, lun, adapter);
}
void TDRVexb8205_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVexb8200_Init(drive, target, lun, adapter);
}
TDRV* TDRVexb8500_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<Exb8500>(TDRVexb8500_Init, target, lun, adapter);
}
void TDRVexb8500_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVexb8200_Init(drive, target, lun, adapter);
}
TDRV* TDRVexb8505_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<Exb8505>(TDRVexb8505_Init, target, lun, adapter);
}
// Runs the Inits of the 8500 and 8200 in turn and installs no traits: for the 8 mm models the
// class picked in _New carries the differences.
void TDRVexb8505_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVexb8500_Init(drive, target, lun, adapter);
}
