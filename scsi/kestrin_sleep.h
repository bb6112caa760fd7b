// kestrin: the library's one way to wait.
//
// Every pause of the device layers (the 30 ms selection retry, the 150 ms
// scan pause, the 1000 ms busy wait) goes through sleep_ms(), the
// foundation's clock (foundation/clock.h); a test installs its own clock or
// sleep hook so that the retry loops run without real time passing and
// their waits can be counted. These are the foundation's own functions under
// the library's names.
#pragma once

#include <cstdint>

#include "foundation/clock.h"

namespace qv::kestrin {

using SleepHook = qv::SleepHook;

// Installs hook (null restores the clock it replaced) and returns the
// previous one (null when none was installed).
inline SleepHook set_sleep_hook(SleepHook hook) { return qv::set_sleep_hook(hook); }

inline void sleep_ms(std::uint32_t milliseconds) { qv::sleep_ms(milliseconds); }

}  // namespace qv::kestrin
