// The seeded driver of the SIDF fuzz body (the libFuzzer target runs the
// same body with clang): seeds of every field form, then mutations of them
// from a fixed seed, so that each run checks the same inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sidf/tests/sidf_fuzz_body.h"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  return {
      {0x10, 0x02, 0xA5, 0x5A},              // sync
      {0x81, 0xEF, 0xFC, 0x00},              // 3-byte id, size 0
      {0x81, 0x15, 0xC1},                    // flag form
      {0xC0, 0x00, 0xF0, 0x00, 0x01},        // 4-byte fixed
      {0x62, 1, 2, 3, 4},                    // fixed 1-byte id
      {0x81, 0xF2, 0xF7, 1, 2, 3, 4},        // fixed 3-byte id
      {0x12, 0x81, 0x00, 0x01},              // counted 256, cut
      {0x12, 0x83, 1, 0, 0, 0, 1, 0, 0, 0},  // 8-byte count
      {0x12, 0x82, 0xFF, 0xFF, 0xFF, 0xFF},  // 4-byte count, huge
      {0, 0, 0, 0x10, 0x02, 0xA5, 0x5A, 0x80, 0x80, 0x10, 0x00},
      {0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A, 0x80, 0x80, 0x14, 0x04,
       1,    2,    3,    4,    0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A},
  };
}

}  // namespace

TEST(SidfFuzz, SeededInputsAndTheirMutations) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const auto base = seeds();
  for (const auto& s : base) qv::sidf_fuzz::one_input(s.data(), s.size());
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> in = base[next() % base.size()];
    // Join another seed, flip bytes, cut or grow.
    if (next() % 3 == 0) {
      const auto& other = base[next() % base.size()];
      in.insert(in.end(), other.begin(), other.end());
    }
    const int flips = static_cast<int>(next() % 4);
    for (int i = 0; i < flips && !in.empty(); ++i)
      in[next() % in.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    if (next() % 4 == 0 && !in.empty()) in.resize(next() % in.size());
    if (next() % 5 == 0) in.push_back(static_cast<std::uint8_t>(next()));
    qv::sidf_fuzz::one_input(in.data(), in.size());
  }
}
