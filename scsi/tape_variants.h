// kestrin: the operations that several tape models share (internal).
//
// Each function is one variant of a slot of the tape operation table, named
// by what it does; the model files (tape_models_*.cpp) build their tables
// from them. Capacities and amounts are KB. Arithmetic on block positions
// and lengths is done on 64-bit byte counts: a block length below 1 KiB
// never turns a position into 0 KB, one above 1 KiB never divides by 0, and
// a result too large for its 32-bit field is held at 0xFFFFFFFF.
#pragma once

#include <cstdint>

#include "scsi/kestrin_object.h"
#include "scsi/tape_drive.h"

namespace qv::kestrin::tape {

inline constexpr std::uint32_t kSenseLength = 29;
inline constexpr std::uint32_t kModeLength = 12;
inline constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

std::uint32_t clamp32(std::uint64_t value);
// KB held by blocks of block_length bytes; the amounts and positions of
// variable-block mode (block_length 0) are bytes, and count as such.
std::uint64_t kb_of_blocks(std::uint64_t blocks, std::uint32_t block_length);

// Commands.
// REQUEST SENSE of kSenseLength bytes. Only the bytes the device reported
// (8 + the additional sense length of byte 7) are kept; the rest is zero.
[[nodiscard]] std::uint32_t request_sense(TDRV* drive, std::uint8_t* sense, std::uint8_t byte5 = 0);
// The sense data the device reported reaches this byte: a field beyond it
// is absent, and what it stands for is unknown.
inline bool sense_has(const std::uint8_t* sense, std::size_t byte) {
  return byte < kSenseLength && byte < 8u + sense[7];
}
[[nodiscard]] std::uint32_t mode_page(TDRV* drive, int block_descriptors, int page,
                                      std::uint8_t* buffer, std::uint32_t length);
// LOG SENSE of page with the cumulative page control (0x03 goes as 0x43).
[[nodiscard]] std::uint32_t log_page(TDRV* drive, int page, std::uint8_t* buffer,
                                     std::uint32_t length);
std::uint32_t log_parameter(const std::uint8_t* page, std::uint32_t length, std::uint32_t code);
// A command of opcode with data in (or out) and its CDB bytes 2-4.
[[nodiscard]] std::uint32_t vendor_command(TDRV* drive, std::uint8_t opcode, void* data,
                                           std::uint32_t length, std::uint32_t cdb24 = 0);

// Slot variants shared by the models.
int compression_test(TDRV* drive);                                                            // C
[[nodiscard]] std::uint32_t set_compression(TDRV* drive, int flag, bool clear_first);         // S
[[nodiscard]] std::uint32_t log_capacity(TDRV* drive, int partition, std::uint32_t* value);   // K1
[[nodiscard]] std::uint32_t log_remaining(TDRV* drive, int partition, std::uint32_t* value);  // R1
[[nodiscard]] std::uint32_t partition_page_capacity(TDRV* drive, int partition,
                                                    std::uint32_t* value);  // K2
[[nodiscard]] std::uint32_t sense_remaining_less_reserve(TDRV* drive, int partition,
                                                         std::uint32_t* value);  // R2
[[nodiscard]] std::uint32_t partition_size_capacity(TDRV* drive, int partition,
                                                    std::uint32_t* value);               // K3
[[nodiscard]] std::uint32_t sense_remaining(TDRV* drive, std::uint32_t* value);          // R3
[[nodiscard]] std::uint32_t partition_short_page(TDRV* drive, std::uint32_t size_kb);    // P1
[[nodiscard]] std::uint32_t partition_with_descriptor(TDRV* drive, std::uint32_t size);  // P2
[[nodiscard]] std::uint32_t partition_with_blocks_cleared(TDRV* drive,
                                                          std::uint32_t size_kb);      // P3
[[nodiscard]] std::uint32_t partition_count_short(TDRV* drive, std::uint32_t* count);  // N1
[[nodiscard]] std::uint32_t partition_count_long(TDRV* drive, std::uint32_t* count);   // N2
[[nodiscard]] std::uint32_t locate_with_partition(TDRV* drive, const TAD* address);    // L
[[nodiscard]] std::uint32_t locate_block(TDRV* drive, const TAD* address);  // block number only
[[nodiscard]] std::uint32_t locate_device_block(TDRV* drive, const TAD* address);  // Y3
[[nodiscard]] std::uint32_t read_position(TDRV* drive, TAD* address,
                                          bool device_block = false);        // Q, W3
[[nodiscard]] std::uint32_t reset_log_counters(TDRV* drive);                 // Z
[[nodiscard]] std::uint32_t density_kind(TDRV* drive, std::uint32_t* kind);  // D
[[nodiscard]] std::uint32_t sense_bit(TDRV* drive, int byte, int bit, std::uint32_t* flag);
void fill_statistics(TDRV_STATISTICS* s, double a, double b, std::uint32_t c, std::uint32_t d);
// The base way of the amounts and errors (bytes 0-15): the error counts read
// from the drive first; variable-block amounts are bytes, reported in KB.
void fill_base_counters(TDRV* drive, TDRV_STATISTICS* s);

// Remaining capacity from the position: capacity less what the blocks
// before the position hold. In variable-block mode the position says
// nothing of the bytes behind it: TD-1 with kNoValue.
[[nodiscard]] std::uint32_t remaining_by_position(TDRV* drive, std::uint32_t* value);

// Counts of one direction, netted and converted for GetStatistics.
TDRV_COUNTERS& current(TDRV* drive);
// Marks the direction of a transfer; folds the base way when it changes.
void switch_direction(TDRV* drive, bool to_write);

// Saves each direction's current amount and error count and clears them
// (the ClearCounters of the models that keep a snapshot).
void snapshot_counters(TDRV* drive);

// A model's New: the object of class T, set up by the model's Init.
template <class T>
T* make_drive(void (*init)(TDRV*, int, int, SHA*), int target, int lun, SHA* adapter) {
  T* drive = qv::kestrin::new_object<T>();
  init(drive, target, lun, adapter);
  return drive;
}

}  // namespace qv::kestrin::tape
