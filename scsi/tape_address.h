// kestrin: tape addresses.
//
// TAD is a position on a tape, partition and block address, in the form the
// drive reports it; the tape operations Locate and ReadPosition exchange it.
// Exported 14-byte layout (callers set the partition byte directly):
//
//   byte  width  field
//   0     1      partition, unsigned; 255 = the current partition
//   1     1      length of the address in bytes, 0 to 10
//   2     2      padding
//   4     10     address: a native (little-endian) 32-bit block number in
//                the first 4 bytes, or up to 10 bytes as a drive returned them
//
// Threads: no lock; one user at a time.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstdint>

#include "platform/byte_codec.h"

struct QV_KESTRIN_API TAD {
  std::uint8_t partition;
  std::uint8_t length;
  std::uint8_t padding[2];
  std::uint8_t address[10];

  std::uint32_t block_number() const { return qv::get_le32(address); }
};
static_assert(sizeof(TAD) == 14);

inline constexpr std::uint8_t TAD_CURRENT_PARTITION = 255;

QV_KESTRIN_API void TAD_Load(TAD* address, int partition, int length, const std::uint8_t* bytes);
QV_KESTRIN_API std::uint32_t TAD_LoadBinary(TAD* address, int partition, std::uint32_t block_number,
                                            int length);
QV_KESTRIN_API void TAD_Unload(const TAD* address, std::uint8_t* buffer, int length);
QV_KESTRIN_API int TAD_Compare(const TAD* a, const TAD* b);
