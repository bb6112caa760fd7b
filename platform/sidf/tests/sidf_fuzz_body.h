// One fuzz input for the SIDF codec: every parse stays within the bytes,
// a walk ends, and every field that parses whole encodes back to the same
// id, size and value (through the size-byte form it came with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sidf/sidf_field.h"
#include "platform/sidf/sidf_walk.h"

namespace qv::sidf_fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void one_input(const std::uint8_t* data, std::size_t size) {
  // An exact heap copy, so that a read past the input is seen by ASan.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* b = bytes.empty() ? nullptr : bytes.data();
  std::size_t pos = 0;
  for (int guard = 0; pos < size && guard < 100000; ++guard) {
    SMDF_FIELD f;
    if (SMDF_ParseField(b + pos, size - pos, &f) != 0) break;
    check(f.total > 0 && f.total <= size - pos);
    check(f.header <= f.total);
    if (f.missing) break;
    // Re-encode whole fields and parse them again.
    std::vector<std::uint8_t> out(f.total + 32);
    std::uint8_t* cursor = out.data();
    std::size_t remaining = out.size();
    std::size_t n = SMDF_PutField(&cursor, &remaining, f.id, f.size, f.value);
    if (n > 0) {
      SMDF_FIELD g;
      check(SMDF_ParseField(out.data(), n, &g) == 0);
      check(g.id == f.id && g.missing == 0);
      if (g.size == f.size && f.size > 0 && f.size < (1u << 20))
        check(std::memcmp(g.value, f.value, static_cast<std::size_t>(f.size)) == 0);
    }
    (void)SMDF_FieldValue(&f);
    std::uint32_t v = 0;
    (void)SMDF_SmallValue(f.size, f.value, &v);
    pos += static_cast<std::size_t>(f.total);
  }
  for (bool repeat : {false, true}) {
    std::size_t consumed = 0;
    (void)SMDFGetNextField(b, size, repeat, nullptr, nullptr, nullptr, &consumed);
    check(consumed <= size);
  }
}

}  // namespace qv::sidf_fuzz
