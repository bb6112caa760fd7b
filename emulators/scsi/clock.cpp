/*
 * Implements real time on the steady clock, so setting the system's wall-clock time cannot move
 * now_ms backwards.
 */
#include "emulators/scsi/clock.h"

#include <chrono>
#include <thread>

namespace qv::emul {

std::uint64_t SystemClock::now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleep_ms(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qv::emul
