// The process's one clock and sleep.
//
// Every wait of the system (the retry pauses of the database layer, kestrin's
// selection, scan and busy pauses, the error log's wait for the next second,
// the transport's wait for a message, SEMA_Sleep) and every clock that bounds
// a retry loop or stamps a time (the mail's date, a network message's time)
// goes through the clock installed here. The system's clock
// sleeps for real and reads the steady and the real-time clocks; a test
// installs its own (foundation/tests/fake_time.h), so that no test waits for
// real time to pass and every wait can be counted.
//
// set_sleep_hook is the short form for callers that replace the sleep alone:
// it installs a clock that hands every sleep to the hook and reads the times
// of the clock it replaced.
//
// Threads: the installed clock is process-wide; installing one is
// thread-safe, and a clock must be callable from any thread while installed.
#pragma once

#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock (any origin).
  virtual std::uint64_t monotonic_ms() = 0;
  // Milliseconds since 1970 (the real-time clock).
  virtual std::uint64_t wall_ms() = 0;
  // Suspends the calling thread.
  virtual void sleep_ms(std::uint32_t milliseconds) = 0;
};

// The clock in force: the installed one, else the system's.
Clock& clock();
// Installs a clock (null: the system's again); returns the previous one
// (null when the system's was in force). The caller keeps ownership.
Clock* set_clock(Clock* clock);

// Installs a clock whose sleeps go to hook and whose times are those of the
// clock in force (null: removes it again); returns the previous hook, null
// when none was installed.
using SleepHook = void (*)(std::uint32_t milliseconds);
SleepHook set_sleep_hook(SleepHook hook);

inline std::uint64_t monotonic_ms() { return clock().monotonic_ms(); }
inline std::uint64_t wall_ms() { return clock().wall_ms(); }
// Seconds since 1970 of the clock in force (what std::time gives of the
// system's).
inline std::int64_t wall_seconds() { return static_cast<std::int64_t>(clock().wall_ms() / 1000); }
inline void sleep_ms(std::uint32_t milliseconds) { clock().sleep_ms(milliseconds); }

}  // namespace qv
