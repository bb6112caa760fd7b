// Test support: owns an error chain for the length of a statement and asks
// it for codes.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"

namespace qv::testing {

struct Err {
  ERRREC* e;
  explicit Err(ERRREC* err) : e(err) {}
  ~Err() {
    if (e) EH_Delete(e);
  }
  Err(const Err&) = delete;
  Err& operator=(const Err&) = delete;
  bool ok() const { return e == nullptr; }
  bool has(std::uint32_t code) const { return e && EH_Contains(e, code); }
  std::uint32_t first() const { return e ? e->code : 0; }
  std::uint32_t second() const { return e && e->next ? e->next->code : 0; }
};

}  // namespace qv::testing
