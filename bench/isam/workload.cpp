#include <cstdio>

#include "bench/isam/store.h"
#include "platform/byte_codec.h"

namespace qv::bench {
namespace {

// A bijection on 64 bits (the splitmix64 finaliser): distinct inputs give
// distinct keys, in an order unrelated to the ids.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Bytes key36(std::uint32_t id, std::uint32_t generation) {
  Bytes k(kKey36Length, 'k');
  char hexed[17];
  std::snprintf(
      hexed, sizeof hexed, "%016llx",
      static_cast<unsigned long long>(mix(id | (static_cast<std::uint64_t>(generation) << 32))));
  for (int i = 0; i < 16; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hexed[i]);
  return k;
}

Bytes make_record(std::uint32_t id, std::uint32_t generation, bool variable) {
  std::size_t length = kFixedLength;
  if (variable) length = kKeysEnd + mix(id ^ 0x55AA55AAull) % (kMaxVariableLength - kKeysEnd + 1);
  Bytes r(length, static_cast<std::uint8_t>(id));
  qv::put_be16(r.data() + kKey2At, id < kNoKey2 ? static_cast<std::uint16_t>(id) : kNoKey2);
  Bytes k = key36(id, generation);
  std::copy(k.begin(), k.end(), r.begin() + kKey36At);
  // The repeating key: one of 997 groups, padded, with 4 zero bytes at its
  // end (a duplicate-key index keeps the record position there).
  char group[34];
  std::snprintf(group, sizeof group, "G%06u%-25s", static_cast<unsigned>(mix(id) % 997), "");
  for (std::size_t i = 0; i < kKey33Length - 4; ++i)
    r[kKey33At + i] = static_cast<std::uint8_t>(group[i]);
  for (std::size_t i = kKey33Length - 4; i < kKey33Length; ++i) r[kKey33At + i] = 0;
  return r;
}

}  // namespace qv::bench
