#include "scsi/kestrin_sleep.h"

#include <atomic>

#include <chrono>
#include <thread>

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
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace qv::kestrin
