// kestrin: the library's one way to wait.
//
// Every pause of the device layers (the 30 ms selection retry, the 150 ms
// scan pause, the 1000 ms busy wait) goes through sleep_ms(). By default it
// calls the foundation's SEMA_Sleep; a test installs its own hook so that
// the retry loops run without real time passing and their waits can be
// counted. The hook is process-wide; installing it is thread-safe.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstdint>

namespace qv::kestrin {

using SleepHook = void (*)(std::uint32_t milliseconds);

// Installs hook (null restores the default) and returns the previous one
// (null when the default was in force).
QV_KESTRIN_API SleepHook set_sleep_hook(SleepHook hook);

QV_KESTRIN_API void sleep_ms(std::uint32_t milliseconds);

}  // namespace qv::kestrin
