// kestrin: tape addresses (contract in tape_address.h).
#include "scsi/tape_address.h"

#include <cstring>

namespace {
constexpr int kAddressBytes = 10;
// Keeps every copy inside the ten-byte address field: -1 becomes 0 and 12 becomes 10.
int clamp_length(int length) {
  if (length < 0) return 0;
  return length > kAddressBytes ? kAddressBytes : length;
}
}  // namespace

void TAD_Load(TAD* address, int partition, int length, const std::uint8_t* bytes) {
  length = clamp_length(length);
  address->partition = static_cast<std::uint8_t>(partition);
  address->length = static_cast<std::uint8_t>(length);
  // Zeroes the tail of a short address, so no bytes of an earlier one remain. With length 0, bytes
  // is not read.
  if (length < kAddressBytes) std::memset(address->address, 0, kAddressBytes);
  if (length) std::memcpy(address->address, bytes, static_cast<std::size_t>(length));
}

std::uint32_t TAD_LoadBinary(TAD* address, int partition, std::uint32_t block_number, int length) {
  address->partition = static_cast<std::uint8_t>(partition);
  address->length = static_cast<std::uint8_t>(clamp_length(length));
  // Writes four bytes, low byte first: block 0x0102 becomes 02 01 00 00.
  qv::put_le32(address->address, block_number);
  return block_number;
}

// Pads or cuts to the caller's length: 4 stored bytes asked for as 10 come with 6 zeros. A length
// of 0 or less leaves the buffer untouched.
void TAD_Unload(const TAD* address, std::uint8_t* buffer, int length) {
  if (length <= 0) return;
  const int stored = clamp_length(address->length);
  if (stored < length) std::memset(buffer, 0, static_cast<std::size_t>(length));
  const int n = stored < length ? stored : length;
  if (n) std::memcpy(buffer, address->address, static_cast<std::size_t>(n));
}

int TAD_Compare(const TAD* a, const TAD* b) {
  if (a->partition != b->partition) return a->partition > b->partition ? 1 : -1;
  // The length of a alone picks the comparison. Longer addresses are ordered bytewise from the
  // first byte, shorter ones as signed block numbers.
  if (a->length > 4) {
    const int n = clamp_length(a->length);
    const int c = std::memcmp(a->address, b->address, static_cast<std::size_t>(n));
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
  }
  const auto x = static_cast<std::int32_t>(a->block_number());
  const auto y = static_cast<std::int32_t>(b->block_number());
  return x > y ? 1 : (x < y ? -1 : 0);
}
