/*
 * Pauses the caller through an installed hook, or through SEMA_Sleep when the pointer is null; the
 * hook sits in an atomic.
 */
#include "scsi/kestrin_sleep.h"

#include <atomic>

#include "foundation/semaphore.h"

namespace qv::kestrin {
namespace {
std::atomic<SleepHook> g_hook{nullptr};
}  // namespace

SleepHook set_sleep_hook(SleepHook hook) { return g_hook.exchange(hook); }

void sleep_ms(std::uint32_t milliseconds) {
  if (SleepHook hook = g_hook.load()) {
    hook(milliseconds);
    return;
  }
  SEMA_Sleep(milliseconds);
}

}  // namespace qv::kestrin
