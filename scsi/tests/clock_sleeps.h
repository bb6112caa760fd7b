// Test support for kestrin's tests against the SCSI device emulator: the
// library's waits run on the emulator's clock (no real time passes), and
// each wait is recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "emulators/scsi/clock.h"
#include "foundation/clock.h"

namespace kestrin_test {

// The waits asked for since the clock was last set, in milliseconds.
inline std::vector<std::uint32_t>& clock_sleeps() {
  static std::vector<std::uint32_t> sleeps;
  return sleeps;
}

inline qv::emul::ManualClock*& sleep_clock() {
  static qv::emul::ManualClock* clock = nullptr;
  return clock;
}

inline void clock_sleep(std::uint32_t ms) {
  clock_sleeps().push_back(ms);
  if (sleep_clock()) sleep_clock()->sleep_ms(ms);
}

// Runs the library's waits on the clock from now on (null: as before),
// with an empty record.
inline void use_clock_for_sleeps(qv::emul::ManualClock* clock) {
  sleep_clock() = clock;
  clock_sleeps().clear();
  qv::set_sleep_hook(clock ? clock_sleep : nullptr);
}

}  // namespace kestrin_test
